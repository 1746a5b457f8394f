// The game loop's per-frame dispatch reaches the media modules: a skip request cancels the
// playing matinee in that frame, and a changed music volume is sent to the game's bus setter.
#include <gtest/gtest.h>

#include "media/audio_settings.h"
#include "media/cutscene_skip.h"
#include "media_fixture.h"

namespace {

class FrameCallsTest : public media_test::MediaTest {};

TEST_F(FrameCallsTest, TheFrameStepRunsTheCinematicSkipAndTheBusVolumes) {
  title::fixtures::GamePlayers::Player player = players_.AddLocalPlayer(0);
  players_.GiveCommandTable(player);
  media_.PublishInterpClass();
  media_.AddMatinee("SeqAct_Interp", "Main_Sequence", true);
  double music = -1.0;
  title::ScriptBody(0x830D7B60, [&](PPCContext& c, uint8_t*) { music = c.f1.f64; });
  ctx().r3.u64 = qel::audio::kBuses[0].hash;
  ctx().r5.u64 = qel::audio::kGameLevelObject;
  ctx().f1.f64 = 60.0;
  sub_830D7B60(ctx(), base());
  music = -1.0;

  qel::skip::RequestSkip();
  FLAGS_qel_volume_music_storage_().Store(0.0);
  sub_8276EB90(ctx(), base());
  EXPECT_EQ(title::BodyCalls(qel::skip::kLocalPlayerCommandHandler), 1u);
  EXPECT_EQ(music, 0.0);
  EXPECT_EQ(title::BodyCalls(0x8276EB90), 1u);
}

}  // namespace
