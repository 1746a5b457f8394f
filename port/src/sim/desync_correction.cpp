/*
 * Keeps two co-op machines on one game state: the game thread calls in once per tick, while
 * messages from the other machine arrive on another thread. The two threads meet in the shared
 * ResyncState, where digests from the partner, the late flag, the excluded names and the
 * correction frame are read and written under its mutex. Digests are matched by frame number, so
 * the machines need not reach a frame at the same moment. A mismatch turns into a correction frame
 * known to both, and each acts when its own lockstep counter gets there.
 */
#include "sim/desync_correction.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "base/file_io.h"
#include "coop/session_messages.h"
#include "guest/guest_memory.h"
#include "guest/ue3_objects.h"
#include "sim/coop_debug.h"
#include "sim/game_session.h"
#include "sim/lockstep_senders.h"
#include "sim/lockstep_words.h"
#include "sim/rand_isolation.h"
#include "sim/resync_shared.h"
#include "sim/resync_state.h"
#include "sim/resync_transfer.h"

namespace qel::resync {

namespace {

constexpr const char* kTestFile = "desync.txt";
constexpr size_t kTestFileMax = 4096;

// -2 marks an offset not looked up yet; the first test that needs it searches by name and keeps
// the result.
int32_t velocity_offset = -2;  // game thread

// The leading digits of the text in base 10 or 16; 0 when there are none.
uint64_t LeadingNumber(const std::string& text, int radix) {
  uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    // Text such as "7/12" ends here at the slash and gives 7, which is how a packet's index is
    // read.
    if (digit < 0)
      break;
    // Keeps the next multiply and add from wrapping. In base 16 the limit is fifteen F digits, so
    // a full 16-digit digest still gets through with its exact value.
    if (value > (UINT64_MAX - 15) / static_cast<uint64_t>(radix))
      return UINT64_MAX;  // far beyond any count or frame
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
  }
  return value;
}

void ReadTestFile() {
  std::string bytes;
  // Each file serves once: it is removed below even when it could not be read or holds no number,
  // so that it is not tried again every 30 frames. If the removal fails, the next look reads it
  // again.
  const fileio::ReadStatus status = fileio::ReadWholeFile(kTestFile, kTestFileMax, bytes);
  if (status == fileio::ReadStatus::kMissing || status == fileio::ReadStatus::kNotRegular)
    return;
  if (status == fileio::ReadStatus::kRead) {
    int kind = 0;
    if (std::sscanf(bytes.c_str(), "%d", &kind) == 1)
      SharedResyncState().test_kind.store(kind);
  }
  std::error_code ignored;
  std::filesystem::remove(kTestFile, ignored);
}

void TestHook(PPCContext& ctx, uint8_t* base, uint32_t frame) {
  if (frame % kTestFileEvery == 0)
    ReadTestFile();
  // Taking the request and putting -1 back in one atomic step makes each request run once, and a
  // request stored just afterwards waits for the next tick.
  const int32_t kind = SharedResyncState().test_kind.exchange(-1);
  if (kind < 0)
    return;
  if (kind == 3) {
    SetPrivateRand(0, PrivateRand(0) ^ kTestXor);
    SetPrivateRand(1, PrivateRand(1) ^ kTestXor);
    ResyncLog("frame %u: TEST the rand() of animations and sounds changed here", frame);
    return;
  }
  if (kind == 1) {
    // Without a state address nothing is changed or logged, yet the request is used up.
    if (const uint32_t at = lockstep::RandStateAddress(base, ctx.r13.u32)) {
      guest::Write32(base, at, guest::Read32(base, at) ^ kTestXor);
      ResyncLog("frame %u: TEST rand() changed here", frame);
    }
    return;
  }
  // Kinds 0, 2 and those above 3 need the local character; without a live pawn the request is
  // dropped silently.
  const uint32_t controller = lockstep::LocalController(base);
  const int32_t pawn_offset = ue3::FindPropertyOffset(base, "Controller", "Pawn");
  if (!controller || pawn_offset < 0)
    return;
  const uint32_t pawn = lockstep::ReadWord(base, controller + static_cast<uint32_t>(pawn_offset));
  if (!pawn || !ue3::IsLiveGuestObject(base, pawn))
    return;
  if (velocity_offset == -2)
    velocity_offset = ue3::FindPropertyOffset(base, "Actor", "Velocity");
  // Guest words are big-endian, so +3 is the lowest byte of the first float: 100.0 (42C80000)
  // becomes 42C80001. Without a Velocity offset, kind 2 goes on to the move below.
  if (kind == 2 && velocity_offset >= 0) {
    const uint32_t at = pawn + static_cast<uint32_t>(velocity_offset) + 3;
    lockstep::WriteByte(base, at, lockstep::ReadByte(base, at) ^ 1);
    ResyncLog("frame %u: TEST own character's speed changed here (a last bit)", frame);
    return;
  }
  const int32_t location = ue3::FindPropertyOffset(base, "Actor", "Location");
  if (location >= 0) {
    const uint32_t at = pawn + static_cast<uint32_t>(location);
    // All three floats are checked at once; only the first coordinate is shifted, by 100 units.
    if (probe::IsGuestRangeReadable(base, at, 12)) {
      const float target[3] = {guest::ReadFloat(base, at) + 100.0f, guest::ReadFloat(base, at + 4),
                               guest::ReadFloat(base, at + 8)};
      lockstep::MoveActor(ctx, base, pawn, target, 1, 0);
    }
  }
  ResyncLog("frame %u: TEST own character moved here", frame);
}

void TakeDigest(PPCContext& ctx, uint8_t* base, uint32_t frame, bool host) {
  ResyncState& state = SharedResyncState();
  std::set<std::string> excluded;
  {
    // The names are copied so that the mutex is free while the whole state is serialized, and the
    // message thread need not wait for it.
    std::lock_guard lock(state.mutex);
    excluded = state.excluded;
  }
  std::vector<uint8_t> record;
  SerializeState(record, ctx.r13.u32, base, &excluded, StateMode::kDigest);
  const uint64_t digest = StateDigest(record);
  if (host) {
    state.own_digests[frame] = digest;
    return;
  }
  // Sixteen hex digits and the terminator; the host reads them back with LeadingNumber in base 16.
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(digest));
  lockstep::SendSessionMessage("RSD", frame, text, "");
}

// The host's decision; the correction frame as it stands afterwards.
uint32_t HostDecision(uint8_t* base, uint32_t frame) {
  ResyncState& state = SharedResyncState();
  bool state_differs = false;
  uint32_t differing_frame = 0;
  bool late = false;
  uint32_t correction = 0;
  {
    // Pairs the partner's digests with the host's own and removes each pair once compared, so one
    // mismatch is counted in one call only.
    std::lock_guard lock(state.mutex);
    for (auto it = state.partner_digests.begin(); it != state.partner_digests.end();) {
      // On frame 600 a digest of frame 300 is dropped, while one of frame 360 (360 + 240 = 600) is
      // still kept.
      if (it->first + kDigestKeepFrames < frame) {
        it = state.partner_digests.erase(it);
        continue;
      }
      auto own = state.own_digests.find(it->first);
      // The partner may be ahead: its digest waits until the host has taken its own for that
      // frame, or until it is too old.
      if (own == state.own_digests.end()) {
        ++it;
        continue;
      }
      if (own->second != it->second) {
        state_differs = true;
        differing_frame = it->first;
      }
      it = state.partner_digests.erase(it);
    }
    late = state.late;
    state.late = false;
    correction = state.correction_frame;
  }
  for (auto it = state.own_digests.begin(); it != state.own_digests.end();) {
    if (it->first + kDigestKeepFrames < frame)
      it = state.own_digests.erase(it);
    else
      ++it;
  }
  const uint32_t lockstep_object = lockstep::ReadWord(base, coopdebug::kLockstepObject);
  const bool checksums_differ =
      lockstep_object != 0 &&
      lockstep::ReadWord(base, lockstep_object + kDifferingFrames) >= kChecksumsDifferAt;
  if (state_differs)
    ResyncLog("frame %u: the partner's state of frame %u differs", frame, differing_frame);
  // A correction still pending is returned as it is, so a second difference cannot move the frame
  // already announced.
  if (correction != 0 || !(state_differs || checksums_differ || late))
    return correction;
  if (frame < state.next_allowed_correction)
    return correction;
  // A decision on frame 1000 names frame 1045 and allows no other before frame 1225. The lead
  // gives the message time to reach the partner before its counter gets to 1045.
  state.next_allowed_correction = frame + kCorrectionsApart;
  correction = frame + kCorrectionLead;
  {
    std::lock_guard lock(state.mutex);
    state.correction_frame = correction;
  }
  ResyncLog("frame %u: correction on frame %u (%s%s%s)", frame, correction,
            state_differs ? "state differs " : "", checksums_differ ? "checksums differ " : "",
            late ? "partner was late" : "");
  for (uint32_t i = 0; i < kScheduleSends; ++i)
    lockstep::SendSessionMessage("RSS", correction, "", "");
  return correction;
}

void CorrectionAction(PPCContext& ctx, uint8_t* base, uint32_t frame, uint32_t correction,
                      bool host) {
  if (correction == 0 || correction > frame)
    return;
  ResyncState& state = SharedResyncState();
  {
    // Cleared before acting, so that the following ticks do not repeat the same correction.
    std::lock_guard lock(state.mutex);
    state.correction_frame = 0;
  }
  // A correction of frame 1000 is still handled on frame 1180 and dropped without a word from 1181
  // on.
  if (correction + kCorrectionDropAfter < frame)
    return;
  if (host) {
    if (correction < frame) {
      // The partner gathers only the state of the correction frame: a state sent now would never
      // be taken, so the next difference schedules again.
      ResyncLog("frame %u: the correction of frame %u was missed here, no state sent", frame,
                correction);
      return;
    }
    SendResyncState(ctx.r13.u32, base, frame);
    return;
  }
  if (correction < frame) {
    ResyncLog("frame %u: the correction of frame %u came late", frame, correction);
    // Sets the late flag on the host, which counts there as a reason to schedule a new correction.
    lockstep::SendSessionMessage("RSN", frame, "", "");
    return;
  }
  ApplyResyncState(ctx, base, frame);
}

}  // namespace

void RunResync(PPCContext& ctx, uint8_t* base) {
  ResyncState& state = SharedResyncState();
  state.game_thread.store(std::this_thread::get_id());
  if (!session::OnlineCoopTest(base)) {
    // last_frame is nonzero only after a tick in a session, so the reset runs once when the
    // session ends, not on each offline tick.
    if (state.last_frame != 0) {
      state.last_frame = 0;
      ResetPrivateRands();
      ResetResyncState();
    }
    return;
  }
  const uint32_t frame = lockstep::LockstepFrame(base);
  if (frame == lockstep::kNoFrame)
    return;
  // The lockstep counter going back is taken as a new level: digests and frame numbers of the old
  // one would be compared with the wrong frames, and the field offsets are looked up again.
  if (frame < state.last_frame) {
    ResyncLog("frame %u: a new level (was on %u)", frame, state.last_frame);
    state.fields_resolved = false;
    ResetPrivateRands();
    ResetResyncState();
  }
  state.last_frame = frame;
  if (frame < kFirstResyncFrame || !FLAGS_qel_coop_resync_storage_().Load())
    return;
  if (!state.fields_resolved) {
    state.fields_ok = ResolveFields(base);
    state.fields_resolved = true;
  }
  if (!state.fields_ok)
    return;
  TestHook(ctx, base, frame);
  const bool host = lockstep::IsHosting();
  // last_digest_frame keeps a second call on the same frame from taking and sending the digest
  // again.
  if (frame % kDigestEvery == 0 && frame != state.last_digest_frame) {
    state.last_digest_frame = frame;
    TakeDigest(ctx, base, frame, host);
  }
  uint32_t correction = 0;
  if (host) {
    correction = HostDecision(base, frame);
  } else {
    std::lock_guard lock(state.mutex);
    correction = state.correction_frame;
  }
  CorrectionAction(ctx, base, frame, correction, host);
}

void OnResyncMessage(const std::string& kind, uint32_t frame, const std::string& a,
                     const std::string& b) {
  const std::optional<ResyncKind> parsed = ResyncKindFromText(kind);
  if (!parsed)
    return;
  ResyncState& state = SharedResyncState();
  // Held for the whole switch except while packets are being sent, since the game thread reads
  // these fields too.
  std::unique_lock lock(state.mutex);
  switch (*parsed) {
    case ResyncKind::kDigest:
      // A full map takes no more digests, not even for a frame it already holds, until
      // HostDecision has removed some.
      if (state.partner_digests.size() < kMaxPartnerDigests)
        state.partner_digests[frame] = LeadingNumber(a, 16);
      break;
    case ResyncKind::kSchedule:
      state.correction_frame = frame;
      break;
    case ResyncKind::kLate:
      state.late = true;
      break;
    case ResyncKind::kExcluded: {
      size_t start = 0;
      for (size_t comma = a.find(','); comma != std::string::npos; comma = a.find(',', start)) {
        state.excluded.insert(a.substr(start, comma - start));
        start = comma + 1;
      }
      // The loop adds the names that end in a comma; the last one has none and is added here.
      if (start < a.size())
        state.excluded.insert(a.substr(start));
      break;
    }
    case ResyncKind::kStatePacket: {
      const size_t slash = a.find('/');
      if (slash == std::string::npos)
        break;
      // "3/12" is packet 3 of 12, counted from 0, so index 12 would be refused.
      const uint64_t index = LeadingNumber(a, 10);
      const uint64_t count = LeadingNumber(a.substr(slash + 1), 10);
      if (count < 1 || count > kMaxPackets || index >= count)
        break;
      // A new frame or another packet count starts the gathering afresh; empty strings stand for
      // packets not yet received, and a repeated packet just overwrites its own place.
      if (frame != state.gathering_frame || state.gathered_packets.size() != count) {
        state.gathering_frame = frame;
        state.gathered_packets.assign(count, std::string());
      }
      state.gathered_packets[index] = b;
      break;
    }
    case ResyncKind::kAskPackets: {
      if (frame != state.sent_frame || state.sent_packets.empty())
        break;
      // Sending works on a copy with the mutex released, so the game thread is not held up
      // meanwhile.
      const std::vector<std::string> packets = state.sent_packets;
      lock.unlock();
      // The commas on both sides make whole numbers match: in ",3,12," a search for ",1," finds
      // nothing. An empty list asks for all packets.
      const std::string listed = "," + a;
      for (size_t i = 0; i < packets.size(); ++i) {
        if (a.empty() || listed.find("," + std::to_string(i) + ",") != std::string::npos)
          SendStatePacket(frame, i, packets.size(), packets[i]);
      }
      lock.lock();
      break;
    }
  }
}

}  // namespace qel::resync
