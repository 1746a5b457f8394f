// Reading the game's Unreal Engine 3 objects in guest memory without calling game code: the
// object array and the name table, classes by name, property offsets and bool masks by class and
// property name, live-object and class tests, names for logs and property lists. Every read goes
// through the guest readability probe (guest/guest_probe.h). Nothing here writes guest memory;
// failures are neutral results (0, -1, false, "?", empty), never a fault and never a log line.
//
// Only addresses 0x10000..0x8FFFFFFF that are multiples of 4 are taken as objects, classes or
// structs; they never need the +0x1000 rule of the high physical window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::ue3 {

// Game globals (big-endian words in the image's data).
inline constexpr uint32_t kObjectArrayData = 0x83780308u;
inline constexpr uint32_t kObjectArrayCount = 0x8378030Cu;
inline constexpr uint32_t kNameTableData = 0x8376CA34u;

// Byte offsets of the fields read from objects.
inline constexpr uint32_t kObjectIndex = 4;
inline constexpr uint32_t kObjectOuter = 40;
inline constexpr uint32_t kObjectName = 44;
inline constexpr uint32_t kObjectNameNumber = 48;
inline constexpr uint32_t kObjectClass = 52;
inline constexpr uint32_t kStructSuper = 60;
inline constexpr uint32_t kPropertyOffset = 100;
inline constexpr uint32_t kBoolPropertyMask = 128;
inline constexpr uint32_t kNameEntryText = 16;

// The game's engine object (the word at kEngine) and its local players: the engine's array of
// local-player pointers and their count (signed; only the first kMaxLocalPlayers are examined),
// and in a local player its controller id and its player controller.
inline constexpr uint32_t kEngine = 0x837B7DF4u;
inline constexpr uint32_t kEngineLocalPlayers = 0x334u;
inline constexpr uint32_t kEngineLocalPlayerCount = 0x338u;
inline constexpr uint32_t kLocalPlayerController = 0x40u;
inline constexpr uint32_t kLocalPlayerControllerId = 0x60u;
inline constexpr int32_t kMaxLocalPlayers = 4;
// LocalPlayerController's choice of the array's first entry, whatever its controller id.
inline constexpr std::nullopt_t kFirstLocalPlayer = std::nullopt;

struct PropertyInfo {
  std::string name;
  std::string type;   // the name of the property object's class ("IntProperty", ...)
  std::string owner;  // the name of the struct that declares it
  int32_t offset = 0;
};

bool IsAcceptedObjectAddress(uint32_t address);

uint32_t GuestObjectCount(const uint8_t* base);
uint32_t GuestObjectAt(const uint8_t* base, uint32_t index);
uint32_t FindGuestClass(const uint8_t* base, std::string_view class_name);
int32_t FindPropertyOffset(const uint8_t* base, std::string_view class_name,
                           std::string_view property_name);
bool FindBoolProperty(const uint8_t* base, std::string_view class_name,
                      std::string_view property_name, int32_t* out_offset, uint32_t* out_mask);
bool IsLiveGuestObject(const uint8_t* base, uint32_t object);
bool GuestObjectIsA(const uint8_t* base, uint32_t object, uint32_t class_object);
bool GuestObjectHasName(const uint8_t* base, uint32_t object, std::string_view name);
std::string GuestNameString(const uint8_t* base, uint32_t name_index);
std::string GuestObjectName(const uint8_t* base, uint32_t name_index);
std::string GuestObjectPath(const uint8_t* base, uint32_t object);
// The room GuestObjectPathText needs at most: a name's 64 characters, "_", a number, the end.
inline constexpr size_t kObjectPathSize = 80;
// GuestObjectPath written into out (cut to size - 1 characters, always ended), allocating
// nothing: for a caller that may not allocate, such as a fault handler.
void GuestObjectPathText(const uint8_t* base, uint32_t object, char* out, size_t size);
std::vector<PropertyInfo> ListObjectProperties(const uint8_t* base, uint32_t struct_object);

// The player controller (the word at kLocalPlayerController, as stored) of the first of the
// engine's first min(count, 4) local players whose controller id equals controller_id, or of the
// array's first entry for kFirstLocalPlayer. 0 when the engine, the array or a positive count is
// missing, or no local player matches. The engine, the array and each local player must be
// accepted addresses, and every word is read only when it is readable; the controller itself is
// not tested (callers that call into it test it as they need).
uint32_t LocalPlayerController(const uint8_t* base, std::optional<uint32_t> controller_id);

}  // namespace qel::ue3
