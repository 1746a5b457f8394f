// Random and truncated frames against the framing and against every handler of the live
// services: nothing crashes, memory stays bounded, and the store and its file stay whole.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "online/service_store.h"
#include "service_client.h"

namespace qel::zq::testing {
namespace {

std::string RandomText(std::mt19937& rng, size_t max) {
  static const char kAlphabet[] = "aZ09=.\t\r\n\x01\x00\xFFu[]skvo-";
  std::string text(rng() % (max + 1), ' ');
  // The size of the array counts past the NUL in its middle, where strlen would stop, so that NUL,
  // \xFF and the letters after them are drawn too. The minus one leaves out only the closing NUL.
  for (char& c : text)
    c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
  return text;
}

// A packet that a handler takes apart: a known tag and transaction, keys the handlers read, and
// numbers from harmless to hostile.
std::string RandomPacket(std::mt19937& rng) {
  static const std::pair<const char*, const char*> kRequests[] = {{"fsys", "Hello"},
                                                                  {"fsys", "Ping"},
                                                                  {"fsys", "GetPingSites"},
                                                                  {"fsys", "Goodbye"},
                                                                  {"acct", "NuXBL360Login"},
                                                                  {"acct", "NuGetEntitlements"},
                                                                  {"acct", "NuGrantEntitlement"},
                                                                  {"acct", "GetLockerURL"},
                                                                  {"asso", "GetAssociations"},
                                                                  {"rank", "UpdateStats"},
                                                                  {"rank", "GetStats"},
                                                                  {"AUTH", ""},
                                                                  {"PING", ""},
                                                                  {"zzzz", "What"}};
  static const char* kKeys[] = {"xuid",      "gamertag",  "u.[]",           "u.0.o",   "u.0.s.[]",
                                "u.0.s.0.k", "u.0.s.0.v", "u.0.s.0.ut",     "keys.[]", "keys.0",
                                "owner",     "groupName", "entitlementTag", "ID",      "lkey"};
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds; -1 and x try a
  // sign and a text without digits.
  static const char* kNumbers[] = {"0",  "1", "16", "1024", "5000", "18446744073709551616",
                                   "-1", "x"};
  const auto& [tag, txn] = kRequests[rng() % std::size(kRequests)];
  KeyValueList pairs{{"TXN", txn}};
  for (size_t n = rng() % 12; n > 0; --n) {
    std::string value = rng() % 2 ? kNumbers[rng() % std::size(kNumbers)] : RandomText(rng, 40);
    pairs.emplace_back(kKeys[rng() % std::size(kKeys)], value);
  }
  std::string packet = BuildPacket(tag, static_cast<uint32_t>(rng()), pairs);
  // Three of the six draws land in the default case, so about half of the packets stay whole and
  // can get past the framing to the handlers.
  switch (rng() % 6) {
    case 0:  // truncated
      packet.resize(rng() % packet.size());
      break;
    case 1:  // a byte flipped, maybe in the header
      // One bit changes. In bytes 8 to 11, which hold the big-endian length, that makes the frame
      // claim more or fewer bytes than it has.
      packet[rng() % packet.size()] ^= static_cast<char>(1u << (rng() % 8));
      break;
    case 2:  // noise
      packet = RandomText(rng, 64);
      break;
    default:
      break;
  }
  return packet;
}

// The second number of statm is the resident size in pages, counted here as 4096 bytes each: 51200
// pages give 200. If the file cannot be read, both counts stay 0.
size_t ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096 / (1 << 20);
}

TEST(ServiceFramingFuzz, ReaderStaysBoundedOnRandomStreams) {
  std::mt19937 rng(20260101);
  for (int stream = 0; stream < 200; ++stream) {
    FrameReader reader;
    for (int step = 0; step < 50; ++step) {
      // Chunks follow one another in the same reader, so a truncated packet takes its missing
      // bytes from the start of the next chunk.
      std::string chunk = rng() % 3 ? RandomPacket(rng) : RandomText(rng, 300);
      AppendBytes(reader, chunk.data(), chunk.size());
      ServicePacket packet;
      uint32_t length = 0;
      FrameStatus status;
      // A packet with too many pairs has been consumed all the same, so draining goes on after it
      // as after a good one. Other statuses end the loop.
      while ((status = NextPacket(reader, packet, length)) == FrameStatus::kPacket ||
             status == FrameStatus::kTooManyPairs) {
        EXPECT_EQ(packet.tag.size(), 4u);
        EXPECT_LE(packet.payload.size(), kMaxPairsPerPacket);
      }
      if (status == FrameStatus::kBadLength) {
        // The length counts the 12 header bytes (tag, transaction and the length itself), so a
        // smaller one is impossible. Refusing a length from 12 to kMaxPacketBytes would fail here.
        EXPECT_TRUE(length < 12 || length > kMaxPacketBytes);
        break;  // the connection would close here
      }
      EXPECT_LE(PendingBytes(reader), kMaxPacketBytes + 16384);
    }
  }
}

TEST(ServiceFramingFuzz, PairFloodIsRefused) {
  FrameReader reader;
  std::string payload;
  // The last step adds 3 bytes, so the payload ends at least 14 bytes below the limit and, with
  // its header, the frame at least 2 below. The length is therefore legal, and only the number of
  // pairs is left to refuse.
  while (payload.size() < kMaxPacketBytes - 16)
    payload += "a=\n";
  std::string packet = BuildPacket("rank", 0, {});
  packet = packet.substr(0, 8);
  uint32_t length = static_cast<uint32_t>(12 + payload.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    packet.push_back(static_cast<char>(length >> shift));
  packet += payload;
  AppendBytes(reader, packet.data(), packet.size());
  ServicePacket parsed;
  uint32_t declared = 0;
  EXPECT_EQ(NextPacket(reader, parsed, declared), FrameStatus::kTooManyPairs);
  // The pairs up to the cap are kept and the rest dropped, so the result does not grow with the
  // flood.
  EXPECT_EQ(parsed.payload.size(), kMaxPairsPerPacket);
}

TEST_F(ServicesTest, RandomFramesHarmNoHandler) {
  // The owner stays connected through the noise and the flood, so the query near the end also
  // shows that this session outlived them.
  ServiceClient owner = Login("Owner", "1000");
  owner.Ask("rank", 1,
            {{"TXN", "UpdateStats"},
             {"u.[]", "1"},
             {"u.0.s.[]", "1"},
             {"u.0.s.0.k", "kills"},
             {"u.0.s.0.v", "3"}});
  const size_t resident_before = ResidentMegabytes();

  // Each login connection ends with a line of its own: closed, or refused while the port's
  // places were all held.
  auto login_connections_done = [] {
    return CountLogLines([](std::string_view line) {
      const bool closed = line.starts_with("KOVL[") && line.ends_with("] closed");
      const bool refused =
          line.starts_with("KOVL: ") && line.find(", refusing ") != std::string_view::npos;
      return closed || refused;
    });
  };
  const size_t done_before = login_connections_done();
  size_t login_clients = 0;
  std::mt19937 rng(4242);
  for (int round = 0; round < 150; ++round) {
    ServiceClient client;
    const bool login = rng() % 2;
    login_clients += login ? 1 : 0;
    ASSERT_TRUE(client.Connect(login ? ports_.login : ports_.messenger));
    for (size_t n = 1 + rng() % 6; n > 0; --n)
      client.SendRaw(RandomPacket(rng));
  }
  // Their connections have all ended, so that the flood is not refused for a place that one of
  // them still holds, however slowly a loaded machine lets their threads run.
  const auto until = std::chrono::steady_clock::now() + kGenerousPatience;
  while (login_connections_done() < done_before + login_clients &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(login_connections_done(), done_before + login_clients);
  // A flood of pairs closes its connection.
  {
    ServiceClient flood;
    ASSERT_TRUE(flood.Connect(ports_.login));
    std::string payload;
    // 75000 pairs of 8 bytes make exactly 600000. With the header and the closing NUL the declared
    // length is 600013, or 00 09 27 CD on the wire.
    while (payload.size() < 600000)
      payload += "u.[]=16\n";
    std::string packet = BuildPacket("rank", 0, {{"TXN", "UpdateStats"}});
    std::string header = packet.substr(0, 8);
    uint32_t length = static_cast<uint32_t>(12 + payload.size() + 1);
    for (int shift = 24; shift >= 0; shift -= 8)
      header.push_back(static_cast<char>(length >> shift));
    flood.SendRaw(header + payload + '\0');
    EXPECT_TRUE(flood.WaitClosed(kGenerousPatience));
    EXPECT_TRUE(WaitForLog("pairs from 127.0.0.1:", 1, kGenerousPatience));
  }

  // The services still answer, the owner's records are as they were, the file is whole.
  ServicePacket stats =
      owner.Ask("rank", 2, {{"TXN", "GetStats"}, {"keys.[]", "1"}, {"keys.0", "kills"}});
  EXPECT_EQ(FieldValue(stats.payload, "stats.0.value", ""), "3");
  ServiceClient messenger;
  ASSERT_TRUE(messenger.Connect(ports_.messenger));
  EXPECT_EQ(messenger.Ask("AUTH", 0, {}).tag, "AUTH");

  std::string file = ReadText("zq_server_data.txt");
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "a row without its line end";
    std::string row = file.substr(start, end - start);
    size_t tabs = std::count(row.begin(), row.end(), '\t');
    // A stat row such as S, 1000, kills, 3 has four fields and so three tabs. A tab let through
    // from a fuzzed name or value would raise the count.
    EXPECT_TRUE((row[0] == 'S' && tabs == 3) || (row[0] == 'E' && tabs == 6)) << row;
    EXPECT_EQ(row.find('\n'), std::string::npos);
    start = end + 2;
  }
  // A second store filled from the file must format to the same text as the live one, which shows
  // that no record is only in memory or only on disk.
  ServiceStore reloaded;
  LoadZqServerData(reloaded);
  WithZqData([&](ServiceStore& store) {
    EXPECT_EQ(FormatZqServerData(reloaded), FormatZqServerData(store));
  });
  // Added on the right rather than subtracted on the left, since the unsigned difference would
  // wrap if the process had shrunk.
  EXPECT_LT(ResidentMegabytes(), resident_before + 256);
}

}  // namespace
}  // namespace qel::zq::testing
