// The recorder: way points, jumps, respawns and presses as the player walks, and the record
// file that replaces the earlier one in one move and reads back as the same route.
#include <gtest/gtest.h>
#include <standin/win32_input.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/ue3_world.h>

#include <filesystem>
#include <string>

#include "autopilot_fixture.h"
#include "guest/guest_memory.h"
#include "input/mouse_aim.h"
#include "support/temp_dir.h"
#include "ui/autopilot/autopilot_settings.h"
#include "ui/autopilot/recorder.h"
#include "ui/autopilot/route_file.h"
#include "ui/autopilot/virtual_pad.h"

namespace {

using autopilot_test::kMs;
namespace autopilot = qel::autopilot;

int64_t clock_ns = 0;
int64_t Now() {
  return clock_ns;
}

class RecorderTest : public autopilot_test::AutopilotTest {
 protected:
  void SetUp() override {
    AutopilotTest::SetUp();
    ASSERT_TRUE(env_.ok());
    ASSERT_TRUE(world_.ok());
    ASSERT_TRUE(players_.ok());
    player_ = players_.AddLocalPlayer(0);
    clock_ns = 1'000'000'000;
    win32_standin::SetPerformanceCounterSource(&Now);
    FLAGS_qel_autopilot_record_storage_().Store(true);
  }
  void TearDown() override {
    FLAGS_qel_autopilot_record_storage_().Store(false);
    win32_standin::SetPerformanceCounterSource(nullptr);
    AutopilotTest::TearDown();
  }

  // One sample with the player at (x, y, z) and in play; presses: the buttons pressed at the
  // poll before (released at once).
  void Step(float x, float y, float z = 0.0f, uint32_t presses = 0) {
    players_.SetPawnLocation(player_, x, y, z);
    if (presses) {
      autopilot::NotePadButtons(presses, 0, 0);
      autopilot::NotePadButtons(0, 0, 0);
    }
    clock_ns += 250 * kMs;
    qel::mouseaim::NoteLookUpdate();
    autopilot::RecordStep(clock_ns, env_.base());
  }
  std::string File() const { return qel::test::ReadFile(dir_ / "autopilot_record.path"); }
  autopilot::ParsedRoute FileRoute() const { return autopilot::ParseRoute(File(), 100.0f); }

  title::fixtures::GuestEnv env_;
  title::fixtures::Ue3World world_{env_};
  title::fixtures::GamePlayers players_{env_, world_};
  title::fixtures::GamePlayers::Player player_;
};

TEST_F(RecorderTest, WayPointsJumpsAndPressesMakeTheFile) {
  Step(0, 0, 10);
  Step(30, 40, 10);                    // 50 units: a way point
  Step(40, 40, 10);                    // 10 more: nothing
  Step(940, 40, 10);                   // 900 at once: a jump
  Step(940, 40, 10, 0x8000 | 0x1000);  // A and Y in one poll
  EXPECT_EQ(File(),
            "# recorded with qel_autopilot_record: the way; \"x y z NAME\" = a press there\r\n"
            "0.0 0.0 10.0\r\n"
            "30.0 40.0 10.0\r\n"
            "# jump\r\n"
            "940.0 40.0 10.0\r\n"
            "940.0 40.0 10.0 a\r\n"
            "940.0 40.0 10.0 y\r\n");
  EXPECT_EQ(log_.Count("record: moved to (940 40 10) at once: a jump"), 1u);
  EXPECT_EQ(log_.Count("record: a at (940 40 10)"), 1u);
  EXPECT_EQ(log_.Count("record: y at (940 40 10)"), 1u);

  // Fed back, the file is the same walk: the points with their jump and the presses as actions.
  const autopilot::ParsedRoute route = FileRoute();
  ASSERT_EQ(route.points.size(), 3u);
  EXPECT_EQ(route.points[1].x, 30.0f);
  EXPECT_EQ(route.points[2].jump, 1);
  ASSERT_EQ(route.actions.size(), 2u);
  EXPECT_EQ(route.actions[0].button, 0x1000u);
  EXPECT_EQ(route.actions[0].radius, 80.0f);
  EXPECT_EQ(route.actions[0].segment, 3u);
  EXPECT_EQ(route.actions[1].button, 0x8000u);
}

TEST_F(RecorderTest, ARespawnNearTheWayGoesBackToItsNearestEntry) {
  for (int i = 0; i < 15; ++i)
    Step(100.0f * static_cast<float>(i), 0);
  ASSERT_EQ(FileRoute().points.size(), 15u);

  // The new pawn appears 200 units beside entry 10.
  const uint32_t respawned =
      world_.AddObject("QELCharacter", players_.character_class(), 0, 9, 0x400);
  env_.Write32(player_.controller + 0x210, respawned);
  qel::guest::WriteFloat(env_.base(), respawned + 0xF0, 1000.0f);
  qel::guest::WriteFloat(env_.base(), respawned + 0xF4, 200.0f);
  clock_ns += 250 * kMs;
  qel::mouseaim::NoteLookUpdate();
  autopilot::RecordStep(clock_ns, env_.base());
  EXPECT_EQ(log_.Count("record: respawn at (1000 200 0): back to point 10 of 15"), 1u);
  const autopilot::ParsedRoute cut = FileRoute();
  ASSERT_EQ(cut.points.size(), 11u);
  EXPECT_EQ(cut.points.back().x, 1000.0f);

  // Another respawn far from every entry: a jump way point.
  const uint32_t far = world_.AddObject("QELCharacter", players_.character_class(), 0, 10, 0x400);
  env_.Write32(player_.controller + 0x210, far);
  qel::guest::WriteFloat(env_.base(), far + 0xF0, 1000.0f);
  qel::guest::WriteFloat(env_.base(), far + 0xF4, 2200.0f);
  clock_ns += 250 * kMs;
  autopilot::RecordStep(clock_ns, env_.base());
  EXPECT_EQ(log_.Count("record: respawn at (1000 2200 0), far from the way: a jump"), 1u);
  const autopilot::ParsedRoute jumped = FileRoute();
  ASSERT_EQ(jumped.points.size(), 12u);
  EXPECT_EQ(jumped.points.back().jump, 1);
}

TEST_F(RecorderTest, PressesWaitWhileTheRecorderIsOffAndOnlyPlayCountsThem) {
  Step(0, 0);
  FLAGS_qel_autopilot_record_storage_().Store(false);
  Step(10, 0, 0, 0x2000);  // B while recording is off: it waits
  FLAGS_qel_autopilot_record_storage_().Store(true);
  // The first step that runs takes it, even before the next sample time.
  autopilot::RecordStep(clock_ns + 1, env_.base());
  EXPECT_EQ(FileRoute().actions.size(), 1u);

  // Out of play (no look update for 250 ms), a press is taken and dropped.
  autopilot::NotePadButtons(0x4000, 0, 0);
  autopilot::NotePadButtons(0, 0, 0);
  clock_ns += 300 * kMs;
  autopilot::RecordStep(clock_ns, env_.base());
  // In a cutscene the recording pauses; the press taken then is lost too.
  env_.Write32(player_.controller + 0x220, 0x80);
  Step(500, 0, 0, 0x8000);
  env_.Write32(player_.controller + 0x220, 0);
  const autopilot::ParsedRoute route = FileRoute();
  EXPECT_EQ(route.actions.size(), 1u);
  EXPECT_EQ(route.points.size(), 1u);
  EXPECT_EQ(autopilot::TakePendingPresses(), 0u);
}

TEST_F(RecorderTest, AFailedWriteLeavesTheEarlierFileWhole) {
  Step(0, 0);
  Step(100, 0);
  const std::string earlier = File();
  ASSERT_FALSE(earlier.empty());
  // The temporary file cannot be made (a folder holds its name): the write stops before the
  // record file is touched, as a kill in the middle of it would.
  std::filesystem::create_directory(dir_ / "autopilot_record.path.tmp");
  Step(200, 0);
  EXPECT_EQ(File(), earlier);
  EXPECT_EQ(log_.Count("record: autopilot_record.path not written"), 1u);
  std::filesystem::remove(dir_ / "autopilot_record.path.tmp");
  // The walk is kept, and the next change writes all of it.
  Step(300, 0);
  EXPECT_EQ(FileRoute().points.size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "autopilot_record.path.tmp"));
}

}  // namespace
