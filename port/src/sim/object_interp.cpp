/*
 * Draws moving objects between two simulation steps by writing blended transforms into guest
 * memory for the length of a draw. Each scene draw queues a stamp (tick and blend fraction); the
 * game's transform updates fill records with the previous and current samples. An object draw
 * takes a stamp, places the blended values, lets the game draw, then puts the current values back.
 * The records are shared under the map lock, while the stamps have their own mutex. The
 * memory-release hooks note freed blocks, so that records about them are purged before their next
 * use.
 */
#include "sim/object_interp.h"

#include <tarnrecomp_pch.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>

#include "base/core_log.h"
#include "base/module_log.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "sim/guest_words.h"
#include "sim/interp_seam.h"
#include "sim/interp_steps.h"
#include "sim/object_interp_state.h"
#include "sim/pose_math.h"

QEL_CVAR_SHARED(bool, qel_interp_objects, true, "Gameplay",
                "With qel_decouple: draw moving objects and character poses between simulation "
                "steps (with the camera)");
QEL_CVAR_SHARED(bool, qel_interp_objects_debug, false, "Debug",
                "Log object interpolation statistics once a second to interp_objects.log");

namespace qel::interp {

namespace {

// Must stay 4096: BitOf takes its word index from the top 12 bits of the hash.
constexpr size_t kFilterWords = 4096;
// The cosine of 45 degrees: an axis that turns further between two samples counts as a jump.
constexpr float kTransformCosine = 0.7071f;

// Guards only the stamps. It is never held together with map_mutex here, so the two need no
// locking order.
std::mutex queue_mutex;
std::deque<DrawStamp> stamps;

std::mutex map_mutex;
// Set while this thread holds map_mutex, which is not recursive. Guest calls made under the lock
// can come back into the hooks, and these test the flag instead of locking again.
thread_local bool holds_map = false;
objects::SharedState shared;

// The tracking filter: two banks, the current one read without a lock.
std::atomic<uint64_t> banks[2][kFilterWords];
std::atomic<uint32_t> current_bank{0};

logs::ModuleLog object_log{"interp_objects.log", logs::TimePrefix::kNone};

struct FilterBit {
  uint32_t word;
  uint64_t mask;
};

// Picks one of 4096 * 64 bits from the top 18 bits of the product: 12 for the word, the next 6 for
// the bit. Address 1 gives h = 0x9E3779B1, so word 2531 and bit 29. Different addresses can share
// a bit, so a set bit means only "perhaps tracked".
FilterBit BitOf(uint32_t address) {
  const uint32_t h = address * 0x9E3779B1u;
  return {h >> 20, uint64_t{1} << ((h >> 14) & 63)};
}

void SetBit(uint32_t bank, uint32_t address) {
  const FilterBit bit = BitOf(address);
  banks[bank][bit.word].fetch_or(bit.mask, std::memory_order_relaxed);
}

bool FilterHas(uint32_t address) {
  const FilterBit bit = BitOf(address);
  // Pairs with the release store in NewDrawnStep: whoever sees the new bank number also sees the
  // bits put into that bank.
  const uint32_t bank = current_bank.load(std::memory_order_acquire);
  return (banks[bank][bit.word].load(std::memory_order_relaxed) & bit.mask) != 0;
}

void ApplyNote(objects::SharedState& s, uint32_t block) {
  // The filter may have let a foreign address through; the exact set decides. Only marks the
  // block, as the records themselves go at the next PurgeReleased.
  if (s.tracked.count(block))
    s.released.insert(block);
}

// Keeps the matrix twice: raw in guest byte order, for exact comparison with guest memory later,
// and swapped to host order for the arithmetic.
TransformSample ReadSample(const uint8_t* base, uint32_t transform) {
  TransformSample s;
  std::memcpy(s.raw, guest::HostAddress(base, transform + kTransformMatrix), sizeof(s.raw));
  SwapToHost(s.raw, s.matrix, 16);
  s.extra = guest::ReadFloat(base, transform + kTransformExtra);
  return s;
}

bool TransformReadable(const uint8_t* base, uint32_t transform) {
  return probe::IsGuestRangeReadable(base, transform, kTransformExtra + 4);
}

template <typename Map>
void PruneOlderThan(Map& map, size_t limit, uint32_t tick) {
  if (map.size() <= limit)
    return;
  for (auto it = map.begin(); it != map.end();) {
    // Does nothing until the map outgrows its limit. At tick 100 the records of step 94 and older
    // then go and step 95 stays, so the map can remain above the limit when its records are
    // recent.
    if (it->second.step + 5 < tick)
      it = map.erase(it);
    else
      ++it;
  }
}

// A newly drawn step: old records pruned and the filter rebuilt in the other bank.
void NewDrawnStep(objects::SharedState& s, uint32_t tick) {
  // From here on RecordTransform files the game's updates under tick + 1.
  s.step_counter = tick;
  PruneOlderThan(s.transforms, kMaxTransformRecords, tick);
  PruneOlderThan(s.skins, kMaxSkinRecords, tick);
  // Single bits cannot be cleared, because several addresses may share one. The filter is
  // therefore built anew from the surviving records in the idle bank, while NoteObjectChanged goes
  // on reading the current one without a lock.
  const uint32_t other = current_bank.load(std::memory_order_relaxed) ^ 1u;
  for (auto& word : banks[other])
    word.store(0, std::memory_order_relaxed);
  s.tracked.clear();
  auto add = [&](uint32_t address) {
    s.tracked.insert(address);
    SetBit(other, address);
  };
  for (const auto& [transform, record] : s.transforms) {
    add(transform);
    add(record.owner);
  }
  for (const auto& [mesh, record] : s.skins) {
    add(mesh);
    add(record.holder);
    add(record.data);
  }
  // Published last, after all bits are in; an earlier switch would let a release slip past a
  // half-filled filter.
  current_bank.store(other, std::memory_order_release);
}

void CallChanged(PPCContext& ctx, uint8_t* base, uint32_t transform) {
  guest::CallGuestVirtual(ctx, base, transform, kTransformChangedSlot, {}, false);
}

DrawStamp TakeStamp(uint32_t* dropped, bool* no_entry) {
  std::lock_guard<std::mutex> lock(queue_mutex);
  // Keeps the draws from lagging behind a growing queue: of five stamps the oldest three are
  // dropped, the fourth is returned and the fifth waits for the next draw.
  if (stamps.size() > 2) {
    *dropped = static_cast<uint32_t>(stamps.size() - 2);
    stamps.erase(stamps.begin(), stamps.end() - 2);
  }
  if (stamps.empty()) {
    *no_entry = true;
    return DrawStamp{};
  }
  const DrawStamp stamp = stamps.front();
  stamps.pop_front();
  return stamp;
}

// The update reads what the game's own update has just worked on, directly: it runs for every
// moving object of every step. The draws, which find the objects a while later, test first.
void RecordTransform(const uint8_t* base, uint32_t owner) {
  const uint32_t transform = guest::Read32(base, owner + kOwnerTransform);
  if (!transform || !FLAGS_qel_interp_objects_storage_().Load() || !IsStepping())
    return;
  objects::MapLock lock;
  objects::SharedState& s = shared;
  // Purged before the lookup, so that a new object in reused memory does not continue the freed
  // one's record.
  PurgeReleased();
  s.stats.updates += 1;
  const TransformSample sample = ReadSample(base, transform);
  objects::Track(transform);
  objects::Track(owner);
  // The step being simulated now, one past the last step that a draw has taken up.
  const uint32_t step = s.step_counter + 1;
  auto [it, created] = s.transforms.try_emplace(transform);
  TransformRecord& r = it->second;
  // A second update within one step replaces only the current sample. Shifting it into previous
  // would leave the blend running between two states of the same step.
  if (!created && r.owner == owner && r.step == step) {
    s.stats.same_step += 1;
    r.current = sample;
    return;
  }
  int why = 0;
  bool classified = false;
  // Steps since the last update. Equal steps with the same owner were handled above, so a d of 1
  // to 4 passes below; a step that went backwards wraps to a huge value and counts as a fresh
  // start.
  const uint32_t d = step - r.step;
  if (!created && r.owner == owner && d <= 4) {
    r.gap = d;
    // The allowed move grows with the gap: 300 units for one step, 600 for two.
    why = ClassifyJump(r.current.matrix, sample.matrix,
                       std::min(300.0f * static_cast<float>(d), 1500.0f), kTransformCosine);
    classified = true;
  } else {
    // Never 0, since PlaceTransforms divides by the gap.
    r.gap = 1;
  }
  // A new record, another owner or too long a gap leaves previous without a meaningful link to
  // current, so the object is drawn where the game has it until the next update.
  r.smooth = classified && why == 0;
  s.stats.transform_classes[why] += 1;
  if (classified && !r.smooth)
    s.stats.jumps += 1;
  r.previous = r.current;
  r.current = sample;
  r.owner = owner;
  r.step = step;
}

void PlaceTransforms(PPCContext& ctx, uint8_t* base, objects::SharedState& s,
                     const DrawStamp& stamp) {
  for (auto& [transform, r] : s.transforms) {
    // A stamp older than the record's step is skipped, also because the unsigned stamp.tick -
    // r.step below would wrap. Blocks noted as released by a guest call earlier in this same loop
    // must not be touched any more.
    if (!r.smooth || stamp.tick < r.step || objects::NotedMeanwhile(s, transform) ||
        objects::NotedMeanwhile(s, r.owner))
      continue;
    // The fraction of the way from previous to current, spread over the whole gap. With gap 2,
    // step 10 and alpha 0.5, tick 10 gives 0.25 and tick 11 gives 0.75.
    const float g =
        (stamp.alpha + static_cast<float>(stamp.tick - r.step)) / static_cast<float>(r.gap);
    // From 1 on the object has arrived, and guest memory already holds the current sample.
    if (g >= 1.0f)
      continue;
    // The owner must still point at this transform and the matrix must be byte for byte the
    // recorded one. Otherwise something else has changed it, and a blend would overwrite that
    // newer state.
    if (sim::ReadWord(base, r.owner + kOwnerTransform) != transform ||
        !TransformReadable(base, transform) ||
        std::memcmp(guest::HostAddress(base, transform + kTransformMatrix), r.current.raw,
                    sizeof(r.current.raw)) != 0) {
      s.stats.stale += 1;
      // Not tried again until an update makes the record smooth once more.
      r.smooth = 0;
      continue;
    }
    TransformSample& placed = r.placed;
    LerpToGuest(r.previous.matrix, r.current.matrix, g, placed.raw, 16);
    // Read back from the written bytes, so that raw and matrix describe the same placed values.
    SwapToHost(placed.raw, placed.matrix, 16);
    placed.extra = r.previous.extra + g * (r.current.extra - r.previous.extra);
    std::memcpy(guest::HostAddress(base, transform + kTransformMatrix), placed.raw,
                sizeof(placed.raw));
    guest::WriteFloat(base, transform + kTransformExtra, placed.extra);
    // Listed before the guest call: should that call throw, the restore still finds the object.
    s.placed_transforms.push_back(transform);
    s.stats.placed += 1;
    CallChanged(ctx, base, transform);
  }
}

void RestoreTransforms(PPCContext& ctx, uint8_t* base, objects::SharedState& s) {
  // The guest calls may queue release notes but never change the list: it is swapped out first.
  std::vector<uint32_t> placed;
  placed.swap(s.placed_transforms);
  for (uint32_t transform : placed) {
    auto it = s.transforms.find(transform);
    if (it == s.transforms.end())
      continue;
    TransformRecord& r = it->second;
    // Only a matrix that still holds exactly the placed bytes is put back. If the game wrote a new
    // one during the draw, that one stays.
    if (objects::NotedMeanwhile(s, transform) || objects::NotedMeanwhile(s, r.owner) ||
        sim::ReadWord(base, r.owner + kOwnerTransform) != transform ||
        !TransformReadable(base, transform) ||
        std::memcmp(guest::HostAddress(base, transform + kTransformMatrix), r.placed.raw,
                    sizeof(r.placed.raw)) != 0)
      continue;
    std::memcpy(guest::HostAddress(base, transform + kTransformMatrix), r.current.raw,
                sizeof(r.current.raw));
    guest::WriteFloat(base, transform + kTransformExtra, r.current.extra);
    // The game is told again, as after the placement, so that whatever it derives from the
    // transform follows the restored values.
    CallChanged(ctx, base, transform);
  }
  placed.clear();
  if (s.placed_transforms.empty())
    s.placed_transforms.swap(placed);  // keeps the list's storage for the next draw
}

// Runs part of an override, keeping every exception inside it: the translated code around it
// cannot take one.
template <typename Body>
void Guarded(const char* where, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    objects::NoteFailure(where, e.what());
  } catch (...) {
    objects::NoteFailure(where, "unknown error");
  }
}

}  // namespace

namespace objects {

SharedState& Shared() {
  return shared;
}

MapLock::MapLock() {
  // The flag is set only once the mutex is held, and cleared before the unlock in the destructor,
  // so it never claims a lock that the thread does not have.
  map_mutex.lock();
  holds_map = true;
}

MapLock::~MapLock() {
  // Notes from the guest calls made under the lock: their blocks are about to go, so they are
  // marked released before anyone else can look at the records.
  for (uint32_t block : shared.deferred_notes)
    ApplyNote(shared, block);
  shared.deferred_notes.clear();
  holds_map = false;
  map_mutex.unlock();
}

// Asks for releases noted since the lock was taken, which the records do not show yet. Call it
// with the map lock held.
bool NotedMeanwhile(const SharedState& s, uint32_t address) {
  return !s.deferred_notes.empty() && std::find(s.deferred_notes.begin(), s.deferred_notes.end(),
                                                address) != s.deferred_notes.end();
}

bool ThisThreadHoldsMapLock() {
  return holds_map;
}

// Needs the map lock. Setting the bit at once lets a release be noticed even before the next
// rebuild of the filter.
void Track(uint32_t address) {
  shared.tracked.insert(address);
  SetBit(current_bank.load(std::memory_order_relaxed), address);
}

void NoteFailure(const char* where, const char* what) {
  static std::atomic<bool> logged{false};
  // Only the first failure of the whole run is logged; later ones, from any hook, pass silently.
  if (!logged.exchange(true))
    QEL_ERROR("interp: {} failed ({}); objects are drawn as the game left them", where, what);
}

}  // namespace objects

// Compares two 4x4 matrices with the position in elements 12 to 14 and the axes in the first three
// rows. Returns 0 when a blend is reasonable, 1 for too long a move, 2 for a change of scale and 3
// for a turn; the statistics use these as indexes.
int ClassifyJump(const float* earlier, const float* later, float largest_move,
                 float smallest_cosine) {
  const float dx = later[12] - earlier[12];
  const float dy = later[13] - earlier[13];
  const float dz = later[14] - earlier[14];
  const float moved = dx * dx + dy * dy + dz * dz;
  // Squared lengths spare the root. A NaN fails the comparison, so it is tested by itself and
  // counts as a move.
  if (moved > largest_move * largest_move || std::isnan(moved))
    return 1;
  for (int k = 0; k < 3; ++k) {
    const float* e = earlier + 4 * k;
    const float* l = later + 4 * k;
    const float a = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    const float b = l[0] * l[0] + l[1] * l[1] + l[2] * l[2];
    const float dot = e[0] * l[0] + e[1] * l[1] + e[2] * l[2];
    if (std::isnan(a) || std::isnan(b) || std::isnan(dot))
      return 3;
    // Axes shorter than about 0.001 have no usable direction and are passed over.
    if (a >= 1e-6f && b >= 1e-6f) {
      // The lengths are squared, so a factor of 4 means more than doubled or halved: axis lengths
      // 1 and 2.1 give 1 and 4.41, a jump.
      if (a > 4.0f * b || b > 4.0f * a)
        return 2;
      // dot / sqrt(a * b) is the cosine of the turn, multiplied out. A quarter turn gives dot 0,
      // below any positive limit, and returns 3.
      if (dot < smallest_cosine * std::sqrt(a * b))
        return 3;
    }
  }
  return 0;
}

// Call with the map lock held. A record goes when any of its addresses was released, not just its
// key.
void PurgeReleased() {
  objects::SharedState& s = shared;
  if (s.released.empty())
    return;
  auto released = [&](uint32_t a) { return s.released.count(a) != 0; };
  std::erase_if(s.transforms,
                [&](const auto& e) { return released(e.first) || released(e.second.owner); });
  std::erase_if(s.skins, [&](const auto& e) {
    return released(e.first) || released(e.second.holder) || released(e.second.data);
  });
  // Runs after the records are erased, so the placed lists name only objects that still have one.
  std::erase_if(s.placed_transforms, [&](uint32_t t) { return !s.transforms.count(t); });
  std::erase_if(s.placed_meshes, [&](uint32_t m) { return !s.skins.count(m); });
  for (uint32_t a : s.released)
    s.tracked.erase(a);
  s.released.clear();
}

void NoteObjectChanged(uint32_t block) {
  // Runs at every release of game memory, so most blocks should leave here without taking the
  // lock.
  if (!block || !FilterHas(block))
    return;
  if (holds_map) {
    // From inside a guest call of placement or restore: this thread holds the map lock, which
    // it must not wait for. Applied when the lock is let go.
    shared.deferred_notes.push_back(block);
    return;
  }
  objects::MapLock lock;
  ApplyNote(shared, block);
}

void PlaceObjects(PPCContext& ctx, uint8_t* base) {
  uint32_t dropped = 0;
  bool no_entry = false;
  // Taken before any early return, so that each object draw uses up a stamp even when nothing gets
  // placed.
  const DrawStamp stamp = TakeStamp(&dropped, &no_entry);
  // The readability tests of a draw's objects share one list of the guest's regions.
  probe::GuestProbeScope probe;
  objects::MapLock lock;
  objects::SharedState& s = shared;
  s.stats.dropped += dropped;
  s.stats.no_entry += no_entry;
  PurgeReleased();
  s.stats.draws += 1;
  s.stats.tracked = std::max(s.stats.tracked, static_cast<uint32_t>(s.transforms.size()));
  s.stats.skin_tracked = std::max(s.stats.skin_tracked, static_cast<uint32_t>(s.skins.size()));
  // A negative alpha marks a draw without blending; the objects stay as the game left them.
  if (stamp.alpha < 0.0f)
    return;
  // Further draws of the same step skip the pruning and the rebuild of the filter.
  if (stamp.tick != s.step_counter)
    NewDrawnStep(s, stamp.tick);
  PlaceTransforms(ctx, base, s, stamp);
  objects::PlaceSkins(base, stamp);
}

void RestoreObjects(PPCContext& ctx, uint8_t* base) {
  probe::GuestProbeScope probe;
  objects::MapLock lock;
  objects::SharedState& s = shared;
  // Blocks released while the game was drawing lose their records here, before anything is written
  // back to them.
  PurgeReleased();
  objects::RestoreSkins(base);
  s.placed_meshes.clear();
  RestoreTransforms(ctx, base, s);
}

void ObjectStats() {
  if (!FLAGS_qel_interp_objects_debug_storage_().Load())
    return;
  objects::MapLock lock;
  ObjectStatistics& st = shared.stats;
  const double now = interp::NowMs();
  // 0 means no period has begun; the first call starts one, and its counts are reported once 1000
  // ms have passed.
  if (st.period_start == 0.0)
    st.period_start = now;
  if (now - st.period_start < 1000.0)
    return;
  const double draws = st.draws;
  ObjectLog(
      "draws %u (no entry %u, dropped %u) | updates %u (same step %u, jumps %u) | placed %u "
      "(%.1f/draw), stale %u | tracked %u | skins: updates %u, posed %u (%.1f/draw), stale %u, "
      "jumps %u, tracked %u",
      st.draws, st.no_entry, st.dropped, st.updates, st.same_step, st.jumps, st.placed,
      st.draws ? st.placed / draws : 0.0, st.stale, st.tracked, st.skin_updates, st.posed,
      st.draws ? st.posed / draws : 0.0, st.skin_stale, st.skin_jumps, st.skin_tracked);
  ObjectLog("    not drawn between (move/scale/turn): objects %u/%u/%u, skins %u/%u/%u",
            st.transform_classes[1], st.transform_classes[2], st.transform_classes[3],
            st.skin_classes[1], st.skin_classes[2], st.skin_classes[3]);
  // Resets the peaks (tracked, skin_tracked) along with the counters; the new period starts now,
  // not at the old start plus a second.
  st = ObjectStatistics{};
  st.period_start = now;
}

void ObjectLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logs::WriteV(object_log, format, args);
  va_end(args);
}

ObjectStatistics CurrentObjectStats() {
  objects::MapLock lock;
  return shared.stats;
}

bool FindTransformRecord(uint32_t transform, TransformRecord* out) {
  objects::MapLock lock;
  auto it = shared.transforms.find(transform);
  if (it == shared.transforms.end())
    return false;
  if (out)
    *out = it->second;
  return true;
}

bool FindSkinRecord(uint32_t mesh, SkinRecord* out) {
  objects::MapLock lock;
  auto it = shared.skins.find(mesh);
  if (it == shared.skins.end())
    return false;
  if (out)
    *out = it->second;
  return true;
}

size_t QueuedStamps() {
  std::lock_guard<std::mutex> lock(queue_mutex);
  return stamps.size();
}

namespace seam {

void ResetObjects() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    stamps.clear();
  }
  objects::MapLock lock;
  shared.transforms.clear();
  shared.skins.clear();
  shared.tracked.clear();
  shared.released.clear();
  shared.placed_transforms.clear();
  shared.placed_meshes.clear();
  shared.deferred_notes.clear();
  shared.step_counter = 0;
  shared.stats = ObjectStatistics{};
  shared.skin_reports = 0;
  for (auto& bank : banks) {
    for (auto& word : bank)
      word.store(0, std::memory_order_relaxed);
  }
}

}  // namespace seam

}  // namespace qel::interp

using qel::interp::Guarded;

// The game's scene draw: one stamp per draw, queued for its object draws.
extern "C" void sub_8285EA90(PPCContext& ctx, uint8_t* base) {
  Guarded("the scene draw's stamp", [] {
    qel::interp::DrawStamp stamp;
    // With interpolation off or no stepping a default stamp is still queued, which keeps stamps
    // and draws in pace.
    if (FLAGS_qel_interp_objects_storage_().Load() && qel::interp::IsStepping()) {
      stamp.tick = qel::interp::RealTickCount();
      stamp.alpha = static_cast<float>(qel::interp::Alpha());
    }
    // Queued before the game's routine runs, so object draws started from it find their stamp.
    std::lock_guard<std::mutex> lock(qel::interp::queue_mutex);
    qel::interp::stamps.push_back(stamp);
  });
  __imp__sub_8285EA90(ctx, base);
}

// The game's object transform update (r3 the subject, whose +0 is the owner).
extern "C" void sub_82862128(PPCContext& ctx, uint8_t* base) {
  // Read before the game's routine, which may overwrite r3.
  const uint32_t subject = ctx.r3.u32;
  const uint32_t owner = subject ? qel::guest::Read32(base, subject) : 0;
  __imp__sub_82862128(ctx, base);
  // An update made by the game's own reaction to a placement is not a step's.
  if (!owner || qel::interp::objects::ThisThreadHoldsMapLock())
    return;
  // Recorded after the game's routine, so the sample holds the transform it has just computed.
  Guarded("the transform record", [&] { qel::interp::RecordTransform(base, owner); });
}

namespace {

void ObjectDraw(PPCContext& ctx, uint8_t* base, void (*draw)(PPCContext&, uint8_t*)) {
  // A draw reached from inside a placement's guest call finds the objects placed already.
  if (qel::interp::objects::ThisThreadHoldsMapLock()) {
    draw(ctx, base);
    return;
  }
  // The map lock is let go before the draw itself, so updates and releases can go on meanwhile;
  // the restore therefore tests everything again.
  Guarded("the placement", [&] { qel::interp::PlaceObjects(ctx, base); });
  draw(ctx, base);
  // Guarded by itself: it also runs after a placement that failed halfway and puts back what was
  // already placed.
  Guarded("the restore", [&] { qel::interp::RestoreObjects(ctx, base); });
  Guarded("the statistics", [] { qel::interp::ObjectStats(); });
}

}  // namespace

extern "C" void sub_8285E8D8(PPCContext& ctx, uint8_t* base) {
  ObjectDraw(ctx, base, __imp__sub_8285E8D8);
}

extern "C" void sub_8285E878(PPCContext& ctx, uint8_t* base) {
  ObjectDraw(ctx, base, __imp__sub_8285E878);
}

// The game's two memory-release routines (the block in r4).
extern "C" void sub_827729E0(PPCContext& ctx, uint8_t* base) {
  // Noted before the memory is given back; afterwards the block could already belong to a new
  // object.
  Guarded("a release note", [&] { qel::interp::NoteObjectChanged(ctx.r4.u32); });
  __imp__sub_827729E0(ctx, base);
}

extern "C" void sub_827731D8(PPCContext& ctx, uint8_t* base) {
  Guarded("a release note", [&] { qel::interp::NoteObjectChanged(ctx.r4.u32); });
  __imp__sub_827731D8(ctx, base);
}
