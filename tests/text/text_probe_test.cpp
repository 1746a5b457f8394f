// The HUD text probe: one line per distinct text with its bytes, font and measured size, the
// game's function always run, at most 400 texts, and each text logged once across threads.
#include "text/text_probe.h"

#include <gtest/gtest.h>
#include <tarnrecomp_pch.h>

#include <title/fixtures.h>
#include <title/scripting.h>
#include <title/ue3_world.h>

#include <string>
#include <thread>
#include <vector>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "support/log_lines.h"

namespace {

using title::fixtures::GuestEnv;
using title::fixtures::Ue3World;

// Calls the hooked function sub_828FDEE8 with registers set up as a caller would, then checks both
// the log and the guest memory it wrote. A scripted body registered at this address plays the
// game's function, so BodyCalls shows whether the probe passed each call on. The fixture switches
// the probe's flag on and builds one font object. Most of the tests go through Measure; those that
// need a bad pointer or a second thread fill in a context themselves.
constexpr uint32_t kMeasure = 0x828FDEE8;

class TextProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.ok());
    // The object is added with 2 as its last argument and the log lines are expected to call it
    // HudFont_1.
    font_ = world_.AddObject("HudFont", world_.AddClass("Font", 0), 0, 2);
    results_ = env_.Alloc(16);
    text_ = env_.Alloc(256);
    // The game's measuring: width 10 per byte, height 20.
    title::ScriptBody(kMeasure, [this](PPCContext& ctx, uint8_t* base) {
      // Counts bytes up to the terminator, a null pointer or unreadable memory, so bad text
      // pointers give width 0 instead of a fault. "Hi" gives 2 * 10 = 20.
      uint32_t n = 0;
      while (ctx.r8.u32 && qel::probe::IsGuestRangeReadable(base, ctx.r8.u32 + n, 1) &&
             qel::guest::Read8(base, ctx.r8.u32 + n))
        ++n;
      qel::guest::Write32(base, ctx.r6.u32, n * 10);
      qel::guest::Write32(base, ctx.r7.u32, 20);
    });
    FLAGS_qel_text_probe_storage_().Store(true);
  }
  void TearDown() override {
    // The flag and the scripts outlive the fixture, and the scripted body captures this fixture,
    // so both are reset before it is destroyed.
    FLAGS_qel_text_probe_storage_().Store(false);
    title::ClearScripts();
  }
  // Every text is written into the same buffer, so the texts of successive calls differ by content
  // and not by address. A font of 0 stands for the fixture's own; width goes to results_ and
  // height 4 bytes after it.
  void Measure(const std::string& text, double scale = 1.0, uint32_t font = 0) {
    title::fixtures::WriteString(env_.base(), text_, text);
    PPCContext ctx = env_.context();
    ctx.r3.u64 = font ? font : font_;
    ctx.r6.u64 = results_;
    ctx.r7.u64 = results_ + 4;
    ctx.r8.u64 = text_;
    ctx.f1.f64 = scale;
    ctx.f2.f64 = 0.5;
    sub_828FDEE8(ctx, env_.base());
  }

  // world_ is built from env_, so env_ has to stay declared before it.
  GuestEnv env_;
  Ue3World world_{env_};
  uint32_t font_ = 0, results_ = 0, text_ = 0;
  qel::test::LogLines log_{"core"};
};

// The hex keeps what the readable part loses: 7F, 01 and both bytes of the UTF-8 letter each print
// as a dot. The second "Hi" adds no line but still reaches the game's function.
TEST_F(TextProbe, ATextIsLoggedOnceWithItsBytesFontAndSize) {
  Measure("Hi");
  Measure("Hi", 2.0);  // another scale: the same key
  EXPECT_EQ(title::BodyCalls(kMeasure), 2u);
  const auto lines = log_.Matching("text_probe:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "text_probe: HudFont_1 Hi [4869] scale 1.00,0.50 -> 20 x 20");
  Measure("\x7F\x01\xC3\xA9");
  EXPECT_TRUE(log_.Contains("text_probe: HudFont_1 .... [7F01C3A9] scale"));
}

// The font prints as "?" and the null text as nothing, which leaves two spaces before the empty
// brackets.
TEST_F(TextProbe, NoTextAndUnreadableFontsStillGiveAKey) {
  PPCContext ctx = env_.context();
  ctx.r3.u64 = 0x50000000;  // no object
  ctx.r6.u64 = results_;
  ctx.r7.u64 = results_ + 4;
  ctx.r8.u64 = 0;
  sub_828FDEE8(ctx, env_.base());
  EXPECT_TRUE(log_.Contains("text_probe: ?  [] scale 0.00,0.00 -> 0 x 20"));
}

TEST_F(TextProbe, LongTextsAreCutAt96BytesAndUnreadableBytesEndTheText) {
  // Both texts are 97 bytes long and differ only in the last one, so after the cut they are the
  // same key and share one line.
  Measure(std::string(96, 'a') + "x");
  Measure(std::string(96, 'a') + "y");
  EXPECT_EQ(log_.Matching("text_probe:").size(), 1u);
  std::string hex;
  for (int i = 0; i < 96; ++i)
    hex += "61";
  EXPECT_TRUE(log_.Contains(" " + std::string(96, 'a') + " [" + hex + "] "));
  // A text that runs into unmapped memory ends there.
  PPCContext ctx = env_.context();
  ctx.r3.u64 = font_;
  ctx.r6.u64 = results_;
  ctx.r7.u64 = results_ + 4;
  ctx.r8.u64 = 0x7FFFFFF0;
  sub_828FDEE8(ctx, env_.base());
  EXPECT_TRUE(log_.Contains("text_probe: HudFont_1  [] scale"));
}

TEST_F(TextProbe, OffItOnlyRunsTheGamesFunction) {
  FLAGS_qel_text_probe_storage_().Store(false);
  Measure("Hi");
  EXPECT_EQ(title::BodyCalls(kMeasure), 1u);
  // Width 20 is in guest memory, so the function's results arrive with the probe off too.
  EXPECT_EQ(qel::guest::Read32(env_.base(), results_), 20u);
  EXPECT_FALSE(log_.Contains("text_probe:"));
}

// Texts t0 to t399 use up the limit; t400 is the 401st and is measured but not logged.
TEST_F(TextProbe, AfterFourHundredTextsItIsSilent) {
  for (int i = 0; i < 401; ++i)
    Measure("t" + std::to_string(i));
  EXPECT_EQ(log_.Matching("text_probe:").size(), 400u);
  EXPECT_FALSE(log_.Contains(" t400 "));
  EXPECT_EQ(title::BodyCalls(kMeasure), 401u);
}

// Two threads, four rounds and 50 texts make 400 calls that race for 50 lines. The texts are all
// written before the threads start and are only read afterwards.
TEST_F(TextProbe, TwoThreadsLogEachTextOnce) {
  std::vector<uint32_t> texts;
  for (int i = 0; i < 50; ++i) {
    texts.push_back(env_.Alloc(16));
    title::fixtures::WriteString(env_.base(), texts.back(), "k" + std::to_string(i));
  }
  // Each thread measures into a place of its own, as two game threads do: the measures are
  // guest memory that the function writes.
  auto run = [&](uint32_t results) {
    for (int round = 0; round < 4; ++round) {
      for (uint32_t text : texts) {
        PPCContext ctx{};
        ctx.r3.u64 = font_;
        ctx.r6.u64 = results;
        ctx.r7.u64 = results + 4;
        ctx.r8.u64 = text;
        sub_828FDEE8(ctx, env_.base());
      }
    }
  };
  const uint32_t results_b = env_.Alloc(8);
  std::thread a(run, results_), b(run, results_b);
  a.join();
  b.join();
  EXPECT_EQ(log_.Matching("text_probe:").size(), 50u);
  // The space before and the " [" after the text keep k1 from also matching k10 to k19.
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(log_.Matching(" k" + std::to_string(i) + " [").size(), 1u) << i;
}

}  // namespace
