/*
 * Finds objects by walking the guest's object array and comparing names, which are resolved
 * through the name table. A class is looked up first, then a property whose outer is that class,
 * and the bool mask is picked up during the same property scan. Results go into process-wide
 * caches under one mutex, so the costly scans are seldom repeated. Object spans are probed once
 * and their fields then read directly, while globals, array slots and table entries are probed
 * word by word. The mutex is not recursive: no caller may hold it when entering FindGuestClass.
 */
#include "guest/ue3_objects.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects_seam.h"

namespace qel::ue3 {

using probe::GuestProbeScope;
using probe::IsGuestRangeReadable;

namespace {

// Each span ends just after the last field read under it: the class word at 52 gives 56, the super
// word at 60 gives 64. A new field past that end needs a larger span.
constexpr uint32_t kObjectHeaderSpan = 56;
constexpr uint32_t kStructSpan = 64;
constexpr uint32_t kPropertySpan = kPropertyOffset + 4;
constexpr uint32_t kBoolPropertySpan = kBoolPropertyMask + 4;
constexpr uint32_t kNameTextSpan = 64;
// Keeps a damaged name index from reaching far past the table: the byte offset stays below
// 0x400000.
constexpr uint32_t kMaxNameIndex = 0x100000;
constexpr uint64_t kClassRetryMs = 5000;

// An object of 0 records a failed search, and searched_at then decides when the next one may run.
struct ClassEntry {
  uint32_t object;
  uint64_t searched_at;
};

// The three caches share one mutex; entries are added, never removed.
struct Caches {
  std::mutex mutex;
  std::unordered_map<std::string, ClassEntry> classes;
  std::unordered_map<std::string, int32_t> offsets;
  std::unordered_map<std::string, uint32_t> bool_masks;
};

Caches& State() {
  static auto* caches = new Caches();  // used from threads that may outlive static destruction
  return *caches;
}

// Null selects GetTickCount64. The release store and acquire load make what was written before
// installing a source visible to the thread that calls it.
std::atomic<uint64_t (*)()> tick_source{nullptr};

uint64_t NowMs() {
  auto source = tick_source.load(std::memory_order_acquire);
  return source ? source() : GetTickCount64();
}

// A 32-bit big-endian word whose 4 bytes were found readable (the caller's span covers it).
uint32_t Word(const uint8_t* base, uint32_t address) {
  return guest::Read32(base, address);
}

// A word of the image's globals or of a table entry; 0 when it cannot be read.
uint32_t ProbedWord(const uint8_t* base, uint32_t address) {
  return probe::ReadWordIfReadable(base, address);
}

// The word at an object's field when the object is an accepted address and the word readable.
bool ObjectField(const uint8_t* base, uint32_t object, uint32_t offset, uint32_t& out) {
  return IsAcceptedObjectAddress(object) && probe::TryReadWord(base, object + offset, out);
}

// Must succeed before Word is used on an object, and only fields that end inside the span may then
// be read.
bool IsReadableObject(const uint8_t* base, uint32_t object, uint32_t span) {
  return IsAcceptedObjectAddress(object) && IsGuestRangeReadable(base, object, span);
}

// The name of a property-kind class: longer than "Property" and ending in it.
bool IsPropertyClassName(const std::string& name) {
  return name.size() > 8 && name.ends_with("Property");
}

// The class of a property object when that class is a property kind; empty otherwise.
std::string PropertyTypeName(const uint8_t* base, uint32_t property) {
  // The caller must already have probed the property's header; only the class object is tested
  // here.
  uint32_t type = Word(base, property + kObjectClass);
  if (!IsReadableObject(base, type, kObjectHeaderSpan))
    return {};
  std::string name = GuestNameString(base, Word(base, type + kObjectName));
  return IsPropertyClassName(name) ? name : std::string();
}

// Offsets and bool masks share this key, "Class.Property", so a mask can be found again from the
// same two names.
std::string CacheKey(std::string_view class_name, std::string_view property_name) {
  std::string key;
  key.reserve(class_name.size() + 1 + property_name.size());
  key.append(class_name).append(".").append(property_name);
  return key;
}

}  // namespace

bool IsAcceptedObjectAddress(uint32_t address) {
  // Null fails the lower bound, and the upper bound leaves room to add a field offset without
  // wrapping 32 bits.
  return address >= 0x10000u && address <= 0x8FFFFFFFu && (address & 3) == 0;
}

namespace seam {

void SetTickSource(uint64_t (*source)()) {
  tick_source.store(source, std::memory_order_release);
}

// Makes the next lookups scan the object array again, including those for classes whose last
// search failed less than 5 seconds ago.
void ClearCaches() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.classes.clear();
  state.offsets.clear();
  state.bool_masks.clear();
}

}  // namespace seam

uint32_t GuestObjectCount(const uint8_t* base) {
  // An unreadable count gives 0, so loops over the array simply do not run.
  return ProbedWord(base, kObjectArrayCount);
}

// The slot itself is probed too: a fault here would take the process down, and a damaged array
// pointer is a plain wrong answer rather than a crash.
uint32_t GuestObjectAt(const uint8_t* base, uint32_t index) {
  uint32_t data = ProbedWord(base, kObjectArrayData);
  if (!data)
    return 0;
  // The index is not compared with the count here; callers do that.
  return ProbedWord(base, data + index * 4);
}

namespace {

// A name's text into a fixed buffer; its length, 0 when it cannot be read or is no plain text.
size_t NameText(const uint8_t* base, uint32_t name_index, char (&text)[kNameTextSpan + 1]) {
  text[0] = '\0';
  if (name_index >= kMaxNameIndex)
    return 0;
  uint32_t table = ProbedWord(base, kNameTableData);
  if (!table)
    return 0;
  uint32_t entry = ProbedWord(base, table + name_index * 4);
  if (!IsAcceptedObjectAddress(entry))
    return 0;
  // A short name may sit just before memory that cannot be read: only the bytes up to its zero
  // byte must be readable. The whole span is probed once; when that fails, byte by byte.
  const uint32_t text_at = entry + kNameEntryText;
  const bool span_readable = IsGuestRangeReadable(base, text_at, kNameTextSpan);
  size_t length = 0;
  // A name with no zero byte in its first 64 is cut there, and the buffer's extra byte holds the
  // terminator.
  for (; length < kNameTextSpan; ++length) {
    const uint32_t at = text_at + static_cast<uint32_t>(length);
    if (!span_readable && !IsGuestRangeReadable(base, at, 1)) {
      text[0] = '\0';
      return 0;
    }
    uint8_t c = guest::Read8(base, at);
    if (c == 0)
      break;
    // One byte outside printable ASCII rejects the whole name. The buffer is emptied as well
    // because GuestObjectPathText uses the text and ignores the length.
    if (c < 0x20 || c > 0x7E) {
      text[0] = '\0';
      return 0;
    }
    text[length] = static_cast<char>(c);
  }
  text[length] = '\0';
  return length;
}

}  // namespace

std::string GuestNameString(const uint8_t* base, uint32_t name_index) {
  char text[kNameTextSpan + 1];
  const size_t length = NameText(base, name_index, text);
  return std::string(text, length);
}

// Takes a name index, as found in an object's name field, and not an object address.
std::string GuestObjectName(const uint8_t* base, uint32_t name_index) {
  GuestProbeScope scope;
  return GuestNameString(base, name_index);
}

bool GuestObjectHasName(const uint8_t* base, uint32_t object, std::string_view name) {
  // An unreadable name also comes back empty, so an empty search name would match damaged objects.
  if (name.empty() || !IsReadableObject(base, object, kObjectHeaderSpan))
    return false;
  return GuestNameString(base, Word(base, object + kObjectName)) == name;
}

void GuestObjectPathText(const uint8_t* base, uint32_t object, char* out, size_t size) {
  if (!out || size == 0)
    return;
  char name[kNameTextSpan + 1] = "";
  uint32_t number = 0;
  if (IsReadableObject(base, object, kObjectHeaderSpan)) {
    NameText(base, Word(base, object + kObjectName), name);
    number = Word(base, object + kObjectNameNumber);
  }
  // The stored number is one more than the one shown: "Foo" with 3 becomes "Foo_2", with 1
  // "Foo_0", and with 0 plain "Foo".
  int written = number != 0 ? std::snprintf(out, size, "%s_%u", name, number - 1)
                            : std::snprintf(out, size, "%s", name);
  // snprintf returns the uncut length, so a shortened name is kept and "?" appears only when there
  // was nothing to write.
  if (written <= 0)
    std::snprintf(out, size, "?");
}

std::string GuestObjectPath(const uint8_t* base, uint32_t object) {
  char path[kObjectPathSize];
  GuestObjectPathText(base, object, path, sizeof(path));
  return path;
}

// The lock is held through the scan, so threads that need the caches wait and a class is not
// searched for twice at once.
uint32_t FindGuestClass(const uint8_t* base, std::string_view class_name) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  uint64_t now = NowMs();
  std::string key(class_name);
  if (auto it = state.classes.find(key); it != state.classes.end()) {
    if (it->second.object)
      return it->second.object;
    // After a miss at 1000 ms, calls up to 5999 answer 0 from the cache and a call at 6000 scans
    // again.
    if (now - it->second.searched_at < kClassRetryMs)
      return 0;
  }
  GuestProbeScope scope;
  uint32_t found = 0;
  uint32_t count = GuestObjectCount(base);
  for (uint32_t i = 0; i < count && !found; ++i) {
    uint32_t object = GuestObjectAt(base, i);
    if (!GuestObjectHasName(base, object, class_name))
      continue;
    // Other objects can carry the same name, so a match counts only if its own class is named
    // "Class".
    uint32_t cls = Word(base, object + kObjectClass);
    if (IsAcceptedObjectAddress(cls) && GuestObjectHasName(base, cls, "Class"))
      found = object;
  }
  state.classes[key] = {found, now};
  return found;
}

// Matches only properties declared directly in the named class; for an inherited one the caller
// must name the class that declares it.
int32_t FindPropertyOffset(const uint8_t* base, std::string_view class_name,
                           std::string_view property_name) {
  auto& state = State();
  std::string key = CacheKey(class_name, property_name);
  {
    // The lock ends with this block because FindGuestClass takes the same mutex.
    std::lock_guard lock(state.mutex);
    if (auto it = state.offsets.find(key); it != state.offsets.end())
      return it->second;
  }
  uint32_t cls = FindGuestClass(base, class_name);
  GuestProbeScope scope;
  if (!cls)
    return -1;  // not cached: the class may be loaded later
  int32_t offset = -1;
  uint32_t count = GuestObjectCount(base);
  for (uint32_t i = 0; i < count && offset < 0; ++i) {
    uint32_t object = GuestObjectAt(base, i);
    // The name test comes first because it also probes the header that the outer word is read
    // from.
    if (!GuestObjectHasName(base, object, property_name) ||
        Word(base, object + kObjectOuter) != cls ||
        !IsGuestRangeReadable(base, object, kPropertySpan)) {
      continue;
    }
    std::string type = PropertyTypeName(base, object);
    if (type.empty())
      continue;
    offset = static_cast<int32_t>(Word(base, object + kPropertyOffset));
    if (type == "BoolProperty") {
      uint32_t mask = IsGuestRangeReadable(base, object, kBoolPropertySpan)
                          ? Word(base, object + kBoolPropertyMask)
                          : 0;
      // The mask is stored before the offset, so a thread that gets the offset from the cache also
      // finds the mask.
      std::lock_guard lock(state.mutex);
      state.bool_masks[key] = mask;
    }
  }
  std::lock_guard lock(state.mutex);
  // A -1 is kept too: once the class is found, a property it lacks is not searched for again.
  state.offsets[key] = offset;
  return offset;
}

// Both outputs may be null and are filled even on failure. A property of another kind gives its
// real offset with mask 0 and returns false.
bool FindBoolProperty(const uint8_t* base, std::string_view class_name,
                      std::string_view property_name, int32_t* out_offset, uint32_t* out_mask) {
  int32_t offset = FindPropertyOffset(base, class_name, property_name);
  uint32_t mask = 0;
  {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    auto it = state.bool_masks.find(CacheKey(class_name, property_name));
    if (it != state.bool_masks.end())
      mask = it->second;
  }
  if (out_offset)
    *out_offset = offset;
  if (out_mask)
    *out_mask = mask;
  return mask != 0 && offset >= 0;
}

bool IsLiveGuestObject(const uint8_t* base, uint32_t object) {
  if (!IsReadableObject(base, object, kObjectHeaderSpan))
    return false;
  // The object names its own array slot, and that slot must point back to it; stale memory with a
  // plausible header fails here unless the slot still holds its address.
  uint32_t index = Word(base, object + kObjectIndex);
  if (index >= GuestObjectCount(base))
    return false;
  return GuestObjectAt(base, index) == object;
}

bool GuestObjectIsA(const uint8_t* base, uint32_t object, uint32_t class_object) {
  if (class_object == 0 || !IsReadableObject(base, object, kObjectHeaderSpan))
    return false;
  uint32_t current = Word(base, object + kObjectClass);
  // Compares the object's class, then each super in turn. The limit of 32 ends a chain that loops.
  for (int comparisons = 0; comparisons < 32; ++comparisons) {
    if (!IsAcceptedObjectAddress(current))
      return false;
    if (current == class_object)
      return true;
    if (!IsGuestRangeReadable(base, current, kStructSpan))
      return false;
    current = Word(base, current + kStructSuper);
  }
  return false;
}

// Collects the struct and its supers first, so one pass over the object array finds both own and
// inherited properties.
std::vector<PropertyInfo> ListObjectProperties(const uint8_t* base, uint32_t struct_object) {
  GuestProbeScope scope;
  std::vector<uint32_t> chain;
  // Stops at an unreadable struct, after 32 entries, or when a struct repeats.
  for (uint32_t s = struct_object; IsReadableObject(base, s, kStructSpan) && chain.size() < 32 &&
                                   std::find(chain.begin(), chain.end(), s) == chain.end();
       s = Word(base, s + kStructSuper)) {
    chain.push_back(s);
  }
  std::vector<PropertyInfo> properties;
  if (chain.empty())
    return properties;
  uint32_t count = GuestObjectCount(base);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t object = GuestObjectAt(base, i);
    if (!IsReadableObject(base, object, kPropertySpan))
      continue;
    uint32_t outer = Word(base, object + kObjectOuter);
    if (std::find(chain.begin(), chain.end(), outer) == chain.end())
      continue;
    std::string type = PropertyTypeName(base, object);
    if (type.empty())
      continue;
    // The outer is in the chain, so its header was already probed and its name can be read
    // directly.
    properties.push_back({GuestNameString(base, Word(base, object + kObjectName)), type,
                          GuestNameString(base, Word(base, outer + kObjectName)),
                          static_cast<int32_t>(Word(base, object + kPropertyOffset))});
  }
  // Properties with equal offsets, such as bools sharing one word, keep their object array order.
  std::stable_sort(
      properties.begin(), properties.end(),
      [](const PropertyInfo& a, const PropertyInfo& b) { return a.offset < b.offset; });
  return properties;
}

uint32_t LocalPlayerController(const uint8_t* base, std::optional<uint32_t> controller_id) {
  probe::GuestProbeScope scope;
  uint32_t engine = ProbedWord(base, kEngine);
  uint32_t players = 0, count_word = 0;
  if (!ObjectField(base, engine, kEngineLocalPlayers, players) ||
      !ObjectField(base, engine, kEngineLocalPlayerCount, count_word) ||
      !IsAcceptedObjectAddress(players))
    return 0;
  const auto count = static_cast<int32_t>(count_word);
  const int32_t examined = controller_id ? kMaxLocalPlayers : 1;
  // With an id and a count of 6, four entries are examined; a zero or negative count examines
  // none.
  for (int32_t i = 0; i < std::min(count, examined); ++i) {
    uint32_t player = ProbedWord(base, players + 4 * static_cast<uint32_t>(i));
    uint32_t id = 0, controller = 0;
    if (controller_id &&
        (!ObjectField(base, player, kLocalPlayerControllerId, id) || id != *controller_id))
      continue;
    // The first match decides: if its controller word cannot be read the answer is 0, and later
    // players are not tried.
    return ObjectField(base, player, kLocalPlayerController, controller) ? controller : 0;
  }
  return 0;
}

}  // namespace qel::ue3
