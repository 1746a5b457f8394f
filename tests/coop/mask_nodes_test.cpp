// Two copies of the presence service in processes of their own on 127.0.0.7 and 127.0.0.8, each
// with its mask locker: Boris has five masks (one of 1 MiB), and Anna's locker lists and serves
// them to Anna's game, also when a fifth of all datagrams is lost; a picture Boris no longer
// serves, and Boris falling silent in the middle of a transfer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "online/locker_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using qel::masks::testing::GetLocker;
using qel::masks::testing::LockerReply;
// Real time as this test process measures it; the "clock" command moves only a node's presence
// clock, so these waits are not shortened by it.
constexpr auto kPatience = std::chrono::seconds(30);

// Runs one presence_node process and speaks its line protocol: a command goes in, one answer line
// comes back, and event lines that arrive in between are set aside in events_.
class Node {
 public:
  Node(const std::string& address, const std::string& name, const std::string& friends,
       uint16_t port)
      : child_(QEL_PRESENCE_NODE,
               {folder_.path().string(), address, name, friends, std::to_string(port), "0"}) {}
  // Closing the input ends the node's command loop, so Wait returns; the folder is a member and
  // goes only afterwards, when the process no longer uses it.
  ~Node() {
    child_.CloseInput();
    child_.Wait();
  }
  bool Ready() {
    for (std::string line = Next(); line != "<ended>"; line = Next()) {
      if (line == "ready")
        return true;
    }
    return false;
  }
  // Blocks until the answer arrives. Each command must be paired with exactly one read, or later
  // answers would be taken for the wrong command.
  std::string Ask(const std::string& command) {
    EXPECT_TRUE(child_.WriteInput(command + "\n"));
    return Next();
  }
  bool WaitForState(const std::string& text) {
    const auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
      if (Ask("state").find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Looks only at events already read from the pipe and reads nothing itself; a caller waiting for
  // an event has to keep calling Ask.
  bool Saw(const std::string& event) const {
    for (const std::string& seen : events_) {
      if (seen == event)
        return true;
    }
    return false;
  }
  const qel::test::TempDir& folder() const { return folder_; }

 private:
  std::string Next() {
    for (;;) {
      std::optional<std::string> line = child_.ReadLine();
      if (!line)
        return "<ended>";
      // The runtime logs to the same output, so its lines are dropped before they can pass for an
      // answer.
      if (line->find("] [core] [") != std::string::npos)
        continue;
      if (line->rfind("event ", 0) == 0) {
        events_.push_back(line->substr(6));
        continue;
      }
      return *line;
    }
  }

  // Declared before child_, whose arguments contain this folder's path: members are built in this
  // order and destroyed in reverse.
  qel::test::TempDir folder_;
  qel::test::ChildProcess child_;
  std::vector<std::string> events_;
};

// Both nodes share the port on different addresses. It lies in 30000 to 49999 and follows the
// process id, so that test processes running side by side rarely collide: id 100 gives 38019.
uint16_t TestPort() {
  return static_cast<uint16_t>(30000 + (getpid() + 7919) % 20000);
}

// The leading space in the key keeps a name from matching the tail of a longer attribute name. A
// missing attribute gives an empty string.
std::string Attribute(const std::string& line, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = line.find(key);
  if (at == std::string::npos)
    return "";
  const size_t start = at + key.size();
  return line.substr(start, line.find('"', start) - start);
}

// The term i / 251 breaks the 256-byte period of i * 7, so a chunk put in the wrong place changes
// the picture. With seed 1, byte 0 is 31 and byte 256 is 32.
std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + seed * 31 + i / 251) & 0xFF);
  return bytes;
}

uint16_t LockerPort(const std::string& reply) {
  return reply.rfind("locker ", 0) == 0 ? static_cast<uint16_t>(std::stoi(reply.substr(7))) : 0;
}

TEST(MaskNodes, APartnersMasksReachTheGameThroughTheLocker) {
  const uint16_t port = TestPort();
  qel::test::TempDir boris_masks;
  std::map<std::string, std::string> pictures;  // "slot kind" -> bytes
  // Pictures travel in chunks of 900 bytes: 1048576 bytes need 1166 chunks, 2000 need three, 901
  // just spill into a second, and 1 is the smallest picture.
  const size_t sizes[] = {1048576, 2000, 901, 30000, 1};
  for (int slot = 1; slot <= 5; ++slot) {
    const std::string full = Pattern(sizes[slot - 1], slot);
    const std::string thumb = Pattern(100 + slot, 10 + slot);
    qel::test::WriteFile(boris_masks / ("custom_mask_" + std::to_string(slot) + ".png"), full);
    qel::test::WriteFile(boris_masks / ("custom_mask_" + std::to_string(slot) + "_thumb.png"),
                         thumb);
    // File names count slots from 1, the listing from 0: custom_mask_1.png is stored under "0
    // FULL".
    pictures[std::to_string(slot - 1) + " FULL"] = full;
    pictures[std::to_string(slot - 1) + " THUMB"] = thumb;
  }
  qel::test::TempDir anna_masks;
  Node anna("127.0.0.7", "Anna", "127.0.0.8", port);
  ASSERT_TRUE(anna.Ready());
  Node boris("127.0.0.8", "Boris", "127.0.0.7", port);
  ASSERT_TRUE(boris.Ready());
  const uint16_t locker = LockerPort(anna.Ask("masks " + anna_masks.path().string()));
  ASSERT_NE(locker, 0);
  ASSERT_NE(LockerPort(boris.Ask("masks " + boris_masks.path().string())), 0);
  // The trailing space keeps "peers=1" from also matching "peers=10".
  ASSERT_TRUE(anna.WaitForState("peers=1 "));
  ASSERT_TRUE(boris.WaitForState("peers=1 "));

  const std::string dir = "/fileupload/locker2.jsp?cmd=dir&pers=boris";
  const LockerReply list = GetLocker(locker, dir);
  ASSERT_EQ(list.status, 200);
  ASSERT_NE(list.body.find("numFiles=\"10\""), std::string::npos) << list.body;
  struct Listed {
    std::string name;
    std::string kind;
    std::string slot;
  };
  std::vector<Listed> listed;
  for (size_t at = 0; (at = list.body.find("<FILE ", at)) != std::string::npos; ++at) {
    const std::string line = list.body.substr(at, list.body.find('\n', at) - at);
    const std::string desc = Attribute(line, "desc");
    // The kind stands before the first bar of desc, and the slot is the single character after the
    // second, enough for slots 0 to 4.
    listed.push_back({Attribute(line, "name"), desc.substr(0, desc.find('|')),
                      desc.substr(desc.find('|', desc.find('|') + 1) + 1, 1)});
  }
  ASSERT_EQ(listed.size(), 10u);
  auto fetch = [&](const Listed& file) {
    return GetLocker(locker, "/fileupload/locker2.jsp?cmd=get&pers=Boris&name=" + file.name +
                                 "&type=" + file.kind);
  };
  for (const Listed& file : listed) {
    const LockerReply got = fetch(file);
    EXPECT_EQ(got.status, 200) << file.name << " " << file.kind;
    // Compared as a plain truth value, so that a mismatch prints the size and not a megabyte of
    // bytes.
    EXPECT_TRUE(got.body == pictures[file.slot + " " + file.kind])
        << file.name << " " << file.kind << ": " << got.body.size() << " bytes";
  }

  // A fifth of every datagram lost, both ways: the pictures still come whole.
  ASSERT_EQ(anna.Ask("drop 20"), "ok");
  ASSERT_EQ(boris.Ask("drop 20"), "ok");
  for (const Listed& file : {listed[0], listed[3], listed[9]}) {
    const LockerReply got = fetch(file);
    EXPECT_EQ(got.status, 200) << file.name;
    EXPECT_TRUE(got.body == pictures[file.slot + " " + file.kind]) << got.body.size();
  }
  ASSERT_EQ(anna.Ask("drop 0"), "ok");
  ASSERT_EQ(boris.Ask("drop 0"), "ok");

  // Boris silent after 100 chunks of the large picture: Anna gives up after 20 s of her clock.
  ASSERT_EQ(boris.Ask("cut 100"), "ok");
  // The fetch blocks until Anna gives up, so it runs on its own thread while this one drives both
  // nodes.
  auto pending = std::async(std::launch::async, [&] { return fetch(listed[0]); });
  const auto until = Clock::now() + kPatience;
  while (!boris.Saw("cut") && Clock::now() < until) {
    // The answer is ignored; asking is what pulls a waiting "event cut" out of the pipe.
    boris.Ask("state");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(boris.Saw("cut"));
  // Jumps past the 20 s limit without waiting for it, and only after the cut, so the transfer is
  // already under way.
  ASSERT_EQ(anna.Ask("clock 25"), "ok");
  EXPECT_EQ(pending.get().status, 404);
  const std::string anna_log = qel::test::ReadFile(anna.folder() / "invite.log");
  EXPECT_NE(anna_log.find(" FULL of Boris: timed out, 0 bytes"), std::string::npos) << anna_log;

  // A picture Boris no longer serves: "MNO", and a 404 for the game at once.
  ASSERT_EQ(boris.Ask("cut -1"), "ok");
  // Empties Boris's cache of served pictures, while Anna still holds the names from the earlier
  // list.
  ASSERT_EQ(boris.Ask("forget"), "ok");
  ASSERT_TRUE(anna.WaitForState("peers=1 "));
  EXPECT_EQ(fetch(listed[1]).status, 404);
  EXPECT_NE(
      qel::test::ReadFile(anna.folder() / "invite.log").find(" THUMB of Boris: gone, 0 bytes"),
      std::string::npos);
  const std::string locker_log = qel::test::ReadFile(anna.folder() / "mask_locker.log");
  EXPECT_NE(locker_log.find("the player's game did not send it"), std::string::npos) << locker_log;
}

}  // namespace
