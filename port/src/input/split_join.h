// Split-screen join: when player one confirms Campaign Mode's split-screen item, a port window
// asks each player to press a button on their own device (the keyboard and mouse, or a gamepad);
// then the runtime is told which devices belong to which local player, and a moment later the
// menu mouse starts the game's own split-screen. Back on the main menu or Campaign Mode for 3 s,
// player one gets every device again. Also who pressed last, and whether split-screen is on.
// Pad-poll thread: TakePress, OnTopScreen, StartDue, Started, NotePress. UI thread: the window's
// frame. Any thread: Active, ActiveOrRecent, LastPressPlayer. All shared state is atomic.
#pragma once

#include "base/shared_settings.h"

#include <cstdint>
#include <string>
#include <vector>

QEL_CVAR_SHARED_DECLARE(bool, qel_split_window);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_split_item);

namespace qel::split {

bool TakePress(int32_t selected, const std::vector<std::string>& labels);
void OnTopScreen(bool main_menu_or_campaign);
bool StartDue();
// The menu mouse made the split-screen start's calls: the pending start ends (no retry). taken
// false means the game did not take every call; then the warning names their answers in place
// of the "started" line.
void Started(bool taken = true, const std::string& answers = {});

bool Active();
bool ActiveOrRecent();
void NotePress(int32_t user);
int32_t LastPressPlayer();

// rex_input_split_players with the four values, when the runtime has it.
void SplitPlayers(uint32_t mode, uint32_t keyboard_player, uint32_t pads1, uint32_t pads2);

struct JoinDevice {
  uint8_t keyboard = 0;
  int32_t pad = 0;
  double joined_at = 0.0;
};

// One open join window, owned by the window's draw callback.
struct JoinWindow {
  JoinDevice player[2];
  int32_t joined = 0;
  double opened_at = -1.0;
  double all_in_at = -1.0;
  uint32_t last_pads = 0;
};

// What one UI frame saw. pads and back_pads are rex_input_pressed_pads' result and written mask.
struct JoinFrameInput {
  double time = 0.0;  // UI time in seconds
  uint32_t pads = 0;
  uint32_t back_pads = 0;
  bool escape = false;          // Escape pressed this frame
  bool keyboard_press = false;  // a mouse click or a key other than Tab, Escape, Alt and Windows
};

// The window's logic for one frame; false when the window closes (finished or left with nobody
// in). Then the module's window-open flag is already clear.
bool JoinWindowFrame(JoinWindow& window, const JoinFrameInput& input);

// rex_input_pressed_pads (0 and no back pads without it); rex_input_gamepads (0 without it).
uint32_t PressedPads(uint32_t* back_pads);
int32_t Gamepads();

}  // namespace qel::split
