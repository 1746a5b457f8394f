// Settings of the child's "video" source file.
#include "base/cvars.h"

QEL_CVAR(double, child_video_scale, 1.0, "GPU", "Scale", .range(0.5, 4.0));
QEL_CVAR(bool, child_vsync, false, "GPU", "Vertical sync");
QEL_CVAR_STRING(child_mode, "window", "GPU", "Window mode",
                .allowed({"window", "borderless", "full"}));
