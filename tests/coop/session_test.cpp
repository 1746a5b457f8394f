// The co-op session messages and the questions about the partner.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include "coop/session_messages.h"
#include "presence_fixture.h"

namespace qel::invite::testing {
namespace {

// Checks the co-op messages and partner queries against a presence state that the tests fill by
// hand. Other players come into being through hellos or HERE messages handed in as if received
// from an end, and the answers are then read from the captured sends, the query functions or the
// built announcement. Time moves only where a test advances it, so the age limits are checked to a
// single clock step.
class SessionTest : public PresenceTest {};

TEST_F(SessionTest, SendersReachThePlayersFoundAndTheRsKindsOnlyThoseInAGame) {
  SendSkip(3);
  EXPECT_TRUE(TakeSent().empty());
  Hello(End("10.0.0.2"), "Bob", "menu");
  Hello(End("10.0.0.3"), "Carol", "game");
  SendSkip(4000000000u);
  SendTeleport(9, "hero", "other");
  SendSessionMessage("RSD", 10, "x", "y=z");
  std::vector<Sent> sent = TakeSent();
  // Bob and Carol each get SKIP and TELEPORT, but only Carol is in a game and gets RSD: 2 + 2 + 1
  // = 5. Copies of one message lie together, so indexes 0, 2 and 4 each start a new kind.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].type, "SKIP");
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so a frame written as a signed
  // number would fail here.
  EXPECT_EQ(Get(sent[0].pairs, "frame"), "4000000000");
  EXPECT_EQ(Get(sent[0].pairs, "iid"), InstanceId());
  EXPECT_EQ(sent[2].type, "TELEPORT");
  EXPECT_EQ(
      sent[2].pairs,
      (KeyValueList{{"frame", "9"}, {"to", "hero"}, {"move", "other"}, {"iid", InstanceId()}}));
  EXPECT_EQ(sent[4].type, "RSD");
  EXPECT_EQ(sent[4].to, End("10.0.0.3"));
  EXPECT_EQ(Get(sent[4].pairs, "b"), "y=z");
}

TEST_F(SessionTest, PartnerPingIsShownFor3Seconds) {
  EXPECT_EQ(PartnerPingMs(), -1);
  PresenceState& state = Presence();
  {
    std::lock_guard lock(state.mutex);
    state.ping_partner = End("10.0.0.2");
    state.ping_ms = 17;
    state.ping_measured_at = Now();
  }
  // One clock step short of 3 s the ping still shows; at exactly 3 s it is gone, and -1 stands for
  // no ping.
  Advance(3 * kSecond - 1);
  EXPECT_EQ(PartnerPingMs(), 17);
  Advance(1);
  EXPECT_EQ(PartnerPingMs(), -1);
}

void HostingPeer(PeerEnd end, const char* name, int hz) {
  HandleInviteMessage(end, "HERE",
                      {{"name", name},
                       {"hosting", "1"},
                       {"state", "lobby"},
                       {"sim_d", "1"},
                       {"sim_hz", std::to_string(hz)}});
}

TEST_F(SessionTest, HostSettingsFollowTheServicesHostThenTheSessionPartner) {
  HostingPeer(End("10.0.0.2"), "Bob", 90);
  HostingPeer(End("10.0.0.3"), "Carol", 120);
  SimSettings host;
  rex::cvar::SetFlagByName("net_title_server_ip", "10.0.0.3");
  ASSERT_TRUE(HostSimSettings(host));
  EXPECT_EQ(host.hz, 120);
  // With no usable address the first hosting peer is taken: Bob's 90, not Carol's 120.
  rex::cvar::SetFlagByName("net_title_server_ip", "not an address");
  ASSERT_TRUE(HostSimSettings(host));
  EXPECT_EQ(host.hz, 90);
  // Through the tunnel the services host is a loopback entrance: the accepted invitation's end
  // is the host, not the first hosting peer.
  rex::cvar::SetFlagByName("net_title_server_ip", "127.0.0.1");
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.has_accepted_invite = true;
    state.accepted_invite.end = End("10.0.0.3");
  }
  ASSERT_TRUE(HostSimSettings(host));
  EXPECT_EQ(host.hz, 120);
  EXPECT_TRUE(host.decouple);
  // Just past 4 s without a new HERE, neither host counts any more. The call then returns false
  // and must leave the caller's settings alone, which the 33 shows.
  Advance(4 * kSecond + 1);
  SimSettings untouched{false, 33};
  EXPECT_FALSE(HostSimSettings(untouched));
  EXPECT_EQ(untouched.hz, 33);
}

TEST_F(SessionTest, PartnerTookSettingsOnlyFromAPlayingGuest) {
  HandleInviteMessage(End("10.0.0.2"), "HERE",
                      {{"name", "Bob"},
                       {"hosting", "1"},
                       {"state", "game"},
                       {"sim_hz", "60"},
                       {"eff_d", "1"},
                       {"eff_hz", "120"}});
  HandleInviteMessage(
      End("10.0.0.3"), "HERE",
      {{"name", "Carol"}, {"state", "lobby"}, {"sim_hz", "60"}, {"eff_d", "1"}, {"eff_hz", "120"}});
  // Both report the wanted 120, but Bob is hosting and Carol is still in the lobby, so neither
  // counts.
  EXPECT_FALSE(PartnerTookSimSettings({true, 120}));
  HandleInviteMessage(
      End("10.0.0.4"), "HERE",
      {{"name", "Dave"}, {"state", "game"}, {"sim_hz", "60"}, {"eff_d", "1"}, {"eff_hz", "120"}});
  EXPECT_TRUE(PartnerTookSimSettings({true, 120}));
  // Dave's sim_hz is 60, yet the answer is no: the comparison is with the eff_ pair, the settings
  // in effect.
  EXPECT_FALSE(PartnerTookSimSettings({true, 60}));
}

TEST_F(SessionTest, PublishedSettingsGoOutWithTheAnnouncement) {
  PublishSimSettings({true, 144}, {false, 60});
  KeyValueList pairs = BuildPresenceMessage();
  // A pair added to or removed from the announcement must change this count too.
  ASSERT_EQ(pairs.size(), 11u);
  EXPECT_EQ(Get(pairs, "sim_d"), "1");
  EXPECT_EQ(Get(pairs, "sim_hz"), "144");
  EXPECT_EQ(Get(pairs, "eff_d"), "0");
  EXPECT_EQ(Get(pairs, "hosting"), "0");
  EXPECT_EQ(Get(pairs, "room"), "");
  OwnGame(0, 2, true);
  pairs = BuildPresenceMessage();
  EXPECT_EQ(Get(pairs, "hosting"), "1");
  EXPECT_EQ(Get(pairs, "room"), "private");
  EXPECT_EQ(Get(pairs, "pl"), "1");
  EXPECT_EQ(Get(pairs, "state"), "lobby");
}

}  // namespace
}  // namespace qel::invite::testing
