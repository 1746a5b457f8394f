// The debug console's test kit: the fixture kit's game (one local player with a controller whose
// ConsoleCommand answers, its pawn in a world with a travel target, the string functions, the
// title query, the actor move and the travel recorder), a working folder of the test's own for
// "console.txt" and "console_cmd.log", the console's clock in the test's hand, and the movie
// skips and input scripts that the checkpoint steps ask for, recorded.
#pragma once

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <tarnrecomp_pch.h>
#include <title/console_game.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/scripting.h>
#include <title/ue3_world.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "guest/ue3_objects_seam.h"
#include "menus/menu_movies.h"
#include "support/temp_dir.h"
#include "ui/menu/checkpoint_travel.h"
#include "ui/menu/console.h"
#include "ui/menu/console_seam.h"

namespace console_test {

inline constexpr int64_t kMs = 1'000'000;
inline constexpr int64_t kSecond = 1000 * kMs;
// The test clock starts well after 0 (0 is "never" for the console's times).
inline constexpr int64_t kStart = 1000 * kSecond;

inline int64_t now = kStart;
inline bool movie_playing = false;
inline std::vector<int64_t> skips;
struct Script {
  int64_t at;
  std::string text;
};
inline std::vector<Script> scripts;

inline int64_t Clock() {
  return now;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    ASSERT_TRUE(players_.ok());
    ASSERT_TRUE(game_.ok());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "true"));
    qel::ue3::seam::ClearCaches();
    now = kStart;
    movie_playing = false;
    skips.clear();
    scripts.clear();
    qel::console::seam::SetClock(&Clock);
    qel::console::seam::Neighbours neighbours;
    neighbours.movie_playing = [] { return movie_playing; };
    neighbours.request_skip = [] { skips.push_back(now); };
    neighbours.queue_input_script = [](std::string_view text) {
      scripts.push_back({now, std::string(text)});
    };
    qel::console::seam::SetNeighbours(neighbours);
    FLAGS_qel_start_checkpoint_storage_().Store("");
    FLAGS_qel_coop_start_checkpoint_storage_().Store("");
    qel::menumouse::StoreTopCheck(false, "");
    qel::console::seam::Reset();

    player_ = players_.AddLocalPlayer(0);
    players_.AddWorld("Level01");
    players_.SetPawn(player_, 0.0f, 0.0f, 0.0f, 100, 100);
    game_.GiveConsoleCommand(player_);
    ASSERT_NE(game_.AddTravelTarget(), 0u);
  }

  void TearDown() override {
    qel::console::seam::Reset();  // closes the log before the folder goes
    qel::console::seam::SetClock(nullptr);
    qel::console::seam::SetNeighbours({});
    qel::menumouse::StoreTopCheck(false, "");
    FLAGS_qel_start_checkpoint_storage_().Store("");
    FLAGS_qel_coop_start_checkpoint_storage_().Store("");
    std::filesystem::current_path(previous_);
  }

  void Step() { qel::console::Tick(env_.context(), env_.base()); }
  // Steps every interval until the clock has moved on by duration.
  void StepFor(int64_t duration, int64_t interval) {
    for (int64_t end = now + duration; now < end;) {
      now += interval;
      Step();
    }
  }
  void Run(const std::string& line) { qel::console::Run(env_.context(), env_.base(), line); }

  // S of the context the console steps with.
  uint32_t S() { return env_.context().r1.u32 & ~15u; }

  void WriteCommandFile(std::string_view bytes) {
    qel::test::WriteFile(dir_ / "console.txt", bytes);
  }
  bool CommandFileThere() const { return std::filesystem::exists(dir_ / "console.txt"); }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string text = qel::test::ReadFile(dir_ / "console_cmd.log");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos)
        end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  bool Logged(const std::string& line) const {
    for (const std::string& l : LogLines()) {
      if (l == line)
        return true;
    }
    return false;
  }

  std::vector<std::string> HistoryCommands() const {
    std::vector<std::string> commands;
    for (const auto& entry : qel::console::History())
      commands.push_back(entry.command);
    return commands;
  }
  qel::console::HistoryEntry LastEntry() const {
    auto history = qel::console::History();
    return history.empty() ? qel::console::HistoryEntry{} : history.back();
  }

  std::vector<std::string> TravelUrls() const {
    std::vector<std::string> urls;
    for (const auto& call : game_.travels())
      urls.push_back(call.url);
    return urls;
  }

  std::string Hex(uint32_t v) const {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", v);
    return text;
  }

  qel::test::TempDir dir_;
  std::filesystem::path previous_;
  title::fixtures::GuestEnv env_;
  title::fixtures::Ue3World world_{env_};
  title::fixtures::GamePlayers players_{env_, world_};
  title::fixtures::ConsoleGame game_{env_, players_};
  title::fixtures::GamePlayers::Player player_;
};

inline const std::string kCheckpointUrl =
    "Checkpoint?LocalPlayers=1?AutoSpawnPAI=1?LoadSaveGame?CheckpointToLoad=";

}  // namespace console_test
