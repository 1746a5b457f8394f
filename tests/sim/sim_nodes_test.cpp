// Two copies of the simulation settings agreement in processes of their own on 127.0.0.5 and
// 127.0.0.6, meeting through the real presence service: the host offers decoupling only once the
// partner reports that it took the host's settings, both switch at the same level start, the
// partner with a locked frame rate is warned, and leaving the co-op game takes the own settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(30);

class Node {
 public:
  Node(const std::string& address, const std::string& name, const std::string& friends,
       uint16_t port, bool host, bool fps_unlock)
      : child_(QEL_SIM_NODE, {folder_.path().string(), address, name, friends, std::to_string(port),
                              host ? "1" : "0", fps_unlock ? "1" : "0"}) {}
  ~Node() {
    child_.CloseInput();
    child_.Wait();
  }

  // Lines before "ready" are the runtime's own log output.
  bool Ready() {
    for (std::string line = NextReply(); line != "<ended>"; line = NextReply()) {
      if (line == "ready")
        return true;
    }
    return false;
  }
  std::string Ask(const std::string& command) {
    EXPECT_TRUE(child_.WriteInput(command + "\n"));
    return NextReply();
  }
  std::string Log() { return Ask("log"); }
  bool LogHas(const std::string& text) { return Log().find(text) != std::string::npos; }

 private:
  std::string NextReply() {
    for (;;) {
      std::optional<std::string> line = child_.ReadLine();
      if (!line)
        return "<ended>";
      if (line->find("] [core] [") != std::string::npos)
        continue;  // a log line of the runtime
      return *line;
    }
  }

  qel::test::TempDir folder_;
  qel::test::ChildProcess child_;
};

uint16_t TestPort() {
  return static_cast<uint16_t>(30000 + (getpid() + 7) % 20000);
}

// Runs frames of both at the lockstep frame until the check holds or the patience runs out.
bool FramesUntil(Node& a, Node& b, uint32_t frame, const std::function<bool()>& check) {
  const auto until = Clock::now() + kPatience;
  while (Clock::now() < until) {
    a.Ask("frames 2 " + std::to_string(frame));
    b.Ask("frames 2 " + std::to_string(frame));
    if (check())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(SimNodes, TheHostsSettingsAreAgreedAndTakenAtTheSameLevelStart) {
  const uint16_t port = TestPort();
  Node host("127.0.0.5", "Anna", "127.0.0.6", port, true, true);
  ASSERT_TRUE(host.Ready());
  Node partner("127.0.0.6", "Boris", "127.0.0.5", port, false, false);
  ASSERT_TRUE(partner.Ready());
  EXPECT_EQ(host.Ask("state"), "stepping=0 effective=0,60 hosting=1");

  // The host plays its co-op game before the partner reports anything: no offer yet.
  ASSERT_EQ(host.Ask("session"), "ok");
  for (int i = 0; i < 5; ++i)
    host.Ask("frames 2 100");
  EXPECT_FALSE(host.LogHas("next level with decouple 1")) << host.Log();

  // The partner joins the game, takes the host's settings and reports them; then the host
  // offers them for the next level.
  ASSERT_EQ(partner.Ask("session"), "ok");
  ASSERT_TRUE(FramesUntil(host, partner, 100, [&] {
    return host.LogHas(
        "network game: next level with decouple 1, sim 60 Hz (own: 1, 60 Hz, "
        "hosting)");
  })) << host.Log();
  EXPECT_TRUE(
      partner.LogHas("network game: next level with decouple 1, sim 60 Hz (own: 0, 60 "
                     "Hz, the host's)"))
      << partner.Log();
  EXPECT_EQ(host.Ask("state"), "stepping=0 effective=0,60 hosting=1") << "not before the level";
  EXPECT_EQ(partner.Ask("state"), "stepping=0 effective=0,60 hosting=0");

  // The lockstep frame falls on both: the next level starts with decoupling on both.
  ASSERT_EQ(host.Ask("frames 2 4"), "ok");
  ASSERT_EQ(partner.Ask("frames 2 4"), "ok");
  for (Node* node : {&host, &partner}) {
    EXPECT_EQ(node->Ask("state").substr(0, 23), "stepping=1 effective=1,");
    EXPECT_TRUE(node->LogHas("level start (lockstep frame 4 after 100)")) << node->Log();
  }
  EXPECT_TRUE(host.LogHas("settings: decouple 1, sim 60 Hz (own: 1, 60 Hz, network game)"));
  EXPECT_FALSE(host.LogHas("warning"));
  EXPECT_TRUE(partner.LogHas("settings: decouple 1, sim 60 Hz (own: 0, 60 Hz, network game)<LF>"
                             "[") &&
              partner.LogHas("]   warning: qel_fps_unlock is off here - at the game's 30 FPS the "
                             "simulation cannot keep up"))
      << partner.Log();

  // The partner leaves in the middle of the level: its own settings at the next tick.
  ASSERT_EQ(partner.Ask("leave"), "ok");
  ASSERT_EQ(partner.Ask("frames 1 5"), "ok");
  EXPECT_EQ(partner.Ask("state"), "stepping=0 effective=0,60 hosting=0");
  EXPECT_TRUE(partner.LogHas("settings: decouple 0, sim 60 Hz (own: 0, 60 Hz)<LF>"))
      << partner.Log();
}

}  // namespace
