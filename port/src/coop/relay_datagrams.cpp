/*
 * Turns the relay's messages into byte strings and back. Each builder starts from the four-byte
 * magic and appends its fields in wire order; each reader of a whole datagram checks kind and
 * length first, because the Get helpers read at fixed offsets without a bounds check. A data
 * datagram is read in two steps: ParseData takes off magic and virtual address, then
 * ParseLocalDatagram splits what is left into ports and payload. Both return views into the
 * caller's bytes, which must outlive the results. No state is kept between calls.
 */
#include "coop/relay_datagrams.h"

#include <cstring>

#include "online/sockets.h"

namespace qel::relay {
namespace {

void PutAddress(std::string& out, uint32_t address) {
  char bytes[4];
  std::memcpy(bytes, &address, 4);  // network order as it stands
  out.append(bytes, 4);
}

void PutPort(std::string& out, uint16_t port) {
  // High byte first by shifting, so the result does not depend on the machine's byte order: port
  // 1000 (0x03E8) goes out as 03 E8.
  out += static_cast<char>(port >> 8);
  out += static_cast<char>(port & 0xFF);
}

void PutEnd(std::string& out, RelayEnd end) {
  PutAddress(out, end.address);
  PutPort(out, end.port);
}

uint32_t GetAddress(std::string_view bytes, size_t at) {
  uint32_t address = 0;
  // Copied rather than read through a pointer, since the offset need not be aligned for a 32-bit
  // load. The caller has made sure that four bytes are there.
  std::memcpy(&address, bytes.data() + at, 4);
  return address;
}

uint16_t GetPort(std::string_view bytes, size_t at) {
  // The casts to uint8_t come first because char may be signed: a low byte of E8 would otherwise
  // extend to a negative number and set the whole high byte.
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) |
                               static_cast<uint8_t>(bytes[at + 1]));
}

RelayEnd GetEnd(std::string_view bytes, size_t at) {
  return {GetAddress(bytes, at), GetPort(bytes, at + 4)};
}

std::string Magic(char letter) {
  return std::string("FRW") + letter;
}

char DataLetter(RelayKind kind) {
  switch (kind) {
    case RelayKind::kRelayData:
      return 'R';
    case RelayKind::kRelayedData:
      return 'r';
    // A kind that is not one of the two relay kinds is written as straight data.
    default:
      return 'D';
  }
}

}  // namespace

bool IsVirtualAddress(uint32_t address) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address);
  return bytes[0] == 127 && (bytes[1] & 0xC0) == 0x80;
}

RelayKind KindOf(std::string_view datagram) {
  // The length test comes first, so that the letter at index 3 can be read below.
  if (datagram.size() < 4 || datagram.compare(0, 3, "FRW") != 0)
    return RelayKind::kNone;
  switch (datagram[3]) {
    case 'H':
      return RelayKind::kHello;
    case 'W':
      return RelayKind::kWelcome;
    case 'C':
      return RelayKind::kPeerQuery;
    case 'P':
      return RelayKind::kPeerInfo;
    case 'K':
      return RelayKind::kKnock;
    case 'k':
      return RelayKind::kKnockAnswer;
    case 'D':
      return RelayKind::kStraightData;
    case 'R':
      return RelayKind::kRelayData;
    case 'r':
      return RelayKind::kRelayedData;
    default:
      return RelayKind::kNone;
  }
}

std::string BuildHello(const PlayerKey& key, const std::vector<RelayEnd>& lan_ends) {
  // Ends past the eighth are dropped here, as ParseHello refuses a larger count.
  const size_t n = lan_ends.size() < kMaxLanEnds ? lan_ends.size() : kMaxLanEnds;
  std::string out = Magic('H');
  out.append(reinterpret_cast<const char*>(key.data()), key.size());
  out += static_cast<char>(n);
  for (size_t i = 0; i < n; ++i)
    PutEnd(out, lan_ends[i]);
  return out;
}

std::string BuildWelcome(const Welcome& welcome) {
  std::string out = Magic('W');
  PutAddress(out, welcome.virtual_address);
  PutEnd(out, welcome.public_end);
  return out;
}

std::string BuildPeerQuery(uint32_t virtual_address) {
  std::string out = Magic('C');
  PutAddress(out, virtual_address);
  return out;
}

std::string BuildPeerInfo(uint32_t virtual_address, RelayEnd public_end,
                          const std::vector<RelayEnd>& lan_ends) {
  // The count travels in one byte, hence 255. ParsePeerInfo takes no more than kMaxLanEnds of
  // them.
  const size_t n = lan_ends.size() < 255 ? lan_ends.size() : 255;
  std::string out = Magic('P');
  PutAddress(out, virtual_address);
  PutEnd(out, public_end);
  out += static_cast<char>(n);
  for (size_t i = 0; i < n; ++i)
    PutEnd(out, lan_ends[i]);
  return out;
}

std::string BuildKnock(bool answer, uint32_t sender, uint32_t receiver) {
  std::string out = Magic(answer ? 'k' : 'K');
  PutAddress(out, sender);
  PutAddress(out, receiver);
  return out;
}

std::string BuildData(RelayKind kind, uint32_t virtual_address, uint16_t source_port,
                      uint16_t destination_port, std::string_view payload) {
  std::string out = Magic(DataLetter(kind));
  // 12 is the magic (4), the virtual address (4) and the two ports (2 each).
  out.reserve(12 + payload.size());
  PutAddress(out, virtual_address);
  PutPort(out, source_port);
  PutPort(out, destination_port);
  out.append(payload);
  return out;
}

bool ParseHello(std::string_view datagram, Hello& out) {
  if (KindOf(datagram) != RelayKind::kHello || datagram.size() < kHelloBytes)
    return false;
  // The count byte follows the magic (4) and the key (16). It is the last of the 21 fixed bytes,
  // so the ends start at kHelloBytes; two of them need 33 bytes in all. Bytes beyond that are
  // ignored.
  const size_t n = static_cast<uint8_t>(datagram[20]);
  if (n > kMaxLanEnds || datagram.size() < kHelloBytes + 6 * n)
    return false;
  // Nothing is written to the result before all checks have passed, so a refused datagram leaves
  // it as it was.
  std::memcpy(out.key.data(), datagram.data() + 4, out.key.size());
  out.lan_ends.clear();
  for (size_t i = 0; i < n; ++i)
    out.lan_ends.push_back(GetEnd(datagram, kHelloBytes + 6 * i));
  return true;
}

bool ParseWelcome(std::string_view datagram, Welcome& out) {
  if (KindOf(datagram) != RelayKind::kWelcome || datagram.size() < kWelcomeBytes)
    return false;
  out.virtual_address = GetAddress(datagram, 4);
  out.public_end = GetEnd(datagram, 8);
  return true;
}

bool ParsePeerQuery(std::string_view datagram, uint32_t& virtual_address) {
  if (KindOf(datagram) != RelayKind::kPeerQuery || datagram.size() < kPeerQueryBytes)
    return false;
  virtual_address = GetAddress(datagram, 4);
  return true;
}

bool ParsePeerInfo(std::string_view datagram, PeerInfo& out) {
  if (KindOf(datagram) != RelayKind::kPeerInfo || datagram.size() < kPeerInfoBytes)
    return false;
  // A client reports at most eight LAN ends: more are nobody's, and each would be knocked at.
  const size_t n = static_cast<uint8_t>(datagram[14]);
  if (n > kMaxLanEnds || datagram.size() < kPeerInfoBytes + 6 * n)
    return false;
  // Read into a local first: an address outside the virtual range is refused before the caller's
  // result is touched.
  const uint32_t virtual_address = GetAddress(datagram, 4);
  if (!IsVirtualAddress(virtual_address))
    return false;
  out.virtual_address = virtual_address;
  out.ends.clear();
  out.ends.push_back(GetEnd(datagram, 8));
  for (size_t i = 0; i < n; ++i)
    out.ends.push_back(GetEnd(datagram, kPeerInfoBytes + 6 * i));
  return true;
}

bool ParseKnock(std::string_view datagram, Knock& out) {
  const RelayKind kind = KindOf(datagram);
  if ((kind != RelayKind::kKnock && kind != RelayKind::kKnockAnswer) ||
      datagram.size() < kKnockBytes)
    return false;
  out.answer = kind == RelayKind::kKnockAnswer;
  out.sender = GetAddress(datagram, 4);
  out.receiver = GetAddress(datagram, 8);
  return true;
}

bool ParseData(std::string_view datagram, Data& out) {
  const RelayKind kind = KindOf(datagram);
  if ((kind != RelayKind::kStraightData && kind != RelayKind::kRelayData &&
       kind != RelayKind::kRelayedData) ||
      datagram.size() < kDataHeadBytes)
    return false;
  out.virtual_address = GetAddress(datagram, 4);
  out.rest = datagram.substr(kDataHeadBytes);
  return true;
}

bool ParseLocalDatagram(std::string_view rest, LocalDatagram& out) {
  // Exactly four bytes are enough: the payload is then empty, and the datagram still counts as
  // good.
  if (rest.size() < kDataPortsBytes)
    return false;
  out.source_port = GetPort(rest, 0);
  out.destination_port = GetPort(rest, 2);
  out.payload = rest.substr(kDataPortsBytes);
  return true;
}

std::string EndText(RelayEnd end) {
  return zq::DottedIpv4(end.address) + ":" + std::to_string(end.port);
}

}  // namespace qel::relay
