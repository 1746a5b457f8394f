// The movie fixes: the fade answer for startup movies, the bounded free wait and the hand-off of
// a deleted movie's render command, the GFx input lock, and level loading during movies.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <thread>

#include "guest/guest_memory.h"
#include "media/gfx_input_lock.h"
#include "media/movie_free_wait.h"
#include "media_fixture.h"
#include "support/log_lines.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_movie_fade_fix);
QEL_CVAR_SHARED_DECLARE(bool, qel_movie_keeps_loading);

namespace {

using media_test::kMs;

class MovieFixesTest : public media_test::MediaTest {};

struct FadeCase {
  float fade;
  int32_t index;
  int32_t count;
  bool setting;
  bool answered;  // the port answers (the game's function does not run)
};

class FadeFixTest : public MovieFixesTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(FadeFixTest, KeepsEveryStartupMovieButTheLast) {
  const FadeCase& c = GetParam();
  FLAGS_qel_movie_fade_fix_storage_().Store(c.setting);
  const uint32_t request = env_.Alloc(0x20);
  const uint32_t player = env_.Alloc(0x100);
  qel::guest::WriteFloat(base(), request + 4, c.fade);
  env_.Write32(request + 12, player);
  env_.Write32(player + 0x90, static_cast<uint32_t>(c.count));
  env_.Write32(player + 0x98, static_cast<uint32_t>(c.index));
  ctx().r3.u64 = request;
  sub_82BF5DE8(ctx(), base());
  EXPECT_EQ(title::BodyCalls(0x82BF5DE8), c.answered ? 0u : 1u);
  EXPECT_EQ(env_.Read32(player + 0x9C), c.answered ? 1u : 0u);
  if (c.answered) {
    EXPECT_EQ(ctx().r3.u64, 16u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FadeFixTest,
    ::testing::Values(FadeCase{1.0f, 0, 3, true, true}, FadeCase{0.5f, 1, 3, true, true},
                      FadeCase{1.0f, 2, 3, true, false},   // the last one
                      FadeCase{1.0f, -1, 3, true, false},  // no startup movie
                      FadeCase{0.0f, 0, 3, true, false}, FadeCase{-0.0f, 0, 3, true, false},
                      FadeCase{-1.0f, 0, 3, true, true}, FadeCase{1.0f, 0, 3, false, false}),
    [](const ::testing::TestParamInfo<FadeCase>& info) { return std::to_string(info.index); });

TEST_F(MovieFixesTest, FadeFixLeavesAMissingRequestOrPlayerToTheGame) {
  ctx().r3.u64 = 0;
  sub_82BF5DE8(ctx(), base());
  const uint32_t request = env_.Alloc(0x20);
  qel::guest::WriteFloat(base(), request + 4, 1.0f);
  ctx().r3.u64 = request;
  sub_82BF5DE8(ctx(), base());
  EXPECT_EQ(title::BodyCalls(0x82BF5DE8), 2u);
}

class FreeWaitTest : public MovieFixesTest {
 protected:
  void SetUp() override {
    MovieFixesTest::SetUp();
    env_.Write32(qel::movies::kRenderThreadRunning, 1);
    env_.Write32(qel::movies::kRenderQueueRunning, 1);
    movie_ = env_.Alloc(0x100);
    command_ = env_.Alloc(0x10);
    env_.Write32(movie_ + qel::movies::kMovieRenderCommand, command_);
    env_.Write32(command_, 1);
  }
  void TearDown() override {
    qel::media::seam::SetSleep(nullptr);
    MovieFixesTest::TearDown();
  }
  void Free() {
    ctx().r3.u64 = movie_;
    sub_82960510(ctx(), base());
  }
  uint32_t movie_ = 0;
  uint32_t command_ = 0;
};

std::atomic<int> sleeps{0};
void CountingSleep(uint32_t) {
  ++sleeps;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void ClockSleep(uint32_t ms) {
  ++sleeps;
  media_test::Advance(ms * kMs);
}

TEST_F(FreeWaitTest, FreeWaitsUntilTheRenderThreadRunsTheCommand) {
  qel::media::seam::SetSleep(&CountingSleep);
  std::thread render([&] {
    // The render thread runs the command once the freeing thread waits for it.
    while (sleeps.load() < 3)
      std::this_thread::yield();
    qel::guest::Write32(base(), command_, 0);
  });
  Free();
  render.join();
  EXPECT_GE(sleeps.load(), 3);
  EXPECT_EQ(env_.Read32(command_), 0u);
  EXPECT_EQ(title::BodyCalls(0x82960510), 1u);
}

TEST_F(FreeWaitTest, FreeWaitEndsAtItsBoundWithOneWarning) {
  qel::test::LogLines log("core");
  qel::media::seam::SetSleep(&ClockSleep);
  Free();
  EXPECT_EQ(sleeps.load(), qel::movies::kFreeWaitBoundMs);
  EXPECT_EQ(title::BodyCalls(0x82960510), 1u);
  Free();
  EXPECT_EQ(log.Matching("movie_free_wait:").size(), 1u);
}

TEST_F(FreeWaitTest, FreeWaitEndsAtOnceAtShutdownAndWithoutTheRenderThread) {
  qel::media::seam::SetSleep(&ClockSleep);
  env_.Write32(qel::movies::kRenderQueueRunning, 0);
  Free();
  EXPECT_EQ(sleeps.load(), 0);
  env_.Write32(qel::movies::kRenderQueueRunning, 1);
  qel::movies::EndFreeWaits();
  Free();
  EXPECT_EQ(sleeps.load(), 0);
  EXPECT_EQ(title::BodyCalls(0x82960510), 2u);
}

TEST_F(FreeWaitTest, SettingOffOrNoCommandFreesAtOnceAndHandsNothingOff) {
  qel::media::seam::SetSleep(&ClockSleep);
  FLAGS_qel_movie_free_wait_storage_().Store(false);
  Free();
  ctx().r3.u64 = movie_;
  sub_829142A8(ctx(), base());
  EXPECT_EQ(sleeps.load(), 0);
  EXPECT_EQ(title::BodyCalls(qel::movies::kHandOffRenderCommand), 0u);
  FLAGS_qel_movie_free_wait_storage_().Store(true);
  env_.Write32(movie_ + qel::movies::kMovieRenderCommand, 0);
  Free();
  ctx().r3.u64 = movie_;
  sub_829142A8(ctx(), base());
  EXPECT_EQ(sleeps.load(), 0);
  EXPECT_EQ(title::BodyCalls(qel::movies::kHandOffRenderCommand), 0u);
}

TEST_F(FreeWaitTest, DeletedMovieHandsItsCommandOnRead) {
  // The game's delete clears the movie; the command read before it is handed on.
  title::ScriptBody(0x829142A8, [&](PPCContext&, uint8_t* b) {
    qel::guest::Write32(b, movie_ + qel::movies::kMovieRenderCommand, 0);
  });
  uint32_t handed = 0, r4 = 1, r7 = 1;
  title::ScriptBody(qel::movies::kHandOffRenderCommand, [&](PPCContext& c, uint8_t*) {
    handed = c.r3.u32;
    r4 = c.r4.u32;
    r7 = c.r7.u32;
    c.r3.u64 = 99;
  });
  ctx().r3.u64 = movie_;
  sub_829142A8(ctx(), base());
  EXPECT_EQ(handed, command_);
  EXPECT_EQ(r4, 0u);
  EXPECT_EQ(r7, 0u);
  EXPECT_EQ(ctx().r3.u64, movie_) << "the hand-off's result is not the delete's";
}

TEST_F(MovieFixesTest, GfxInputLockMakesASecondThreadWait) {
  std::unique_lock<std::mutex> first = qel::movies::LockGfxInput();
  ASSERT_TRUE(first.owns_lock());
  std::atomic<bool> entered{false};
  std::thread second([&] {
    std::unique_lock<std::mutex> lock = qel::movies::LockGfxInput();
    entered = lock.owns_lock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  first.unlock();
  second.join();
  EXPECT_TRUE(entered.load());

  // The loading movie's pad poll holds it while the game's poll runs.
  std::atomic<bool> acquired{false};
  bool acquired_during_poll = true;
  std::thread waiter;
  title::ScriptBody(0x82E3E928, [&](PPCContext&, uint8_t*) {
    waiter = std::thread([&] {
      std::unique_lock<std::mutex> lock = qel::movies::LockGfxInput();
      acquired = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    acquired_during_poll = acquired.load();
  });
  sub_82E3E928(ctx(), base());
  waiter.join();
  EXPECT_FALSE(acquired_during_poll);
  EXPECT_TRUE(acquired.load());
}

TEST_F(MovieFixesTest, GfxInputLockOffOwnsNothing) {
  FLAGS_qel_gfx_input_lock_storage_().Store(false);
  std::unique_lock<std::mutex> first = qel::movies::LockGfxInput();
  std::unique_lock<std::mutex> second = qel::movies::LockGfxInput();
  EXPECT_FALSE(first.owns_lock());
  EXPECT_FALSE(second.owns_lock());
  sub_82E3E928(ctx(), base());
  EXPECT_EQ(title::BodyCalls(0x82E3E928), 1u);
}

TEST_F(MovieFixesTest, LevelLoadingIsNotPausedByAMovieWhileTheSettingIsOn) {
  ctx().r3.u64 = 5;
  sub_82900670(ctx(), base());
  EXPECT_EQ(title::BodyCalls(0x82900670), 0u);
  EXPECT_EQ(ctx().r3.u64, 5u);
  FLAGS_qel_movie_keeps_loading_storage_().Store(false);
  sub_82900670(ctx(), base());
  EXPECT_EQ(title::BodyCalls(0x82900670), 1u);
}

}  // namespace
