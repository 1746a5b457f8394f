/*
 * Turns a Spec into a modal panel drawn frame by frame, and delivers one yes or no to its
 * callback. Show moves the Spec into a shared Dialog and hands a window callback to the overlay;
 * with no overlay it posts a confirmation to the UI thread instead. Each DrawFrame then polls pads
 * and keys and draws the panel, and all three input routes, mouse included, meet in Answer. Answer
 * only records the choice and its time; DrawFrame runs the callback once the fade-out has ended.
 */
#include "ui/dialog.h"

#include <rex/ui/imgui_compat.h>
#include <rex/ui/windowed_app_context.h>
#include <windows.h>
#include <xinput.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/core_log.h"
#include "text/game_language.h"
#include "ui/overlay_host.h"
#include "ui/port_windows.h"
#include "ui/ui_kit.h"

namespace qel::dialog {
namespace {

// Bits of wButtons in XInput's XINPUT_GAMEPAD.
constexpr uint16_t kPadA = 0x1000;
constexpr uint16_t kPadB = 0x2000;
constexpr uint16_t kPadStart = 0x0010;
constexpr double kFadeOut = 0.2;

// Written at set-up and read by Show on whichever thread calls it, hence atomic.
std::atomic<rex::ui::WindowedAppContext*> ui_context{nullptr};

struct Dialog {
  Spec spec;
  // Both times are in seconds on ImGui::GetTime's clock, which does not go below zero, so a
  // negative value means "not yet".
  double opened_at = -1.0;
  double answered_at = -1.0;
  bool answer = false;
  // Buttons held at the previous poll; a button counts as newly pressed only when it is missing
  // here.
  uint16_t pads_seen = 0;
  // Buttons whose press began while this dialog was up; only these may answer on release.
  uint16_t pads_pressed = 0;
  std::vector<ImGuiKey> keys_pressed;
};

using GetStateFunction = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);

// Looked up once, at the first draw of any dialog; null when no XInput library loads.
GetStateFunction XInputGetStateFunction() {
  static const GetStateFunction function = [] {
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput9_1_0.dll", L"xinput1_3.dll"}) {
      // The first library that loads decides the result, and it is not freed because the returned
      // pointer stays in use for the life of the process.
      if (HMODULE module = LoadLibraryW(name)) {
        FARPROC address = GetProcAddress(module, "XInputGetState");
        return reinterpret_cast<GetStateFunction>(reinterpret_cast<void*>(address));
      }
    }
    return GetStateFunction{nullptr};
  }();
  return function;
}

// Merges the four pads into one mask, so a button held on two pads reads as released only after
// both let go. A pad that is not connected adds nothing.
uint16_t ReadPads() {
  GetStateFunction get_state = XInputGetStateFunction();
  if (!get_state)
    return 0;
  uint16_t buttons = 0;
  for (DWORD user = 0; user < 4; ++user) {
    XINPUT_STATE state = {};
    if (get_state(user, &state) == ERROR_SUCCESS)
      buttons |= state.Gamepad.wButtons;
  }
  return buttons;
}

// The first answer wins: later ones, including input during the fade-out, are ignored, so neither
// the choice nor the fade's start can change.
void Answer(Dialog& d, double t, bool answer) {
  if (d.answered_at >= 0.0)
    return;
  d.answered_at = t;
  d.answer = answer;
}

bool HasCancel(const Dialog& d) {
  return !d.spec.cancel_label.empty();
}

// Answers on release, so the button is already up when the dialog goes away. Example: A held while
// the dialog opens is in pads_seen, so it is not fresh and its release does nothing; pressed again
// it enters pads_pressed, and the next release answers true. B answers false only when there is a
// cancel button; on a notice it closes like A.
void ReadPadAnswers(Dialog& d, double t) {
  const uint16_t now = ReadPads();
  const uint16_t fresh = now & ~d.pads_seen;
  for (uint16_t button : {kPadA, kPadStart, kPadB}) {
    if (fresh & button)
      d.pads_pressed |= button;
    if (!(now & button) && (d.pads_pressed & button))
      Answer(d, t, button != kPadB || !HasCancel(d));
  }
  d.pads_seen = now;
}

void ReadKeyAnswers(Dialog& d, double t) {
  for (ImGuiKey key : {ImGuiKey(ImGuiKey_Enter), ImGuiKey(ImGuiKey_KeypadEnter),
                       ImGuiKey(ImGuiKey_Space), ImGuiKey(ImGuiKey_Escape)}) {
    // Key repeat is off, so a key held down since before the dialog opened does not register as a
    // press here.
    if (ImGui::IsKeyPressed(key, false))
      d.keys_pressed.push_back(key);
    const bool pressed_here =
        std::find(d.keys_pressed.begin(), d.keys_pressed.end(), key) != d.keys_pressed.end();
    if (pressed_here && ImGui::IsKeyReleased(key))
      Answer(d, t, key != ImGuiKey_Escape || !HasCancel(d));
  }
}

ImU32 Rgb(int r, int g, int b, float alpha) {
  return ui::WithAlpha(IM_COL32(r, g, b, 255), alpha);
}

void DrawHints(ImDrawList* list, Dialog& d, ImVec2 at, float r, float s, float a) {
  const bool russian = lang::IsRussian();
  struct Group {
    std::vector<const char*> caps;
    const char* word;
  };
  std::vector<Group> groups;
  // The groups mirror what the readers accept: without a cancel label Esc confirms too, so it
  // joins the closing group.
  if (HasCancel(d)) {
    groups.push_back({{"A", "Enter"}, russian ? "да" : "yes"});
    groups.push_back({{"B", "Esc"}, russian ? "нет" : "no"});
  } else {
    groups.push_back({{"A", "Enter", "Esc"}, russian ? "закрыть" : "close"});
  }
  float x = at.x;
  for (const Group& group : groups) {
    for (const char* cap : group.caps)
      x += ui::DrawKeyCap(list, ImVec2(x, at.y), r, cap, a) + 6.0f * s;
    const ImVec2 word_at(x + 2.0f * s, at.y + (r - ui::FontSize(3)) / 2.0f);
    ui::DrawText(list, 3, word_at, Rgb(168, 140, 134, a), group.word);
    x += ui::TextSize(3, group.word).x + 18.0f * s;
  }
}

void DrawDialog(Dialog& d, float a, double t) {
  const float s = ui::Scale();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 vp_pos = viewport->Pos;
  const ImVec2 vp_size = viewport->Size;
  ImGui::SetNextWindowPos(vp_pos);
  ImGui::SetNextWindowSize(vp_size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
  ImGui::Begin("##port_dialog", nullptr, flags);
  // Begin has already used both style values; popping them now keeps them away from what is drawn
  // inside the window.
  ImGui::PopStyleVar(2);
  ImDrawList* list = ImGui::GetWindowDrawList();

  const ImVec2 vp_max(vp_pos.x + vp_size.x, vp_pos.y + vp_size.y);
  list->AddRectFilled(vp_pos, vp_max, Rgb(12, 4, 4, 0.62f * a));
  const float band = vp_size.y * 0.32f;
  const ImU32 dark = Rgb(12, 4, 4, 0.34f * a);
  const ImU32 clear = Rgb(12, 4, 4, 0.0f);
  list->AddRectFilledMultiColor(vp_pos, ImVec2(vp_max.x, vp_pos.y + band), dark, dark, clear,
                                clear);
  list->AddRectFilledMultiColor(ImVec2(vp_pos.x, vp_max.y - band), vp_max, clear, clear, dark,
                                dark);

  const float pad = 32.0f * s;
  const float r = 24.0f * s;
  const float line_height = 1.45f * ui::FontSize(2);
  const ImVec2 title_size = ui::TrackedTextSize(0, d.spec.title.c_str());
  float content = title_size.x;
  for (const std::string& line : d.spec.lines)
    content = std::max(content, ui::TextSize(2, line.c_str()).x);
  // At scale 1, text 300 wide gives 64 + 460 = 524 and text 600 wide gives 664. The viewport limit
  // comes last, so an overlong line can run past the panel.
  const float width = std::min(vp_size.x - 40.0f * s, 2.0f * pad + std::max(460.0f * s, content));
  // Must add up to the same steps as the drawing below: 18 is the 8 above the rule plus the 10
  // under it, r is the gap before the buttons and 42 their height. Change both together.
  const float height = pad + title_size.y + 18.0f * s +
                       static_cast<float>(d.spec.lines.size()) * line_height + r + 42.0f * s + pad;
  const float left = vp_pos.x + (vp_size.x - width) / 2.0f;
  // The panel rises 30 scaled units into place as a goes from 0 to 1, and sinks again as the
  // fade-out lowers a.
  const float top = vp_pos.y + (vp_size.y - height) / 2.0f + 30.0f * s * (1.0f - a);
  const float right = left + width;
  const float bottom = top + height;

  // A soft shadow from 12 outlines, each wider and fainter than the last, shifted down by 6 units.
  for (int i = 1; i <= 12; ++i) {
    const float grow = 2.0f * static_cast<float>(i) * s;
    list->AddRect(
        ImVec2(left - grow, top - grow + 6.0f * s), ImVec2(right + grow, bottom + grow + 6.0f * s),
        Rgb(12, 4, 4, a * 0.05f * (1.0f - static_cast<float>(i) / 13.0f)), r + grow, 0, 2.0f * s);
  }
  list->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), Rgb(30, 10, 9, 0.96f * a), r);
  // The layers all start at the top edge and reach further down each time, so they overlap most at
  // the top and the tint thins out towards 110 units.
  for (int j = 1; j <= 24; ++j) {
    const float glow = r + (110.0f * s - r) * static_cast<float>(j) / 24.0f;
    list->AddRectFilled(ImVec2(left, top), ImVec2(right, top + glow),
                        Rgb(206, 52, 42, a * 0.05f / 24.0f), r, ImDrawFlags_RoundCornersTop);
  }
  list->AddRect(ImVec2(left, top), ImVec2(right, bottom), ui::WithAlpha(IM_COL32_WHITE, 0.12f * a),
                r, 0, s);

  ui::DrawTrackedText(list, 0, ImVec2(left + pad, top + pad), Rgb(236, 226, 220, a),
                      d.spec.title.c_str());
  const float rule = top + pad + title_size.y + 8.0f * s;
  list->AddLine(ImVec2(left + pad, rule), ImVec2(right - pad, rule),
                ui::WithAlpha(IM_COL32_WHITE, 0.10f * a), s);
  float y = rule + 10.0f * s;
  const size_t count = d.spec.lines.size();
  for (size_t i = 0; i < count; ++i) {
    // With three or more lines the last one is drawn as a dimmer footnote; with one or two, none
    // is.
    const bool dim = count >= 3 && i + 1 == count;
    ui::DrawText(list, 2, ImVec2(left + pad, y),
                 dim ? Rgb(168, 140, 134, a) : Rgb(236, 226, 220, a), d.spec.lines[i].c_str());
    y += line_height;
  }

  const float button_y = y + r;
  // Pads and keys are read before drawing, so an answer from them disables the buttons in this
  // same frame.
  const bool enabled = d.answered_at < 0.0;
  const ImVec2 button_size(160.0f * s, 42.0f * s);
  if (ui::Button("dialog_ok", ImVec2(right - pad - 160.0f * s, button_y), button_size,
                 d.spec.ok_label.c_str(), 0, enabled, a)) {
    Answer(d, t, true);
  }
  // The offset 330 is two 160-wide buttons and a gap of 10.
  if (HasCancel(d) && ui::Button("dialog_cancel", ImVec2(right - pad - 330.0f * s, button_y),
                                 button_size, d.spec.cancel_label.c_str(), 1, enabled, a)) {
    Answer(d, t, false);
  }
  DrawHints(list, d, ImVec2(left + pad, button_y + (42.0f * s - r) / 2.0f), r, s, a);
  ImGui::End();
}

// One frame of a shown dialog; false when it has finished.
bool DrawFrame(Dialog& d) {
  const double t = ImGui::GetTime();
  if (d.opened_at < 0.0) {
    d.opened_at = t;
    // Seeding with what is held now keeps the press that opened the dialog from answering it.
    d.pads_seen = ReadPads();
  }
  // The fade-in takes a quarter of a second.
  float a = ui::EaseOutCubic(static_cast<float>((t - d.opened_at) * 4.0));
  if (d.answered_at >= 0.0) {
    const double f = (t - d.answered_at) / kFadeOut;
    if (f >= 1.0) {
      // The callback is moved to a local first, so it stays alive even if running it releases the
      // dialog. Nothing may touch d after the call.
      std::function<void(bool)> on_answer = std::move(d.spec.on_answer);
      d.spec.on_answer = nullptr;
      if (on_answer)
        on_answer(d.answer);
      return false;
    }
    a *= 1.0f - ui::EaseOutCubic(static_cast<float>(f));
  }
  ReadPadAnswers(d, t);
  ReadKeyAnswers(d, t);
  DrawDialog(d, a, t);
  return true;
}

}  // namespace

void Show(const std::string& window_id, Spec spec) {
  if (!perf::GameWindow()) {
    // Without the overlay host nothing can show the dialog; the player's own action asked for it,
    // so it counts as a notice closed or a question confirmed, rather than as no answer at all.
    // The answer comes on the UI thread, as a shown dialog's does, or not at all.
    std::function<void(bool)> on_answer = std::move(spec.on_answer);
    if (!on_answer) {
      QEL_WARN("dialog: no overlay to show \"{}\" in; closed", window_id);
      return;
    }
    rex::ui::WindowedAppContext* context = ui_context.load(std::memory_order_acquire);
    // The lambda holds its own copy of the callback, since it runs after Show has returned.
    if (context && context->CallInUIThreadDeferred([on_answer] { on_answer(true); })) {
      QEL_WARN("dialog: no overlay to show \"{}\" in; answered as confirmed", window_id);
      return;
    }
    QEL_WARN("dialog: no overlay to show \"{}\" in and no UI thread to answer on; dropped",
             window_id);
    return;
  }
  // Shared ownership keeps the state alive between frames for as long as the window's draw
  // callback exists.
  auto dialog = std::make_shared<Dialog>();
  dialog->spec = std::move(spec);
  menu::OpenWindow(
      window_id, [dialog] { return DrawFrame(*dialog); }, true);
}

// Only the pointer is kept, so the context must outlive any Show that may use it. The release
// store pairs with Show's acquire load.
void SetUiContext(rex::ui::WindowedAppContext* context) {
  ui_context.store(context, std::memory_order_release);
}

}  // namespace qel::dialog
