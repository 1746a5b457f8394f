// Two machines of an online co-op game in processes of their own on 127.0.0.21 (the host) and
// 127.0.0.22 (the partner), meeting through the real presence service, stepping their lockstep
// frames together: a test desync on the partner is found by the host's digests and corrected from
// the host's state on the agreed frame, for a moved character, a changed rand state and a changed
// speed; the checksum logs agree outside the broken frames; a scripted teleport on the host moves
// the partner's character on the same frame on both (at the second spot when the game refuses
// the first); and a third copy on 127.0.0.23 that is neither partner nor host changes nothing
// with the host's and the partner's messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

class Node {
 public:
  Node(const std::string& address, const std::string& name, const std::string& friends,
       uint16_t port, const std::string& role)
      : child_(QEL_LOCKSTEP_NODE,
               {folder_.path().string(), address, name, friends, std::to_string(port), role}) {}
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
    Send(command);
    return NextReply();
  }
  void Send(const std::string& command) { EXPECT_TRUE(child_.WriteInput(command + "\n")); }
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
  // The lines of one of the node's logs.
  std::vector<std::string> LogLines(const std::string& file) {
    std::string text = Ask("log " + file).substr(4);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find("<LF>", at);
      lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos)
        break;
      at = end + 4;
    }
    return lines;
  }
  bool LogHas(const std::string& file, const std::string& line) {
    for (const std::string& l : LogLines(file)) {
      if (l == line)
        return true;
    }
    return false;
  }
  std::string Log(const std::string& file) { return Ask("log " + file); }

 private:
  qel::test::TempDir folder_;
  qel::test::ChildProcess child_;
};

uint16_t TestPort() {
  return static_cast<uint16_t>(30000 + (getpid() + 4111) % 20000);
}

// The lockstep of the two machines. The test steps far faster than the game's frames pass, so
// whatever one machine's step sent has reached the other before that one steps on, as the
// frames leave time for on a real network: the partner's digest before the host's step, the
// host's correction frame and teleports before the partner's next step.
class Lockstep {
 public:
  Lockstep(Node& host, Node& partner) : host_(host), partner_(partner) {}

  // Every frame the partner steps, then the host; on the correction frame the host steps first,
  // and its state has come when the partner waits for it.
  void Step(uint32_t from, uint32_t to) {
    for (uint32_t f = from; f <= to; ++f) {
      const std::string step = "step " + std::to_string(f);
      if (f == correction_) {
        ASSERT_NO_FATAL_FAILURE(StepAndDeliver(host_, partner_, step));
        ASSERT_NO_FATAL_FAILURE(StepAndDeliver(partner_, host_, step));
      } else {
        ASSERT_NO_FATAL_FAILURE(StepAndDeliver(partner_, host_, step));
        ASSERT_NO_FATAL_FAILURE(StepAndDeliver(host_, partner_, step));
      }
    }
  }

 private:
  // The step answers "ok" and a "KIND/F/COUNT" for every kind of message and frame it sent.
  void StepAndDeliver(Node& stepping, Node& other, const std::string& step) {
    std::istringstream reply(stepping.Ask(step));
    std::string word;
    reply >> word;
    ASSERT_EQ(word, "ok") << step;
    while (reply >> word) {
      std::replace(word.begin(), word.end(), '/', ' ');
      ASSERT_EQ(other.Ask("await " + word), "ok") << step << ": " << word;
      std::istringstream sent(word);
      std::string kind;
      uint32_t frame = 0;
      sent >> kind >> frame;
      if (kind == "RSS")
        correction_ = frame;
    }
  }

  Node& host_;
  Node& partner_;
  uint32_t correction_ = 0;
};

// The "F" lines of a checksum log by frame.
std::map<uint32_t, std::string> FLines(Node& node) {
  std::map<uint32_t, std::string> lines;
  for (const std::string& line : node.LogLines("checksum.log")) {
    if (line.rfind("F ", 0) != 0)
      continue;
    lines[static_cast<uint32_t>(std::stoul(line.substr(2)))] = line;
  }
  return lines;
}

TEST(LockstepNodes, DesyncsAreCorrectedTeleportsAgreeAndAThirdCopyChangesNothing) {
  const uint16_t port = TestPort();
  Node host("127.0.0.21", "Anna", "127.0.0.22,127.0.0.23", port, "host");
  ASSERT_TRUE(host.Ready());
  Node partner("127.0.0.22", "Boris", "127.0.0.21,127.0.0.23", port, "partner");
  ASSERT_TRUE(partner.Ready());
  ASSERT_EQ(host.Ask("session"), "ok");
  ASSERT_EQ(partner.Ask("session"), "ok");
  ASSERT_EQ(host.Ask("await_partner 127.0.0.22"), "ok hosting=1");
  ASSERT_EQ(partner.Ask("await_partner 127.0.0.21"), "ok hosting=0");
  Lockstep lockstep(host, partner);

  // Kind 0: the partner's own character jumps 100 units; found at the digest of frame 240.
  lockstep.Step(100, 200);
  ASSERT_EQ(partner.Ask("desync 0"), "ok");
  lockstep.Step(201, 300);
  EXPECT_TRUE(partner.LogHas("resync.log", "frame 210: TEST own character moved here"))
      << partner.Log("resync.log");
  EXPECT_TRUE(host.LogHas("resync.log", "frame 240: the partner's state of frame 240 differs"))
      << host.Log("resync.log");
  EXPECT_TRUE(host.LogHas("resync.log", "frame 240: correction on frame 285 (state differs )"));
  bool applied = false;
  for (const std::string& line : partner.LogLines("resync.log"))
    applied = applied || line.rfind("frame 285: correction 1 applied: 1 moved, ", 0) == 0;
  EXPECT_TRUE(applied) << partner.Log("resync.log");
  EXPECT_EQ(partner.Ask("pawn 1"), host.Ask("pawn 1"));
  EXPECT_EQ(partner.Ask("pawn 1"), "44FA0000 43480000 42480000");

  // Kind 1 (the game thread's rand state) and kind 2 (a last bit of the speed) end in a
  // correction as well, each at least 225 frames after the last.
  ASSERT_EQ(partner.Ask("desync 1"), "ok");
  lockstep.Step(301, 540);
  EXPECT_TRUE(partner.LogHas("resync.log", "frame 330: TEST rand() changed here"));
  // Found at the next digest, scheduled once 225 frames have passed since the last scheduling.
  EXPECT_TRUE(host.LogHas("resync.log", "frame 360: the partner's state of frame 360 differs"));
  EXPECT_TRUE(host.LogHas("resync.log", "frame 480: correction on frame 525 (state differs )"))
      << host.Log("resync.log");
  ASSERT_EQ(partner.Ask("desync 2"), "ok");
  lockstep.Step(541, 800);
  EXPECT_TRUE(partner.LogHas("resync.log",
                             "frame 570: TEST own character's speed changed here (a last bit)"));
  std::vector<std::string> corrections;
  for (const std::string& line : partner.LogLines("resync.log")) {
    if (line.find(": correction ") != std::string::npos &&
        line.find(" applied") != std::string::npos)
      corrections.push_back(line.substr(0, line.find(" applied")));
  }
  EXPECT_TRUE(host.LogHas("resync.log", "frame 720: correction on frame 765 (state differs )"))
      << host.Log("resync.log");
  EXPECT_EQ(corrections,
            (std::vector<std::string>{"frame 285: correction 1", "frame 525: correction 2",
                                      "frame 765: correction 3"}))
      << partner.Log("resync.log");

  // The checksum lines agree wherever the partner's characters were not broken (a changed rand
  // state is not part of them).
  lockstep.Step(801, 830);
  const std::map<uint32_t, std::string> host_f = FLines(host);
  const std::map<uint32_t, std::string> partner_f = FLines(partner);
  ASSERT_EQ(host_f.size(), 731u);
  ASSERT_EQ(partner_f.size(), 731u);
  size_t equal = 0;
  for (const auto& [frame, line] : host_f) {
    const bool broken = (frame >= 210 && frame < 285) || (frame >= 570 && frame < 765);
    if (broken)
      continue;
    EXPECT_EQ(partner_f.at(frame), line);
    ++equal;
  }
  EXPECT_EQ(equal, 731u - 75u - 195u);
  EXPECT_NE(FLines(partner).at(220), host_f.at(220)) << "the moved character shows";

  // A scripted teleport on the host: the partner's character moves on frame 876 on both, at the
  // second spot because the game refuses the first.
  ASSERT_EQ(host.Ask("script teleport"), "ok");
  ASSERT_EQ(host.Ask("refuse 1"), "ok");
  ASSERT_EQ(partner.Ask("refuse 1"), "ok");
  lockstep.Step(831, 880);
  const std::string moved =
      "frame 876: QELCharacter_1 moved to QELCharacter_0 (spot 1: 880 200 50)";
  EXPECT_TRUE(host.LogHas("teleport.log",
                          "frame 831: asked for QELCharacter_1 to QELCharacter_0 "
                          "on frame 876"))
      << host.Log("teleport.log");
  EXPECT_TRUE(host.LogHas("teleport.log", moved)) << host.Log("teleport.log");
  EXPECT_TRUE(partner.LogHas("teleport.log", moved)) << partner.Log("teleport.log");
  EXPECT_EQ(partner.Ask("pawn 1"), host.Ask("pawn 1"));

  // A third copy sends what only the partner or the host may send.
  Node other("127.0.0.23", "Clara", "127.0.0.21,127.0.0.22", port, "other");
  ASSERT_TRUE(other.Ready());
  const std::string host_state = host.Ask("state");
  const std::string partner_state = partner.Ask("state");
  ASSERT_EQ(other.Ask("inject"), "ok");
  // Once each has seen the third copy's later announcement, it has handled its messages.
  ASSERT_EQ(host.Ask("peer_state 127.0.0.23"), "game");
  ASSERT_EQ(partner.Ask("peer_state 127.0.0.23"), "game");
  EXPECT_EQ(host.Ask("state"), host_state);
  EXPECT_EQ(partner.Ask("state"), partner_state);
  // Nothing of the third copy's: no correction frame (RSS), no packets gathered for its frame
  // (RSB), no excluded names (RSX), no late partner (RSN), no digests (RSD), no teleport.
  EXPECT_EQ(host_state,
            "correction=0 teleports=0 moves=2 excluded=0 digests=0 late=0 gathering=0/0")
      << host_state;
  EXPECT_NE(partner_state.find(" late=0 gathering=765/"), std::string::npos) << partner_state;
}

}  // namespace
