// The game's invite screens: its calls of the console's invite and friends screens open the
// port's players window instead, and its accepted-invite query answers with the invitation this
// player accepted through the presence service. Without the presence service, or before an
// acceptance, the translated functions they replace run as before.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

namespace qel::invite {

// The game's invite-information record in guest memory, all numbers big-endian.
struct GuestInviteInfo {
  static constexpr uint32_t kSize = 84;
  static constexpr uint32_t kInvitee = 0;
  static constexpr uint32_t kInviter = 8;
  static constexpr uint32_t kTitleId = 16;
  static constexpr uint32_t kSession = 20;
  static constexpr uint32_t kHostAddress = 28;
  static constexpr uint32_t kFromGameInvite = 80;
};

// The replaced guest functions and the sign-in query the accepted-invite answer asks.
inline constexpr uint32_t kInviteUiFunction = 0x82E964E8u;
inline constexpr uint32_t kFriendsUiFunction = 0x82E96498u;
inline constexpr uint32_t kAcceptedInfoFunction = 0x82FCCDF0u;
inline constexpr uint32_t kSigninInfoFunction = 0x82E93A58u;

void HookInviteUI(PPCContext& ctx, uint8_t* base);
void HookFriendsUI(PPCContext& ctx, uint8_t* base);
void HookInviteAcceptedInfo(PPCContext& ctx, uint8_t* base);

}  // namespace qel::invite
