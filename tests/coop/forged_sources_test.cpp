// Datagrams whose source address may be forged: what they make this copy send toward that
// source, what state they leave behind, how the loop takes a flood from the socket, and what
// invite.log keeps of it.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <standin/win32_network.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "coop/answer_guard.h"
#include "coop/invites.h"
#include "coop/presence_loop.h"
#include "online/custom_masks.h"
#include "online/sockets.h"
#include "presence_fixture.h"
#include "support/temp_dir.h"

namespace qel::invite::testing {
namespace {

namespace fs = std::filesystem;

class ForgedSourcesTest : public PresenceTest {
 protected:
  void SetUp() override {
    fs::current_path(work_.path());
    rex::cvar::SetFlagByName("log_to_files", "true");
    PresenceTest::SetUp();
    win32_standin::SetAdapters(std::vector<win32_standin::Adapter>{});
    rex::cvar::SetFlagByName("qel_invite_port", "18491");
    rex::cvar::SetFlagByName("qel_friends", "");
    masks::SetMasksFolder(work_ / "CustomMasks");
  }

  // As if the datagram had come off the socket; the bytes it brought are counted.
  void Arrive(PeerEnd from, const std::string& type, const KeyValueList& pairs) {
    const std::string datagram = BuildPresenceDatagram(type, pairs);
    received_[from] += datagram.size();
    seam::ReceiveDatagram(from, datagram);
  }
  // The bytes sent to each end since the last call.
  std::map<PeerEnd, size_t> SentBytes() {
    std::map<PeerEnd, size_t> bytes;
    for (const Sent& sent : TakeSent())
      bytes[sent.to] += BuildPresenceDatagram(sent.type, sent.pairs).size();
    return bytes;
  }
  static void Pass() { seam::RunPresencePass(0); }
  static KeyValueList Announcement(const std::string& name) {
    return {{"name", name},    {"iid", "7777777777777"},
            {"hosting", "0"},  {"room", ""},
            {"ch", ""},        {"pl", "0"},
            {"state", "menu"}, {"sim_d", "0"},
            {"sim_hz", "60"},  {"eff_d", "0"},
            {"eff_hz", "60"}};
  }
  std::string Log() const { return test::ReadFile(work_ / "invite.log"); }

  test::TempDir work_;
  std::map<PeerEnd, size_t> received_;
};

// Each forged exchange, then 20 s of passes: the forged end gets no more bytes than it sent.
TEST_F(ForgedSourcesTest, AnEndThatHasShownNothingGetsNoMoreBytesThanItSent) {
  test::WriteFile(work_ / "CustomMasks" / "custom_mask_1.png", std::string(900 * 40, 'm'));
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, KeyValueList>> datagrams;
    bool hosting;
  };
  const Case cases[] = {
      {"a short HELLO", {{"HELLO", {{"name", "x"}}}}, false},
      {"a whole HELLO", {{"HELLO", Announcement("Victim")}}, false},
      {"HELLO, MLISTQ, then one MGETQ",
       {{"HELLO", {{"name", "x"}}},
        {"MLISTQ", {{"q", "1"}}},
        {"MGETQ", {{"q", "1"}, {"name", "placeholder"}, {"k", "F"}, {"off", "0"}, {"cnt", "32"}}}},
       false},
      {"a JOIN to a hosting copy", {{"JOIN", {{"name", "x"}}}}, true},
      {"an INVITE", {{"INVITE", InviteFields("5", "10.0.0.9")}}, false},
      {"a PING in a session", {{"PING", {{"id", "1"}}}}, false},
  };
  uint8_t host = 1;
  for (const Case& c : cases) {
    const PeerEnd victim{Ip("10.66.0.0") + (static_cast<uint32_t>(host++) << 24), 18491};
    if (c.hosting)
      OwnGame(1, 2, false);
    Fake::Session() = std::string(c.what).find("PING") != std::string::npos;
    TakeSent();
    for (const auto& [type, pairs] : c.datagrams) {
      KeyValueList fields = pairs;
      if (type == "MGETQ")
        fields[1].second = masks::LoadCustomMasks().at(0).name;
      Arrive(victim, type, fields);
    }
    size_t sent = SentBytes()[victim];
    for (int pass = 0; pass < 200; ++pass) {
      Pass();
      Advance(100 * kMillisecond);
      sent += SentBytes()[victim];
    }
    EXPECT_LE(sent, received_[victim]) << c.what;
    Fake::Session() = false;
  }
}

// Forged HELLOs from many ends: together they get at most the budget a second.
TEST_F(ForgedSourcesTest, AllEndsThatShowedNothingShareASmallBudgetASecond) {
  for (int second = 0; second < 3; ++second) {
    size_t sent = 0;
    for (uint32_t n = 0; n < 1000; ++n) {
      const PeerEnd forged{Ip("10.67.0.0") + htonl(second * 1000 + n), 18491};
      Arrive(forged, "HELLO", Announcement("Somebody" + std::to_string(n)));
      for (const auto& [end, bytes] : SentBytes())
        sent += bytes;
    }
    EXPECT_LE(sent, kUnprovenBytesPerSecond) << "second " << second;
    EXPECT_GT(sent, 0u);
    Advance(kSecond);
  }
  EXPECT_NE(Log().find("answers to ends not yet heard back: 16384 bytes a second reached"),
            std::string::npos);
}

// Ends that show they receive this copy's datagrams are answered in full: an echo of an
// invitation's id, a "HERE" after a "HELLO" sent to the end alone, or a loopback end.
TEST_F(ForgedSourcesTest, EndsThatShowTheyReceiveOurDatagramsAreAnsweredInFull) {
  OwnGame(1, 2, false);
  const PeerEnd invited = End("10.68.0.1");
  const PeerEnd friendly = End("10.68.0.2");
  const PeerEnd local = End("127.0.0.9");
  const PeerEnd stranger = End("10.68.0.3");
  Arrive(invited, "HERE", {{"name", "Bob"}});
  Arrive(friendly, "HERE", {{"name", "Carol"}});
  Arrive(stranger, "HERE", {{"name", "Dan"}});
  rex::cvar::SetFlagByName("qel_friends", "10.68.0.2");
  std::string refusal;
  ASSERT_TRUE(SendInvite(invited, "Bob", refusal));  // this player's own invitation goes out
  Pass();
  std::vector<Sent> sent = TakeSent("INVITE");
  ASSERT_EQ(sent.size(), 1u);
  Arrive(invited, "ACK", {{"id", Get(sent[0].pairs, "id")}});
  Arrive(friendly, "HERE", {{"name", "Carol"}});  // after the announce round's HELLO to it
  Arrive(stranger, "ACK", {{"id", Get(sent[0].pairs, "id")}});  // not its invitation
  TakeSent();
  for (int n = 0; n < 10; ++n) {
    for (const PeerEnd& end : {invited, friendly, local, stranger})
      Arrive(end, "HELLO", {{"name", "x"}});
  }
  std::map<PeerEnd, int> answers;
  for (const Sent& here : TakeSent("HERE"))
    ++answers[here.to];
  EXPECT_EQ(answers[invited], 10);
  EXPECT_EQ(answers[friendly], 10);
  EXPECT_EQ(answers[local], 10);
  EXPECT_LT(answers[stranger], 10);
  EXPECT_LE(static_cast<size_t>(answers[stranger]) *
                BuildPresenceDatagram("HERE", BuildPresenceMessage()).size(),
            received_[stranger]);
}

TEST_F(ForgedSourcesTest, TablesOfPlayersAndInvitationsStayBounded) {
  OwnGame(1, 4, false);
  for (uint32_t n = 0; n < 5000; ++n) {
    const PeerEnd forged{Ip("10.69.0.0") + htonl(n), 18491};
    Arrive(forged, "HELLO", {{"name", "p" + std::to_string(n)}});
    Arrive(forged, "JOIN", {{"name", "j" + std::to_string(n)}});
    if (n % 50 == 0)
      Advance(kSecond);  // the log's lines a second come back
  }
  for (uint32_t n = 0; n < 100; ++n)
    Arrive({Ip("10.70.0.0") + htonl(n), 18491}, "INVITE", InviteFields("9", "10.0.0.9"));
  Pass();
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.peers.size(), kMaxPlayersFound);
    EXPECT_LE(state.outgoing_invites.size(), kMaxOutgoingInvites);
    EXPECT_EQ(state.incoming_invites.size(), kMaxIncomingInvites);
    EXPECT_LE(state.heard.size(), kMaxHeardEnds);
    // The newest are kept.
    EXPECT_EQ(state.peers.count({Ip("10.69.0.0") + htonl(4999), 18491}), 1u);
  }
  // A bound reached is logged once a minute at most: the flood above lasted 100 s.
  const std::string log = Log();
  for (const char* line : {"players found: 256 kept, the least recently heard given up",
                           "invitations sent: 64 kept, the oldest given up",
                           "invitations received: 32 kept, the oldest given up",
                           "ends heard: 4096 kept, the least recent given up"}) {
    size_t times = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
      ++times;
    EXPECT_GE(times, 1u) << line;
    EXPECT_LE(times, 2u) << line;
  }
  // Nothing is left of the given-up players' invitations.
  Advance(60 * kSecond);
  Pass();
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  EXPECT_LE(state.outgoing_invites.size(), kMaxOutgoingInvites);
}

// A flood of forged announcements and joins fills the tables: what this player started stays,
// the partner of an accepted invitation and one still waiting for its answer among it.
TEST_F(ForgedSourcesTest, TheFullTablesKeepThePlayersOwnInvitationsAndPartner) {
  OwnGame(1, 4, false);
  const PeerEnd partner = End("10.72.0.1");
  const PeerEnd invited = End("10.72.0.2");
  Arrive(partner, "HERE", {{"name", "Bob"}});
  Arrive(invited, "HERE", {{"name", "Carol"}});
  std::string refusal;
  ASSERT_TRUE(SendInvite(partner, "Bob", refusal));
  Pass();
  std::vector<Sent> sent = TakeSent("INVITE");
  ASSERT_EQ(sent.size(), 1u);
  Arrive(partner, "ANSWER", {{"id", Get(sent[0].pairs, "id")}, {"accepted", "1"}});
  ASSERT_TRUE(SendInvite(invited, "Carol", refusal));
  for (uint32_t n = 0; n < 2000; ++n) {
    const PeerEnd forged{Ip("10.73.0.0") + htonl(n), 18491};
    Advance(kMillisecond);  // each forged end heard later than the two above
    Arrive(forged, "HELLO", {{"name", "p" + std::to_string(n)}});
    Arrive(forged, "JOIN", {{"name", "j" + std::to_string(n)}});
  }
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  EXPECT_EQ(state.peers.count(partner), 1u);
  const auto kept = [&](PeerEnd end, int32_t invite_state) {
    return std::any_of(state.outgoing_invites.begin(), state.outgoing_invites.end(),
                       [&](const OutgoingInvite& invite) {
                         return invite.end == end && invite.state == invite_state;
                       });
  };
  EXPECT_TRUE(kept(partner, kInviteAccepted));
  EXPECT_TRUE(kept(invited, kInviteSent));
  EXPECT_EQ(state.outgoing_invites.size(), kMaxOutgoingInvites);
}

// The invitee's side: once the player takes the invitation, the inviter gets the session's
// answers and this player's mask pictures in full.
TEST_F(ForgedSourcesTest, AnAcceptedInvitationsEndIsAnsweredInFull) {
  test::WriteFile(work_ / "CustomMasks" / "custom_mask_1.png", std::string(900 * 40, 'm'));
  const PeerEnd host = End("10.74.0.1");
  Arrive(host, "HELLO", {{"name", "Hank"}});
  Arrive(host, "INVITE", InviteFields("5", "10.74.0.1"));
  ASSERT_TRUE(HasPendingInvite());
  AcceptLatestInvite();
  TakeSent();
  Arrive(host, "MLISTQ", {{"q", "1"}});
  ASSERT_EQ(TakeSent("MLIST").size(), 1u);
  Arrive(host, "MGETQ",
         {{"q", "1"},
          {"name", masks::LoadCustomMasks().at(0).name},
          {"k", "F"},
          {"off", "0"},
          {"cnt", "32"}});
  EXPECT_EQ(TakeSent("MDAT").size(), 32u);
}

TEST_F(ForgedSourcesTest, InviteLogKeepsToItsLinesASecondLineLengthAndSize) {
  KeyValueList fields = InviteFields("1", "10.0.0.9");
  fields[1].second = std::string(2000, 'N');  // the inviter's name
  for (int n = 0; n < 4000; ++n) {
    fields[0].second = std::to_string(n + 1);
    Arrive(End("10.71.0.1"), "INVITE", fields);
  }
  std::string log = Log();
  const size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  // The lines a second, the note about those left out, and the answers' budget reached.
  EXPECT_LE(lines, static_cast<size_t>(kInviteLogLinesPerSecond) + 2) << log.substr(0, 2000);
  EXPECT_NE(log.find("line(s) left out: more than 40 lines a second"), std::string::npos);
  size_t start = 0;
  for (size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
    EXPECT_LE(end - start, kInviteLogLongestLine + 11);
    start = end + 1;
  }
  // Second after second the file grows up to its size, then says so once and stops.
  for (int second = 0; second < 400; ++second) {
    Advance(kSecond);
    for (int n = 0; n < kInviteLogLinesPerSecond; ++n)
      InviteLog("%s", std::string(300, 'z').c_str());
  }
  log = Log();
  EXPECT_LE(log.size(), kInviteLogMostBytes + 200);
  EXPECT_GT(log.size(), kInviteLogMostBytes - 1000);
  const std::string full = "no more lines in this run";
  EXPECT_NE(log.find(full), std::string::npos);
  EXPECT_EQ(log.find(full), log.rfind(full));
}

// A flood that is already waiting on the socket: one pass takes it, a few datagrams per end, in
// turns across the ends, so the bystander behind it is answered in that pass.
TEST_F(ForgedSourcesTest, APassTakesWhatIsReadyFairlyAcrossEnds) {
  zq::StartWinsock();
  zq::UniqueSocket presence(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  sockaddr_in local{};
  ASSERT_NO_FATAL_FAILURE(UseLoopbackPresenceSocket(presence, local));

  const auto send = [&](const zq::UniqueSocket& from, const std::string& name) {
    const std::string text = BuildPresenceDatagram("HELLO", {{"name", name}});
    ASSERT_EQ(sendto(from.Get(), text.data(), static_cast<int>(text.size()), 0,
                     reinterpret_cast<const sockaddr*>(&local), static_cast<int>(sizeof(local))),
              static_cast<int>(text.size()));
  };
  zq::UniqueSocket flooder(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  std::vector<zq::UniqueSocket> others;
  for (int n = 0; n < 10; ++n)
    others.emplace_back(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  zq::UniqueSocket bystander(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  for (int n = 0; n < 100; ++n)
    send(flooder, "flood");
  for (int round = 0; round < 5; ++round) {
    for (size_t n = 0; n < others.size(); ++n)
      send(others[n], "other" + std::to_string(n));
  }
  send(bystander, "Bystander");
  TakeSent();
  seam::RunPresencePass(5000);
  Presence().socket.store(INVALID_SOCKET);

  std::vector<Sent> answers = TakeSent("HERE");
  std::map<uint16_t, size_t> per_port;
  for (const Sent& here : answers)
    ++per_port[here.to.port];
  sockaddr_in bound{};
  int length = static_cast<int>(sizeof(bound));
  ASSERT_EQ(getsockname(bystander.Get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(per_port[ntohs(bound.sin_port)], 1u);
  ASSERT_EQ(getsockname(flooder.Get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(per_port[ntohs(bound.sin_port)], kMostPerEndPerPass);
  EXPECT_EQ(answers.size(), kMostPerEndPerPass + 5 * others.size() + 1);
  // The first answers go to one datagram of each end, the bystander's among them.
  std::map<uint16_t, size_t> first_round;
  for (size_t n = 0; n < others.size() + 2; ++n)
    ++first_round[answers[n].to.port];
  EXPECT_EQ(first_round.size(), others.size() + 2);
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  EXPECT_EQ(state.peers.size(), others.size() + 2);
}

}  // namespace
}  // namespace qel::invite::testing
