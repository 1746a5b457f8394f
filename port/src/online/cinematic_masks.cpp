/*
 * Puts hero masks on cinematic actors that have no mask component, by walking the guest's object
 * table one slice per call. ApplyCinematicMasks starts a scan while a cinematic plays, and
 * ScanPart sorts the objects into one shared struct. Once the table's end is reached, TidyUp,
 * ReadLogos and Apply run in that order within the same call. The lists hold raw guest addresses
 * gathered over several calls, which is why they are checked again before use. The hooks at the
 * end change one argument of a download call and answer two guest functions with 0.
 */
#include "online/cinematic_masks.h"

// Winsock (through the locker's header) before windows.h, as the Windows headers need it.
#include <winsock2.h>

#include <tarnrecomp_pch.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/steady_clock.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "online/mask_locker.h"
#include "online/mask_neighbours.h"

namespace qel::masks {

namespace {

constexpr int64_t kScanInterval = 1000000000;  // nanoseconds
// Layout of one texture parameter in guest memory: 28 bytes per entry, the name in the first word
// and the texture at byte 8.
constexpr uint32_t kTextureParameterSize = 28;
constexpr uint32_t kTextureParameterTexture = 8;
constexpr uint32_t kMaxTextureParameters = 16;
constexpr std::string_view kDefaultPrefix = "Default__";
constexpr uint32_t kEngineText = 0x46C;
constexpr uint32_t kEngineTextLength = 0x470;

enum ObjectKind : uint8_t { kOther, kCharacter, kCinematicActor, kStaticMeshComponent };

// The table and the applied set outlive a scan. The object lists and class_kinds are emptied when
// the next one starts, and the logos when ReadLogos runs.
struct CinematicMaskScan {
  MaskPropertyTable table;
  bool scanning = false;
  uint32_t next_index = 0;
  int64_t next_scan_time = 0;
  uint32_t actor_class = 0;
  uint32_t character_class = 0;
  uint32_t static_mesh_component_class = 0;
  std::vector<uint32_t> characters;
  std::vector<uint32_t> cinematic_actors;
  // From an owner's address to its mask component; if an owner has several, the last one scanned
  // stays.
  std::map<uint32_t, uint32_t> mask_components;
  std::map<std::string, uint32_t> class_defaults;
  std::set<uint32_t> applied;
  std::unordered_map<uint32_t, ObjectKind> class_kinds;  // of the scan under way
  uint32_t logos[2] = {0, 0};
};

// Only the game thread touches it.
CinematicMaskScan scan;

uint32_t Word(const uint8_t* base, uint32_t address) {
  return probe::ReadWordIfReadable(base, address);
}

// A null object reads as 0, so lookups can be chained: a character without a component ends up
// with mesh 0 instead of a read near address 0.
uint32_t At(const uint8_t* base, uint32_t object, int32_t offset) {
  return object == 0 ? 0 : Word(base, object + static_cast<uint32_t>(offset));
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string Name(const uint8_t* base, uint32_t object) {
  return ue3::GuestObjectPath(base, object);
}

// 1 Osgan, 0 Varek, -1 no hero.
int HeroOf(const std::string& mesh_name) {
  if (StartsWith(mesh_name, "ma_osgan"))
    return 1;
  if (StartsWith(mesh_name, "ml_varek"))
    return 0;
  return -1;
}

std::string MeshName(const uint8_t* base, uint32_t mesh) {
  return mesh == 0 ? std::string() : Name(base, mesh);
}

// Being alive is not enough, as the address may by now belong to an object of another class.
bool StillA(const uint8_t* base, uint32_t object, uint32_t cls) {
  return ue3::IsLiveGuestObject(base, object) && ue3::GuestObjectIsA(base, object, cls);
}

// What objects of a class are, tested once per class and scan: the class tests walk the class's
// whole chain of super classes, and most objects share a few hundred classes.
ObjectKind KindOf(const uint8_t* base, uint32_t object) {
  uint32_t cls = 0;
  if (!probe::TryReadWord(base, object + ue3::kObjectClass, cls) || cls == 0)
    return kOther;
  if (auto known = scan.class_kinds.find(cls); known != scan.class_kinds.end())
    return known->second;
  ObjectKind kind = kOther;
  if (ue3::GuestObjectIsA(base, object, scan.character_class))
    kind = kCharacter;
  else if (ue3::GuestObjectIsA(base, object, scan.actor_class))
    kind = kCinematicActor;
  else if (ue3::GuestObjectIsA(base, object, scan.static_mesh_component_class))
    kind = kStaticMeshComponent;
  // kOther is stored as well, so a class of no interest is also walked just once per scan.
  scan.class_kinds.emplace(cls, kind);
  return kind;
}

void ScanPart(const uint8_t* base, uint32_t from, uint32_t end) {
  const MaskPropertyTable& t = scan.table;
  for (uint32_t index = from; index < end; ++index) {
    const uint32_t object = ue3::GuestObjectAt(base, index);
    if (object == 0)
      continue;
    const ObjectKind kind = KindOf(base, object);
    if (kind == kCharacter) {
      const std::string name = Name(base, object);
      // Class default objects are filed by class name: Default__QELChar_ml_varek goes in under
      // QELChar_ml_varek, the form of key that Apply builds from a mesh name. They are templates,
      // so they stay out of the list of characters.
      if (StartsWith(name, kDefaultPrefix))
        scan.class_defaults[name.substr(kDefaultPrefix.size())] = object;
      else
        scan.characters.push_back(object);
    } else if (kind == kCinematicActor) {
      if (!StartsWith(Name(base, object), kDefaultPrefix))
        scan.cinematic_actors.push_back(object);
    } else if (kind == kStaticMeshComponent) {
      const uint32_t mesh = At(base, object, t.static_mesh);
      if (mesh != 0 && StartsWith(Name(base, mesh), "uu_mask"))
        scan.mask_components[At(base, object, t.owner)] = object;
    }
  }
}

// An object gathered in an early slice may be gone by the last one, and the steps that follow
// would read through its address.
void TidyUp(const uint8_t* base) {
  std::erase_if(scan.characters,
                [&](uint32_t o) { return !StillA(base, o, scan.character_class); });
  std::erase_if(scan.cinematic_actors,
                [&](uint32_t o) { return !StillA(base, o, scan.actor_class); });
  std::erase_if(scan.mask_components, [&](const auto& entry) {
    return !StillA(base, entry.second, scan.static_mesh_component_class);
  });
}

// Finds each hero's logo through the characters: the skeletal mesh's name gives the hero, the
// first material of the mask gives the parameters, and the one named Logo gives the texture. A
// missing link moves on to the next character. A hero without a result stays at 0.
void ReadLogos(const uint8_t* base) {
  const MaskPropertyTable& t = scan.table;
  scan.logos[0] = scan.logos[1] = 0;
  for (uint32_t character : scan.characters) {
    const uint32_t component = At(base, character, t.mesh);
    const uint32_t mesh = At(base, component, t.skeletal_mesh);
    if (component == 0 || mesh == 0)
      continue;
    const int hero = HeroOf(Name(base, mesh));
    auto mask = scan.mask_components.find(character);
    if (hero < 0 || mask == scan.mask_components.end())
      continue;
    const uint32_t materials = At(base, mask->second, t.materials);
    // A guest array is the address of its data followed, 4 bytes on, by its count.
    const uint32_t material_count = At(base, mask->second, t.materials + 4);
    if (materials == 0 || material_count == 0)
      continue;
    const uint32_t material = Word(base, materials);
    if (!ue3::IsLiveGuestObject(base, material))
      continue;
    const uint32_t parameters = At(base, material, t.texture_parameter_values);
    const uint32_t parameter_count = At(base, material, t.texture_parameter_values + 4);
    if (parameters == 0 || parameter_count == 0)
      continue;
    // Bounds the walk whatever the count word says: a count of 500 still looks at 16 entries.
    const uint32_t looked =
        parameter_count < kMaxTextureParameters ? parameter_count : kMaxTextureParameters;
    for (uint32_t i = 0; i < looked; ++i) {
      const uint32_t entry = parameters + i * kTextureParameterSize;
      if (ue3::GuestObjectName(base, Word(base, entry)) != "Logo")
        continue;
      const uint32_t texture = Word(base, entry + kTextureParameterTexture);
      // An empty Logo entry keeps the texture that an earlier character gave.
      if (texture != 0)
        scan.logos[hero] = texture;
      break;
    }
  }
}

void Apply(PPCContext& ctx, uint8_t* base, uint32_t mask_object) {
  const MaskPropertyTable& t = scan.table;
  // A new component could get a dead one's address and would then pass for done, so dead entries
  // go first.
  std::erase_if(scan.applied, [&](uint32_t c) { return !ue3::IsLiveGuestObject(base, c); });
  for (uint32_t actor : scan.cinematic_actors) {
    const uint32_t component = At(base, actor, t.skeletal_mesh_component);
    if (component == 0 || scan.applied.count(component) != 0 ||
        scan.mask_components.count(actor) != 0)
      continue;
    const std::string mesh_name = MeshName(base, At(base, component, t.skeletal_mesh));
    const int hero = HeroOf(mesh_name);
    // The mesh and the character class must share a name: mesh ml_varek needs the defaults of
    // QELChar_ml_varek, else the actor is skipped.
    auto defaults = scan.class_defaults.find("QELChar_" + mesh_name);
    if (hero < 0 || defaults == scan.class_defaults.end())
      continue;
    // The class defaults decide whether this character has a mask at all. The flag is one bit of a
    // word, hence the test with has_mask_bit.
    if ((At(base, defaults->second, t.has_mask_offset) & t.has_mask_bit) == 0)
      continue;
    const uint32_t mask_index = At(base, defaults->second, t.material_mask_index);
    // The guest is asked only when no character supplied a logo, and its answer serves the hero's
    // other actors in this pass. If it gives 0, the actor is not marked as applied, so a later
    // scan tries it again.
    if (scan.logos[hero] == 0) {
      scan.logos[hero] =
          guest::CallGuest(ctx, base, kMaskLogoFunction,
                           {mask_object, static_cast<uint64_t>(hero), 1, component, 0})
              .r3;
      if (scan.logos[hero] == 0)
        continue;
    }
    guest::CallGuest(ctx, base, kMaskSetFunction,
                     {mask_object, component, static_cast<uint64_t>(hero), mask_index, 0});
    guest::CallGuest(ctx, base, kMaskLogoSetFunction,
                     {mask_object, component, scan.logos[hero], 0, 0});
    scan.applied.insert(component);
    char line[256];
    std::snprintf(line, sizeof(line), "cinematic: %s's mask on %s (%s, slot %d)",
                  hero == 0 ? "Varek" : "Osgan", Name(base, actor).c_str(), mesh_name.c_str(),
                  static_cast<int32_t>(mask_index));
    MaskLockerLog("%s", line);
  }
}

}  // namespace

// Looks up every offset until one call finds them all, then answers from the stored table. A
// partial result is not kept as resolved: a single negative offset makes the next call look up
// everything again.
std::optional<MaskPropertyTable> ResolveMaskProperties(const uint8_t* base) {
  MaskPropertyTable& t = scan.table;
  if (t.resolved)
    return t;
  t.owner = ue3::FindPropertyOffset(base, "ActorComponent", "Owner");
  t.materials = ue3::FindPropertyOffset(base, "MeshComponent", "Materials");
  t.static_mesh = ue3::FindPropertyOffset(base, "StaticMeshComponent", "StaticMesh");
  t.skeletal_mesh = ue3::FindPropertyOffset(base, "SkeletalMeshComponent", "SkeletalMesh");
  t.mesh = ue3::FindPropertyOffset(base, "Pawn", "Mesh");
  t.skeletal_mesh_component =
      ue3::FindPropertyOffset(base, "SkeletalMeshActor", "SkeletalMeshComponent");
  t.material_mask_index = ue3::FindPropertyOffset(base, "QELCharacter", "MaterialMaskIndex");
  t.texture_parameter_values =
      ue3::FindPropertyOffset(base, "MaterialInstanceConstant", "TextureParameterValues");
  const bool has_mask =
      ue3::FindBoolProperty(base, "QELCharacter", "bHasMask", &t.has_mask_offset, &t.has_mask_bit);
  t.resolved = has_mask && t.owner >= 0 && t.materials >= 0 && t.static_mesh >= 0 &&
               t.skeletal_mesh >= 0 && t.mesh >= 0 && t.skeletal_mesh_component >= 0 &&
               t.material_mask_index >= 0 && t.texture_parameter_values >= 0;
  if (!t.resolved)
    return std::nullopt;
  return t;
}

bool CinematicScanRunning() {
  return scan.scanning;
}

// Each call does at most one slice of kObjectsPerScanFrame objects. A scan under way is carried to
// its end without asking again whether the cinematic still plays.
void ApplyCinematicMasks(PPCContext& ctx, uint8_t* base) {
  const int64_t now = steady::CounterNanoseconds();
  if (!scan.scanning) {
    if (now < scan.next_scan_time || !CinematicPlaying() || !ResolveMaskProperties(base))
      return;
    scan.actor_class = ue3::FindGuestClass(base, "SkeletalMeshActor");
    scan.character_class = ue3::FindGuestClass(base, "QELCharacter");
    scan.static_mesh_component_class = ue3::FindGuestClass(base, "StaticMeshComponent");
    // Leaves scanning false and the next scan time as it was, so the next call tries again at
    // once.
    if (scan.actor_class == 0 || scan.character_class == 0 ||
        scan.static_mesh_component_class == 0 || Word(base, kMaskObject) == 0)
      return;
    scan.characters.clear();
    scan.cinematic_actors.clear();
    scan.mask_components.clear();
    scan.class_defaults.clear();
    scan.class_kinds.clear();
    scan.next_index = 0;
    scan.scanning = true;
  }
  {
    // Ends with this block, so the scope is closed before Apply calls guest code.
    probe::GuestProbeScope probe_scope;
    // Read anew for each slice, as the table can change size between calls.
    const uint32_t count = ue3::GuestObjectCount(base);
    const uint32_t from = scan.next_index;
    // The 64-bit sum cannot wrap. With slices of 1000 and a count of 2500 the ends are 1000, 2000
    // and 2500, and the third call goes on to apply the masks.
    const uint64_t limit = static_cast<uint64_t>(from) + kObjectsPerScanFrame;
    const uint32_t end = limit < count ? static_cast<uint32_t>(limit) : count;
    if (from < end)
      ScanPart(base, from, end);
    scan.next_index = end;
    if (limit < count)
      return;
  }
  scan.scanning = false;
  scan.next_scan_time = now + kScanInterval;
  // Read again because it may have gone since the scan began. The next scan time is already set,
  // so a retry waits out the interval.
  const uint32_t mask_object = Word(base, kMaskObject);
  if (mask_object == 0)
    return;
  TidyUp(base);
  ReadLogos(base);
  Apply(ctx, base, mask_object);
}

// Changes r8 from 0 to 1 when the engine's text contains VMRFrontEnd. The guest's own function
// runs afterwards in every case.
void OnFrontEndMaskDownload(PPCContext& ctx, uint8_t* base) {
  if (static_cast<uint32_t>(ctx.r8.u64) == 0) {
    const uint32_t engine = Word(base, ue3::kEngine);
    if (engine != 0) {
      const uint32_t text = Word(base, engine + kEngineText);
      const uint32_t length = Word(base, engine + kEngineTextLength);
      // The length is bounded before it sizes the copy, and the range is probed before the bytes
      // are read, so a stray length word cannot cause a huge or failing copy.
      if (text != 0 && length >= 1 && length <= 1024 &&
          probe::IsGuestRangeReadable(base, text, length)) {
        std::string copy(length, '\0');
        for (uint32_t i = 0; i < length; ++i)
          copy[i] = static_cast<char>(guest::Read8(base, text + i));
        if (copy.size() >= 11 && copy.find("VMRFrontEnd") != std::string::npos) {
          MaskLockerLog("a mask download queued in the front end");
          ctx.r8.u64 = 1;
        }
      }
    }
  }
  __imp__sub_82C88168(ctx, base);
}

// r3 carries a PowerPC function's result, so the caller sees 0.
void GuestStub82E95D30(PPCContext& ctx, uint8_t*) {
  ctx.r3.u64 = 0;
}

void GuestStub82E95D78(PPCContext& ctx, uint8_t*) {
  ctx.r3.u64 = 0;
}

}  // namespace qel::masks

// The recompiled routine stays reachable under its __imp__ name, through which the hook passes the
// call on.
extern "C" void sub_82C88168(PPCContext& ctx, uint8_t* base) {
  qel::masks::OnFrontEndMaskDownload(ctx, base);
}

// Unlike the download hook, this one does not pass the call on.
extern "C" void sub_82E95D30(PPCContext& ctx, uint8_t* base) {
  qel::masks::GuestStub82E95D30(ctx, base);
}

extern "C" void sub_82E95D78(PPCContext& ctx, uint8_t* base) {
  qel::masks::GuestStub82E95D78(ctx, base);
}
