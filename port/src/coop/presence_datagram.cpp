/*
 * Writes and reads the text form of presence messages. Going out, key and value pairs are laid out
 * as lines in one string, which is sent either through a replaceable hook or through the shared
 * presence socket. Coming in, the bytes are cut back into type and pairs without judging what they
 * mean; the number and hex readers are applied later by whoever knows each key. The address
 * parsers share one splitting step and differ only in whether a host name may be looked up.
 */
#include "coop/presence_datagram.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <mutex>

#include "coop/invite_settings.h"
#include "coop/presence_seam.h"
#include "online/local_addresses.h"
#include "online/sockets.h"

namespace qel::invite {

namespace seam {
const Environment& CurrentEnvironment();
}  // namespace seam

std::string BuildPresenceDatagram(std::string_view type, const KeyValueList& pairs) {
  std::string text;
  // Exact final length, so the appends below do not reallocate: type "HELLO" with the pair
  // name=Bob needs 6 + 5 + 1 and then 4 + 3 + 2, 21 bytes.
  size_t size = kDatagramPrefix.size() + type.size() + 1;
  for (const auto& [key, value] : pairs)
    size += key.size() + value.size() + 2;
  text.reserve(size);
  text.append(kDatagramPrefix);
  text.append(type);
  text.push_back('\n');
  for (const auto& [key, value] : pairs) {
    text.append(key);
    text.push_back('=');
    text.append(value);
    text.push_back('\n');
  }
  return text;
}

// Both outputs are cleared first, so a false result leaves them empty. A null pointer is read as
// empty text and fails the prefix check.
bool ParseInviteMessage(const char* bytes, size_t count, std::string& type, KeyValueList& pairs) {
  type.clear();
  pairs.clear();
  std::string_view text(bytes, bytes == nullptr ? 0 : count);
  size_t line_end = text.find('\n');
  std::string_view first = text.substr(0, line_end);
  if (first.size() < kDatagramPrefix.size() ||
      first.substr(0, kDatagramPrefix.size()) != kDatagramPrefix)
    return false;
  type.assign(first.substr(kDatagramPrefix.size()));
  // Here line_end is the newline that closed the previous line; a line without one is the last.
  // The empty piece after a final newline is skipped below.
  while (line_end != std::string_view::npos) {
    size_t start = line_end + 1;
    line_end = text.find('\n', start);
    std::string_view line = text.substr(
        start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    size_t equals = line.find('=');
    if (line.empty() || equals == std::string_view::npos)
      continue;
    // Only the first "=" separates, so "a=b=c" gives the key "a" and the value "b=c". Repeated
    // keys are all kept, in order.
    pairs.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  return true;
}

void SendPresenceDatagram(PeerEnd to, const std::string& datagram) {
  const seam::Environment& environment = seam::CurrentEnvironment();
  // When the environment supplies a send function it takes the datagram instead, and the socket is
  // not touched.
  if (environment.send) {
    environment.send(to, datagram);
    return;
  }
  SOCKET s = Presence().socket.load();
  if (s == INVALID_SOCKET)
    return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The address is already in network byte order and is stored as it is; the port is in host order
  // and needs htons.
  address.sin_addr.s_addr = to.address;
  address.sin_port = htons(to.port);
  sendto(s, datagram.data(), static_cast<int>(datagram.size()), 0,
         reinterpret_cast<const sockaddr*>(&address), static_cast<int>(sizeof(address)));
}

const std::string& InstanceId() {
  // A function-local static is initialized once even when several threads call first, so they all
  // see the same id.
  static const std::string id = [] {
    uint32_t high = RandomWord();
    uint32_t low = RandomWord();
    return std::to_string(high) + std::to_string(low);
  }();
  return id;
}

std::string HexEncode(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // A plain char may be negative; without the cast the shift would give a negative index into
    // kDigits.
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

// A single bad character discards the whole result, so callers recognize a failure by the length.
// "4a4" gives the one byte 0x4a.
std::string HexDecode(std::string_view text) {
  std::string bytes;
  if (text.size() < 2)
    return bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = HexValue(text[i]);
    int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0)
      return {};
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  // An odd last character is not used, but it must still be a digit.
  if (text.size() % 2 != 0 && HexValue(text.back()) < 0)
    return {};
  return bytes;
}

// Stops at the first other character: "60x" gives 60 and "-5" gives 0.
uint64_t ReadDecimal(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Each digit shifts the value by four bits, so beyond 16 digits only the last 16 remain. "0x10"
// stops at the "x" and gives 0.
uint64_t ReadHex64(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    int digit = HexValue(c);
    if (digit < 0)
      break;
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return value;
}

std::string Hex64Text(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
  return text;
}

namespace {

// The text without blanks and tabs, split into the host and the port (qel_invite_port unless a
// port in 1..65535 follows the first ":").
bool SplitEnd(std::string_view text, std::string& host, uint16_t& port) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t')
      compact.push_back(c);
  }
  if (compact.empty())
    return false;
  port = InvitePort();
  size_t colon = compact.find(':');
  if (colon != std::string::npos) {
    // This view points into compact, so it is read before the resize below cuts the port off.
    std::string_view digits = std::string_view(compact).substr(colon + 1);
    bool all_digits = !digits.empty() && digits.size() <= 5;
    for (char c : digits)
      all_digits = all_digits && c >= '0' && c <= '9';
    // A port that cannot be used is no failure: "host:70000" still gives "host", with the default
    // port.
    uint64_t value = all_digits ? ReadDecimal(digits) : 0;
    if (value >= 1 && value <= 65535)
      port = static_cast<uint16_t>(value);
    compact.resize(colon);
  }
  host = std::move(compact);
  return true;
}

}  // namespace

bool ParseDottedEnd(std::string_view text, PeerEnd& end) {
  std::string host;
  uint16_t port = 0;
  uint32_t address = 0;
  if (!SplitEnd(text, host, port) || !zq::ParseDottedIpv4(host, address))
    return false;
  end = {address, port};
  return true;
}

bool ParseEnd(std::string_view text, PeerEnd& end) {
  std::string host;
  uint16_t port = 0;
  if (!SplitEnd(text, host, port) || host.empty())
    return false;
  uint32_t address = 0;
  // The dotted form is tried first, so a written address needs no lookup. A resolver result of 0
  // counts as not found, and end is then left unchanged.
  if (!zq::ParseDottedIpv4(host, address)) {
    address = zq::ResolveIpv4(host);
    if (address == 0)
      return false;
  }
  end = {address, port};
  return true;
}

std::vector<PeerEnd> ParseEndList(std::string_view text) {
  std::vector<PeerEnd> ends;
  size_t start = 0;
  // The start may equal the size after a trailing separator; that last piece is empty and ParseEnd
  // rejects it.
  while (start <= text.size()) {
    size_t cut = text.find_first_of(",;", start);
    std::string_view piece =
        text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    PeerEnd end;
    if (ParseEnd(piece, end))
      ends.push_back(end);
    if (cut == std::string_view::npos)
      break;
    start = cut + 1;
  }
  return ends;
}

}  // namespace qel::invite
