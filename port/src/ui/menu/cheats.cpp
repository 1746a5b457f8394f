// The cheats' settings and their frame step.
#include "ui/menu/cheats.h"

#include <string_view>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "ui/menu/cheats_seam.h"
#include "ui/menu/menu_window.h"

QEL_CVAR_SHARED(bool, qel_god_mode, false, "Cheats",
                "Debug: the player takes no damage (single player only)");
QEL_CVAR_SHARED(bool, qel_god_partner, false, "Cheats",
                "Debug: with qel_god_mode the AI partners take no damage either (test runs: "
                "nobody revives them)");
QEL_CVAR_SHARED(bool, qel_infinite_ammo, false, "Cheats",
                "Debug: the player's guns do not run out (single player only)");

namespace qel::cheats {

namespace {

// Fields of the game's objects that no reflection names.
constexpr uint32_t kControllerPawn = 528;
constexpr uint32_t kPawnWorldInfo = 152;
constexpr uint32_t kWorldInfoPawnList = 928;
constexpr uint32_t kPawnController = 540;
constexpr uint32_t kPawnNext = 544;
constexpr int kMaxListedPawns = 256;
// The weapon's ammunition record: two pairs of (current, full) counts.
constexpr uint32_t kAmmoCurrent = 4;
constexpr uint32_t kAmmoFull = 8;
constexpr uint32_t kReserveCurrent = 20;
constexpr uint32_t kReserveFull = 24;

// Whether the last god-mode pass that reached the controller set the bit.
bool god_mode_applied = false;

uint32_t Word(const uint8_t* base, uint32_t address) {
  return probe::ReadWordIfReadable(base, address);
}

uint32_t At(uint32_t object, int32_t offset) {
  return object + static_cast<uint32_t>(offset);
}

// A word written only where guest memory takes it (a stale object may sit in a freed page).
void WriteWord(uint8_t* base, uint32_t address, uint32_t value) {
  if (probe::WritableBytes(guest::HostAddress(base, address)) >= 4)
    guest::Write32(base, address, value);
}

bool IsA(const uint8_t* base, uint32_t object, std::string_view class_name) {
  return ue3::GuestObjectIsA(base, object, ue3::FindGuestClass(base, class_name));
}

// The first local player's controller as stored; 0 when a step of the chain is missing.
uint32_t PlayerController(const uint8_t* base) {
  return ue3::LocalPlayerController(base, ue3::kFirstLocalPlayer);
}

// Sets the bit in the word at address when it is clear.
void SetBit(uint8_t* base, uint32_t address, uint32_t mask) {
  uint32_t word = 0;
  if (probe::TryReadWord(base, address, word) && (word & mask) != mask)
    WriteWord(base, address, word | mask);
}

void RefillAmmo(uint8_t* base) {
  const uint32_t controller = PlayerController(base);
  if (!ue3::IsLiveGuestObject(base, controller) || !IsA(base, controller, "Controller"))
    return;
  const int32_t weapon_offset = ue3::FindPropertyOffset(base, "Pawn", "Weapon");
  const int32_t ammo_offset = ue3::FindPropertyOffset(base, "QELWeapon", "Ammo");
  const int32_t data_offset = ue3::FindPropertyOffset(base, "QELWeaponAmmoProvider", "Data");
  const uint32_t weapon_class = ue3::FindGuestClass(base, "QELWeapon");
  if (weapon_offset < 0 || ammo_offset < 0 || data_offset < 0 || weapon_class == 0)
    return;
  const uint32_t pawn = Word(base, controller + kControllerPawn);
  if (pawn == 0 || !ue3::IsLiveGuestObject(base, pawn))
    return;
  const uint32_t weapon = Word(base, At(pawn, weapon_offset));
  if (weapon == 0 || !ue3::IsLiveGuestObject(base, weapon) ||
      !ue3::GuestObjectIsA(base, weapon, weapon_class))
    return;
  const uint32_t ammo = Word(base, At(weapon, ammo_offset));
  if (ammo == 0 || !ue3::IsLiveGuestObject(base, ammo))
    return;
  const uint32_t data = At(ammo, data_offset);
  // The counts are copied as the game stores them: no byte order matters for a copy.
  uint32_t full = 0;
  if (probe::TryReadWord(base, data + kAmmoFull, full))
    WriteWord(base, data + kAmmoCurrent, full);
  if (probe::TryReadWord(base, data + kReserveFull, full))
    WriteWord(base, data + kReserveCurrent, full);
}

void ApplyGodMode(uint8_t* base, bool single_player) {
  const bool want = FLAGS_qel_god_mode_storage_().Load() && single_player;
  if (!want && !god_mode_applied)
    return;  // nothing of ours to clear: the game's own use of the bit is left alone
  const uint32_t controller = PlayerController(base);
  if (controller == 0)
    return;
  int32_t offset = -1;
  uint32_t mask = 0;
  if (!ue3::FindBoolProperty(base, "Controller", "bGodMode", &offset, &mask))
    return;
  if (!ue3::IsLiveGuestObject(base, controller) || !IsA(base, controller, "Controller"))
    return;
  const uint32_t address = At(controller, offset);
  uint32_t word = 0;
  if (!probe::TryReadWord(base, address, word))
    return;
  const uint32_t next = want ? word | mask : word & ~mask;
  if (next != word)
    WriteWord(base, address, next);
  god_mode_applied = want;
  if (want && FLAGS_qel_god_partner_storage_().Load())
    ProtectPartners(base, controller, offset, mask);
}

}  // namespace

void Tick(PPCContext& /*ctx*/, uint8_t* base) {
  if (!base)
    return;
  probe::GuestProbeScope probe;
  const bool single_player = !debug::OnlineCoop(base);
  if (FLAGS_qel_infinite_ammo_storage_().Load() && single_player)
    RefillAmmo(base);
  ApplyGodMode(base, single_player);
}

void ProtectPartners(uint8_t* base, uint32_t controller, int32_t offset, uint32_t mask) {
  const uint32_t pawn = Word(base, controller + kControllerPawn);
  const uint32_t partner_class = ue3::FindGuestClass(base, "QELPartner");
  if (pawn == 0 || partner_class == 0 || !ue3::IsLiveGuestObject(base, pawn))
    return;
  const uint32_t info = Word(base, pawn + kPawnWorldInfo);
  if (info == 0 || !ue3::IsLiveGuestObject(base, info))
    return;
  uint32_t listed = Word(base, info + kWorldInfoPawnList);
  for (int i = 0; i < kMaxListedPawns && listed != 0; ++i) {
    const uint32_t partner = Word(base, listed + kPawnController);
    if (partner != 0 && ue3::IsLiveGuestObject(base, partner) &&
        ue3::GuestObjectIsA(base, partner, partner_class))
      SetBit(base, At(partner, offset), mask);
    listed = Word(base, listed + kPawnNext);
  }
}

namespace seam {

void ForgetGodModeApplied() {
  god_mode_applied = false;
}

}  // namespace seam

}  // namespace qel::cheats
