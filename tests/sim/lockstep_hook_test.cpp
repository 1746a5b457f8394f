// The lockstep world-tick hook: the actions tied to a lockstep frame run before the game's step
// in their order; "checksum.log" holds per step the checksum parts of the controllers the game's
// checksum loop asked about; "rand.log" the draws from the shared rand state.
#include "sim/lockstep_hook.h"

#include "lockstep_fixture.h"
#include "sim/render_sync.h"
#include "sim/teleport.h"

extern "C" void sub_82A01888(PPCContext& ctx, uint8_t* base);
extern "C" void sub_823F8A50(PPCContext& ctx, uint8_t* base);
extern "C" void sub_82D807A8(PPCContext& ctx, uint8_t* base);
extern "C" void sub_82501B60(PPCContext& ctx, uint8_t* base);

namespace {

using lockstep_test::LockstepTest;
using title::fixtures::LockstepWorld;

constexpr uint32_t kStep = 0x82A01888u;
constexpr uint32_t kChecksumTest = 0x823F8A50u;
constexpr uint32_t kRand = 0x82D807A8u;

class LockstepHook : public LockstepTest {
 protected:
  void SetUp() override {
    LockstepTest::SetUp();
    title::ScriptBody(kChecksumTest, [](PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 1; });
    title::ScriptBody(kRand, [](PPCContext& ctx, uint8_t* base) {
      const uint32_t at = qel::guest::Read32(base, ctx.r13.u32) + 4;
      qel::guest::Write32(base, at, qel::guest::Read32(base, at) + 1);
    });
  }
  void TearDown() override {
    ASSERT_TRUE(rex::cvar::SetFlagByName("qel_coop_checksum_log", "false"));
    ASSERT_TRUE(rex::cvar::SetFlagByName("qel_coop_rand_log", "false"));
    title::ClearScripts();
    LockstepTest::TearDown();
  }
  // The game's step: its checksum loop asks about both controllers, then checksum 1 is set.
  void ScriptStep(uint16_t checksum_after) {
    title::ScriptBody(kStep, [this, checksum_after](PPCContext& ctx, uint8_t* base) {
      for (int i = 0; i < 2; ++i) {
        ctx.r3.u64 = lockstep_.controller(i);
        ctx.lr = qel::lockstep::kChecksumLoopReturn;
        sub_823F8A50(ctx, base);
      }
      ctx.r3.u64 = lockstep_.controller(0);
      ctx.lr = 0x82000000u;  // another caller: not recorded
      sub_823F8A50(ctx, base);
      qel::guest::Write16(base, lockstep_.lockstep() + qel::lockstep::kChecksum1, checksum_after);
    });
  }
  void Step(uint32_t frame) {
    lockstep_.SetFrame(frame);
    sub_82A01888(ctx(), base());
  }
};

TEST_F(LockstepHook, TeleportsCorrectionAndRenderSyncRunBeforeTheGamesStep) {
  lockstep_.StartCoop();
  const uint32_t mesh = lockstep_.AddComponent(true);
  env_.Write32(mesh + LockstepWorld::kLogicalLod, 3);
  lockstep_.SetComponents(lockstep_.character(1), {mesh});
  qel::teleport::QueueTeleport(150, "QELCharacter_0", "QELCharacter_1");
  // The correction's test hook moves this machine's character 100 units on the same frame: only
  // after the teleport has put the other one next to where it stood.
  qel::resync::SharedResyncState().test_kind.store(0);
  float moved_x = 0;
  float own_x = 0;
  uint32_t lod = 99;
  bool resync_ran = false;
  title::ScriptBody(kStep, [&](PPCContext&, uint8_t*) {
    moved_x = lockstep_.LocationX(lockstep_.character(1));
    own_x = lockstep_.LocationX(lockstep_.character(0));
    lod = Word(mesh + LockstepWorld::kLogicalLod);
    resync_ran = qel::resync::SharedResyncState().last_frame == 150;
    env_.Write32(mesh + LockstepWorld::kLogicalLod, 1);
  });
  Step(150);
  EXPECT_FLOAT_EQ(moved_x, 1120.0f);
  EXPECT_FLOAT_EQ(own_x, 1100.0f);
  EXPECT_EQ(lod, 0u);
  EXPECT_TRUE(resync_ran);
  EXPECT_EQ(title::BodyCalls(kStep), 1u);
}

TEST_F(LockstepHook, TheChecksumLineHoldsTheControllersTheLoopAskedAbout) {
  lockstep_.StartCoop();
  ASSERT_TRUE(rex::cvar::SetFlagByName("qel_coop_checksum_log", "true"));
  for (int i = 0; i < 2; ++i) {
    for (uint32_t w = 0; w < 6; ++w)
      env_.Write32(lockstep_.controller(i) + qel::lockstep::kChecksumWords + 4 * w,
                   0x1000u * (i + 1) + w);
  }
  // XOR of the twelve words: 0x1000 ^ ... the low 16 bits.
  uint32_t x = 0;
  for (int i = 0; i < 2; ++i) {
    for (uint32_t w = 0; w < 6; ++w)
      x ^= 0x1000u * (i + 1) + w;
  }
  qel::guest::Write16(base(), lockstep_.lockstep() + qel::lockstep::kChecksum1, 0x0F0F);
  ScriptStep(static_cast<uint16_t>(0x0F0F ^ (x & 0xFFFF)));
  Step(300);
  const std::vector<std::string> lines = Lines();
  size_t f_lines = 0;
  for (const std::string& line : lines) {
    if (line.rfind("F 300 cs1 0F0F>", 0) != 0)
      continue;
    ++f_lines;
    EXPECT_NE(line.find(" ok | QELPlayerController_0 loc 00001000 00001001 00001002 rot 00001003 "
                        "00001004 00001005 pawn QELCharacter_0 loc 447A0000 43480000 42480000 "
                        "rot 00000000 00000000 00000000 st ts=00000000 dr="),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(" ; QELPlayerController_1 loc 00002000"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 2), " ;");
  }
  EXPECT_EQ(f_lines, 1u) << AllLines();
  // A step whose checksum does not follow from the controllers is BAD; a pawn that moved
  // between two logged steps is a BETWEEN line.
  lockstep_.SetLocation(lockstep_.character(0), 1.0f, 2.0f, 3.0f);
  ScriptStep(0x1234);
  Step(301);
  const std::string all = AllLines();
  EXPECT_NE(all.find(" BAD |"), std::string::npos) << all;
  EXPECT_NE(all.find("BETWEEN 301 QELPlayerController_0 | was pawn loc 447A0000"),
            std::string::npos)
      << all;
}

TEST_F(LockstepHook, TheRandLogHoldsDrawsOfTheGameThreadInAndOutsideTheStep) {
  lockstep_.StartCoop();
  ASSERT_TRUE(rex::cvar::SetFlagByName("qel_coop_rand_log", "true"));
  title::ScriptBody(kStep, [](PPCContext& ctx, uint8_t* base) {
    ctx.lr = 0x82A01234u;
    sub_82D807A8(ctx, base);
  });
  Step(400);
  ctx().lr = 0x82B00000u;
  sub_82D807A8(ctx(), base());
  title::ScriptBody(kRand, [](PPCContext&, uint8_t*) {});
  sub_82D807A8(ctx(), base());  // took nothing: no line
  const std::vector<std::string> lines = Lines();
  std::vector<std::string> r_lines;
  for (const std::string& line : lines) {
    if (line.rfind("R ", 0) == 0)
      r_lines.push_back(line);
  }
  ASSERT_EQ(r_lines.size(), 2u) << AllLines();
  EXPECT_EQ(r_lines[0].substr(0, 34), "R 400 t 12345678>12345679 82A01234");
  EXPECT_EQ(r_lines[1].substr(0, 34), "R 400 s 12345679>1234567A 82B00000");
}

TEST_F(LockstepHook, AnHLineListsTheRecordsOfTheObject) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("qel_coop_rand_log", "true"));
  lockstep_.SetFrame(12);
  const uint32_t object = lockstep_.character(1);
  const uint32_t records = env_.Alloc(80 * 10);
  env_.Write32(object + 0x728, records);
  env_.Write32(object + 0x72C, 9);
  env_.Write32(object + 0x738, 4);
  env_.Write32(records, lockstep_.character(0));
  env_.Write32(records + 4, 0xABCD);
  ctx().r3.u64 = object;
  sub_82501B60(ctx(), base());
  std::string h;
  for (const std::string& line : Lines()) {
    if (line.rfind("H ", 0) == 0)
      h = line;
  }
  EXPECT_EQ(h.rfind("H 12 QELCharacter_1 n=9 m=4 | QELCharacter_0 0000ABCD 00000000", 0), 0u) << h;
  size_t records_written = 0;
  for (size_t at = h.find(" ;"); at != std::string::npos; at = h.find(" ;", at + 1))
    ++records_written;
  EXPECT_EQ(records_written, 8u);
}

}  // namespace
