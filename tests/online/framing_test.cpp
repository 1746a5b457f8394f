// The services' framing and the small readers of their payloads.
#include <gtest/gtest.h>

#include "online/service_framing.h"
#include "online/zq_fields.h"

namespace qel::zq {
namespace {

// Feeds hand-built bytes to the field readers and the packet framing and compares the results with
// tables of expected values. Header builds the twelve bytes that start a packet: four tag
// characters, then type and length with the highest byte first, so a length of 13 ends in 00 00 00
// 0D. It copies exactly four characters, so the tag must have at least that many. The length
// counts the header too. BuildPacket is checked against Header, and both then supply input for
// FrameReader, whole, cut into pieces or with a wrong length.
std::string Header(const char* tag, uint32_t type, uint32_t length) {
  std::string h(tag, 4);
  for (uint32_t v : {type, length}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      h.push_back(static_cast<char>(v >> shift));
  }
  return h;
}

TEST(ZqFields, FieldValueTakesTheFirstExactKey) {
  KeyValueList list{{"TXN", "a"}, {"TXN", "b"}, {"txn", "c"}};
  EXPECT_EQ(FieldValue(list, "TXN", "d"), "a");
  // Keys are compared with case, so "Txn" matches neither "TXN" nor "txn" and the default comes
  // back.
  EXPECT_EQ(FieldValue(list, "Txn", "d"), "d");
}

TEST(ZqFields, ParseUnsigned) {
  struct Case {
    const char* text;
    uint64_t expected;
  };
  // 99 is the fallback, a value none of the texts spell, so it marks a refusal. The last two rows
  // are the largest 64-bit number and one more, which must give the fallback and not wrap around
  // to 0.
  const Case cases[] = {{"0", 0},
                        {"12", 12},
                        {"12x", 99},
                        {"", 99},
                        {"-1", 99},
                        {" 1", 99},
                        {"+1", 99},
                        {"18446744073709551615", UINT64_MAX},
                        {"18446744073709551616", 99}};
  for (const Case& c : cases)
    EXPECT_EQ(ParseUnsigned(c.text, 99), c.expected) << c.text;
}

TEST(ZqFields, IsPrivateGame) {
  // This is not a comparison without case: "tRUE" is refused although "true", "TRUE" and "True"
  // pass.
  const std::pair<const char*, bool> cases[] = {{"true", true}, {"TRUE", true}, {"True", true},
                                                {"1", true},    {"yes", false}, {"tRUE", false},
                                                {"", false}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(IsPrivateGame({{"B-U-Private", text}}), expected) << text;
  // A game without the field counts as public.
  EXPECT_FALSE(IsPrivateGame({}));
}

TEST(ZqFields, Base64Decode) {
  // Padding and blanks are skipped wherever they stand, so "TW=Fu" still gives "Man". "/w==" is 63
  // and then 48, six bits each, whose first eight bits are all ones: 0xFF.
  const std::pair<const char*, std::string> cases[] = {{"TWFu", "Man"}, {"TW=Fu", "Man"},
                                                       {"TQ==", "M"},   {"T W\nF u", "Man"},
                                                       {"", ""},        {"/w==", "\xFF"}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(Base64Decode(text), expected) << text;
}

TEST(ServiceFraming, PayloadLines) {
  struct Case {
    const char* what;
    std::string bytes;
    KeyValueList expected;
  };
  // The strings with a NUL inside carry their length, 9 and 4, because a plain literal would be
  // cut at the NUL and the rule about it would not be tested.
  const Case cases[] = {
      {"two equals", "a=b=c\n", {{"a", "b=c"}}},
      {"no equals and empty lines dropped", "junk\n\nk=v\n", {{"k", "v"}}},
      {"empty key", "=v\n", {{"", "v"}}},
      {"CR kept", "k=v\r\n", {{"k", "v\r"}}},
      {"no final NUL", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"after the NUL ignored", std::string("a=1\n\0b=2\n", 9), {{"a", "1"}}},
      {"NUL ends a line", std::string("a=1\0", 4), {{"a", "1"}}},
      {"duplicates kept", "k=1\nk=2\n", {{"k", "1"}, {"k", "2"}}},
  };
  for (const Case& c : cases) {
    KeyValueList pairs;
    EXPECT_TRUE(ParsePayload(c.bytes, pairs));
    EXPECT_EQ(pairs, c.expected) << c.what;
  }
  KeyValueList pairs;
  // The third pair goes over the limit of 2: the call fails, but the pairs read before it stay in
  // the list.
  EXPECT_FALSE(ParsePayload("a=1\nb=2\nc=3\n", pairs, 2));
  EXPECT_EQ(pairs.size(), 2u);
}

TEST(ServiceFraming, BuildPacket) {
  // An empty payload still ends in a NUL, so the length is 12 + 1 = 13. The short tag is filled up
  // with blanks.
  EXPECT_EQ(BuildPacket("ab", 0x01020304, {}), Header("ab  ", 0x01020304, 13) + '\0');
  // A tag that is too long is cut to four characters. The length is 12 for the header, 10 for
  // "TXN=Hello" and 3 for "k=", both with their line feeds, and 1 for the NUL.
  EXPECT_EQ(BuildPacket("fsysX", 0x80000000, {{"TXN", "Hello"}, {"k", ""}}),
            Header("fsys", 0x80000000, 12 + 10 + 3 + 1) + "TXN=Hello\nk=\n" + '\0');
}

TEST(ServiceFraming, LogTextCutsLongValuesAndHidesSecrets) {
  EXPECT_EQ(PayloadLogText({}), "");
  EXPECT_EQ(PayloadLogText({{"a", "1"}, {"b", ""}}), "a=1 b=");
  // 60 characters are cut to the first 48 and three dots; the dots come on top of the 48.
  EXPECT_EQ(PayloadLogText({{"v", std::string(60, 'x')}}), "v=" + std::string(48, 'x') + "...");
  // A prefix before a dot does not protect a name, so attr.SECRET is hidden, while B-U-Secret is
  // another name and is shown. An empty secret stays empty, which lets the log tell a missing
  // value from a hidden one.
  EXPECT_EQ(PayloadLogText({{"lkey", "QELLKEYsecret"},
                            {"LKEY", "x"},
                            {"SECRET", "s"},
                            {"B-U-Secret", "s"},
                            {"attr.SECRET", "s"},
                            {"EKEY", "MU7VORD"},
                            {"empty.lkey", ""}}),
            "lkey=<hidden> LKEY=<hidden> SECRET=<hidden> B-U-Secret=s attr.SECRET=<hidden> "
            "EKEY=<hidden> empty.lkey=");
}

TEST(ServiceFraming, ErrorMarker) {
  // The same low value 0x10 is marked with the top bit clear and not with it set. 0x01000000 has
  // no marker, so being nonzero is not enough for one.
  const std::pair<uint32_t, const char*> cases[] = {{0x00000010, " (error)"},
                                                    {0x80000010, ""},
                                                    {0x00000000, ""},
                                                    {0x6E67616D, " (error)"},
                                                    {0x01000000, ""}};
  for (const auto& [type, marker] : cases)
    EXPECT_STREQ(ErrorMarker(type), marker) << std::hex << type;
}

TEST(ServiceFraming, ReaderHandsOutWholePacketsInOrder) {
  FrameReader reader;
  std::string two = BuildPacket("acct", 1, {{"TXN", "A"}}) + BuildPacket("rank", 2, {{"TXN", "B"}});
  std::string split = BuildPacket("fsys", 3, {{"TXN", "C"}});
  AppendBytes(reader, two.data(), two.size());
  // The reader now holds two whole packets and 11 of the 12 header bytes of a third, so its length
  // cannot be read yet.
  AppendBytes(reader, split.data(), 11);  // a header short by one byte
  ServicePacket packet;
  uint32_t length = 0;
  ASSERT_EQ(NextPacket(reader, packet, length), FrameStatus::kPacket);
  EXPECT_EQ(packet.tag, "acct");
  EXPECT_EQ(packet.type, 1u);
  ASSERT_EQ(NextPacket(reader, packet, length), FrameStatus::kPacket);
  EXPECT_EQ(packet.tag, "rank");
  EXPECT_EQ(packet.payload, (KeyValueList{{"TXN", "B"}}));
  EXPECT_EQ(NextPacket(reader, packet, length), FrameStatus::kNeedMore);
  // Together with the first 11 bytes this makes split.size() - 1: the header is complete and only
  // the last byte is missing.
  AppendBytes(reader, split.data() + 11, split.size() - 12);
  EXPECT_EQ(NextPacket(reader, packet, length), FrameStatus::kNeedMore);
  AppendBytes(reader, split.data() + split.size() - 1, 1);
  ASSERT_EQ(NextPacket(reader, packet, length), FrameStatus::kPacket);
  EXPECT_EQ(packet.tag, "fsys");
  // Each packet handed out must also leave the buffer, or the next call would read it again.
  EXPECT_EQ(PendingBytes(reader), 0u);
}

TEST(ServiceFraming, LengthLimits) {
  struct Case {
    uint32_t length;
    FrameStatus status;
  };
  // 12 is a bare header and the smallest length allowed. 0x100000 is the largest, and with only
  // the header in it needs more bytes; one above that is refused at once, without waiting for a
  // body.
  const Case cases[] = {{12, FrameStatus::kPacket},          {11, FrameStatus::kBadLength},
                        {0, FrameStatus::kBadLength},        {0x100000, FrameStatus::kNeedMore},
                        {0x100001, FrameStatus::kBadLength}, {0xFFFFFFFF, FrameStatus::kBadLength}};
  for (const Case& c : cases) {
    FrameReader reader;
    std::string h = Header("PING", 0, c.length);
    AppendBytes(reader, h.data(), h.size());
    ServicePacket packet;
    uint32_t length = 0;
    EXPECT_EQ(NextPacket(reader, packet, length), c.status) << c.length;
    if (c.status == FrameStatus::kPacket) {
      EXPECT_TRUE(packet.payload.empty());
    } else if (c.status == FrameStatus::kBadLength) {
      // The refused length is handed back to the caller as it was read.
      EXPECT_EQ(length, c.length);
    }
  }
  // The largest packet is whole once its last byte is in.
  FrameReader reader;
  // The length includes the header, so the body is 12 bytes shorter than 0x100000.
  std::string big = Header("rank", 0, 0x100000) + std::string(0x100000 - 12, 'x');
  AppendBytes(reader, big.data(), big.size());
  ServicePacket packet;
  uint32_t length = 0;
  EXPECT_EQ(NextPacket(reader, packet, length), FrameStatus::kPacket);
}

TEST(ServiceFraming, HexDumpShowsAtMost64Bytes) {
  FrameReader reader;
  std::string bytes(100, '\xAB');
  AppendBytes(reader, bytes.data(), bytes.size());
  std::string dump = HexDump(reader);
  // Each byte takes two hex digits and a blank, so 64 of the 100 bytes give 192 characters, the
  // last one a blank.
  EXPECT_EQ(dump.size(), 64u * 3u);
  EXPECT_EQ(dump.substr(0, 6), "AB AB ");
  EXPECT_EQ(dump.back(), ' ');
}

}  // namespace
}  // namespace qel::zq
