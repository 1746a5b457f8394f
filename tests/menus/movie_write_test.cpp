// The movie-variable write, byte for byte below the guest stack pointer: where the record, the
// text and the path go, what the set-variable function is given, and what does not fit.
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/scripting.h>

#include <gtest/gtest.h>
#include <cstring>

#include "guest/guest_memory.h"
#include "menus/movie_write.h"
#include "support/log_lines.h"

namespace {

using qel::menumouse::WriteMovieVariable;

// SetUp stores this guest address at offset 0x2C of the movie's function table, so the write under
// test ends up in the scripted body.
constexpr uint32_t kSetter = 0x82A50110u;

// Copies of what the scripted function finds in the registers and in guest memory while the call
// is running. The tests compare them afterwards, when the context has already been put back.
struct Seen {
  uint32_t calls = 0;
  uint32_t r1 = 0, r3 = 0, r4 = 0, r5 = 0;
  uint64_t r6 = 0, r7 = 0;
  uint8_t record[16] = {};
  std::string path;
  std::string text;
};

class MovieWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    movie_ = env_.Alloc(16);
    const uint32_t table = env_.Alloc(64);
    env_.Write32(movie_, table);
    env_.Write32(table + 0x2C, kSetter);
    // S in these tests is r1 rounded down to 16 bytes, and the expected addresses are counted down
    // from it.
    top_ = env_.context().r1.u32 & ~15u;
    // A canary from S up: the write stays below S.
    for (uint32_t i = 0; i < 64; ++i)
      qel::guest::Write8(env_.base(), top_ + i, 0x5A);
    title::ScriptBody(kSetter, [this](PPCContext& c, uint8_t* base) {
      ++seen_.calls;
      seen_.r1 = c.r1.u32, seen_.r3 = c.r3.u32, seen_.r4 = c.r4.u32, seen_.r5 = c.r5.u32;
      seen_.r6 = c.r6.u64, seen_.r7 = c.r7.u64;
      for (uint32_t i = 0; i < 16; ++i)
        seen_.record[i] = qel::guest::Read8(base, c.r5.u32 + i);
      seen_.path = qel::guest::ReadText(base, c.r4.u32, 4096);
      // Type 4 is a text, whose record holds the address of the characters at offset 8. For the
      // other types those bytes are the value itself and must not be followed as an address.
      if (qel::guest::Read32(base, c.r5.u32) == 4)
        seen_.text = qel::guest::ReadText(base, qel::guest::Read32(base, c.r5.u32 + 8), 4096);
      c.r3.u64 = answer_;
      // Spoils a register on purpose, so that the comparison of contexts in the number test fails
      // if the write does not restore what the call changed.
      c.r5.u64 = 0xDEAD;
    });
  }
  void TearDown() override { title::ClearScripts(); }

  bool CanaryIntact() const {
    for (uint32_t i = 0; i < 64; ++i) {
      if (qel::guest::Read8(env_.base(), top_ + i) != 0x5A)
        return false;
    }
    return true;
  }

  title::fixtures::GuestEnv env_;
  uint32_t movie_ = 0;
  uint32_t top_ = 0;
  uint64_t answer_ = 1;
  Seen seen_;
};

TEST_F(MovieWrite, ANumberGoesAsARecordAtS0x300AndThePathAtS0x2F0) {
  PPCContext before = env_.context();
  EXPECT_TRUE(WriteMovieVariable(env_.context(), env_.base(), movie_,
                                 "_root.screen.mCurrentSelection", 2.0));
  ASSERT_EQ(seen_.calls, 1u);
  EXPECT_EQ(seen_.r1, top_ - 0x400);
  EXPECT_EQ(seen_.r3, movie_);
  EXPECT_EQ(seen_.r5, top_ - 0x300);
  EXPECT_EQ(seen_.r4, top_ - 0x2F0);
  EXPECT_EQ(seen_.r6, 0u);
  EXPECT_EQ(seen_.r7, 0u);
  EXPECT_EQ(seen_.path, "_root.screen.mCurrentSelection");
  // The first word is type 3, a number, and the value starts at byte 8. Guest memory is big-endian
  // and 2.0 is 0x4000000000000000 as a double, so of the last eight bytes only the first is not
  // zero.
  const uint8_t expected[16] = {0, 0, 0, 3, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(seen_.record, expected, 16), 0);
  EXPECT_EQ(qel::guest::ReadDouble(env_.base(), top_ - 0x2F8), 2.0);
  EXPECT_EQ(std::memcmp(&before, &env_.context(), kPPCContextRestoredBytes), 0);
  EXPECT_TRUE(CanaryIntact());

  // The game refusing the variable answers false.
  answer_ = 0;
  EXPECT_FALSE(WriteMovieVariable(env_.context(), env_.base(), movie_, "_root.x", 1.0));
}

TEST_F(MovieWrite, ABoolIsOneByteWithSevenZerosAfterIt) {
  EXPECT_TRUE(WriteMovieVariable(env_.context(), env_.base(), movie_, "_root.a._visible", true));
  const uint8_t expected[16] = {0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(seen_.record, expected, 16), 0);
  EXPECT_EQ(seen_.r4, top_ - 0x2F0);
}

TEST_F(MovieWrite, ATextGoesAtS0x2F0AndThePathAfterItOnTheNextBoundary) {
  struct Case {
    size_t length;
    uint32_t path_below_top;
  };
  // The text takes its length plus a zero end, rounded up to 16. Lengths 0 and 15 need 16 bytes,
  // which puts the path at S - 0x2E0. Length 16 needs 17 bytes and so takes 32, as does 31, which
  // puts the path at S - 0x2D0.
  for (const Case& c : {Case{15, 0x2E0}, Case{16, 0x2D0}, Case{0, 0x2E0}, Case{31, 0x2D0}}) {
    const std::string text(c.length, 't');
    seen_ = {};
    EXPECT_TRUE(WriteMovieVariable(env_.context(), env_.base(), movie_, "_root.label", text));
    EXPECT_EQ(seen_.r4, top_ - c.path_below_top) << c.length;
    EXPECT_EQ(seen_.path, "_root.label") << c.length;
    EXPECT_EQ(seen_.text, text);
    EXPECT_EQ(qel::guest::Read32(env_.base(), top_ - 0x300), 4u);
    EXPECT_EQ(qel::guest::Read32(env_.base(), top_ - 0x2F8), top_ - 0x2F0);
    EXPECT_EQ(qel::guest::Read32(env_.base(), top_ - 0x2F4), 0u);
  }
  EXPECT_TRUE(CanaryIntact());
}

TEST_F(MovieWrite, WhatDoesNotFitBelowSIsRefusedWithoutACall) {
  // From S - 0x2F0 up to S there are 752 bytes for text and path together. 0x300 characters exceed
  // that alone; 0x2E0 characters with their zero end round up to 0x2F0 and leave no byte for the
  // path.
  EXPECT_FALSE(
      WriteMovieVariable(env_.context(), env_.base(), movie_, "_root.t", std::string(0x300, 'x')));
  EXPECT_FALSE(
      WriteMovieVariable(env_.context(), env_.base(), movie_, "_root.t", std::string(0x2E0, 'x')));
  // A probe line's path of 4096 bytes.
  EXPECT_FALSE(
      WriteMovieVariable(env_.context(), env_.base(), movie_, std::string(4096, 'p'), 1.0));
  EXPECT_EQ(seen_.calls, 0u);
  EXPECT_TRUE(CanaryIntact());
  // The largest that fits: a path of 0x2EF bytes and its zero end at S.
  EXPECT_TRUE(
      WriteMovieVariable(env_.context(), env_.base(), movie_, std::string(0x2EF, 'p'), 1.0));
  EXPECT_EQ(seen_.calls, 1u);
  EXPECT_TRUE(CanaryIntact());
}

// A poll that asks again every frame must not fill the log: a refused path is told once.
TEST_F(MovieWrite, ARefusedPathIsToldOnceHoweverOftenItIsAsked) {
  qel::test::LogLines log{"core"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(WriteMovieVariable(env_.context(), env_.base(), movie_, "_root.told_once",
                                    std::string(0x300, 'x')));
  }
  const auto lines = log.Matching("setting _root.told_once needs");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(seen_.calls, 0u);
}

}  // namespace
