// The split-screen join's device window: a full-screen port window that reads the pads and the
// keyboard each frame, hands them to the join's logic (input/split_join) and draws the two
// player boxes.
#pragma once

namespace qel::ui {

// Any thread: opens the port window "split_join" (Escape is the window's own).
void OpenSplitJoinWindow();

}  // namespace qel::ui
