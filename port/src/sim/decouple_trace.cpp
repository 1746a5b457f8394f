/*
 * Finds which watched guest objects a draw-only frame changes, by comparing their bytes before and
 * after the draw. TraceBeforeDraw copies each live watched object into state.snapshots, and
 * TraceAfterDraw compares the copies word by word with guest memory, names a changed word by its
 * property and sums the changes for a line about once a second. The two must be called as a pair
 * around one draw. Whether a class is watched is decided once and kept in state.classes, while the
 * object list is rebuilt as objects come and go.
 */
#include "sim/decouple_trace.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "base/module_log.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "sim/guest_words.h"

QEL_CVAR_SHARED(bool, qel_decouple_trace, false, "Debug",
                "qel_decouple: log which object properties render-only frames change "
                "(decouple.log; slow)");

namespace qel::decouple {

namespace {

// Matched with case, anywhere in the object path.
constexpr std::string_view kWatchWords[] = {
    "Camera",   "Controller", "Pawn",   "Weapon",  "Audio",    "Sound",
    "Interp",   "Matinee",    "Shake",  "Capture", "HUD",      "PIP",
    "Modifier", "Listener",   "Recoil", "Aim",     "Inventory"};
constexpr uint32_t kClassSuper = 0x3C;
constexpr int kMaxClassesTested = 32;
constexpr uint32_t kNoPropertiesSize = 1024;
constexpr int32_t kMaxPropertyOffset = 16320;
// Room for the value of the last property, whose size is not taken into account; with the offset
// limit no snapshot exceeds 16320 + 64 = 16384 bytes.
constexpr uint32_t kSizePastLastProperty = 64;
constexpr uint32_t kRebuildEveryMs = 2000;
constexpr uint32_t kSummaryEveryMs = 999;

// logged_keys is never emptied, so a property's change is logged in full once per run;
// change_counts starts again after each summary.
struct State {
  std::unordered_map<uint32_t, TraceClass> classes;
  std::vector<uint32_t> watched;
  std::vector<TraceSnapshot> snapshots;
  std::map<std::string, uint32_t> change_counts;
  std::set<std::string> logged_keys;
  uint32_t extra_draws = 0;
  bool rebuilt = false;
  uint32_t last_rebuild = 0;
  uint32_t last_summary = 0;
};

State state;  // game thread only
logs::ModuleLog log{"decouple_trace.log", logs::TimePrefix::kMilliseconds};

bool Enabled() {
  return FLAGS_qel_decouple_trace_storage_().Load();
}

bool MatchesWatchWord(const std::string& name) {
  for (std::string_view word : kWatchWords) {
    if (name.find(word) != std::string::npos)
      return true;
  }
  return false;
}

// The record is stored before the test, so a class without a match is remembered and not walked
// again. The superclasses count too: a subclass with a neutral name is watched when a class above
// it matches.
TraceClass& ClassRecord(const uint8_t* base, uint32_t class_object) {
  auto found = state.classes.find(class_object);
  if (found != state.classes.end())
    return found->second;
  TraceClass& record = state.classes[class_object];
  record.name = ue3::GuestObjectPath(base, class_object);
  uint32_t tested = class_object;
  for (int n = 0; n < kMaxClassesTested && tested != 0; ++n) {
    if (MatchesWatchWord(ue3::GuestObjectPath(base, tested))) {
      record.watched = true;
      break;
    }
    tested = sim::ReadWord(base, tested + kClassSuper);
    if (!ue3::IsLiveGuestObject(base, tested))
      break;
  }
  if (record.watched) {
    record.properties = ue3::ListObjectProperties(base, class_object);
    if (record.properties.empty()) {
      record.snapshot_size = kNoPropertiesSize;
    } else {
      // A last property at offset 700 gives 764 bytes.
      const int32_t last = std::clamp(record.properties.back().offset, 0, kMaxPropertyOffset);
      record.snapshot_size = static_cast<uint32_t>(last) + kSizePastLastProperty;
    }
    TraceLog("watching %s (%zu properties, %u bytes)", record.name.c_str(),
             record.properties.size(), record.snapshot_size);
  }
  return record;
}

void RebuildWatched(const uint8_t* base) {
  state.rebuilt = true;
  state.last_rebuild = GetTickCount();
  state.watched.clear();
  const uint32_t count = ue3::GuestObjectCount(base);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t object = ue3::GuestObjectAt(base, i);
    if (!object || !ue3::IsLiveGuestObject(base, object))
      continue;
    const uint32_t class_object = sim::ReadWord(base, object + ue3::kObjectClass);
    if (class_object && ClassRecord(base, class_object).watched)
      state.watched.push_back(object);
  }
  TraceLog("%zu objects watched", state.watched.size());
}

// The label of the word at offset: the last property at or below it, else the offset alone.
std::string Label(const TraceClass& record, uint32_t offset) {
  // With properties at 96 and 104, a change at 100 is named after the one at 96, since a value can
  // span several words; of two at one offset the later in the list wins.
  const ue3::PropertyInfo* best = nullptr;
  for (const ue3::PropertyInfo& property : record.properties) {
    if (property.offset >= 0 && static_cast<uint32_t>(property.offset) <= offset &&
        (!best || property.offset >= best->offset))
      best = &property;
  }
  const std::string place = "+" + std::to_string(offset);
  if (!best)
    return place;
  return best->owner + "." + best->name + "(" + place + ")";
}

}  // namespace

void TraceBeforeDraw(const uint8_t* base) {
  if (!Enabled())
    return;
  // Unsigned subtraction stays right when the tick count wraps.
  if (!state.rebuilt || GetTickCount() - state.last_rebuild > kRebuildEveryMs)
    RebuildWatched(base);
  state.snapshots.clear();
  for (uint32_t object : state.watched) {
    // The list dates from the last rebuild, so an object may have gone since.
    if (!ue3::IsLiveGuestObject(base, object))
      continue;
    const uint32_t class_object = sim::ReadWord(base, object + ue3::kObjectClass);
    auto found = state.classes.find(class_object);
    if (found == state.classes.end() || !found->second.watched)
      continue;
    const uint32_t size = found->second.snapshot_size;
    if (!probe::IsGuestRangeReadable(base, object, size))
      continue;
    TraceSnapshot snapshot;
    snapshot.key = uint64_t{class_object} << 32 | object;
    const uint8_t* from = guest::HostAddress(base, object);
    snapshot.bytes.assign(from, from + size);
    state.snapshots.push_back(std::move(snapshot));
  }
}

void TraceAfterDraw(const uint8_t* base) {
  if (!Enabled())
    return;
  ++state.extra_draws;
  for (const TraceSnapshot& snapshot : state.snapshots) {
    const auto class_object = static_cast<uint32_t>(snapshot.key >> 32);
    const auto object = static_cast<uint32_t>(snapshot.key);
    const auto size = static_cast<uint32_t>(snapshot.bytes.size());
    // Checked again because the draw may have freed the memory.
    if (!probe::IsGuestRangeReadable(base, object, size))
      continue;
    const TraceClass& record = state.classes[class_object];
    std::string previous_key;
    for (uint32_t i = 0; i + 4 <= size; i += 4) {
      const uint32_t now = guest::Read32(base, object + i);
      const uint8_t* copy = snapshot.bytes.data() + i;
      // The copy holds guest memory's big-endian bytes, so the word is put together high byte
      // first to compare with Read32.
      const uint32_t was =
          uint32_t{copy[0]} << 24 | uint32_t{copy[1]} << 16 | uint32_t{copy[2]} << 8 | copy[3];
      if (was == now)
        continue;
      const std::string full_key = record.name + " " + Label(record, i);
      // Cutting at the bracket drops the offset, so a vector whose three words all changed counts
      // once; a word below all properties has no bracket and keeps its offset as its key.
      const std::string short_key = full_key.substr(0, full_key.find('('));
      if (short_key == previous_key)
        continue;
      previous_key = short_key;
      ++state.change_counts[short_key];
      if (state.logged_keys.insert(short_key).second) {
        const std::string object_name = ue3::GuestObjectPath(base, object);
        TraceLog("changed by an extra draw: %s of %s (%08X -> %08X)", full_key.c_str(),
                 object_name.c_str(), was, now);
      }
    }
  }
  const uint32_t now = GetTickCount();
  if (now - state.last_summary > kSummaryEveryMs) {
    state.last_summary = now;
    std::string counts;
    for (const auto& [key, count] : state.change_counts)
      counts += " | " + key + " " + std::to_string(count);
    TraceLog("%u extra draws%s", state.extra_draws, counts.c_str());
    state.change_counts.clear();
    state.extra_draws = 0;
  }
}

void TraceLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logs::WriteV(log, format, args);
  va_end(args);
}

}  // namespace qel::decouple
