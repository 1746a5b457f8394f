// The relay's datagrams byte by byte: what each builder writes and what each reader accepts.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <string>
#include <vector>

#include "coop/relay_datagrams.h"

namespace qel::relay {
namespace {

// Gives the address in network order, so its bytes lie in memory as a, b, c, d on every host.
// Ports in these tests stay in host order: 0x1234 is passed as a plain number, and the builder
// puts it in network order.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return htonl((uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d);
}

// The first three letters must match exactly, while the case of the fourth tells kinds apart: K
// and k, R and r are different datagrams. A capital with a kind does not give its small letter
// one, as FRWd shows, and text shorter than four bytes has no kind.
TEST(RelayDatagrams, KindsByMagicAndLetterCase) {
  const std::pair<const char*, RelayKind> cases[] = {
      {"FRWH", RelayKind::kHello},        {"FRWW", RelayKind::kWelcome},
      {"FRWC", RelayKind::kPeerQuery},    {"FRWP", RelayKind::kPeerInfo},
      {"FRWK", RelayKind::kKnock},        {"FRWk", RelayKind::kKnockAnswer},
      {"FRWD", RelayKind::kStraightData}, {"FRWR", RelayKind::kRelayData},
      {"FRWr", RelayKind::kRelayedData},  {"FRWd", RelayKind::kNone},
      {"FRWx", RelayKind::kNone},         {"frwH", RelayKind::kNone},
      {"FRW", RelayKind::kNone},          {"", RelayKind::kNone},
  };
  for (const auto& [text, kind] : cases)
    EXPECT_EQ(KindOf(text), kind) << text;
}

TEST(RelayDatagrams, HelloCarriesAtMostEightLanEnds) {
  PlayerKey key{};
  // Sixteen different bytes, A0 to AF, so a shifted or reordered key fails the comparisons below.
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<uint8_t>(0xA0 + i);
  // A computer with no usable address: 21 bytes, n = 0.
  const std::string empty = BuildHello(key, {});
  // 4 bytes of magic, 16 of key and 1 for the count, which therefore sits at offset 20.
  ASSERT_EQ(empty.size(), 21u);
  EXPECT_EQ(empty.substr(0, 4), "FRWH");
  EXPECT_EQ(static_cast<uint8_t>(empty[4]), 0xA0);
  EXPECT_EQ(empty[20], 0);

  std::vector<RelayEnd> eleven;
  for (uint8_t n = 1; n <= 11; ++n)
    eleven.push_back({Ip(192, 168, 0, n), 0x1234});
  const std::string hello = BuildHello(key, eleven);
  // 21 bytes and 8 ends of 6 bytes each: 21 + 48 = 69. The builder leaves out the last three of
  // the eleven ends, and the count byte holds what was written, not what was passed.
  ASSERT_EQ(hello.size(), 69u);
  EXPECT_EQ(hello[20], 8);
  // Address then port, both in network order.
  EXPECT_EQ(hello.substr(21, 6), std::string("\xC0\xA8\x00\x01\x12\x34", 6));
  Hello parsed;
  ASSERT_TRUE(ParseHello(hello, parsed));
  EXPECT_EQ(parsed.key, key);
  ASSERT_EQ(parsed.lan_ends.size(), 8u);
  EXPECT_EQ(parsed.lan_ends[7], eleven[7]);
  // A count above 8, or ends missing, is no hello.
  std::string nine = hello + std::string(6, '\0');
  // The six added bytes make the length right for nine ends (21 + 54 = 75), so only the count can
  // cause the refusal.
  nine[20] = 9;
  EXPECT_FALSE(ParseHello(nine, parsed));
  // Here the count is still 8 but the last port has lost a byte.
  EXPECT_FALSE(ParseHello(hello.substr(0, 68), parsed));
}

TEST(RelayDatagrams, ReadersTakeTheirLeastLengthsAndNoLess) {
  const uint32_t peer = Ip(127, 128, 0, 5);
  const std::string welcome = BuildWelcome({Ip(127, 128, 0, 2), {Ip(10, 0, 0, 1), 4000}});
  const std::string two_ends = BuildPeerInfo(peer, {Ip(10, 0, 0, 2), 5000},
                                             {{Ip(192, 168, 1, 2), 5000}, {Ip(1, 2, 3, 4), 6}});
  // Well formed except for the peer's address, so the refusal comes from the address check alone.
  const std::string outside = BuildPeerInfo(Ip(127, 0, 0, 5), {Ip(10, 0, 0, 2), 5000}, {});
  const std::string eight_ends = BuildPeerInfo(
      peer, {Ip(10, 0, 0, 2), 5000}, std::vector<RelayEnd>(8, {Ip(192, 168, 1, 2), 5000}));
  const std::string nine_ends = BuildPeerInfo(peer, {Ip(10, 0, 0, 2), 5000},
                                              std::vector<RelayEnd>(9, {Ip(192, 168, 1, 2), 5000}));
  // 255 is the greatest count that one byte can hold.
  const std::string many_ends = BuildPeerInfo(
      peer, {Ip(10, 0, 0, 2), 5000}, std::vector<RelayEnd>(255, {Ip(192, 168, 1, 2), 5000}));
  const std::string knock = BuildKnock(false, peer, Ip(127, 128, 0, 2));
  const std::string data = BuildData(RelayKind::kRelayedData, peer, 1000, 1000, "");
  struct Case {
    const char* what;
    std::string datagram;
    bool taken;
  };
  // These lengths come first because the cases below cut datagrams one byte short of them. Peer
  // info with two ends is 4 + 4 + 6 + 1 + 2 * 6 = 27.
  ASSERT_EQ(welcome.size(), 14u);
  ASSERT_EQ(two_ends.size(), 27u);
  ASSERT_EQ(knock.size(), 12u);
  ASSERT_EQ(data.size(), 12u);
  // The lambdas capture nothing, so they convert to one plain function pointer type, and a single
  // loop can run readers whose results have different types.
  const std::vector<std::pair<Case, bool (*)(std::string_view)>> cases = {
      {{"welcome of 14", welcome, true},
       [](std::string_view s) {
         Welcome w;
         return ParseWelcome(s, w);
       }},
      {{"welcome of 13", welcome.substr(0, 13), false},
       [](std::string_view s) {
         Welcome w;
         return ParseWelcome(s, w);
       }},
      {{"peer info n=2 in 27", two_ends, true},
       [](std::string_view s) {
         PeerInfo p;
         return ParsePeerInfo(s, p);
       }},
      {{"peer info n=2 in 26", two_ends.substr(0, 26), false},
       [](std::string_view s) {
         PeerInfo p;
         return ParsePeerInfo(s, p);
       }},
      {{"peer info n=8", eight_ends, true},
       [](std::string_view s) {
         PeerInfo p;
         return ParsePeerInfo(s, p);
       }},
      {{"peer info n=9, more LAN ends than a client reports", nine_ends, false},
       [](std::string_view s) {
         PeerInfo p;
         return ParsePeerInfo(s, p);
       }},
      {{"peer info n=255", many_ends, false},
       [](std::string_view s) {
         PeerInfo p;
         return ParsePeerInfo(s, p);
       }},
      {{"peer info outside 127.128/10", outside, false},
       [](std::string_view s) {
         PeerInfo p;
         return ParsePeerInfo(s, p);
       }},
      {{"knock of 11", knock.substr(0, 11), false},
       [](std::string_view s) {
         Knock k;
         return ParseKnock(s, k);
       }},
      {{"query of 7", BuildPeerQuery(peer).substr(0, 7), false},
       [](std::string_view s) {
         uint32_t a;
         return ParsePeerQuery(s, a);
       }},
      {{"knock read as data", knock, false},
       [](std::string_view s) {
         // A knock is 12 bytes, as long as data with an empty payload, so its length would do and
         // the magic must refuse it.
         Data d;
         return ParseData(s, d);
       }},
  };
  for (const auto& [c, read] : cases)
    EXPECT_EQ(read(c.datagram), c.taken) << c.what;

  Welcome w;
  PeerInfo p;
  Knock k;
  Data d;
  LocalDatagram l;
  uint32_t asked = 0;

  ASSERT_TRUE(ParseWelcome(welcome, w));
  EXPECT_EQ(w.virtual_address, Ip(127, 128, 0, 2));
  EXPECT_EQ(EndText(w.public_end), "10.0.0.1:4000");
  ASSERT_TRUE(ParsePeerInfo(two_ends, p));
  // The public end comes first and the two LAN ends follow it, so ends[2] is the second LAN end.
  ASSERT_EQ(p.ends.size(), 3u);
  EXPECT_EQ(EndText(p.ends[0]), "10.0.0.2:5000");
  EXPECT_EQ(EndText(p.ends[2]), "1.2.3.4:6");
  ASSERT_TRUE(ParseKnock(BuildKnock(true, peer, 7), k));
  EXPECT_TRUE(k.answer);
  EXPECT_EQ(k.sender, peer);
  ASSERT_TRUE(ParsePeerQuery(BuildPeerQuery(peer), asked));
  EXPECT_EQ(asked, peer);

  // Relayed data of 11 bytes has fewer than 4 bytes after its head: no local datagram.
  ASSERT_TRUE(ParseData(data.substr(0, 11), d));
  EXPECT_FALSE(ParseLocalDatagram(d.rest, l));
  // An empty payload travels as 12 bytes and is an empty datagram.
  ASSERT_TRUE(ParseData(data, d));
  ASSERT_TRUE(ParseLocalDatagram(d.rest, l));
  EXPECT_EQ(l.payload.size(), 0u);
  // The ports differ in every byte, so swapped bytes or swapped ports would show. The explicit
  // length of 3 keeps the zero byte inside the payload, which must not end it.
  const std::string carried =
      BuildData(RelayKind::kStraightData, peer, 0xABCD, 18491, std::string("x\0y", 3));
  ASSERT_TRUE(ParseData(carried, d));
  ASSERT_TRUE(ParseLocalDatagram(d.rest, l));
  EXPECT_EQ(l.source_port, 0xABCD);
  EXPECT_EQ(l.destination_port, 18491);
  EXPECT_EQ(l.payload, std::string_view("x\0y", 3));
}

// A /10 fixes the top two bits of the second number at 10, which leaves 128 to 191. The cases take
// both edges, the neighbours 127 and 192, and a wrong first number with a fitting second.
TEST(RelayDatagrams, VirtualAddressesAreThoseOf127_128Slash10) {
  EXPECT_TRUE(IsVirtualAddress(Ip(127, 128, 0, 1)));
  EXPECT_TRUE(IsVirtualAddress(Ip(127, 191, 255, 255)));
  EXPECT_FALSE(IsVirtualAddress(Ip(127, 192, 0, 1)));
  EXPECT_FALSE(IsVirtualAddress(Ip(127, 127, 0, 1)));
  EXPECT_FALSE(IsVirtualAddress(Ip(127, 64, 0, 1)));  // the Steam bridge's
  EXPECT_FALSE(IsVirtualAddress(Ip(126, 128, 0, 1)));
  EXPECT_FALSE(IsVirtualAddress(Ip(192, 168, 1, 5)));
}

}  // namespace
}  // namespace qel::relay
