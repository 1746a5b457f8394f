// What each received datagram does to the presence state and what it answers.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include "coop/invites.h"
#include "coop/session_messages.h"
#include "presence_fixture.h"
#include "ui/overlay_host.h"

namespace qel::invite::testing {
namespace {

// Feeds datagrams to the receiver through the fixture's Receive and Hello, then checks both
// effects: the messages that TakeSent hands over and the fields of the shared PresenceState. Time
// comes from the fixture's Now and Advance, so limits in seconds are met exactly and without
// waiting. State is read under its mutex, and the lock is dropped before the next Receive. A
// derived fixture installs recording neighbours to see which session messages are passed on and
// from whom.
class HandlerTest : public PresenceTest {};

TEST_F(HandlerTest, AnnouncementsRecordPlayersByTheirEnd) {
  Hello(End("10.0.0.2", 18491), "Bob", "menu", false, "HELLO");
  // Same address as Bob with another port: the two peers counted below show that a peer is keyed
  // by address and port together.
  Hello(End("10.0.0.2", 18492), "Carol");
  Receive(End("10.0.0.3"), "HERE", {{"state", "game"}});  // no name: nothing
  std::vector<Sent> here = TakeSent();
  ASSERT_EQ(here.size(), 1u);  // the answer to HELLO only
  EXPECT_EQ(here[0].type, "HERE");
  EXPECT_EQ(here[0].to, End("10.0.0.2", 18491));
  EXPECT_EQ(Get(here[0].pairs, "name"), "Alice");
  EXPECT_EQ(Get(here[0].pairs, "state"), "menu");
  PresenceState& state = Presence();
  {
    std::lock_guard lock(state.mutex);
    ASSERT_EQ(state.peers.size(), 2u);
    EXPECT_EQ(state.peers.at(End("10.0.0.2", 18492)).name, "Carol");
  }
  // A new name renames the peer; without "sim_hz" it reports no settings and 60 Hz.
  Receive(End("10.0.0.2", 18492), "HERE", {{"name", "Dave"}, {"sim_hz", ""}, {"pl", "3x"}});
  std::lock_guard lock(state.mutex);
  const PresencePeer& dave = state.peers.at(End("10.0.0.2", 18492));
  EXPECT_EQ(dave.name, "Dave");
  EXPECT_EQ(dave.state, "menu");
  EXPECT_FALSE(dave.has_sim);
  EXPECT_EQ(dave.sim_hz, 60);
  // "3x" reads as 3: the leading digits count and the rest is dropped.
  EXPECT_EQ(dave.players, 3);
  EXPECT_EQ(dave.last_seen, Now());
}

// An own game and what a JOIN to it must lead to. An invitation is recognised by its entry in
// outgoing_invites, a refusal by the reason in the JOINNO sent.
struct JoinCase {
  int32_t players;
  int32_t max_players;
  bool is_private;
  const char* reply;  // "INVITE" or the JOINNO reason
};

TEST_F(HandlerTest, JoinIsRefusedOrInvited) {
  // A maximum of 1 behaves like a maximum of 2: one player of 1 still gets an invitation, two
  // players of 1 are "full" just as 2 of 2 are. The private case has a place free, so its refusal
  // can't come from the count.
  const JoinCase cases[] = {
      {2, 2, false, "full"}, {3, 4, false, "INVITE"}, {1, 1, false, "INVITE"},
      {2, 1, false, "full"}, {1, 2, true, "private"},
  };
  for (const JoinCase& c : cases) {
    OwnGame(c.players, c.max_players, c.is_private);
    Receive(End("10.0.0.9"), "JOIN", {{"name", "Bob"}});
    std::vector<Sent> sent = TakeSent();
    std::string reply;
    if (!sent.empty())
      reply = sent[0].type == "JOINNO" ? Get(sent[0].pairs, "reason") : sent[0].type;
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    // A queued invitation decides the case whatever was sent; without one, the first message sent
    // does, with JOINNO replaced by its reason.
    const bool invited = !state.outgoing_invites.empty();
    EXPECT_EQ(invited ? std::string("INVITE") : reply, c.reply)
        << c.players << "/" << c.max_players;
    // Without this the next case would count as invited: {2, 1} follows {1, 1}, which leaves an
    // invitation behind.
    state.outgoing_invites.clear();
  }
  // Without a game the room is gone.
  Advance(13 * kSecond);
  // The last case left a private game recorded 13 seconds ago. Were it still current the reason
  // would be "private"; a game lapses after 12 seconds, so it is "nogame".
  Receive(End("10.0.0.9"), "JOIN", {{"name", "Bob"}});
  std::vector<Sent> sent = TakeSent("JOINNO");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Get(sent[0].pairs, "reason"), "nogame");
}

TEST_F(HandlerTest, JoinRefusalsWriteTheRoomText) {
  // Two requests are open so that each refusal can be seen to reach Bob's entry and leave Carol's
  // empty.
  AddJoinRequest("Bob", End("10.0.0.9", 18491));
  AddJoinRequest("Carol", End("10.0.0.8", 18491));
  // A reason the handler doesn't know, here "odd", gives the same text as "nogame".
  const std::pair<const char*, const char*> cases[] = {{"full", "THE ROOM IS FULL"},
                                                       {"private", "THE ROOM IS CLOSED"},
                                                       {"nogame", "THE ROOM IS GONE"},
                                                       {"odd", "THE ROOM IS GONE"}};
  for (const auto& [reason, text] : cases) {
    // The refusal comes from port 5555 although the request is filed under 18491: a JOINNO finds
    // its request by address, not by port. Each later refusal overwrites the earlier text.
    Receive(End("10.0.0.9", 5555), "JOINNO", {{"reason", reason}});
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.joins.at(End("10.0.0.9")).answer, text);
    EXPECT_EQ(state.joins.at(End("10.0.0.8")).answer, "");
  }
}

// Sender, the "server" value it sends, and the address that must end up in IncomingInvite::server.
struct ServerCase {
  const char* from;
  const char* server;  // nullptr: no "server" key
  const char* recorded;
};

TEST_F(HandlerTest, InviteRecordsTheServicesAddressWithoutLookingNamesUp) {
  const ServerCase cases[] = {
      {"192.168.1.20", "127.0.0.1", "192.168.1.20"},
      {"127.128.0.5", "127.128.0.5", "127.128.0.5"},
      {"192.168.1.20", nullptr, "192.168.1.20"},
      {"192.168.1.20", "10.1.1.1:18131", "10.1.1.1"},
      {"192.168.1.20", "lobby.example.test", "192.168.1.20"},
      {"127.64.0.9", "10.1.1.1", "127.64.0.9"},
      // Through the relay only the inviting peer itself or the relay's server.
      {"127.128.0.2", "10.77.0.9", "127.128.0.2"},
      {"127.128.0.2", "127.128.0.7", "127.128.0.2"},
      {"127.128.0.2", "10.9.9.9:18500", "10.9.9.9"},
  };
  rex::cvar::SetFlagByName("qel_ferrowind_server", "10.9.9.9");
  uint32_t id = 1;
  for (const ServerCase& c : cases) {
    // Each case gets its own id, so an invitation from a sender used before isn't taken for a
    // repeat. The increment happens here, which is why the ACK is compared with id - 1.
    KeyValueList fields = InviteFields(std::to_string(id++), c.server ? c.server : "");
    // Relies on InviteFields putting "server" last: removing that pair tests a missing key, which
    // is not the same datagram as one with an empty value.
    if (c.server == nullptr)
      fields.pop_back();
    Receive(End(c.from), "INVITE", fields);
    std::vector<Sent> ack = TakeSent("ACK");
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(Get(ack[0].pairs, "id"), std::to_string(id - 1));
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    ASSERT_FALSE(state.incoming_invites.empty());
    // The newest invitation is at the back. Bytes 16 to 19 of its host_address must equal the
    // sender's address as it lies in memory, whatever "server" said.
    const IncomingInvite& invite = state.incoming_invites.back();
    EXPECT_EQ(invite.server, c.recorded) << c.from << " " << (c.server ? c.server : "-");
    // The game reaches the inviter where the invitation came from.
    EXPECT_EQ(invite.host_address.substr(16, 4),
              std::string(reinterpret_cast<const char*>(&invite.end.address), 4));
  }
}

TEST_F(HandlerTest, InviteIsAcknowledgedKeptOnceAndReplacesTheSendersOlderOne) {
  // The id is read as a number and written back, so "007" is acknowledged as "7". The ACK goes out
  // even though the invitation has no session and is dropped.
  Receive(End("10.0.0.2"), "INVITE", {{"id", "007"}, {"name", "Bob"}});
  std::vector<Sent> ack = TakeSent("ACK");
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(Get(ack[0].pairs, "id"), "7");
  EXPECT_FALSE(HasPendingInvite());  // no session: not kept

  Receive(End("10.0.0.2"), "INVITE", InviteFields("5", "10.0.0.2"));
  Receive(End("10.0.0.2"), "INVITE", InviteFields("5", "10.0.0.2"));
  Receive(End("10.0.0.2"), "INVITE", InviteFields("6", "10.0.0.2"));
  Receive(End("10.0.0.3"), "INVITE", InviteFields("6", "10.0.0.3"));
  // The repeat is acknowledged as well, since the first ACK may have been lost on the way.
  EXPECT_EQ(TakeSent("ACK").size(), 4u);
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  ASSERT_EQ(state.incoming_invites.size(), 2u);
  EXPECT_EQ(state.incoming_invites[0].id, 6u);
  EXPECT_EQ(state.incoming_invites[0].end, End("10.0.0.2"));
}

TEST_F(HandlerTest, InviteAnsweringAJoinIsAcceptedWithin30Seconds) {
  // Removes any card left from before, so that the check after the INVITE speaks for this
  // invitation alone.
  perf::SetInviteOverlay(nullptr);
  rex::cvar::SetFlagByName("net_title_server_ip", "127.0.0.1");
  // This open request is what turns the INVITE below into an acceptance without asking the player.
  AddJoinRequest("Bob", End("10.0.0.2"));
  Advance(29 * kSecond);
  // The inviter names other services: an automatic acceptance points at the inviter only.
  Receive(End("10.0.0.2"), "INVITE", InviteFields("1", "10.7.7.7"));
  EXPECT_FALSE(perf::InviteOverlaySet());  // no invite card
  std::vector<Sent> answers = TakeSent("ANSWER");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(Get(answers[0].pairs, "accepted"), "1");
  EXPECT_EQ(rex::cvar::GetFlagByName("net_title_server_ip"), "10.0.0.2");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_coop_host"), "10.0.0.2");
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    EXPECT_TRUE(state.join_accepted);
    // The request is used up by the acceptance, so a further INVITE from Bob would not find it.
    EXPECT_TRUE(state.joins.empty());
    EXPECT_TRUE(state.has_accepted_invite);
  }
  AddJoinRequest("Carol", End("10.0.0.3"));
  // At 31 seconds Carol's request is too old, so her INVITE is treated as one nobody asked for: a
  // card appears, no ANSWER is sent and the invitation stays pending.
  Advance(31 * kSecond);
  Receive(End("10.0.0.3"), "INVITE", InviteFields("2", "10.0.0.3"));
  EXPECT_TRUE(perf::InviteOverlaySet());
  EXPECT_TRUE(TakeSent("ANSWER").empty());
  EXPECT_TRUE(HasPendingInvite());
}

TEST_F(HandlerTest, AcknowledgementsAndAnswersMatchIdAndAddress) {
  OwnGame(1, 2, false);
  std::string refusal;
  ASSERT_TRUE(SendInvite(End("10.0.0.2", 18491), "Bob", refusal));
  uint32_t id = 0;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    id = state.outgoing_invites.at(0).id;
  }
  // The right id from the wrong address, then the right address with the wrong id: neither may
  // move the invitation on from kInviteSent.
  Receive(End("10.0.0.3", 18491), "ACK", {{"id", std::to_string(id)}});
  Receive(End("10.0.0.2", 18491), "ACK", {{"id", std::to_string(id + 1)}});
  auto state_of_invite = [] {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    return state.outgoing_invites.at(0).state;
  };
  EXPECT_EQ(state_of_invite(), kInviteSent);
  Receive(End("10.0.0.2", 18491), "ACK", {{"id", std::to_string(id)}});
  EXPECT_EQ(state_of_invite(), kInviteReceived);
  // Comes from port 9999 while the invitation went to 18491: the port is not part of the match.
  Receive(End("10.0.0.2", 9999), "ANSWER", {{"id", std::to_string(id)}, {"accepted", "1"}});
  EXPECT_EQ(state_of_invite(), kInviteAccepted);
  // Datagrams may arrive late or twice, so an ACK after the ANSWER must not take the state back
  // from accepted to received.
  Receive(End("10.0.0.2", 9999), "ACK", {{"id", std::to_string(id)}});
  EXPECT_EQ(state_of_invite(), kInviteAccepted);
}

// An answer puts the answer card up for an invitation with a name; one without a name shows no
// card with an empty name.
TEST_F(HandlerTest, AnAnswerShowsItsCardOnlyForANamedInvitation) {
  OwnGame(1, 2, false);
  for (const char* name : {"Bob", ""}) {
    // Bob's card from the first round would otherwise still be up when the nameless invitation is
    // checked.
    perf::SetInviteOverlay(nullptr);
    std::string refusal;
    ASSERT_TRUE(SendInvite(End("10.0.0.2", 18491), name, refusal));
    uint32_t id = 0;
    {
      PresenceState& state = Presence();
      std::lock_guard lock(state.mutex);
      // Both rounds invite the same end, and an end keeps one invitation, so the back entry is the
      // one just made.
      id = state.outgoing_invites.back().id;
    }
    Receive(End("10.0.0.2", 18491), "ANSWER", {{"id", std::to_string(id)}, {"accepted", "0"}});
    {
      PresenceState& state = Presence();
      std::lock_guard lock(state.mutex);
      // The answer counts with or without a name; just the card depends on it.
      EXPECT_EQ(state.outgoing_invites.back().state, kInviteDeclined) << name;
    }
    EXPECT_EQ(perf::InviteOverlaySet(), *name != '\0') << name;
  }
  // The overlay outlives the test, so it is taken down here.
  perf::SetInviteOverlay(nullptr);
}

TEST_F(HandlerTest, PingIsAnsweredOnlyInASessionWithADecimalId) {
  // An id must be digits alone and not too long: the last one has 21 digits, one more than the
  // largest unsigned 64-bit number.
  const std::pair<const char*, bool> ids[] = {
      {"00012", true}, {"12a", false}, {"", false}, {"123456789012345678901", false}};
  // The first round has no session, so even the valid id gets no PONG.
  for (bool session : {false, true}) {
    Fake::Session() = session;
    for (const auto& [id, answered] : ids) {
      Receive(End("10.0.0.2"), "PING", {{"id", id}});
      std::vector<Sent> pong = TakeSent("PONG");
      ASSERT_EQ(pong.size(), session && answered ? 1u : 0u) << id;
      if (!pong.empty()) {
        // The id comes back as the text received, "00012" with its zeros, unlike the ACK of an
        // INVITE, which writes the number anew.
        EXPECT_EQ(Get(pong[0].pairs, "id"), id);
        EXPECT_EQ(Get(pong[0].pairs, "iid"), InstanceId());
      }
    }
  }
}

TEST_F(HandlerTest, PongRoundsTheRoundTripHalvesToEven) {
  // Nanoseconds and the milliseconds expected. Exact halves go to the even neighbour, 1.5 to 2 and
  // 2.5 to 2, but 2500001 lies just past the half and gives 3.
  const std::pair<int64_t, int32_t> cases[] = {
      {1500000, 2}, {2500000, 2}, {3500000, 4}, {400000, 0}, {2500001, 3}};
  for (const auto& [trip, ms] : cases) {
    PresenceState& state = Presence();
    {
      std::lock_guard lock(state.mutex);
      // Sets up an outstanding ping by hand. Every round needs this again, because the matching
      // PONG clears ping_sent_at.
      state.ping_partner = End("10.0.0.2");
      state.ping_seq = 41;
      state.ping_sent_at = Now();
    }
    Advance(trip);
    // Here the port does count, unlike for ACK and ANSWER: port 1 at the partner's address is a
    // different end.
    Receive(End("10.0.0.2", 1), "PONG", {{"id", "41"}});  // another end
    Receive(End("10.0.0.2"), "PONG", {{"id", "40"}});     // another ping
    {
      std::lock_guard lock(state.mutex);
      // A nonzero send time means the ping is still waiting, so neither wrong PONG used it up.
      EXPECT_NE(state.ping_sent_at, 0);
    }
    Receive(End("10.0.0.2"), "PONG", {{"id", "41"}});
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.ping_ms, ms) << trip;
    EXPECT_EQ(state.ping_measured_at, Now());
    EXPECT_EQ(state.ping_sent_at, 0);
  }
}

// What the recording neighbours were given: two counts, and the resync kinds in order of arrival.
struct Handed {
  int skips = 0;
  int teleports = 0;
  std::vector<std::string> resyncs;
};
// At namespace scope so that the lambdas in SetUp reach it without a capture. SetUp does not reset
// it.
Handed handed;

class SessionMessageTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    CoopNeighbours neighbours;
    neighbours.on_partner_skipped = [](uint32_t) { ++handed.skips; };
    neighbours.queue_teleport = [](uint32_t, const std::string&, const std::string&) {
      ++handed.teleports;
    };
    neighbours.on_resync_message = [](const std::string& kind, uint32_t, const std::string&,
                                      const std::string&) { handed.resyncs.push_back(kind); };
    SetCoopNeighbours(neighbours);
  }
  // Sends one message of each session kind, so a single call shows exactly which kinds the
  // receiver lets through from that end.
  void SendAll(PeerEnd from) {
    Receive(from, "SKIP", {{"frame", "5"}});
    Receive(from, "TELEPORT", {{"frame", "5"}, {"to", "a"}, {"move", "b"}});
    for (const char* kind : {"RSA", "RSB", "RSD", "RSS", "RSN", "RSX"})
      Receive(from, kind, {{"frame", "5"}});
  }
};

TEST_F(SessionMessageTest, OnlyThePartnerOfTheSessionIsHeard) {
  const PeerEnd partner = End("10.0.0.2");
  Hello(partner, "Bob", "game", true);
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    // Being a known peer is not enough: the accepted invitation is what names this end as the
    // partner.
    state.has_accepted_invite = true;
    state.accepted_invite.end = partner;
  }
  SendAll(partner);  // no session yet
  EXPECT_EQ(handed.skips, 0);
  Fake::Session() = true;
  SendAll(End("10.0.0.3"));  // a stranger
  EXPECT_EQ(handed.skips + handed.teleports + static_cast<int>(handed.resyncs.size()), 0);
  SendAll(partner);  // the hosting partner, this copy not hosting: the host's kinds only
  EXPECT_EQ(handed.skips, 1);
  EXPECT_EQ(handed.teleports, 1);
  // RSB and RSS are the kinds taken from a hosting partner. The other four are taken once the
  // roles are swapped below, so no kind is heard in both directions.
  EXPECT_EQ(handed.resyncs, (std::vector<std::string>{"RSB", "RSS"}));
  // Clears the kinds alone; the skip and teleport counts run on.
  handed.resyncs.clear();
  // Now this copy hosts and the partner does not: the partner's reports only.
  OwnGame(2, 2, false);
  Hello(partner, "Bob", "game", false);
  SendAll(partner);
  EXPECT_EQ(handed.resyncs, (std::vector<std::string>{"RSA", "RSD", "RSN", "RSX"}));
}

// Another copy announcing itself under the partner's name, at an end that the probe takes
// first, is measured but not heard: the accepted invitation names the partner's end.
TEST_F(SessionMessageTest, ACopyUnderThePartnersNameIsNotHeard) {
  const PeerEnd partner = End("10.0.0.5");
  const PeerEnd impostor = End("10.0.0.1");
  Fake::Session() = true;
  Hello(partner, "Bob", "game", true);
  Hello(impostor, "Bob", "game", true);
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.has_accepted_invite = true;
    state.accepted_invite.end = partner;
    state.accepted_invite.name = "Bob";
  }
  // The pass chooses the end to ping. The assertion after it secures the premise: had the probe
  // chosen the real partner, silence towards the impostor would prove nothing about the two being
  // told apart.
  seam::RunPresencePass(0);
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    ASSERT_TRUE(state.ping_partner == impostor);
  }
  // Earlier tests may have left counts in handed, so the checks compare with the values before the
  // messages.
  const int skips = handed.skips;
  const int teleports = handed.teleports;
  const size_t resyncs = handed.resyncs.size();
  SendAll(impostor);
  EXPECT_EQ(handed.skips, skips);
  EXPECT_EQ(handed.teleports, teleports);
  EXPECT_EQ(handed.resyncs.size(), resyncs);
  // The partner is heard although ping_partner still names the other copy, so being measured and
  // being heard are independent.
  SendAll(partner);
  EXPECT_EQ(handed.skips, skips + 1);
  EXPECT_EQ(handed.teleports, teleports + 1);
}

TEST_F(HandlerTest, GameIsTakenOnlyFromTheEndAskedAndTheLobby) {
  const KeyValueList game = {{"gid", "9"},
                             {"session", "00000000000000bb"},
                             {"xnaddr", std::string(72, '3')},
                             {"players", "2"}};
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.game_query_end = End("10.0.0.5");
  }
  HostedGame own;
  Receive(End("10.0.0.6"), "GAME", game);
  EXPECT_FALSE(FindOwnGame(own));
  KeyValueList short_address = game;
  // Index 2 is "xnaddr". 72 hex digits make 36 bytes; 70 make 35, and the whole game is refused.
  // The refusal doesn't end the wait, since the full datagram from the same end is taken next.
  short_address[2].second = std::string(70, '3');
  Receive(End("10.0.0.5"), "GAME", short_address);
  EXPECT_FALSE(FindOwnGame(own));
  Receive(End("10.0.0.5"), "GAME", game);
  ASSERT_TRUE(FindOwnGame(own));
  EXPECT_EQ(own.gameId, 9u);
  EXPECT_EQ(own.players, 2);
  // One nanosecond short of 12 seconds the game still counts; at exactly 12 seconds it is gone.
  Advance(12 * kSecond - 1);
  EXPECT_TRUE(FindOwnGame(own));
  Advance(1);
  EXPECT_FALSE(FindOwnGame(own));
}

}  // namespace
}  // namespace qel::invite::testing
