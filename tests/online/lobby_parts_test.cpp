// The pure functions of the online mode, the lobby client and the lobby's request handling: address
// and server texts, percent-encoding, room lines, request heads and query values.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <algorithm>
#include <random>

#include "online/lobby_client.h"
#include "online/lobby_requests.h"
#include "online/lobby_tunnel.h"
#include "online/online_mode.h"
#include "online/sockets.h"

namespace qel::zq {
namespace {

TEST(OnlineMode, BindAddressStaysOnThisComputersOwnLoopback) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.2", "127.0.0.2"},           {"127.200.0.1", "127.200.0.1"},
      {"127.63.255.255", "127.63.255.255"}, {"127.64.0.1", "127.0.0.1"},
      {"127.130.0.1", "127.0.0.1"},         {"127.191.0.1", "127.0.0.1"},
      {"192.168.1.5", "127.0.0.1"},         {"0.0.0.0", "127.0.0.1"},
      {"localhost", "127.0.0.1"},           {"", "127.0.0.1"}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(DottedIpv4(ChooseBindAddress(text)), expected) << text;
}

TEST(OnlineMode, ServerTextGivesHostAndHttpPort) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
  };
  // Without a colon the port is 80, but a colon with no digits after it gives 0. Digits are read
  // from the first colon up to the first other character, so h:81x:9 gives 81.
  const Case cases[] = {{"198.51.100.7:8080", "198.51.100.7", 8080},
                        {":8080", "", 8080},
                        {"198.51.100.7:", "198.51.100.7", 0},
                        {"lobby.test", "lobby.test", 80},
                        {"h:81x:9", "h", 81}};
  for (const Case& c : cases) {
    std::string host;
    uint16_t port = 1;
    SplitServerText(c.text, host, port);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

TEST(OnlineSettings, RegisteredOnceWithTheirDefaults) {
  // The defaults are checked first because the loops below change the same process-wide settings.
  const std::pair<const char*, const char*> defaults[] = {
      {"qel_net_mode", "ferrowind"}, {"qel_ferrowind_port", "18500"},
      {"qel_ferrowind_key", ""},     {"qel_coop_server", "false"},
      {"qel_coop_host", ""},         {"qel_zq_game_key", "MU7VORD"}};
  for (const auto& [name, value] : defaults)
    EXPECT_EQ(rex::cvar::GetFlagByName(name), value) << name;
  EXPECT_FALSE(rex::cvar::GetFlagByName("qel_ferrowind_server").empty());
  // The port takes the leading digits; a text without them, or a number of 2^32 or more, is
  // refused and keeps the value.
  const std::pair<const char*, uint32_t> ports[] = {
      {"18501x", 18501}, {"x18", 18501}, {"", 18501}, {"4294967296", 18501}, {"70000", 70000}};
  // The order matters: 18501x stores 18501, and the three refused texts must leave it there. 70000
  // is then stored, so the setting's own range is wider than that of a port.
  for (const auto& [text, value] : ports) {
    rex::cvar::SetFlagByName("qel_ferrowind_port", text);
    EXPECT_EQ(FLAGS_qel_ferrowind_port_storage_(), value) << text;
  }
  const std::pair<const char*, bool> hosting[] = {{"1", true},     {"yes", true},  {"true", true},
                                                  {"TRUE", false}, {"Yes", false}, {"ON", true},
                                                  {"Off", false},  {"on", true}};
  // TRUE follows true, so its false shows that an unknown text switches the setting off instead of
  // being ignored, unlike the port above.
  for (const auto& [text, on] : hosting) {
    rex::cvar::SetFlagByName("qel_coop_server", text);
    EXPECT_EQ(FLAGS_qel_coop_server_storage_(), on) << text;
  }
}

TEST(LobbyClient, UrlEncodeKeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(UrlEncode("Player One"), "Player%20One");
  EXPECT_EQ(UrlEncode("a.b-c_d"), "a.b-c_d");
  EXPECT_EQ(UrlEncode("~/?&"), "%7E%2F%3F%26");
  // The two bytes of one UTF-8 letter are escaped one by one. Where char is signed they are
  // negative, so they must be widened as unsigned to give two hex digits each.
  EXPECT_EQ(UrlEncode("\xD0\xAF"), "%D0%AF");
}

TEST(LobbyClient, RoomLines) {
  // Six lines go in and three rooms come out: a line needs a name and at least four fields, which
  // drops the one without a name, PlayerB's with three fields and the blank one. The last line
  // counts without a line end.
  std::vector<LobbyRoom> rooms = ParseRoomList(
      "PlayerA\t1\t1\t2\n\t1\t1\t2\nPlayerB\t1\t1\nPlayerC\tCh "
      "3\t1x\tz\tHard\t10.1.2.3\n\nlast\tf\t0\t2");
  ASSERT_EQ(rooms.size(), 3u);
  EXPECT_EQ(rooms[0].hostName, "PlayerA");
  EXPECT_EQ(rooms[0].friendly, "1");
  EXPECT_EQ(rooms[0].players, 1);
  EXPECT_EQ(rooms[0].maxPlayers, 2);
  EXPECT_EQ(rooms[0].difficulty, "");
  EXPECT_EQ(rooms[0].hostAddress, 0u);
  EXPECT_EQ(rooms[1].hostName, "PlayerC");
  EXPECT_EQ(rooms[1].players, 1);
  EXPECT_EQ(rooms[1].maxPlayers, 0);
  EXPECT_EQ(rooms[1].difficulty, "Hard");
  EXPECT_EQ(DottedIpv4(rooms[1].hostAddress), "10.1.2.3");
  EXPECT_EQ(rooms[2].hostName, "last");
  EXPECT_TRUE(ParseRoomList("").empty());
}

TEST(LobbyRequests, HeaderValues) {
  const std::string head =
      "GET /qel/kovl HTTP/1.1\r\nHost: h\r\nupgrade:   qel-tunnel\r\nX-Real-IP:\t1.2.3.4\r\n"
      "X-QEL-Local: 127.0.0.2\r\nUpgraded: no\r\n";
  EXPECT_EQ(HeaderValue(head, "Upgrade"), "qel-tunnel");
  EXPECT_EQ(HeaderValue(head, "x-qel-local"), "127.0.0.2");
  EXPECT_EQ(HeaderValue(head, "X-Real-IP"), "\t1.2.3.4");  // tabs are not skipped
  EXPECT_EQ(HeaderValue(head, "X-QEL-Key"), "");
  EXPECT_EQ(HeaderValue(head, "GET /qel/kovl HTTP/1.1"), "");
  EXPECT_EQ(RequestTarget(head), "/qel/kovl");
  EXPECT_EQ(RequestTarget("nothing"), "");
}

TEST(LobbyRequests, QueryValuesDecode) {
  EXPECT_EQ(QueryDecode("Ann+Lee%21"), "Ann Lee!");
  EXPECT_EQ(QueryDecode("ends%4"), "ends%4");
  EXPECT_EQ(QueryDecode("ends%"), "ends%");
  // When two characters follow the percent sign, both are used up, and digits count until the
  // first that is not hex: 4g gives 4 and zz gives 0, a NUL byte, which is why the next expected
  // text states its length.
  EXPECT_EQ(QueryDecode("%4g"), "\x04");
  EXPECT_EQ(QueryDecode("%zzx"), std::string("\0x", 2));
}

TEST(LobbyTunnel, UpgradeRequestCarriesTheKeyOnlyWhenThereIsOne) {
  EXPECT_EQ(TunnelRequest("kovl", "lobby.test", htonl(0x7F000003), ""),
            "GET /qel/kovl HTTP/1.1\r\nHost: lobby.test\r\nUpgrade: qel-tunnel\r\n"
            "Connection: Upgrade\r\nX-QEL-Local: 127.0.0.3\r\n\r\n");
  // The key header comes last, still before the blank line that ends the request head.
  EXPECT_EQ(TunnelRequest("vantry", "h", htonl(0x7F000001), "00ff"),
            "GET /qel/vantry HTTP/1.1\r\nHost: h\r\nUpgrade: qel-tunnel\r\n"
            "Connection: Upgrade\r\nX-QEL-Local: 127.0.0.1\r\nX-QEL-Key: 00ff\r\n\r\n");
}

// Random texts from a small alphabet of the lobby's separators and escapes.
TEST(LobbyTextFuzz, RandomTextsGiveBoundedResults) {
  static const char kAlphabet[] = "\t\n\r :%+/?=aZ09.-X";
  std::mt19937 rng(2718);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (size_t n = rng() % 96; n > 0; --n)
      text += kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    // At most five fields a line: a sixth, the host's address, would be looked up as a name.
    std::string room_text = text;
    size_t tabs = 0;
    // The fifth and later tabs of a line become spaces, and a line feed starts the count anew. In
    // a, b, c, d, e, f split by tabs, e and f become one field.
    for (char& c : room_text) {
      tabs = c == '\n' ? 0 : tabs + (c == '\t' ? 1 : 0);
      if (c == '\t' && tabs > 4)
        c = ' ';
    }
    std::vector<LobbyRoom> rooms = ParseRoomList(room_text);
    EXPECT_LE(rooms.size(), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (const LobbyRoom& room : rooms)
      EXPECT_FALSE(room.hostName.empty());
    EXPECT_LE(QueryDecode(text).size(), text.size());
    EXPECT_LE(HeaderValue(text, "X").size(), text.size());
    EXPECT_LE(RequestTarget(text).size(), text.size());
    // This holds only while UrlEncode escapes '+' and '%', since QueryDecode would turn a plain
    // '+' into a space.
    EXPECT_EQ(QueryDecode(UrlEncode(text)), text);  // the lobby reads back what was sent
  }
}

}  // namespace
}  // namespace qel::zq
