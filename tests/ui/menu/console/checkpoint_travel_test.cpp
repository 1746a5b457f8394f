// The console's checkpoint machinery on the fixture kit's game and the test's clock: travel and
// its limits, the checkpoint command backing out of the front-end menus, the start checkpoint,
// the recent-load answer, the travel list and the travel override's co-op start checkpoint.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "guest/guest_memory.h"

namespace console_test {
namespace {

// Commands go in through Run, the clock moves with Step and StepFor, and the results are read from
// the fixture's recorded travels, key scripts, movie skips and log lines. GameTravels enters from
// the other side, calling the travel function as the game does, so the override sees travels that
// no command asked for. The derived fixtures store a setting or start a network game before the
// first step. What the console remembers for a whole run, such as a used co-op rewrite, lasts
// until the seam resets it, so the order of calls within a test matters.
class CheckpointTest : public ConsoleTest {
 protected:
  // Runs the game's travel function as the game calls it: r3 the target, r4 a string record of
  // the URL, built in guest memory of its own.
  uint64_t GameTravels(const std::string& url, uint32_t count_override = 0) {
    const uint32_t text = env_.Alloc(static_cast<uint32_t>(url.size()) + 1);
    // The record starts with the address of the text, followed by its length counting the ending
    // zero: "Map1" is stored with 5.
    const uint32_t record = env_.Alloc(12);
    std::memcpy(qel::guest::HostAddress(env_.base(), text), url.data(), url.size());
    env_.Write32(record, text);
    // Zero means the true length. Any other value puts a false count in the record, to test one
    // that cannot be read.
    env_.Write32(record + 4,
                 count_override ? count_override : static_cast<uint32_t>(url.size()) + 1);
    PPCContext& ctx = env_.context();
    ctx.r3.u64 = game_.travel_target();
    ctx.r4.u64 = record;
    sub_824A79E0(ctx, env_.base());
    // r3 carries the first argument in and the result out, so it is read only after the call.
    return ctx.r3.u64;
  }
  std::vector<int64_t> ScriptTimes(const std::string& text) const {
    std::vector<int64_t> times;
    for (const Script& s : scripts) {
      // Times are given from kStart, so expected values can be written as time elapsed in the
      // test.
      if (s.text == text)
        times.push_back(s.at - kStart);
    }
    return times;
  }
};

TEST_F(CheckpointTest, TravelGoesThroughTheOverrideWithTheTargetAndAStringRecord) {
  Run("travel MyMap?Game=1");
  ASSERT_EQ(game_.travels().size(), 1u);
  const auto& call = game_.travels()[0];
  EXPECT_EQ(call.url, "MyMap?Game=1");
  EXPECT_EQ(call.r3, game_.travel_target());
  // The record lies 256 bytes above the r1 of the call (1024 - 768). The stack grows down from r1,
  // so the called function's own frames do not overwrite it.
  EXPECT_EQ(call.r4, S() - 768);
  EXPECT_EQ(call.r1, S() - 1024);
  // The OR is zero only if all three registers are zero.
  EXPECT_EQ(call.r5 | call.r6 | call.r7, 0u);
  EXPECT_EQ(game_.live_strings(), 0);
  EXPECT_EQ(qel::console::TravelEvents(), (std::vector<std::string>{"MyMap?Game=1"}));
  EXPECT_TRUE(LastEntry().ok);
  // The event line comes first because the override writes it during the call; the command adds
  // its own line afterwards.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "travel event (frame 0, 0 player(s) in session): MyMap?Game=1",
                            "travel: MyMap?Game=1 (target " + Hex(game_.travel_target()) + ")"}));
}

TEST_F(CheckpointTest, AUrlOf400CharactersTravelsAndOneOf401OrOneWithoutATargetDoesNot) {
  const std::string url400(400, 'u');
  EXPECT_TRUE(qel::console::Travel(env_.context(), env_.base(), url400));
  EXPECT_FALSE(qel::console::Travel(env_.context(), env_.base(), url400 + "u"));
  EXPECT_EQ(TravelUrls(), (std::vector<std::string>{url400}));
  game_.DropTravelTarget();
  Run("travel Somewhere");
  EXPECT_EQ(TravelUrls().size(), 1u);
  EXPECT_EQ(LastEntry().answer, "no travel target");
  EXPECT_FALSE(LastEntry().ok);
  // A missing target and a URL that is too long share one log line, so the same wording is
  // expected for both.
  EXPECT_TRUE(
      Logged("travel: no target (world " + Hex(players_.world()) + ") or bad URL: Somewhere"));
  EXPECT_TRUE(Logged("travel: no target (world " + Hex(players_.world()) +
                     ") or bad URL: " + url400 + "u"));
}

TEST_F(CheckpointTest, ARecentLoadIsOneWhoseTravelWasMadeLessThan30SecondsAgo) {
  EXPECT_FALSE(qel::console::CheckpointLoadRecent());
  Run("checkpoint 01_01");
  EXPECT_TRUE(qel::console::CheckpointLoadRecent());
  // One nanosecond-sized unit of the clock short of 30 seconds still counts as recent, and exactly
  // 30 seconds does not.
  now += 30 * kSecond - 1;
  EXPECT_TRUE(qel::console::CheckpointLoadRecent());
  now += 1;
  EXPECT_FALSE(qel::console::CheckpointLoadRecent());
  game_.DropTravelTarget();
  Run("checkpoint 01_02");
  // The first load is already too old here, so a true answer could come only from the failed one.
  // A load without a travel is not remembered.
  EXPECT_FALSE(qel::console::CheckpointLoadRecent());
  EXPECT_EQ(LastEntry().answer, "no travel target");
}

TEST_F(CheckpointTest, OnAFrontEndSubMenuTheCommandPressesBEvery1200MsAndLoadsAt10Seconds) {
  qel::menumouse::StoreTopCheck(true, "VMRScreens.F07_Options");
  Run("checkpoint 05_02");
  EXPECT_EQ(LastEntry().answer, "back to the main menu first");
  // The order was accepted and is pending, so the entry is ok although nothing has travelled yet.
  EXPECT_TRUE(LastEntry().ok);
  Step();
  StepFor(9900 * kMs, 100 * kMs);
  std::vector<int64_t> expected;
  // Nine presses fit: the last is at 8 * 1200 ms = 9.6 s, and the next would be due at 10.8 s,
  // after the 10 second limit.
  for (int64_t i = 0; i < 9; ++i)
    expected.push_back(i * 1200 * kMs);  // 0, 1.2, ... 9.6 s
  EXPECT_EQ(ScriptTimes("b"), expected);
  EXPECT_TRUE(game_.travels().empty());
  StepFor(100 * kMs, 100 * kMs);  // 10 s after the order
  EXPECT_EQ(TravelUrls(), (std::vector<std::string>{kCheckpointUrl + "05_02"}));
  // Running on shows that the load ended the order: no more presses and no second travel.
  StepFor(3 * kSecond, 100 * kMs);
  EXPECT_EQ(ScriptTimes("b").size(), 9u);
  EXPECT_EQ(game_.travels().size(), 1u);
  // The delayed load is part of the first command and adds no history entry of its own.
  EXPECT_EQ(qel::console::History().size(), 1u);
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{
                "checkpoint 05_02: backing out of VMRScreens.F07_Options to the main menu first",
                "travel event (frame 0, 0 player(s) in session): " + kCheckpointUrl + "05_02",
                "travel: " + kCheckpointUrl + "05_02 (target " + Hex(game_.travel_target()) + ")",
                "checkpoint 05_02: from VMRScreens.F07_Options"}));
}

TEST_F(CheckpointTest, TheLoadFollows1200MsAfterTheLastPressOnceTheMainMenuIsUp) {
  qel::menumouse::StoreTopCheck(true, "VMRScreens.F07_Options");
  Run("checkpoint 05_02");
  // No step runs at the moment of the order here, so the first press falls on the first step, at
  // 0.1 s.
  StepFor(1500 * kMs, 100 * kMs);  // presses at 0.1 s and 1.3 s
  EXPECT_EQ(ScriptTimes("b"), (std::vector<int64_t>{100 * kMs, 1300 * kMs}));
  qel::menumouse::StoreTopCheck(true, "VMRScreens.F01_MainMenu");
  // Reaching the main menu is not enough by itself: the load waits until 1.2 s after the press at
  // 1.3 s, which is 2.5 s.
  StepFor(900 * kMs, 100 * kMs);  // to 2.4 s: 1.1 s after the last press
  EXPECT_TRUE(game_.travels().empty());
  StepFor(100 * kMs, 100 * kMs);
  EXPECT_EQ(TravelUrls(), (std::vector<std::string>{kCheckpointUrl + "05_02"}));
  EXPECT_TRUE(Logged("checkpoint 05_02: from VMRScreens.F01_MainMenu"));
  StepFor(5 * kSecond, 100 * kMs);
  EXPECT_EQ(game_.travels().size(), 1u);
}

TEST_F(CheckpointTest, ASecondCommandReplacesThePendingIdAndRestartsThe10Seconds) {
  qel::menumouse::StoreTopCheck(true, "VMRScreens.F07_Options");
  Run("checkpoint 05_02");
  StepFor(6 * kSecond, 100 * kMs);
  Run("checkpoint 03_01");
  // This is 15.9 s after the first command. Had the limit not restarted, the load would have come
  // 4 s after the second one.
  StepFor(9900 * kMs, 100 * kMs);
  EXPECT_TRUE(game_.travels().empty());
  StepFor(100 * kMs, 100 * kMs);
  EXPECT_EQ(TravelUrls(), (std::vector<std::string>{kCheckpointUrl + "03_01"}));
}

TEST_F(CheckpointTest, OnTheMainMenuTheTitleScreenInALevelOrWithNoMovieTheLoadIsAtOnce) {
  // G02_Lobby is neither the main menu nor the title screen, yet the load does not wait there. The
  // backing out is for menus such as F07_Options, not for every other screen.
  const struct {
    bool found;
    const char* top;
  } cases[] = {{true, "VMRScreens.F01_MainMenu"},
               {true, "VMRScreens.F00_TitleScreen"},
               {true, "VMRScreens.HUD"},
               {true, "VMRScreens.G02_Lobby"},
               {false, ""}};
  for (const auto& c : cases) {
    game_.ClearCalls();
    qel::menumouse::StoreTopCheck(c.found, c.top);
    Run("checkpoint 02_02");
    EXPECT_EQ(game_.travels().size(), 1u) << c.top;
  }
  // Checked once after the loop, as the scripts collect over all the cases: none of them pressed a
  // key.
  EXPECT_TRUE(scripts.empty());
}

class StartCheckpointTest : public CheckpointTest {
 protected:
  void SetUp() override {
    CheckpointTest::SetUp();
    // Stored before the first step, since an empty setting at that step ends the start checkpoint
    // for the run. The extra words show which part of the text reaches the URL.
    FLAGS_qel_start_checkpoint_storage_().Store("02_01 later words");
  }
};

TEST_F(StartCheckpointTest, MoviesAreSkippedStartIsPressedAndTheCheckpointOrderedOnTheClock) {
  movie_playing = true;
  // Thirty steps with a movie playing give three skips, so the limit goes by the clock and not by
  // the steps.
  StepFor(3 * kSecond, 100 * kMs);
  EXPECT_EQ(skips.size(), 3u);  // at most once a second
  for (size_t i = 1; i < skips.size(); ++i)
    EXPECT_GE(skips[i] - skips[i - 1], kSecond);
  movie_playing = false;

  game_.SetTitleUp(true);
  // The next step, 100 ms on, is the first that can see the title, so the wait is counted from
  // there.
  const int64_t up_at = now + 100 * kMs;
  // The last of these 21 steps is exactly 2 s after up_at. The wait must be longer than 2 s, so
  // START comes one step later.
  StepFor(2100 * kMs, 100 * kMs);  // 2 s after the title came up: not yet
  EXPECT_TRUE(ScriptTimes("start").empty());
  StepFor(100 * kMs, 100 * kMs);
  ASSERT_EQ(ScriptTimes("start").size(), 1u);
  EXPECT_GT(ScriptTimes("start")[0] + kStart - up_at, 2 * kSecond);
  StepFor(2100 * kMs, 100 * kMs);  // and again 2 s later while it stays
  EXPECT_EQ(ScriptTimes("start").size(), 2u);

  game_.SetTitleUp(false);
  const int64_t gone_at = now + 100 * kMs;
  StepFor(2100 * kMs, 100 * kMs);  // 2 s after the title went: not yet
  EXPECT_TRUE(game_.travels().empty());
  StepFor(100 * kMs, 100 * kMs);
  // Only the first word of the setting goes into the URL, while the history below keeps the whole
  // text as the command.
  EXPECT_EQ(TravelUrls(), (std::vector<std::string>{kCheckpointUrl + "02_01"}));
  EXPECT_GT(now - gone_at, 2 * kSecond);
  EXPECT_EQ(LastEntry().command, "checkpoint 02_01 later words");

  // Movies are still skipped until the step has finished.
  movie_playing = true;
  const size_t skipped = skips.size();
  StepFor(kSecond, 100 * kMs);
  EXPECT_GT(skips.size(), skipped);
  movie_playing = false;

  // The title screen back over the level: one more START, and the step is done.
  game_.SetTitleUp(true);
  // Five seconds would be enough for two presses at the earlier pace. A single one shows that the
  // step ended with it.
  StepFor(5 * kSecond, 100 * kMs);
  EXPECT_EQ(ScriptTimes("start").size(), 3u);
  movie_playing = true;
  const size_t final_skips = skips.size();
  // A movie that plays on without being skipped is the visible sign that the step has finished.
  StepFor(3 * kSecond, 100 * kMs);
  EXPECT_EQ(skips.size(), final_skips);
  EXPECT_EQ(game_.travels().size(), 1u);
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "start checkpoint: START on the title screen"),
            2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "start checkpoint: START on the title screen over the level"),
            1);
}

TEST_F(StartCheckpointTest, TheOrderedCheckpointGivesUpAfter180Seconds) {
  game_.SetTitleUp(true);
  // More than 2 s with the title up gives the one START, and the same time with it gone orders the
  // checkpoint.
  StepFor(2500 * kMs, 100 * kMs);
  game_.SetTitleUp(false);
  StepFor(2500 * kMs, 100 * kMs);
  ASSERT_EQ(game_.travels().size(), 1u);
  // This passes the 180 second limit while the title is away, so its return below brings no
  // further START.
  StepFor(181 * kSecond, 500 * kMs);
  game_.SetTitleUp(true);
  StepFor(5 * kSecond, 100 * kMs);
  EXPECT_EQ(ScriptTimes("start").size(), 1u);
}

TEST_F(StartCheckpointTest, WithoutALocalPlayerControllerTheTitleIsNotAskedFor) {
  // Clearing this word leaves the local player without a controller. The title query must then not
  // be made at all, rather than be made and answered with no.
  env_.Write32(player_.local_player + 0x40, 0);
  game_.SetTitleUp(true);
  StepFor(5 * kSecond, 100 * kMs);
  EXPECT_EQ(game_.title_queries(), 0u);
  EXPECT_TRUE(scripts.empty());
}

TEST_F(CheckpointTest, AnEmptyStartCheckpointFinishesTheStepAtOnceForTheRun) {
  movie_playing = true;
  Step();
  // The step before this one saw an empty setting and finished, so a value stored later has no
  // effect.
  FLAGS_qel_start_checkpoint_storage_().Store("02_01");
  game_.SetTitleUp(true);
  StepFor(10 * kSecond, 100 * kMs);
  EXPECT_TRUE(skips.empty());
  EXPECT_TRUE(scripts.empty());
  EXPECT_EQ(game_.title_queries(), 0u);
}

TEST_F(CheckpointTest, TheTravelListKeepsTheNewest16AndSkipsRecordsItCannotRead) {
  // One travel more than the list holds, so Map1 is dropped.
  for (int i = 1; i <= 17; ++i)
    GameTravels("Map" + std::to_string(i));
  auto events = qel::console::TravelEvents();
  ASSERT_EQ(events.size(), 16u);
  EXPECT_EQ(events.front(), "Map2");
  EXPECT_EQ(events.back(), "Map17");
  EXPECT_EQ(game_.travels().size(), 17u);

  // 510 characters are the longest URL the list takes. One of 511, or a record with a false count,
  // is left out, so the entry for 510 stays the newest.
  GameTravels(std::string(510, 'm'));
  GameTravels(std::string(511, 'n'));
  GameTravels("Zero", 0xFFFF);
  events = qel::console::TravelEvents();
  EXPECT_EQ(events.back(), std::string(510, 'm'));
  EXPECT_EQ(game_.travels().size(), 20u);  // the game's travel goes ahead unchanged
  // The first 17 travels have indexes 0 to 16 and the 510 characters 17, so 18 is the URL that the
  // list left out.
  EXPECT_EQ(game_.travels()[18].url, std::string(511, 'n'));
}

class CoopStartTest : public CheckpointTest {
 protected:
  void SetUp() override {
    CheckpointTest::SetUp();
    players_.StartNetworkGame(2, 0, 1);
    // Setting this is not enough for a rewrite: the network game started above supplies the second
    // player it also depends on.
    FLAGS_qel_coop_start_checkpoint_storage_().Store("05_00");
  }
};

TEST_F(CoopStartTest, TheFirstCheckpointTravelOfTheRunIsSentToTheSetting) {
  // The cases cover a value replaced up to the next "?", an option added at the end when there is
  // none, an empty value filled in, and a URL without LocalPlayers.
  const struct {
    const char* url;
    const char* rewritten;
  } cases[] = {
      {"Checkpoint?LocalPlayers=2?CheckpointToLoad=02_01?X=1",
       "Checkpoint?LocalPlayers=2?CheckpointToLoad=05_00?X=1"},
      {"Checkpoint?LocalPlayers=2", "Checkpoint?LocalPlayers=2?CheckpointToLoad=05_00"},
      {"Checkpoint?LocalPlayers=2?CheckpointToLoad=",
       "Checkpoint?LocalPlayers=2?CheckpointToLoad=05_00"},
      {"Checkpoint?CheckpointToLoad=02_01", "Checkpoint?CheckpointToLoad=05_00"},
  };
  for (const auto& c : cases) {
    // The rewrite works once per run, so each case needs it made available again.
    qel::console::seam::ResetCheckpoints();
    game_.ClearCalls();
    PPCContext& ctx = env_.context();
    const uint64_t r1 = ctx.r1.u64;
    // A marker in r9 and the saved r1 show that the override restores the game's registers after
    // calling with its own. The 77 shows that it hands on the travel's result.
    ctx.r9.u64 = 0x1234;
    game_.SetTravelResult(77);
    EXPECT_EQ(GameTravels(c.url), 77u) << c.url;
    ASSERT_EQ(game_.travels().size(), 1u);
    const auto& call = game_.travels()[0];
    EXPECT_EQ(call.url, c.rewritten);
    EXPECT_EQ(call.r3, game_.travel_target());
    EXPECT_EQ(call.r4, S() - 768);
    EXPECT_EQ(call.r1, S() - 1024);
    EXPECT_EQ(ctx.r1.u64, r1);
    EXPECT_EQ(ctx.r9.u64, 0x1234u);
    EXPECT_EQ(game_.live_strings(), 0);
    EXPECT_TRUE(Logged(std::string("co-op start: ") + c.url + " -> " + c.rewritten));
    // The list has the URL the game asked for.
    EXPECT_EQ(qel::console::TravelEvents().back(), c.url);
  }
  // Only the first one.
  game_.ClearCalls();
  // No reset comes before this travel, so the rewrite is already used up and the URL goes through
  // unchanged.
  GameTravels("Checkpoint?LocalPlayers=2?CheckpointToLoad=02_01");
  EXPECT_EQ(TravelUrls(),
            (std::vector<std::string>{"Checkpoint?LocalPlayers=2?CheckpointToLoad=02_01"}));
}

TEST_F(CoopStartTest, OtherTravelsNeitherAreRewrittenNorUseTheRewriteUp) {
  GameTravels("checkpoint?LocalPlayers=2");
  GameTravels("Lobby?Listen");
  GameTravels("Checkpoint");
  // A session of one player is not co-op, so even a checkpoint URL with options is left alone.
  players_.SetSessionCount(1);
  GameTravels("Checkpoint?LocalPlayers=1");
  EXPECT_EQ(TravelUrls(), (std::vector<std::string>{"checkpoint?LocalPlayers=2", "Lobby?Listen",
                                                    "Checkpoint", "Checkpoint?LocalPlayers=1"}));
  players_.SetSessionCount(2);
  // The same kind of URL is rewritten once there are two players, which proves that none of the
  // four travels before it used the rewrite up.
  GameTravels("Checkpoint?LocalPlayers=2");
  EXPECT_EQ(TravelUrls().back(), "Checkpoint?LocalPlayers=2?CheckpointToLoad=05_00");
  EXPECT_TRUE(Logged("travel event (frame 0, 2 player(s) in session): Checkpoint?LocalPlayers=2"));
}

TEST_F(CoopStartTest, ARewriteOver400CharactersKeepsTheOriginalUrlAndUsesTheRewriteUp) {
  // 400 characters after the rewrite still go; one more does not.
  const std::string checkpoint_400 = std::string(400 - 43, 'c');
  FLAGS_qel_coop_start_checkpoint_storage_().Store(checkpoint_400);
  GameTravels("Checkpoint?LocalPlayers=2?CheckpointToLoad=");
  ASSERT_EQ(TravelUrls().size(), 1u);
  EXPECT_EQ(TravelUrls()[0].size(), 400u);

  // The first half used the rewrite, so it is reset. Without this the URL would stay the same
  // whatever its length.
  qel::console::seam::ResetCheckpoints();
  game_.ClearCalls();
  FLAGS_qel_coop_start_checkpoint_storage_().Store(checkpoint_400 + "c");
  const std::string url = "Checkpoint?LocalPlayers=2?CheckpointToLoad=";
  GameTravels(url);
  EXPECT_EQ(TravelUrls(), (std::vector<std::string>{url}));
  EXPECT_TRUE(Logged("co-op start: " + url + " -> " + url + checkpoint_400 +
                     "c is longer than 400 characters, the travel keeps its URL"));
  // The refused rewrite used the co-op start up: a setting that would fit changes nothing now.
  FLAGS_qel_coop_start_checkpoint_storage_().Store("05_00");
  GameTravels(url);
  EXPECT_EQ(TravelUrls(), (std::vector<std::string>{url, url}));
}

}  // namespace
}  // namespace console_test
