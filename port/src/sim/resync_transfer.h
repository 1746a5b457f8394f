// The state that desync correction compares and copies: a byte record of the pawns (in name
// order, with their watched fields and their controllers') and of the rand states, hashed by both
// machines every 60 frames (digest mode) and sent by the host in full on a correction frame, in
// packets of hexadecimal text. The partner waits for the packets and overwrites its own pawns,
// controllers and rand states with the host's; pawns found or alive on one machine only are left
// out, and from then on excluded from the digests of both.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qel::resync {

inline constexpr uint32_t kMaxStatePawns = 1024;
inline constexpr size_t kPacketBytes = 600;
inline constexpr size_t kMaxPackets = 256;
inline constexpr uint64_t kStateWaitNs = 1500000000ull;
inline constexpr uint64_t kAskEveryNs = 100000000ull;
inline constexpr size_t kStateHeaderBytes = 12;

struct WatchedField {
  const char* class_name;
  const char* property_name;
  uint32_t words;  // 0: a one-byte field carried as one word
  int32_t extra_offset = 0;
  int32_t offset = -1;
  uint32_t class_object = 0;
};

enum class StateMode { kDigest, kFull };

// The property's offset plus the row's extra offset; -1 when the class or property is missing.
int32_t FindFieldOffset(const uint8_t* base, const WatchedField& field);

// Once per level: the offsets, classes and word counts, with the "#" lines of "resync.log".
// True when the six base offsets were all found.
bool ResolveFields(const uint8_t* base);

// The own pawns by object name (at most 1024, from the local controller's world's pawn list).
std::map<std::string, uint32_t> CollectPawns(const uint8_t* base);

void SerializeState(std::vector<uint8_t>& out, uint32_t r13, const uint8_t* base,
                    const std::set<std::string>* leave_out, StateMode mode);

// The 64-bit FNV-1a of the bytes.
uint64_t StateDigest(const std::vector<uint8_t>& bytes);

// Host, on the correction frame: the full state, sent in packets and kept for resends.
void SendResyncState(uint32_t r13, uint8_t* base, uint32_t frame);
// One "RSB"; any thread (resends run on the presence thread).
void SendStatePacket(uint32_t frame, size_t index, size_t count, const std::string& packet);

// Partner, on the correction frame: waits at most 1.5 s for the host's state and applies it.
void ApplyResyncState(PPCContext& ctx, uint8_t* base, uint32_t frame);

// Decodes lower-case hexadecimal text; false for an odd length or any other character.
bool DecodeHex(const std::string& text, std::vector<uint8_t>& out);

// The application alone, of a record already gathered (tests and fuzzing).
void ApplyStateRecord(PPCContext& ctx, uint8_t* base, uint32_t frame,
                      const std::vector<uint8_t>& record);

}  // namespace qel::resync
