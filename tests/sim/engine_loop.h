// The simulation tests' engine loop: the game's turn of a world tick (a body that writes its own
// delta and reads the lockstep input records), then GEngine->Tick (the engine at 0x837B7DF4 with
// its function table, whose entry +0x130 is 0x829B3D48) whose engine tick advances the world's
// clock and draws the game viewport, the world (0x837BCE50) with its pause test, the first
// player's WorldInfo, the game's seed (0x83725790) and a rand block at r13, all on a performance
// counter the test moves. Logs go to a folder of the test's own.
#pragma once

#include <rex/cvar.h>
#include <standin/win32_input.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/ue3_objects.h"
#include "sim/decouple.h"
#include "sim/world_tick.h"
#include "sim_fixture.h"
#include "support/temp_dir.h"

namespace sim_test {

inline int64_t clock_ns = 1000000000000;  // 1000 s
inline int64_t ClockNs() {
  return clock_ns;
}

class EngineLoop : public SimTest {
 protected:
  static constexpr uint32_t kWorldInfoOffset = 0x180;
  static constexpr uint32_t kSeedAtStart = 0x5678;
  static constexpr uint32_t kRandAtStart = 0x1234;

  struct Draw {
    float world_time = 0;
    float real_time = 0;
    float last_delta = 0;
    bool draw_only = false;
    bool extra = false;
  };

  void SetUp() override {
    SimTest::SetUp();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "true"));
    win32_standin::SetPerformanceCounterSource(&ClockNs);
    engine_ = env_.Read32(qel::ue3::kEngine);
    const uint32_t table = env_.Alloc(0x200);
    env_.Write32(engine_, table);
    env_.Write32(table + qel::decouple::kEngineTickSlot, qel::decouple::kEngineTickFunction);
    env_.Write32(engine_ + qel::decouple::kEngineViewport, view_.viewport());
    player_ = players_.AddLocalPlayer(0);
    env_.Write32(qel::decouple::kWorld, env_.Alloc(0x100));
    world_info_ = env_.Alloc(0x400);
    world_.AddProperty("ObjectProperty", qel::ue3::FindGuestClass(base(), "Actor"), "WorldInfo",
                       kWorldInfoOffset);
    env_.Write32(player_.controller + kWorldInfoOffset, world_info_);
    SetWorldTimes(100.0f, 200.0f, 1.0f / 60);
    rand_block_ = env_.Alloc(16);
    env_.Write32(ctx().r13.u32, rand_block_);
    env_.Write32(rand_block_ + 4, kRandAtStart);
    env_.Write32(qel::decouple::kRandomSeed, kSeedAtStart);

    title::ScriptBody(qel::pacing::kWorldTickFunction, [this](PPCContext& c, uint8_t* b) {
      for (const auto& [player, ms] : input_records_)
        qel::pacing::AddInputFrameTime(player, ms);
      clock_ns += world_tick_ns_;
      if (c.r4.u32 == 0)
        return;
      world_tick_deltas_.push_back(qel::guest::ReadDouble(b, c.r4.u32));
      qel::guest::WriteDouble(b, c.r4.u32, game_delta_);
    });
    title::ScriptBody(qel::decouple::kEngineTickFunction, [this](PPCContext& c, uint8_t* b) {
      engine_deltas_.push_back(c.f1.f64);
      qel::guest::WriteFloat(b, world_info_ + qel::decouple::kWorldTime,
                             qel::guest::ReadFloat(b, world_info_ + qel::decouple::kWorldTime) +
                                 static_cast<float>(c.f1.f64));
      // The simulation may draw random numbers; its own draw follows.
      env_.Write32(qel::decouple::kRandomSeed, env_.Read32(qel::decouple::kRandomSeed) + 1);
      qel::guest::CallGuest(c, b, qel::decouple::kViewportDrawFunction, {engine_, 0, 0, 0, 0});
    });
    title::ScriptBody(qel::decouple::kViewportDrawFunction, [this](PPCContext& c, uint8_t* b) {
      Draw draw;
      draw.world_time = qel::guest::ReadFloat(b, world_info_ + qel::decouple::kWorldTime);
      draw.real_time = qel::guest::ReadFloat(b, world_info_ + qel::decouple::kRealTime);
      draw.last_delta = qel::guest::ReadFloat(b, world_info_ + qel::decouple::kLastDelta);
      draw.draw_only = qel::decouple::InDrawOnlyFrame() != 0;
      draw.extra = qel::decouple::InExtraDraw() != 0;
      draws_.push_back(draw);
      // A draw that calls rand(): the seed and the thread's rand state move.
      env_.Write32(qel::decouple::kRandomSeed, env_.Read32(qel::decouple::kRandomSeed) * 3 + 7);
      const uint32_t block = env_.Read32(c.r13.u32);
      env_.Write32(block + 4, env_.Read32(block + 4) + 11);
      if (on_draw_)
        on_draw_(c, b);
    });
    title::ScriptBody(qel::decouple::kPauseTestFunction,
                      [this](PPCContext& c, uint8_t*) { c.r3.u64 = paused_ ? 1 : 0; });
  }

  void TearDown() override {
    win32_standin::SetPerformanceCounterSource(nullptr);
    std::filesystem::current_path(previous_);
    SimTest::TearDown();
  }

  void SetWorldTimes(float world, float real, float last) {
    qel::guest::WriteFloat(base(), world_info_ + qel::decouple::kWorldTime, world);
    qel::guest::WriteFloat(base(), world_info_ + qel::decouple::kRealTime, real);
    qel::guest::WriteFloat(base(), world_info_ + qel::decouple::kLastDelta, last);
  }
  // The game's lockstep object (with room for its differing-frame count) at a frame.
  void SetLockstepFrame(uint32_t frame) {
    if (!lockstep_)
      lockstep_ = env_.Alloc(0x200);
    env_.Write32(0x837BD7CCu, lockstep_);
    env_.Write32(lockstep_ + 0x60, frame);
  }

  float WorldTime() {
    return qel::guest::ReadFloat(base(), world_info_ + qel::decouple::kWorldTime);
  }

  static void Advance(double ms) { clock_ns += std::llround(ms * 1e6); }
  static double NowMs() { return static_cast<double>(clock_ns) / 1e6; }

  // One turn of the engine loop at the clock's time: the limiter's measured delta, the world
  // tick, GEngine->Tick with the delta. True when the engine tick ran.
  bool Frame(double measured = 1.0 / 144) {
    const size_t ticks = engine_deltas_.size();
    qel::guest::WriteDouble(base(), qel::pacing::kFrameDelta, measured);
    ctx().r4.u64 = qel::pacing::kFrameDelta;
    sub_82C9C510(ctx(), base());
    ctx().f1.f64 = qel::guest::ReadDouble(base(), qel::pacing::kFrameDelta);
    ctx().r3.u64 = engine_;
    sub_829B3D48(ctx(), base());
    return engine_deltas_.size() > ticks;
  }

  double Delta() { return qel::guest::ReadDouble(base(), qel::pacing::kFrameDelta); }

  std::vector<std::string> LogLines(const std::string& name) {
    std::vector<std::string> lines;
    const std::filesystem::path path = dir_.path() / name;
    if (!std::filesystem::exists(path))
      return lines;
    std::istringstream in(qel::test::ReadFile(path));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  // The lines of a time-stamped log without their prefix.
  std::vector<std::string> StampedLines(const std::string& name) {
    std::vector<std::string> lines;
    for (const std::string& line : LogLines(name)) {
      EXPECT_EQ(line.substr(13, 2), "] ") << line;
      lines.push_back(line.size() > 15 ? line.substr(15) : "");
    }
    return lines;
  }
  bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }

  qel::test::TempDir dir_;
  std::filesystem::path previous_;
  uint32_t engine_ = 0;
  uint32_t world_info_ = 0;
  uint32_t rand_block_ = 0;
  uint32_t lockstep_ = 0;
  title::fixtures::GamePlayers::Player player_;
  bool paused_ = false;
  double game_delta_ = 1.0 / 30;  // what the game's world tick writes
  int64_t world_tick_ns_ = 0;     // how long the game's world tick takes
  std::vector<std::pair<int32_t, int32_t>> input_records_;
  std::vector<double> world_tick_deltas_;
  std::vector<double> engine_deltas_;
  std::vector<Draw> draws_;
  std::function<void(PPCContext&, uint8_t*)> on_draw_;
};

}  // namespace sim_test
