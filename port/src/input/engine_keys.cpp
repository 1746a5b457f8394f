/*
 * Runs the game's input routine and adds the port's separate keys and weapon choices to it. After
 * each pass WeaponKeysHook applies a waiting weapon choice, resolves engine key names from the
 * game's key table, turns held keys into press, repeat and release events, and ends with the aim
 * codes. In a network game the weapon choice is sent as a key event instead; TakeWeaponKeys later
 * strips such entries from an input record and ReplayWeaponKeys restores the record and performs
 * the switch. The key indices found by LookUpNames are needed by both paths.
 */
#include "input/engine_keys.h"

#include <tarnrecomp_pch.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "base/core_log.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "input/action_keys.h"
#include "input/aim_codes.h"
#include "input/mouse_aim.h"
#include "input/pad_keys.h"
#include "input/steady_time.h"
#include "media/gfx_input_lock.h"

namespace qel::actionkeys {

namespace {

constexpr uint32_t kOwnerReceiver = 0x34u;
constexpr uint32_t kOwnerRepeatSettings = 0x84u;
constexpr uint32_t kRepeatDelay = 0x44u;
constexpr uint32_t kRepeatInterval = 0x48u;
constexpr uint32_t kReceiverKeyEventSlot = 0x10u;
constexpr uint32_t kReceiverAxisSlot = 0x18u;
constexpr int64_t kDefaultDelayNs = 200000000;
constexpr int64_t kDefaultIntervalNs = 100000000;
constexpr int64_t kLookupIntervalNs = 2000000000;
constexpr uint32_t kImageLow = 0x82000000u;
constexpr uint32_t kImageEnd = 0x84000000u;

constexpr const char* kWeaponKeyNames[kWeaponSlots] = {"NumPadOne", "NumPadTwo", "NumPadThree"};

// One key as the game currently sees it. The user of the press is kept so that repeats and the
// release go to the same user, even if the keyboard has since changed hands.
struct Injected {
  bool down = false;
  int32_t user = 0;
  int64_t next_repeat = 0;
};

struct State {
  std::array<Injected, kActionKeyCount> rows{};
  std::array<int32_t, kWeaponSlots> weapon_names{-1, -1, -1};
  int64_t next_lookup = 0;
  bool found_logged = false;
  uint32_t controller_class = 0;
};

State state;

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// An engine name in one register: the name index in the upper half, its number (0) below.
uint64_t EngineName(int32_t index) {
  return static_cast<uint64_t>(static_cast<uint32_t>(index)) << 32;
}

// Calls the receiver's key event method through its function table. A receiver, table or method
// that reads as 0 drops the event. The amount travels in f1, 1 for a press or repeat and 0 for a
// release, and the register is restored because the caller's context is shared.
void SendKeyEvent(PPCContext& ctx, uint8_t* base, uint32_t owner, int32_t user, int32_t name,
                  KeyEvent event) {
  uint32_t receiver = probe::ReadWordIfReadable(base, owner + kOwnerReceiver);
  uint32_t table = probe::ReadWordIfReadable(base, receiver);
  uint32_t function = table ? probe::ReadWordIfReadable(base, table + kReceiverKeyEventSlot) : 0;
  if (!receiver || !table || !function)
    return;
  double saved_f1 = ctx.f1.f64;
  ctx.f1.f64 = event == kReleased ? 0.0 : 1.0;
  guest::CallGuest(ctx, base, function,
                   {receiver, owner, guest::RegisterFromS32(user), EngineName(name), event, 0, 0});
  ctx.f1.f64 = saved_f1;
}

bool NamesMissing() {
  for (int row = 0; row < kActionKeyCount; ++row)
    if (ActionKeyTable[row].engine_key && EngineNameIndex(row) == -1)
      return true;
  for (int slot = 0; slot < kWeaponSlots; ++slot)
    if (WeaponKeyTableIndex(slot) == -1)
      return true;
  return false;
}

// Fills in whatever names are still missing by walking the whole key table, at most once every two
// seconds, since the table may not be ready at first. It costs nothing more once all are found.
void LookUpNames(const uint8_t* base, int64_t now) {
  if (!NamesMissing() || now < state.next_lookup)
    return;
  state.next_lookup = now + kLookupIntervalNs;
  for (uint32_t i = 0; i < kKeyTableEntries; ++i) {
    uint32_t p = probe::ReadWordIfReadable(base, kKeyTable + 4 * i);
    // Entries that do not point into the game image's address range are skipped before anything is
    // read through them.
    if (p < kImageLow || p >= kImageEnd)
      continue;
    auto n = static_cast<int32_t>(probe::ReadWordIfReadable(base, p));
    std::string name = ue3::GuestObjectName(base, static_cast<uint32_t>(n));
    for (int row = 0; row < kActionKeyCount; ++row) {
      const char* key = ActionKeyTable[row].engine_key;
      if (key && EngineNameIndex(row) == -1 && SameIgnoringCase(name, key))
        SetEngineNameIndex(row, n);
    }
    for (int slot = 0; slot < kWeaponSlots; ++slot) {
      if (WeaponKeyTableIndex(slot) == -1 && SameIgnoringCase(name, kWeaponKeyNames[slot])) {
        // A weapon key needs two numbers: the name index, with which its press is sent, and its
        // position in the key table, by which TakeWeaponKeys recognises it in a record.
        state.weapon_names[slot] = n;
        SetWeaponKeyTableIndex(slot, static_cast<int32_t>(i));
      }
    }
  }
  if (!state.found_logged && WeaponKeyTableIndex(0) != -1 && WeaponKeyTableIndex(1) != -1 &&
      WeaponKeyTableIndex(2) != -1) {
    state.found_logged = true;
    QEL_INFO("action_keys: online weapon keys at key table {} {} {}", WeaponKeyTableIndex(0),
             WeaponKeyTableIndex(1), WeaponKeyTableIndex(2));
  }
}

void SwitchWeapon(PPCContext& ctx, uint8_t* base, uint32_t controller, int32_t slot) {
  guest::CallGuest(ctx, base, kSwitchWeaponFunction,
                   {controller, guest::RegisterFromS32(slot), 0, 0, 0});
}

// Takes the waiting slot and uses it in one of two ways. In local play the controller is switched
// directly. In a network game the choice must pass through the shared input as a key event, so
// nothing is switched here.
void ApplyWeaponChoice(PPCContext& ctx, uint8_t* base, uint32_t owner, bool network) {
  int32_t slot = TakePendingWeaponSlot();
  if (slot < 0)
    return;
  int user = mouseaim::KeyboardUserIndex();
  if (network) {
    uint32_t receiver = probe::ReadWordIfReadable(base, owner + kOwnerReceiver);
    uint32_t table = probe::ReadWordIfReadable(base, receiver);
    int32_t name = state.weapon_names[static_cast<size_t>(slot)];
    // The key can be sent only once its name is known and the receiver is the one whose axis
    // method is the expected function. Until then the slot is put back, so the choice waits for a
    // later pass and is not lost.
    if (receiver && table && user >= 0 && user <= 3 && name != -1 &&
        probe::ReadWordIfReadable(base, table + kReceiverAxisSlot) ==
            mouseaim::kAxisInputFunction) {
      SendKeyEvent(ctx, base, owner, user, name, kPressed);
      SendKeyEvent(ctx, base, owner, user, name, kReleased);
    } else {
      SetPendingWeaponSlot(slot);
    }
    return;
  }
  if (user < 0 || user > 3)
    return;
  if (uint32_t controller = FindLocalPlayerController(base, static_cast<uint32_t>(user)))
    SwitchWeapon(ctx, base, controller, slot);
}

void RepeatTimes(const uint8_t* base, uint32_t owner, int64_t* delay, int64_t* interval) {
  *delay = kDefaultDelayNs;
  *interval = kDefaultIntervalNs;
  uint32_t q = probe::ReadWordIfReadable(base, owner + kOwnerRepeatSettings);
  // The settings pointer comes from guest memory, so its range, its alignment and the 8 bytes
  // holding both times are checked before the direct reads.
  if (q < 0x40000000u || q > 0x8FFFFFFFu || (q & 3) != 0 ||
      !probe::IsGuestRangeReadable(base, q + kRepeatDelay, 8))
    return;
  float d = guest::ReadFloat(base, q + kRepeatDelay);
  float i = guest::ReadFloat(base, q + kRepeatInterval);
  // Both times must lie between 0.01 and 2 seconds, or both defaults stay: 200 ms before the first
  // repeat and 100 ms between repeats. A delay of 0.5 becomes 500000000 ns.
  if (d > 0.01f && d < 2.0f && i > 0.01f && i < 2.0f) {
    *delay = static_cast<int64_t>(static_cast<double>(d) * 1e9);
    *interval = static_cast<int64_t>(static_cast<double>(i) * 1e9);
  }
}

}  // namespace

uint32_t FindLocalPlayerController(const uint8_t* base, uint32_t controller_id) {
  // The class is remembered once found; while it is 0 each call searches again, and no controller
  // is returned until the class exists.
  if (state.controller_class == 0)
    state.controller_class = ue3::FindGuestClass(base, "QELPlayerController");
  uint32_t controller = ue3::LocalPlayerController(base, controller_id);
  if (state.controller_class && controller && ue3::IsLiveGuestObject(base, controller) &&
      ue3::GuestObjectIsA(base, controller, state.controller_class))
    return controller;
  return 0;
}

void WeaponKeysHook(PPCContext& ctx, uint8_t* base) {
  // The whole routine, the game's part included, runs under the GFx input mutex, as the pad
  // poll of a loading movie does: the game must not close its GFx movies meanwhile.
  std::unique_lock<std::mutex> gfx_input = movies::LockGfxInput();
  // Read before the game's routine runs, because the call may overwrite r3.
  uint32_t owner = ctx.r3.u32;
  __imp__sub_82CFCD78(ctx, base);
  if (!owner)
    return;
  probe::GuestProbeScope probe;
  bool network = NetworkGameRunning(base);
  ApplyWeaponChoice(ctx, base, owner, network);

  int64_t now = input::SteadyNanoseconds();
  bool send_allowed = false;
  int user = mouseaim::KeyboardUserIndex();
  // Names are looked up in a network game too, because the weapon keys depend on them. The events
  // of the separate keys are still limited to local play with a valid keyboard user and the window
  // in front.
  if ((FLAGS_qel_split_a_storage_().Load() && ConfigMounted()) || network) {
    LookUpNames(base, now);
    send_allowed = user >= 0 && user <= 3 && !network && WindowInFront();
  }

  int64_t delay = 0, interval = 0;
  RepeatTimes(base, owner, &delay, &interval);
  bool menu_keys = padkeys::MenuKeysActive();
  for (int row = 0; row < kActionKeyCount; ++row) {
    Injected& in = state.rows[static_cast<size_t>(row)];
    int32_t name = EngineNameIndex(row);
    if (send_allowed && name != -1 && !ActionKeyTable[row].weapon) {
      bool down = BindKeyDown(row);
      if (menu_keys) {
        // LatchedPress is still called for every key while menu keys are active, but its answer is
        // not used. A key the game holds as down is released here, so it does not stay pressed
        // behind the menu.
        LatchedPress(row, down, true);
        if (in.down) {
          in.down = false;
          SendKeyEvent(ctx, base, owner, in.user, name, kReleased);
        }
        continue;
      }
      bool press = LatchedPress(row, down, false);
      if (press && in.down) {
        // The next repeat is counted from now and not from the time that was due, so a long frame
        // yields one repeat and not a burst of overdue ones.
        if (now >= in.next_repeat) {
          in.next_repeat = now + interval;
          SendKeyEvent(ctx, base, owner, in.user, name, kRepeat);
        }
      } else if (press) {
        in = {true, user, now + delay};
        SendKeyEvent(ctx, base, owner, user, name, kPressed);
      } else if (in.down) {
        in.down = false;
        SendKeyEvent(ctx, base, owner, in.user, name, kReleased);
      }
    } else if (in.down) {
      // Sending has become impossible while the key was down, for example because the window lost
      // focus. The release is sent anyway, or the game would consider the key held.
      in.down = false;
      SendKeyEvent(ctx, base, owner, in.user, name, kReleased);
    }
  }
  mouseaim::SendAimCodes(ctx, base, owner);
}

// Removes the weapon keys from a record by closing the gaps in place. With three entries and a
// weapon key in the middle, the third moves to the second place and the count becomes 2. The
// untouched original is saved for ReplayWeaponKeys.
void TakeWeaponKeys(uint8_t* base, uint32_t record, TakenWeaponKeys* taken) {
  *taken = TakenWeaponKeys{};
  int32_t indices[kWeaponSlots];
  for (int slot = 0; slot < kWeaponSlots; ++slot) {
    indices[slot] = WeaponKeyTableIndex(slot);
    // All three positions must be known. With only some of them, part of the weapon keys would be
    // taken and the rest left to the game.
    if (indices[slot] == -1)
      return;
  }
  // The count is read from the record, so it is capped at the 15 entries there is room for.
  uint32_t n = std::min(guest::Read32(base, record + kRecordKeyCount), kMaxRecordKeys);
  uint32_t c = 0;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t entry = record + kRecordKeys + 12 * k;
    auto key = static_cast<int32_t>(guest::Read32(base, entry));
    int32_t slot = -1;
    for (int s = 0; s < kWeaponSlots; ++s)
      if (key == indices[s])
        slot = s;
    if (slot < 0) {
      if (taken->taken && c != k)
        std::memmove(guest::HostAddress(base, record + kRecordKeys + 12 * c),
                     guest::HostAddress(base, entry), 12);
      ++c;
      continue;
    }
    // The copy is made at the first weapon key, before any entry has moved. Its 184 bytes are 15
    // entries of 12 plus the 4-byte count, so restoring it also brings back the old count.
    if (!taken->taken) {
      std::memcpy(taken->saved.data(), guest::HostAddress(base, record + kRecordKeys),
                  kRecordKeyBytes);
      taken->taken = true;
    }
    // A release is removed as well but chooses nothing. If several weapon keys were pressed in one
    // record, the last one wins.
    if (guest::Read32(base, entry + 4) == kPressed)
      taken->slot = slot;
  }
  if (taken->taken)
    guest::Write32(base, record + kRecordKeyCount, c);
}

// Must be given the same record that TakeWeaponKeys changed. The entries are restored first,
// whether or not there is a weapon to switch to, so the record ends up as it was.
void ReplayWeaponKeys(PPCContext& ctx, uint8_t* base, uint32_t record, uint32_t controller_id,
                      const TakenWeaponKeys& taken) {
  if (!taken.taken)
    return;
  std::memcpy(guest::HostAddress(base, record + kRecordKeys), taken.saved.data(), kRecordKeyBytes);
  if (taken.slot < 0)
    return;
  if (uint32_t controller = FindLocalPlayerController(base, controller_id))
    SwitchWeapon(ctx, base, controller, taken.slot);
}

}  // namespace qel::actionkeys

extern "C" void sub_82CFCD78(PPCContext& ctx, uint8_t* base) {
  qel::actionkeys::WeaponKeysHook(ctx, base);
}
