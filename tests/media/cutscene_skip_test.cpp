// The cutscene skip: the movie player's rules for ending a movie (a key, the startup logos, the
// automatic skip, the partner's SKIP), the matinee tracking and the game's "CANCELMATINEE", and
// the key listener on a game window.
#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "media/cutscene_skip.h"
#include "media_fixture.h"

namespace {

using media_test::Advance;
using media_test::kMs;
using media_test::kSecond;
using title::fixtures::MediaObjects;

class CutsceneSkipTest : public media_test::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    FLAGS_qel_skip_startup_movies_storage_().Store(false);
    FLAGS_qel_auto_skip_cutscenes_storage_().Store(false);
  }
  // One call of the movie player at a frame; true when the movie was ended (its frame count
  // became the frame).
  bool PlayFrame(const MediaObjects::Movie& movie, uint32_t frame) {
    const uint32_t count = media_.FrameCount(movie);
    media_.SetFrame(movie, frame);
    ctx().r3.u64 = movie.player;
    sub_82BF3EA8(ctx(), base());
    return media_.FrameCount(movie) != count;
  }
  void Frame() { qel::skip::CinematicSkip(ctx(), base()); }
};

// One movie rule: the movie, when the key comes, and where the movie stands when it is asked.
struct MovieRule {
  const char* name;
  bool loops;
  int32_t startup_index;
  bool startup_setting;
  bool player_at_start;  // the engine has a ready local player when the movie starts
  uint32_t key_frame;    // 0: no key
  int64_t key_age_ns;    // how long before the asked frame the key came
  uint32_t asked_frame;
  bool ended;
};

class MovieRuleTest : public CutsceneSkipTest, public ::testing::WithParamInterface<MovieRule> {};

TEST_P(MovieRuleTest, EndsTheMovieOnlyWhereTheRulesSay) {
  const MovieRule& rule = GetParam();
  FLAGS_qel_skip_startup_movies_storage_().Store(rule.startup_setting);
  if (rule.player_at_start)
    players_.AddLocalPlayer(0);
  MediaObjects::Movie movie =
      media_.AddMoviePlayer(1000, rule.loops, rule.startup_index, rule.startup_index >= 0 ? 3 : 0);
  EXPECT_FALSE(PlayFrame(movie, 1));
  if (!rule.player_at_start)
    players_.AddLocalPlayer(0);  // the level's player arrives during the movie
  if (rule.key_frame) {
    EXPECT_FALSE(PlayFrame(movie, rule.key_frame));
    qel::skip::RequestSkip();
    if (rule.key_frame < 8) {
      EXPECT_FALSE(PlayFrame(movie, rule.key_frame)) << "a request waits in the first 8 frames";
    }
    Advance(rule.key_age_ns);
  }
  EXPECT_EQ(PlayFrame(movie, rule.asked_frame), rule.ended) << rule.name;
  if (rule.ended) {
    EXPECT_EQ(media_.FrameCount(movie), rule.asked_frame);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MovieRuleTest,
    ::testing::Values(
        MovieRule{"a key in the first frames ends the movie at frame 8", false, -1, false, false, 3,
                  100 * kMs, 8, true},
        MovieRule{"a key older than half a second when frame 8 comes is dropped", false, -1, false,
                  false, 3, 600 * kMs, 8, false},
        MovieRule{"a startup movie ends at frame 8 without a key", false, 0, true, true, 0, 0, 8,
                  true},
        MovieRule{"the last startup movie ends at frame 8 too", false, 2, true, true, 0, 0, 8,
                  true},
        MovieRule{"a startup movie waits for frame 8", false, 1, true, true, 0, 0, 7, false},
        MovieRule{"a startup movie ends on a key without the setting", false, 1, false, true, 20,
                  10 * kMs, 20, true},
        MovieRule{"a looping movie is left alone", true, -1, true, false, 20, 10 * kMs, 20, false},
        MovieRule{"before frame 300 the start's controller cannot end it", false, -1, false, true,
                  100, 10 * kMs, 100, false},
        MovieRule{"from frame 300 the start's controller ends it", false, -1, false, true, 300,
                  10 * kMs, 300, true},
        MovieRule{"a controller that came during the movie ends it early", false, -1, false, false,
                  50, 10 * kMs, 50, true}),
    [](const ::testing::TestParamInfo<MovieRule>& info) { return std::to_string(info.index); });

TEST_F(CutsceneSkipTest, WithoutAReadyControllerAMovieKeepsTheRequest) {
  title::fixtures::GamePlayers::Player player = players_.AddLocalPlayer(0);
  env_.Write32(player.controller + 0x210, 0);
  MediaObjects::Movie movie = media_.AddMoviePlayer(1000);
  PlayFrame(movie, 1);
  qel::skip::RequestSkip();
  EXPECT_FALSE(PlayFrame(movie, 400));
  // The request was not taken: the controller gets ready, and the same request ends the movie.
  env_.Write32(player.controller + 0x210, player.holder);
  Advance(100 * kMs);
  EXPECT_TRUE(PlayFrame(movie, 401));
}

TEST_F(CutsceneSkipTest, AutomaticSkipEndsEveryMovieButNotInItsFirstFrames) {
  FLAGS_qel_auto_skip_cutscenes_storage_().Store(true);
  MediaObjects::Movie movie = media_.AddMoviePlayer(500, false, 1, 3);
  EXPECT_FALSE(PlayFrame(movie, 1));
  EXPECT_FALSE(PlayFrame(movie, 7));
  EXPECT_TRUE(PlayFrame(movie, 8));
  EXPECT_EQ(
      LastSkipLine(), "movie: player=" + [&] {
        char text[16];
        std::snprintf(text, sizeof(text), "%08X", movie.player);
        return std::string(text);
      }() + " frame 8/500 index 1/3 -> ended");
}

TEST_F(CutsceneSkipTest, LoopingMovieTakesTheKeyAndLogsIt) {
  MediaObjects::Movie movie = media_.AddMoviePlayer(90, true, 0, 3);
  PlayFrame(movie, 1);
  qel::skip::RequestSkip();
  EXPECT_FALSE(PlayFrame(movie, 30));
  EXPECT_NE(LastSkipLine().find("frame 30/90 index 0/3 looping: left alone"), std::string::npos);
  // Taken: the next frame sees no request.
  const size_t lines = SkipLog().size();
  EXPECT_FALSE(PlayFrame(movie, 31));
  EXPECT_EQ(SkipLog().size(), lines);
}

TEST_F(CutsceneSkipTest, MovieAtItsLastFrameIsLoggedButUnchanged) {
  MediaObjects::Movie movie = media_.AddMoviePlayer(120, false, 0, 3);
  PlayFrame(movie, 1);
  qel::skip::RequestSkip();
  EXPECT_FALSE(PlayFrame(movie, 120));
  EXPECT_EQ(media_.FrameCount(movie), 120u);
  EXPECT_NE(LastSkipLine().find("frame 120/120 index 0/3 -> ended"), std::string::npos);
}

TEST_F(CutsceneSkipTest, PartnerSkipWithinSixHundredFramesEndsTheNextMovieWithinTwentySeconds) {
  players_.StartNetworkGame(2, 0, 1);
  players_.SetLockstepFrame(5000);
  qel::skip::OnPartnerSkipped(5601);  // 601 frames away: another game
  EXPECT_EQ(LastSkipLine(),
            "movie: a player skipped on frame 5601, this game is on 5000 (not the partner)");
  MediaObjects::Movie movie = media_.AddMoviePlayer(900);
  EXPECT_FALSE(PlayFrame(movie, 1));
  EXPECT_FALSE(PlayFrame(movie, 3));

  qel::skip::OnPartnerSkipped(4400);  // 600 frames behind
  EXPECT_EQ(LastSkipLine(), "movie: a player skipped on frame 4400, this game is on 5000");
  // A looping movie leaves the partner's skip stored for the next movie.
  MediaObjects::Movie loop = media_.AddMoviePlayer(60, true);
  EXPECT_FALSE(PlayFrame(loop, 2));
  Advance(19 * kSecond);
  // Even in the first 8 frames and without the controller rules.
  EXPECT_TRUE(PlayFrame(movie, 3));
  EXPECT_NE(LastSkipLine().find("frame 3/900 index -1/0 -> ended (the partner skipped)"),
            std::string::npos);

  qel::skip::OnPartnerSkipped(5000);
  Advance(21 * kSecond);
  media_.NextMovie(movie, 900);
  EXPECT_FALSE(PlayFrame(movie, 3)) << "a partner skip older than 20 s is dropped";
}

TEST_F(CutsceneSkipTest, PartnerSkipOutsideACoopGameIsIgnored) {
  players_.SetLockstepFrame(10);
  qel::skip::OnPartnerSkipped(10);
  EXPECT_TRUE(SkipLog().empty());
  MediaObjects::Movie movie = media_.AddMoviePlayer(900);
  EXPECT_FALSE(PlayFrame(movie, 3));
}

TEST_F(CutsceneSkipTest, MatineeIsLeftAloneInANetworkGame) {
  players_.StartNetworkGame(2, 0, 1);
  media_.PublishInterpClass();
  uint32_t matinee = media_.AddMatinee("SeqAct_Interp", "Main_Sequence", true);
  qel::skip::RequestSkip();
  Frame();
  EXPECT_EQ(LastSkipLine(), "matinee: left alone in a network game");
  EXPECT_EQ(title::BodyCalls(qel::skip::kLocalPlayerCommandHandler), 0u);
  EXPECT_EQ(media_.MatineeFlags(matinee), MediaObjects::kInterpPlaying);
  // The automatic skip does not look at cinematics there at all.
  FLAGS_qel_auto_skip_cutscenes_storage_().Store(true);
  media_.SetCinematicMode(players_.AddLocalPlayer(0).controller, true);
  Advance(2 * kSecond);
  Frame();
  EXPECT_EQ(title::BodyCalls(qel::skip::kLocalPlayerCommandHandler), 0u);
}

TEST_F(CutsceneSkipTest, CancelMatineeRunsWithTheFlagsSetAndRestoresThem) {
  title::fixtures::GamePlayers::Player player = players_.AddLocalPlayer(0);
  players_.GiveCommandTable(player);
  // The game makes its SeqAct_Interp class on the first call of its class function.
  title::ScriptBody(qel::skip::kMakeSeqActInterpClass,
                    [&](PPCContext&, uint8_t*) { media_.PublishInterpClass(); });
  uint32_t playing = media_.AddMatinee("SeqAct_Interp", "Main_Sequence", true);
  uint32_t already = media_.AddMatinee("SeqAct_Interp", "Sub_Sequence", true, true);
  uint32_t idle = media_.AddMatinee("SeqAct_Interp", "", false);
  uint32_t quiet_track = media_.AddEventTrack(false);
  uint32_t firing_track = media_.AddEventTrack(true);

  struct Seen {
    uint32_t r1 = 0, r3 = 0, r4 = 0, r5 = 0;
    std::string text;
    uint32_t playing_flags = 0, already_flags = 0, idle_flags = 0;
    bool quiet_fires = false;
  } seen;
  title::ScriptBody(qel::skip::kLocalPlayerCommandHandler, [&](PPCContext& c, uint8_t* b) {
    seen.r1 = c.r1.u32;
    seen.r3 = c.r3.u32;
    seen.r4 = c.r4.u32;
    seen.r5 = c.r5.u32;
    seen.text = qel::guest::ReadText(b, c.r4.u32, 64);
    seen.playing_flags = media_.MatineeFlags(playing);
    seen.already_flags = media_.MatineeFlags(already);
    seen.idle_flags = media_.MatineeFlags(idle);
    seen.quiet_fires = media_.FiresEvents(quiet_track);
    media_.SetPlaying(playing, false);
    media_.SetPlaying(already, false);
    c.r3.u64 = 1;
  });
  ctx().r1.u64 = env_.stack_top() - 0x108;  // not on a 16-byte boundary
  const uint32_t boundary = static_cast<uint32_t>(ctx().r1.u64) & ~15u;
  const uint64_t r1_before = ctx().r1.u64;
  qel::skip::RequestSkip();
  Frame();

  EXPECT_EQ(title::BodyCalls(qel::skip::kMakeSeqActInterpClass), 1u);
  ASSERT_EQ(title::BodyCalls(qel::skip::kLocalPlayerCommandHandler), 1u);
  EXPECT_EQ(seen.text, "CANCELMATINEE");
  EXPECT_EQ(seen.r4, boundary - 512);
  EXPECT_EQ(seen.r1, boundary - 1024);
  EXPECT_EQ(seen.r3, player.local_player + 0x3C);
  EXPECT_EQ(seen.r5, 0u);
  EXPECT_EQ(seen.playing_flags, MediaObjects::kInterpPlaying | MediaObjects::kInterpSkippable);
  EXPECT_EQ(seen.already_flags, MediaObjects::kInterpPlaying | MediaObjects::kInterpSkippable);
  EXPECT_EQ(seen.idle_flags, 0u);
  EXPECT_TRUE(seen.quiet_fires);
  // Afterwards only the game's own settings remain.
  EXPECT_EQ(media_.MatineeFlags(playing), 0u);
  EXPECT_EQ(media_.MatineeFlags(already), MediaObjects::kInterpSkippable);
  EXPECT_FALSE(media_.FiresEvents(quiet_track));
  EXPECT_TRUE(media_.FiresEvents(firing_track));
  EXPECT_EQ(ctx().r1.u64, r1_before);
  char expected[256];
  std::snprintf(expected, sizeof(expected),
                "matinee: local player=%08X controller=%08X playing=2 (marked skippable 1, event "
                "tracks 1) exec=1 -> still playing 0",
                player.local_player, player.controller);
  EXPECT_EQ(LastSkipLine(), expected);
}

TEST_F(CutsceneSkipTest, SkipRequestDuringAMovieIsLeftForTheMoviePlayer) {
  title::fixtures::GamePlayers::Player player = players_.AddLocalPlayer(0);
  players_.GiveCommandTable(player);
  media_.PublishInterpClass();
  media_.AddMatinee("SeqAct_Interp", "Main_Sequence", true);
  MediaObjects::Movie movie = media_.AddMoviePlayer(900, false, 0, 3);
  PlayFrame(movie, 1);
  qel::skip::RequestSkip();
  Frame();
  EXPECT_EQ(title::BodyCalls(qel::skip::kLocalPlayerCommandHandler), 0u);
  EXPECT_TRUE(PlayFrame(movie, 20));
  // With no movie for a quarter second, a request goes to the matinees.
  Advance(300 * kMs);
  qel::skip::RequestSkip();
  Frame();
  EXPECT_EQ(title::BodyCalls(qel::skip::kLocalPlayerCommandHandler), 1u);
}

TEST_F(CutsceneSkipTest, NothingPlayingIsLoggedAndNoLocalPlayerMeansNoCommand) {
  media_.PublishInterpClass();
  qel::skip::RequestSkip();
  Frame();
  EXPECT_EQ(LastSkipLine(), "matinee: none playing");
  uint32_t matinee = media_.AddMatinee("SeqAct_Interp", "Main_Sequence", true);
  Advance(kSecond);
  qel::skip::RequestSkip();
  Frame();
  EXPECT_EQ(title::BodyCalls(qel::skip::kLocalPlayerCommandHandler), 0u);
  EXPECT_EQ(LastSkipLine(),
            "matinee: local player=00000000 controller=00000000 playing=1 (marked skippable 1, "
            "event tracks 0) exec=0 -> still playing 1");
  EXPECT_EQ(media_.MatineeFlags(matinee), MediaObjects::kInterpPlaying);
}

TEST_F(CutsceneSkipTest, AutomaticSkipCancelsCinematicModeOnceASecond) {
  FLAGS_qel_auto_skip_cutscenes_storage_().Store(true);
  title::fixtures::GamePlayers::Player player = players_.AddLocalPlayer(0);
  players_.GiveCommandTable(player);
  media_.PublishInterpClass();
  media_.AddMatinee("SeqAct_Interp", "Main_Sequence", true);
  Frame();
  EXPECT_EQ(title::BodyCalls(qel::skip::kLocalPlayerCommandHandler), 0u);
  media_.SetCinematicMode(player.controller, true);
  Advance(kSecond);
  Frame();
  EXPECT_EQ(title::BodyCalls(qel::skip::kLocalPlayerCommandHandler), 1u);
  Advance(500 * kMs);
  Frame();
  EXPECT_EQ(title::BodyCalls(qel::skip::kLocalPlayerCommandHandler), 1u);
  Advance(500 * kMs);
  Frame();
  EXPECT_EQ(title::BodyCalls(qel::skip::kLocalPlayerCommandHandler), 2u);
}

TEST_F(CutsceneSkipTest, TrackingFollowsMainSequenceMatineesAndRecentEndsAfterSixtySeconds) {
  media_.PublishInterpClass();
  uint32_t side = media_.AddMatinee("SeqAct_Interp", "Side_Sequence", true);
  Frame();
  EXPECT_TRUE(qel::skip::CinematicPlaying());
  EXPECT_FALSE(qel::skip::CinematicRecent());
  uint32_t main = media_.AddMatinee("SeqAct_Interp", "Main_Sequence", true);
  Advance(100 * kMs);
  Frame();  // within the pause: no pass
  EXPECT_FALSE(qel::skip::CinematicRecent());
  Advance(200 * kMs);
  Frame();
  EXPECT_TRUE(qel::skip::CinematicRecent());
  char start[96];
  std::snprintf(start, sizeof(start),
                "cinematic: matinee start %08X SeqAct_Interp (in Main_Sequence)", main);
  EXPECT_EQ(LastSkipLine(), start);
  Advance(59 * kSecond);
  Frame();
  EXPECT_TRUE(qel::skip::CinematicRecent());
  Advance(2 * kSecond);
  Frame();
  EXPECT_FALSE(qel::skip::CinematicRecent()) << "60 s after the start, even while it plays";
  EXPECT_TRUE(qel::skip::CinematicPlaying());
  media_.SetPlaying(main, false);
  media_.SetPlaying(side, false);
  Advance(kSecond);
  Frame();
  EXPECT_FALSE(qel::skip::CinematicPlaying());
  std::snprintf(start, sizeof(start),
                "cinematic: matinee end %08X SeqAct_Interp (in Main_Sequence)", main);
  EXPECT_EQ(LastSkipLine(), start);
}

TEST_F(CutsceneSkipTest, MoviePlayingIsAQuarterSecondOfNonLoopingMovie) {
  MediaObjects::Movie loop = media_.AddMoviePlayer(60, true);
  PlayFrame(loop, 5);
  EXPECT_FALSE(qel::skip::MoviePlaying());
  MediaObjects::Movie movie = media_.AddMoviePlayer(600);
  PlayFrame(movie, 5);
  EXPECT_TRUE(qel::skip::MoviePlaying());
  Advance(251 * kMs);
  EXPECT_FALSE(qel::skip::MoviePlaying());
}

// The key listener on a window of the runtime: Space and Enter in the focused window only, and
// no auto-repeat.
TEST_F(CutsceneSkipTest, KeyListenerTakesFreshSpaceAndEnterInTheFocusedWindow) {
  setenv("REX_VIDEO_DRIVER", "offscreen", 1);
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  std::unique_ptr<rex::ui::Window> window = rex::ui::Window::Create(context, "game", 640, 360);
  ASSERT_TRUE(window && window->Open());
  qel::skip::AttachKeyListener(window.get());
  qel::skip::AttachKeyListener(window.get());  // once only
  MediaObjects::Movie movie = media_.AddMoviePlayer(900, false, 0, 3);
  PlayFrame(movie, 1);
  auto press = [&](uint32_t key, bool repeat) {
    rex::ui::KeyEvent event;
    event.window = window.get();
    event.virtual_key = key;
    event.is_repeat = repeat;
    window->DeliverKey(event, true);
  };
  window->DeliverFocus(false);
  press(0x0D, false);
  EXPECT_FALSE(PlayFrame(movie, 10)) << "no focus";
  window->DeliverFocus(true);
  press(0x0D, true);
  press(0x41, false);
  EXPECT_FALSE(PlayFrame(movie, 11)) << "auto-repeat and other keys";
  press(0x20, false);
  EXPECT_TRUE(PlayFrame(movie, 12));
}

}  // namespace
