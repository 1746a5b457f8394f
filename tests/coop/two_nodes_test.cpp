// Copies of the presence service in processes of their own on 127.0.0.2, 127.0.0.3 and
// 127.0.0.4: they find each other, one hosts a game on its own services and invites another, the
// invitation is answered, the partners measure their round trip and exchange session messages,
// and a third copy that is nobody's partner is not heard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(30);

class Node {
 public:
  Node(const std::string& address, const std::string& name, const std::string& friends,
       uint16_t port, bool host)
      : child_(QEL_PRESENCE_NODE, {folder_.path().string(), address, name, friends,
                                   std::to_string(port), host ? "1" : "0"}) {}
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
  // Sends a command; the reply line (event lines that come first are kept).
  std::string Ask(const std::string& command) {
    Send(command);
    return NextReply();
  }
  // Asks for the state until it holds the text or the patience runs out.
  bool WaitForState(const std::string& text, std::string* last = nullptr) {
    const auto until = Clock::now() + kPatience;
    std::string state;
    while (Clock::now() < until) {
      state = Ask("state");
      if (state.find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (last != nullptr)
      *last = state;
    return false;
  }
  // Waits for an event line; true when it came.
  bool WaitForEvent(const std::string& event) {
    const auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
      for (const std::string& seen : events_) {
        if (seen == event)
          return true;
      }
      Ask("state");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  const std::vector<std::string>& events() const { return events_; }

 private:
  void Send(const std::string& command) { EXPECT_TRUE(child_.WriteInput(command + "\n")); }
  std::string NextReply() {
    for (;;) {
      std::optional<std::string> line = child_.ReadLine();
      if (!line)
        return "<ended>";
      if (line->find("] [core] [") != std::string::npos)
        continue;  // a log line of the runtime
      if (line->rfind("event ", 0) == 0) {
        events_.push_back(line->substr(6));
        continue;
      }
      return *line;
    }
  }

  qel::test::TempDir folder_;
  qel::test::ChildProcess child_;
  std::vector<std::string> events_;
};

// A presence port of the test's own: every node binds it on its own address.
uint16_t TestPort() {
  return static_cast<uint16_t>(30000 + getpid() % 20000);
}

TEST(PresenceNodes, InviteAnswerPingAndSessionMessagesBetweenTwoCopies) {
  const uint16_t port = TestPort();
  Node a("127.0.0.2", "Anna", "127.0.0.3,127.0.0.4", port, true);
  ASSERT_TRUE(a.Ready());
  Node b("127.0.0.3", "Boris", "127.0.0.2", port, false);
  ASSERT_TRUE(b.Ready());
  std::string last;
  ASSERT_TRUE(a.WaitForState("peers=1 ", &last)) << last;
  ASSERT_TRUE(b.WaitForState("peers=1 ", &last)) << last;
  EXPECT_EQ(a.Ask("state").find("own=0 "), std::string::npos);  // Anna hosts

  // Anna hosts on her own services and invites everyone found: Boris acknowledges and accepts.
  ASSERT_EQ(a.Ask("invite"), "ok");
  ASSERT_TRUE(a.WaitForState("out:Boris=1", &last)) << last;
  ASSERT_TRUE(b.WaitForState("pending=1", &last)) << last;
  ASSERT_EQ(b.Ask("accept"), "ok");
  ASSERT_TRUE(a.WaitForState("out:Boris=2", &last)) << last;
  ASSERT_TRUE(b.WaitForState("accepted=1", &last)) << last;
  EXPECT_TRUE(b.WaitForState("server=127.0.0.2 coop_host=127.0.0.2 notified=1", &last)) << last;

  // In a session of two players the host measures the round trip to its partner.
  ASSERT_EQ(a.Ask("session"), "ok");
  ASSERT_EQ(b.Ask("session"), "ok");
  const auto until = Clock::now() + kPatience;
  bool measured = false;
  while (!measured && Clock::now() < until) {
    std::string state = a.Ask("state");
    measured = state.find("ping=-1") == std::string::npos;
    if (!measured)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(measured);

  // The session messages reach the partner's modules; the host's state kinds only from the
  // host, the partner's reports only at the host.
  ASSERT_EQ(a.Ask("teleport 11"), "ok");
  ASSERT_EQ(a.Ask("rs RSS 12"), "ok");
  ASSERT_EQ(a.Ask("rs RSA 13"), "ok");
  ASSERT_EQ(a.Ask("skip 14"), "ok");
  EXPECT_TRUE(b.WaitForEvent("skip 14"));
  EXPECT_TRUE(b.WaitForEvent("teleport 11 hero"));
  EXPECT_TRUE(b.WaitForEvent("resync RSS 12"));
  ASSERT_EQ(b.Ask("rs RSA 15"), "ok");
  ASSERT_EQ(b.Ask("rs RSS 16"), "ok");
  ASSERT_EQ(b.Ask("skip 17"), "ok");
  EXPECT_TRUE(a.WaitForEvent("skip 17"));
  EXPECT_TRUE(a.WaitForEvent("resync RSA 15"));
  for (const std::string& event : b.events())
    EXPECT_NE(event, "resync RSA 13");
  for (const std::string& event : a.events())
    EXPECT_NE(event, "resync RSS 16");

  // A third copy in a session of its own is nobody's partner: its session messages, its "GAME"
  // and its question about Anna's game change nothing.
  Node c("127.0.0.4", "Anna", "127.0.0.2,127.0.0.3", port, false);
  ASSERT_TRUE(c.Ready());
  ASSERT_EQ(c.Ask("session"), "ok");
  ASSERT_EQ(c.Ask("services 127.0.0.2:" + std::to_string(port)), "ok");
  const std::string to_a = "127.0.0.2:" + std::to_string(port);
  const std::string to_b = "127.0.0.3:" + std::to_string(port);
  for (const std::string& to : {to_a, to_b}) {
    ASSERT_EQ(c.Ask("raw " + to + " SKIP frame=77"), "ok");
    ASSERT_EQ(c.Ask("raw " + to + " TELEPORT frame=78 to=x move=y"), "ok");
    ASSERT_EQ(c.Ask("raw " + to + " RSS frame=79"), "ok");
    ASSERT_EQ(c.Ask("raw " + to + " RSA frame=80"), "ok");
    ASSERT_EQ(c.Ask("raw " + to + " GAME gid=9 session=00000000000000aa xnaddr=" +
                    std::string(72, '6') + " players=1"),
              "ok");
  }
  ASSERT_EQ(c.Ask("raw " + to_a + " GAMEQ name=Anna"), "ok");
  // Markers from the partners, sent after the third copy's datagrams.
  ASSERT_EQ(a.Ask("skip 90"), "ok");
  ASSERT_EQ(b.Ask("skip 91"), "ok");
  EXPECT_TRUE(b.WaitForEvent("skip 90"));
  EXPECT_TRUE(a.WaitForEvent("skip 91"));
  for (const Node* node : {&a, &b}) {
    for (const std::string& event : node->events()) {
      EXPECT_EQ(event.find("77"), std::string::npos) << event;
      EXPECT_EQ(event.find("78"), std::string::npos) << event;
      EXPECT_EQ(event.find("79"), std::string::npos) << event;
      EXPECT_EQ(event.find("80"), std::string::npos) << event;
    }
  }
  // Anna's game is described to its host only; nobody else takes a "GAME" it did not ask for.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_NE(b.Ask("state").find("own=0 "), std::string::npos);
  EXPECT_NE(c.Ask("state").find("own=0 "), std::string::npos);

  // Boris keeps Anna as a recent partner.
  const auto recent_until = Clock::now() + kPatience;
  std::string recent;
  while (Clock::now() < recent_until) {
    recent = b.Ask("recent");
    if (recent.find("Anna<TAB>") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_NE(recent.find("recent Anna<TAB>"), std::string::npos) << recent;
  EXPECT_NE(recent.find("<CR><LF>"), std::string::npos) << recent;
}

}  // namespace
