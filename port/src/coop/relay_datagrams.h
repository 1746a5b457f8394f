// The Ferrowind relay's datagrams: a four-byte magic "FRW" + letter, then fixed fields with
// addresses and ports in network byte order and no length, version or checksum. The relay
// client builds and reads them here; so does a server in tests. Pure functions, any thread.
//
//   FRWH hello        client -> server   key(16) n(1) n LAN ends(6 each)        21 + 6n bytes
//   FRWW welcome      server -> client   virtual(4) public address(4) port(2)   at least 14
//   FRWC peer query   client -> server   virtual(4)                             8
//   FRWP peer info    server -> client   virtual(4) public end(6) n(1) n ends   at least 15 + 6n
//   FRWK / FRWk       client -> client   sender virtual(4) receiver virtual(4)  12 (knock, answer)
//   FRWD / FRWR / FRWr                   virtual(4) source port(2) destination port(2) payload
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::relay {

using PlayerKey = std::array<uint8_t, 16>;

// An IPv4 end: address in network order, port in host order.
struct RelayEnd {
  uint32_t address = 0;
  uint16_t port = 0;
  bool operator==(const RelayEnd& other) const = default;
  bool operator<(const RelayEnd& other) const {
    return address != other.address ? address < other.address : port < other.port;
  }
};

enum class RelayKind {
  kNone,  // shorter than 4 bytes, not "FRW", or a letter of no kind
  kHello,
  kWelcome,
  kPeerQuery,
  kPeerInfo,
  kKnock,
  kKnockAnswer,
  kStraightData,
  kRelayData,    // "FRWR", to the server
  kRelayedData,  // "FRWr", from the server
};

constexpr size_t kMaxLanEnds = 8;
constexpr size_t kHelloBytes = 21;
constexpr size_t kWelcomeBytes = 14;
constexpr size_t kPeerQueryBytes = 8;
constexpr size_t kPeerInfoBytes = 15;
constexpr size_t kKnockBytes = 12;
constexpr size_t kDataHeadBytes = 8;   // magic and virtual address: then ports and payload
constexpr size_t kDataPortsBytes = 4;  // source and destination port before the payload
constexpr size_t kMaxPayloadBytes = 65532;

// 127.128.0.0/10: first byte 127, second 128 to 191 (network-order address).
bool IsVirtualAddress(uint32_t address);

RelayKind KindOf(std::string_view datagram);

struct Welcome {
  uint32_t virtual_address = 0;
  RelayEnd public_end;
};

struct PeerInfo {
  uint32_t virtual_address = 0;
  std::vector<RelayEnd> ends;  // the public end first, then the LAN ends
};

struct Hello {
  PlayerKey key{};
  std::vector<RelayEnd> lan_ends;
};

struct Knock {
  bool answer = false;  // "FRWk"
  uint32_t sender = 0;
  uint32_t receiver = 0;
};

// "FRWD", "FRWR" or "FRWr": the virtual address of byte 4, and bytes 8 on (ports and payload).
struct Data {
  uint32_t virtual_address = 0;
  std::string_view rest;
};

// The ports and payload of a data datagram's rest; false below 4 bytes.
struct LocalDatagram {
  uint16_t source_port = 0;
  uint16_t destination_port = 0;
  std::string_view payload;
};

// Builders. A hello carries at most the first eight LAN ends.
std::string BuildHello(const PlayerKey& key, const std::vector<RelayEnd>& lan_ends);
std::string BuildWelcome(const Welcome& welcome);
std::string BuildPeerQuery(uint32_t virtual_address);
std::string BuildPeerInfo(uint32_t virtual_address, RelayEnd public_end,
                          const std::vector<RelayEnd>& lan_ends);
std::string BuildKnock(bool answer, uint32_t sender, uint32_t receiver);
// kind is kStraightData, kRelayData or kRelayedData.
std::string BuildData(RelayKind kind, uint32_t virtual_address, uint16_t source_port,
                      uint16_t destination_port, std::string_view payload);

// Readers: false for the wrong kind or too few bytes. The peer information's virtual address
// must be one of 127.128.0.0/10, and all n of its LAN ends must be there; in both a hello and a
// peer information n must be at most 8 and the ends all there.
bool ParseHello(std::string_view datagram, Hello& out);
bool ParseWelcome(std::string_view datagram, Welcome& out);
bool ParsePeerQuery(std::string_view datagram, uint32_t& virtual_address);
bool ParsePeerInfo(std::string_view datagram, PeerInfo& out);
bool ParseKnock(std::string_view datagram, Knock& out);
bool ParseData(std::string_view datagram, Data& out);
bool ParseLocalDatagram(std::string_view rest, LocalDatagram& out);

// "a.b.c.d:port".
std::string EndText(RelayEnd end);

}  // namespace qel::relay
