// Test controls of the runtime stand-in's UI: the message boxes shown so far and the pixels a
// window shows. Not part of the runtime's interface; only tests include this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rex::ui {
class Window;
}

namespace rex_standin {

struct MessageBoxRecord {
  int type;
  std::string text;
};

// The message boxes shown since the start or the last call, oldest first.
std::vector<MessageBoxRecord> TakeMessageBoxes();

// What the window shows: one 0xRRGGBB value per pixel, rows top first, and the size in pixels.
// False when SDL gives the window no surface. Call it on the UI thread.
bool ReadWindowPixels(rex::ui::Window& window, std::vector<uint32_t>* rgb, uint32_t* width,
                      uint32_t* height);

// Calls of the window's SetCursorVisibility since it was made (the last one's value is
// IsCursorVisible()).
uint32_t CursorVisibilityCalls(const rex::ui::Window& window);

// The priorities of the window's input listeners, in the order they are offered events.
std::vector<int32_t> InputListenerPriorities(const rex::ui::Window& window);

// The ImGui time that each frame of the runtime's ImGui drawers advances (1/60 s until set; a
// value of 0 or below sets that again), and the buttons (XInput's bits) of the pad that the
// drawers feed into ImGui's gamepad keys (no pad on this host until set).
void SetImGuiFrameStep(float seconds);
void SetImGuiPadButtons(uint16_t buttons);

// The system clipboard as the runtime's ImGui drawers use it (ImGui's clipboard calls): the texts
// put there since the start or the last call, oldest first. What ImGui reads back is the last
// text put there, empty before any.
std::vector<std::string> TakeClipboardTexts();

}  // namespace rex_standin
