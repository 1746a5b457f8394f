// Rand isolation: in online co-op on the game thread the five functions of animations and sounds
// draw from their group's private state and leave the shared state as it was; nesting in the
// same group and in the other group; the cases that run straight through.
#include "sim/rand_isolation.h"

#include <thread>

#include "lockstep_fixture.h"

extern "C" void sub_828C8FB8(PPCContext& ctx, uint8_t* base);
extern "C" void sub_82E0DD88(PPCContext& ctx, uint8_t* base);
extern "C" void sub_82A9ABB0(PPCContext& ctx, uint8_t* base);
extern "C" void sub_82E1BE78(PPCContext& ctx, uint8_t* base);
extern "C" void sub_82AA7FB8(PPCContext& ctx, uint8_t* base);

namespace {

using lockstep_test::LockstepTest;
using qel::resync::kRandSeeds;
using qel::resync::PrivateRand;

// A draw: the rand state word advances by one step of a little generator.
void Draw(PPCContext& ctx, uint8_t* base) {
  const uint32_t at = qel::guest::Read32(base, ctx.r13.u32) + 4;
  qel::guest::Write32(base, at, qel::guest::Read32(base, at) * 1103515245u + 12345u);
}
uint32_t Next(uint32_t state) {
  return state * 1103515245u + 12345u;
}

class RandIsolation : public LockstepTest {
 protected:
  void SetUp() override {
    LockstepTest::SetUp();
    for (uint32_t f : {0x828C8FB8u, 0x82E0DD88u, 0x82A9ABB0u, 0x82E1BE78u, 0x82AA7FB8u})
      title::ScriptBody(f, Draw);
  }
  void TearDown() override {
    title::ClearScripts();
    LockstepTest::TearDown();
  }
  uint32_t Shared() { return Word(lockstep_.rand_word()); }
};

TEST_F(RandIsolation, EachGroupDrawsFromItsOwnStateAndTheSharedOneStays) {
  lockstep_.StartCoop();
  const uint32_t shared = Shared();
  const struct {
    void (*call)(PPCContext&, uint8_t*);
    int group;
  } calls[] = {{sub_828C8FB8, 0},
               {sub_82E0DD88, 0},
               {sub_82A9ABB0, 1},
               {sub_82E1BE78, 1},
               {sub_82AA7FB8, 1}};
  uint32_t expected[2] = {kRandSeeds[0], kRandSeeds[1]};
  for (const auto& c : calls) {
    c.call(ctx(), base());
    expected[c.group] = Next(expected[c.group]);
    EXPECT_EQ(Shared(), shared);
    EXPECT_EQ(PrivateRand(0), expected[0]);
    EXPECT_EQ(PrivateRand(1), expected[1]);
    EXPECT_FALSE(qel::resync::InIsolatedRand());
  }
}

TEST_F(RandIsolation, NestingInTheSameGroupRunsThroughAndTheOtherGroupSwapsItsOwnIn) {
  lockstep_.StartCoop();
  const uint32_t shared = Shared();
  bool inside = false;
  // Group 0's function draws, then calls group 0's other function and group 1's.
  title::ScriptBody(0x828C8FB8u, [&](PPCContext& ctx, uint8_t* base) {
    inside = qel::resync::InIsolatedRand();
    Draw(ctx, base);
    sub_82E0DD88(ctx, base);  // same group: draws on in the same state
    sub_82A9ABB0(ctx, base);  // other group: its own state, then group 0's is back
    Draw(ctx, base);
  });
  sub_828C8FB8(ctx(), base());
  EXPECT_TRUE(inside);
  EXPECT_EQ(Shared(), shared);
  EXPECT_EQ(PrivateRand(0), Next(Next(Next(kRandSeeds[0]))));
  EXPECT_EQ(PrivateRand(1), Next(kRandSeeds[1]));
}

TEST_F(RandIsolation, OutsideCoopOnAnotherThreadOrWithoutARandStateTheSharedStateMoves) {
  const uint32_t start = Shared();
  sub_82A9ABB0(ctx(), base());
  EXPECT_EQ(Shared(), Next(start)) << "outside online co-op";
  lockstep_.StartCoop();
  qel::resync::SharedResyncState().game_thread.store(std::thread::id());
  sub_82A9ABB0(ctx(), base());
  EXPECT_EQ(Shared(), Next(Next(start))) << "not the game thread";
  qel::resync::SharedResyncState().game_thread.store(std::this_thread::get_id());
  const uint32_t block = Word(ctx().r13.u32);
  env_.Write32(ctx().r13.u32, 0);
  title::ScriptBody(0x82A9ABB0u, [](PPCContext&, uint8_t*) {});
  sub_82A9ABB0(ctx(), base());
  env_.Write32(ctx().r13.u32, block);
  EXPECT_EQ(PrivateRand(1), kRandSeeds[1]) << "no rand state: straight through";
}

TEST_F(RandIsolation, ANewLevelStartsBothGroupsFromTheSeedsAgain) {
  lockstep_.StartCoop();
  sub_828C8FB8(ctx(), base());
  sub_82AA7FB8(ctx(), base());
  Tick(400);
  Tick(10);  // a lower frame: a new level
  EXPECT_EQ(PrivateRand(0), kRandSeeds[0]);
  EXPECT_EQ(PrivateRand(1), kRandSeeds[1]);
  sub_828C8FB8(ctx(), base());
  EXPECT_EQ(PrivateRand(0), Next(kRandSeeds[0]));
}

}  // namespace
