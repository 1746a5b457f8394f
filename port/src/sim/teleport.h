// Co-op teleport: one player brings the partner's character next to their own, on both machines
// on the same lockstep frame. A request (scripted input, the debug page) becomes, on the next
// lockstep step, a teleport 45 frames ahead that this machine queues and sends to the partner
// three times; when the frame comes each machine moves the character through the game's actor
// move, trying five spots around the target. Every outcome is a line of "teleport.log".
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>

#include "base/compiler.h"

namespace qel::teleport {

inline constexpr uint32_t kTeleportLead = 45;
inline constexpr uint32_t kTeleportWindow = 600;
inline constexpr uint32_t kTeleportSends = 3;
// A controller's pawn, and the grouping word that the players' controllers share.
inline constexpr uint32_t kControllerPawn = 0x210;
inline constexpr uint32_t kGroupingWord = 0x28;

struct TeleportRequest {
  uint32_t frame = 0;  // 0 in the run list: its frame had passed
  std::string to;      // the target character (the requesting machine's own)
  std::string move;    // the character that is moved
};

// Any thread: asks for a teleport at the next lockstep step; true when one was already asked.
bool RequestTeleport();
// Any thread (the presence thread for received TELEPORTs): queued unless the same frame and move
// are queued already.
void QueueTeleport(uint32_t frame, const std::string& to, const std::string& move);
std::string LastTeleportLine();
// Game thread, once per lockstep step, before the desync correction.
void RunTeleports(PPCContext& ctx, uint8_t* base);
void TeleportLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

// The queue as it stands (tests and the debug page).
size_t QueuedTeleports();

}  // namespace qel::teleport
