// The driving tests' kit: guest memory with the game's engine, players and a small world that
// plays (title/world_sim.h), one clock the test moves for the autopilot, the input modules and the
// media modules, a working folder of the test's own for the route file, and the autopilot log's
// lines. A frame runs the autopilot's tick, then the pad poll, then one step of the world from
// the pad the game got: either the autopilot's pad as PollPad hands it over, or (through_hub) the
// pad-poll hub's merge into the first pad.
#pragma once

#include <gtest/gtest.h>
#include <standin/win32_input.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/media_objects.h>
#include <title/scripting.h>
#include <title/ue3_world.h>
#include <title/world_sim.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/module_log.h"
#include "guest/ue3_objects_seam.h"
#include "input/mouse_aim.h"
#include "input/pad_neighbours.h"
#include "input/pad_poll.h"
#include "media/media_clock_seam.h"
#include "support/temp_dir.h"
#include "ui/autopilot/autopilot_seam.h"
#include "ui/autopilot/autopilot_settings.h"
#include "ui/autopilot/driver.h"
#include "ui/autopilot/driver_seam.h"
#include "ui/autopilot/driver_state.h"
#include "ui/autopilot/virtual_pad.h"

namespace drive_test {

inline int64_t now_ns = 0;
inline int64_t Now() {
  return now_ns;
}
inline constexpr int64_t kMs = 1'000'000;
inline constexpr int64_t kSecond = 1'000'000'000;
inline constexpr int64_t kFrame = 20 * kMs;

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    ASSERT_TRUE(world_.ok());
    ASSERT_TRUE(players_.ok());
    ASSERT_TRUE(sim_.ok());
    now_ns += 1000 * kSecond;  // later than every stamp an earlier test left in a module
    qel::ue3::seam::ClearCaches();
    win32_standin::SetPerformanceCounterSource(&Now);
    qel::media::seam::SetClockSource(&Now);
    qel::autopilot::seam::SetClockSource(&Now);
    qel::autopilot::seam::ResetDriver();
    qel::autopilot::seam::ResetRouteFile();
    qel::autopilot::seam::ResetVirtualPad();
    qel::autopilot::seam::ResetRecorder();
    FLAGS_qel_autopilot_lookahead_storage_().Store(100.0);
    FLAGS_qel_autopilot_speed_storage_().Store(1.0);
    FLAGS_qel_autopilot_turn_storage_().Store(1.5);
    FLAGS_qel_autopilot_follow_distance_storage_().Store(400.0);
    FLAGS_qel_autopilot_record_storage_().Store(false);
    FLAGS_qel_autopilot_skip_cutscenes_storage_().Store(true);
    FLAGS_qel_autopilot_fight_storage_().Store(true);
    FLAGS_qel_autopilot_fight_radius_storage_().Store(500.0);
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
    qel::logs::SetEcho(qel::autopilot::seam::AutopilotLog(), log_);
    std::error_code ec;
    previous_folder_ = std::filesystem::current_path(ec);
    std::filesystem::current_path(folder_.path());
    qel::input::SetPadNeighbours({});
  }

  void TearDown() override {
    qel::logs::SetEcho(qel::autopilot::seam::AutopilotLog(), nullptr);
    std::fclose(log_);
    qel::input::SetPadNeighbours({});
    qel::autopilot::seam::SetClockSource(nullptr);
    qel::media::seam::SetClockSource(nullptr);
    win32_standin::SetPerformanceCounterSource(nullptr);
    qel::autopilot::seam::ResetDriver();
    qel::autopilot::seam::ResetVirtualPad();
    title::ClearScripts();
    std::error_code ec;
    std::filesystem::current_path(previous_folder_, ec);  // the test's folder goes now
  }

  PPCContext& ctx() { return env_.context(); }
  uint8_t* base() { return env_.base(); }
  qel::autopilot::DriverState& driver() { return qel::autopilot::Driver(); }

  // The route file, and the frames until the autopilot has read it (at most a quarter second).
  void Route(std::string_view text) {
    qel::test::WriteFile(folder_ / "autopilot.path", text);
    for (int i = 0; i < 20 && std::filesystem::exists(folder_ / "autopilot.path"); ++i)
      Frame();
  }

  // The pad the game gets for player one this frame.
  std::array<uint8_t, 16> GamePad() {
    if (through_hub_) {
      ctx().r3.u64 = 0;
      ctx().r4.u64 = pad_record_;
      qel::padpoll::PadPoll(ctx(), base());
      std::array<uint8_t, 16> record;
      for (uint32_t i = 0; i < 16; ++i)
        record[i] = base()[pad_record_ + i];
      return record;
    }
    qel::autopilot::VirtualPad pad;
    if (!qel::autopilot::PollPad(&pad))
      return title::fixtures::WorldSim::Record(0, 0, 0, 0, 0, 0, 0);
    return title::fixtures::WorldSim::Record(pad.left_x, pad.left_y, pad.right_x, pad.right_y,
                                             pad.buttons, pad.left_trigger, pad.right_trigger);
  }

  // One game frame: the look stamp while the player plays, the tick, the poll, the world.
  void Frame() {
    now_ns += kFrame;
    if (in_play_)
      qel::mouseaim::NoteLookUpdate();
    if (before_tick_)
      before_tick_();
    qel::autopilot::Tick(ctx(), base());
    last_pad_ = GamePad();
    sim_.Step(last_pad_.data(), static_cast<float>(kFrame) / kSecond);
  }
  void Run(int64_t ns) {
    const int64_t end = now_ns + ns;
    while (now_ns < end)
      Frame();
  }
  // Frames until the condition holds; false after the time-out.
  bool RunUntil(const std::function<bool()>& done, int64_t timeout) {
    const int64_t end = now_ns + timeout;
    while (!done()) {
      if (now_ns >= end)
        return false;
      Frame();
    }
    return true;
  }
  bool RunUntilLine(std::string_view fragment, int64_t timeout) {
    return RunUntil([&] { return Count(fragment) > 0; }, timeout);
  }

  // The autopilot log's lines so far.
  std::vector<std::string> Lines() const {
    std::fflush(log_);
    std::vector<std::string> lines;
    std::rewind(log_);
    char buffer[1024];
    while (std::fgets(buffer, sizeof(buffer), log_)) {
      std::string line(buffer);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
      lines.push_back(line);
    }
    std::fseek(log_, 0, SEEK_END);
    return lines;
  }
  int Count(std::string_view fragment) const {
    int n = 0;
    for (const std::string& line : Lines())
      n += line.find(fragment) != std::string::npos;
    return n;
  }
  std::string Joined() const {
    std::string all;
    for (const std::string& line : Lines())
      all += line + "\n";
    return all;
  }
  void ClearLog() {
    std::fflush(log_);
    std::fclose(log_);
    log_ = std::tmpfile();
    qel::logs::SetEcho(qel::autopilot::seam::AutopilotLog(), log_);
  }

  // The last pad's fields.
  int16_t PadAxis(uint32_t offset) const {
    return static_cast<int16_t>((last_pad_[offset] << 8) | last_pad_[offset + 1]);
  }
  int16_t LeftX() const { return PadAxis(8); }
  int16_t LeftY() const { return PadAxis(10); }
  int16_t RightX() const { return PadAxis(12); }
  int16_t RightY() const { return PadAxis(14); }
  uint16_t Buttons() const { return static_cast<uint16_t>((last_pad_[4] << 8) | last_pad_[5]); }
  uint8_t LeftTrigger() const { return last_pad_[6]; }
  uint8_t RightTrigger() const { return last_pad_[7]; }

  // The pad-poll hub with the autopilot's two entries, over a translated pad routine that finds
  // a connected pad holding runtime_pad_ (the player's own pad).
  void ThroughHub() {
    through_hub_ = true;
    pad_record_ = env_.Alloc(16);
    qel::input::PadNeighbours n;
    n.autopilot_poll_pad = &qel::autopilot::PollPad;
    n.autopilot_note_pad_buttons = &qel::autopilot::NotePadButtons;
    qel::input::SetPadNeighbours(n);
    title::ScriptBody(qel::padpoll::kPadPollFunction, [this](PPCContext& c, uint8_t* b) {
      const uint32_t record = c.r4.u32;
      for (uint32_t i = 4; i < 16; ++i)
        b[record + i] = runtime_pad_[i];
      c.r3.u64 = 0;
    });
  }

  std::filesystem::path previous_folder_;
  qel::test::TempDir folder_;
  title::fixtures::GuestEnv env_;
  title::fixtures::Ue3World world_{env_};
  title::fixtures::GamePlayers players_{env_, world_};
  title::fixtures::WorldSim sim_{env_, world_, players_};
  FILE* log_ = nullptr;
  bool in_play_ = true;
  bool through_hub_ = false;
  uint32_t pad_record_ = 0;
  std::function<void()> before_tick_;
  std::array<uint8_t, 16> last_pad_{};
  std::array<uint8_t, 16> runtime_pad_{};
};

}  // namespace drive_test
