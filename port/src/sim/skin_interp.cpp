// The skinned poses' share of the object interpolation: each mesh's bone matrices recorded per
// step, and bone matrices between the last two steps written into its pose buffer for the object
// draws.
#include <tarnrecomp_pch.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "sim/guest_words.h"
#include "sim/interp_steps.h"
#include "sim/object_interp.h"
#include "sim/object_interp_state.h"
#include "sim/pose_math.h"

namespace qel::interp {

namespace {

// A mesh without a holder leaves all three at 0, which RecordPose treats as no pose.
struct Pose {
  uint32_t holder = 0;
  uint32_t data = 0;
  uint32_t bones = 0;
};

Pose ReadPose(const uint8_t* base, uint32_t mesh) {
  Pose pose;
  pose.holder = sim::ReadWord(base, mesh + kMeshPoseHolder);
  if (pose.holder) {
    pose.data = sim::ReadWord(base, pose.holder + kHolderBuffer);
    pose.bones = sim::ReadWord(base, pose.holder + kHolderBones);
  }
  return pose;
}

// True while the mesh still points at the recorded holder, buffer and bone count and the whole
// buffer is readable. It has to come before any comparison or write through r.data, since the game
// may have replaced the buffer since the record.
bool SameBuffer(const uint8_t* base, uint32_t mesh, const SkinRecord& r) {
  const Pose pose = ReadPose(base, mesh);
  return pose.holder == r.holder && pose.data == r.data && pose.bones == r.bones &&
         probe::IsGuestRangeReadable(base, r.data, static_cast<uint32_t>(r.raw.size()));
}

// Logs the matrices of the bone before and after the jump, until kJumpReports reports are written.
// The counter is in the shared state, so the caller must hold the map lock, as RecordPose does.
void ReportJump(uint32_t mesh, size_t bone, const SkinRecord& r, int why) {
  objects::SharedState& s = objects::Shared();
  if (!FLAGS_qel_interp_objects_debug_storage_().Load() || s.skin_reports >= kJumpReports)
    return;
  s.skin_reports += 1;
  ObjectLog("skin jump: mesh %08X bone %zu of %d, why %d, gap %u", mesh, bone,
            static_cast<int>(r.bones), why, r.gap);
  for (int which = 0; which < 2; ++which) {
    const float* m = (which ? r.current.data() : r.previous.data()) + 16 * bone;
    ObjectLog(
        "    %s %.3f %.3f %.3f %.3f | %.3f %.3f %.3f %.3f | %.3f %.3f %.3f %.3f | %.3f %.3f %.3f "
        "%.3f",
        which ? "cur " : "prev", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10],
        m[11], m[12], m[13], m[14], m[15]);
  }
}

// The pose the game's update has just computed, read directly (the draws test before they read).
void RecordPose(const uint8_t* base, uint32_t mesh) {
  if (!FLAGS_qel_interp_objects_storage_().Load() || !IsStepping())
    return;
  Pose pose;
  pose.holder = guest::Read32(base, mesh + kMeshPoseHolder);
  if (pose.holder) {
    pose.data = guest::Read32(base, pose.holder + kHolderBuffer);
    pose.bones = guest::Read32(base, pose.holder + kHolderBones);
  }
  objects::MapLock lock;
  objects::SharedState& s = objects::Shared();
  if (auto it = s.skins.find(mesh); it != s.skins.end()) {
    // The mesh's own previous buffers may be released now without purging the mesh.
    for (uint32_t a : {it->second.holder, it->second.data}) {
      s.released.erase(a);
      s.tracked.erase(a);
    }
  }
  PurgeReleased();
  s.stats.skin_updates += 1;
  // Without a usable pose the record is dropped, so PlaceSkins has nothing to write for this mesh.
  if (!pose.data || pose.bones < 1 || pose.bones > kMaxBones) {
    s.skins.erase(mesh);
    return;
  }
  const uint32_t step = s.step_counter + 1;
  for (uint32_t a : {mesh, pose.holder, pose.data})
    objects::Track(a);
  auto [it, created] = s.skins.try_emplace(mesh);
  SkinRecord& r = it->second;
  bool compare = false;
  if (!created && r.bones == pose.bones) {
    // A second update within the same step replaces only the newest pose. Shifting again would
    // make this step's first pose the previous one and lose the motion since the step before.
    if (r.step == step) {
      r.holder = pose.holder;
      r.data = pose.data;
      ReadSkinPose(base, r);
      return;
    }
    // With the last record at step 10 and this one at 12, the gap is 2 and the poses are compared.
    // From 5 steps on the old pose counts as too old, and smooth stays 0.
    const uint32_t d = step - r.step;
    compare = d < 5;
    r.gap = compare ? d : 1;
  } else {
    r.gap = 1;
  }
  // The newest pose becomes the previous one without a copy, and the older vector is reused for
  // the new pose.
  r.previous.swap(r.current);
  const size_t floats = 16 * size_t{pose.bones};
  r.current.resize(floats);
  r.holder = pose.holder;
  r.data = pose.data;
  // The raw bytes are kept in guest order beside the swapped floats: PlaceSkins compares the guest
  // buffer with them, and RestoreSkins writes them back.
  r.raw.resize(floats * 4);
  std::memcpy(r.raw.data(), guest::HostAddress(base, pose.data), r.raw.size());
  SwapToHost(r.raw.data(), r.current.data(), floats);
  r.bones = pose.bones;
  r.smooth = 0;
  if (compare) {
    r.smooth = r.previous.size() == r.current.size();
    // The distance allowed before a move counts as a jump grows with the gap: 300 for one step,
    // 600 for two.
    const float largest = std::min(300.0f * static_cast<float>(r.gap), 1500.0f);
    // The first bone that jumps ends the loop and turns interpolation off for the whole mesh until
    // a later record. Bones whose matrices are not plain affine ones are left out of the test.
    for (size_t bone = 0; r.smooth && bone < pose.bones; ++bone) {
      const float* a = r.previous.data() + 16 * bone;
      const float* b = r.current.data() + 16 * bone;
      if (!IsAffineMatrix(a) || !IsAffineMatrix(b))
        continue;
      const int why = ClassifyJump(a, b, largest, 0.0f);
      if (why != 0) {
        r.smooth = 0;
        s.stats.skin_jumps += 1;
        s.stats.skin_classes[why] += 1;
        ReportJump(mesh, bone, r, why);
      }
    }
  }
  r.step = step;
}

}  // namespace

// Accepts a last column of 0, 0, 0, 1 within 0.001, rows no longer than 100 and a translation
// below 1000000 on each axis. A row of 60, 80, 0 just passes, as 3600 + 6400 is 10000. The
// comparisons are written so that a NaN fails them.
bool IsAffineMatrix(const float* m) {
  if (!(std::fabs(m[3]) < 0.001f && std::fabs(m[7]) < 0.001f && std::fabs(m[11]) < 0.001f &&
        std::fabs(m[15] - 1.0f) < 0.001f))
    return false;
  for (int k = 0; k < 3; ++k) {
    const float* row = m + 4 * k;
    if (!(row[0] * row[0] + row[1] * row[1] + row[2] * row[2] <= 10000.0f))
      return false;
  }
  return std::fabs(m[12]) < 1000000.0f && std::fabs(m[13]) < 1000000.0f &&
         std::fabs(m[14]) < 1000000.0f;
}

// Takes the size from r.current, which must already fit the bone count of the buffer at r.data.
void ReadSkinPose(const uint8_t* base, SkinRecord& r) {
  r.raw.resize(r.current.size() * 4);
  std::memcpy(r.raw.data(), guest::HostAddress(base, r.data), r.raw.size());
  SwapToHost(r.raw.data(), r.current.data(), r.current.size());
}

namespace objects {

void PlaceSkins(uint8_t* base, const DrawStamp& stamp) {
  SharedState& s = Shared();
  for (auto& [mesh, r] : s.skins) {
    if (!r.smooth || stamp.tick < r.step || NotedMeanwhile(s, mesh) ||
        NotedMeanwhile(s, r.holder) || NotedMeanwhile(s, r.data))
      continue;
    // The share of the way from the previous to the newest pose. For a record at step 10 with gap
    // 2, tick 10 and alpha 0.5 give 0.25, and tick 11 gives 0.75. From tick 12 on the share is at
    // least 1 and the buffer keeps the newest pose.
    const float h =
        (stamp.alpha + static_cast<float>(stamp.tick - r.step)) / static_cast<float>(r.gap);
    if (h >= 1.0f)
      continue;
    // If the buffer no longer holds the recorded bytes, something wrote to it after the record.
    // Interpolating would overwrite that pose, so the mesh is left alone until it is recorded
    // again.
    if (!SameBuffer(base, mesh, r) ||
        std::memcmp(guest::HostAddress(base, r.data), r.raw.data(), r.raw.size()) != 0) {
      s.stats.skin_stale += 1;
      r.smooth = 0;
      continue;
    }
    r.written.resize(r.raw.size());
    LerpToGuest(r.previous.data(), r.current.data(), h, r.written.data(), r.current.size());
    std::memcpy(guest::HostAddress(base, r.data), r.written.data(), r.written.size());
    guest::Write32(base, mesh + kMeshPoseWritten, 1);
    s.placed_meshes.push_back(mesh);
    s.stats.posed += 1;
  }
}

// Puts the recorded bytes back after the draws, but only where the buffer still holds exactly what
// PlaceSkins wrote. A pose that arrived in between is kept.
void RestoreSkins(uint8_t* base) {
  SharedState& s = Shared();
  for (uint32_t mesh : s.placed_meshes) {
    auto it = s.skins.find(mesh);
    if (it == s.skins.end())
      continue;
    const SkinRecord& r = it->second;
    if (!SameBuffer(base, mesh, r) || r.written.size() != r.raw.size() ||
        std::memcmp(guest::HostAddress(base, r.data), r.written.data(), r.written.size()) != 0)
      continue;
    std::memcpy(guest::HostAddress(base, r.data), r.raw.data(), r.raw.size());
    guest::Write32(base, mesh + kMeshPoseWritten, 1);
  }
}

}  // namespace objects

}  // namespace qel::interp

// The game's skinned-mesh pose update (r3 the mesh).
extern "C" void sub_82ABC4C8(PPCContext& ctx, uint8_t* base) {
  // Read before the call, which may change r3.
  const uint32_t mesh = ctx.r3.u32;
  __imp__sub_82ABC4C8(ctx, base);
  // RecordPose takes the map lock itself, so a thread that already holds it records nothing.
  if (!mesh || qel::interp::objects::ThisThreadHoldsMapLock())
    return;
  // The record allocates memory and may throw; the exception is noted here so that it does not
  // leave through the game's code.
  try {
    qel::interp::RecordPose(base, mesh);
  } catch (const std::exception& e) {
    qel::interp::objects::NoteFailure("the pose record", e.what());
  } catch (...) {
    qel::interp::objects::NoteFailure("the pose record", "unknown error");
  }
}
