// The autopilot end to end through the real pad-poll hub, in the world simulator: a square route
// walked to its end, a bot killed on the way, a use done when its event fires, a recorded walk
// fed back as a route, and a route file that cannot be deleted.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "drive_fixture.h"

namespace {

using drive_test::DriveTest;
using drive_test::kFrame;
using drive_test::kMs;
using drive_test::kSecond;
using drive_test::now_ns;

struct Point {
  float x = 0.0f;
  float y = 0.0f;
};

// Points every 50 units around a square of 400 from the origin, back to the start.
std::string SquareRoute(std::vector<Point>* corners) {
  const Point c[] = {{0, 0}, {400, 0}, {400, 400}, {0, 400}, {0, 0}};
  std::string text = "# a square\n";
  for (int side = 0; side < 4; ++side) {
    for (int step = 0; step < 8; ++step) {
      const float x = c[side].x + (c[side + 1].x - c[side].x) * step / 8.0f;
      const float y = c[side].y + (c[side + 1].y - c[side].y) * step / 8.0f;
      text += std::to_string(x) + " " + std::to_string(y) + " 0\n";
    }
    corners->push_back(c[side + 1]);
  }
  text += "0 0 0\n";
  return text;
}

class EndToEndTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    ThroughHub();
    sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  }
  // Tracks how close the player came to each point while the condition is awaited.
  bool RunVisiting(const std::vector<Point>& points, std::vector<float>* nearest,
                   const std::function<bool()>& done, int64_t timeout) {
    nearest->assign(points.size(), std::numeric_limits<float>::infinity());
    return RunUntil(
        [&] {
          for (size_t i = 0; i < points.size(); ++i)
            (*nearest)[i] =
                std::min((*nearest)[i], std::hypot(sim_.x() - points[i].x, sim_.y() - points[i].y));
          return done();
        },
        timeout);
  }
};

TEST_F(EndToEndTest, WalksASquareRouteToItsEnd) {
  std::vector<Point> corners;
  Route(SquareRoute(&corners));
  EXPECT_EQ(Count("route: 33 points, 0 actions, (0 0 0) -> (0 0 0)"), 1) << Joined();
  std::vector<float> nearest;
  ASSERT_TRUE(RunVisiting(
      corners, &nearest, [&] { return Count("stop: arrived") > 0; }, 20 * kSecond))
      << Joined();
  for (size_t i = 0; i < corners.size(); ++i)
    EXPECT_LT(nearest[i], 60.0f) << "corner " << i;
  EXPECT_LT(std::hypot(sim_.x(), sim_.y()), 60.0f);
  EXPECT_GT(sim_.walked(), 1300.0) << "the corners cut by the look-ahead, no more";
  EXPECT_EQ(Count("stuck at"), 0) << Joined();
}

TEST_F(EndToEndTest, KillsABotOnTheWayAndWalksOn) {
  const uint32_t bot = sim_.AddBot("QELPawn_Guard", 600.0f, 350.0f, 0.0f, 1);
  sim_.SetHidden(bot, true);  // behind a wall until the player is near
  Route("0 0 0\n500 0 0\n1000 0 0\n");
  ASSERT_TRUE(RunUntilLine("fight: target QELPawn_Guard_0, 100 health", 5 * kSecond)) << Joined();
  EXPECT_LT(std::hypot(sim_.x() - 600.0f, sim_.y() - 350.0f), 400.0f);
  ASSERT_TRUE(RunUntilLine("fight: killed QELPawn_Guard_0 (1 so far)", 5 * kSecond)) << Joined();
  ASSERT_TRUE(RunUntilLine("stop: arrived", 10 * kSecond)) << Joined();
  EXPECT_GT(sim_.x(), 940.0f);
}

TEST_F(EndToEndTest, UsesALeverUntilItsEventFires) {
  const uint32_t event = sim_.AddUseEvent("Lever_Gate", "OpenGate", 300.0f, 40.0f, 0.0f);
  Route("0 0 0\n200 0 0\n300 0 0 use Lever_Gate OpenGate\n600 0 0\n");
  ASSERT_TRUE(RunUntilLine("use: done", 10 * kSecond)) << Joined();
  EXPECT_EQ(sim_.TriggerCount(event), 1);
  EXPECT_EQ(Count("use: gave up"), 0);
  ASSERT_TRUE(RunUntilLine("stop: arrived", 10 * kSecond)) << Joined();
}

// The player walks with the pad; what the recorder wrote is fed back as the route.
TEST_F(EndToEndTest, ARecordedWalkFedBackWalksTheSameWay) {
  FLAGS_qel_autopilot_record_storage_().Store(true);
  auto walk = [&](float yaw, int64_t ns) {
    sim_.SetView(yaw);
    runtime_pad_ = title::fixtures::WorldSim::Record(0, 32767, 0, 0, 0, 0, 0);
    Run(ns);
  };
  walk(0.0f, kSecond);
  walk(1.5707964f, 800 * kMs);
  walk(0.7853982f, 600 * kMs);
  runtime_pad_ = {};
  Run(500 * kMs);
  const Point end{sim_.x(), sim_.y()};
  FLAGS_qel_autopilot_record_storage_().Store(false);

  const std::string recorded = qel::test::ReadFile(folder_ / "autopilot_record.path");
  std::vector<Point> points;
  std::istringstream in(recorded);
  for (std::string line; std::getline(in, line);) {
    Point p;
    float z = 0.0f;
    if (std::sscanf(line.c_str(), "%f %f %f", &p.x, &p.y, &z) == 3)
      points.push_back(p);
  }
  ASSERT_GE(points.size(), 10u) << recorded;
  EXPECT_LT(std::hypot(points.back().x - end.x, points.back().y - end.y), 60.0f) << recorded;

  sim_.Teleport(0.0f, 0.0f, 0.0f);
  sim_.SetView(0.0f);
  ClearLog();
  Route(recorded);
  std::vector<float> nearest;
  ASSERT_TRUE(RunVisiting(
      points, &nearest, [&] { return Count("stop: arrived") > 0; }, 20 * kSecond))
      << Joined();
  for (size_t i = 0; i < points.size(); ++i)
    EXPECT_LT(nearest[i], 60.0f) << "point " << i << " (" << points[i].x << " " << points[i].y
                                 << ")";
}

// A folder whose entries cannot be removed: the file system's immutable flag where it can be set
// (root may set it), else the folder without write permission, which holds for everyone but root.
class UndeletableFolder {
 public:
  explicit UndeletableFolder(const std::filesystem::path& folder)
      : folder_(folder), fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
    int flags = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (immutable_)
      return;
    std::error_code error;
    permissions_ = std::filesystem::status(folder_, error).permissions();
    if (error)
      return;
    std::filesystem::permissions(folder_,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove, error);
    made_read_only_ = !error;
  }
  ~UndeletableFolder() {
    if (immutable_) {
      int flags = 0;
      ::ioctl(fd_, FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (made_read_only_) {
      std::error_code error;
      std::filesystem::permissions(folder_, permissions_, error);
    }
    if (fd_ >= 0)
      ::close(fd_);
  }
  UndeletableFolder(const UndeletableFolder&) = delete;
  UndeletableFolder& operator=(const UndeletableFolder&) = delete;
  // Root may write to a folder without write permission, so that form counts only when it holds.
  bool set() const {
    return immutable_ || (made_read_only_ && ::access(folder_.c_str(), W_OK) != 0);
  }

 private:
  std::filesystem::path folder_;
  int fd_ = -1;
  bool immutable_ = false;
  bool made_read_only_ = false;
  std::filesystem::perms permissions_ = std::filesystem::perms::none;
};

TEST_F(EndToEndTest, AnUndeletableRouteFileInstallsOnceAndPressesOnce) {
  const std::filesystem::path folder = folder_ / "held";
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  qel::test::WriteFile(folder / "autopilot.path", "0 0 0\n100 0 0 b\n300 0 0\n");
  {
    UndeletableFolder held(folder);
    if (!held.set()) {
      std::filesystem::current_path(folder_.path());
      GTEST_SKIP() << "no immutable flag here, and the folder is writable without write permission";
    }
    ASSERT_TRUE(RunUntilLine("stop: arrived", 5 * kSecond)) << Joined();
    Run(3 * kSecond);
    EXPECT_TRUE(std::filesystem::exists(folder / "autopilot.path"));
  }
  std::filesystem::current_path(folder_.path());
  EXPECT_EQ(Count("route: 2 points, 1 actions"), 1) << Joined();
  EXPECT_EQ(Count("action 0 at (100 0 0): b"), 1) << Joined();
  EXPECT_EQ(Count("stop: arrived"), 1);
}

}  // namespace
