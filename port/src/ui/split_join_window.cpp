// The window only gathers the frame's input and draws; every decision is the join's own
// (split::JoinWindowFrame). The shared fonts and text helpers of the kit are not here yet, so
// the texts use ImGui's current font.
#include "ui/split_join_window.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>

#include "input/split_join.h"
#include "ui/port_windows.h"
#include "ui/ui_kit.h"

namespace qel::ui {

namespace {

// In ImGui's default packing alpha is the top byte, then blue, green and red: 0xFF2A34CE is red
// 206, green 52, blue 42.
constexpr ImU32 kBackdrop = 0xFF04040C;
constexpr ImU32 kPanel = 0xFF090A1E;
constexpr ImU32 kAccent = 0xFF2A34CE;
constexpr ImU32 kTitle = 0xFF5062F0;
constexpr ImU32 kMuted = 0xFF868CA8;
constexpr ImU32 kText = 0xFFDCE2EC;
constexpr ImU32 kJoined = 0xFF8CC878;
constexpr ImU32 kWarning = 0xFF6074FF;

// The runtime's ImGui layer keeps the keyboard by Windows virtual-key codes. The mouse buttons
// count as clicks; Tab, Alt, Escape and the Windows keys never join.
constexpr int kNotJoining[] = {0x01, 0x02, 0x04, 0x05, 0x06, 0x09,
                               0x12, 0xA4, 0xA5, 0x1B, 0x5B, 0x5C};

// A left or right click counts as a keyboard press, since the keyboard player has the mouse too.
// The excluded codes keep the middle and side buttons from joining anyone through the key loop.
bool KeyboardPressed() {
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right))
    return true;
  for (int key = 1; key < 256; ++key) {
    if (std::find(std::begin(kNotJoining), std::end(kNotJoining), key) != std::end(kNotJoining))
      continue;
    // Without repeat, a key held since before the window opened does not join by itself.
    if (ImGui::IsKeyPressed(key, false))
      return true;
  }
  return false;
}

bool EscapePressed() {
  // KeyMap holds -1 for a key that the backend has not mapped; the virtual-key code 0x1B is used
  // then.
  int escape = ImGui::GetIO().KeyMap[ImGuiKey_Escape];
  return ImGui::IsKeyPressed(escape >= 0 ? escape : 0x1B, false);
}

void Draw(const split::JoinWindow& w, double t) {
  const float s = Scale();
  // Fades everything in over 0.2 seconds: 0.05 seconds after opening a is 0.25. Every alpha below
  // is multiplied by it. t and opened_at must come from the same clock.
  const float a = Saturate(static_cast<float>((t - w.opened_at) / 0.2));
  // Swings between 0 and 1 about every 1.6 seconds (2 pi / 4).
  const float pulse = 0.5f + 0.5f * std::sin(4.0f * static_cast<float>(t));
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##split_join", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = viewport->Pos, size = viewport->Size;
  draw->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y),
                      WithAlpha(kBackdrop, 0.62f * a));
  const float panel_w = std::fmin(size.x - 40 * s, 800 * s), panel_h = 300 * s;
  // The panel starts 24 units low and rises into place in 0.3 seconds; halfway through, the easing
  // gives 0.875, which leaves 3 units.
  const float slide = (1 - EaseOutCubic(static_cast<float>((t - w.opened_at) / 0.3))) * 24 * s;
  const float left = origin.x + (size.x - panel_w) / 2;
  const float top = origin.y + (size.y - panel_h) / 2 + slide;
  const float radius = 24 * s;
  // A soft shadow built from twelve outlines, each 2 units further out and fainter than the last,
  // from 12/13 down to 1/13 of 5 percent, all shifted 6 units down.
  for (int i = 1; i <= 12; ++i) {
    float grow = 2.0f * i * s;
    draw->AddRect(ImVec2(left - grow, top - grow + 6 * s),
                  ImVec2(left + panel_w + grow, top + panel_h + grow + 6 * s),
                  WithAlpha(kBackdrop, a * (1 - i / 13.0f) * 0.05f), radius + grow, 0, 2 * s);
  }
  draw->AddRectFilled(ImVec2(left, top), ImVec2(left + panel_w, top + panel_h),
                      WithAlpha(kPanel, 0.97f * a), radius);
  // The bands all start at the top edge and end between about 28 and 110 units below it, so they
  // overlap most at the top and the tint fades downwards.
  for (int j = 1; j <= 24; ++j) {
    float bottom = top + 24 * s + (110 * s - 24 * s) * j / 24.0f;
    draw->AddRectFilled(ImVec2(left, top), ImVec2(left + panel_w, bottom),
                        WithAlpha(kAccent, a * 0.05f / 24), radius, ImDrawFlags_RoundCornersTop);
  }
  draw->AddRect(ImVec2(left, top), ImVec2(left + panel_w, top + panel_h),
                WithAlpha(0xFFFFFFFF, 0.12f * a), radius, 0, s);
  const float line = ImGui::GetFontSize();
  draw->AddText(ImVec2(left + 32 * s, top + 26 * s), WithAlpha(kTitle, a), "SPLIT-SCREEN");
  draw->AddText(ImVec2(left + 32 * s, top + 32 * s + line), WithAlpha(kMuted, a),
                "Each player presses any button on their own device: the keyboard or a gamepad.");
  // Follows the two text lines above, so it moves with the font: at scale 1 with a 13-pixel font
  // it is 32 + 13 + 18 + 13 = 76 below the panel's top.
  const float box_top = top + 32 * s + line + 18 * s + line;
  const float box_w = (panel_w - 64 * s - 16 * s) / 2, box_h = 150 * s;
  // Players join in order, so the count of joined players is also the index of the box that waits:
  // with one joined, box 1 pulses. Once all_in_at is set, no box waits.
  const int awaiting = w.all_in_at >= 0 ? -1 : w.joined;
  for (int p = 0; p < 2; ++p) {
    const float bl = left + 32 * s + p * (box_w + 16 * s);
    const bool joined = p < w.joined;
    float fill = joined ? a * 0.09f : p == awaiting ? a * (0.05f + 0.04f * pulse) : a * 0.03f;
    draw->AddRectFilled(ImVec2(bl, box_top), ImVec2(bl + box_w, box_top + box_h),
                        WithAlpha(0xFFFFFFFF, fill), 14 * s);
    if (p == awaiting)
      draw->AddRect(ImVec2(bl, box_top), ImVec2(bl + box_w, box_top + box_h),
                    WithAlpha(kAccent, a * (0.45f + 0.55f * pulse)), 14 * s, 0, 1.5f * s);
    if (joined)
      draw->AddRectFilled(ImVec2(bl, box_top), ImVec2(bl + 4 * s, box_top + box_h),
                          WithAlpha(kJoined, a), 14 * s, ImDrawFlags_RoundCornersLeft);
    draw->AddText(ImVec2(bl + 22 * s, box_top + 20 * s), WithAlpha(joined ? kTitle : kText, a),
                  p == 0 ? "PLAYER 1" : "PLAYER 2");
    const ImVec2 status(bl + 22 * s, box_top + 76 * s);
    if (joined) {
      char device[48];
      // The pad index counts from zero and is shown from one: pad 0 reads "Gamepad 1".
      if (w.player[p].keyboard)
        std::snprintf(device, sizeof(device), "Keyboard and mouse");
      else
        std::snprintf(device, sizeof(device), "Gamepad %u",
                      static_cast<unsigned>(w.player[p].pad + 1));
      draw->AddText(ImVec2(status.x + 30 * s, status.y), WithAlpha(kText, a), device);
    } else if (p == awaiting) {
      draw->AddText(status, WithAlpha(kAccent, a * (0.65f + 0.35f * pulse)), "Press any button");
    } else {
      draw->AddText(status, WithAlpha(kMuted, 0.7f * a), "Waiting for player 1");
    }
  }
  const float bottom_line = box_top + 168 * s;
  draw->AddText(ImVec2(left + 32 * s, bottom_line), WithAlpha(kMuted, a), "Esc / B  Back");
  // Player 1 holds the keyboard and no gamepad is there, so player 2 has nothing to join with.
  if (w.joined == 1 && w.player[0].keyboard && split::Gamepads() == 0) {
    const char* text = "Connect a gamepad for player 2.";
    float width = ImGui::CalcTextSize(text).x;
    draw->AddText(ImVec2(left + panel_w - 32 * s - width, bottom_line), WithAlpha(kWarning, a),
                  text);
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
}

}  // namespace

void OpenSplitJoinWindow() {
  // Shared because std::function needs a copyable callable; the join's state lives as long as the
  // window's callback.
  auto window = std::make_shared<split::JoinWindow>();
  menu::OpenWindow(
      "split_join",
      [window] {
        split::JoinFrameInput input;
        input.time = ImGui::GetTime();
        // This window itself makes the game's input inactive, so the pads are read with
        // pass-through on. It is switched off straight after, before anything else on this thread
        // asks.
        menu::SetInputPassThrough(true);
        input.pads = split::PressedPads(&input.back_pads);
        menu::SetInputPassThrough(false);
        // The window is opened with no_escape, so Escape does not close it directly but goes to
        // the join, which decides.
        input.escape = EscapePressed();
        input.keyboard_press = KeyboardPressed();
        // Decided before drawing, so the frame that ends the join draws nothing. Both use the one
        // time sample taken above.
        if (!split::JoinWindowFrame(*window, input))
          return false;
        Draw(*window, input.time);
        return true;
      },
      true);
}

}  // namespace qel::ui
