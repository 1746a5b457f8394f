// A playing movie does not pause level loading: the console pauses it (guest 0x82900670) to spare
// its DVD drive, which this host does not have.
#include <tarnrecomp_pch.h>

#include "base/shared_settings.h"

QEL_CVAR_SHARED(bool, qel_movie_keeps_loading, true, "Gameplay",
                "A playing movie does not pause level loading (the console pauses it to spare the "
                "DVD drive)");

extern "C" void sub_82900670(PPCContext& ctx, uint8_t* base) {
  if (FLAGS_qel_movie_keeps_loading_storage_().Load())
    return;
  __imp__sub_82900670(ctx, base);
}
