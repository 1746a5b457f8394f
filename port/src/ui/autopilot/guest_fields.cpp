/*
 * Implements the guest field accesses that are not inline in the header, each checking the memory
 * before it touches it.
 */
#include "ui/autopilot/guest_fields.h"

#include "guest/guest_memory.h"

namespace qel::autopilot {

namespace field {

uint8_t Byte(const uint8_t* base, uint32_t address) {
  if (!address || !probe::IsGuestRangeReadable(base, address, 1))
    return 0;
  return guest::Read8(base, address);
}

void AddFloat(uint8_t* base, uint32_t address, float delta) {
  if (probe::WritableBytes(guest::HostAddress(base, address)) < 4)
    return;
  guest::WriteFloat(base, address, guest::ReadFloat(base, address) + delta);
}

}  // namespace field

// Follows controller, replication info and team in turn. An unreadable index on a live team gives
// 0, not -1.
int32_t TeamIndex(const uint8_t* base, uint32_t controller) {
  const uint32_t info = field::Word(base, controller + kControllerReplication);
  if (!Live(base, info))
    return -1;
  const uint32_t team = field::Word(base, info + kReplicationTeam);
  if (!Live(base, team))
    return -1;
  return field::Int(base, team + kTeamIndex);
}

}  // namespace qel::autopilot
