/*
 * Replaces three of the game's translated functions: the extern "C" definitions at the end take
 * over their names and pass on to the hooks, which reach the translated bodies through the __imp__
 * names. Two hooks open the port's player list in place of the invite and friends screens once
 * presence has started. The third answers the accepted-invitation query from the presence state.
 * Arguments arrive in r3 and up, and the result goes back in r3.
 */
#include "coop/invite_screens.h"

#include <rex/kernel_state.h>
#include <tarnrecomp_pch.h>

#include <algorithm>
#include <mutex>

#include "coop/players_window.h"
#include "coop/presence_state.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"

namespace qel::invite {

namespace {

constexpr uint32_t kSigninFlags = 5;

void ShowPlayersInstead(PPCContext& ctx, const char* screen) {
  // Logged first because r3 holds the user on entry and is overwritten with the result below.
  InviteLog("game asks for the %s UI (user %u)", screen, static_cast<uint32_t>(ctx.r3.u64));
  ShowPlayers();
  ctx.r3.u64 = 0;
}

}  // namespace

void HookInviteUI(PPCContext& ctx, uint8_t* base) {
  if (!PresenceStarted()) {
    __imp__sub_82E964E8(ctx, base);
    return;
  }
  ShowPlayersInstead(ctx, "invite");
}

void HookFriendsUI(PPCContext& ctx, uint8_t* base) {
  if (!PresenceStarted()) {
    __imp__sub_82E96498(ctx, base);
    return;
  }
  ShowPlayersInstead(ctx, "friends");
}

void HookInviteAcceptedInfo(PPCContext& ctx, uint8_t* base) {
  IncomingInvite invite;
  bool accepted = false;
  {
    PresenceState& state = Presence();
    // Flag and invitation are copied under one lock, so they belong together. The flag is left
    // set, so asking again gives the accepted invitation again.
    std::lock_guard lock(state.mutex);
    accepted = state.has_accepted_invite;
    if (accepted)
      invite = state.accepted_invite;
  }
  // The translated query runs without the presence lock: it may reach anything.
  if (!accepted) {
    __imp__sub_82FCCDF0(ctx, base);
    return;
  }
  // Saved now, since the calls below reuse these registers.
  const uint32_t user = static_cast<uint32_t>(ctx.r3.u64);
  const uint32_t record = static_cast<uint32_t>(ctx.r4.u64);
  // A null record, or one with too little writable memory, goes to the translated query with the
  // registers untouched.
  if (record == 0 ||
      probe::WritableBytes(guest::HostAddress(base, record)) < GuestInviteInfo::kSize) {
    InviteLog("XInviteGetAcceptedInfo(user %u): no record at %08x", user, record);
    __imp__sub_82FCCDF0(ctx, base);
    return;
  }
  ctx.r3.u64 = user;
  ctx.r4.u64 = kSigninFlags;
  ctx.r5.u64 = record;
  // Borrows the caller's record as the output buffer. The id is read back from its first eight
  // bytes before the record is filled in; a nonzero result leaves the invitee as 0.
  __imp__sub_82E93A58(ctx, base);
  const uint64_t invitee = static_cast<uint32_t>(ctx.r3.u64) == 0 ? guest::Read64(base, record) : 0;
  // Clears what that call may have left behind, so a short host address is followed by zeros.
  for (uint32_t at = GuestInviteInfo::kInviter; at < GuestInviteInfo::kSize; ++at)
    guest::Write8(base, record + at, 0);
  uint32_t title_id = 0;
  if (rex::system::KernelState* kernel = rex::system::kernel_state())
    title_id = kernel->title_id();
  guest::Write64(base, record + GuestInviteInfo::kInvitee, invitee);
  guest::Write64(base, record + GuestInviteInfo::kInviter, invite.xuid);
  guest::Write32(base, record + GuestInviteInfo::kTitleId, title_id);
  guest::Write64(base, record + GuestInviteInfo::kSession, invite.session);
  // Longer addresses are cut: of 40 characters, the first 36 are written.
  const size_t address_bytes = std::min<size_t>(invite.host_address.size(), 36);
  for (size_t i = 0; i < address_bytes; ++i)
    guest::Write8(base, record + GuestInviteInfo::kHostAddress + static_cast<uint32_t>(i),
                  static_cast<uint8_t>(invite.host_address[i]));
  guest::Write32(base, record + GuestInviteInfo::kFromGameInvite, 1);
  InviteLog("XInviteGetAcceptedInfo(user %u): invitee %016llx, inviter %s %016llx, session %016llx",
            user, static_cast<unsigned long long>(invitee), invite.name.c_str(),
            static_cast<unsigned long long>(invite.xuid),
            static_cast<unsigned long long>(invite.session));
  // Replaces the inner call's result, so the query succeeds even when no invitee id was found.
  ctx.r3.u64 = 0;
}

}  // namespace qel::invite

extern "C" void sub_82E964E8(PPCContext& ctx, uint8_t* base) {
  qel::invite::HookInviteUI(ctx, base);
}

extern "C" void sub_82E96498(PPCContext& ctx, uint8_t* base) {
  qel::invite::HookFriendsUI(ctx, base);
}

extern "C" void sub_82FCCDF0(PPCContext& ctx, uint8_t* base) {
  qel::invite::HookInviteAcceptedInfo(ctx, base);
}
