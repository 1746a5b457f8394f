// Two copies of the port behind NAT routers of their own meet through the Ferrowind server's
// stand-in on a private network: they sign in, punch a straight way, find each other's presence,
// carry the game's datagrams unchanged, invite and accept, and fall back to the server when the
// straight way is blocked or switched off, or goes silent later.
//
// Each test runs itself again inside new network and mount namespaces (user namespaces too when
// not root), builds the network there with iproute2 and nftables, and leaves nothing behind:
// everything goes with the namespaces when the run ends. Without namespaces, or without the
// tools, the tests are skipped with the reason.
//
//        a (192.168.1.2)            b (192.168.2.2)
//           |                          |
//        ra (NAT) 10.99.0.2  ------  rb (NAT) 10.99.0.3     bridge br0 (10.99.0.0/24)
//                              |
//                       srv 10.99.0.1 (relay UDP 18500, lobby HTTP 80)
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(30);
const char kUnshare[] = "/usr/bin/unshare";

bool InLab() {
  const char* lab = std::getenv("QEL_COOP_LAB");
  return lab != nullptr && std::string(lab) == "1";
}

std::vector<std::string> UnshareArgs() {
  std::vector<std::string> args;
  if (geteuid() != 0)
    args.insert(args.end(), {"--user", "--map-root-user"});
  args.insert(args.end(), {"--net", "--mount", "--propagation", "private"});
  return args;
}

// Runs the named test again inside namespaces of its own; its result is this run's.
void RunInLab(const std::string& test) {
  for (const char* tool : {kUnshare, "/usr/sbin/ip", "/usr/sbin/nft"}) {
    if (!std::filesystem::exists(tool))
      GTEST_SKIP() << tool << " is not there (scripts/deps installs iproute2 and nftables)";
  }
  std::string output;
  std::vector<std::string> probe = UnshareArgs();
  probe.push_back("/bin/true");
  if (qel::test::RunChild(kUnshare, probe, {}, output) != 0)
    GTEST_SKIP() << "network namespaces are not permitted here (unshare"
                 << (geteuid() != 0 ? " --user" : "") << " --net --mount failed)";
  std::vector<std::string> args = UnshareArgs();
  args.insert(args.end(),
              {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test});
  const int code = qel::test::RunChild(kUnshare, args, {{"QEL_COOP_LAB", "1"}}, output);
  if (output.find("[  SKIPPED ]") != std::string::npos)
    GTEST_SKIP() << output;
  EXPECT_EQ(code, 0) << output;
}

std::string CurrentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// The shell lines, each run until one fails; its output with the failure.
bool Shell(const std::string& lines, std::string* failure) {
  qel::test::TempDir folder;
  const auto script = folder / "net.sh";
  {
    std::ofstream file(script);
    file << "set -e\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n" << lines;
  }
  std::string output;
  const int code = qel::test::RunChild("/bin/sh", {script.string()}, {}, output);
  if (code != 0 && failure != nullptr)
    *failure = lines + "\n" + output;
  return code == 0;
}

// Namespace ns, its veth to the bridge or to the router, addresses, routes and NAT.
std::string Network() {
  std::string lines =
      "mount -t tmpfs tmpfs /run\n"
      "ip link set lo up\n"
      "ip link add br0 type bridge\n"
      "ip link set br0 up\n"
      "for ns in srv ra rb a b; do ip netns add $ns; ip -n $ns link set lo up; done\n"
      "ip link add srv0 type veth peer name srv0b\n"
      "ip link set srv0 netns srv\n"
      "ip link set srv0b master br0 up\n"
      "ip -n srv addr add 10.99.0.1/24 dev srv0\n"
      "ip -n srv link set srv0 up\n";
  const char* sides[][4] = {{"a", "ra", "10.99.0.2", "1"}, {"b", "rb", "10.99.0.3", "2"}};
  for (const auto& side : sides) {
    const std::string host = side[0], router = side[1], wan = side[2], lan = side[3];
    lines += "ip link add " + router + "0 type veth peer name " + router + "0b\n" + "ip link set " +
             router + "0 netns " + router + "\n" + "ip link set " + router + "0b master br0 up\n" +
             "ip -n " + router + " addr add " + wan + "/24 dev " + router + "0\n" + "ip -n " +
             router + " link set " + router + "0 up\n" + "ip link add " + router +
             "1 type veth peer name " + host + "0\n" + "ip link set " + router + "1 netns " +
             router + "\n" + "ip link set " + host + "0 netns " + host + "\n" + "ip -n " + router +
             " addr add 192.168." + lan + ".1/24 dev " + router + "1\n" + "ip -n " + router +
             " link set " + router + "1 up\n" + "ip -n " + host + " addr add 192.168." + lan +
             ".2/24 dev " + host + "0\n" + "ip -n " + host + " link set " + host + "0 up\n" +
             "ip -n " + host + " route add default via 192.168." + lan + ".1\n" + "ip netns exec " +
             router + " sysctl -qw net.ipv4.ip_forward=1\n" + "ip netns exec " + router +
             " nft add table ip nat\n" + "ip netns exec " + router +
             " nft 'add chain ip nat post { type nat hook postrouting priority 100 ; }'\n" +
             "ip netns exec " + router + " nft add rule ip nat post oifname " + router +
             "0 masquerade\n" + "ip netns exec " + router + " nft add table ip filter\n" +
             "ip netns exec " + router +
             " nft 'add chain ip filter forward { type filter hook forward priority 0 ; }'\n" +
             // Nothing unasked reaches the router itself: dropped before its connection is
             // tracked, so it leaves no entry that would bend a later mapping.
             "ip netns exec " + router +
             " nft 'add chain ip filter input { type filter hook input priority 0 ; }'\n" +
             "ip netns exec " + router + " nft add rule ip filter input iifname " + router +
             "0 ct state new drop\n";
  }
  return lines;
}

// Router ra drops everything between the two public addresses: no straight way.
const char kBlockStraight[] =
    "ip netns exec ra nft add rule ip filter forward ip daddr 10.99.0.3 drop\n"
    "ip netns exec ra nft add rule ip filter forward ip saddr 10.99.0.3 drop\n";
const char kUnblock[] = "ip netns exec ra nft flush chain ip filter forward\n";

// A program of the build in a network namespace, driven line by line.
class Program {
 public:
  // The program runs in a folder of its own, its first argument.
  Program(const std::string& program, const std::string& ns, std::vector<std::string> args)
      : child_(program, Arguments(folder_.path().string(), std::move(args)),
               {{"QEL_NETNS", "/run/netns/" + ns}}, true) {}
  ~Program() {
    child_.CloseInput();
    child_.Wait();
  }
  const qel::test::TempDir& folder() const { return folder_; }
  // The next answer (lines of the runtime's log are passed over).
  std::string Next() {
    for (;;) {
      std::optional<std::string> line = child_.ReadLine();
      if (!line)
        return "<ended>";
      if (line->rfind("> ", 0) == 0)
        return line->substr(2);
    }
  }
  std::string Ask(const std::string& command) {
    EXPECT_TRUE(child_.WriteInput(command + "\n"));
    return Next();
  }
  // Asks until the answer holds the text or the patience runs out; the last answer.
  std::string AskUntil(const std::string& command, const std::string& text,
                       std::chrono::seconds patience = kPatience) {
    const auto until = Clock::now() + patience;
    std::string answer;
    while (Clock::now() < until) {
      answer = Ask(command);
      if (answer.find(text) != std::string::npos)
        return answer;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return answer;
  }

 private:
  static std::vector<std::string> Arguments(const std::string& folder,
                                            std::vector<std::string> args) {
    args.insert(args.begin(), folder);
    return args;
  }
  qel::test::TempDir folder_;
  qel::test::ChildProcess child_;
};

struct Node {
  Node(const std::string& ns, const std::string& name)
      : program(QEL_RELAY_NODE, ns, {name, "10.99.0.1", "18491"}) {
    ready = program.Next();
    const size_t at = ready.find("va=");
    if (at != std::string::npos)
      address = ready.substr(at + 3, ready.find(' ', at) - at - 3);
  }
  Program program;
  std::string ready;
  std::string address;
};

uint64_t Count(Program& server, const std::string& magic) {
  const std::string counts = server.Ask("counts");
  const size_t at = counts.find(magic + "=");
  return at == std::string::npos ? 0 : std::stoull(counts.substr(at + magic.size() + 1));
}

class RelayLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InLab())
      return;
    // One network for every test of a run; a later test finds it built and unblocked.
    std::string failure;
    if (!std::filesystem::exists("/run/netns/srv")) {
      ASSERT_TRUE(Shell(Network(), &failure)) << failure;
    }
    ASSERT_TRUE(Shell(kUnblock, &failure)) << failure;
    server_ = std::make_unique<Program>(QEL_FERROWIND_STANDIN, "srv",
                                        std::vector<std::string>{"10.99.0.1", "18500", "80"});
    ASSERT_EQ(server_->Next(), "ready udp=18500 http=80");
  }

  // Each copy echoes the other's payloads of 0, 1 and 1,400 bytes unchanged.
  void ExpectEchoes(Node& from, Node& to) {
    for (size_t size : {0, 1, 1400}) {
      const std::string answer =
          from.program.Ask("send " + to.address + " " + std::to_string(size));
      EXPECT_EQ(answer, "echoed " + std::to_string(size))
          << from.address << " to " << to.address << "\n"
          << from.address << ": " << from.program.Ask("dump") << "\n"
          << to.address << ": " << to.program.Ask("dump") << "\n"
          << server_->Ask("counts");
    }
  }

  std::unique_ptr<Program> server_;
};

TEST_F(RelayLab, TwoCopiesMeetStraightInviteAndFallBackWhenTheWayGoesSilent) {
  if (!InLab())
    return RunInLab(CurrentTestName());
  Node a("a", "Anna");
  Node b("b", "Boris");
  // Both signed in during the start-up's wait of 1.5 s, each under an address of its own.
  ASSERT_EQ(a.address.rfind("127.128.0.", 0), 0u) << a.ready;
  ASSERT_EQ(b.address.rfind("127.128.0.", 0), 0u) << b.ready;
  ASSERT_NE(a.address, b.address);
  EXPECT_EQ(a.program.Ask("log signed in: " + a.address), "yes");
  EXPECT_EQ(b.program.Ask("log signed in: " + b.address), "yes");

  // Asked to reach each other, they punch through both routers.
  ASSERT_EQ(a.program.Ask("request " + b.address), "ok");
  ASSERT_EQ(b.program.Ask("request " + a.address), "ok");
  EXPECT_EQ(a.program.AskUntil("log peer " + b.address + ": straight at", "yes"), "yes");
  EXPECT_EQ(b.program.AskUntil("log peer " + a.address + ": straight at", "yes"), "yes");
  // Presence finds the other player under its virtual address.
  EXPECT_NE(a.program.AskUntil("state", "peer:Boris@" + b.address).find("peer:Boris@"),
            std::string::npos);
  EXPECT_NE(b.program.AskUntil("state", "peer:Anna@" + a.address).find("peer:Anna@"),
            std::string::npos);

  ASSERT_EQ(a.program.Ask("echo"), "ok");
  ASSERT_EQ(b.program.Ask("echo"), "ok");
  const uint64_t relayed_before = Count(*server_, "FRWR");
  ExpectEchoes(a, b);
  ExpectEchoes(b, a);
  // Straight: the server carried none of it.
  EXPECT_EQ(Count(*server_, "FRWR"), relayed_before);

  // Anna hosts and invites; Boris acknowledges and accepts.
  ASSERT_EQ(a.program.Ask("host"), "ok");
  ASSERT_EQ(a.program.Ask("invite"), "ok");
  std::string last = a.program.AskUntil("state", "out:Boris=1");
  EXPECT_NE(last.find("out:Boris=1"), std::string::npos) << last;
  last = b.program.AskUntil("state", "pending=1");
  ASSERT_NE(last.find("pending=1"), std::string::npos) << last;
  ASSERT_EQ(b.program.Ask("accept"), "ok");
  last = a.program.AskUntil("state", "out:Boris=2");
  EXPECT_NE(last.find("out:Boris=2"), std::string::npos) << last;
  last = b.program.AskUntil("state", "accepted=1");
  EXPECT_NE(last.find("accepted=1"), std::string::npos) << last;

  // The straight way is cut: after more than 10 s of silence both go through the server.
  std::string failure;
  ASSERT_TRUE(Shell(kBlockStraight, &failure)) << failure;
  const std::string silent = ": the straight way is silent, through the server";
  EXPECT_EQ(a.program.AskUntil("log peer " + b.address + silent, "yes"), "yes");
  EXPECT_EQ(b.program.AskUntil("log peer " + a.address + silent, "yes"), "yes");
  const uint64_t before = Count(*server_, "FRWR");
  ExpectEchoes(a, b);
  EXPECT_GE(Count(*server_, "FRWR"), before + 6);

  // No log of either copy holds its key.
  EXPECT_EQ(a.program.Ask("keyfree"), "yes");
  EXPECT_EQ(b.program.Ask("keyfree"), "yes");
}

TEST_F(RelayLab, WithoutAStraightWayTheServerCarriesTheData) {
  if (!InLab())
    return RunInLab(CurrentTestName());
  struct Case {
    const char* what;
    bool direct;
    bool blocked;
  };
  const Case cases[] = {{"straight way switched off", false, false},
                        {"straight way dropped by the router", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string failure;
    ASSERT_TRUE(Shell(c.blocked ? kBlockStraight : kUnblock, &failure)) << failure;
    Node a("a", "Anna");
    Node b("b", "Boris");
    ASSERT_EQ(a.address.rfind("127.128.0.", 0), 0u) << a.ready;
    ASSERT_EQ(b.address.rfind("127.128.0.", 0), 0u) << b.ready;
    for (Node* node : {&a, &b})
      ASSERT_EQ(node->program.Ask(c.direct ? "direct 1" : "direct 0"), "ok");
    ASSERT_EQ(a.program.Ask("request " + b.address), "ok");
    ASSERT_EQ(b.program.Ask("request " + a.address), "ok");
    for (Node* node : {&a, &b}) {
      const std::string state = node->program.AskUntil("state", "relay=1 ");
      ASSERT_NE(state.find("relay=1 "), std::string::npos) << state << "\n"
                                                           << node->program.Ask("dump");
    }
    ASSERT_EQ(a.program.Ask("echo"), "ok");
    ASSERT_EQ(b.program.Ask("echo"), "ok");
    const uint64_t before = Count(*server_, "FRWR");
    ExpectEchoes(a, b);
    ExpectEchoes(b, a);
    EXPECT_GE(Count(*server_, "FRWR"), before + 12);
    EXPECT_EQ(a.program.Ask("log peer " + b.address + ": straight at"), "no");
    EXPECT_NE(a.program.AskUntil("state", "peer:Boris@" + b.address).find("peer:Boris@"),
              std::string::npos);
    // What the server drops is lost: nothing else carries it.
    ASSERT_EQ(server_->Ask("drop 1"), "ok");
    EXPECT_EQ(a.program.Ask("send " + b.address + " 1"), "lost");
    ASSERT_EQ(server_->Ask("drop 0"), "ok");
    EXPECT_EQ(a.program.Ask("send " + b.address + " 1"), "echoed 1");
  }

  // A server that does not answer: the start-up goes on unsigned after its wait, the hellos go
  // on every second, and the first welcome signs the player in.
  ASSERT_EQ(server_->Ask("welcome off"), "ok");
  Node late("a", "Cleo");
  EXPECT_EQ(late.address, "0.0.0.0") << late.ready;
  const uint64_t hellos = Count(*server_, "FRWH");
  const auto until = Clock::now() + kPatience;
  while (Count(*server_, "FRWH") < hellos + 2 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(Count(*server_, "FRWH"), hellos + 2);
  ASSERT_EQ(server_->Ask("welcome on"), "ok");
  const std::string state = late.program.AskUntil("state", "va=127.128.0.");
  EXPECT_EQ(state.rfind("va=127.128.0.", 0), 0u) << state;
}

}  // namespace
