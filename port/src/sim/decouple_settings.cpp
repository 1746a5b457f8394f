/*
 * Defines the settings declared in the header, with the defaults in force until they are changed;
 * the stepping loads its switches at each use, so a change acts on a running game.
 */
#include "sim/decouple_settings.h"

QEL_CVAR_SHARED(bool, qel_decouple_world_time, true, "Gameplay",
                "With qel_decouple: the viewport draw gets the world time of what it shows (one "
                "step behind, between the steps) instead of the last step's");
QEL_CVAR_SHARED(bool, qel_decouple, true, "Gameplay",
                "The simulation steps at qel_sim_hz, frames in between only draw (no "
                "interpolation yet). Online co-op: the setting of the player hosting the game is "
                "used by both");
// The range matches kMinSimHz and kMaxSimHz, so a step lasts from 50 ms down to 4.17 ms; the
// bounds are repeated here as numbers and must change together with those.
QEL_CVAR_SHARED(int32_t, qel_sim_hz, 60, "Gameplay",
                "Simulation steps per second with qel_decouple", .range(20, 240));
QEL_CVAR_SHARED(bool, qel_decouple_debug, false, "Debug",
                "Log qel_decouple frame statistics to decouple.log");
QEL_CVAR_SHARED(bool, qel_decouple_draw, true, "Debug",
                "qel_decouple: frames between simulation steps draw (false: they do nothing, for "
                "tests)");
QEL_CVAR_SHARED(bool, qel_coop_step_slip, true, "Online",
                "Online co-op: a simulation step that waited for the partner moves the next steps "
                "by that wait, so the two machines settle in step instead of one waiting every "
                "step");
