// The online co-op flag, the desync report count and the co-op debug log with its overrides.
#include "sim/coop_debug.h"

#include <rex/cvar.h>
#include <windows.h>

#include <bit>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/shared_state.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "sim/debug_print.h"
#include "sim_fixture.h"
#include "support/temp_dir.h"

namespace {

using sim_test::SimTest;

// A co-op debug log in a folder of the test's own.
class CoopDebug : public SimTest {
 protected:
  // The folder is changed before logging is switched on, so the log file cannot be created
  // anywhere but in the test's own folder.
  void SetUp() override {
    SimTest::SetUp();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "true"));
    FLAGS_qel_coop_debug_storage_().Store(true);
  }
  // Leaves the folder first: `dir_` is destroyed after this, and Windows does not remove the
  // current folder.
  void TearDown() override {
    std::filesystem::current_path(previous_);
    SimTest::TearDown();
  }

  // The log's lines without their time prefix.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::istringstream in(qel::test::ReadFile(dir_ / "coop_debug.log"));
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.substr(0, 1), "[");
      EXPECT_EQ(line.substr(13, 2), "] ") << line;
      lines.push_back(line.size() > 15 ? line.substr(15) : "");
    }
    return lines;
  }

  uint32_t Text(const std::string& text) {
    const uint32_t a = env_.Alloc(static_cast<uint32_t>(text.size()) + 16);
    title::fixtures::WriteString(base(), a, text);
    return a;
  }

  qel::test::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(CoopDebug, ASessionOfOnePlayerNeverSetsTheFlagNorCountsReports) {
  players_.StartNetworkGame(1, 0, 0);
  qel::coopdebug::UpdateCoopActive(base());
  EXPECT_FALSE(qel::coopdebug::IsCoopActive());
  // The override must still run the game's function when it does not count, which the body count
  // of 1 below shows.
  sub_82C91BC8(ctx(), base());
  EXPECT_EQ(qel::coopdebug::DesyncReportCount(), 0u);
  EXPECT_EQ(title::BodyCalls(0x82C91BC8), 1u);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(CoopDebug, ReportsAreCountedAlwaysAndLoggedUpTo20AndEveryThousandth) {
  players_.StartNetworkGame(2, 0, 1);
  qel::coopdebug::UpdateCoopActive(base());
  ASSERT_TRUE(qel::coopdebug::IsCoopActive());
  EXPECT_TRUE(qel::shared::OnlineCoopActive());
  // Reports 1 to 20 are logged, then 1000 and 2000, which makes 22 lines. The frame equals the
  // report number, so each line also shows which call wrote it.
  for (uint32_t i = 1; i <= 2000; ++i) {
    // A 32-bit word with all bits set, which the log has to print as a signed number.
    ctx().r4.u64 = 0xFFFFFFFFu;  // checksum -1
    ctx().r5.u64 = i;
    sub_82C91BC8(ctx(), base());
  }
  EXPECT_EQ(qel::coopdebug::DesyncReportCount(), 2000u);
  EXPECT_EQ(title::BodyCalls(0x82C91BC8), 2000u);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], "DESYNC #1: checksum -1 differs on frame 1");
  EXPECT_EQ(lines[19], "DESYNC #20: checksum -1 differs on frame 20");
  EXPECT_EQ(lines[20], "DESYNC #1000: checksum -1 differs on frame 1000");
  EXPECT_EQ(lines[21], "DESYNC #2000: checksum -1 differs on frame 2000");
}

TEST_F(CoopDebug, ANewSessionRestartsTheCountAtOne) {
  players_.StartNetworkGame(2, 0, 1);
  // These are counted although the test has not called UpdateCoopActive since the session started.
  for (int i = 0; i < 30; ++i)
    sub_82C91BC8(ctx(), base());
  EXPECT_EQ(qel::coopdebug::DesyncReportCount(), 30u);
  players_.EndNetworkGame();
  // The end of the session is noticed here, and it clears the count at once rather than at the
  // start of the next session.
  qel::coopdebug::UpdateCoopActive(base());
  EXPECT_FALSE(qel::coopdebug::IsCoopActive());
  EXPECT_EQ(qel::coopdebug::DesyncReportCount(), 0u);
  // Outside a session a report is passed on to the game but not counted, so the next session still
  // starts from 1.
  sub_82C91BC8(ctx(), base());
  EXPECT_EQ(qel::coopdebug::DesyncReportCount(), 0u);
  players_.StartNetworkGame(2, 0, 1);
  qel::coopdebug::UpdateCoopActive(base());
  ctx().r4.u64 = 7;
  ctx().r5.u64 = 99;
  sub_82C91BC8(ctx(), base());
  EXPECT_EQ(qel::coopdebug::DesyncReportCount(), 1u);
  EXPECT_EQ(LogLines().back(), "DESYNC #1: checksum 7 differs on frame 99");
}

TEST_F(CoopDebug, WithTheSettingOffNothingIsWrittenAndEveryGameFunctionRuns) {
  FLAGS_qel_coop_debug_storage_().Store(false);
  players_.StartNetworkGame(2, 0, 1);
  // One of the functions called below is the game's print, which takes its format from r5, so r5
  // has to point at a real text.
  ctx().r5.u64 = Text("leave %d");
  for (auto override_fn : {sub_82357B48, sub_82D64B20, sub_82C823F8, sub_82C7E8B8, sub_824F6878,
                           sub_824F6990, sub_82C91BC8, sub_82C99FA0, sub_82C9AB98})
    override_fn(ctx(), base());
  for (uint32_t address : {0x82357B48u, 0x82D64B20u, 0x82C823F8u, 0x82C7E8B8u, 0x824F6878u,
                           0x824F6990u, 0x82C91BC8u, 0x82C99FA0u, 0x82C9AB98u})
    EXPECT_EQ(title::BodyCalls(address), 1u) << std::hex << address;
  // Counting does not depend on the setting; only the log does.
  EXPECT_EQ(qel::coopdebug::DesyncReportCount(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "coop_debug.log"));
}

TEST_F(CoopDebug, TheLobbyOverridesLogTheirWords) {
  players_.StartNetworkGame(2, 0, 1);
  env_.Write32(players_.network_game() + 0x188, 77);
  players_.SetLockstepFrame(1234);
  // Stands for both the invite object and the barrier object; its size covers the highest offset
  // written below, 0x1C31.
  const uint32_t self = env_.Alloc(0x2000);
  qel::guest::Write8(base(), self + 0x1C31, 1);
  // The two words are logged as one 64-bit number, high word first: 00090001ABCDEF01.
  env_.Write32(self + 0x1A4, 0x00090001u);
  env_.Write32(self + 0x1A8, 0xABCDEF01u);
  env_.Write32(self + 0x17D8, 0x5000u);
  // The barrier's fields: own number at +4, active at +8 and ended at +0x20. The partner's number
  // comes from the network game instead.
  env_.Write32(self + 4, 3);
  env_.Write32(self + 8, 1);
  env_.Write32(self + 0x20, 0);
  // The body changes the object while it runs, so "joining=1 user=2" can appear only if the line
  // is built from the object after the call.
  title::ScriptBody(0x82C823F8, [&](PPCContext& c, uint8_t*) {
    env_.Write32(self + 0x1B0, 1);
    env_.Write32(self + 0x134, 2);
    c.r3.u64 = 0;  // the game's result; the lines keep the object
  });
  title::ScriptBody(0x82C99FA0, [&](PPCContext& c, uint8_t*) {
    sim_test::tick_ms += 42;
    env_.Write32(self + 0x20, 1);
    c.r3.u64 = 5;
  });
  ctx().r3.u64 = self;
  sub_82C823F8(ctx(), base());
  // The user number, read by this call and by the popup after it, which is why both lines say user
  // 3.
  ctx().r4.u64 = 3;
  sub_82D64B20(ctx(), base());
  sub_824F6878(ctx(), base());
  ctx().r4.u64 = 0xFFFFFFFFu;
  sub_824F6990(ctx(), base());
  // The invite's body left 0 in r3, so the object has to be passed again.
  ctx().r3.u64 = self;
  // The overrides log lr as the place they were called from.
  ctx().lr = 0x82C9A010;
  sub_82C99FA0(ctx(), base());
  ctx().lr = 0x82C9B000;
  ctx().r4.u64 = 0x40001000u;
  ctx().r5.u64 = 16;
  sub_82C9AB98(ctx(), base());
  const std::vector<std::string> expected = {
      "invite: process this=" +
          [&] {
            // Room for eight hex digits and the end mark. The object's address depends on the
            // allocation, so this line cannot be a constant.
            char text[16];
            std::snprintf(text, sizeof(text), "%08X", self);
            return std::string(text);
          }() +
          " front_end=1 invitee=00090001ABCDEF01 conn=00005000",
      "invite: process done, joining=1 user=2",
      "invite: notification handler (user 3)",
      "invite: front end popup (user 3)",
      "invite: popup answered -1",
      "barrier: enter (from 82C9A010) frame 1234 own 3 partner 77 active 1 ended 0",
      "barrier: left after 42 ms -> 5, partner 77, ended 1",
      "sync point: from 82C9B000 wait 16 r4=40001000 frame 1234",
  };
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(CoopDebug, AServiceEventLogsItsNumberAndTheHostStackInsideTheProgram) {
  const uint32_t event = env_.Alloc(16);
  // r4 points at the event, and the number is its first word.
  env_.Write32(event, 12);
  ctx().r4.u64 = event;
  sub_82C7E8B8(ctx(), base());
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "lumeth event 12");
  ASSERT_EQ(lines[1].substr(0, 8), "  stack:");
  // Distances into the image, at most 384 bytes of them.
  std::istringstream entries(lines[1].substr(8));
  int count = 0;
  for (std::string entry; entries >> entry; ++count)
    EXPECT_LE(std::stoull(entry, nullptr, 16), 0x0FFFFFFFull) << entry;
  EXPECT_GT(count, 0);
  EXPECT_LT(lines[1].size(), 384u + 8u);
}

// Runs the service-event override from a frame of its own, then captures that frame's stack:
// returns_to is where this function returns to, as the compiler knows it whatever the frame
// layout (a sanitizer's frames differ), and frames[1] is the same place as the stack walk sees
// it; the override's stack should also tell it.
[[gnu::noinline]] void RunServiceEvent(PPCContext& ctx, uint8_t* base, void* (&frames)[8],
                                       void*& returns_to) {
  returns_to = __builtin_extract_return_addr(__builtin_return_address(0));
  sub_82C7E8B8(ctx, base);
  // With no frames skipped, entry 0 lies in this function and entry 1 is where it returns to.
  RtlCaptureStackBackTrace(0, 8, frames, nullptr);
  asm volatile("" ::: "memory");  // keeps the capture from becoming a tail call
}

TEST_F(CoopDebug, TheServiceEventsHostStackStartsPastTheOverridesOwnFrame) {
  const uint32_t event = env_.Alloc(16);
  ctx().r4.u64 = event;
  void* frames[8] = {};
  void* returns_to = nullptr;
  RunServiceEvent(ctx(), base(), frames, returns_to);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  std::istringstream entries(lines[1].substr(8));
  std::vector<unsigned long long> distances;
  for (std::string entry; entries >> entry;)
    distances.push_back(std::stoull(entry, nullptr, 16));
  // Stops the test here if the walk was too short, because the second entry is read below.
  ASSERT_GE(distances.size(), 2u) << lines[1];
  // With a null name this is the base of the running program, the point the logged distances are
  // measured from.
  const auto image = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  // The first entry returns into RunServiceEvent, the second into this test.
  EXPECT_EQ(distances[1], reinterpret_cast<uintptr_t>(returns_to) - image);
  // Checks the yardstick itself: the system's stack walk and the compiler agree on the return
  // address, so a mismatch above is down to the override's walk.
  EXPECT_EQ(frames[1], returns_to);
}

TEST_F(CoopDebug, AnEndingPrintAlsoLogsTheGuestCallersAlongTheBackChain) {
  // Three frames on the guest stack: each back-chain word points at the caller's frame, whose
  // word at -8 is the return address.
  const uint32_t top = env_.stack_top() - 0x100;
  const uint32_t frames[] = {top - 0x300, top - 0x200, top - 0x100, top};
  for (int i = 0; i < 3; ++i) {
    // For i = 0 the word at top - 0x300 points to top - 0x200, and the word 8 below that holds
    // 82400000. The walk therefore lists the callers from the innermost outwards, 82400000 first.
    env_.Write32(frames[i], frames[i + 1]);
    env_.Write32(frames[i + 1] - 8, 0x82400000u + 0x10 * static_cast<uint32_t>(i));
  }
  env_.Write32(frames[3], 0);  // ends the chain
  ctx().r1.u64 = frames[0];
  // The wording of this text is what brings the callers' line; "quiet" below is printed from the
  // same stack without one. The line break at its end is dropped from the log.
  ctx().r5.u64 = Text("session Timeout %d\n");
  ctx().r6.u64 = 3;
  sub_82357B48(ctx(), base());
  ctx().r5.u64 = Text("quiet");
  sub_82357B48(ctx(), base());
  const std::vector<std::string> expected = {
      "zq: session Timeout 3",
      "  guest callers: 82400000 82400010 82400020",
      "zq: quiet",
  };
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(title::BodyCalls(0x82357B48), 2u);
}

// The debug print against the guest's texts and argument words.
class DebugPrint : public SimTest {
 protected:
  std::string Render(const std::string& format, std::vector<uint64_t> words) {
    ctx().r5.u64 = Text(format);
    PPCRegister* registers[] = {&ctx().r6, &ctx().r7, &ctx().r8, &ctx().r9, &ctx().r10};
    // Registers without a word are cleared, so an argument of the case before cannot pass for one
    // of this case.
    for (size_t i = 0; i < 5; ++i)
      registers[i]->u64 = i < words.size() ? words[i] : 0;
    // Arguments 8 on lie at r1 + 16 + 8n.
    for (size_t i = 5; i < words.size(); ++i)
      qel::guest::Write64(base(), ctx().r1.u32 + 16 + 8 * static_cast<uint32_t>(i + 3), words[i]);
    return qel::coopdebug::RenderDebugPrint(base(), ctx());
  }
  uint32_t Text(const std::string& text) {
    const uint32_t a = env_.Alloc(static_cast<uint32_t>(text.size()) + 16);
    title::fixtures::WriteString(base(), a, text);
    return a;
  }
};

struct PrintCase {
  const char* format;
  std::vector<uint64_t> words;
  std::string expected;
};

TEST_F(DebugPrint, ConversionsTakeTheirArgumentWordsAsTheGameMeantThem) {
  // The upper and lower halves tell the sizes apart: %d sees only FFFFFFFE, or -2, while %lld sees
  // the whole number, 8589934590.
  const uint64_t wide = 0x00000001FFFFFFFEull;
  // Floating-point arguments travel as the 64 bits of a double in an ordinary argument word.
  const uint64_t one_and_half = std::bit_cast<uint64_t>(1.5);
  // A conversion that is not supported or is malformed is printed as written and takes no word, so
  // in "%n%d" the 9 goes to %d. One cut off by the end of the format is dropped, as are spaces at
  // the end. The huge width is held so that the field has 512 characters.
  const PrintCase cases[] = {
      {"%d", {wide}, "-2"},
      {"%lld", {wide}, "8589934590"},
      {"%I64d", {wide}, "8589934590"},
      {"%hd|%5i|%-4d|", {wide, 7, 3}, "-2|    7|3   |"},
      {"%u %x %X %o", {wide, wide, 0xABCDull, 8}, "4294967294 fffffffe ABCD 10"},
      {"%llx %#llx", {wide, 0x10}, "1fffffffe 0x10"},
      {"%p", {0x100000000000ABCDull}, "abcd"},
      {"%f|%8.3f|%e|%g|%G",
       {one_and_half, one_and_half, one_and_half, one_and_half, one_and_half},
       "1.500000|   1.500|1.500000e+00|1.5|1.5"},
      {"%c%c%3c", {0x41, 0x142, 0x43}, "ABC"},
      {"100%% %d", {5}, "100% 5"},
      {"%d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7}, "1 2 3 4 5 6 7"},
      {"abc %", {}, "abc"},
      {"abc %5", {}, "abc"},
      {"tail   ", {}, "tail"},
      {"%n%d", {9}, "%n9"},
      {"%S|%a|%hn|%*d", {1, 2, 3}, "%S|%a|%hn|%*d"},
      {"%5-d %1.2.3f", {1, 2}, "%5-d %1.2.3f"},
      {"%99999999999d", {1}, std::string(511, ' ') + "1"},
  };
  for (const PrintCase& c : cases)
    EXPECT_EQ(Render(c.format, c.words), c.expected) << c.format;
}

TEST_F(DebugPrint, TextsComeFromGuestMemoryWhereItCanBeRead) {
  const uint32_t name = Text("Bob\r\nAlice");
  // The line break and the carriage return each become a space, so a name cannot split a log line;
  // hence the two spaces between Bob and Alice.
  EXPECT_EQ(Render("[%s] [%8s] [%.2s]", {name, Text("x"), name}), "[Bob  Alice] [       x] [Bo]");
  // Only the low 32 bits are the address, so both words mean FFFF, which is treated as null.
  EXPECT_EQ(Render("%s|%s", {0x0000FFFFull, 0x12340000FFFFull}), "(null)|(null)");
  const uint32_t unreadable = 0x30000000u;
  // The case proves something only if this address really cannot be read.
  ASSERT_FALSE(qel::probe::IsGuestRangeReadable(base(), unreadable, 1));
  EXPECT_EQ(Render("%s.", {unreadable}), "(unreadable 30000000).");
  // A text running into memory that cannot be read ends there.
  const uint32_t page = env_.Alloc(0x10000, 0x10000);
  // Closes the second 4 KB of the block. The first is filled without an end mark, so only the
  // protected page can stop the text: from FFC that leaves four letters.
  ASSERT_TRUE(env_.memory().Protect(page + 0x1000, 0x1000, PAGE_NOACCESS));
  for (uint32_t i = 0; i < 0x1000; ++i)
    qel::guest::Write8(base(), page + i, 'a');
  EXPECT_EQ(Render("%s", {page + 0xFFC}), "aaaa");
  // The format itself is read the same way.
  ctx().r5.u64 = 0xFFFF;
  EXPECT_EQ(qel::coopdebug::RenderDebugPrint(base(), ctx()), "(null)");
  ctx().r5.u64 = unreadable;
  EXPECT_EQ(qel::coopdebug::RenderDebugPrint(base(), ctx()), "(unreadable 30000000)");
}

TEST_F(DebugPrint, ArgumentsPastTheStacksEndAreZero) {
  // Stack arguments start at r1 + 80, which is 0x30 past the top from here. The five register
  // words are still read, and the other five conversions get 0. Render is given just five words,
  // so it writes nothing up there.
  ctx().r1.u64 = env_.stack_top() - 0x20;
  EXPECT_EQ(Render("%d %d %d %d %d %d %d %d %d %d", {1, 2, 3, 4, 5}), "1 2 3 4 5 0 0 0 0 0");
}

}  // namespace
