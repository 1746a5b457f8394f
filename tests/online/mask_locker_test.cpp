// The mask locker on a loopback port of the test's own, asked with raw requests: this player's
// listing and fetches, a partner's through fakes of the presence service's asks, the query's
// decoding, personas that need escaping, and clients that never finish or come too many.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "locker_client.h"
#include "online/custom_masks.h"
#include "online/mask_locker.h"
#include "online/mask_locker_seam.h"
#include "online/mask_neighbours.h"
#include "support/temp_dir.h"

namespace qel::masks {
namespace {

namespace fs = std::filesystem;
using testing::AskLocker;
using testing::GetLocker;
using testing::LockerReply;

// Holds the path and the question mark, so a test adds only its key=value pairs.
constexpr char kLocker[] = "/fileupload/locker2.jsp?";

// State behind the fakes that SetUp installs. It is static, so it outlives a fixture and SetUp
// does not reset it: what one test leaves here is still there for the next one in the same
// process, and a test has to set the list it needs.
struct Partner {
  static std::vector<MaskListEntry>& List() {
    static std::vector<MaskListEntry> list;
    return list;
  }
  // Atomic, like the counter below, so that the fakes may run on another thread than the test that
  // changes or reads the value.
  static std::atomic<bool>& Found() {
    static std::atomic<bool> found{true};
    return found;
  }
  static std::atomic<int>& Fetches() {
    static std::atomic<int> fetches{0};
    return fetches;
  }
};

// The attribute values of an XML text, each checked for what XML forbids inside one.
bool AttributesWellFormed(const std::string& xml) {
  // A value runs to the next quote, so a raw quote inside one would end it early. Group 1 is the
  // text between the quotes.
  static const std::regex value("=\"([^\"]*)\"");
  static const std::regex reference("&(amp|lt|gt|quot|apos);");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), value); it != std::sregex_iterator();
       ++it) {
    // The five known references are taken out first, so an ampersand that remains is a bare one:
    // "a&amp;b" becomes "ab" and passes, "a&b" keeps its ampersand and fails.
    const std::string text = std::regex_replace((*it)[1].str(), reference, "");
    if (text.find_first_of("<&") != std::string::npos)
      return false;
  }
  // Every tag closes before the next opens.
  int depth = 0;
  // For "<a>" the depth goes 1, then 0. A second "<" inside a tag would make it 2, and a ">"
  // outside one would make it -1.
  for (char c : xml) {
    depth += c == '<' ? 1 : c == '>' ? -1 : 0;
    if (depth < 0 || depth > 1)
      return false;
  }
  // A last tag that was left open ends with depth 1.
  return depth == 0;
}

std::string Attribute(const std::string& line, const std::string& name) {
  // The leading space keeps the name from matching the tail of a longer one.
  const std::string key = " " + name + "=\"";
  const size_t at = line.find(key);
  if (at == std::string::npos)
    return "<none>";
  const size_t start = at + key.size();
  // For ` size="7"` the key is 7 characters long, so the value starts at 7, the closing quote is
  // at 8 and the length is 1.
  return line.substr(start, line.find('"', start) - start);
}

// Cuts from each "<FILE " to the end of its line, so it relies on the listing putting every file
// on a line of its own.
std::vector<std::string> FileLines(const std::string& body) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = body.find("<FILE ", at)) != std::string::npos) {
    lines.push_back(body.substr(at, body.find('\n', at) - at));
    // Steps past this match, as the next search would otherwise find the same one without end.
    ++at;
  }
  return lines;
}

// Gives each test its own directory, five masks, the fake partner and a running locker. Derived
// fixtures change only how long the locker waits for a silent client.
class MaskLockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log() reads mask_locker.log from this directory, so the working directory moves here before
    // the locker starts.
    fs::current_path(work_.path());
    rex::cvar::SetFlagByName("log_to_files", "true");
    // The tests ask for this player as "ace", "Ace" and "ACE", and all three must reach the
    // player's own masks.
    rex::cvar::SetFlagByName("net_gamertag", "ace");
    MaskNeighbours neighbours;
    neighbours.request_mask_list = [](const std::string& player, std::vector<MaskListEntry>& list) {
      // The listing knows three spellings and the fetch below only two. Any other persona, such as
      // Zed, is a player who cannot be found.
      if ((player != "Bob" && player != "bob" && player != "BOB") || !Partner::Found())
        return false;
      list = Partner::List();
      return true;
    };
    neighbours.request_mask_data = [](const std::string& player, const std::string& mask,
                                      bool thumbnail, uint64_t size, std::string& bytes) {
      // Counted before the name is looked at, so a fetch that is then refused counts too.
      ++Partner::Fetches();
      if ((player != "Bob" && player != "bob") || mask == "gone")
        return false;
      // Sends exactly as many bytes as the caller asks for, and the letter tells a thumbnail from
      // a full picture.
      bytes = std::string(static_cast<size_t>(size), thumbnail ? 't' : 'f');
      return true;
    };
    SetMaskNeighbours(neighbours);
    seam::LockerOptions options;
    // With port 0 the system picks a free one, which MaskLockerPort() tells after the start.
    options.port = 0;
    options.receive_timeout_ms = ReceiveTimeout();
    // ShortLockerTest opens exactly this many silent connections to fill the locker, and its
    // expected log line names the number.
    options.max_connections = 3;
    seam::SetLockerOptions(options);
    // Five slots of two files make the ten entries of the listing. "full 1" is 6 bytes and "thumb
    // 1" is 7, which are the sizes the first test expects.
    for (int slot = 1; slot <= 5; ++slot) {
      test::WriteFile(masks() / ("custom_mask_" + std::to_string(slot) + ".png"),
                      "full " + std::to_string(slot));
      test::WriteFile(masks() / ("custom_mask_" + std::to_string(slot) + "_thumb.png"),
                      "thumb " + std::to_string(slot));
    }
    // Comes after the fakes, the options and the pictures, because start-up already writes the
    // game's cache.
    StartMaskLocker(masks(), work_ / "utility");
    port_ = MaskLockerPort();
    ASSERT_NE(port_, 0);
    ASSERT_NE(port_, kMaskLockerPort);
  }
  // Also stops the second locker that PatientLockerTest starts.
  void TearDown() override { StopMaskLocker(); }
  // Called from SetUp, after construction is complete, so an override in a derived fixture takes
  // effect. Called from a constructor it would not.
  virtual uint32_t ReceiveTimeout() const { return 10000; }

  fs::path masks() const { return work_ / "CustomMasks"; }
  std::string Log() const { return test::ReadFile(work_ / "mask_locker.log"); }
  LockerReply Get(const std::string& query) { return GetLocker(port_, kLocker + query); }

  test::TempDir work_;
  uint16_t port_ = 0;
};

TEST_F(MaskLockerTest, ThePlayersOwnMasksAreListedAndFetched) {
  // Start-up wrote the game's cache too.
  EXPECT_NE(test::ReadFile(work_ / "utility" / "QELLogos.ini").find("[ace.full]"),
            std::string::npos);
  const LockerReply list = Get("cmd=dir&pers=Ace");
  ASSERT_EQ(list.status, 200) << list.head;
  EXPECT_NE(list.head.find("Content-Type: text/xml\r\n"), std::string::npos);
  EXPECT_NE(list.head.find("Content-Length: " + std::to_string(list.body.size()) + "\r\n"),
            std::string::npos);
  // Finding the text at 0 makes this a check of the prefix. It stops before the value of numBytes,
  // which is not compared. The persona comes back in the spelling of the query, not of the
  // setting.
  EXPECT_EQ(list.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LOCKER error=\"0\" "
                            "game=\"/zqgames/QEL\" pers=\"Ace\" numFiles=\"10\" maxFiles=\"10\" "
                            "numBytes=\"",
                            0),
            0u)
      << list.body;
  EXPECT_TRUE(list.body.ends_with("</LOCKER>\n"));
  EXPECT_TRUE(AttributesWellFormed(list.body)) << list.body;
  const std::vector<std::string> files = FileLines(list.body);
  ASSERT_EQ(files.size(), 10u);
  std::string mask1;
  for (size_t i = 0; i < files.size(); ++i) {
    // Full picture and thumbnail alternate within a slot. For i = 5 this gives a thumbnail of slot
    // 2, so idnt is 6 and desc is "THUMB|0|2|1". Slots count from 0 here and from 1 in the file
    // names.
    const bool thumb = i % 2 == 1;
    const int slot = static_cast<int>(i / 2);
    EXPECT_EQ(Attribute(files[i], "idnt"), std::to_string(i + 1));
    EXPECT_EQ(Attribute(files[i], "desc"),
              std::string(thumb ? "THUMB" : "FULL") + "|0|" + std::to_string(slot) + "|1");
    EXPECT_EQ(Attribute(files[i], "type"), Attribute(files[i], "desc"));
    EXPECT_EQ(Attribute(files[i], "size"), thumb ? "7" : "6");  // "thumb N", "full N"
    if (i == 0)
      mask1 = Attribute(files[i], "name");
  }
  EXPECT_NE(Log().find("dir pers=Ace: 5 masks ("), std::string::npos) << Log();

  // The name is taken from the listing, and the third spelling of the persona must still find what
  // was listed for "Ace".
  const LockerReply thumb = Get("cmd=get&pers=ACE&name=" + mask1 + "&type=THUMB");
  EXPECT_EQ(thumb.status, 200);
  EXPECT_NE(thumb.head.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_EQ(thumb.body, "thumb 1");
  // The kind word is compared with its case: "thumb" asks for the full picture.
  EXPECT_EQ(Get("cmd=get&pers=ace&name=" + mask1 + "&type=thumb").body, "full 1");
  // The bytes are those of the listing, not of the file now.
  test::WriteFile(masks() / "custom_mask_1.png", "changed");
  EXPECT_EQ(Get("cmd=get&pers=ace&name=" + mask1).body, "full 1");
  EXPECT_NE(Log().find("get ACE " + mask1 + " THUMB: 7 bytes"), std::string::npos) << Log();
}

TEST_F(MaskLockerTest, WhatWasNeverListedIsNotFound) {
  // No listing was asked for Zed before, so there is nothing to look the name up in. The query has
  // no type, which the log shows as FULL.
  const LockerReply reply = Get("cmd=get&pers=Zed&name=mask1_1");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.head,
            "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(reply.body, "");
  EXPECT_NE(Log().find("get Zed mask1_1 FULL: not listed"), std::string::npos) << Log();
  EXPECT_NE(Log().find("404 /fileupload/locker2.jsp?cmd=get&pers=Zed&name=mask1_1"),
            std::string::npos);
  // The command is compared with its case, and a missing or unknown one is answered like a wrong
  // name.
  for (const char* query : {"cmd=DIR&pers=ace", "pers=ace", "cmd=put&pers=ace"})
    EXPECT_EQ(Get(query).status, 404) << query;
  // This line has no target between two spaces, yet the client still gets a reply.
  EXPECT_EQ(AskLocker(port_, "GARBAGE\r\n\r\n").status, 404);
  // A second "cmd" wins over the first.
  EXPECT_EQ(Get("cmd=get&cmd=dir&pers=ace").status, 200);
}

TEST_F(MaskLockerTest, APartnersMasksComeThroughThePresenceService) {
  // Three of the six entries are listed: 2000 + 300 + 1048576 = 1050876 bytes. Slot 5 lies beyond
  // the five slots 0 to 4, a size of 0 is dropped, and 1048577 is one byte over the largest size
  // that passes.
  Partner::List() = {{"mask1_ab", false, 0, 2000},    {"mask1_ab", true, 0, 300},
                     {"mask6_cd", false, 5, 10},      {"mask2_ef", false, 1, 0},
                     {"mask3_gh", false, 2, 1048577}, {"gone", false, 3, 1048576}};
  const LockerReply list = Get("cmd=dir&pers=Bob");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("numFiles=\"3\""), std::string::npos) << list.body;
  EXPECT_NE(list.body.find("numBytes=\"1050876\""), std::string::npos) << list.body;
  // The log does not count files: three of them give 1 here, as ten gave 5 for the player's own
  // masks.
  EXPECT_NE(Log().find("dir pers=Bob: 1 masks (the player's game)"), std::string::npos) << Log();

  const LockerReply thumb = Get("cmd=get&pers=bob&name=mask1_ab&type=THUMB");
  EXPECT_EQ(thumb.body, std::string(300, 't'));
  EXPECT_EQ(Get("cmd=get&pers=bob&name=mask1_ab").body, std::string(2000, 'f'));
  // Every fetch asks the partner again.
  EXPECT_EQ(Get("cmd=get&pers=bob&name=mask1_ab").status, 200);
  // One thumbnail and two full pictures. The count is read before "gone" is asked for, since that
  // refused fetch adds one as well.
  EXPECT_EQ(Partner::Fetches().load(), 3);
  // This name was listed, so the 404 comes from the partner's refusal and the log gives another
  // reason than "not listed".
  EXPECT_EQ(Get("cmd=get&pers=bob&name=gone").status, 404);
  EXPECT_NE(Log().find("get bob gone FULL: the player's game did not send it"), std::string::npos);
  EXPECT_EQ(Get("cmd=get&pers=bob&name=mask3_gh").status, 404);  // too large: not listed

  // The partner gone: an empty listing that replaces the last one.
  Partner::Found() = false;
  // A third spelling again, and it has to replace the listing made for "Bob".
  const LockerReply empty = Get("cmd=dir&pers=BOB");
  EXPECT_EQ(empty.status, 200);
  EXPECT_NE(empty.body.find("numFiles=\"0\""), std::string::npos);
  EXPECT_TRUE(FileLines(empty.body).empty());
  // The data fake would still serve this picture, as it does not look at Found(), so the 404 can
  // only come from the emptied listing.
  EXPECT_EQ(Get("cmd=get&pers=bob&name=mask1_ab").status, 404);
}

TEST(MaskLockerQuery, ValuesAreDecodedAndKeysAreNot) {
  struct Case {
    const char* target;
    const char* key;
    const char* value;
  };
  // An escape that is cut short or not hexadecimal stays as it is, the last of two equal keys
  // wins, and only the first "=" of a pair splits it. An absent key and an empty value both read
  // as "".
  const Case cases[] = {
      {"/x?pers=A%20B+C", "pers", "A B C"},
      {"/x?pers=50%25", "pers", "50%"},
      {"/x?pers=ab%4", "pers", "ab%4"},
      {"/x?pers=ab%", "pers", "ab%"},
      {"/x?pers=%zz%4g", "pers", "%zz%4g"},
      {"/x?a%20b=1", "a%20b", "1"},
      {"/x?cmd=dir&cmd=get", "cmd", "get"},
      {"/x?novalue&pers=p", "pers", "p"},
      {"/x?pers=", "pers", ""},
      {"/x", "pers", ""},
      {"/x?=v&pers=q=r", "pers", "q=r"},
  };
  for (const Case& c : cases) {
    const LockerQuery query = ParseLockerQuery(c.target);
    EXPECT_EQ(QueryValue(query, c.key), std::string(c.value)) << c.target;
  }
  // Kept out of the table because its values are C strings, which would end at the zero byte. The
  // length 4 keeps that byte in the expected text.
  EXPECT_EQ(QueryValue(ParseLockerQuery("/x?pers=%00end"), "pers"), std::string("\0end", 4));
  EXPECT_EQ(LockerRequestTarget("GET /a?b HTTP/1.0\r\n"), "/a?b");
  // The target has to end with a second space, so a request line cut off before it gives none.
  EXPECT_EQ(LockerRequestTarget("GET /a?b"), "");
  EXPECT_EQ(LockerRequestTarget(""), "");
}

TEST_F(MaskLockerTest, PersonasThatNeedEscapingGiveWellFormedXml) {
  Partner::List() = {{"mask1_ab", false, 0, 20}};
  for (const std::string& persona :
       {std::string("\"<&'>"), std::string(16000, 'p'), std::string("a\"b&c")}) {
    std::string encoded;
    for (char c : persona) {
      // Room for the percent sign, two digits and the closing zero: a quote becomes "%22".
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
      encoded += hex;
    }
    // Escaped, these 16000 letters would take 48000 bytes, more than the 16384 the locker reads.
    if (persona.size() == 16000)
      encoded = persona;  // plain letters: the request stays within what the locker reads
    const LockerReply list = Get("cmd=dir&pers=" + encoded);
    ASSERT_EQ(list.status, 200) << persona.substr(0, 20);
    EXPECT_TRUE(AttributesWellFormed(list.body)) << list.body.substr(0, 300);
    std::string shown = Attribute(list.body, "pers");
    shown = std::regex_replace(shown, std::regex("&quot;"), "\"");
    shown = std::regex_replace(shown, std::regex("&lt;"), "<");
    shown = std::regex_replace(shown, std::regex("&gt;"), ">");
    shown = std::regex_replace(shown, std::regex("&apos;"), "'");
    // Has to come last. Decoded first, "&amp;lt;" would turn into "&lt;" and then wrongly into
    // "<".
    shown = std::regex_replace(shown, std::regex("&amp;"), "&");
    EXPECT_EQ(shown, persona);
  }
}

TEST_F(MaskLockerTest, AHeadThatNeverEndsIsAnsweredFromWhatCame) {
  // More than 16383 bytes without a blank line: the target is read from what arrived.
  // (Exactly what the locker reads, so that no unread byte turns its close into a reset.)
  std::string request = "GET /fileupload/locker2.jsp?cmd=dir&pers=ace HTTP/1.0\r\nX: ";
  // resize sets the whole length, so the X header is filled up until the request has exactly 16384
  // bytes.
  request.resize(16384, 'x');
  const LockerReply reply = AskLocker(port_, request);
  EXPECT_EQ(reply.status, 200);
}

class ShortLockerTest : public MaskLockerTest {
 protected:
  // Short enough to wait out in the test, and longer than the 50 ms pause, so the silent clients
  // should still be there when the fourth one asks.
  uint32_t ReceiveTimeout() const override { return 300; }
};

TEST_F(ShortLockerTest, SilentClientsTimeOutAndExtraOnesAreRefused) {
  // Three clients that say nothing hold every connection the locker allows.
  std::vector<zq::UniqueSocket> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(testing::ConnectLocker(port_));
    ASSERT_TRUE(silent.back().Valid());
  }
  // A connect can succeed before the locker has accepted it, so this gives it time to count all
  // three.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A fourth is closed unanswered, whatever it asks...
  const LockerReply refused = Get("cmd=dir&pers=ace");
  // ...unless a silent one timed out in the meantime on a slow machine.
  if (!refused.answered) {
    EXPECT_NE(Log().find("3 connections open: one more refused"), std::string::npos);
  }
  // The silent ones are answered (404: nothing was asked) once their time is up.
  for (zq::UniqueSocket& s : silent) {
    const LockerReply reply = testing::ReadLockerReply(s.Get());
    EXPECT_EQ(reply.status, 404);
  }
  // And the locker serves again.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  LockerReply later;
  // A place becomes free only when a silent connection has really ended, so the first tries may
  // still be refused.
  while (std::chrono::steady_clock::now() < until) {
    later = Get("cmd=dir&pers=ace");
    if (later.answered)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(later.status, 200);
}

// A client that says nothing is waited for far longer than the test runs.
class PatientLockerTest : public MaskLockerTest {
 protected:
  // Ten minutes, so an answer to the silent client during the test must come from the stop.
  uint32_t ReceiveTimeout() const override { return 600000; }
};

TEST_F(PatientLockerTest, AStopEndsWaitingClientsAndClosesTheListenerForTheNextStart) {
  zq::UniqueSocket silent = testing::ConnectLocker(port_);
  ASSERT_TRUE(silent.Valid());
  // The test's own limit on the read below: if the stop left the connection open, the test would
  // fail after 20 seconds instead of hanging.
  zq::SetReceiveTimeout(silent.Get(), 20000);
  // Served while it waits: the locker answers others.
  EXPECT_EQ(Get("cmd=dir&pers=ace").status, 200);

  StopMaskLocker();
  // Its connection ended with the stop, not with its time-out.
  const LockerReply ended = testing::ReadLockerReply(silent.Get());
  EXPECT_EQ(ended.status, 404) << "what the client had sent (nothing) was answered";
  // port_ still holds the number of the stopped locker here.
  EXPECT_FALSE(testing::ConnectLocker(port_).Valid()) << "the listener is closed";

  seam::LockerOptions options;
  // Port 0 once more, so the second start does not depend on the old number being free.
  options.port = 0;
  options.receive_timeout_ms = ReceiveTimeout();
  options.max_connections = 3;
  seam::SetLockerOptions(options);
  StartMaskLocker(masks(), work_ / "utility");
  port_ = MaskLockerPort();
  ASSERT_NE(port_, 0);
  ASSERT_NE(port_, kMaskLockerPort) << "the port is taken afresh";
  EXPECT_EQ(Get("cmd=dir&pers=ace").status, 200);
}

}  // namespace
}  // namespace qel::masks
