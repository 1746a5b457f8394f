// The mask exchange inside one process: the owning side's answers to players found (and to
// nobody else), the strict base64, and the asking side against scripted answers of the partner
// (the presence clock moved by the test): lists, chunks, lost and foreign answers, "MNO", and
// the time limit.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "coop/mask_exchange.h"
#include "online/custom_masks.h"
#include "online/mask_locker.h"
#include "presence_fixture.h"
#include "support/temp_dir.h"

namespace qel::invite::testing {
namespace {

namespace fs = std::filesystem;

// Bob is greeted in SetUp and so is a player found; the stranger is not greeted anywhere here.
const PeerEnd kBob = End("10.0.0.2");
const PeerEnd kStranger = End("10.0.0.9");

// What the test's partner does with each datagram this copy sends it.
using Responder = std::function<void(PeerEnd to, const std::string& type, const KeyValueList&)>;
// An empty responder is a partner who stays silent: the question is recorded and nothing comes
// back.
Responder& Partner() {
  static Responder responder;
  return responder;
}

// Calls the partner inside the send itself, so an answer it gives through ServeMaskList is in
// before the send returns. That is why some requests below succeed though nobody moves the clock.
void SendToPartner(PeerEnd to, const std::string& datagram) {
  Fake::Send(to, datagram);
  std::string type;
  KeyValueList pairs;
  ParseInviteMessage(datagram.data(), datagram.size(), type, pairs);
  if (Partner())
    Partner()(to, type, pairs);
}

// Builds the fields of one MDAT answer. The offset is the number of a 900-byte chunk, not a byte
// position. The data must stay last, because the test with damaged answers cuts the last field.
KeyValueList Chunk(const std::string& q, const std::string& name, const std::string& kind,
                   uint64_t off, const std::string& bytes) {
  return {{"q", q},
          {"name", name},
          {"k", kind},
          {"off", std::to_string(off)},
          {"d", Base64Encode(bytes)}};
}

// The bytes differ from chunk to chunk, so a swapped or missing chunk shows: byte 0 is 0, while
// byte 900, the first of the next chunk, is (117900 + 1) & 0xFF = 141.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + i / 900) & 0xFF);
  return bytes;
}

// Runs both sides of the exchange in one process, in a temporary folder that holds the masks and
// the log. Questions leave through SendToPartner, the scripted partner answers by calling
// ServeMaskList, and the tests check the result, the recorded datagrams and the lines in
// invite.log.
class MaskExchangeTest : public PresenceTest {
 protected:
  void SetUp() override {
    // Done before the base setup, so that invite.log lands in the test's own folder, where Log
    // reads it.
    fs::current_path(work_.path());
    rex::cvar::SetFlagByName("log_to_files", "true");
    PresenceTest::SetUp();
    seam::Environment environment;
    environment.steady_now = [] { return Fake::Clock().load(); };
    environment.calendar_now = [] { return Fake::Calendar().load(); };
    environment.send = SendToPartner;
    environment.random_word = [] { return 12345u; };
    environment.in_game_session = [] { return false; };
    // Set after the base setup, so that the environment with the partner behind its send is the
    // one in force.
    seam::SetEnvironment(environment);
    masks::SetMasksFolder(work_ / "CustomMasks");
    Hello(kBob, "Bob");
  }
  // The responder is static and outlives the test, while some responders hold references to the
  // test's locals.
  void TearDown() override { Partner() = nullptr; }

  // Runs the ask on a thread of its own while the presence clock moves 50 ms per real ms.
  template <typename Ask>
  static void WhileTimePasses(Ask ask) {
    std::atomic<bool> done{false};
    std::thread asker([&] {
      ask();
      done = true;
    });
    while (!done) {
      // At 50 ms a step the 20 s limit takes 400 steps. The clock has to keep moving until the ask
      // returns, or a request waiting for its time limit would not end.
      Advance(50 * kMillisecond);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    asker.join();
  }
  std::string Log() const { return test::ReadFile(work_ / "invite.log"); }
  // The content need not be a real picture: the tests write plain bytes and compare sizes and
  // data.
  void Mask(int slot, const std::string& bytes, bool thumb = false) {
    test::WriteFile(work_ / "CustomMasks" /
                        ("custom_mask_" + std::to_string(slot) + (thumb ? "_thumb" : "") + ".png"),
                    bytes);
  }

  test::TempDir work_;
};

TEST(MaskBase64, StrictDecoding) {
  // A full chunk of 900 bytes divides by three, so it becomes 1200 characters without padding.
  EXPECT_EQ(Base64Encode(std::string(900, 'x')).size(), 1200u);
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  };
  // Refused are lengths that are no multiple of four, padding anywhere but at the end of the last
  // group, more than two padding characters, and characters outside the standard alphabet such as
  // a space, a hyphen or a newline.
  const Case cases[] = {
      {"", true, ""},        {"YQ==", true, "a"},        {"YWI=", true, "ab"},
      {"YWJj", true, "abc"}, {"YWJjYQ==", true, "abca"}, {"+/+/", true, "\xfb\xff\xbf"},
      {"YQ=", false, ""},    {"YWJjY", false, ""},       {"Y===", false, ""},
      {"YQ=A", false, ""},   {"YQ==YWJj", false, ""},    {"YW J", false, ""},
      {"YW-j", false, ""},   {"====", false, ""},        {"YWJ\n", false, ""},
  };
  for (const Case& c : cases) {
    std::string bytes = "untouched";
    EXPECT_EQ(Base64Decode(c.text, bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
  // Holds every byte value, and as 4096 = 3 * 1365 + 1 its text ends in two padding characters.
  const std::string all = Pattern(4096);
  std::string back;
  ASSERT_TRUE(Base64Decode(Base64Encode(all), back));
  EXPECT_EQ(back, all);
}

TEST_F(MaskExchangeTest, TheListGoesToPlayersFoundOnly) {
  ServeMaskList(kBob, "MLISTQ", {{"q", "7"}});
  std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, "MLIST");
  EXPECT_EQ(sent[0].pairs, (KeyValueList{{"q", "7"}, {"n", "0"}}));
  EXPECT_NE(Log().find("masks: 0 listed for 10.0.0.2:18491"), std::string::npos) << Log();

  Mask(1, "one");
  Mask(3, std::string(48213, 'z'));
  Mask(3, "t3", true);
  // The question's number comes back as the text it was, space and letter included, and is not
  // read as a number.
  ServeMaskList(kBob, "MLISTQ", {{"q", " 08x"}});
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<masks::MaskFile> masks = masks::LoadCustomMasks();
  // Each mask gives two entries, the full picture and the thumbnail. Slot 1 has no thumbnail file,
  // so its T entry shows the full picture's 3 bytes. Slot 3 keeps index 2 although slot 2 is
  // empty.
  ASSERT_EQ(masks.size(), 4u);
  EXPECT_EQ(sent[0].pairs, (KeyValueList{{"q", " 08x"},
                                         {"n", "4"},
                                         {"f0", masks[0].name + "|F|0|3"},
                                         {"f1", masks[0].name + "|T|0|3"},
                                         {"f2", masks[2].name + "|F|2|48213"},
                                         {"f3", masks[2].name + "|T|2|2"}}));
  // The log counts masks, not entries: four fields are 2 listed.
  EXPECT_NE(Log().find("masks: 2 listed for 10.0.0.2:18491"), std::string::npos);

  // Nobody else is answered: not a stranger, not Bob's address from another port.
  ServeMaskList(kStranger, "MLISTQ", {{"q", "1"}});
  ServeMaskList(End("10.0.0.2", 18492), "MLISTQ", {{"q", "1"}});
  ServeMaskList(kStranger, "MGETQ",
                {{"q", "1"}, {"name", masks[0].name}, {"k", "F"}, {"cnt", "1"}});
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(MaskExchangeTest, PicturesAreServedInChunksFromTheListedBytes) {
  Mask(1, Pattern(901));
  Mask(2, Pattern(900 * 40));
  // The list is asked for first, because pictures are served for names that have been listed.
  ServeMaskList(kBob, "MLISTQ", {{"q", "1"}});
  TakeSent();
  const std::vector<masks::MaskFile> masks = masks::LoadCustomMasks();
  const std::string small = masks[0].name;
  const std::string large = masks[2].name;

  ServeMaskList(kBob, "MGETQ",
                {{"q", "9"}, {"name", small}, {"k", "F"}, {"off", "0"}, {"cnt", "5"}});
  std::vector<Sent> sent = TakeSent();
  // Five chunks were asked for, but 901 bytes make two. The second holds a single byte, hence four
  // characters ending in two padding ones.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].pairs, Chunk("9", small, "F", 0, Pattern(901).substr(0, 900)));
  EXPECT_EQ(Get(sent[1].pairs, "d").size(), 4u);
  EXPECT_TRUE(Get(sent[1].pairs, "d").ends_with("=="));

  struct Case {
    const char* off;
    const char* cnt;
    size_t datagrams;
  };
  // 36000 bytes are chunks 0 to 39. A count of 100 from 3 is cut to 32, a count of 32 from 38
  // finds chunks 38 and 39, and 40 is past the end. The last offset is the greatest 32-bit value,
  // to which adding the count in 32 bits would wrap round to a small number.
  const Case cases[] = {
      {"0", "0", 0}, {"3", "100", 32}, {"38", "32", 2}, {"40", "1", 0}, {"4294967295", "32", 0}};
  for (const Case& c : cases) {
    ServeMaskList(kBob, "MGETQ",
                  {{"q", "2"}, {"name", large}, {"k", "T"}, {"off", c.off}, {"cnt", c.cnt}});
    sent = TakeSent();
    EXPECT_EQ(sent.size(), c.datagrams) << c.off << " " << c.cnt;
    for (size_t i = 0; i < sent.size(); ++i)
      EXPECT_EQ(Get(sent[i].pairs, "off"), std::to_string(std::stoul(c.off) + i));
  }
  // A name never listed, or a kind that is no kind: "MNO" with the question's number.
  ServeMaskList(kBob, "MGETQ", {{"q", "5"}, {"name", "mask9_0"}, {"k", "F"}, {"cnt", "1"}});
  ServeMaskList(kBob, "MGETQ", {{"q", "6"}, {"name", small}, {"k", "f"}, {"cnt", "1"}});
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, "MNO");
  EXPECT_EQ(sent[0].pairs, (KeyValueList{{"q", "5"}}));
  EXPECT_EQ(sent[1].pairs, (KeyValueList{{"q", "6"}}));
}

TEST_F(MaskExchangeTest, OneEndGetsABoundedNumberOfAnswersASecond) {
  // Makes 1200 chunks, so the loop runs into the limit before the picture runs out. A limit above
  // 1201 would need a larger picture here.
  Mask(1, Pattern(900 * 1200));
  ServeMaskList(kBob, "MLISTQ", {{"q", "1"}});
  TakeSent();
  const std::string name = masks::LoadCustomMasks()[0].name;
  size_t answered = 0;
  for (int ask = 0; ask < 100; ++ask) {
    ServeMaskList(
        kBob, "MGETQ",
        {{"q", "1"}, {"name", name}, {"k", "F"}, {"off", std::to_string(ask * 32)}, {"cnt", "32"}});
    answered += TakeSent().size();
  }
  // One less than the limit, because the MLIST answer was sent in the same second: the clock has
  // not moved since.
  EXPECT_EQ(answered, static_cast<size_t>(kAnswersPerEndPerSecond - 1));
  Advance(kSecond);
  ServeMaskList(kBob, "MGETQ",
                {{"q", "1"}, {"name", name}, {"k", "F"}, {"off", "0"}, {"cnt", "32"}});
  EXPECT_EQ(TakeSent().size(), 32u);
}

TEST_F(MaskExchangeTest, AListIsTakenFromTheEndItWasAskedOf) {
  Hello(End("10.0.0.3"), "bob");  // the same name, seen later: asked instead
  Advance(kSecond);
  Hello(End("10.0.0.4"), "BOB");
  PeerEnd found;
  // Three ends now carry this name, as case does not count. The one greeted last is chosen.
  ASSERT_TRUE(FindPeerByName("Bob", found));
  EXPECT_EQ(found, End("10.0.0.4"));
  Partner() = [](PeerEnd to, const std::string& type, const KeyValueList& pairs) {
    if (type != "MLISTQ")
      return;
    const std::string q = Get(pairs, "q");
    // A stranger's answer first, then the right one.
    ServeMaskList(kStranger, "MLIST", {{"q", q}, {"n", "1"}, {"f0", "evil|F|0|5"}});
    KeyValueList list = {{"q", q}, {"n", "25"}};
    for (int i = 0; i < 25; ++i)
      list.emplace_back("f" + std::to_string(i),
                        "m" + std::to_string(i) + "|F|1|" + std::to_string(i));
    // The list begins with q and n, so f3 sits at index 2 + 3. It is dropped for the space in its
    // name, and f5 for its missing size field. The empty size of f4 is taken as 0, and that entry
    // stays.
    list[2 + 3].second = "with space|F|0|1";
    list[2 + 4].second = "nosize|T|2|";
    list[2 + 5].second = "two|F|1";
    ServeMaskList(to, "MLIST", list);
  };
  std::vector<MaskListEntry> entries;
  ASSERT_TRUE(RequestMaskList("bOb", entries));
  ASSERT_EQ(entries.size(), 18u);  // f0..f19, less two malformed
  EXPECT_EQ(entries[0].name, "m0");
  // This is f4, moved up one place because f3 was dropped.
  EXPECT_EQ(entries[3].name, "nosize");
  EXPECT_TRUE(entries[3].thumbnail);
  EXPECT_EQ(entries[3].index, 2);
  EXPECT_EQ(entries[3].size, 0u);
  // The answer offered f0 to f24, but what lies past f19 is not taken.
  EXPECT_EQ(entries.back().name, "m19");
  EXPECT_EQ(TakeSent("MLISTQ")[0].to, End("10.0.0.4"));
  // Again counted in masks: 18 entries, two to a mask, are 9.
  EXPECT_NE(Log().find("masks of bOb: 9 listed"), std::string::npos) << Log();

  // Nobody answers: three asks a second apart, then "no answer"; a late list is not kept.
  Partner() = nullptr;
  // With a silent partner nothing but the clock ends the request, so it has to run beside the
  // asking thread.
  WhileTimePasses([&] { EXPECT_FALSE(RequestMaskList("Bob", entries)); });
  EXPECT_EQ(TakeSent("MLISTQ").size(), 3u);
  EXPECT_NE(Log().find("masks of Bob: no answer"), std::string::npos);
  ServeMaskList(End("10.0.0.4"), "MLIST", {{"q", "2"}, {"n", "0"}});
  EXPECT_TRUE(Masks().lists.empty());
  EXPECT_FALSE(RequestMaskList("Carol", entries));
  EXPECT_NE(Log().find("masks of Carol: not among the players found"), std::string::npos);
}

TEST_F(MaskExchangeTest, APictureIsAssembledFromItsOwnersChunksOnly) {
  // 70 full chunks and one of 13 bytes, 63013 bytes in all. The 71 chunks are asked for as 32, 32
  // and 7.
  const std::string picture = Pattern(900 * 70 + 13);
  int asks = 0;
  Partner() = [&](PeerEnd to, const std::string& type, const KeyValueList& pairs) {
    if (type != "MGETQ")
      return;
    ++asks;
    const std::string q = Get(pairs, "q");
    const uint64_t first = std::stoull(Get(pairs, "off"));
    const uint64_t count = std::stoull(Get(pairs, "cnt"));
    EXPECT_LE(count, 32u);
    for (uint64_t chunk = first; chunk < first + count; ++chunk) {
      const std::string bytes = picture.substr(chunk * 900, 900);
      // Foreign and damaged answers first: none of them is taken.
      ServeMaskList(kStranger, "MDAT", Chunk(q, "m", "F", chunk, std::string(bytes.size(), 'E')));
      ServeMaskList(to, "MDAT", Chunk(q, "m", "T", chunk, std::string(bytes.size(), 'K')));
      // One byte more than the chunk should hold, so the size alone gives it away.
      ServeMaskList(to, "MDAT", Chunk(q, "m", "F", chunk, bytes + "x"));
      KeyValueList broken = Chunk(q, "m", "F", chunk, bytes);
      // Without its last character the data's length is no multiple of four, which the strict
      // decoding refuses.
      broken.back().second.pop_back();
      ServeMaskList(to, "MDAT", broken);
      // Every third chunk of the first round (three asks for 71 chunks) is lost.
      if (asks <= 3 && chunk % 3 == 0)
        continue;
      ServeMaskList(to, "MDAT", Chunk(q, "m", "F", chunk, bytes));
      // A second copy of a chunk that is already in, with other bytes: the first one has to stand
      // for the picture to match.
      ServeMaskList(to, "MDAT", Chunk(q, "m", "F", chunk, std::string(bytes.size(), 'D')));
    }
  };
  std::string bytes;
  WhileTimePasses([&] { EXPECT_TRUE(RequestMaskData("Bob", "m", false, picture.size(), bytes)); });
  EXPECT_EQ(bytes, picture);
  const std::vector<Sent> questions = TakeSent("MGETQ");
  ASSERT_GE(questions.size(), 4u);
  EXPECT_EQ(Get(questions[0].pairs, "off"), "0");
  EXPECT_EQ(Get(questions[1].pairs, "off"), "32");
  EXPECT_EQ(Get(questions[2].pairs, "off"), "64");
  EXPECT_EQ(Get(questions[2].pairs, "cnt"), "7");
  EXPECT_EQ(Get(questions[3].pairs, "off"), "0");  // again from the first missing chunk
  EXPECT_TRUE(Masks().pictures.empty());
  EXPECT_NE(Log().find("mask m FULL of Bob: received, 63013 bytes, "), std::string::npos) << Log();
}

TEST_F(MaskExchangeTest, AnOwnerWithoutThePictureOrSilentEndsTheRequest) {
  Partner() = [](PeerEnd to, const std::string& type, const KeyValueList& pairs) {
    if (type != "MGETQ")
      return;
    ServeMaskList(kStranger, "MNO", {{"q", Get(pairs, "q")}});  // not from the owner: ignored
    // The first of two chunks arrives before the refusal. The request still fails and the log
    // reports 0 bytes, so a part of a picture does not count as received.
    ServeMaskList(to, "MDAT", Chunk(Get(pairs, "q"), "m", "T", 0, std::string(900, 'a')));
    ServeMaskList(to, "MNO", {{"q", Get(pairs, "q")}});
  };
  std::string bytes = "kept?";
  WhileTimePasses([&] { EXPECT_FALSE(RequestMaskData("Bob", "m", true, 1800, bytes)); });
  EXPECT_NE(Log().find("mask m THUMB of Bob: gone, 0 bytes, 1 asks"), std::string::npos) << Log();

  // Silent after one chunk: asked again and again from the missing one until 20 s have passed.
  Partner() = [](PeerEnd to, const std::string& type, const KeyValueList& pairs) {
    if (type == "MGETQ" && Get(pairs, "off") == "0")
      ServeMaskList(to, "MDAT", Chunk(Get(pairs, "q"), "m", "F", 0, std::string(900, 'a')));
  };
  const int64_t start = Now();
  WhileTimePasses([&] { EXPECT_FALSE(RequestMaskData("Bob", "m", false, 1800, bytes)); });
  EXPECT_GE(Now() - start, 20 * kSecond);
  const std::vector<Sent> asked = TakeSent("MGETQ");
  EXPECT_GE(asked.size(), 10u);
  // Chunk 0 has arrived, so the later asks start at chunk 1.
  EXPECT_EQ(Get(asked.back().pairs, "off"), "1");
  EXPECT_NE(Log().find("mask m FULL of Bob: timed out, 0 bytes, "), std::string::npos);

  // Nothing to ask for, or nobody to ask.
  EXPECT_FALSE(RequestMaskData("Bob", "m", false, 0, bytes));
  // The clock stands still here, so these requests have to be turned down without waiting for a
  // time limit.
  EXPECT_FALSE(RequestMaskData("Nobody", "m", false, 10, bytes));
  EXPECT_FALSE(RequestMaskData("Bob", "m", false, masks::kMaxPartnerMaskBytes + 1, bytes));
  EXPECT_TRUE(Masks().pictures.empty());
}

TEST_F(MaskExchangeTest, ChunkCountsFollowTheSize) {
  // Sizes on both sides of a chunk's edge. Rounding up with (size + 899) / 900 gives 1, 1, 2 and 3
  // chunks: 1801 bytes need a third chunk for a single byte.
  for (const uint64_t size : {uint64_t{1}, uint64_t{900}, uint64_t{1800}, uint64_t{1801}}) {
    const std::string picture = Pattern(size);
    // Set anew in each round, because the responder refers to that round's size and picture.
    Partner() = [&](PeerEnd to, const std::string& type, const KeyValueList& pairs) {
      if (type != "MGETQ")
        return;
      EXPECT_EQ(Get(pairs, "cnt"), std::to_string((size + 899) / 900));
      for (uint64_t c = 0; c * 900 < size; ++c)
        ServeMaskList(to, "MDAT",
                      Chunk(Get(pairs, "q"), "m", "F", c, picture.substr(c * 900, 900)));
    };
    std::string bytes;
    // Runs without moving the clock: the one ask brings in the whole picture during its own send.
    EXPECT_TRUE(RequestMaskData("Bob", "m", false, size, bytes)) << size;
    EXPECT_EQ(bytes, picture) << size;
  }
}

}  // namespace
}  // namespace qel::invite::testing
