// What the lockstep tools' tests put in place of the presence service's sending and of the
// clock of the partner's wait for the host's state, and what they read of the resync state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qel::lockstep::seam {

// Every co-op session message and teleport goes through these (the presence service's senders
// when null).
using SessionSender = void (*)(const std::string& type, uint32_t frame, const std::string& a,
                               const std::string& b);
using TeleportSender = void (*)(uint32_t frame, const std::string& to, const std::string& move);
void SetSenders(SessionSender session, TeleportSender teleport);
// The host's role for the tests: 1 hosting, 0 not, -1 the presence service's answer.
void SetHosting(int hosting);

// The monotonic clock in nanoseconds and the 1 ms sleep of the partner's wait (the
// high-resolution counter and a real sleep when null).
void SetWaitClock(uint64_t (*now_ns)(), void (*sleep_1ms)());

// Every line of resync.log, teleport.log, coop_reload.log, render_sync.log, checksum.log and
// rand.log goes to the stream as well (null: no longer).
void EchoLogs(FILE* stream);

// The frames of the partner digests the host holds, ascending.
std::vector<uint32_t> PartnerDigestFrames();
// The pending correction frame (0: none).
uint32_t CorrectionFrame();

}  // namespace qel::lockstep::seam
