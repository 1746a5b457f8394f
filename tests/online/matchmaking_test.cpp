// The matchmaking service and the join flow over loopback: players log in with the login
// service's key, a host creates a game, another lists and enters it, and the host answers.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include "online/matchmaking_service.h"
#include "online/zq_fields.h"
#include "service_client.h"

namespace qel::zq::testing {
namespace {

// A 36-byte XNADDR of one repeated byte.
std::string Xnaddr(char fill) {
  // 36 bytes become 48 characters without padding. One repeated byte makes it easy to see
  // afterwards which bytes were overwritten and whose record it was.
  return Base64Encode(std::string(36, fill));
}

// Drives the services packet by packet. Next() takes whatever packet comes first, so each helper
// must read all the answers its request causes, or a later step would mistake a left-over for its
// own reply.
class MatchmakingTest : public ServicesTest {
 protected:
  // A matchmaking connection logged in as the gamertag.
  ServiceClient Player(const std::string& gamertag, const std::string& xuid) {
    // This connection closes when the function returns. Only the key it brought is used for the
    // matchmaking connection.
    ServiceClient login;
    EXPECT_TRUE(login.Connect(ports_.login));
    ServicePacket reply = login.Ask(
        "acct", 0x00000002, {{"TXN", "NuXBL360Login"}, {"gamertag", gamertag}, {"xuid", xuid}});
    std::string key = FieldValue(reply.payload, "lkey", "");
    EXPECT_FALSE(key.empty());
    ServiceClient player;
    EXPECT_TRUE(player.Connect(ports_.matchmaking));
    // The request claims another name on purpose: the reply must carry the gamertag that belongs
    // to the key.
    ServicePacket user = player.Ask("USER", 0, {{"TID", "1"}, {"LKEY", key}, {"NAME", "Mallory"}});
    EXPECT_EQ(FieldValue(user.payload, "NAME", ""), gamertag);
    return player;
  }
  static ServicePacket Next(ServiceClient& client) {
    ServicePacket packet;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the test runs on.
    EXPECT_TRUE(client.Receive(packet));
    return packet;
  }
  // Each call makes one more game on the connection and returns its id as text. The host is not
  // entered into it: that takes an EGAM of its own.
  static std::string Gid(ServiceClient& host) {
    ServicePacket made = host.Ask("CGAM", 0,
                                  {{"TID", "2"},
                                   {"NAME", "Den"},
                                   {"PORT", "3074"},
                                   {"MAX-PLAYERS", "4"},
                                   {"XB360SESS", "sess"},
                                   {"B-U-Map", "m1"}});
    EXPECT_EQ(made.tag, "CGAM");
    EXPECT_EQ(FieldValue(made.payload, "EKEY", ""), "MU7VORD");
    return FieldValue(made.payload, "GID", "");
  }
  // B enters A's game gid and A answers allowed; returns B's EGEG.
  static ServicePacket Join(ServiceClient& host, ServiceClient& joiner, const std::string& gid) {
    // The order on the wire is EGAM back to the joiner, EGRQ to the host with a ticket in PID,
    // EGRS from the host, and then EGEG to the joiner. The host must have no unread packet when
    // this starts, or Next(host) would take that one for the EGRQ.
    ServicePacket entered =
        joiner.Ask("EGAM", 0, {{"TID", "5"}, {"GID", gid}, {"R-XNADDR", Xnaddr('\x01')}});
    EXPECT_EQ(entered.tag, "EGAM");
    ServicePacket ask = Next(host);
    EXPECT_EQ(ask.tag, "EGRQ");
    // Only the ticket is sent back. Without an ALLOWED field the answer still admits the joiner.
    ServicePacket answered =
        host.Ask("EGRS", 0, {{"TID", "6"}, {"PID", FieldValue(ask.payload, "PID", "")}});
    EXPECT_EQ(answered.tag, "EGRS");
    return Next(joiner);
  }
  // Returns JP, the player count of the game, as text. The answer is a GDAT, a GDET and as many
  // PDAT as AP says, so an AP of 2 means four packets in all. Reading them all leaves the
  // connection ready for the next request.
  static std::string DescribedPlayers(ServiceClient& asker, const std::string& gid) {
    ServicePacket d = asker.Ask("GDAT", 0, {{"TID", "7"}, {"GID", gid}});
    Next(asker);  // GDET
    std::string jp = FieldValue(d.payload, "JP", "");
    for (int n = static_cast<int>(ParseUnsigned(FieldValue(d.payload, "AP", "0"), 0)); n > 0; --n)
      Next(asker);  // PDAT
    return jp;
  }
};

TEST_F(MatchmakingTest, HostCreatesAndJoinerEntersWithTheHostsAddress) {
  ServiceClient a = Player("Alice", "111");
  ServiceClient b = Player("Bob", "222");
  std::string gid = Gid(a);
  // The first answer only tells the number of games. One GDAT for each game follows it.
  ServicePacket list = b.Ask("GLST", 0, {{"TID", "3"}});
  EXPECT_EQ(FieldValue(list.payload, "NUM-GAMES", ""), "1");
  ServicePacket listed = Next(b);
  EXPECT_EQ(listed.tag, "GDAT");
  EXPECT_EQ(FieldValue(listed.payload, "HN", ""), "Alice");
  EXPECT_EQ(FieldValue(listed.payload, "I", ""), "127.0.0.1");
  EXPECT_EQ(FieldValue(listed.payload, "B-U-Map", ""), "m1");

  // The host's own entry stores its XNADDR.
  ServicePacket own = a.Ask("EGAM", 0, {{"TID", "4"}, {"R-XNADDR", Xnaddr('\x09')}});
  EXPECT_EQ(own.tag, "EGAM");
  ServicePacket own_ask = Next(a);
  a.Ask("EGRS", 0, {{"TID", "4"}, {"PID", FieldValue(own_ask.payload, "PID", "")}});
  EXPECT_EQ(Next(a).tag, "EGEG");

  ServicePacket entry = Join(a, b, gid);
  EXPECT_EQ(entry.tag, "EGEG");
  EXPECT_EQ(entry.type, 0u);
  EXPECT_EQ(FieldValue(entry.payload, "I", ""), "127.0.0.1");
  EXPECT_EQ(FieldValue(entry.payload, "P", ""), "3074");
  EXPECT_EQ(FieldValue(entry.payload, "XB360SESS", ""), "sess");
  // Bob sent a record full of 1s and Alice one full of 9s. He must get Alice's, with its first
  // four bytes replaced by the loopback address 7f 00 00 01 and byte 8 still a 9.
  std::string rewritten = Base64Decode(FieldValue(entry.payload, "XNADDR", ""));
  ASSERT_EQ(rewritten.size(), 36u);
  // The length is given because the address contains zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(rewritten.substr(0, 4), std::string("\x7f\0\0\x01", 4));
  EXPECT_EQ(rewritten[8], '\x09');
  EXPECT_TRUE(WaitForLog("Bob joined Alice's game"));
  EXPECT_EQ(DescribedPlayers(b, gid), "2");
}

TEST_F(MatchmakingTest, PlayerCountFollowsTheListedPlayers) {
  ServiceClient a = Player("Alice", "111");
  ServiceClient b = Player("Bob", "222");
  std::string gid = Gid(a);
  ServicePacket first = Join(a, b, gid);
  ServicePacket second = Join(a, b, gid);
  EXPECT_EQ(second.tag, "EGEG");
  EXPECT_EQ(DescribedPlayers(b, gid), "2");  // entered twice, counted once
  // The host reports the leave with the PID of the second entry. That takes Bob off the list
  // completely, so no trace of the first entry remains in the count.
  ServicePacket left =
      a.Ask("PLVT", 0, {{"TID", "8"}, {"PID", FieldValue(second.payload, "PID", "")}});
  EXPECT_EQ(left.tag, "PLVT");
  EXPECT_EQ(DescribedPlayers(b, gid), "1");
  (void)first;
}

TEST_F(MatchmakingTest, OnlyTheJoinedGamesHostMayAnswer) {
  ServiceClient a = Player("Alice", "111");
  ServiceClient b = Player("Bob", "222");
  ServiceClient c = Player("Carol", "333");
  std::string gid = Gid(a);
  // Carol hosts a game as well, so her answer is not turned down merely because she hosts nothing.
  Gid(c);
  b.Ask("EGAM", 0, {{"TID", "5"}, {"GID", gid}});
  ServicePacket ask = Next(a);
  // She names the right ticket, but it belongs to a join into Alice's game.
  c.Ask("EGRS", 0, {{"TID", "6"}, {"PID", FieldValue(ask.payload, "PID", "")}});
  EXPECT_TRUE(WaitForLog("answered join ticket"));
  // The real host still can, and the first entry the joiner hears of is the real host's.
  a.Ask("EGRS", 0, {{"TID", "6"}, {"PID", FieldValue(ask.payload, "PID", "")}});
  ServicePacket entry = Next(b);
  EXPECT_EQ(entry.tag, "EGEG");
  EXPECT_EQ(FieldValue(entry.payload, "HUID", ""), "111");
  EXPECT_EQ(FieldValue(entry.payload, "GID", ""), gid);
}

TEST_F(MatchmakingTest, ClosingTheHostRemovesItsGame) {
  ServiceClient b = Player("Bob", "222");
  {
    // Only this inner scope holds Alice's connection, and leaving it closes the socket.
    ServiceClient a = Player("Alice", "111");
    Gid(a);
  }
  // The service notices the close in its own time, so the list is asked for only after the log
  // shows that the game went.
  EXPECT_TRUE(WaitForLog("(host left)"));
  ServicePacket list = b.Ask("LLST", 0, {{"TID", "3"}});
  // Here the count of games is in the second packet, unlike GLST, where the first one has it.
  EXPECT_EQ(FieldValue(Next(b).payload, "NUM-GAMES", ""), "0");
  (void)list;
}

TEST_F(MatchmakingTest, UnknownTagsAreEchoedAndPingIsSilent) {
  ServiceClient b = Player("Bob", "222");
  // Tags are compared with their case, so "conn" is an unknown one and gets its TID back.
  ServicePacket echo = b.Ask("conn", 0, {{"TID", "9"}});
  EXPECT_EQ(echo.tag, "conn");
  EXPECT_TRUE(WaitForLog("VANTRY: unhandled conn, echoing TID"));
  // No game has the id 0. The request is still answered, and the type of the reply tells the
  // error.
  ServicePacket missing = b.Ask("GDAT", 0, {{"TID", "10"}, {"GID", "0"}});
  EXPECT_EQ(missing.type, 0x6E67616Du);
}

TEST_F(MatchmakingTest, AJoinerWhoLeavesIsNoLongerCounted) {
  ServiceClient a = Player("Alice", "111");
  std::string gid = Gid(a);
  {
    // Bob's connection closes at the end of this scope without any leave request.
    ServiceClient b = Player("Bob", "222");
    Join(a, b, gid);
    EXPECT_EQ(DescribedPlayers(a, gid), "2");
  }
  ServiceClient c = Player("Carol", "333");
  auto until = std::chrono::steady_clock::now() + kPatience;
  std::string players;
  // Asked again until the service has noticed the close. Carol only looks at the game and does not
  // enter it, so she does not change the count.
  while ((players = DescribedPlayers(c, gid)) != "1" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(players, "1");
}

TEST_F(MatchmakingTest, AHostAdmitsToItsOlderGameToo) {
  ServiceClient a = Player("Alice", "111");
  ServiceClient b = Player("Bob", "222");
  std::string older = Gid(a);
  // Both games stay open on one connection. A join into the older one checks that the host is
  // matched by the game of the ticket and not by its latest game.
  std::string newer = Gid(a);
  ASSERT_NE(older, newer);
  ServicePacket entry = Join(a, b, older);
  EXPECT_EQ(entry.tag, "EGEG");
  EXPECT_EQ(entry.type, 0u);
  EXPECT_EQ(FieldValue(entry.payload, "GID", ""), older);
  EXPECT_EQ(DescribedPlayers(b, older), "2");
  // The newer game counts its host alone.
  EXPECT_EQ(DescribedPlayers(b, newer), "1");
}

TEST_F(MatchmakingTest, TheGameKeyIsASetting) {
  // Has to be set before the first game is made, since the later change below no longer takes
  // effect.
  ASSERT_TRUE(rex::cvar::SetFlagByName("qel_zq_game_key", "K3YK3YK"));
  ServiceClient a = Player("Alice", "111");
  ServicePacket made = a.Ask("CGAM", 0, {{"TID", "2"}});
  EXPECT_EQ(FieldValue(made.payload, "EKEY", ""), "K3YK3YK");
  // Every answer of the run carries the key of the first one.
  ASSERT_TRUE(rex::cvar::SetFlagByName("qel_zq_game_key", "L4TERKY"));
  ServicePacket again = a.Ask("CGAM", 0, {{"TID", "3"}});
  EXPECT_EQ(FieldValue(again.payload, "EKEY", ""), "K3YK3YK");
  // The answer was logged before it was sent, with the key hidden.
  EXPECT_GT(CountInLog("EKEY=<hidden>"), 0u);
  // The hidden form counted above shows that the answers did reach the log, so a count of zero
  // here does not merely mean an empty log.
  EXPECT_EQ(CountInLog("K3YK3YK"), 0u);
}

TEST_F(MatchmakingTest, FindHostedGameTakesTheFirstEnteredGameOfTheName) {
  ServiceClient a = Player("Alice", "111");
  HostedGame game;
  EXPECT_FALSE(FindHostedGame("Alice", game));  // no game yet
  // Makes a game and enters it as its own host, reading every answer up to the EGEG, so the entry
  // is complete when the id is returned.
  auto create = [&](const char* session) {
    ServicePacket made = a.Ask("CGAM", 0,
                               {{"TID", "2"},
                                {"XB360SESS", session},
                                {"MAX-PLAYERS", "4x"},
                                {"B-U-Map", "m2"},
                                {"B-U-Friendly", "Chapter 2"},
                                {"B-U-Private", "1"}});
    a.Ask("EGAM", 0, {{"TID", "4"}, {"R-XNADDR", Xnaddr('\x07')}});
    ServicePacket own_ask = Next(a);
    a.Ask("EGRS", 0, {{"TID", "4"}, {"PID", FieldValue(own_ask.payload, "PID", "")}});
    Next(a);  // EGEG
    return FieldValue(made.payload, "GID", "");
  };
  // A session id of 0 counts as none. The second game has a real one, yet the search stops at the
  // first game the host entered.
  std::string first = create("0");
  create("81985529216486895");
  // The lower id wins, and without a session id it is no complete game.
  EXPECT_FALSE(FindHostedGame("Alice", game));
  EXPECT_EQ(std::to_string(game.gameId), first);
  // A search that finds no game leaves the record alone: the checks at the end still read Alice's
  // values from it.
  EXPECT_FALSE(FindHostedGame("Bob", game));
  ServiceClient b = Player("Bob", "222");
  Gid(b);
  HostedGame alone;
  EXPECT_FALSE(FindHostedGame("Bob", alone));  // Bob never entered his game
  // Alice's first game: still incomplete, filled all the same.
  EXPECT_EQ(game.hostXuid, 111u);
  EXPECT_TRUE(game.isPrivate);
  // "4x" is not a number, so the game falls back to 2 players instead of taking the leading 4.
  EXPECT_EQ(game.maxPlayers, 2);
  EXPECT_EQ(game.players, 1);
  EXPECT_EQ(game.map, "m2");
  EXPECT_EQ(game.friendly, "Chapter 2");
  // The record holds the 36 decoded bytes, not the Base64 text that was sent.
  EXPECT_EQ(game.hostAddress, std::string(36, '\x07'));
}

TEST_F(MatchmakingTest, FindHostedGameGivesACompleteRecord) {
  ServiceClient a = Player("Alice", "111");
  // What makes this record complete, unlike the one in the test before, is a session id other than
  // 0, together with the host's own entry below.
  ServicePacket made =
      a.Ask("CGAM", 0, {{"TID", "2"}, {"XB360SESS", "81985529216486895"}, {"MAX-PLAYERS", "3"}});
  a.Ask("EGAM", 0, {{"TID", "4"}, {"R-XNADDR", Xnaddr('\x05')}});
  ServicePacket own_ask = Next(a);
  a.Ask("EGRS", 0, {{"TID", "4"}, {"PID", FieldValue(own_ask.payload, "PID", "")}});
  Next(a);
  HostedGame game;
  ASSERT_TRUE(FindHostedGame("Alice", game));
  EXPECT_EQ(std::to_string(game.gameId), FieldValue(made.payload, "GID", ""));
  EXPECT_EQ(game.sessionId, 81985529216486895);
  EXPECT_EQ(game.maxPlayers, 3);
  EXPECT_FALSE(game.isPrivate);
  EXPECT_FALSE(FindHostedGame("alice", game));  // names compare byte for byte
}

// The wall clock the service sees. It is a global so that the lambda below can read it without a
// capture, and atomic so that the test may move it while the service runs.
std::atomic<int64_t> g_utc{kFixedUtc};

class PendingJoinTest : public MatchmakingTest {
 protected:
  // Puts the clocks in place before the services start, so that they run on them from the
  // beginning.
  void BeforeStart() override {
    seam::ServiceTiming timing;
    timing.now = ManualClock::Now;
    timing.utc_now = [] { return static_cast<std::time_t>(g_utc.load()); };
    timing.wait = std::chrono::milliseconds(5);
    seam::SetServiceTiming(timing);
  }
};

TEST_F(PendingJoinTest, AnUnansweredJoinExpires) {
  ServiceClient a = Player("Alice", "111");
  ServiceClient b = Player("Bob", "222");
  std::string gid = Gid(a);
  b.Ask("EGAM", 0, {{"TID", "5"}, {"GID", gid}});
  ServicePacket ask = Next(a);
  // One second past the limit, without any real waiting. The ticket must be issued before the
  // clock moves, which reading the EGRQ above ensures.
  g_utc += kPendingJoinSeconds + 1;
  a.Ask("EGRS", 0, {{"TID", "6"}, {"PID", FieldValue(ask.payload, "PID", "")}});
  // Tickets count from 1 in a fresh service, and this is the first join.
  EXPECT_TRUE(WaitForLog("join ticket 1 expired unanswered"));
  // The late answer admits nobody, so only the host is counted.
  EXPECT_EQ(DescribedPlayers(b, gid), "1");
}

// One call of RewriteXnaddr, with whether its result must differ from the text given.
struct RewriteCase {
  std::string text;
  // The lowest byte is the first one written: 0x0100007f stands for 7f 00 00 01 in the record.
  uint32_t address;
  bool changed;
};

// One connection keeps a few games of bounded size: a socket that sends CGAM after CGAM or one
// huge game grows nothing, and every listing stays within the framing.
TEST_F(MatchmakingTest, GamesPerConnectionAndTheirBytesAreBounded) {
  ServiceClient host = Player("Alice", "111");
  ServiceClient other = Player("Bob", "222");
  for (size_t n = 0; n < kMaxGamesPerConnection; ++n)
    EXPECT_FALSE(Gid(host).empty());
  // A refusal comes back under the same tag, with the reason in the type. The limit is 4, as the
  // log line below shows.
  ServicePacket refused = host.Ask("CGAM", 0, {{"TID", "9"}, {"NAME", "one more"}});
  EXPECT_EQ(refused.tag, "CGAM");
  EXPECT_EQ(refused.type, 0x676D6178u);  // "gmax"
  EXPECT_TRUE(WaitForLog("VANTRY[Alice]: game refused: this connection hosts 4 already"));

  // A game whose description would not fit a packet is refused when it is made.
  ServiceClient big = Player("Carol", "333");
  // The map alone is 200 bytes short of a whole packet, so the request passes the framing and it
  // is the bound on a game that refuses it.
  ServicePacket huge = big.Ask(
      "CGAM", 0,
      {{"TID", "2"}, {"MAX-PLAYERS", "4"}, {"B-U-Map", std::string(kMaxPacketBytes - 200, 'm')}});
  EXPECT_EQ(huge.type, 0x67626967u);  // "gbig"
  EXPECT_TRUE(WaitForLog("VANTRY[Carol]: game of "));
  EXPECT_TRUE(WaitForLog(" bytes refused: a game holds at most 65536"));
  // The refusal does not use up the connection: Carol can still make a game of normal size.
  std::string gid = Gid(big);

  // An update of many new keys is applied up to the bound, the first pair of a key keeps its place.
  KeyValueList update{{"B-U-Map", "m2"}};
  // With 2 bytes for separators, these pairs come to about 769000 bytes. That fits into one packet
  // but is far more than the 65536 a game may hold, so the update has to be cut.
  for (int n = 0; n < 60000; ++n)
    update.emplace_back("B-U-K" + std::to_string(n), "v");
  ASSERT_TRUE(big.Send("UGAM", 0, update));
  // Seeing this line means the update was handled, so the listing asked for on the other
  // connection shows its result.
  EXPECT_TRUE(WaitForLog("VANTRY[Carol]: update of game " + gid + " cut after "));
  ServicePacket list = other.Ask("GLST", 0, {{"TID", "3"}});
  // Alice's four games and Carol's one. The two refused games are not among them.
  EXPECT_EQ(FieldValue(list.payload, "NUM-GAMES", ""), "5");
  bool seen = false;
  // All five packets are read and Carol's game is picked by its id, so the order of the listing
  // does not matter.
  for (int n = 0; n < 5; ++n) {
    ServicePacket d = Next(other);
    ASSERT_EQ(d.tag, "GDAT");
    if (FieldValue(d.payload, "GID", "") != gid)
      continue;
    seen = true;
    // The pair at the front replaced the old map, and the first new key was stored before the cut.
    EXPECT_EQ(FieldValue(d.payload, "B-U-Map", ""), "m2");
    EXPECT_EQ(FieldValue(d.payload, "B-U-K0", ""), "v");
    size_t bytes = 0;
    // Each pair counts 2 more bytes for its separators. The 1024 below leaves room for the fields
    // that the listing adds to the game's own.
    for (const auto& [key, value] : d.payload)
      bytes += key.size() + value.size() + 2;
    EXPECT_LT(bytes, kMaxGameAttributeBytes + 1024);
  }
  EXPECT_TRUE(seen);
  // The lister's connection is still served.
  EXPECT_EQ(other.Ask("PCNT", 0, {{"TID", "4"}}).tag, "PCNT");
}

// A packet the framing cannot carry is never sent: the peer would drop the connection.
TEST_F(MatchmakingTest, AnAnswerLongerThanTheFramingIsNotSent) {
  ServiceClient login;
  ASSERT_TRUE(login.Connect(ports_.login));
  login.Ask("acct", 2, {{"TXN", "NuXBL360Login"}, {"gamertag", "Dan"}, {"xuid", "444"}});
  KeyValueList ask{{"TXN", "GetStats"}, {"keys.[]", "1024"}};
  // The values make 1034240 bytes, and keys and separators add about 10000. The request thus stays
  // just within 1048576, while an answer that is only a little longer does not.
  for (int n = 0; n < 1024; ++n)
    ask.emplace_back("keys." + std::to_string(n), std::string(1010, 'k'));
  // Send and not Ask, since no answer to this request will come.
  ASSERT_TRUE(login.Send("rank", 3, ask));
  EXPECT_TRUE(WaitForLog("KOVL[Dan]: rank of "));
  EXPECT_TRUE(WaitForLog("bytes not sent: longer than the framing's 1048576"));
  // The connection must survive the answer that was dropped.
  ServicePacket ping = login.Ask("fsys", 0x40000004, {{"TXN", "Ping"}});
  EXPECT_EQ(ping.tag, "fsys");
}

TEST(RewriteXnaddrTest, WritesOnlyWholeRecordsWithAnAddress) {
  // Only the first case is rewritten. The others have no address, one byte less than a record, and
  // text that is not Base64.
  const RewriteCase cases[] = {{Xnaddr('\x02'), 0x0100007f, true},
                               {Xnaddr('\x02'), 0, false},
                               {Base64Encode(std::string(35, 'x')), 0x0100007f, false},
                               {"!!not base64!!", 0x0100007f, false}};
  // A text that comes back unchanged means nothing was written. This works because the sample
  // starts with 02 02 02 02, which differs from the address.
  for (const RewriteCase& c : cases)
    EXPECT_EQ(RewriteXnaddr(c.text, c.address) != c.text, c.changed) << c.text;
}

}  // namespace
}  // namespace qel::zq::testing
