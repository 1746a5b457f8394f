// The port's own windows over the game. While one is open the keyboard and the mouse belong to
// the port: the input blocker marks presses handled before the game's listeners see them, the
// input-active callback tells the runtime that the game's input is inactive, and KeyDown reports
// every key up. A key held when the last window closes stays swallowed until it is released.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace rex::ui {
class Window;
class WindowInputListener;
}  // namespace rex::ui

namespace qel::menu {

// Any thread: posts the window's creation to the UI thread (dropped before the overlay host is
// attached). A window of the same name is replaced. draw runs once per overlay frame inside the
// port-window drawer's ImGui frame; false closes the window.
void OpenWindow(const std::string& name, std::function<bool()> draw, bool no_escape);
void CloseWindow(const std::string& name);
bool AnyWindowOpen();
// The high bit of GetAsyncKeyState, while no port window is open and the key is not swallowed.
bool KeyDown(int virtual_key);
// Lets the calling thread read the runtime's input while a port window is open.
void SetInputPassThrough(bool pass);

}  // namespace qel::menu

namespace qel::perf {

// The runtime's input-active callback for the game window.
std::function<bool()> InputActive(rex::ui::Window* window);

}  // namespace qel::perf

namespace qel::portwindows {

// The listener that the overlay host registers at priority 48.
rex::ui::WindowInputListener* InputBlocker();

}  // namespace qel::portwindows
