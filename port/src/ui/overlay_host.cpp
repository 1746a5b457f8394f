#include "ui/overlay_host.h"

#include <rex/input/input_system.h>
#include <rex/ui/imgui_drawer.h>
#include <rex/ui/immediate_drawer.h>
#include <rex/ui/keybinds.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "app/cvars.h"
#include "gpu/renderer/overlay_drawer.h"
#include "ui/port_windows.h"

QEL_CVAR_STRING(qel_fps_overlay_key, "F2", "GPU",
                "Key that switches the frame rate overlay (off, FPS, detailed); empty = none");

namespace qel::perf {
namespace {

rex::ui::Window* game_window = nullptr;
std::unique_ptr<rex::ui::ImmediateDrawer> overlay_immediate;
std::unique_ptr<rex::ui::ImGuiDrawer> overlay_drawer;
std::unique_ptr<rex::ui::ImmediateDrawer> port_immediate;
std::unique_ptr<rex::ui::ImGuiDrawer> port_drawer;

std::atomic<bool> keep_drawing{false};
std::atomic<bool> update_pending{false};
std::atomic<bool> slot_set{false};

struct Slot {
  std::function<bool()> draw;
  uint64_t changes = 0;
};
std::mutex slot_mutex;
Slot slots[2];

HotkeyOwners hotkey_owners;

// Under slot_mutex.
void NoteSlots() {
  slot_set.exchange(static_cast<bool>(slots[0].draw) || static_cast<bool>(slots[1].draw));
}

void SetSlot(int index, std::function<bool()> draw) {
  std::lock_guard<std::mutex> lock(slot_mutex);
  slots[index].draw = std::move(draw);
  ++slots[index].changes;
  NoteSlots();
}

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
  if (slots[index].changes == changes) {
    slots[index].draw = nullptr;
    NoteSlots();
  }
}

// The overlay layer: what is shown without taking input.
class PerfDialog final : public rex::ui::ImGuiDialog {
 public:
  using rex::ui::ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO&) override {
    RunSlot(0);
    RunSlot(1);
  }
};
PerfDialog* perf_dialog = nullptr;

bool OverlayNeeded() {
  return slot_set.load();
}

bool KeyMatches(const std::string* text, uint32_t virtual_key) {
  if (!text || text->empty())
    return false;
  uint32_t key = rex::ui::ParseVirtualKey(*text);
  return key != 0 && key == virtual_key;
}

class KeyListener final : public rex::ui::WindowInputListener {
 public:
  void OnKeyDown(rex::ui::KeyEvent& event) override {
    const HotkeyOwners& owners = hotkey_owners;
    void (*action)() = nullptr;
    if (owners.debug_toggle && KeyMatches(owners.debug_menu_key, event.virtual_key)) {
      action = owners.debug_toggle;
    } else if (owners.cycle_overlay_mode &&
               KeyMatches(&FLAGS_qel_fps_overlay_key_storage_(), event.virtual_key)) {
      action = owners.cycle_overlay_mode;
    } else if (owners.toggle_players && KeyMatches(owners.players_key, event.virtual_key)) {
      action = owners.toggle_players;
    } else if (owners.accept_latest_invite &&
               KeyMatches(owners.invite_accept_key, event.virtual_key)) {
      if (!owners.has_pending_invite || !owners.has_pending_invite())
        return;
      action = owners.accept_latest_invite;
    } else {
      return;
    }
    event.handled = true;
    if (!event.is_repeat)
      action();
  }
};
KeyListener key_listener;

}  // namespace

void Attach(rex::ui::Window* window, rex::input::InputSystem* input_system) {
  if (!window || game_window)
    return;
  game_window = window;
  port_immediate = gpu::overlay::CreateDrawer(1);
  port_drawer = std::make_unique<rex::ui::ImGuiDrawer>(window, 64);
  port_drawer->SetPresenter(nullptr);
  port_drawer->SetImmediateDrawer(port_immediate.get());
  overlay_immediate = gpu::overlay::CreateDrawer(0);
  overlay_drawer = std::make_unique<rex::ui::ImGuiDrawer>(window, 63);
  overlay_drawer->SetPresenter(nullptr);
  overlay_drawer->SetImmediateDrawer(overlay_immediate.get());
  gpu::overlay::SetDrawCallback(&OnFrame);
  window->AddInputListener(&key_listener, 100);
  window->AddInputListener(portwindows::InputBlocker(), 48);
  if (input_system)
    input_system->SetActiveCallback(InputActive(window));
}

bool OnFrame() {
  if (!game_window)
    return false;
  if (!keep_drawing.load() && !OverlayNeeded())
    return false;
  if (update_pending.exchange(true))
    return false;
  if (!game_window->context().CallInUIThreadDeferred(&UpdateOverlayDialog))
    update_pending.exchange(false);
  return true;
}

void UpdateOverlayDialog() {
  update_pending.exchange(false);
  if (!game_window)
    return;
  bool needed = OverlayNeeded();
  if (!needed && perf_dialog) {
    PerfDialog* dialog = perf_dialog;
    perf_dialog = nullptr;
    delete dialog;
    gpu::overlay::ClearFrame(0);
  }
  if (needed && !perf_dialog)
    perf_dialog = new PerfDialog(overlay_drawer.get());
  if (perf_dialog)
    overlay_drawer->Draw();
  if (port_drawer->dialog_count() > 0)
    port_drawer->Draw();
  if (port_drawer->dialog_count() == 0)
    gpu::overlay::ClearFrame(1);
  keep_drawing.exchange(perf_dialog != nullptr || port_drawer->dialog_count() > 0 ||
                        slot_set.load());
}

void SetInviteOverlay(std::function<bool()> draw) {
  SetSlot(0, std::move(draw));
}

void SetAchievementOverlay(std::function<bool()> draw) {
  SetSlot(1, std::move(draw));
}

rex::ui::ImmediateDrawer* OverlayDrawer() {
  return overlay_immediate.get();
}

void SetHotkeyOwners(const HotkeyOwners& owners) {
  hotkey_owners = owners;
}

rex::ui::Window* GameWindow() {
  return game_window;
}

rex::ui::ImGuiDrawer* PortWindowDrawer() {
  return port_drawer.get();
}

void NoteWindowCreated() {
  keep_drawing.exchange(true);
}

}  // namespace qel::perf
