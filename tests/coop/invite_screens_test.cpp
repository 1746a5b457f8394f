// The game's invite screens in guest memory: the players window in place of the system screens,
// the accepted-invite record byte for byte, the sign-in query it asks (a recording fake), no lock
// held while a translated function runs, and the originals when the presence service is off.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/recorded_calls.h>
#include <title/scripting.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "coop/invite_screens.h"
#include "guest/guest_memory.h"
#include "presence_fixture.h"

namespace qel::invite::testing {
namespace {

using title::fixtures::RecordedCalls;

// Whether the presence lock was free when a translated function ran.
bool LockFree() {
  // A lock gained here is released on return, so the check leaves the state as it found it.
  std::unique_lock lock(Presence().mutex, std::try_to_lock);
  return lock.owns_lock();
}

// Calls the replaced guest functions directly, with arguments in r3 and r4 and the result in r3.
// RecordedCalls stands in for the game's originals, logs each call and gives each its own answer,
// so a result tells which function produced it.
class InviteScreensTest : public PresenceTest {
 protected:
  void SetUp() override {
    PresenceTest::SetUp();
    ASSERT_TRUE(env_.ok());
    record_ = env_.Alloc(GuestInviteInfo::kSize);
    // A filler other than zero tells bytes that were written as 0 from bytes nobody touched.
    for (uint32_t i = 0; i < GuestInviteInfo::kSize; ++i)
      guest::Write8(env_.base(), record_ + i, 0xEE);
    calls_.Answer(kAcceptedInfoFunction, 0x65B);
    calls_.Answer(kInviteUiFunction, 0x10);
    calls_.Answer(kFriendsUiFunction, 0x11);
    for (uint32_t f :
         {kAcceptedInfoFunction, kInviteUiFunction, kFriendsUiFunction, kSigninInfoFunction})
      calls_.Do(f, [](PPCContext&, uint8_t*) { EXPECT_TRUE(LockFree()); });
  }
  void TearDown() override { title::ClearScripts(); }

  // r3 carries the user index and r4 the guest address of the record; the result code replaces the
  // user index in r3.
  uint64_t Query(uint32_t user) {
    PPCContext& ctx = env_.context();
    ctx.r3.u64 = user;
    ctx.r4.u64 = record_;
    sub_82FCCDF0(ctx, env_.base());
    return ctx.r3.u64;
  }
  // Puts the accepted invitation straight into the state, without a datagram. The host address
  // becomes the 36 bytes 0x40 to 0x63, all different, so a shifted copy would show.
  void Accept() {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.has_accepted_invite = true;
    state.accepted_invite.name = "Bob";
    state.accepted_invite.xuid = 0x0009000000000002ull;
    state.accepted_invite.session = 0x0102030405060708ull;
    for (int i = 0; i < 36; ++i)
      state.accepted_invite.host_address.push_back(static_cast<char>(0x40 + i));
  }

  title::fixtures::GuestEnv env_;
  RecordedCalls calls_{kAcceptedInfoFunction, kInviteUiFunction, kFriendsUiFunction,
                       kSigninInfoFunction};
  uint32_t record_ = 0;
};

TEST_F(InviteScreensTest, TheQueryRunsTheGamesOwnUntilAnInvitationIsAccepted) {
  EXPECT_EQ(Query(0), 0x65Bu);
  ASSERT_EQ(calls_.calls().size(), 1u);
  EXPECT_EQ(calls_.calls()[0].function, kAcceptedInfoFunction);
  EXPECT_EQ(calls_.calls()[0].args[1], record_);
  // Still the filler: before an acceptance the replacement writes nothing of its own into the
  // record.
  EXPECT_EQ(guest::Read32(env_.base(), record_), 0xEEEEEEEEu);
}

TEST_F(InviteScreensTest, AnAcceptedInvitationFillsTheRecord) {
  Accept();
  // The sign-in query writes this player's user id at the record's start.
  calls_.Do(kSigninInfoFunction, [this](PPCContext& ctx, uint8_t* base) {
    // This action takes the place of the one from the set-up, so the lock check has to be
    // repeated.
    EXPECT_TRUE(LockFree());
    EXPECT_EQ(ctx.r3.u64, 1u);
    EXPECT_EQ(ctx.r4.u64, 5u);
    // The query is pointed at the record itself, so what it writes past the first 8 bytes lands in
    // fields that must be filled afterwards. Its scratch at 40 falls inside the host address at 28
    // to 63.
    EXPECT_EQ(ctx.r5.u64, record_);
    guest::Write64(base, record_, 0x000900000000AAAAull);
    guest::Write32(base, record_ + 40, 0x12345678);  // scratch, overwritten
  });
  // Asking twice shows that reading the invitation does not use it up.
  for (int query = 0; query < 2; ++query) {
    EXPECT_EQ(Query(1), 0u);
    // Numbers are big-endian, as guest memory holds them: invitee at 0, inviter at 8, title id at
    // 16, session at 20, host address at 28 to 63, and a 1 in the last byte. The zeros between
    // prove that the filler was cleared.
    uint8_t expected[84] = {};
    const uint8_t invitee[8] = {0x00, 0x09, 0, 0, 0, 0, 0xAA, 0xAA};
    const uint8_t inviter[8] = {0x00, 0x09, 0, 0, 0, 0, 0, 0x02};
    const uint8_t session[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(invitee, invitee + 8, expected);
    std::copy(inviter, inviter + 8, expected + 8);
    // Title id 0 at 16: the fixture's runtime has no kernel state.
    std::copy(session, session + 8, expected + 20);
    for (int i = 0; i < 36; ++i)
      expected[28 + i] = static_cast<uint8_t>(0x40 + i);
    expected[83] = 1;
    for (uint32_t i = 0; i < 84; ++i)
      EXPECT_EQ(guest::Read8(env_.base(), record_ + i), expected[i]) << "byte " << i;
  }
  EXPECT_EQ(calls_.CallsOf(kAcceptedInfoFunction).size(), 0u);

  // A failed sign-in query leaves the invitee 0.
  calls_.Do(kSigninInfoFunction, [](PPCContext&, uint8_t*) {});
  // The query now fails and writes nothing. The record must be filled all the same, with invitee 0
  // and not the id left there by the earlier calls.
  calls_.Answer(kSigninInfoFunction, 0x525);
  EXPECT_EQ(Query(1), 0u);
  EXPECT_EQ(guest::Read64(env_.base(), record_), 0u);
  EXPECT_EQ(guest::Read64(env_.base(), record_ + 20), 0x0102030405060708ull);
}

TEST_F(InviteScreensTest, TheGamesScreensOpenThePlayersWindow) {
  PresenceState& state = Presence();
  // Reads the flag and can reset it in the same locked step, so the second screen has to open the
  // window by itself.
  auto window_open = [&state](bool clear) {
    std::lock_guard lock(state.mutex);
    const bool open = state.window_open;
    if (clear)
      state.window_open = false;
    return open;
  };
  PPCContext& ctx = env_.context();
  ctx.r3.u64 = 2;
  sub_82E964E8(ctx, env_.base());
  EXPECT_EQ(ctx.r3.u64, 0u);
  EXPECT_TRUE(window_open(true));
  ctx.r3.u64 = 0;
  sub_82E96498(ctx, env_.base());
  EXPECT_EQ(ctx.r3.u64, 0u);
  EXPECT_TRUE(window_open(true));
  // Neither of the game's own screens ran.
  EXPECT_TRUE(calls_.calls().empty());
  // Closed again, the refresh thread the opening started ends.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The lock is released before each sleep, so the refresh thread can take it to report its end.
  // Waiting here keeps that thread from running on into the next test.
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      if (!state.refresh_running)
        break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Uses no fixture, because this case needs StartPresence to find the service switched off.
TEST(InviteScreensOff, WithoutThePresenceServiceTheOriginalsRun) {
  rex::cvar::SetFlagByName("qel_invites", "false");
  StartPresence();
  ASSERT_FALSE(PresenceStarted());
  title::fixtures::GuestEnv env;
  RecordedCalls calls{kAcceptedInfoFunction, kInviteUiFunction, kFriendsUiFunction};
  calls.Answer(kInviteUiFunction, 0x10);
  calls.Answer(kFriendsUiFunction, 0x11);
  calls.Answer(kAcceptedInfoFunction, 0x12);
  {
    PPCContext& ctx = env.context();
    ctx.r3.u64 = 0;
    sub_82E964E8(ctx, env.base());
    EXPECT_EQ(ctx.r3.u64, 0x10u);
    sub_82E96498(ctx, env.base());
    EXPECT_EQ(ctx.r3.u64, 0x11u);
    ctx.r4.u64 = env.Alloc(84);
    sub_82FCCDF0(ctx, env.base());
    EXPECT_EQ(ctx.r3.u64, 0x12u);
  }
  // One call for each original: every replacement passed its call through exactly once.
  EXPECT_EQ(calls.calls().size(), 3u);
  // The fixture's TearDown does this for the other tests; here it has to be done by hand.
  title::ClearScripts();
}

}  // namespace
}  // namespace qel::invite::testing
