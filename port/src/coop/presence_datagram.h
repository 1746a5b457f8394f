// The presence datagram: "QELI1 " and the message type on the first line, then one "key=value"
// line per pair; the identity of this running copy ("iid"); the value forms (decimal, flag,
// hex64, hex bytes); address texts with an optional port; and the one send of a datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coop/presence_state.h"

namespace qel::invite {

inline constexpr std::string_view kDatagramPrefix = "QELI1 ";
// The receive buffer: a longer datagram does not arrive.
inline constexpr size_t kMaxDatagramBytes = 2048;

std::string BuildPresenceDatagram(std::string_view type, const KeyValueList& pairs);

// True when the first line starts with the prefix; the type is the rest of that line as it
// stands, and every later line holding "=" is a pair (key before the first "=").
bool ParseInviteMessage(const char* bytes, size_t count, std::string& type, KeyValueList& pairs);

// One datagram from the presence socket to the end; nothing without a socket; any thread.
void SendPresenceDatagram(PeerEnd to, const std::string& datagram);

// Two 32-bit random numbers in decimal, made once per process.
const std::string& InstanceId();

std::string HexEncode(std::string_view bytes);
// Pairs of hex digits; empty for fewer than two characters or any other character.
std::string HexDecode(std::string_view text);

// The leading decimal digits (0 without any); the leading hexadecimal digits.
uint64_t ReadDecimal(std::string_view text);
uint64_t ReadHex64(std::string_view text);
// "%016llx".
std::string Hex64Text(uint64_t value);

// A host name or dotted address with an optional ":port" (blanks and tabs removed; the port
// qel_invite_port unless one in 1..65535 follows); host names through the system's resolver.
bool ParseEnd(std::string_view text, PeerEnd& end);
// As ParseEnd, but a dotted address only: nothing is looked up.
bool ParseDottedEnd(std::string_view text, PeerEnd& end);
// Items separated by "," or ";"; the ones ParseEnd accepts, in order.
std::vector<PeerEnd> ParseEndList(std::string_view text);

}  // namespace qel::invite
