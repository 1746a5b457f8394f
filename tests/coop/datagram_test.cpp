// The presence datagram's text, its value forms and address texts.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <standin/win32_network.h>

#include <string>
#include <vector>

#include "coop/invite_settings.h"
#include "coop/presence_datagram.h"
#include "presence_fixture.h"

namespace qel::invite {
namespace {

using testing::End;
using testing::Ip;

// One text and what the parser should make of it; type and pairs are compared only when the text
// is accepted.
struct ParseCase {
  const char* text;
  bool accepted;
  const char* type;
  KeyValueList pairs;
};

// The prefix is matched exactly, with its case and its space, and the type runs to the first line
// break. Each later line is split at its first '=', so "a=b=c" gives "a" and "b=c", and a line
// without '=' is dropped. An empty key or value is kept, as are repeated keys in their order and a
// '\r' before the line break.
TEST(PresenceDatagram, ParsesAsTheTextStands) {
  const ParseCase cases[] = {
      {"QELI1 HELLO", true, "HELLO", {}},
      {"QELI1 ", true, "", {}},
      {"qeli1 HELLO\nname=a\n", false, "", {}},
      {"QELI1", false, "", {}},
      {"QELI1HELLO\n", false, "", {}},
      {"QELI1 X\na=b=c\n=v\nnoequals\nname=\n\n",
       true,
       "X",
       {{"a", "b=c"}, {"", "v"}, {"name", ""}}},
      {"QELI1 HELLO\r\nname=Bob\r\n", true, "HELLO\r", {{"name", "Bob\r"}}},
      {"QELI1 HERE\nname=first\nname=second",
       true,
       "HERE",
       {{"name", "first"}, {"name", "second"}}},
  };
  for (const ParseCase& c : cases) {
    // Both outputs start out filled, so an accepted text has to replace them: "QELI1 " must leave
    // an empty type and no pairs.
    std::string type = "stale";
    KeyValueList pairs = {{"stale", "1"}};
    const std::string text = c.text;
    EXPECT_EQ(ParseInviteMessage(text.data(), text.size(), type, pairs), c.accepted) << c.text;
    if (!c.accepted)
      continue;
    EXPECT_EQ(type, c.type) << c.text;
    EXPECT_EQ(pairs, c.pairs) << c.text;
  }
  KeyValueList pairs;
  std::string type;
  const std::string two = "QELI1 HERE\nname=first\nname=second";
  ASSERT_TRUE(ParseInviteMessage(two.data(), two.size(), type, pairs));
  // The parser keeps both names, and the lookup returns the first.
  EXPECT_EQ(zq::FieldValue(pairs, "name", ""), "first");
}

TEST(PresenceDatagram, BuildsWhatParsesBack) {
  const KeyValueList pairs = {{"id", "7"}, {"name", "a=b"}, {"empty", ""}};
  const std::string text = BuildPresenceDatagram("ACK", pairs);
  // Each line is closed by a line break, the last one too. Nothing is escaped: "a=b" comes back
  // whole only because the parser splits at the first '='.
  EXPECT_EQ(text, "QELI1 ACK\nid=7\nname=a=b\nempty=\n");
  EXPECT_EQ(BuildPresenceDatagram("HELLO", {}), "QELI1 HELLO\n");
  std::string type;
  KeyValueList parsed;
  ASSERT_TRUE(ParseInviteMessage(text.data(), text.size(), type, parsed));
  EXPECT_EQ(type, "ACK");
  EXPECT_EQ(parsed, pairs);
}

TEST(PresenceDatagram, HexAndNumbers) {
  EXPECT_EQ(HexDecode("0A0b"), std::string("\x0A\x0B"));
  // An odd last digit is dropped, so "abc" gives the one byte AB and "a" gives none, while a
  // character that is no hex digit, as in "0g12", empties the whole result.
  EXPECT_EQ(HexDecode("abc"), std::string("\xAB"));
  EXPECT_EQ(HexDecode("0g12"), "");
  EXPECT_EQ(HexDecode("a"), "");
  EXPECT_EQ(HexDecode(""), "");
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  EXPECT_EQ(HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(HexDecode(HexEncode(std::string(36, '\x9c'))).size(), 36u);
  EXPECT_EQ(ReadDecimal("007"), 7u);
  // Reading stops at the first character that is no digit: "12a" gives 12, and "x1", with no digit
  // in front, gives 0.
  EXPECT_EQ(ReadDecimal("12a"), 12u);
  EXPECT_EQ(ReadDecimal("x1"), 0u);
  EXPECT_EQ(ReadHex64("00000000000000aaZ"), 0xAAu);
  EXPECT_EQ(Hex64Text(0x1234), "0000000000001234");
}

TEST(PresenceDatagram, InstanceIdIsMadeOnceFromTwoNumbers) {
  const std::string& id = InstanceId();
  // The bounds fit two decimal numbers of one to ten digits each, written one after the other.
  EXPECT_GE(id.size(), 2u);
  EXPECT_LE(id.size(), 20u);
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  // The same address shows that a later call returns the stored string instead of making a new
  // one.
  EXPECT_EQ(&InstanceId(), &id);
}

struct EndCase {
  const char* text;
  bool parsed;
  const char* address;
  uint16_t port;
};

TEST(PresenceDatagram, AddressTexts) {
  // A host given address 0 stands for a name that does not resolve, as the "gone.test" case
  // expects.
  win32_standin::SetHosts({{"friend.test", Ip("10.9.8.7")}, {"gone.test", 0}});
  rex::cvar::SetFlagByName("qel_invite_port", "18491");
  // A port that is absent, zero, above 65535 or no number does not refuse the address; the
  // configured 18491 takes its place. Spaces around either part are ignored, and a host name is
  // found in any letter case.
  const EndCase cases[] = {
      {" 10.0.0.5 : 7000 ", true, "10.0.0.5", 7000},
      {"10.0.0.5", true, "10.0.0.5", 18491},
      {"10.0.0.5:0", true, "10.0.0.5", 18491},
      {"10.0.0.5:65536", true, "10.0.0.5", 18491},
      {"10.0.0.5:port", true, "10.0.0.5", 18491},
      {"10.0.0.5:65535", true, "10.0.0.5", 65535},
      {"Friend.test:9", true, "10.9.8.7", 9},
      {"gone.test", false, "", 0},
      {" \t ", false, "", 0},
      {"", false, "", 0},
  };
  for (const EndCase& c : cases) {
    PeerEnd end;
    ASSERT_EQ(ParseEnd(c.text, end), c.parsed) << c.text;
    if (c.parsed) {
      EXPECT_EQ(end.address, Ip(c.address)) << c.text;
      EXPECT_EQ(end.port, c.port) << c.text;
    }
  }
  // The dotted form looks nothing up.
  PeerEnd end;
  EXPECT_FALSE(ParseDottedEnd("friend.test", end));
  EXPECT_TRUE(ParseDottedEnd("10.1.1.1:5", end));
  EXPECT_EQ(end, End("10.1.1.1", 5));
}

TEST(PresenceDatagram, FriendsListKeepsTheGoodItemsInOrder) {
  rex::cvar::SetFlagByName("qel_invite_port", "18491");
  std::vector<PeerEnd> ends = ParseEndList("10.0.0.2, 10.0.0.2:18491;10.0.0.3:7000");
  // Repeats are kept: the first two items name the same end, once with the default port and once
  // with it written out.
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0], End("10.0.0.2"));
  EXPECT_EQ(ends[1], End("10.0.0.2"));
  EXPECT_EQ(ends[2], End("10.0.0.3", 7000));
  win32_standin::SetHosts({{"badname", 0}});
  ends = ParseEndList(";;10.0.0.4,,bad name;10.0.0.5;");
  // Empty items between separators and the name that does not resolve are skipped without ending
  // the list.
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0], End("10.0.0.4"));
  EXPECT_EQ(ends[1], End("10.0.0.5"));
}

TEST(InviteSettings, RegisteredWithTheirDefaultsAndRules) {
  const std::pair<const char*, const char*> defaults[] = {
      {"qel_invites", "true"},         {"qel_invite_port", "18491"}, {"qel_friends", ""},
      {"qel_invite_accept_key", "F6"}, {"qel_players_key", "F8"},    {"qel_steam", "true"},
      {"qel_steam_name", "false"}};
  for (const auto& [name, value] : defaults)
    EXPECT_EQ(rex::cvar::GetFlagByName(name), value) << name;
  // "True" comes first because the default is true: reading false afterwards shows that the text
  // was written and that its letter case matters.
  const std::pair<const char*, bool> switches[] = {{"True", false},  {"on", true},  {"off", false},
                                                   {"yes", true},    {"1", true},   {"OFF", false},
                                                   {"false", false}, {"true", true}};
  for (const auto& [text, on] : switches) {
    rex::cvar::SetFlagByName("qel_invites", text);
    EXPECT_EQ(FLAGS_qel_invites_storage_(), on) << text;
  }
  // The first five texts all leave 18491, the fifth being one more than 32 bits can hold. 70000 is
  // no valid port but fits the setting, so it is stored as it is.
  const std::pair<const char*, uint32_t> ports[] = {{"18491abc", 18491},   {"", 18491},
                                                    {"abc", 18491},        {"-1", 18491},
                                                    {"4294967296", 18491}, {"70000", 70000}};
  for (const auto& [text, value] : ports) {
    rex::cvar::SetFlagByName("qel_invite_port", text);
    EXPECT_EQ(FLAGS_qel_invite_port_storage_().Load(), value) << text;
  }
  // The port is cut to 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(InvitePort(), 4464);
  rex::cvar::SetFlagByName("qel_players_key", "");
  // An empty key text is kept and does not fall back to the default F8.
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_players_key"), "");
  rex::cvar::SetFlagByName("qel_friends", "  10.0.0.1");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_friends"), "  10.0.0.1");
}

}  // namespace
}  // namespace qel::invite
