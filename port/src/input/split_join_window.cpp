// The window only gathers the frame's input and draws; every decision is the join's own
// (split::JoinWindowFrame). The texts, fonts, marks and key caps are the UI kit's.
#include "input/split_join_window.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>

#include "input/split_join.h"
#include "ui/overlay_host.h"
#include "ui/port_windows.h"
#include "ui/ui_kit.h"

namespace qel::ui {

namespace {

// ImGui's default packing puts alpha in the top byte, then blue, green and red, so kAccent
// 0xFF2A34CE is a red with R 0xCE, G 0x34 and B 0x2A.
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

// Passing false for repeat counts a key on the frame it goes down, so a held key cannot join again
// and again.
bool KeyboardPressed() {
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right))
    return true;
  for (int key = 1; key < 256; ++key) {
    if (std::find(std::begin(kNotJoining), std::end(kNotJoining), key) != std::end(kNotJoining))
      continue;
    if (ImGui::IsKeyPressed(key, false))
      return true;
  }
  return false;
}

// A negative map entry means ImGui has no key for Escape; the virtual-key code 0x1B is used then.
bool EscapePressed() {
  int escape = ImGui::GetIO().KeyMap[ImGuiKey_Escape];
  return ImGui::IsKeyPressed(escape >= 0 ? escape : 0x1B, false);
}

// The window's texts, English then Russian.
struct Texts {
  const char* title;
  const char* hint;
  const char* player[2];
  const char* keyboard;
  const char* gamepad;  // %u: the pad's number from 1
  const char* press;
  const char* waiting;
  const char* back;
  const char* connect;
};

// The entries are matched to Texts by position, so a field added there needs its string at the
// same place in both languages. Each gamepad text is a printf format and must keep its single %u.
constexpr Texts kTexts[2] = {
    {"SPLIT-SCREEN",
     "Each player presses any button on their own device: the keyboard or a gamepad.",
     {"PLAYER 1", "PLAYER 2"},
     "Keyboard and mouse",
     "Gamepad %u",
     "Press any button",
     "Waiting for player 1",
     "Back",
     "Connect a gamepad for player 2."},
    {"РАЗДЕЛЁННЫЙ ЭКРАН",
     "Каждый игрок нажимает любую кнопку на своём устройстве: клавиатуре или геймпаде.",
     {"ИГРОК 1", "ИГРОК 2"},
     "Клавиатура и мышь",
     "Геймпад %u",
     "Нажмите любую кнопку",
     "Ждём игрока 1",
     "Назад",
     "Подключите геймпад для игрока 2."},
};

// Font slots of the kit: 0 the title, 1 the player names, 2 the box lines, 3 the small texts.
constexpr int kTitleSlot = 0, kPlayerSlot = 1, kLineSlot = 2, kSmallSlot = 3;

// t has to come from the same clock as the JoinWindow times, since the fade, the slide and the
// marks are measured from opened_at and joined_at. Lengths are written for a scale of 1 and
// multiplied by s.
void Draw(const split::JoinWindow& w, double t) {
  const Texts& text = kTexts[perf::IsRussian() ? 1 : 0];
  const float s = Scale();
  const float a = Saturate(static_cast<float>((t - w.opened_at) / 0.2));
  // Swings between 0 and 1 about every 1.6 s and drives the box that waits for a press.
  const float pulse = 0.5f + 0.5f * std::sin(4.0f * static_cast<float>(t));
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  // Without border and padding the window's drawing area covers the viewport to its edges. The two
  // pushes are undone by PopStyleVar(2) at the end.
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
  // At scale 1 the panel is 800 wide on a large screen, and on one 700 wide it shrinks to 660,
  // leaving 20 on each side.
  const float panel_w = std::fmin(size.x - 40 * s, 800 * s), panel_h = 300 * s;
  const float slide = (1 - EaseOutCubic(static_cast<float>((t - w.opened_at) / 0.3))) * 24 * s;
  const float left = origin.x + (size.x - panel_w) / 2;
  const float top = origin.y + (size.y - panel_h) / 2 + slide;
  const float radius = 24 * s;
  // A soft shadow from twelve nested outlines: each lies 2 units further out and fainter than the
  // last, from 12/13 down to 1/13 of 5%, and the whole set sits 6 units low.
  for (int i = 1; i <= 12; ++i) {
    float grow = 2.0f * i * s;
    draw->AddRect(ImVec2(left - grow, top - grow + 6 * s),
                  ImVec2(left + panel_w + grow, top + panel_h + grow + 6 * s),
                  WithAlpha(kBackdrop, a * (1 - i / 13.0f) * 0.05f), radius + grow, 0, 2 * s);
  }
  draw->AddRectFilled(ImVec2(left, top), ImVec2(left + panel_w, top + panel_h),
                      WithAlpha(kPanel, 0.97f * a), radius);
  // The strips share their top edge and end lower and lower, from about 28 to 110 units. Where all
  // 24 overlap the tint adds up to about 5%, and it thins out downwards as fewer strips reach.
  for (int j = 1; j <= 24; ++j) {
    float bottom = top + 24 * s + (110 * s - 24 * s) * j / 24.0f;
    draw->AddRectFilled(ImVec2(left, top), ImVec2(left + panel_w, bottom),
                        WithAlpha(kAccent, a * 0.05f / 24), radius, ImDrawFlags_RoundCornersTop);
  }
  draw->AddRect(ImVec2(left, top), ImVec2(left + panel_w, top + panel_h),
                WithAlpha(0xFFFFFFFF, 0.12f * a), radius, 0, s);
  DrawTrackedText(draw, kTitleSlot, ImVec2(left + 32 * s, top + 26 * s), WithAlpha(kTitle, a),
                  text.title);
  const float hint_top = top + 32 * s + FontSize(kTitleSlot);
  DrawText(draw, kSmallSlot, ImVec2(left + 32 * s, hint_top), WithAlpha(kMuted, a), text.hint);
  const float box_top = hint_top + 18 * s + FontSize(kSmallSlot);
  const float box_w = (panel_w - 64 * s - 16 * s) / 2, box_h = 150 * s;
  // The index of the box whose turn it is. With one player in it is 1; once both are in, -1
  // matches no box and the pulse stops.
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
    const float label_left = bl + 22 * s;
    DrawTrackedText(draw, kPlayerSlot, ImVec2(label_left, box_top + 20 * s),
                    WithAlpha(joined ? kTitle : kText, a), text.player[p]);
    const float line_top = box_top + 76 * s;
    if (joined) {
      // The factor 4 brings the easing's input to 1 a quarter of a second after the player joined.
      const float grow = EaseOutBack(static_cast<float>((t - w.player[p].joined_at) * 4));
      DrawChevron(draw, ImVec2(label_left + 10 * s, line_top + FontSize(kLineSlot) / 2),
                  20 * s * grow, 2 * s, WithAlpha(kJoined, a));
      char device[64];
      if (w.player[p].keyboard)
        std::snprintf(device, sizeof(device), "%s", text.keyboard);
      else
        std::snprintf(device, sizeof(device), text.gamepad,
                      static_cast<unsigned>(w.player[p].pad + 1));
      DrawText(draw, kLineSlot, ImVec2(label_left + 30 * s, line_top), WithAlpha(kText, a), device);
    } else if (p == awaiting) {
      DrawText(draw, kLineSlot, ImVec2(label_left, line_top),
               WithAlpha(kAccent, a * (0.65f + 0.35f * pulse)), text.press);
    } else {
      DrawText(draw, kLineSlot, ImVec2(label_left, line_top), WithAlpha(kMuted, 0.7f * a),
               text.waiting);
    }
  }
  const float bottom_line = box_top + 168 * s;
  const float cap_height = 8 * s + FontSize(kSmallSlot);
  float x = left + 32 * s;
  x += DrawKeyCap(draw, ImVec2(x, bottom_line), cap_height, "Esc", a) + 6 * s;
  x += DrawKeyCap(draw, ImVec2(x, bottom_line), cap_height, "B", a) + 8 * s;
  const float small_top = bottom_line + (cap_height - FontSize(kSmallSlot)) / 2;
  DrawText(draw, kSmallSlot, ImVec2(x, small_top), WithAlpha(kMuted, a), text.back);
  // The keyboard cannot join twice, so with it as player 1 and no gamepad counted, nobody could
  // take the second place. Gamepads also gives 0 when the runtime lacks the export, and the line
  // shows then too.
  if (w.joined == 1 && w.player[0].keyboard && split::Gamepads() == 0) {
    const float width = TextSize(kSmallSlot, text.connect).x;
    DrawText(draw, kSmallSlot, ImVec2(left + panel_w - 32 * s - width, small_top),
             WithAlpha(kWarning, a), text.connect);
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
}

}  // namespace

void OpenSplitJoinWindow() {
  // The callback holds this shared state, so it lives as long as the callback, and each opening
  // starts with nobody in.
  auto window = std::make_shared<split::JoinWindow>();
  menu::OpenWindow(
      "split_join",
      [window] {
        split::JoinFrameInput input;
        // One time value serves both the logic and the drawing, so a player who joins in this
        // frame is drawn with an age of zero.
        input.time = ImGui::GetTime();
        menu::SetInputPassThrough(true);
        input.pads = split::PressedPads(&input.back_pads);
        menu::SetInputPassThrough(false);
        input.escape = EscapePressed();
        input.keyboard_press = KeyboardPressed();
        // On a false the frame ends undrawn: the join has closed itself and cleared its open flag.
        if (!split::JoinWindowFrame(*window, input))
          return false;
        Draw(*window, input.time);
        return true;
      },
      true);
}

}  // namespace qel::ui
