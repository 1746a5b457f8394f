// The checkpoint reload in online co-op: each requested frame logged once, the hold-back during
// the late-partner pause once per requested frame, and the network pumped before the reload only
// in online co-op with the setting on.
#include "sim/coop_reload.h"

#include "lockstep_fixture.h"

// The check for a requested reload, and below it the reload itself. The tests enter both directly,
// in place of the game's own calls.
extern "C" void sub_82DDDF70(PPCContext& ctx, uint8_t* base);
extern "C" void sub_82DDDDB0(PPCContext& ctx, uint8_t* base);

namespace {

using lockstep_test::LockstepTest;

class CoopReload : public LockstepTest {
 protected:
  void SetUp() override {
    LockstepTest::SetUp();
    request_ = env_.Alloc(0x20);
  }
  // One pass of the check with a request pending. The pending word is set again on each call, so
  // no test depends on what an earlier check did to it.
  void Check(uint32_t requested, uint32_t now) {
    env_.Write32(request_ + qel::reload::kRequestPending, 1);
    env_.Write32(request_ + qel::reload::kRequestedFrame, requested);
    lockstep_.SetFrame(now);
    ctx().r3.u64 = request_;
    sub_82DDDF70(ctx(), base());
  }
  uint32_t request_ = 0;
  title::fixtures::RecordedCalls game_{0x82DDDF70u, 0x82DDDDB0u, qel::reload::kNetworkPump};
};

TEST_F(CoopReload, ARequestIsLoggedOncePerRequestedFrame) {
  lockstep_.StartCoop();
  const uint32_t unique = 5000;
  Check(4000, 3999);  // whatever ran before, 5000 is a new request now
  Check(unique, 4990);
  Check(unique, 4991);
  Check(unique + 7, 4992);
  // Only the latest requested frame is remembered, so going back to 5000 after 5007 is logged
  // again. With 4000 and 5007 that makes the four lines counted at the end.
  Check(unique, 4993);
  // The space at the end keeps a longer number that starts with 5000 from matching.
  EXPECT_EQ(LinesWith("reload asked for frame " + std::to_string(unique) + " "), 2u) << AllLines();
  EXPECT_TRUE(
      HasLine("reload asked for frame " + std::to_string(unique + 7) + " (now 4992, network 1)"));
  EXPECT_EQ(game_.CallsOf(0x82DDDF70u).size(), 5u);
  env_.Write32(request_ + qel::reload::kRequestPending, 0);
  ctx().r3.u64 = request_;
  sub_82DDDF70(ctx(), base());
  EXPECT_EQ(game_.CallsOf(0x82DDDF70u).size(), 6u) << "no request: the game's own check";
  EXPECT_EQ(Lines().size(), 4u);
}

TEST_F(CoopReload, TheHoldBackDuringThePauseIsLoggedOnceOnTheRequestedFrame) {
  lockstep_.StartCoop();
  env_.Write32(lockstep_.lockstep() + qel::reload::kLatePartnerPause, 1);
  Check(9100, 9099);  // not the requested frame yet
  Check(9100, 9100);
  Check(9100, 9100);
  // From now on the game's check reports that it took the request, so frame 9101 is not logged as
  // held back although the pause is still on.
  game_.Answer(0x82DDDF70u, 1);
  Check(9101, 9101);  // the game took it
  EXPECT_EQ(LinesWith("held back"), 1u) << AllLines();
  EXPECT_TRUE(
      HasLine("frame 9100: the reload is held back by the late-partner pause - the race "
              "(the partner's barrier will end the game in 60 s)"));
}

TEST_F(CoopReload, TheNetworkIsPumpedFirstOnlyInCoopWithTheSetting) {
  lockstep_.SetFrame(77);
  sub_82DDDDB0(ctx(), base());
  EXPECT_TRUE(HasLine("frame 77: reload"));
  EXPECT_TRUE(game_.CallsOf(qel::reload::kNetworkPump).empty());
  lockstep_.StartCoop();
  sub_82DDDDB0(ctx(), base());
  EXPECT_TRUE(HasLine("frame 77: reload, the network pumped first"));
  const auto pumps = game_.CallsOf(qel::reload::kNetworkPump);
  ASSERT_EQ(pumps.size(), 1u);
  EXPECT_EQ(pumps[0].args[0], players_.network_game());
  // The pump gets the network game as its first argument and zeros in the next four.
  for (int i = 1; i < 5; ++i)
    EXPECT_EQ(pumps[0].args[i], 0u);
  ASSERT_TRUE(rex::cvar::SetFlagByName("qel_coop_reload_pump", "false"));
  sub_82DDDDB0(ctx(), base());
  // Switched back on before the checks, because the setting outlives this test.
  ASSERT_TRUE(rex::cvar::SetFlagByName("qel_coop_reload_pump", "true"));
  EXPECT_EQ(game_.CallsOf(qel::reload::kNetworkPump).size(), 1u);
  // Matches the plain line and the pumped one alike, so it counts all three reloads.
  EXPECT_EQ(LinesWith("frame 77: reload"), 3u);
  EXPECT_EQ(game_.CallsOf(0x82DDDDB0u).size(), 3u);
}

}  // namespace
