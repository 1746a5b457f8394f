/*
 * Defines the autopilot's settings with their defaults and help texts; the driving loads most of
 * them at the point of use, so a change shows without a new route.
 */
#include "ui/autopilot/autopilot_settings.h"

// Registered in this order; the registrars unregister them at exit.
QEL_CVAR_SHARED(double, qel_autopilot_lookahead, 100.0, "Debug",
                "Autopilot: distance along the route to the point the player runs to (world "
                "units)");
QEL_CVAR_SHARED(double, qel_autopilot_speed, 1.0, "Debug",
                "Autopilot: left stick deflection, 0..1");
// At 1.5 the walking stick is fully over from an error of about 0.67 radians (38 degrees).
QEL_CVAR_SHARED(double, qel_autopilot_turn, 1.5, "Debug",
                "Autopilot: right stick per radian of view error (0 = the view is not turned)");
// A follower nearer than this stands idle, which counts as progress and not as being stuck.
QEL_CVAR_SHARED(double, qel_autopilot_follow_distance, 400.0, "Debug",
                "Autopilot following the partner: how close it keeps (world units)");
QEL_CVAR_SHARED(bool, qel_autopilot_record, false, "Debug",
                "Autopilot: record the player's way and A / Y presses to autopilot_record.path "
                "(tools/autopilot record)");
QEL_CVAR_SHARED(bool, qel_autopilot_skip_cutscenes, true, "Debug",
                "Autopilot: skip movies and cutscenes on the way (as Enter / Space; online movies "
                "only)");
// When off, fights still run while a clear radius is set.
QEL_CVAR_SHARED(bool, qel_autopilot_fight, true, "Debug",
                "Autopilot: stops and shoots the enemies it sees");
QEL_CVAR_SHARED(double, qel_autopilot_fight_radius, 500.0, "Debug",
                "Autopilot: how far an enemy on the screen makes it stop and fight (world units)");
