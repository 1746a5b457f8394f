/*
 * Routes the lockstep tools' messages, the hosting question and the partner's wait clock either to
 * a replacement set through the seam or to the real service. Each replacement sits in its own
 * atomic and is read anew at each call, so storing null (or -1 for the hosting role) brings the
 * default back at once. The seam's two readers take the resync state's mutex and hand out copies.
 */
#include "sim/lockstep_senders.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/steady_clock.h"
#include "coop/session_messages.h"
#include "sim/lockstep_seam.h"
#include "sim/resync_shared.h"

namespace qel::lockstep {

namespace {

std::atomic<seam::SessionSender> session_sender{nullptr};
std::atomic<seam::TeleportSender> teleport_sender{nullptr};
std::atomic<int> hosting_override{-1};
std::atomic<uint64_t (*)()> wait_now{nullptr};
std::atomic<void (*)()> wait_sleep{nullptr};

}  // namespace

void SendSessionMessage(const std::string& type, uint32_t frame, const std::string& a,
                        const std::string& b) {
  // Loaded once into a local, so a concurrent SetSenders(nullptr, ...) cannot clear the pointer
  // between the test and the call.
  if (seam::SessionSender sender = session_sender.load())
    sender(type, frame, a, b);
  else
    invite::SendSessionMessage(type, frame, a, b);
}

void SendTeleport(uint32_t frame, const std::string& to, const std::string& move) {
  if (seam::TeleportSender sender = teleport_sender.load())
    sender(frame, to, move);
  else
    invite::SendTeleport(frame, to, move);
}

bool IsHosting() {
  const int hosting = hosting_override.load();
  // Any negative override asks the presence service; 0 forces the partner's role and any positive
  // value the host's.
  return hosting < 0 ? invite::IsHosting() : hosting != 0;
}

uint64_t WaitNowNs() {
  if (auto now = wait_now.load())
    return now();
  return static_cast<uint64_t>(steady::CounterNanoseconds());
}

void WaitSleep1ms() {
  if (auto sleep = wait_sleep.load())
    sleep();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace seam {

void EchoLogs(FILE* stream) {
  for (logs::ModuleLog* log : {&ResyncLogFile(), &TeleportLogFile(), &ReloadLogFile(),
                               &RenderSyncLogFile(), &ChecksumLogFile(), &RandLogFile()})
    logs::SetEcho(*log, stream);
}

void SetSenders(SessionSender session, TeleportSender teleport) {
  session_sender.store(session);
  teleport_sender.store(teleport);
}

void SetHosting(int hosting) {
  hosting_override.store(hosting);
}

void SetWaitClock(uint64_t (*now_ns)(), void (*sleep_1ms)()) {
  wait_now.store(now_ns);
  wait_sleep.store(sleep_1ms);
}

std::vector<uint32_t> PartnerDigestFrames() {
  resync::ResyncState& state = resync::SharedResyncState();
  std::vector<uint32_t> frames;
  // The lock covers only the copying: the host may add or drop digests as soon as the caller has
  // the list.
  std::lock_guard lock(state.mutex);
  for (const auto& [frame, digest] : state.partner_digests)
    frames.push_back(frame);
  return frames;
}

uint32_t CorrectionFrame() {
  resync::ResyncState& state = resync::SharedResyncState();
  std::lock_guard lock(state.mutex);
  return state.correction_frame;
}

}  // namespace seam

}  // namespace qel::lockstep
