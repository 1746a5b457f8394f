// The media tests' kit: guest memory with the game's engine, players, UE3 world and media
// objects, a nanosecond clock the test moves, and a working folder of the test's own (where
// "cutscene_skip.log" is written).
#pragma once

#include <gtest/gtest.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/media_objects.h>
#include <title/scripting.h>
#include <title/ue3_world.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "media/media_clock_seam.h"
#include "support/temp_dir.h"

namespace media_test {

inline int64_t now_ns = 1'000'000'000'000;
inline int64_t Now() {
  return now_ns;
}
inline void Advance(int64_t ns) {
  now_ns += ns;
}
inline constexpr int64_t kMs = 1'000'000;
inline constexpr int64_t kSecond = 1'000'000'000;

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    ASSERT_TRUE(world_.ok());
    ASSERT_TRUE(players_.ok());
    ASSERT_TRUE(media_.ok());
    qel::media::seam::SetClockSource(&Now);
    std::filesystem::current_path(folder_.path());
  }
  void TearDown() override {
    title::ClearScripts();
    qel::media::seam::SetClockSource(nullptr);
  }

  PPCContext& ctx() { return env_.context(); }
  uint8_t* base() { return env_.base(); }

  // The lines of "cutscene_skip.log" so far.
  std::vector<std::string> SkipLog() const {
    std::vector<std::string> lines;
    std::istringstream in(qel::test::ReadFile(folder_ / "cutscene_skip.log"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  std::string LastSkipLine() const {
    std::vector<std::string> lines = SkipLog();
    return lines.empty() ? std::string() : lines.back();
  }

  qel::test::TempDir folder_;
  title::fixtures::GuestEnv env_;
  title::fixtures::Ue3World world_{env_};
  title::fixtures::GamePlayers players_{env_, world_};
  title::fixtures::MediaObjects media_{env_, world_, players_};
};

}  // namespace media_test
