// The post-process switches over the fixture's players and chains, and the split-screen skip.
#include "sim/post_process.h"

#include <title/post_process.h>

#include "base/shared_state.h"
#include "sim_fixture.h"

namespace {

using Kind = title::fixtures::PostProcessChains::Kind;

// Gives the first local player's main chain one effect of each kind, all enabled, with a motion
// blur strength of 2. Tests change the settings and then call Frame() to have them applied.
class Effects : public sim_test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_TRUE(chains_.ok());
    player_ = players_.AddLocalPlayer(0).local_player;
    chain_ = chains_.MainChain(player_);
    aa_ = chains_.AddEffect(chain_, Kind::kEdgeAntialiasing, true);
    dof_ = chains_.AddEffect(chain_, Kind::kDepthOfField, true);
    blur_ = chains_.AddEffect(chain_, Kind::kMotionBlur, true, 2.0f);
    other_ = chains_.AddEffect(chain_, Kind::kOther, true);
  }

  void Frame() { qel::effects::ApplyPostProcessSettings(ctx(), base()); }

  title::fixtures::PostProcessChains chains_{env_, world_, players_};
  uint32_t player_ = 0;
  uint32_t chain_ = 0;
  uint32_t aa_ = 0, dof_ = 0, blur_ = 0, other_ = 0;
};

// Until a setting leaves its default the effects are not even looked at: the state they are
// first seen in is the one at the first change.
TEST_F(Effects, AtTheDefaultsNothingIsTouchedAndTheFirstChangeTakesTheFirstSeenState) {
  // 200 frames are more than three of the 60-frame intervals at which settings are applied again,
  // so an early look at the effects would have happened by now.
  for (int i = 0; i < 200; ++i)
    Frame();
  chains_.SetFlags(dof_, 0x5u);  // the game turns its depth of field off
  FLAGS_qel_depth_of_field_storage_().Store(false);
  Frame();
  // Switching back on restores the state first seen, and the game had cleared the bit before that,
  // so the effect stays off.
  FLAGS_qel_depth_of_field_storage_().Store(true);
  Frame();
  EXPECT_FALSE(chains_.Enabled(dof_)) << "first seen disabled";
  EXPECT_TRUE(chains_.Enabled(aa_));
  EXPECT_EQ(chains_.Strength(blur_), 2.0f);
}

TEST_F(Effects, DepthOfFieldOffClearsTheBitWithinAFrameAndOnRestoresIt) {
  FLAGS_qel_depth_of_field_storage_().Store(false);
  Frame();
  EXPECT_FALSE(chains_.Enabled(dof_));
  // The other flag bits must survive, since the switch owns just this one.
  EXPECT_EQ(chains_.Flags(dof_), 0x5u) << "only bit 30";
  EXPECT_TRUE(chains_.Enabled(aa_));
  EXPECT_TRUE(chains_.Enabled(other_));
  FLAGS_qel_depth_of_field_storage_().Store(true);
  Frame();
  EXPECT_TRUE(chains_.Enabled(dof_));
  // The defaults keep being applied every 60 frames: an effect that appears later is set.
  FLAGS_qel_antialiasing_storage_().Store(0);
  Frame();
  EXPECT_FALSE(chains_.Enabled(aa_));
  // This effect joins after the setting was applied, and no setting changes again, so only the
  // regular repeat can reach it.
  const uint32_t late = chains_.AddEffect(chain_, Kind::kEdgeAntialiasing, true, 0.0f, 2);
  // The 59 frames stop just short of the repeat; the single frame after them is the 60th.
  for (int i = 0; i < 59; ++i)
    Frame();
  EXPECT_TRUE(chains_.Enabled(late));
  Frame();
  EXPECT_FALSE(chains_.Enabled(late));
}

struct BlurCase {
  double setting;
  float strength;
  bool enabled;
};

TEST_F(Effects, MotionBlurScalesTheFirstSeenStrength) {
  // Each result is the first seen strength of 2 times the setting, held between 0 and 2: 2.5 gives
  // 4, and -1 gives 0. A strength of 0 also clears the enabled bit. Going from 0 to 1.5 must still
  // give 3, which would fail if the current strength were scaled.
  const BlurCase cases[] = {{0.5, 1.0f, true}, {0.0, 0.0f, false}, {1.5, 3.0f, true},
                            {2.5, 4.0f, true}, {1.0, 2.0f, true},  {-1.0, 0.0f, false}};
  for (const BlurCase& c : cases) {
    FLAGS_qel_motion_blur_storage_().Store(c.setting);
    Frame();
    EXPECT_EQ(chains_.Strength(blur_), c.strength) << c.setting;
    EXPECT_EQ(chains_.Enabled(blur_), c.enabled) << c.setting;
  }
}

TEST_F(Effects, AntialiasingOneAndTwoKeepTheGamesBitAndZeroClearsIt) {
  // Zero comes before each of the other values, so 1 and 2 have to bring the bit back rather than
  // just leave it set.
  for (auto [setting, enabled] : {std::pair{0, false}, {2, true}, {0, false}, {1, true}}) {
    FLAGS_qel_antialiasing_storage_().Store(setting);
    Frame();
    EXPECT_EQ(chains_.Enabled(aa_), enabled) << setting;
  }
}

TEST_F(Effects, SplitScreenWiderThan169TurnsMotionBlurOffAndSkipsTheGamesCall) {
  players_.AddLocalPlayer(1);
  FLAGS_qel_motion_blur_storage_().Store(1.5);
  // 1280 / 544 is about 2.35, wider than 16:9 at about 1.78.
  qel::shared::SetRenderSize({1280, 544});
  Frame();
  EXPECT_EQ(chains_.Strength(blur_), 0.0f);
  EXPECT_FALSE(chains_.Enabled(blur_));
  // The skip depends on the return address, so only the call from this place is left out; r3 must
  // come back with the value it went in with.
  ctx().lr = 0x82615374;
  ctx().r3.u64 = 99;
  sub_823B0F30(ctx(), base());
  EXPECT_EQ(title::BodyCalls(0x823B0F30), 0u);
  EXPECT_EQ(ctx().r3.u64, 99u);
  // The same function called with another return address still runs its body.
  ctx().lr = 0x82615378;
  sub_823B0F30(ctx(), base());
  EXPECT_EQ(title::BodyCalls(0x823B0F30), 1u);

  // 1280 / 720 is exactly 16:9, which does not count as wider: the blur returns at 2 * 1.5 = 3,
  // and the call skipped before now runs.
  qel::shared::SetRenderSize({1280, 720});
  Frame();
  EXPECT_EQ(chains_.Strength(blur_), 3.0f);
  EXPECT_TRUE(chains_.Enabled(blur_));
  ctx().lr = 0x82615374;
  sub_823B0F30(ctx(), base());
  EXPECT_EQ(title::BodyCalls(0x823B0F30), 2u);
}

TEST_F(Effects, AnEffectTheGameDisabledBeforeItWasSeenStaysDisabled) {
  // The bit is already clear when the effect is first seen, so switching the setting on must not
  // enable it.
  const uint32_t off = chains_.AddEffect(chain_, Kind::kDepthOfField, false, 0.0f, 3);
  for (bool dof : {false, true, false, true}) {
    FLAGS_qel_depth_of_field_storage_().Store(dof);
    Frame();
    EXPECT_FALSE(chains_.Enabled(off));
  }
}

TEST_F(Effects, ChainsAndEffectsAreWalkedUpToTheirLimits) {
  std::vector<uint32_t> extra_effects;
  for (int i = 0; i < 10; ++i) {
    const uint32_t chain = chains_.AddExtraChain(player_);
    extra_effects.push_back(
        chains_.AddEffect(chain, Kind::kDepthOfField, true, 0.0f, 10 + static_cast<uint32_t>(i)));
  }
  const uint32_t crowded = chains_.AddExtraChain(player_);
  std::vector<uint32_t> many;
  for (int i = 0; i < 70; ++i)
    many.push_back(
        chains_.AddEffect(chain_, Kind::kDepthOfField, true, 0.0f, 100 + static_cast<uint32_t>(i)));
  (void)crowded;
  FLAGS_qel_depth_of_field_storage_().Store(false);
  Frame();
  // Effects on the first eight extra chains are switched off; those on the ninth and tenth lie
  // past the limit and keep their bit.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(chains_.Enabled(extra_effects[static_cast<size_t>(i)]), i >= 8) << "chain " << i;
  // The main chain already held four effects: 60 of the 70 are within its first 64.
  for (int i = 0; i < 70; ++i)
    EXPECT_EQ(chains_.Enabled(many[static_cast<size_t>(i)]), i >= 60) << "effect " << i;
}

}  // namespace
