/*
 * Overwrites render times, levels of detail and animation switches in guest memory before a
 * lockstep step and checks afterwards what the step did to them. ForceCharactersRendered walks the
 * world's pawn list and ForceActor writes each actor and its components, noting the skeletal ones
 * in the forced list. LogRenderSync, which must follow the step, turns that list into the
 * level-of-detail map and empties it. The map then serves twice: the next pass compares against
 * it, and the override at the end uses it to recognise forced components.
 */
#include "sim/render_sync.h"

#include <tarnrecomp_pch.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "base/module_log.h"
#include "guest/guest_memory.h"
#include "guest/ue3_objects.h"
#include "sim/game_session.h"
#include "sim/lockstep_senders.h"
#include "sim/lockstep_words.h"

QEL_CVAR_SHARED(bool, qel_coop_force_rendered, true, "Online",
                "Online co-op: every character and its weapon counts as drawn on each simulation "
                "step, so off screen ones animate the same on both machines");

namespace qel::rendersync {

namespace {

using lockstep::ReadWord;
using lockstep::WriteWord;

// One switch of the skeletal mesh component: a bit within a word of the guest object and the value
// it is forced to. An offset of -1 or a mask of 0 means it was not found, and ForceActor skips it.
struct BoolField {
  const char* name;
  bool value;
  int32_t offset = -1;
  uint32_t mask = 0;
};

// Filled once by ResolveOffsets; an offset of -1 or a class of 0 marks something that was not
// found.
struct Offsets {
  bool looked_up = false;
  bool resolved = false;
  int32_t world_info = -1;
  int32_t time_seconds = -1;
  int32_t pawn_list = -1;
  int32_t next_pawn = -1;
  int32_t weapon = -1;
  int32_t actor_render_time = -1;
  int32_t primitive_render_time = -1;
  int32_t all_components = -1;
  int32_t lod = -1;
  uint32_t primitive_class = 0;
  uint32_t skeletal_class = 0;
  uint32_t actor_span = 0;      // to the end of the render time and the components array
  uint32_t primitive_span = 0;  // to the end of the component's render time
  uint32_t skeletal_span = 0;   // and of the level of detail and the switches' words
  BoolField switches[4] = {
      {"bUpdateSkelWhenNotRendered", true},
      {"bTickAnimNodesWhenNotRendered", true},
      {"bIgnoreControllersWhenNotRendered", false},
      {"bEnableUpdateRateOptimizations", false},
  };
};

// Totals since the last written line. A level that differs between the end of one step and the
// start of the next counts in between, one that is not 0 right after a step in in_step.
struct Counters {
  std::atomic<uint32_t> steps{0};
  std::atomic<uint32_t> meshes{0};
  std::atomic<uint32_t> between{0};
  std::atomic<uint32_t> in_step{0};
};

Offsets offsets;
Counters counters;
std::vector<uint32_t> forced;  // game thread
int64_t last_line_ns = -1;     // game thread
logs::ModuleLog log{"render_sync.log", logs::TimePrefix::kNone};

// Component address to the level of detail it had after the last step. Each thread has its own
// map, so lookups in the override need no lock; on a thread that never ran LogRenderSync the map
// is empty and the override changes nothing.
std::unordered_map<uint32_t, uint32_t>& LodMap() {
  thread_local std::unordered_map<uint32_t, uint32_t> map = [] {
    std::unordered_map<uint32_t, uint32_t> m(8);
    m.max_load_factor(1.0f);
    return m;
  }();
  return map;
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The bytes from an object's start to the end of the last field the pass touches.
uint32_t Span(std::initializer_list<int32_t> field_offsets, uint32_t width) {
  // Starting at 0 makes offsets of -1 drop out. Offsets 288 and 452 with a width of 4, for
  // example, give a span of 456 bytes.
  int32_t last = 0;
  for (int32_t offset : field_offsets)
    last = std::max(last, offset);
  return static_cast<uint32_t>(last) + width;
}

// One test of the whole span for reading and writing, in place of one per field.
bool Accessible(uint8_t* base, uint32_t object, uint32_t span) {
  return probe::IsGuestRangeReadable(base, object, span) &&
         lockstep::IsGuestRangeWritable(base, object, span);
}

// Stamps the actor and its primitive components with the world time. Whatever is not live or not
// accessible is skipped on its own, so one bad component does not stop the others.
void ForceActor(uint8_t* base, uint32_t actor, uint32_t time) {
  if (!ue3::IsLiveGuestObject(base, actor) || !Accessible(base, actor, offsets.actor_span))
    return;
  guest::Write32(base, actor + static_cast<uint32_t>(offsets.actor_render_time), time);
  const uint32_t list_at = actor + static_cast<uint32_t>(offsets.all_components);
  // The array property is read as a data pointer followed by its count, which is why actor_span
  // reaches 4 bytes past the property's offset.
  const uint32_t array = guest::Read32(base, list_at);
  if (!array)
    return;
  const int32_t count = static_cast<int32_t>(guest::Read32(base, list_at + 4));
  // The count is signed in the guest: a negative one visits nothing, and 300 is cut to
  // kMaxComponents, 256.
  const uint32_t visit =
      count <= 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(count), kMaxComponents);
  if (!visit || !probe::IsGuestRangeReadable(base, array, 4 * visit))
    return;
  std::unordered_map<uint32_t, uint32_t>& map = LodMap();
  for (uint32_t i = 0; i < visit; ++i) {
    const uint32_t component = guest::Read32(base, array + 4 * i);
    if (!component || !ue3::IsLiveGuestObject(base, component) ||
        !ue3::GuestObjectIsA(base, component, offsets.primitive_class))
      continue;
    // Without a known level-of-detail offset a skeletal mesh is handled as a plain primitive: it
    // gets the render time only and stays out of the forced list.
    const bool skeletal = offsets.lod >= 0 && offsets.skeletal_class &&
                          ue3::GuestObjectIsA(base, component, offsets.skeletal_class);
    if (!Accessible(base, component, skeletal ? offsets.skeletal_span : offsets.primitive_span))
      continue;
    guest::Write32(base, component + static_cast<uint32_t>(offsets.primitive_render_time), time);
    if (!skeletal)
      continue;
    const uint32_t lod_at = component + static_cast<uint32_t>(offsets.lod);
    // This comparison has to come before the level is set to 0, or a change made since the last
    // step would be lost. A component that is new to the map is not counted.
    if (auto it = map.find(component); it != map.end() && it->second != guest::Read32(base, lod_at))
      counters.between.fetch_add(1, std::memory_order_relaxed);
    guest::Write32(base, lod_at, 0);
    for (const BoolField& field : offsets.switches) {
      if (field.offset < 0 || field.mask == 0)
        continue;
      const uint32_t at = component + static_cast<uint32_t>(field.offset);
      const uint32_t word = guest::Read32(base, at);
      // Only the masked bit changes, since other flags share the word: with a mask of 4, the word
      // 9 becomes 13 when the switch is set, and 13 becomes 9 when it is cleared.
      guest::Write32(base, at, field.value ? word | field.mask : word & ~field.mask);
    }
    forced.push_back(component);
  }
}

}  // namespace

}  // namespace qel::rendersync

qel::logs::ModuleLog& qel::lockstep::RenderSyncLogFile() {
  return qel::rendersync::log;
}

namespace qel::rendersync {

bool ResolveOffsets(const uint8_t* base) {
  // The lookup is tried a single time; a failure is remembered as well, and the pass then stays
  // off.
  if (offsets.looked_up)
    return offsets.resolved;
  offsets.looked_up = true;
  offsets.world_info = ue3::FindPropertyOffset(base, "Actor", "WorldInfo");
  offsets.time_seconds = ue3::FindPropertyOffset(base, "WorldInfo", "TimeSeconds");
  offsets.pawn_list = ue3::FindPropertyOffset(base, "WorldInfo", "PawnList");
  offsets.next_pawn = ue3::FindPropertyOffset(base, "Pawn", "NextPawn");
  offsets.weapon = ue3::FindPropertyOffset(base, "Pawn", "Weapon");
  offsets.all_components = ue3::FindPropertyOffset(base, "Actor", "AllComponents");
  offsets.actor_render_time = ue3::FindPropertyOffset(base, "Actor", "LastRenderTime");
  offsets.primitive_render_time =
      ue3::FindPropertyOffset(base, "PrimitiveComponent", "LastRenderTime");
  offsets.lod = ue3::FindPropertyOffset(base, "SkeletalMeshComponent", "LogicalLODLevel");
  offsets.primitive_class = ue3::FindGuestClass(base, "PrimitiveComponent");
  offsets.skeletal_class = ue3::FindGuestClass(base, "SkeletalMeshComponent");
  for (BoolField& field : offsets.switches) {
    if (!ue3::FindBoolProperty(base, "SkeletalMeshComponent", field.name, &field.offset,
                               &field.mask)) {
      // A failed lookup may have left something in either field, so both go back to the values
      // that ForceActor skips.
      field.offset = -1;
      field.mask = 0;
    }
  }
  offsets.actor_span = Span({offsets.actor_render_time, offsets.all_components + 4}, 4);
  offsets.primitive_span = Span({offsets.primitive_render_time}, 4);
  offsets.skeletal_span =
      Span({offsets.primitive_render_time, offsets.lod, offsets.switches[0].offset,
            offsets.switches[1].offset, offsets.switches[2].offset, offsets.switches[3].offset},
           4);
  // The weapon, the level of detail, the skeletal class and the switches are left out on purpose:
  // the pass can do without them and merely forces less.
  offsets.resolved = offsets.world_info >= 0 && offsets.time_seconds >= 0 &&
                     offsets.pawn_list >= 0 && offsets.next_pawn >= 0 &&
                     offsets.all_components >= 0 && offsets.actor_render_time >= 0 &&
                     offsets.primitive_render_time >= 0 && offsets.primitive_class != 0;
  return offsets.resolved;
}

void ForceCharactersRendered(uint8_t* base) {
  if (!FLAGS_qel_coop_force_rendered_storage_().Load() || !session::OnlineCoopTest(base)) {
    // An empty map makes the override inert and keeps a later session from comparing against
    // levels of this one.
    LodMap().clear();
    return;
  }
  probe::GuestProbeScope probe_scope;
  lockstep::WritableScope writable_scope;
  const uint32_t controller = lockstep::LocalController(base);
  if (!ResolveOffsets(base) || !ue3::IsLiveGuestObject(base, controller))
    return;
  const uint32_t world = ReadWord(base, controller + static_cast<uint32_t>(offsets.world_info));
  if (!ue3::IsLiveGuestObject(base, world))
    return;
  // The time is carried as the raw word, so the render times get exactly the bits of the world
  // time without a float conversion.
  const uint32_t time = ReadWord(base, world + static_cast<uint32_t>(offsets.time_seconds));
  uint32_t pawn = ReadWord(base, world + static_cast<uint32_t>(offsets.pawn_list));
  forced.clear();
  // The limit ends the walk even if the list loops back on itself, and the live test comes before
  // anything is read from a pawn.
  for (uint32_t n = 0; pawn != 0 && n < kMaxPawns && ue3::IsLiveGuestObject(base, pawn); ++n) {
    ForceActor(base, pawn, time);
    if (offsets.weapon >= 0) {
      const uint32_t weapon = ReadWord(base, pawn + static_cast<uint32_t>(offsets.weapon));
      if (weapon)
        ForceActor(base, weapon, time);
    }
    pawn = ReadWord(base, pawn + static_cast<uint32_t>(offsets.next_pawn));
  }
}

void LogRenderSync(uint8_t* base) {
  if (forced.empty())
    return;
  std::unordered_map<uint32_t, uint32_t>& map = LodMap();
  // Rebuilt from nothing after every step that forced a mesh, so components that were not forced
  // this time drop out and the override lets go of them.
  map.clear();
  for (uint32_t component : forced) {
    const uint32_t lod = ReadWord(base, component + static_cast<uint32_t>(offsets.lod));
    // The level was set to 0 just before the step, so any other value was written during it.
    if (lod != 0)
      counters.in_step.fetch_add(1, std::memory_order_relaxed);
    map[component] = lod;
  }
  counters.meshes.fetch_add(static_cast<uint32_t>(forced.size()), std::memory_order_relaxed);
  forced.clear();
  counters.steps.fetch_add(1, std::memory_order_relaxed);
  const int64_t now = SteadyNs();
  // The first call only starts the clock, so the first line also covers at least a second.
  if (last_line_ns < 0)
    last_line_ns = now;
  FILE* file = logs::LogFile(log);
  // Returning here leaves the counters running, so the next line written covers all the steps
  // since the last one.
  if (!file || now - last_line_ns < 1000000000)
    return;
  const uint32_t steps = counters.steps.load();
  const uint32_t meshes = counters.meshes.load();
  // With 30 steps and 180 meshes the line shows 6.0 a tick.
  logs::Write(log,
              "ticks %u, meshes forced %u (%.1f a tick); LogicalLODLevel changed between ticks "
              "%u, in ticks %u",
              steps, meshes, steps ? static_cast<double>(meshes) / steps : 0.0,
              counters.between.load(), counters.in_step.load());
  counters.steps.store(0);
  counters.meshes.store(0);
  counters.between.store(0);
  counters.in_step.store(0);
  last_line_ns = now;
}

size_t LodMapSize() {
  return LodMap().size();
}

}  // namespace qel::rendersync

extern "C" void sub_82A3FF20(PPCContext& ctx, uint8_t* base) {
  // Taken before the call, because r3 is an argument register that the body is free to overwrite.
  const uint32_t component = ctx.r3.u32;
  __imp__sub_82A3FF20(ctx, base);
  std::unordered_map<uint32_t, uint32_t>& map = qel::rendersync::LodMap();
  // The lookups in the thread's own map come first, so calls for components that were not forced
  // skip the session and setting tests.
  if (map.empty() || !map.count(component) || !qel::session::OnlineCoopTest(base) ||
      !FLAGS_qel_coop_force_rendered_storage_().Load())
    return;
  // Written after the game's body, so the 0 replaces whatever value the body left in the field.
  qel::lockstep::WriteWord(base, component + qel::rendersync::kComponentField, 0);
}
