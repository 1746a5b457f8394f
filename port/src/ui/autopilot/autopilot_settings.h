// The autopilot's eight settings (category "Debug"). The runtime's settings registry stores them
// from whichever thread sets them (the port menu, the console, the command line) while the
// autopilot reads them on the game thread, so each is a shared setting.
#pragma once

#include "base/shared_settings.h"

// Distance along the route to the point the player runs to; copied when a route file is read.
QEL_CVAR_SHARED_DECLARE(double, qel_autopilot_lookahead);
// Left stick deflection, 0..1.
QEL_CVAR_SHARED_DECLARE(double, qel_autopilot_speed);
// Right stick per radian of view error (0: the view is not turned).
QEL_CVAR_SHARED_DECLARE(double, qel_autopilot_turn);
// How close the autopilot keeps to the partner it follows.
QEL_CVAR_SHARED_DECLARE(double, qel_autopilot_follow_distance);
// The recorder runs while the autopilot does not drive.
QEL_CVAR_SHARED_DECLARE(bool, qel_autopilot_record);
// Movies and cutscenes on the way are asked to skip.
QEL_CVAR_SHARED_DECLARE(bool, qel_autopilot_skip_cutscenes);
// The autopilot stops and shoots the enemies it sees, within the radius.
QEL_CVAR_SHARED_DECLARE(bool, qel_autopilot_fight);
QEL_CVAR_SHARED_DECLARE(double, qel_autopilot_fight_radius);
