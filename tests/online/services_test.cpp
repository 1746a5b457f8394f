// The login and messenger services and LAN discovery, as the game speaks to them, on loopback.
#include <gtest/gtest.h>

#include <cstring>

#include "online/login_keys.h"
#include "online/service_store.h"
#include "service_client.h"

namespace qel::zq::testing {
namespace {

// An absent key reads as "<missing>" and not as an empty text, so a field that was left out cannot
// pass for one that was sent empty, as terminationDate is in the entitlement list.
std::string Value(const ServicePacket& packet, std::string_view key) {
  return FieldValue(packet.payload, key, "<missing>");
}

// Ask takes the first packet that arrives as the answer, so the Hello reply has to come before the
// MemCheck, which the service sends without being asked for it.
TEST_F(ServicesTest, HelloGetsItsReplyThenTheMemCheck) {
  ServiceClient client;
  ASSERT_TRUE(client.Connect(ports_.login));
  ServicePacket hello = client.Ask("fsys", 0xC0000001, {{"TXN", "Hello"}});
  EXPECT_EQ(hello.tag, "fsys");
  EXPECT_EQ(hello.type, 0x80000001u);  // the request's flag byte is replaced by 0x80
  // Comparing whole payloads pins the order of the pairs as well as their values. The reply names
  // port 13505 although the fixture starts the messenger on an ephemeral port, which is why the
  // tests connect through ports_. curTime follows the fixture's fixed UTC clock, and its quotes
  // are part of the value.
  KeyValueList expected{{"TXN", "Hello"},
                        {"domainPartition.domain", "zqgames"},
                        {"domainPartition.subDomain", "QEL"},
                        {"messengerIp", "127.0.0.1"},
                        {"messengerPort", "13505"},
                        {"activityTimeoutSecs", "0"},
                        {"curTime", "\"Jan-08-2010 21:05:07 UTC\""},
                        {"vantryIp", "127.0.0.1"},
                        {"vantryPort", "18485"}};
  EXPECT_EQ(hello.payload, expected);

  // No request belongs to this packet, so it is read with a bare Receive and its type carries the
  // 0x80 flag with a zero number.
  ServicePacket memcheck;
  ASSERT_TRUE(client.Receive(memcheck));
  EXPECT_EQ(memcheck.tag, "fsys");
  EXPECT_EQ(memcheck.type, 0x80000000u);
  EXPECT_EQ(Value(memcheck, "TXN"), "MemCheck");
  EXPECT_EQ(Value(memcheck, "memcheck.[]"), "0");
  // The salt's content is left open and only its length is checked. A missing salt fails too,
  // because "<missing>" is nine characters long.
  EXPECT_EQ(Value(memcheck, "salt").size(), 1u);
}

TEST_F(ServicesTest, LoginReturnsAnUnguessableKeyForTheWholeXuid) {
  ServiceClient client;
  ASSERT_TRUE(client.Connect(ports_.login));
  // 2^31 + 5: its low 31 bits alone would be the user 5.
  ServicePacket first = client.Ask(
      "acct", 2, {{"TXN", "NuXBL360Login"}, {"gamertag", "Kestrel"}, {"xuid", "2147483653"}});
  EXPECT_EQ(first.type, 0x80000002u);
  EXPECT_EQ(Value(first, "userId"), "2147483653");
  EXPECT_EQ(Value(first, "profileId"), "2147483653");
  EXPECT_EQ(Value(first, "nuid"), "Kestrel");
  EXPECT_EQ(Value(first, "personaName"), "Kestrel");
  // The key is the prefix of 7 characters and 32 more, and the user's number must not appear in
  // it: whoever knows a xuid must not be able to build the key from it.
  const std::string key = Value(first, "lkey");
  ASSERT_EQ(key.rfind("QELLKEY", 0), 0u);
  EXPECT_EQ(key.size(), 7u + 32u);
  EXPECT_EQ(key.find("2147483653"), std::string::npos);

  // This is a second login of the same user on the same connection, under the other TXN name and
  // without a gamertag, so the name falls back to "Player". It also makes the first key stale,
  // which the store is asked about below.
  ServicePacket second = client.Ask("acct", 3, {{"TXN", "XBL360Login"}, {"xuid", "2147483653"}});
  EXPECT_NE(Value(second, "lkey"), key) << "every login gets a key of its own";
  EXPECT_EQ(Value(second, "nuid"), "Player");

  ServiceClient other;
  ASSERT_TRUE(other.Connect(ports_.login));
  ServicePacket five = other.Ask("acct", 2, {{"TXN", "NuXBL360Login"}, {"xuid", "5"}});
  EXPECT_EQ(Value(five, "userId"), "5");
  // "12x" is not a number, so the login still succeeds but lands on user 1. The text as sent is
  // kept in xuidsByUser under that user.
  ServicePacket fallback = other.Ask("acct", 2, {{"TXN", "NuXBL360Login"}, {"xuid", "12x"}});
  EXPECT_EQ(Value(fallback, "userId"), "1");

  // Only keys this service issued, and only the newest of each user, name a user.
  WithZqData([&](ServiceStore& store) {
    // The first key was replaced by the second login of the same user, so it no longer names
    // anyone.
    EXPECT_FALSE(UserOfLoginKey(store, key).has_value());
    // The ASSERT guards the dereference on the next line. Inside the lambda it leaves only the
    // lambda, not the test.
    ASSERT_TRUE(UserOfLoginKey(store, Value(second, "lkey")).has_value());
    EXPECT_EQ(*UserOfLoginKey(store, Value(second, "lkey")), 2147483653u);
    // This text has the right prefix and the user's number padded to 16 digits. It was never
    // issued, so it must not be accepted however plausible it looks.
    EXPECT_FALSE(UserOfLoginKey(store, "QELLKEY0000002147483653").has_value());
    EXPECT_EQ(store.xuidsByUser[1], "12x");
  });
}

// The log shows the login answer with the key masked. The test first waits for that very line, so
// the search for the real key runs over a log that already holds the answer that carried it.
TEST_F(ServicesTest, LoginKeyIsHiddenInTheLog) {
  ServiceClient client = Login("Kestrel", "77");
  ASSERT_TRUE(WaitForLog("KOVL[Kestrel] -> acct TXN=NuXBL360Login lkey=<hidden> profileId=77"));
  std::string log = ReadText("zq_server.log");
  WithZqData([&](ServiceStore& store) {
    EXPECT_EQ(log.find(store.loginKeyOfUser[77]), std::string::npos);
  });
}

// The xuid 9000000000 does not fit in 32 bits, so the file records checked at the end also show
// that the user's number is kept whole. An update that names no owner goes to the user who is
// logged in.
TEST_F(ServicesTest, StatsUpdateAndReadBack) {
  ServiceClient client = Login("Kestrel", "9000000000");
  ServicePacket update = client.Ask("rank", 7,
                                    {{"TXN", "UpdateStats"},
                                     {"u.[]", "1"},
                                     {"u.0.s.[]", "3"},
                                     {"u.0.s.0.k", "kills"},
                                     {"u.0.s.0.v", "10"},
                                     {"u.0.s.1.k", "time"},
                                     {"u.0.s.1.v", "1.5"},
                                     {"u.0.s.2.k", "note"},
                                     {"u.0.s.2.v", "a\tb"}});
  EXPECT_EQ(update.payload, (KeyValueList{{"TXN", "UpdateStats"}}));
  // Naming oneself in "u.0.o" is allowed, and "ut" 1 adds to the stored value where the first
  // update set it: 1.5 + 2 is read back as 3.5000. A value that was only set, such as the 10 for
  // kills, keeps the text it was sent with.
  ServicePacket added = client.Ask("rank", 8,
                                   {{"TXN", "UpdateStats"},
                                    {"u.[]", "1"},
                                    {"u.0.o", "9000000000"},
                                    {"u.0.s.[]", "1"},
                                    {"u.0.s.0.k", "time"},
                                    {"u.0.s.0.v", "2"},
                                    {"u.0.s.0.ut", "1"}});
  EXPECT_EQ(added.type, 0x80000008u);
  ASSERT_TRUE(WaitForLog("KOVL[\"Kestrel\"]: 1 stats changed"));

  ServicePacket stats = client.Ask("rank", 9,
                                   {{"TXN", "GetStats"},
                                    {"keys.[]", "4"},
                                    {"keys.0", "kills"},
                                    {"keys.1", "time"},
                                    {"keys.2", "never"},
                                    {"keys.3", "note"}});
  // A key that was never stored still gets its entry, with the value 0.0, so the answer lines up
  // with the request by index. The tab in the note has become a space, because tabs separate the
  // fields of a record in the data file.
  KeyValueList expected{{"TXN", "GetStats"},      {"stats.[]", "4"},
                        {"stats.0.key", "kills"}, {"stats.0.value", "10"},
                        {"stats.1.key", "time"},  {"stats.1.value", "3.5000"},
                        {"stats.2.key", "never"}, {"stats.2.value", "0.0"},
                        {"stats.3.key", "note"},  {"stats.3.value", "a b"}};
  EXPECT_EQ(stats.payload, expected);
  // The file is read without waiting, so the test relies on the updates being saved before the
  // service has answered the later request. ReadText opens it in binary mode, which is why the
  // line ends appear as \r\n.
  std::string file = ReadText("zq_server_data.txt");
  EXPECT_NE(file.find("S\t9000000000\tkills\t10\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("S\t9000000000\tnote\ta b\r\n"), std::string::npos) << file;
}

TEST_F(ServicesTest, UnchangedStatsCountNoChangeAndSaveNothing) {
  ServiceClient client = Login("Kestrel", "12");
  // "ut" 0 sets the value instead of adding to it. Sending the same packet twice therefore leaves
  // 5 in place, where adding would give 10 and count as a change.
  const KeyValueList update{{"TXN", "UpdateStats"}, {"u.[]", "1"},      {"u.0.s.[]", "1"},
                            {"u.0.s.0.k", "kills"}, {"u.0.s.0.v", "5"}, {"u.0.s.0.ut", "0"}};
  client.Ask("rank", 1, update);
  // With the file gone, a save by the second update would show itself by creating it again. The
  // ASSERT also proves that the first update did save.
  ASSERT_TRUE(std::filesystem::remove("zq_server_data.txt"));
  client.Ask("rank", 2, update);
  EXPECT_TRUE(WaitForLog("KOVL[\"Kestrel\"]: 0 stats changed"));
  EXPECT_FALSE(std::filesystem::exists("zq_server_data.txt"));
}

TEST_F(ServicesTest, StatCountsAreCutToTheirLimits) {
  ServiceClient client = Login("Kestrel", "13");
  // The request claims 5000 keys and names none. The answer stops at 1024 entries, so its payload
  // is TXN and the count plus two pairs for each entry, 2050 in all.
  ServicePacket stats = client.Ask("rank", 1, {{"TXN", "GetStats"}, {"keys.[]", "5000"}});
  EXPECT_EQ(Value(stats, "stats.[]"), "1024");
  EXPECT_EQ(stats.payload.size(), 2u + 2u * 1024u);
  EXPECT_EQ(Value(stats, "stats.1023.value"), "0.0");
  // There are 17 blocks with one stat each, and every stat has a key of its own, so the number of
  // changed stats equals the number of blocks that were used: 16, with one left out.
  KeyValueList update{{"TXN", "UpdateStats"}, {"u.[]", "17"}};
  for (int j = 0; j < 17; ++j) {
    const std::string u = "u." + std::to_string(j) + ".";
    update.insert(update.end(),
                  {{u + "s.[]", "1"}, {u + "s.0.k", "k" + std::to_string(j)}, {u + "s.0.v", "1"}});
  }
  client.Ask("rank", 2, update);
  EXPECT_TRUE(WaitForLog("KOVL[\"Kestrel\"]: 16 stats changed"));
}

// The owner stores 3 and disconnects, then another user tries to overwrite and to read it. Neither
// request gets an error: the write is answered like an accepted one and the read returns an empty
// list, so the refusal shows only in the log and in the unchanged store.
TEST_F(ServicesTest, AnotherUsersStatsAreNeitherReadNorWritten) {
  {
    ServiceClient owner = Login("Owner", "41");
    owner.Ask("rank", 1,
              {{"TXN", "UpdateStats"},
               {"u.[]", "1"},
               {"u.0.s.[]", "1"},
               {"u.0.s.0.k", "kills"},
               {"u.0.s.0.v", "3"}});
  }
  ServiceClient intruder = Login("Intruder", "42");
  ServicePacket write = intruder.Ask("rank", 2,
                                     {{"TXN", "UpdateStats"},
                                      {"u.[]", "1"},
                                      {"u.0.o", "41"},
                                      {"u.0.s.[]", "1"},
                                      {"u.0.s.0.k", "kills"},
                                      {"u.0.s.0.v", "999"}});
  EXPECT_EQ(Value(write, "TXN"), "UpdateStats");
  // "owner" asks for another user's stats. The answer holds a count of 0 and no entry for kills,
  // so not even the existence of the key is told.
  ServicePacket read = intruder.Ask(
      "rank", 3, {{"TXN", "GetStats"}, {"owner", "41"}, {"keys.[]", "1"}, {"keys.0", "kills"}});
  EXPECT_EQ(read.payload, (KeyValueList{{"TXN", "GetStats"}, {"stats.[]", "0"}}));
  EXPECT_TRUE(WaitForLog("KOVL[\"Intruder\"]: stats of 41 refused"));
  WithZqData([](ServiceStore& store) { EXPECT_EQ(store.stats[41]["kills"], "3"); });
}

// One grant is followed through the log, the list answer and the data file. Its id 1 appears in
// both the log line and the list.
TEST_F(ServicesTest, EntitlementGrantedReadsBack) {
  ServiceClient client = Login("Kestrel", "31337");
  ServicePacket grant = client.Ask("acct", 4,
                                   {{"TXN", "NuGrantEntitlement"},
                                    {"groupName", "BrakmoorPC"},
                                    {"entitlementTag", "MASK_PACK"},
                                    {"productId", "P1"},
                                    {"projectId", "J1"}});
  EXPECT_EQ(grant.type, 0x80000004u);
  EXPECT_TRUE(WaitForLog("KOVL[\"Kestrel\"]: entitlement BrakmoorPC/MASK_PACK granted (1)"));

  ServicePacket list =
      client.Ask("acct", 5, {{"TXN", "NuGetEntitlements"}, {"groupName", "BrakmoorPC"}});
  // The fields the grant did not send are filled in by the service: the user from the login, the
  // date from the fixed clock with its seconds dropped (21:05:07 becomes 21:05Z), and the status
  // ACTIVE.
  KeyValueList expected{{"TXN", "NuGetEntitlements"},
                        {"entitlements.[]", "1"},
                        {"entitlements.0.entitlementId", "1"},
                        {"entitlements.0.entitlementTag", "MASK_PACK"},
                        {"entitlements.0.groupName", "BrakmoorPC"},
                        {"entitlements.0.productId", "P1"},
                        {"entitlements.0.projectId", "J1"},
                        {"entitlements.0.userId", "31337"},
                        {"entitlements.0.grantDate", "2010-01-08T21:05Z"},
                        {"entitlements.0.terminationDate", ""},
                        {"entitlements.0.status", "ACTIVE"},
                        {"entitlements.0.statusReasonCode", ""},
                        {"entitlements.0.version", "0"}};
  EXPECT_EQ(list.payload, expected);
  // groupName filters the list, and a group without records gives a count of 0, not an error.
  ServicePacket none =
      client.Ask("acct", 6, {{"TXN", "NuGetEntitlements"}, {"groupName", "Nobody"}});
  EXPECT_EQ(none.payload, (KeyValueList{{"TXN", "NuGetEntitlements"}, {"entitlements.[]", "0"}}));
  // The whole file is compared, not searched, so the test also fails if the login itself writes a
  // record.
  EXPECT_EQ(ReadText("zq_server_data.txt"),
            "E\t31337\tBrakmoorPC\tMASK_PACK\tP1\tJ1\t2010-01-08T21:05Z\r\n");
}

// A grant that cannot be made is answered with the error code; a record the user already holds
// is answered as granted, and is neither stored again nor logged again.
TEST_F(ServicesTest, GrantAnswersAFailureOnlyWhenNothingCanBeHeld) {
  struct Case {
    const char* what;
    bool login;
    const char* tag;
    bool granted;
  };
  // The order matters little here, but the setup does: the third case is answered as granted only
  // because the player was given G/MASK_PACK before the loop.
  const Case cases[] = {{"before the login", false, "MASK_PACK", false},
                        {"empty entitlementTag", true, "", false},
                        {"already held", true, "MASK_PACK", true}};
  ServiceClient anonymous;
  ASSERT_TRUE(anonymous.Connect(ports_.login));
  ServiceClient player = Login("Kestrel", "8");
  // This first grant has no productId while the cases send "other", so the store can show later
  // which of the two was kept.
  player.Ask("acct", 1,
             {{"TXN", "NuGrantEntitlement"}, {"groupName", "G"}, {"entitlementTag", "MASK_PACK"}});
  for (const Case& c : cases) {
    ServiceClient& client = c.login ? player : anonymous;
    ServicePacket reply = client.Ask("acct", 2,
                                     {{"TXN", "NuGrantEntitlement"},
                                      {"groupName", "G"},
                                      {"entitlementTag", c.tag},
                                      {"productId", "other"}});
    // A success repeats the request's number 2 under the 0x80 flag. A failure puts the four
    // characters "nogr" in the type field instead, and the payload is the same in both cases.
    EXPECT_EQ(reply.type, c.granted ? 0x80000002u : FourCc("nogr")) << c.what;
    EXPECT_EQ(std::string(ErrorMarker(reply.type)), c.granted ? "" : " (error)") << c.what;
    EXPECT_EQ(reply.payload, (KeyValueList{{"TXN", "NuGrantEntitlement"}})) << c.what;
  }
  WithZqData([](ServiceStore& store) {
    // One record with an empty productId means that the repeated grant neither added a second
    // record nor overwrote the first, and that a differing product does not make it a new
    // entitlement. The list of user 0 shows that the grant before the login left nothing behind
    // there.
    ASSERT_EQ(store.entitlements[8].size(), 1u);
    EXPECT_EQ(store.entitlements[8][0].productId, "");
    EXPECT_TRUE(store.entitlements[0].empty());
  });
  EXPECT_EQ(CountInLog("KOVL[\"Kestrel\"]: entitlement G/MASK_PACK granted"), 1u);
}

TEST_F(ServicesTest, FreshStoreOverTheSameFileStillAnswers) {
  {
    ServiceClient client = Login("Kestrel", "55");
    client.Ask("acct", 1,
               {{"TXN", "NuGrantEntitlement"}, {"groupName", "G"}, {"entitlementTag", "T"}});
    client.Ask("rank", 2,
               {{"TXN", "UpdateStats"},
                {"u.[]", "1"},
                {"u.0.s.[]", "1"},
                {"u.0.s.0.k", "wins"},
                {"u.0.s.0.v", "4"}});
  }
  // This drops what is held in memory but leaves the file. The empty name table checked next
  // proves it, so the stat and the entitlement read afterwards can only have come from the file.
  ResetZqData();
  WithZqData([](ServiceStore& store) { EXPECT_TRUE(store.namesByUser.empty()); });
  ServiceClient again = Login("Kestrel", "55");
  ServicePacket stats =
      again.Ask("rank", 3, {{"TXN", "GetStats"}, {"keys.[]", "1"}, {"keys.0", "wins"}});
  EXPECT_EQ(Value(stats, "stats.0.value"), "4");
  // Without a groupName the list is not filtered, so the entitlement of group G is found.
  ServicePacket list = again.Ask("acct", 4, {{"TXN", "NuGetEntitlements"}});
  EXPECT_EQ(Value(list, "entitlements.[]"), "1");
  EXPECT_EQ(Value(list, "entitlements.0.entitlementTag"), "T");
}

// None of these requests needs a login. The connection has no user yet, which is why the
// associations name their owner "?".
TEST_F(ServicesTest, FixedAnswers) {
  ServiceClient client;
  ASSERT_TRUE(client.Connect(ports_.login));
  ServicePacket locker = client.Ask("acct", 1, {{"TXN", "GetLockerURL"}});
  EXPECT_EQ(Value(locker, "URL"), "http://127.0.0.1:18132/fileupload/locker2.jsp");
  ServicePacket sites = client.Ask("fsys", 2, {{"TXN", "GetPingSites"}});
  EXPECT_EQ(Value(sites, "pingSites.0.addr"), "127.0.0.1");
  ServicePacket telemetry = client.Ask("acct", 3, {{"TXN", "GetTelemetryToken"}});
  EXPECT_EQ(telemetry.payload.size(), 5u);
  ServicePacket asso = client.Ask("asso", 4, {{"TXN", "GetAssociations"}, {"type", "Friends"}});
  EXPECT_EQ(Value(asso, "domainPartition.subDomain"), "QEL");
  EXPECT_EQ(Value(asso, "type"), "Friends");
  EXPECT_EQ(Value(asso, "owner.name"), "?");
  // An unknown request is answered with its own tag and its TXN alone. The pair x=1 is not sent
  // back but does reach the log, where a maintainer can see what the game asked for.
  ServicePacket echo = client.Ask("acct", 5, {{"TXN", "Unknown"}, {"x", "1"}});
  EXPECT_EQ(echo.tag, "acct");
  EXPECT_EQ(echo.payload, (KeyValueList{{"TXN", "Unknown"}}));
  EXPECT_TRUE(WaitForLog("KOVL: unhandled acct Unknown, echoing (TXN=Unknown x=1)"));
}

TEST_F(ServicesTest, PingIsAnsweredOnlyWhenAskedAndNeverLogged) {
  ServiceClient client;
  ASSERT_TRUE(client.Connect(ports_.login));
  // This Ping lacks the 0x40 flag and expects no answer. Packets arrive in order on one
  // connection, so a reply to it would be read first below and show the number 0x33 where 0x44 is
  // expected.
  ASSERT_TRUE(client.Send("fsys", 0x00000033, {{"TXN", "Ping"}}));
  ServicePacket pong = client.Ask("fsys", 0x40000044, {{"TXN", "Ping"}});
  EXPECT_EQ(pong.type, 0x80000044u) << "the first Ping had no answer";
  // A request that is logged follows the Pings. Once its line is in the log, a line for the Pings
  // would be there too, so the search for their absence is meaningful.
  client.Ask("acct", 1, {{"TXN", "GetLockerURL"}});
  EXPECT_TRUE(WaitForLog("GetLockerURL"));
  EXPECT_EQ(ReadText("zq_server.log").find("TXN=Ping"), std::string::npos);
}

TEST_F(ServicesTest, TickSendsAPingEveryInterval) {
  ServiceClient client;
  ASSERT_TRUE(client.Connect(ports_.login));
  client.Ask("acct", 1, {{"TXN", "GetLockerURL"}});  // the loop runs and has its deadline
  ServicePacket ping;
  // The manual clock stands still, so real time alone must not bring a ping.
  EXPECT_FALSE(client.Receive(ping, std::chrono::milliseconds(50)));
  // Two rounds show that the deadline is renewed after a ping and does not fire just once.
  for (int i = 0; i < 2; ++i) {
    ManualClock::Advance(std::chrono::seconds(30));
    // The next deadline counts from the clock as the loop reads it after its tick: when the test
    // moves the clock before the loop has read it, the ping is one interval later.
    if (!client.Receive(ping, std::chrono::milliseconds(500))) {
      ManualClock::Advance(std::chrono::seconds(30));
      ASSERT_TRUE(client.Receive(ping));
    }
    EXPECT_EQ(ping.type, 0x80000000u);
    EXPECT_EQ(ping.payload, (KeyValueList{{"TXN", "Ping"}}));
  }
}

TEST_F(ServicesTest, LengthAboveOneMebibyteClosesWithAHexDump) {
  ServiceClient client;
  ASSERT_TRUE(client.Connect(ports_.login));
  // The explicit size of 12 keeps the zero bytes, at which a plain C string would end. The last
  // four bytes, 00 10 00 01, are the length in big-endian order, one more than 1,048,576.
  std::string header("fsys\0\0\0\x01\x00\x10\x00\x01", 12);  // 1,048,577
  // Only 22 bytes are sent, 12 of header and 10 of text, far fewer than the length claims. The
  // service has to refuse on the header alone and not wait for the rest, and the dump lists
  // exactly those 22 bytes.
  ASSERT_TRUE(client.SendRaw(header + "TXN=Hello\n"));
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(WaitForLog(
      "KOVL: bad packet length 1048577, closing (22 bytes: 66 73 79 73 00 00 00 01 00 10 00 01 "
      "54 58 4E 3D 48 65 6C 6C 6F 0A )"));
  EXPECT_TRUE(WaitForLog("KOVL[?] closed"));
}

TEST_F(ServicesTest, MessengerAnswersAuthAndAcknowledgesTheRest) {
  ServiceClient client;
  ASSERT_TRUE(client.Connect(ports_.messenger));
  // Unlike the login service, the messenger does not repeat the request's number: 0x55 goes out
  // and the type comes back as 0.
  ServicePacket auth = client.Ask("AUTH", 0x55, {{"ID", "7"}});
  EXPECT_EQ(auth.tag, "AUTH");
  EXPECT_EQ(auth.type, 0u);
  EXPECT_EQ(auth.payload, (KeyValueList{{"TITL", "Brakmoor"}, {"ID", "7"}}));
  // Without an ID, AUTH answers with "1", while the plain acknowledgements below fall back to "0".
  ServicePacket plain = client.Ask("AUTH", 0, {});
  EXPECT_EQ(plain.payload, (KeyValueList{{"TITL", "Brakmoor"}, {"ID", "1"}}));
  // Nothing is read after this PING. If it were answered, the first Ask of the loop would receive
  // that packet and its tag check would fail.
  ASSERT_TRUE(client.Send("PING", 0, {{"ID", "3"}}));
  struct Case {
    const char* tag;
    KeyValueList request;
    const char* id;
  };
  // Tags are matched with their case: "auth" is not AUTH, so it gets the bare acknowledgement
  // without TITL.
  const Case cases[] = {{"auth", {{"ID", "4"}}, "4"}, {"TITL", {}, "0"}, {"PRES", {}, "0"}};
  for (const Case& c : cases) {
    ServicePacket ack = client.Ask(c.tag, 0, c.request);
    EXPECT_EQ(ack.tag, c.tag) << "the PING before had no answer";
    EXPECT_EQ(ack.payload, (KeyValueList{{"ID", c.id}})) << c.tag;
  }
}

// What one user may store is bounded, so no client grows the file past what the next start
// loads; a packet far longer than the bounds is read once, not once per stat.
TEST_F(ServicesTest, StoredStatsAreBoundedPerUserWithALogLine) {
  ServiceClient client = Login("Kestrel", "14");
  // The first two stats break the length limits by one byte each, one in its key and one in its
  // value. They are refused before they can take any of the user's 256 places.
  KeyValueList update{{"TXN", "UpdateStats"},
                      {"u.[]", "1"},
                      {"u.0.s.[]", "1024"},
                      {"u.0.s.0.k", std::string(kMaxStatKeyBytes + 1, 'k')},
                      {"u.0.s.0.v", "1"},
                      {"u.0.s.1.k", "long value"},
                      {"u.0.s.1.v", std::string(kMaxStatValueBytes + 1, '9')}};
  // These are 1022 valid stats, from 2 to 1023. The first 256 fill the user's places and the other
  // 766 are refused, which are the numbers in the log lines below.
  for (int k = 2; k < 1024; ++k) {
    const std::string s = "u.0.s." + std::to_string(k) + ".";
    update.insert(update.end(), {{s + "k", "stat" + std::to_string(k)}, {s + "v", "1"}});
  }
  // Filler that every look-up would walk past if the request were searched pair by pair.
  for (int n = 0; n < 60000; ++n)
    update.emplace_back("x" + std::to_string(n), "");
  // The packet stays under the one mebibyte limit, so it is read and not refused. Ask waits only
  // the five seconds of kPatience, so a search through all pairs for each stat could run out of
  // time here.
  ServicePacket answer = client.Ask("rank", 1, update);
  EXPECT_EQ(answer.type, 0x80000001u);
  EXPECT_TRUE(
      WaitForLog("KOVL[\"Kestrel\"]: 2 stats refused: a key longer than 128 or a value "
                 "longer than 128 bytes"));
  EXPECT_TRUE(WaitForLog("KOVL[\"Kestrel\"]: 766 new stats refused: a user holds at most 256"));
  EXPECT_TRUE(WaitForLog("KOVL[\"Kestrel\"]: 256 stats changed"));
  WithZqData([](ServiceStore& store) { EXPECT_EQ(store.stats[14].size(), kMaxStatsPerUser); });
  // Stats the user holds still change.
  client.Ask("rank", 2,
             {{"TXN", "UpdateStats"},
              {"u.[]", "1"},
              {"u.0.s.[]", "1"},
              {"u.0.s.0.k", "stat2"},
              {"u.0.s.0.v", "5"}});
  EXPECT_TRUE(WaitForLog("KOVL[\"Kestrel\"]: 1 stats changed"));
  // stat2 was among the stats that were kept and shows its new value. stat1000 came after the
  // places were full, so it reads like a stat that was never sent.
  ServicePacket read = client.Ask(
      "rank", 3,
      {{"TXN", "GetStats"}, {"keys.[]", "2"}, {"keys.0", "stat2"}, {"keys.1", "stat1000"}});
  EXPECT_EQ(Value(read, "stats.0.value"), "5");
  EXPECT_EQ(Value(read, "stats.1.value"), "0.0");
}

TEST_F(ServicesTest, EntitlementsAreBoundedPerUserWithALogLine) {
  ServiceClient client = Login("Kestrel", "15");
  ServicePacket long_field =
      client.Ask("acct", 1,
                 {{"TXN", "NuGrantEntitlement"},
                  {"groupName", std::string(kMaxEntitlementFieldBytes + 1, 'g')},
                  {"entitlementTag", "T"}});
  // Only the flag bit is checked: an error code made of ASCII letters leaves the top bit of the
  // type clear.
  EXPECT_NE(long_field.type & 0x80000000u, 0x80000000u);
  EXPECT_TRUE(WaitForLog("entitlement refused: a field longer than 128 bytes"));
  // The loop runs one step past the limit of 64. T0 to T63 are granted and T64 is refused, which
  // also shows that the overlong grant before took no place. No groupName is sent, so the log line
  // names "/T64".
  for (size_t n = 0; n <= kMaxEntitlementsPerUser; ++n) {
    ServicePacket granted = client.Ask(
        "acct", 2, {{"TXN", "NuGrantEntitlement"}, {"entitlementTag", "T" + std::to_string(n)}});
    EXPECT_EQ(granted.type == 0x80000002u, n < kMaxEntitlementsPerUser) << n;
  }
  EXPECT_TRUE(WaitForLog("entitlement /T64 refused: the store holds no more"));
}

// Adds a bare UDP client to the running services. SendTo has to come before Answer on a new
// socket, because it is the first send that binds the socket to a local port; Winsock refuses to
// receive on an unbound one.
class DiscoveryTest : public ServicesTest {
 protected:
  UniqueSocket Client() {
    UniqueSocket udp(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    // Winsock takes this timeout as a DWORD in milliseconds. Without it a test that expects
    // silence would block in recvfrom forever.
    DWORD ms = 200;
    setsockopt(udp.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
               static_cast<int>(sizeof(ms)));
    return udp;
  }
  void SendTo(SOCKET s, std::string_view bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ports_.discovery);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, bytes.data(), static_cast<int>(bytes.size()), 0,
           reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof(to)));
  }
  // Returns the length of the answer, or SOCKET_ERROR when the timeout ran out. The buffer is
  // larger than the 16 bytes expected, so an answer that is too long shows in its length.
  int Answer(SOCKET s, char (&buffer)[64]) {
    return recvfrom(s, buffer, static_cast<int>(sizeof(buffer)), 0, nullptr, nullptr);
  }
};

TEST_F(DiscoveryTest, QueryGetsItsTypeTwoAnswer) {
  ASSERT_NE(ports_.discovery, 0);
  UniqueSocket udp = Client();
  // The 16 bytes are the magic, the version 1, the type 1 and four bytes chosen by the client. The
  // answer differs in the type alone, and the last four bytes return unchanged so that a client
  // can match it to its query.
  const std::string query("QELD\0\0\0\x01\0\0\0\x01\xDE\xAD\xBE\xEF", 16);
  SendTo(udp.Get(), query);
  char answer[64];
  ASSERT_EQ(Answer(udp.Get(), answer), 16);
  EXPECT_EQ(std::string(answer, 16), std::string("QELD\0\0\0\x01\0\0\0\x02\xDE\xAD\xBE\xEF", 16));
  EXPECT_TRUE(WaitForLog("LAN discovery query from 127.0.0.1"));
}

TEST_F(DiscoveryTest, OtherDatagramsGetNoAnswerAndTheResponderGoesOn) {
  UniqueSocket udp = Client();
  // The first five differ from a valid query in one respect each. The sizes are given because the
  // texts contain zero bytes.
  const std::string ignored[] = {
      std::string("QELD\0\0\0\x01\0\0\0\x01\0\0\0\0X", 17),  // too long
      std::string("QELD\0\0\0\x02\0\0\0\x01\0\0\0\0", 16),   // version 2
      std::string("QELD\0\0\0\x01\0\0\0\x02\0\0\0\0", 16),   // an answer
      std::string("qeld\0\0\0\x01\0\0\0\x01\0\0\0\0", 16),   // wrong magic
      std::string("QELD\0\0\0\x01\0\0\0\x01", 12),           // too short
      std::string(4096, 'Q'),
  };
  char answer[64];
  for (const std::string& datagram : ignored) {
    SendTo(udp.Get(), datagram);
    EXPECT_EQ(Answer(udp.Get(), answer), SOCKET_ERROR);
    // A timeout means silence from a port that is still open. On Windows a closed port would
    // typically show up as WSAECONNRESET instead.
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  }
  // A valid query after the refused ones proves that none of them ended the responder's loop.
  SendTo(udp.Get(), std::string("QELD\0\0\0\x01\0\0\0\x01\0\0\0\x09", 16));
  EXPECT_EQ(Answer(udp.Get(), answer), 16);
  EXPECT_EQ(ReadText("zq_server.log").find("LAN discovery stopped"), std::string::npos);
}

// The limit is set in BeforeStart, which the fixture calls before it starts the services, so it
// holds from the first connection on.
class IdleSocketTest : public ServicesTest {
 protected:
  void BeforeStart() override { seam::SetMaxConnectionsPerAddress(2); }
};

// Sockets that never send give their places back, and one computer holds only its share of them,
// so later players and the host's own game still get in.
TEST_F(IdleSocketTest, SilentSocketsAreClosedAndOneAddressHoldsOnlyItsShare) {
  const uint32_t other = htonl(0x7F000002);  // 127.0.0.2
  ServiceClient silent[3];
  ASSERT_TRUE(silent[0].Connect(ports_.messenger, htonl(INADDR_LOOPBACK), other));
  ASSERT_TRUE(silent[1].Connect(ports_.messenger, htonl(INADDR_LOOPBACK), other));
  // Both connections must be accepted before the third is opened, otherwise it would not be
  // certain which of the three is refused.
  ASSERT_TRUE(WaitForLog("MESSENGER connection from 127.0.0.2:", 2));
  // Connect succeeds even for a refused socket, because the system completes the TCP handshake
  // before the service decides. The refusal shows only when the connection is closed.
  ASSERT_TRUE(silent[2].Connect(ports_.messenger, htonl(INADDR_LOOPBACK), other));
  EXPECT_TRUE(silent[2].WaitClosed());
  EXPECT_TRUE(WaitForLog("MESSENGER: 2 connections from 127.0.0.2 open, refusing port "));
  // Another computer is let in while the first holds its share.
  ServiceClient player;
  ASSERT_TRUE(player.Connect(ports_.messenger));
  // This whole packet is what keeps the player connected when the clock moves on below.
  EXPECT_EQ(player.Ask("AUTH", 0, {}).tag, "AUTH");
  // Half a packet is no packet: the sockets that have not completed one are closed in time.
  ASSERT_TRUE(silent[1].SendRaw(std::string("AUTH\0\0\0\0\0\0", 10)));
  // The clock jumps one millisecond past ten seconds. The socket that sent nothing and the one
  // that sent 10 of the 12 header bytes are both closed, while the player stays.
  ManualClock::Advance(std::chrono::milliseconds(10001));
  EXPECT_TRUE(silent[0].WaitClosed());
  EXPECT_TRUE(silent[1].WaitClosed());
  EXPECT_TRUE(WaitForLog("MESSENGER: no whole packet from 127.0.0.2:", 2));
  EXPECT_EQ(player.Ask("AUTH", 0, {}).tag, "AUTH") << "a connection that spoke stays";
  // The places are given back.
  ASSERT_TRUE(WaitForLog("MESSENGER[?] closed", 2));
  // The deadline uses the real clock because the manual one stands still. Each attempt makes a new
  // client, whose socket is closed at the end of the round, so a refused attempt does not hold a
  // place.
  auto until = std::chrono::steady_clock::now() + kPatience;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < until) {
    ServiceClient again;
    ServicePacket auth;
    answered = again.Connect(ports_.messenger, htonl(INADDR_LOOPBACK), other) &&
               again.Send("AUTH", 0, {}) && again.Receive(auth) && auth.tag == "AUTH";
  }
  EXPECT_TRUE(answered);
}

// Here the limit counts the connections of the port, whatever address they come from.
class ConnectionLimitTest : public ServicesTest {
 protected:
  void BeforeStart() override { seam::SetMaxConnectionsPerPort(2); }
};

TEST_F(ConnectionLimitTest, ConnectionsBeyondTheLimitAreClosedWithALogLine) {
  ServiceClient first, second, third;
  ASSERT_TRUE(first.Connect(ports_.messenger));
  // The answer proves that the service has accepted and counted this connection before the next
  // one is opened, so the third is certain to be the one too many.
  first.Ask("AUTH", 0, {});
  ASSERT_TRUE(second.Connect(ports_.messenger));
  second.Ask("AUTH", 0, {});
  ASSERT_TRUE(third.Connect(ports_.messenger));
  EXPECT_TRUE(third.WaitClosed());
  EXPECT_TRUE(WaitForLog("MESSENGER: 2 connections open, refusing 127.0.0.1:"));
  // A place frees up when a connection ends.
  { ServiceClient gone = std::move(first); }
  // Moving the first client into a scope of its own closed its socket at the closing brace. The
  // service has to notice this before a place can be free.
  ASSERT_TRUE(WaitForLog("MESSENGER[?] closed"));
  // The place is given back right after that line, so a refused attempt is tried again.
  auto until = std::chrono::steady_clock::now() + kPatience;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < until) {
    ServiceClient fourth;
    ServicePacket auth;
    // An attempt counts only when the AUTH answer arrives, since Connect and even Send can succeed
    // on a connection that is being refused.
    answered = fourth.Connect(ports_.messenger) && fourth.Send("AUTH", 0, {}) &&
               fourth.Receive(auth) && auth.tag == "AUTH";
  }
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace qel::zq::testing
