// The port menu's settings, toggle, window callback, game data root and game tick.
#include "ui/menu/menu_toggle.h"

#include <rex/ui/keybinds.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/core_log.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "ui/menu/menu_state.h"
#include "ui/menu/menu_window.h"
#include "ui/menu/settings_values.h"
#include "ui/overlay_host.h"
#include "ui/port_windows.h"

namespace {

// A key name the window's keys are told by, or empty for none; any other text is said and
// ignored, so the menu keeps a key that opens it.
bool ParseMenuKey(std::string_view text, std::string& out) {
  if (text.empty() || rex::ui::ParseVirtualKey(text) != 0)
    out = std::string(text);
  else
    qel::cvars::ReportValue("qel_debug_menu_key", text, "is no key name", "'" + out + "'");
  // True even for a rejected text: out then still holds its former value, which is also the one
  // quoted in the report.
  return true;
}

}  // namespace

QEL_CVAR_SHARED_STRING_PARSED(
    qel_debug_menu_key, "F1", ParseMenuKey, "Debug",
    "Key that opens the port's menu (settings, co-op, checkpoints, cheats, "
    "console, achievements); empty = none");
QEL_CVAR_SHARED(double, qel_game_speed, 1.0, "Cheats",
                "Debug: game speed (WorldInfo.TimeDilation, as UE3's slomo), single player only; "
                "1 = normal",
                .range(qel::debug::kMinGameSpeed, qel::debug::kMaxGameSpeed));

namespace qel::debug {

namespace {

// Guest globals and fields that the tick reads.
constexpr uint32_t kNetworkGame = 0x837BD7E0u;
// Offsets from here on are added to a pointer read first; kNetworkGame and kWorld are themselves
// addresses of globals.
constexpr uint32_t kNetworkSession = 0x1710u;
constexpr uint32_t kSessionPlayerCount = 4u;
constexpr uint32_t kWorld = 0x837BCE50u;
constexpr uint32_t kControllerPawn = 0x210u;

// Set by Toggle before it opens the window and cleared by MenuWindowCallback once DrawMenu answers
// false, so it stays true while a requested close is still pending.
std::atomic<bool> menu_open{false};
std::atomic<bool> close_request{false};
std::atomic<bool> logged_no_overlay{false};
std::filesystem::path game_data_root;
bool speed_applied = false;
uint32_t sample_ticks = 0;

// A property's offset looked up once: -2 before the lookup, -1 when the class lacks it.
struct CachedOffset {
  const char* class_name;
  const char* property;
  int32_t offset = -2;
  int32_t Get(const uint8_t* base) {
    // A -1 is kept like any other answer, so users must test for a negative offset before adding
    // it to an address.
    if (offset == -2)
      offset = ue3::FindPropertyOffset(base, class_name, property);
    return offset;
  }
};
CachedOffset tick_world_info{"Actor", "WorldInfo"};
CachedOffset tick_time_dilation{"WorldInfo", "TimeDilation"};
CachedOffset sample_location{"Actor", "Location"};
CachedOffset sample_health{"Pawn", "Health"};
CachedOffset sample_health_max{"Pawn", "HealthMax"};
CachedOffset sample_time_dilation{"WorldInfo", "TimeDilation"};

// Guards sample, which the game tick replaces and Sample() copies.
std::mutex sample_mutex;
DiagnosticsSample sample;

uint32_t Word(const uint8_t* base, uint32_t address) {
  return probe::ReadWordIfReadable(base, address);
}

// The live controller of the engine's first local player, or 0.
uint32_t FirstController(const uint8_t* base) {
  const uint32_t engine = Word(base, ue3::kEngine);
  if (engine == 0)
    return 0;
  const uint32_t array = Word(base, engine + ue3::kEngineLocalPlayers);
  // Signed on purpose: a garbage count such as 0xFFFFFFFF becomes -1 and is turned away with the
  // empty list.
  const auto count = static_cast<int32_t>(Word(base, engine + ue3::kEngineLocalPlayerCount));
  if (array == 0 || count <= 0)
    return 0;
  const uint32_t player = Word(base, array);
  if (player == 0)
    return 0;
  const uint32_t controller = Word(base, player + ue3::kLocalPlayerController);
  return ue3::IsLiveGuestObject(base, controller) ? controller : 0;
}

// Having no network game or no session counts as single player, and so does a session of one; from
// two players on the answer is false.
bool SinglePlayer(const uint8_t* base) {
  const uint32_t game = Word(base, kNetworkGame);
  if (game == 0)
    return true;
  const uint32_t session = Word(base, game + kNetworkSession);
  if (session == 0)
    return true;
  return Word(base, session + kSessionPlayerCount) < 2;
}

// The controller's live world info, or 0.
uint32_t WorldInfoOf(const uint8_t* base, uint32_t controller) {
  if (controller == 0)
    return 0;
  const int32_t offset = tick_world_info.Get(base);
  if (offset < 0)
    return 0;
  const uint32_t info = Word(base, controller + static_cast<uint32_t>(offset));
  return ue3::IsLiveGuestObject(base, info) ? info : 0;
}

// The word is fetched as an integer and its bits are copied into the float, so no numeric
// conversion takes place; an unreadable address gives 0.
float ReadFloatIfReadable(const uint8_t* base, uint32_t address) {
  uint32_t bits = 0;
  if (!probe::TryReadWord(base, address, bits))
    return 0.0f;
  float value = 0.0f;
  static_assert(sizeof(value) == sizeof(bits));
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Runs each tick and holds the dilation at the chosen speed. With 2.0 set, it writes 2.0 and sets
// speed_applied; when the setting returns to 1.0, or a second player joins, wanted turns false and
// one more pass writes 1.0 and clears the flag. After that the first test returns at once, leaving
// the game's own dilation alone. Settings within 0.001 of 1.0 count as normal.
void ApplySpeed(uint8_t* base, uint32_t controller) {
  const auto speed = static_cast<float>(FLAGS_qel_game_speed_storage_().Load());
  const bool wanted = std::fabs(speed - 1.0f) > 0.001f && SinglePlayer(base);
  if (!wanted && !speed_applied)
    return;
  const int32_t dilation = tick_time_dilation.Get(base);
  if (controller == 0)
    return;
  const uint32_t info = WorldInfoOf(base, controller);
  if (info == 0 || dilation < 0)
    return;
  const float target = wanted ? std::clamp(speed, static_cast<float>(kMinGameSpeed),
                                           static_cast<float>(kMaxGameSpeed))
                              : 1.0f;
  const uint32_t address = info + static_cast<uint32_t>(dilation);
  if (probe::WritableBytes(guest::HostAddress(base, address)) < 4)
    return;  // a stale world info
  const float current = guest::ReadFloat(base, address);
  if (current != target)  // a NaN differs too
    guest::WriteFloat(base, address, target);
  // Reached only when the dilation holds the target. The early returns above leave the flag as it
  // was, so a reset that found no world info is tried again next tick.
  speed_applied = wanted;
}

int32_t ReadIntAt(const uint8_t* base, uint32_t object, int32_t offset) {
  if (offset < 0)
    return 0;
  return static_cast<int32_t>(Word(base, object + static_cast<uint32_t>(offset)));
}

void TakeSample(const uint8_t* base, uint32_t controller) {
  if (!menu_open.load())
    return;
  // One sample per ten ticks with the menu open. The counter isn't reset on closing, so the first
  // sample after an opening comes one to ten ticks later.
  if (++sample_ticks % 10 != 0)
    return;
  std::string level;
  const uint32_t world = Word(base, kWorld);
  if (ue3::IsLiveGuestObject(base, world))
    level = ue3::GuestObjectPath(base, Word(base, world + ue3::kObjectOuter));
  // Without the test, a missing controller would make this read guest address 0x210.
  const uint32_t pawn = controller != 0 ? Word(base, controller + kControllerPawn) : 0;
  const int32_t location = sample_location.Get(base);
  const int32_t health = sample_health.Get(base);
  const int32_t health_max = sample_health_max.Get(base);
  const int32_t dilation = sample_time_dilation.Get(base);

  // Built in a local so that the guest reads happen outside the lock; Sample() waits only for the
  // final move.
  DiagnosticsSample next;
  next.present = true;
  next.level = std::move(level);
  if (ue3::IsLiveGuestObject(base, pawn)) {
    next.pawn_present = true;
    if (location >= 0) {
      // Three consecutive floats, at offsets 0, 4 and 8 from the property.
      for (uint32_t i = 0; i < 3; ++i)
        next.location[i] =
            ReadFloatIfReadable(base, pawn + static_cast<uint32_t>(location) + 4 * i);
    }
    next.health = ReadIntAt(base, pawn, health);
    next.health_max = ReadIntAt(base, pawn, health_max);
  }
  const uint32_t info = WorldInfoOf(base, controller);
  if (info != 0 && dilation >= 0)
    next.time_dilation = ReadFloatIfReadable(base, info + static_cast<uint32_t>(dilation));

  std::lock_guard lock(sample_mutex);
  sample = std::move(next);
}

}  // namespace

// Opens the menu, or asks an open one to close; the closing itself is left to the window's side,
// which picks the request up through TakeCloseRequest.
void Toggle() {
  if (menu_open.load()) {
    close_request.store(true);
    return;
  }
  // Checked before menu_open is set: with no window to run the callback, nothing would clear the
  // flag again.
  if (!perf::GameWindow()) {
    if (!logged_no_overlay.exchange(true))
      QEL_WARN("debug_menu: no overlay to show the menu on; it stays closed");
    return;
  }
  if (menu_open.exchange(true)) {
    close_request.store(true);  // another thread opened it just now
    return;
  }
  // Drops a request left from the previous opening, which would otherwise close the new window;
  // hence before OpenWindow.
  close_request.store(false);
  menu::OpenWindow("debug", MenuWindowCallback, true);
}

bool MenuOpen() {
  return menu_open.load();
}

// Reading consumes the request, so one request is answered with true once.
bool TakeCloseRequest() {
  return close_request.exchange(false);
}

bool MenuWindowCallback() {
  MenuState& state = Menu();
  // A negative open_time marks a fresh opening, which must not inherit a closing time.
  if (state.open_time < 0.0)
    state.close_time = -1.0;
  if (DrawMenu())
    return true;
  state.open_time = -1.0;
  state.close_time = -1.0;
  // Comes after the times are reset, since from here on Toggle may open the menu again.
  menu_open.store(false);
  RetryUnsavedMenuSettings();
  return false;
}

// Speed goes first, so a sample taken in the same tick shows the dilation just written.
void OnGameTick(PPCContext& /*ctx*/, uint8_t* base) {
  if (!base)
    return;
  probe::GuestProbeScope probe;
  const uint32_t controller = FirstController(base);
  ApplySpeed(base, controller);
  TakeSample(base, controller);
}

DiagnosticsSample Sample() {
  std::lock_guard lock(sample_mutex);
  return sample;
}

void SetGameDataRoot(const std::filesystem::path& root) {
  // GameDataRoot hands out a reference to the stored path, so a caller may pass that very object
  // back.
  if (&root == &game_data_root)
    return;
  game_data_root = root;
}

const std::filesystem::path& GameDataRoot() {
  return game_data_root;
}

}  // namespace qel::debug
