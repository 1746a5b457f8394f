// The movie bridge against a fabricated movie: a guest object whose virtual table points at two
// scripted guest functions standing in for the movie player's variable read and method call.
#include "guest/movie_bridge.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/scripting.h>

#include <cstring>
#include <string>
#include <vector>

#include "guest/guest_memory.h"
#include "support/temp_dir.h"

namespace {

using qel::menumouse::CallMovieMethod;
using qel::menumouse::GetMovieNumber;
using qel::menumouse::GetMovieVariable;
using qel::menumouse::GfxValue;
using qel::menumouse::MovieArg;
using title::fixtures::GuestEnv;

// SetUp places these two function addresses in the movie's virtual table, kInvoke at byte 68 and
// kGetVariable at byte 48. With four bytes to an entry those are entries 17 and 12.
constexpr uint32_t kInvoke = 0x82916720;
constexpr uint32_t kGetVariable = 0x82923180;

std::string GuestText(const uint8_t* base, uint32_t address) {
  std::string text;
  for (char c; (c = static_cast<char>(qel::guest::Read8(base, address))) != 0; ++address)
    text.push_back(c);
  return text;
}

// The 16-byte record without its type word, as 12 raw characters, so that one comparison with 12
// zero bytes shows whether the caller cleared it.
std::string RecordTail(const uint8_t* base, uint32_t record) {
  std::string tail;
  for (uint32_t i = 4; i < 16; ++i)
    tail.push_back(static_cast<char>(qel::guest::Read8(base, record + i)));
  return tail;
}

// What the scripted movie function saw.
struct Seen {
  // Both scripts raise this count, while the other fields keep only the last call. A test that
  // needs a fresh count sets it by hand.
  uint32_t calls = 0;
  uint32_t r1 = 0;
  uint32_t movie = 0;
  uint32_t r4 = 0, r5 = 0, r6 = 0;  // where the path, the record and the format were placed
  std::string record_tail;          // the record's bytes 4 to 15 as the callee found them
  std::string path;
  std::string format;
  // Kept at the full 64 bits, since a negative argument must arrive with its upper half filled
  // with ones.
  uint64_t r7 = 0, r8 = 0, r9 = 0, r10 = 0;
  // Read through r8, the second argument register, and only when the format holds %s, so it suits
  // calls whose text comes second.
  std::string text_arg;
  uint32_t record_type = 0;
};

class MovieBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    movie_ = env_.Alloc(16);
    uint32_t table = env_.Alloc(128);
    env_.Write32(movie_, table);
    env_.Write32(table + 68, kInvoke);
    env_.Write32(table + 48, kGetVariable);
    text_ = env_.Alloc(1024);
  }
  // The scripts capture this fixture by pointer, so they must be gone before it is destroyed.
  void TearDown() override { title::ClearScripts(); }

  // The method answers with the record (type word, value) and the flag.
  void ScriptInvoke(uint32_t type_word, uint64_t value, uint32_t flag) {
    // Everything the caller prepared is noted before the answer overwrites the record; the other
    // order would lose the record's incoming type and bytes.
    title::ScriptBody(kInvoke, [this, type_word, value, flag](PPCContext& c, uint8_t* base) {
      ++seen_.calls;
      seen_.r1 = c.r1.u32;
      seen_.movie = c.r3.u32;
      seen_.r4 = c.r4.u32, seen_.r5 = c.r5.u32, seen_.r6 = c.r6.u32;
      seen_.record_type = qel::guest::Read32(base, c.r5.u32);
      seen_.record_tail = RecordTail(base, c.r5.u32);
      seen_.path = GuestText(base, c.r4.u32);
      seen_.format = GuestText(base, c.r6.u32);
      seen_.r7 = c.r7.u64, seen_.r8 = c.r8.u64, seen_.r9 = c.r9.u64, seen_.r10 = c.r10.u64;
      if (seen_.format.find("%s") != std::string::npos)
        seen_.text_arg = GuestText(base, c.r8.u32);
      qel::guest::Write32(base, c.r5.u32, type_word);
      qel::guest::Write64(base, c.r5.u32 + 8, value);
      c.r3.u64 = flag;
      c.r4.u64 = 0xDEAD;  // the callee may use every register
    });
  }
  // The variable read takes its arguments in another order than the method call: the record is in
  // r4 and the path in r5.
  void ScriptGetVariable(uint32_t type_word, uint64_t value, uint32_t flag = 1) {
    title::ScriptBody(kGetVariable, [this, type_word, value, flag](PPCContext& c, uint8_t* base) {
      ++seen_.calls;
      seen_.movie = c.r3.u32;
      seen_.r4 = c.r4.u32, seen_.r5 = c.r5.u32, seen_.r6 = c.r6.u32;
      seen_.r7 = c.r7.u64;
      seen_.record_type = qel::guest::Read32(base, c.r4.u32);
      seen_.record_tail = RecordTail(base, c.r4.u32);
      seen_.path = GuestText(base, c.r5.u32);
      qel::guest::Write32(base, c.r4.u32, type_word);
      qel::guest::Write64(base, c.r4.u32 + 8, value);
      c.r3.u64 = flag;
    });
  }
  // Leaves stale bytes in the call's scratch area, as earlier calls on a guest stack do.
  void DirtyScratch() {
    // The tests name this rounded stack pointer S or top. After the fill with 0xAA, zeros found in
    // the record must have been written by the bridge.
    uint32_t top = env_.context().r1.u32 & ~15u;
    for (uint32_t a = top - 1024; a < top; ++a)
      qel::guest::Write8(env_.base(), a, 0xAA);
  }
  uint64_t TextValue(const std::string& text) {
    title::fixtures::WriteString(env_.base(), text_, text);
    return uint64_t{text_} << 32;  // the address sits in the record's first value word
  }

  GuestEnv env_;
  uint32_t movie_ = 0;
  uint32_t text_ = 0;
  Seen seen_;
};

TEST_F(MovieBridgeTest, AMethodCallThroughTheMovieReturnsItsValue) {
  double number = 2.5;
  uint64_t bits;
  std::memcpy(&bits, &number, 8);
  ScriptInvoke(0x13, bits, 1);
  // Kept for the comparison at the end: the script changes r3 and r4 and runs with a lowered r1,
  // so equality shows that the bridge put the caller's registers back.
  PPCContext before = env_.context();
  uint32_t top = env_.context().r1.u32 & ~15u;
  DirtyScratch();

  GfxValue value = CallMovieMethod(env_.context(), env_.base(), movie_,
                                   "_root.menu.list.setSelected", {{7, {}}, {0, "abc"}});

  ASSERT_EQ(seen_.calls, 1u);
  EXPECT_EQ(value.type, 3);  // the convert bit 0x10 is not part of the type
  EXPECT_EQ(value.number, 2.5);
  EXPECT_EQ(seen_.movie, movie_);
  // The callee's stack pointer is 1024 below S, so the record at S - 768 and the texts after it
  // lie above it, out of the way of frames the callee makes further down.
  EXPECT_EQ(seen_.r1, top - 1024);
  EXPECT_EQ(seen_.path, "_root.menu.list.setSelected");
  EXPECT_EQ(seen_.format, "%d %s");
  EXPECT_EQ(seen_.r7, 7u);
  EXPECT_EQ(seen_.text_arg, "abc");
  EXPECT_EQ(seen_.r9, 0u);
  EXPECT_EQ(seen_.r10, 0u);
  // The scratch layout below S: the cleared record at S - 768, the path at S - 752, and each
  // further text at the previous one's place plus its length rounded down to 16, plus 16.
  EXPECT_EQ(seen_.r5, top - 768);
  EXPECT_EQ(seen_.record_type, 0u);
  EXPECT_EQ(seen_.record_tail, std::string(12, '\0'));
  EXPECT_EQ(seen_.r4, top - 752);
  // 27 rounded down to 16 is 16, plus 16 gives 32, so the format lies at S - 720. Its 5 bytes
  // round down to 0, plus 16, which puts the argument's text at S - 704.
  EXPECT_EQ(seen_.r6, top - 752 + 16 + 16);            // the path has 27 bytes
  EXPECT_EQ(seen_.r8, uint64_t{top - 752 + 32 + 16});  // the format has 5
  EXPECT_EQ(std::memcmp(&before, &env_.context(), kPPCContextRestoredBytes), 0);
}

TEST_F(MovieBridgeTest, ArgumentsGoSignExtendedAndAbsentOnesAreZero) {
  // Shifted by 56, the 1 lands in the value's first byte in guest memory, at byte 8 of the record,
  // where a flag of type 2 is read.
  ScriptInvoke(2, uint64_t{1} << 56, 1);
  GfxValue value = CallMovieMethod(env_.context(), env_.base(), movie_, "_root.f", {});
  EXPECT_EQ(seen_.format, "");
  EXPECT_EQ(seen_.r7, 0u);
  EXPECT_EQ(value.type, 2);
  EXPECT_TRUE(value.flag);

  value = CallMovieMethod(env_.context(), env_.base(), movie_, "_root.f", {{-2, {}}});
  EXPECT_EQ(seen_.r7, 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(seen_.format, "%d");
}

TEST_F(MovieBridgeTest, AFailedCallAndOversizedRequestsGiveTypeNone) {
  // The record claims a number but the returned flag is 0, so the bridge has to ignore the record:
  // the type is 0 and not 3.
  ScriptInvoke(3, 0, 0);
  GfxValue refused = CallMovieMethod(env_.context(), env_.base(), movie_, "_root.f", {});
  EXPECT_EQ(refused.type, 0);
  EXPECT_FALSE(refused.taken);
  EXPECT_EQ(seen_.calls, 1u);
  // A method that returns nothing was still taken.
  ScriptInvoke(0, 0, 1);
  GfxValue nothing = CallMovieMethod(env_.context(), env_.base(), movie_, "_root.f", {});
  EXPECT_EQ(nothing.type, 0);
  EXPECT_TRUE(nothing.taken);
  ScriptInvoke(3, 0, 0);
  // The call above raised the count to 2; set back to 1, it shows whether either oversized request
  // gets through.
  seen_.calls = 1;

  // Only r7 to r10 are left for values after movie, path, record and format, so a fifth argument
  // has no register.
  std::vector<MovieArg> five(5);
  EXPECT_EQ(CallMovieMethod(env_.context(), env_.base(), movie_, "_root.f", five).type, 0);
  // The path would start at S - 752, and 800 bytes from there would run past S.
  EXPECT_EQ(CallMovieMethod(env_.context(), env_.base(), movie_, std::string(800, 'p'), {}).type,
            0);
  EXPECT_EQ(seen_.calls, 1u);  // neither reached the movie
}

TEST_F(MovieBridgeTest, VariablesComeBackInTheirTypeOrAsText) {
  ScriptGetVariable(0x14, TextValue("hello"));
  DirtyScratch();
  GfxValue value = GetMovieVariable(env_.context(), env_.base(), movie_, "_root.title", 4);
  EXPECT_EQ(seen_.record_type, 0x14u);  // text, converted
  EXPECT_EQ(seen_.path, "_root.title");
  uint32_t top = env_.context().r1.u32 & ~15u;
  EXPECT_EQ(seen_.r4, top - 768);
  EXPECT_EQ(seen_.record_tail, std::string(12, '\0'));
  EXPECT_EQ(seen_.r5, top - 752);
  EXPECT_EQ(seen_.r6, 0u);
  EXPECT_EQ(seen_.r7, 0u);
  EXPECT_EQ(value.type, 4);
  EXPECT_EQ(value.text, "hello");
  // A text as the number's answer gives the default.
  EXPECT_EQ(GetMovieNumber(env_.context(), env_.base(), movie_, "_root.title", -1.0), -1.0);
  EXPECT_EQ(seen_.record_type, 0u);  // own type asked

  ScriptGetVariable(0x14, TextValue(std::string(300, 'x')));
  EXPECT_EQ(GetMovieVariable(env_.context(), env_.base(), movie_, "_root.t", 4).text.size(), 256u);
  ScriptGetVariable(0x14, 0);  // a text without an address
  value = GetMovieVariable(env_.context(), env_.base(), movie_, "_root.t", 4);
  EXPECT_EQ(value.type, 4);
  EXPECT_EQ(value.text, "");

  // Type 6 is neither flag, number nor text: the type is passed on, while the raw 0x1234 does not
  // reach number.
  ScriptGetVariable(6, 0x1234);
  value = GetMovieVariable(env_.context(), env_.base(), movie_, "_root.obj");
  EXPECT_EQ(value.type, 6);
  EXPECT_EQ(value.number, 0.0);
  EXPECT_EQ(qel::menumouse::DescribeGfxValue(value), "type 6");

  double number = 12.0;
  uint64_t bits;
  std::memcpy(&bits, &number, 8);
  ScriptGetVariable(0x13, bits);
  EXPECT_EQ(GetMovieNumber(env_.context(), env_.base(), movie_, "_root.n", -1.0), 12.0);
  // The record still holds a valid 12.0, but flag 0 means the read failed, so the default wins.
  ScriptGetVariable(3, bits, 0);
  EXPECT_EQ(GetMovieNumber(env_.context(), env_.base(), movie_, "_root.n", -1.0), -1.0);
}

TEST(DescribeGfxValue, NamesEachKind) {
  GfxValue text{4, false, 0.0, "a b"};
  GfxValue number{3, false, 1.5, ""};
  GfxValue yes{2, true, 0.0, ""};
  GfxValue none{};
  EXPECT_EQ(qel::menumouse::DescribeGfxValue(text), "\"a b\"");
  EXPECT_EQ(qel::menumouse::DescribeGfxValue(number), "1.500000");
  EXPECT_EQ(qel::menumouse::DescribeGfxValue(yes), "true");
  EXPECT_EQ(qel::menumouse::DescribeGfxValue(none), "type 0");
}

// The tests run with a temporary directory as the working directory, so that the guard's log file
// lands there. TearDown must go back before dir_ is destroyed, because Windows does not remove a
// process's current directory.
class ValueGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    title::ClearScripts();
  }
  GuestEnv env_;
  qel::test::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(ValueGuardTest, ANullValueConvertsToZeroWithoutTheGame) {
  rex::cvar::SetFlagByName("log_to_files", "true");
  PPCContext& c = env_.context();
  for (int i = 0; i < 10; ++i) {
    c.r3.u64 = 0;
    // A start value other than zero, so that the 0.0 below must have been written by the guard.
    c.f1.f64 = 99.0;
    c.lr = 0x82001230u + static_cast<uint32_t>(i);
    sub_8322FFF8(c, env_.base());
    EXPECT_EQ(c.f1.f64, 0.0);
  }
  EXPECT_EQ(title::BodyCalls(0x8322FFF8), 0u);
  std::string log = qel::test::ReadFile(dir_ / "scaleform_guard.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8);  // the first eight only
  EXPECT_EQ(log.substr(0, 41), "ToNumber of a null value (lr 82001230): 0");

  c.r3.u64 = env_.Alloc(16);
  title::ScriptBody(0x8322FFF8, [](PPCContext& ctx, uint8_t*) { ctx.f1.f64 = 4.0; });
  sub_8322FFF8(c, env_.base());
  EXPECT_EQ(c.f1.f64, 4.0);
  EXPECT_EQ(title::BodyCalls(0x8322FFF8), 1u);
}

TEST_F(ValueGuardTest, WithoutFileLogsNothingIsWrittenButCallsAreCounted) {
  rex::cvar::SetFlagByName("log_to_files", "false");
  PPCContext& c = env_.context();
  // These eight calls use up the eight log places although nothing is written, so turning the log
  // on afterwards brings no line for the ninth.
  for (int i = 0; i < 8; ++i) {
    c.r3.u64 = 0;
    sub_8322FFF8(c, env_.base());
  }
  rex::cvar::SetFlagByName("log_to_files", "true");
  c.r3.u64 = 0;
  sub_8322FFF8(c, env_.base());  // the ninth: past the eight logged ones
  EXPECT_FALSE(std::filesystem::exists(dir_ / "scaleform_guard.log"));
}

}  // namespace
