// The framing of the emulated publisher services: a 12-byte header (four tag bytes, a type
// word, the whole packet's length, all big-endian) and a payload of "key=value" lines ended by
// LF and closed by one NUL. Pure functions over bytes; the connection loop feeds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "online/zq_fields.h"

namespace qel::zq {

inline constexpr size_t kHeaderBytes = 12;
inline constexpr uint32_t kMaxPacketBytes = 0x100000;  // 1 MiB, header included
// More pairs than the largest request of any service can hold (16 users of 1024 stats, three
// pairs each, and their counts); a packet with more is hostile.
inline constexpr size_t kMaxPairsPerPacket = 65536;

struct ServicePacket {
  std::string tag;  // the four header bytes as they came
  uint32_t type = 0;
  KeyValueList payload;
};

// Reads payload lines up to the first NUL: a line with "=" gives a pair split at the first "=",
// others are dropped; nothing is trimmed. False when more than max_pairs pairs are found (the
// list then holds the first max_pairs).
bool ParsePayload(std::string_view bytes, KeyValueList& pairs,
                  size_t max_pairs = kMaxPairsPerPacket);

// One whole packet: the tag cut or padded with spaces to four bytes, the type word, the length,
// the pairs as "key=value\n" and one NUL.
std::string BuildPacket(std::string_view tag, uint32_t type, const KeyValueList& pairs);

// The pairs as log text: "key=value" separated by spaces, values over 48 characters cut to 48
// and "...". Values of secret keys (the login key, a game's secret and its game key) are shown as
// "<hidden>".
std::string PayloadLogText(const KeyValueList& pairs);

// The send log marker: " (error)" for a type word with bit 31 clear and a non-zero low 24 bits.
const char* ErrorMarker(uint32_t type);

// A type word from four ASCII letters, as the services' error codes are written ("ngam").
constexpr uint32_t FourCc(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}

// The bytes received and not yet handed out as packets.
struct FrameReader {
  std::string bytes;
  size_t start = 0;  // bytes before it are consumed
};

enum class FrameStatus {
  kPacket,     // one packet taken from the front
  kNeedMore,   // not a whole packet yet
  kBadLength,  // the declared length is outside 12 .. 1 MiB
  kTooManyPairs,
};

void AppendBytes(FrameReader& reader, const char* data, size_t size);
size_t PendingBytes(const FrameReader& reader);

// Takes the next packet. On kBadLength, length holds the declared length and nothing is consumed
// (the caller dumps and drops the bytes). On kTooManyPairs the packet is consumed.
FrameStatus NextPacket(FrameReader& reader, ServicePacket& packet, uint32_t& length);

// The first 64 pending bytes as "%02X " each.
std::string HexDump(const FrameReader& reader);

void ClearFrames(FrameReader& reader);

}  // namespace qel::zq
