// Sending and answering invitations, and the join requests.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/kernel_state.h>
#include <rex/runtime.h>
#include <tarnrecomp_pch.h>

#include <chrono>
#include <thread>

#include "coop/invites.h"
#include "coop/session_messages.h"
#include "presence_fixture.h"

namespace qel::invite::testing {
namespace {

// Exercises invitations from the player's side. SendInvite and InviteAll queue entries in
// outgoing_invites, AcceptLatestInvite and AnswerInvite settle those that Receive put into
// incoming_invites, and ScriptedJoin, AddJoinRequest and JoinRoom fill the joins, keyed by the
// host's end. All of it meets in the shared PresenceState, which the tests read under its mutex.
// Sending needs a running service with a socket and a current own game, so the refusals come
// first.
class InvitesTest : public PresenceTest {};

TEST(InvitesWithoutService, SendInviteRefusesWhileThePresenceServiceDoesNotRun) {
  std::string refusal;
  // The address is in network byte order: on a little-endian machine 0x0100000A lies in memory as
  // 10, 0, 0, 1.
  EXPECT_FALSE(SendInvite({0x0100000A, 18491}, "Bob", refusal));
  EXPECT_EQ(refusal, kNoServiceRefusal);
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  EXPECT_TRUE(state.outgoing_invites.empty());
}

// Started, but neither port could be bound: nothing would ever send the invitation.
TEST_F(InvitesTest, SendInviteRefusesWhenTheServiceHasNoSocket) {
  // With a game present, the refusal below can't be the one for a missing game.
  OwnGame(1, 2, false);
  seam::Environment unbound;
  // The fake clock, calendar and random source are carried over; what the new environment leaves
  // out is the means to send.
  unbound.steady_now = [] { return Fake::Clock().load(); };
  unbound.calendar_now = [] { return Fake::Calendar().load(); };
  unbound.random_word = [] { return 12345u; };
  seam::SetEnvironment(unbound);
  // Rules out the other cause of the same refusal text, a service that never started.
  ASSERT_TRUE(PresenceStarted());
  std::string refusal;
  EXPECT_FALSE(SendInvite(End("10.0.0.2"), "Bob", refusal));
  EXPECT_EQ(refusal, kNoServiceRefusal);
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  EXPECT_TRUE(state.outgoing_invites.empty());
}

TEST_F(InvitesTest, SendInviteNeedsAGameAndKeepsOneInvitationPerEnd) {
  std::string refusal;
  EXPECT_FALSE(SendInvite(End("10.0.0.2"), "Bob", refusal));
  EXPECT_EQ(refusal, kNoGameRefusal);
  // A private game can still be invited to; being private refuses a JOIN from others.
  OwnGame(1, 2, true);
  rex::cvar::SetFlagByName("net_title_server_ip", "10.0.0.1");
  ASSERT_TRUE(SendInvite(End("10.0.0.2"), "Bob", refusal));
  ASSERT_TRUE(SendInvite(End("10.0.0.2"), "Bob", refusal));
  // The second call to the same end replaced the first invitation, but another port at that
  // address is another end. Three calls therefore leave two entries.
  ASSERT_TRUE(SendInvite(End("10.0.0.2", 1), "Bob", refusal));
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  ASSERT_EQ(state.outgoing_invites.size(), 2u);
  const OutgoingInvite& invite = state.outgoing_invites[0];
  EXPECT_LT(invite.id, 1000000000u);
  // Due at once: the invitation is queued here and its first sending is left to the service.
  EXPECT_EQ(invite.next_send, Now());
  std::string type;
  KeyValueList pairs;
  // The datagram is complete when queued, so it can be parsed straight from the entry. The
  // comparison covers the order of the pairs too.
  ASSERT_TRUE(ParseInviteMessage(invite.datagram.data(), invite.datagram.size(), type, pairs));
  EXPECT_EQ(type, "INVITE");
  EXPECT_EQ(pairs, (KeyValueList{{"id", std::to_string(invite.id)},
                                 {"name", "Alice"},
                                 {"xuid", "0009000000000001"},
                                 {"session", "0123456789abcdef"},
                                 {"xnaddr", std::string(72, '1')},
                                 {"private", "1"},
                                 {"server", "10.0.0.1"}}));
}

TEST_F(InvitesTest, InviteAllInvitesEveryPlayerFound) {
  // With no game and no players yet this must queue nothing, which the count of two at the end
  // confirms.
  InviteAll();
  OwnGame(1, 2, false);
  Hello(End("10.0.0.2"), "Bob");
  Hello(End("10.0.0.3"), "Carol");
  InviteAll();
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  ASSERT_EQ(state.outgoing_invites.size(), 2u);
  EXPECT_EQ(state.outgoing_invites[1].name, "Carol");
}

TEST_F(InvitesTest, AcceptingPointsTheServicesAtTheInviterAndTellsTheGame) {
  // Accepting posts a notification to the game, and this runtime supplies the kernel state that
  // collects it.
  rex::Runtime runtime;
  ASSERT_TRUE(runtime.SetupGuest(PPCImageConfig));
  rex::cvar::SetFlagByName("net_title_server_ip", "10.0.0.1");
  Receive(End("10.0.0.2"), "INVITE", InviteFields("1", "10.0.0.2"));
  Receive(End("10.0.0.3"), "INVITE", InviteFields("2", "10.0.0.9"));
  ASSERT_TRUE(HasPendingInvite());
  TakeSent();
  AcceptLatestInvite();  // the newer one, whose services are not at its sender
  std::vector<Sent> answer = TakeSent("ANSWER");
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].to, End("10.0.0.3"));
  EXPECT_EQ(Get(answer[0].pairs, "id"), "2");
  EXPECT_EQ(Get(answer[0].pairs, "accepted"), "1");
  // Both settings follow the services named in the invitation, not its sender. An INVITE accepted
  // automatically for a join request behaves differently and uses the sender's address.
  EXPECT_EQ(rex::cvar::GetFlagByName("net_title_server_ip"), "10.0.0.9");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_coop_host"), "10.0.0.9");
  std::vector<rex::system::Notification> told = runtime.kernel_state()->TakeNotifications();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].id, 0x02000002u);
  EXPECT_EQ(told[0].data, 0u);
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    ASSERT_EQ(state.incoming_invites.size(), 1u);  // the older one stays
    EXPECT_TRUE(state.has_accepted_invite);
    EXPECT_EQ(state.accepted_invite.id, 2u);
  }
  // Declining removes it and leaves the accepted one.
  IncomingInvite older;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    // Copied under the lock, which is released before AnswerInvite removes the entry from the
    // list.
    older = state.incoming_invites[0];
  }
  AnswerInvite(older, false);
  EXPECT_FALSE(HasPendingInvite());
  EXPECT_EQ(Get(TakeSent("ANSWER").at(0).pairs, "accepted"), "0");
  // Declining answers the inviter but tells the game nothing.
  EXPECT_TRUE(runtime.kernel_state()->TakeNotifications().empty());
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  EXPECT_EQ(state.accepted_invite.id, 2u);
}

TEST_F(InvitesTest, AcceptingAtTheCurrentServicesChangesNoSetting) {
  // The services already point at the inviter, so accepting has nothing to change; "keep" would be
  // overwritten if the settings were written regardless.
  rex::cvar::SetFlagByName("net_title_server_ip", "10.0.0.2");
  rex::cvar::SetFlagByName("qel_coop_host", "keep");
  Receive(End("10.0.0.2"), "INVITE", InviteFields("1", "10.0.0.2"));
  AcceptLatestInvite();
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_coop_host"), "keep");
}

TEST_F(InvitesTest, ScriptedJoinPrefersLobbyRoomsThenOpenLanRooms) {
  // With no rooms known this adds no request.
  ScriptedJoin();
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    EXPECT_TRUE(state.joins.empty());
  }
  auto lan_room = [](const char* address, const char* name, const char* room, const char* pl) {
    HandleInviteMessage(End(address), "HERE",
                        {{"name", name}, {"hosting", "1"}, {"room", room}, {"pl", pl}});
  };
  // Of the four announced rooms three are passed over: one at a relay address, one with 2 players,
  // one private. That leaves 10.0.0.4.
  lan_room("127.128.0.3", "Relay", "public", "1");
  lan_room("10.0.0.2", "Full", "public", "2");
  lan_room("10.0.0.3", "Closed", "private", "1");
  lan_room("10.0.0.4", "Open", "public", "1");
  ScriptedJoin();
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    ASSERT_EQ(state.joins.size(), 1u);
    EXPECT_EQ(state.joins.begin()->first, End("10.0.0.4"));
    EXPECT_EQ(state.joins.begin()->second.host, "Open");
    LobbyRoom own;
    // Differs from the player's name Alice in case alone, and still counts as the player's own
    // room, which is not joined.
    own.hostName = "ALICE";
    LobbyRoom other;
    other.hostName = "Zed";
    other.hostAddress = Ip("127.128.0.9");
    state.rooms = {own, other};
  }
  ScriptedJoin();
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  // The LAN request stays and the lobby room is added: with Zed's room listed, "Open" is not
  // chosen again.
  ASSERT_EQ(state.joins.size(), 2u);
  EXPECT_EQ(state.joins.at(End("127.128.0.9")).host, "Zed");
}

TEST_F(InvitesTest, AJoinPerHostNameAndLobbyRoomsWaitForTheirHost) {
  AddJoinRequest("Bob", End("10.0.0.2"));
  // Host names are compared without regard to case, so this request replaces the one for "Bob"
  // even though its end differs.
  AddJoinRequest("BOB", End("10.0.0.3"));
  JoinRoom("carol", false, {}, Ip("10.5.5.5"));
  JoinRoom("Carol", false, {}, 0);
  PresenceState& state = Presence();
  {
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.joins.count(End("10.0.0.2")), 0u);
    EXPECT_EQ(state.joins.count(End("10.0.0.3")), 1u);
    auto waiting = state.joins.find(PeerEnd{});
    if (waiting != state.joins.end()) {  // the host watch has not answered yet
      EXPECT_EQ(waiting->second.host, "Carol");
      // An hour ahead, so nothing is sent to the placeholder address while the watch is still
      // looking.
      EXPECT_EQ(waiting->second.next_send, Now() + 3600 * kSecond);
    }
  }
  // With no lobby the host watch gives up at once: the room's one entry becomes the offline line.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The lock is taken anew in each turn and dropped before the sleep; holding it throughout would
  // keep the watch from storing its result.
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      // Address 0 with port 1 marks the offline line, apart from the placeholder at port 0, which
      // must be gone by then. With BOB's request that makes two entries.
      auto offline = state.joins.find(PeerEnd{0, 1});
      if (offline != state.joins.end()) {
        EXPECT_EQ(offline->second.host, "Carol");
        EXPECT_EQ(state.joins.count(PeerEnd{}), 0u);
        EXPECT_EQ(state.joins.size(), 2u);
        break;
      }
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the host watch never answered";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace
}  // namespace qel::invite::testing
