// Two copies of the program's movie skip with the real presence service on 127.0.0.5 and
// 127.0.0.6: a key ends the host's movie and sends SKIP with its lockstep frame; the partner's
// next movie ends as the partner skipped. A third copy that is nobody's partner sends SKIP too,
// and nothing takes it.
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
       uint16_t port, bool host)
      : child_(QEL_SKIP_NODE, {folder_.path().string(), address, name, friends,
                               std::to_string(port), host ? "1" : "0"}) {}
  ~Node() {
    child_.CloseInput();
    child_.Wait();
  }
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
  // Asks until the reply holds the text or the patience runs out; the last reply in *last.
  bool WaitFor(const std::string& command, const std::string& text, std::string* last) {
    const auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
      *last = Ask(command);
      if (last->find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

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

TEST(SkipNodes, KeyEndsTheHostsMovieAndThePartnersNextMovie) {
  const uint16_t port = TestPort();
  Node host("127.0.0.5", "Anna", "127.0.0.6,127.0.0.7", port, true);
  ASSERT_TRUE(host.Ready());
  Node partner("127.0.0.6", "Boris", "127.0.0.5", port, false);
  ASSERT_TRUE(partner.Ready());
  std::string last;
  ASSERT_TRUE(host.WaitFor("state", "peers=1 ", &last)) << last;
  ASSERT_TRUE(partner.WaitFor("state", "peers=1 ", &last)) << last;
  ASSERT_EQ(host.Ask("invite"), "ok");
  ASSERT_TRUE(partner.WaitFor("state", "pending=1", &last)) << last;
  ASSERT_EQ(partner.Ask("accept"), "ok");
  ASSERT_TRUE(host.WaitFor("state", "out:Boris=2", &last)) << last;
  ASSERT_TRUE(partner.WaitFor("state", "accepted=1", &last)) << last;
  ASSERT_EQ(host.Ask("session 1200"), "ok");
  ASSERT_EQ(partner.Ask("session 1190"), "ok");

  // A third copy, in a session of its own, skips on a frame near the partner's: not heard.
  Node stranger("127.0.0.7", "Vera", "127.0.0.6", port, false);
  ASSERT_TRUE(stranger.Ready());
  ASSERT_EQ(stranger.Ask("session 1195"), "ok");
  ASSERT_EQ(stranger.Ask("raw 127.0.0.6:" + std::to_string(port) + " SKIP frame=1195"), "ok");

  ASSERT_EQ(host.Ask("movie"), "ok");
  EXPECT_EQ(host.Ask("frame 1"), "playing");
  EXPECT_EQ(host.Ask("frame 10"), "playing");
  ASSERT_EQ(host.Ask("key"), "ok");
  EXPECT_EQ(host.Ask("frame 11"), "ended");
  EXPECT_NE(host.Ask("log").find("frame 11/900 index 0/1 -> ended"), std::string::npos);

  ASSERT_TRUE(partner.WaitFor("log", "a player skipped on frame 1200, this game is on 1190", &last))
      << last;
  EXPECT_EQ(last.find("1195"), std::string::npos) << "the stranger's SKIP reached the movie skip";
  ASSERT_EQ(partner.Ask("movie"), "ok");
  EXPECT_EQ(partner.Ask("frame 2"), "ended");
  EXPECT_NE(partner.Ask("log").find("frame 2/900 index 0/1 -> ended (the partner skipped)"),
            std::string::npos);
  // The partner sends nothing back: the host's log has no skip of another player.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(host.Ask("log").find("a player skipped"), std::string::npos);
}

}  // namespace
