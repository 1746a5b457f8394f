/*
 * Defines the shared setting qel_fov, 70 degrees by default with a range of 50 to 120.
 */
#include "sim/field_of_view.h"

QEL_CVAR_SHARED(double, qel_fov, 70.0, "Gameplay",
                "Field of view of the on-foot camera in degrees (horizontal; 70 = the game's). "
                "Aiming and the other cameras are widened alike, the scenes keep theirs",
                .range(50.0, 120.0));
