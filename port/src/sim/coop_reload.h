// The checkpoint reload after a death in online co-op: the game's network is pumped once before
// the reload, so that both machines reload on the same lockstep frame (qel_coop_reload_pump), and
// "coop_reload.log" records each new request, each reload and the reload the game holds back
// during the late-partner pause.
#pragma once

#include <cstdint>

#include "base/compiler.h"
#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_coop_reload_pump);

namespace qel::reload {

inline constexpr uint32_t kNetworkPump = 0x82C992F8u;
inline constexpr uint32_t kRequestPending = 8;
inline constexpr uint32_t kRequestedFrame = 0xC;
inline constexpr uint32_t kLatePartnerPause = 0x140;

void ReloadLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

}  // namespace qel::reload
