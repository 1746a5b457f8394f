/*
 * Draws the port's own picture over the game in two layers: one for the overlays that take no
 * input, one for the port windows. OnFrame decides whether anything needs drawing and queues at
 * most one UpdateOverlayDialog for the UI thread, which creates or drops the overlay dialog, draws
 * both layers and clears a layer that has become empty. Attach must have run first; until then
 * OnFrame does nothing. The atomic flags carry the need to draw between the two, and the callback
 * slots have a mutex of their own.
 */
#include "ui/overlay_host.h"

#include <rex/input/input_system.h>
#include <rex/ui/imgui_compat.h>
#include <rex/ui/imgui_drawer.h>
#include <rex/ui/immediate_drawer.h>
#include <rex/ui/keybinds.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/cvars.h"
#include "base/shared_settings.h"
#include "base/shared_state.h"
#include "gpu/renderer/overlay_drawer.h"
#include "text/game_language.h"
#include "ui/overlay_neighbours.h"
#include "ui/port_windows.h"
#include "ui/ui_kit.h"

// The text is parsed anew at the key presses that reach its test, so a changed key works from the
// next press on.
QEL_CVAR_SHARED_STRING(
    qel_fps_overlay_key, "F2", "GPU",
    "Key that switches the frame rate overlay (off, FPS, detailed); empty = none");

namespace qel::perf {

// Reads an optional minus and the digits after it, and ignores what follows: "2 fps" gives 2. An
// empty text, a leading space or a plus sign fails, and out is then left as it was.
bool ParseOverlayMode(std::string_view text, int32_t& out) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative)
    i = 1;
  int64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // Stopping here keeps value far from overflowing 64 bits however many digits follow. The limit
    // is one above INT32_MAX so that -2147483648 still gets through.
    if (value > int64_t{INT32_MAX} + 1)
      return false;
  }
  if (digits == 0)
    return false;
  if (negative)
    value = -value;
  // Turns away 2147483648 without a minus, which the limit in the loop lets pass.
  if (value < INT32_MIN || value > INT32_MAX)
    return false;
  out = static_cast<int32_t>(value);
  return true;
}

}  // namespace qel::perf

// The frame-rate overlay's mode. Its text is read leniently (a leading number, the rest ignored,
// as the options pages have always written it) and any number is kept: every reader clamps it.
QEL_CVAR_SHARED_PARSED(int32_t, qel_fps_overlay, 1, &qel::perf::ParseOverlayMode, "GPU",
                       "Frame rate overlay: 0 = off, 1 = FPS, 2 = FPS, frame times, GPU/CPU load, "
                       "GPU temperature, video and system memory");

namespace qel::perf {
namespace {

// Not owned. Attach sets it once, and a non-null value also means that the drawers exist.
rex::ui::Window* game_window = nullptr;
// Each ImGui drawer keeps a plain pointer to its immediate drawer. Statics are destroyed in
// reverse order, so the immediate drawers stand first in order to outlive their users.
std::unique_ptr<rex::ui::ImmediateDrawer> overlay_immediate;
std::unique_ptr<rex::ui::ImGuiDrawer> overlay_drawer;
std::unique_ptr<rex::ui::ImmediateDrawer> port_immediate;
std::unique_ptr<rex::ui::ImGuiDrawer> port_drawer;

// Asks OnFrame for another update even when none of its other tests does: after a port window was
// created, and for the one update that clears up after the last drawing.
std::atomic<bool> keep_drawing{false};
std::atomic<bool> update_pending{false};
// Mirrors whether either slot holds a callback, so the test in each frame needs no mutex.
std::atomic<bool> slot_set{false};

struct Slot {
  std::function<bool()> draw;
  // Goes up with each SetSlot, also when the slot is emptied, so RunSlot can tell whether its copy
  // is still the current callback.
  uint64_t changes = 0;
};
std::mutex slot_mutex;
Slot slots[2];

// Any of these functions may be null; each use tests for that and falls back to drawing or doing
// nothing, or to a default value.
OverlayNeighbours neighbours;

// Under slot_mutex.
void NoteSlots() {
  slot_set.exchange(static_cast<bool>(slots[0].draw) || static_cast<bool>(slots[1].draw));
}

// An empty function clears the slot. The mirror flag is updated under the same lock, so it cannot
// fall behind the slots.
void SetSlot(int index, std::function<bool()> draw) {
  std::lock_guard<std::mutex> lock(slot_mutex);
  slots[index].draw = std::move(draw);
  ++slots[index].changes;
  NoteSlots();
}

// The callback runs outside the mutex, on a copy, so it may set its own slot; the change counter
// keeps its false from clearing a callback put into the slot meanwhile.
void RunSlot(int index) {
  std::function<bool()> draw;
  uint64_t changes = 0;
  {
    std::lock_guard<std::mutex> lock(slot_mutex);
    draw = slots[index].draw;
    changes = slots[index].changes;
  }
  if (!draw || draw())
    return;
  std::lock_guard<std::mutex> lock(slot_mutex);
  // If the copy was taken at count 4 and the callback then put a new one into its slot, the count
  // is 5 and the new callback stays, although the old one returned false.
  if (slots[index].changes == changes) {
    slots[index].draw = nullptr;
    NoteSlots();
  }
}

int OverlayMode() {
  return neighbours.overlay_mode ? neighbours.overlay_mode() : 0;
}
bool SubtitlesNeedDraw() {
  return neighbours.subtitles_need_draw && neighbours.subtitles_need_draw();
}
bool CoopActive() {
  return shared::OnlineCoopActive();
}

void DrawNetworkPanel() {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The pivot (1, 0) pins the panel's top right corner, so it grows to the left as its text gets
  // longer. On a display 1920 wide its right edge stays at 1912.
  ImGui::SetNextWindowPos(ImVec2(display.x - 8.0f, 8.0f), ImGuiCond_Always, ImVec2(1.0f, 0.0f));
  ImGui::SetNextWindowBgAlpha(0.75f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoInputs;
  if (ImGui::Begin("##coop_network_stats", nullptr, flags)) {
    const bool russian = IsRussian();
    const char* ping_word = russian ? "Пинг" : "Ping";
    // A negative ping stands for no measurement and is shown as a dash; 0 is a valid value.
    const int ping = neighbours.partner_ping_ms ? neighbours.partner_ping_ms() : -1;
    if (ping >= 0)
      ImGui::Text("%s  %d %s", ping_word, ping, russian ? "мс" : "ms");
    else
      ImGui::Text("%s  —", ping_word);
    const uint32_t desyncs = neighbours.desync_report_count ? neighbours.desync_report_count() : 0;
    const char* desync_word = russian ? "Рассинхроны" : "Desyncs";
    if (desyncs != 0)
      ImGui::TextColored(ImVec4(1.0f, 0.65f, 0.44f, 1.0f), "%s  %u", desync_word, desyncs);
    else
      ImGui::Text("%s  %u", desync_word, desyncs);
  }
  // ImGui wants End after each Begin, whatever Begin returned.
  ImGui::End();
}

// The overlay layer: what is shown without taking input.
class PerfDialog final : public rex::ui::ImGuiDialog {
 public:
  using rex::ui::ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO&) override {
    // The port windows lie over the whole game picture on translucent backdrops: the frame-rate
    // panel under one of them would show through it or be cut at its edge, so it waits for the
    // last window to close.
    if (OverlayMode() != 0 && neighbours.draw_overlay && !menu::AnyWindowOpen())
      neighbours.draw_overlay();
    if (CoopActive())
      DrawNetworkPanel();
    if (neighbours.draw_subtitles)
      neighbours.draw_subtitles();
    // The slots run last, so their drawing comes after the panels and subtitles. A callback that
    // returns false here is dropped.
    RunSlot(0);
    RunSlot(1);
  }
};
// Exists only while the layer is needed. Declared after overlay_drawer, so at exit it is destroyed
// before the drawer it belongs to.
std::unique_ptr<PerfDialog> perf_dialog;

bool OverlayLayerNeeded() {
  return OverlayMode() != 0 || slot_set.load() || SubtitlesNeedDraw() || CoopActive();
}

// An empty text means no key. A result of 0 from the parser is refused as well, so a text it
// cannot read matches nothing.
bool KeyMatches(const std::string& text, uint32_t virtual_key) {
  if (text.empty())
    return false;
  uint32_t key = rex::ui::ParseVirtualKey(text);
  return key != 0 && key == virtual_key;
}
// A shared key setting, as a copy of its text.
bool KeyMatches(const cvars::Shared<std::string>* setting, uint32_t virtual_key) {
  return setting && KeyMatches(setting->Load(), virtual_key);
}

// The first match wins: when two settings name the same key, only the earlier branch acts. A
// branch whose function is null is passed over, and its key stays free for the next ones.
class KeyListener final : public rex::ui::WindowInputListener {
 public:
  void OnKeyDown(rex::ui::KeyEvent& event) override {
    const OverlayNeighbours& n = neighbours;
    Action action = nullptr;
    if (n.debug_toggle && KeyMatches(n.debug_menu_key, event.virtual_key)) {
      action = n.debug_toggle;
    } else if (n.cycle_overlay_mode &&
               KeyMatches(&FLAGS_qel_fps_overlay_key_storage_(), event.virtual_key)) {
      action = n.cycle_overlay_mode;
    } else if (n.toggle_players && KeyMatches(n.players_key, event.virtual_key)) {
      action = n.toggle_players;
    } else if (n.accept_latest_invite && KeyMatches(n.invite_accept_key, event.virtual_key)) {
      if (!n.has_pending_invite || !n.has_pending_invite())
        return;  // passes on to the port windows and the game
      action = n.accept_latest_invite;
    } else {
      return;
    }
    // Repeats of a held key are marked as handled too, so they do not reach the game, but the
    // action runs only on the first press.
    event.handled = true;
    if (!event.is_repeat)
      action();
  }
};
KeyListener key_listener;

void AddMenuFont(ImFontAtlas& atlas) {
  static constexpr char kPath[] = "C:\\Windows\\Fonts\\segoeui.ttf";
  // Pairs of first and last character, ended by 0: Latin, Cyrillic and general punctuation.
  // Static, because ImGui keeps the pointer and reads it when the atlas is built.
  static constexpr ImWchar kRanges[] = {0x0020, 0x00FF, 0x0400, 0x04FF, 0x2010, 0x205E, 0};
  // Tested beforehand because ImGui may assert on a font file it cannot open. Without the file the
  // default font is left unset.
  if (GetFileAttributesA(kPath) == INVALID_FILE_ATTRIBUTES)
    return;
  ImFontConfig config;
  config.OversampleH = 2;
  config.OversampleV = 1;
  if (ImFont* font = atlas.AddFontFromFileTTF(kPath, 18.0f, &config, kRanges))
    ImGui::GetIO().FontDefault = font;
}

void LoadLayerFonts(ImFontAtlas& atlas) {
  if (neighbours.load_overlay_fonts)
    neighbours.load_overlay_fonts(atlas);
  else
    ui::BuildOverlayFonts(&atlas);
}

}  // namespace

bool IsRussian() {
  return lang::IsRussian();
}

void LoadMenuFonts(ImFontAtlas& atlas) {
  AddMenuFont(atlas);
  ui::BuildOverlayFonts(&atlas);
}

// Works once: a null window or a second call changes nothing. The numbers given to CreateDrawer, 1
// for the port windows and 0 for the overlay, are the ones ClearFrame is later called with.
void Attach(rex::ui::Window* window, rex::input::InputSystem* input_system) {
  if (!window || game_window)
    return;
  game_window = window;
  port_immediate = gpu::overlay::CreateDrawer(1);
  port_drawer = std::make_unique<rex::ui::ImGuiDrawer>(window, 64, &LoadMenuFonts,
                                                       rex::ui::ImGuiDrawer::StyleCallback{});
  port_drawer->SetPresenter(nullptr);
  port_drawer->SetImmediateDrawer(port_immediate.get());
  overlay_immediate = gpu::overlay::CreateDrawer(0);
  overlay_drawer = std::make_unique<rex::ui::ImGuiDrawer>(window, 63, &LoadLayerFonts,
                                                          rex::ui::ImGuiDrawer::StyleCallback{});
  overlay_drawer->SetPresenter(nullptr);
  overlay_drawer->SetImmediateDrawer(overlay_immediate.get());
  // At 100 the key listener stands ahead of the port windows' drawer at 64, so the port's keys
  // work while a window is open. The input blocker at 48 comes after both drawers.
  window->AddInputListener(&key_listener, 100);
  window->AddInputListener(portwindows::InputBlocker(), 48);
  if (input_system)
    input_system->SetActiveCallback(InputActive(window));
}

// True only when this call has queued an update.
bool OnFrame() {
  if (!game_window)
    return false;
  // keep_drawing gives one update more than the need itself. When the overlay is switched off, the
  // flag is still true from the last update, so one more runs, drops the dialog, clears its frame
  // and resets the flag; the next frame then queues nothing.
  const bool needed = keep_drawing.load() || OverlayMode() != 0 || slot_set.load() ||
                      SubtitlesNeedDraw() || CoopActive();
  if (!needed)
    return false;
  if (update_pending.exchange(true))
    return false;
  if (!game_window->context().CallInUIThreadDeferred(&UpdateOverlayDialog)) {
    // Takes the mark back when the call could not be queued. Left set, it would keep later frames
    // from queueing any update.
    update_pending.exchange(false);
    return false;
  }
  return true;
}

void UpdateOverlayDialog() {
  // Cleared before the drawing, so a game frame that comes meanwhile can already queue the next
  // update.
  update_pending.exchange(false);
  if (!game_window)
    return;
  const bool needed = OverlayLayerNeeded();
  if (!needed && perf_dialog) {
    perf_dialog.reset();
    // Nothing draws this layer once the dialog is gone, so its last picture has to be cleared
    // here.
    gpu::overlay::ClearFrame(0);
  }
  if (needed && !perf_dialog) {
    perf_dialog = std::make_unique<PerfDialog>(overlay_drawer.get());
    // The overlay layer never takes the keyboard or the mouse.
    game_window->RemoveInputListener(overlay_drawer.get());
  }
  const bool open = game_window->IsOpen();
  rex::ui::AppUIDrawContext context(nullptr, open ? game_window->GetPixelWidth() : 0,
                                    open ? game_window->GetPixelHeight() : 0);
  if (perf_dialog)
    overlay_drawer->Draw(context);
  // Remembered before drawing, because Draw may close the last window.
  const bool had_windows = port_drawer->dialog_count() > 0;
  if (had_windows)
    port_drawer->Draw(context);
  // Clears the layer when there was no window, and also when the last one closed during the draw,
  // so that the picture just drawn does not stay on the screen.
  if (!had_windows || port_drawer->dialog_count() == 0)
    gpu::overlay::ClearFrame(1);
  // Read after the drawing, when callbacks may have left their slots and windows may have closed.
  keep_drawing.exchange(perf_dialog != nullptr || port_drawer->dialog_count() > 0 ||
                        slot_set.load());
}

void SetInviteOverlay(std::function<bool()> draw) {
  SetSlot(0, std::move(draw));
}

void SetAchievementOverlay(std::function<bool()> draw) {
  SetSlot(1, std::move(draw));
}

// Looks at its own slot under the mutex, because slot_set is also true when only the achievement
// slot is filled.
bool InviteOverlaySet() {
  std::lock_guard<std::mutex> lock(slot_mutex);
  return static_cast<bool>(slots[0].draw);
}

// Null until Attach has run; ownership stays here.
rex::ui::ImmediateDrawer* OverlayDrawer() {
  return overlay_immediate.get();
}

void SetOverlayNeighbours(const OverlayNeighbours& replacement) {
  neighbours = replacement;
}

rex::ui::Window* GameWindow() {
  return game_window;
}

rex::ui::ImGuiDrawer* PortWindowDrawer() {
  return port_drawer.get();
}

// OnFrame has no test of its own for port windows. Without this flag a window created while no
// overlay is shown would wait undrawn until something else asked for an update.
void NoteWindowCreated() {
  keep_drawing.exchange(true);
}

}  // namespace qel::perf
