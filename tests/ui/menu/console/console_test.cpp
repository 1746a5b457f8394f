// The debug console on the fixture kit's game: the command grammar, the game's console, the
// command file and the queue, the co-op gate, the history and the log, and the command file that
// cannot be deleted.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "console_fixture.h"
#include "guest/guest_memory.h"
#include "sim/frame_rate_settings.h"
#include "support/log_lines.h"

namespace console_test {
namespace {

using title::fixtures::ConsoleGame;

// Queue passes a line on untouched, so blanks count here: "travel " matches with an empty URL
// while "travel" does not match, and two leading blanks keep "  checkpoint 05_02" from being a
// checkpoint. The forms are case-sensitive, and one that lacks a part, such as a set without a
// value or a teleport with two numbers, goes to the game's console as it stands.
TEST_F(ConsoleTest, TheFormsAreTriedInOrderAndWhatMatchesNoneGoesToTheGamesConsole) {
  // What each queued line reached: a checkpoint travel, a setting, a travel, a move or the game's
  // console.
  const struct {
    const char* line;
    const char* travel;        // the URL travelled to, or null
    const char* game_console;  // the text the game's console got, or null
    bool moved;
  } cases[] = {
      {"checkpoint05_02",
       "Checkpoint?LocalPlayers=1?AutoSpawnPAI=1?LoadSaveGame?"
       "CheckpointToLoad=05_02",
       nullptr, false},
      {"checkpoint", nullptr, "checkpoint", false},
      {"set qel_coop_start_checkpoint", nullptr, "set qel_coop_start_checkpoint", false},
      {"travel ", "", nullptr, false},
      {"travel", nullptr, "travel", false},
      {"Travel x", nullptr, "Travel x", false},
      {"teleport 1 2", nullptr, "teleport 1 2", false},
      {"teleport 1 2 3", nullptr, nullptr, true},
      {"  checkpoint 05_02", nullptr, "  checkpoint 05_02", false},
      {"stat fps", nullptr, "stat fps", false},
  };
  for (const auto& c : cases) {
    // The fixture's records add up, so they are cleared for each case to count only what its own
    // line did.
    game_.ClearCalls();
    qel::console::Queue(c.line);
    now += kSecond;
    Step();
    // Null means no travel at all; the empty string of the "travel " case is a travel that must be
    // seen.
    if (c.travel) {
      ASSERT_EQ(TravelUrls().size(), 1u) << c.line;
      EXPECT_EQ(TravelUrls()[0], c.travel) << c.line;
    } else {
      EXPECT_TRUE(game_.travels().empty()) << c.line;
    }
    if (c.game_console) {
      ASSERT_EQ(game_.commands().size(), 1u) << c.line;
      EXPECT_EQ(game_.commands()[0].text, c.game_console) << c.line;
    } else {
      EXPECT_TRUE(game_.commands().empty()) << c.line;
    }
    EXPECT_EQ(game_.moves().size(), c.moved ? 1u : 0u) << c.line;
    EXPECT_EQ(LastEntry().command, c.line);
  }
  EXPECT_EQ(game_.live_strings(), 0);
}

// The name ends at the first blank and the rest of the line is the value, blanks included: "05_00
// and more" is stored whole. A successful set is logged as typed, and a failed one gets its answer
// in brackets.
TEST_F(ConsoleTest, SetSetsTheRuntimesSettingAndAnUnknownNameAnswersNoSuchCvar) {
  Run("set qel_coop_start_checkpoint 05_00 and more");
  EXPECT_EQ(FLAGS_qel_coop_start_checkpoint_storage_().Load(), "05_00 and more");
  EXPECT_TRUE(LastEntry().ok);
  EXPECT_EQ(LastEntry().answer, "");
  // SetUp resets the two checkpoint settings but not this one, so its value is kept here and put
  // back for the tests that follow.
  const int32_t target = FLAGS_qel_fps_target_storage_().Load();
  Run("set qel_fps_target 90");
  EXPECT_EQ(FLAGS_qel_fps_target_storage_().Load(), 90);
  FLAGS_qel_fps_target_storage_().Store(target);
  Run("set qel_no_such_setting 1");
  EXPECT_FALSE(LastEntry().ok);
  EXPECT_EQ(LastEntry().answer, "no such cvar");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "set qel_coop_start_checkpoint 05_00 and more",
                            "set qel_fps_target 90",
                            "set qel_no_such_setting 1 (no such cvar)",
                        }));
}

TEST_F(ConsoleTest, ASettingReadOnlyAtStartUpIsRefusedAndOneReadAcrossThreadsIsSet) {
  // The renderer's choice, the online mode and the presence service are read once while the
  // program starts; the players window's key is read by the UI and present threads as it runs.
  const struct {
    const char* name;
    const char* value;
    bool set;
  } cases[] = {
      {"qel_native_gpu", "off", false},
      {"qel_net_mode", "lan", false},
      {"qel_invites", "false", false},
      {"qel_players_key", "F9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = rex::cvar::GetFlagByName(c.name);
    Run(std::string("set ") + c.name + " " + c.value);
    EXPECT_EQ(LastEntry().ok, c.set);
    EXPECT_EQ(LastEntry().answer, c.set ? "" : "read at start-up only");
    // A refused set must leave the old value in place, not merely answer with an error.
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name), c.set ? std::string(c.value) : before);
    const std::string logged = std::string("set ") + c.name + " " + c.value +
                               (c.set ? ""
                                      : " (refused: read at start-up only; set it in the "
                                        "settings files)");
    ASSERT_FALSE(LogLines().empty());
    EXPECT_EQ(LogLines().back(), logged);
    // Settings outlive the test, so each is put back. This goes straight to the runtime, where the
    // console's refusal does not apply.
    EXPECT_TRUE(rex::cvar::SetFlagByName(c.name, before));
  }
}

// Too long a value or id is shortened, not refused: 250 characters become the first 191, and an id
// of 80 becomes its first 63 before it is joined to the checkpoint URL.
TEST_F(ConsoleTest, IdsPast63AndValuesPast191CharactersAreCut) {
  const std::string value(250, 'v');
  Run("set qel_coop_start_checkpoint " + value);
  EXPECT_EQ(FLAGS_qel_coop_start_checkpoint_storage_().Load(), value.substr(0, 191));
  const std::string id(80, '7');
  Run("checkpoint " + id);
  ASSERT_EQ(TravelUrls().size(), 1u);
  EXPECT_EQ(TravelUrls()[0], kCheckpointUrl + id.substr(0, 63));
}

// The target is written 768 bytes below S, the stack pointer rounded down to 16, and the game's
// move is called with that address. The y of -2.5 is the second float, at offset 4, and reads as
// C0200000. The log shows whole numbers only, so -2.5 appears there as -2 while the move gets the
// exact value.
TEST_F(ConsoleTest, TeleportMovesThePawnThroughTheGameWithTheTargetBelowTheStack) {
  Run("teleport 1 -2.5 300");
  ASSERT_EQ(game_.moves().size(), 1u);
  const ConsoleGame::Move& move = game_.moves()[0];
  EXPECT_EQ(move.world, players_.world());
  EXPECT_EQ(move.pawn, player_.holder);
  EXPECT_EQ(move.target, S() - 768);
  EXPECT_EQ(move.x, 1.0f);
  EXPECT_EQ(move.y, -2.5f);
  EXPECT_EQ(move.z, 300.0f);
  EXPECT_EQ(move.r6 | move.r7 | move.r8, 0u);
  // The floats lie there big-endian.
  EXPECT_EQ(env_.Read32(S() - 768 + 4), 0xC0200000u);
  EXPECT_TRUE(LastEntry().ok);

  // A refused move still reaches the game and is recorded, which makes it the second of the two
  // moves counted below.
  game_.RefuseMoves(true);
  Run("teleport 5 6 7");
  EXPECT_FALSE(LastEntry().ok);
  EXPECT_EQ(LastEntry().answer, "no pawn, or blocked there");

  // Without a world the console stops before calling the game, so the count stays at 2. The answer
  // is the same as for a blocked move; only the log tells the two apart.
  env_.Write32(title::fixtures::GamePlayers::kWorldPointer, 0);
  Run("teleport 5 6 7");
  EXPECT_EQ(game_.moves().size(), 2u);
  EXPECT_EQ(LastEntry().answer, "no pawn, or blocked there");
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{
                "teleport: pawn " + Hex(player_.holder) + " to 1 -2 300",
                "teleport: pawn " + Hex(player_.holder) + " to 5 6 7 (refused: blocked there)",
                "teleport: no pawn",
            }));
  // The context is the caller's again.
  EXPECT_EQ(env_.context().r1.u32 & ~15u, S());
}

// The line is made into a game string and passed with the controller, and the answer comes back
// through a record 752 bytes below S. Both strings must be freed afterwards, or live_strings stays
// above 0. An empty answer is logged without the arrow.
TEST_F(ConsoleTest, TheGamesConsoleGetsTheLineThroughTheControllerAndItsAnswerIsKept) {
  game_.SetConsoleAnswer("fps 60");
  Run("stat fps");
  ASSERT_EQ(game_.commands().size(), 1u);
  const ConsoleGame::Command& command = game_.commands()[0];
  EXPECT_EQ(command.answer_record, S() - 752);
  EXPECT_EQ(command.controller, player_.controller);
  EXPECT_EQ(command.r6, 1u);
  EXPECT_EQ(command.r7, 0u);
  EXPECT_EQ(game_.strings_made(), (std::vector<std::string>{"stat fps"}));
  EXPECT_EQ(game_.live_strings(), 0);  // the command's record and the answer's, given back
  EXPECT_EQ(LastEntry().answer, "fps 60");
  EXPECT_TRUE(LastEntry().ok);

  game_.SetConsoleAnswer("");
  Run("stat none");
  EXPECT_EQ(LastEntry().answer, "");
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"exec \"stat fps\" -> fps 60", "exec \"stat none\""}));
}

// An answer past the limit is dropped whole, not cut to fit. The command did run, so its entry is
// still ok, only with an empty answer.
TEST_F(ConsoleTest, AnAnswerOf4094CharactersIsKeptAndOneOf4095Dropped) {
  game_.SetConsoleAnswer(std::string(4094, 'a'));
  Run("dump");
  EXPECT_EQ(LastEntry().answer.size(), 4094u);
  game_.SetConsoleAnswer(std::string(4095, 'a'));
  Run("dump");
  EXPECT_EQ(LastEntry().answer, "");
  EXPECT_TRUE(LastEntry().ok);
}

// A line of 400 characters is the longest the game's console gets. One of 401 is refused with the
// same answer as a missing controller, so that answer alone does not show which of the two it was.
TEST_F(ConsoleTest, WithoutALiveControllerOrForALineOver400TheGamesConsoleIsNotCalled) {
  Run(std::string(400, 'x'));
  EXPECT_EQ(game_.commands().size(), 1u);
  Run(std::string(401, 'x'));
  EXPECT_EQ(game_.commands().size(), 1u);
  EXPECT_EQ(LastEntry().answer, "no player controller");
  EXPECT_FALSE(LastEntry().ok);

  // The controller is still linked but its first word, the virtual table, is now 0. It has to be
  // checked before the call, which would otherwise go through a null table. The next write takes
  // away the link itself.
  env_.Write32(player_.controller, 0);  // no virtual table
  Run("stat fps");
  env_.Write32(player_.local_player + 0x40, 0);  // no controller
  Run("stat unit");
  EXPECT_EQ(game_.commands().size(), 1u);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "no player controller for: " + std::string(401, 'x'));
  EXPECT_EQ(lines[2], "no player controller for: stat fps");
  EXPECT_EQ(lines[3], "no player controller for: stat unit");
}

// The 600 characters arrive as 511 and 89, each run as a command of its own. A note is dropped
// only when it starts the line: "checkpoint 05_02 # note" stays whole in the history, and the id
// ends at the blank. "travel " loses its trailing blank in the reading, so from a file it reaches
// the game's console instead of travelling.
TEST_F(ConsoleTest, TheFileLosesItsMarkLineEndsNotesAndBlanksAndLongLinesArriveInPieces) {
  const std::string long_line(600, 'L');
  WriteCommandFile("\xEF\xBB\xBFstat fps\r\n   # note\r\n\r\n \t \r\ncheckpoint 05_02 # note\r\n" +
                   long_line + "\ntravel \n");
  // No time needs to pass first: after the Reset in SetUp the first step looks for the file at
  // once.
  Step();
  EXPECT_FALSE(CommandFileThere());
  EXPECT_EQ(HistoryCommands(), (std::vector<std::string>{"stat fps", "checkpoint 05_02 # note",
                                                         long_line.substr(0, 511),
                                                         long_line.substr(0, 89), "travel"}));
  ASSERT_EQ(TravelUrls().size(), 1u);
  EXPECT_EQ(TravelUrls()[0], kCheckpointUrl + "05_02");
  // The piece of 511 is past the game console's limit of 400.
  ASSERT_EQ(game_.commands().size(), 3u);
  EXPECT_EQ(game_.commands()[0].text, "stat fps");
  EXPECT_EQ(game_.commands()[1].text, long_line.substr(0, 89));
  EXPECT_EQ(game_.commands()[2].text, "travel");
}

// A file larger than any list of commands is not read: it stays, nothing of it runs, and the
// main log says so once for each state of the file. One of the largest size runs.
TEST_F(ConsoleTest, AFileOver64KbIsLeftAloneAndSaidSoOnce) {
  qel::test::LogLines core("core");
  std::string bytes = "stat big\n";
  // One byte over the limit, padded with blanks so that "stat big" remains the only command in the
  // file.
  bytes.resize(64 * 1024 + 1, ' ');
  WriteCommandFile(bytes);
  for (int look = 0; look < 3; ++look) {
    // A full interval each time, so all three steps look at the file and the message has three
    // chances to repeat.
    now += 250 * kMs;
    Step();
  }
  EXPECT_TRUE(CommandFileThere());
  EXPECT_TRUE(qel::console::History().empty());
  EXPECT_EQ(
      core.Matching("console: console.txt is larger than 64 KB; its commands are not run").size(),
      1u);
  // Exactly 65536 bytes is still allowed. The file has also changed, so having been left alone
  // before does not hold it back.
  bytes.resize(64 * 1024);
  WriteCommandFile(bytes);
  now += 250 * kMs;
  Step();
  EXPECT_FALSE(CommandFileThere());
  EXPECT_EQ(HistoryCommands(), std::vector<std::string>{"stat big"});
}

// An empty file is still taken away, but it leaves no history entry and no line in the log.
TEST_F(ConsoleTest, AnEmptyFileIsDeletedAndNothingRuns) {
  WriteCommandFile("");
  Step();
  EXPECT_FALSE(CommandFileThere());
  EXPECT_TRUE(qel::console::History().empty());
  EXPECT_TRUE(LogLines().empty());
}

// The queue is emptied on every step, while the file waits for its interval. At 249 ms only "stat
// queued 1" runs; 1 ms later the file is due, and "stat queued 2" still goes ahead of its line.
TEST_F(ConsoleTest, TheFileIsLookedForEvery250MsAndQueuedLinesRunBeforeItsLines) {
  // This look starts the 250 ms. Without it the next step would be the first look and would read
  // the file at once.
  Step();  // the first look, with no file
  WriteCommandFile("stat file\n");
  qel::console::Queue("stat queued 1");
  now += 249 * kMs;
  Step();
  EXPECT_TRUE(CommandFileThere());
  EXPECT_EQ(HistoryCommands(), (std::vector<std::string>{"stat queued 1"}));
  qel::console::Queue("stat queued 2");
  now += 1 * kMs;
  Step();
  EXPECT_FALSE(CommandFileThere());
  EXPECT_EQ(HistoryCommands(),
            (std::vector<std::string>{"stat queued 1", "stat queued 2", "stat file"}));
}

// While the session has two players neither the queue nor the file is touched, so nothing is lost.
// Once the count is 1, a single step runs the queued lines in their order and then the file's.
TEST_F(ConsoleTest, WithTwoPlayersInTheSessionTheConsoleWaitsAndThenRunsEverythingInOrder) {
  players_.StartNetworkGame(2, 0, 1);
  qel::console::Queue("stat one");
  qel::console::Queue("stat two");
  WriteCommandFile("stat three\n");
  for (int i = 0; i < 5; ++i) {
    now += kSecond;
    Step();
  }
  EXPECT_TRUE(qel::console::History().empty());
  EXPECT_TRUE(CommandFileThere());
  players_.SetSessionCount(1);
  // The clock has not moved since the last waiting step, yet the file is read: steps spent waiting
  // do not count as looks.
  Step();
  EXPECT_EQ(HistoryCommands(), (std::vector<std::string>{"stat one", "stat two", "stat three"}));
  EXPECT_FALSE(CommandFileThere());
}

// The 65th entry pushes out the oldest, so the list runs from "command 2" to "command 65", oldest
// first.
TEST_F(ConsoleTest, TheHistoryKeepsTheNewest64) {
  for (int i = 1; i <= 65; ++i)
    qel::console::AddHistory("command " + std::to_string(i), "", true);
  const auto history = qel::console::History();
  ASSERT_EQ(history.size(), 64u);
  EXPECT_EQ(history.front().command, "command 2");
  EXPECT_EQ(history.back().command, "command 65");
}

// The setting is read when the first line would be logged, and that choice holds until the console
// is reset. Turning it on before the second line therefore makes no log, while the history is kept
// either way.
TEST_F(ConsoleTest, WithLogToFilesOffAtTheFirstLineTheRunHasNoLog) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "false"));
  Run("stat fps");
  ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "true"));
  Run("stat unit");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "console_cmd.log"));
  EXPECT_EQ(HistoryCommands(), (std::vector<std::string>{"stat fps", "stat unit"}));
}

// A command file that cannot be deleted runs once, and again only once it has changed.
TEST_F(ConsoleTest, AReadOnlyFileRunsOnceAndAgainOnceItChanges) {
  WriteCommandFile("checkpoint 05_00\n");
  ASSERT_EQ(::chmod((dir_ / "console.txt").c_str(), 0444), 0);
  // 40 steps of 50 ms, time for eight looks 250 ms apart. The file is there for all of them, but
  // its checkpoint may be travelled to only once.
  StepFor(2 * kSecond, 50 * kMs);
  EXPECT_TRUE(CommandFileThere());
  EXPECT_EQ(TravelUrls(), (std::vector<std::string>{kCheckpointUrl + "05_00"}));
  const std::string kept =
      "console.txt could not be deleted: its commands run once now, and again only once the file "
      "changes";
  auto count_kept = [&] {
    int n = 0;
    for (const std::string& line : LogLines())
      n += line == kept;
    return n;
  };
  // The message belongs to a state of the file, not to a look: one for this content, and a second
  // after the rewrite below.
  EXPECT_EQ(count_kept(), 1);

  // The file must be writable to be rewritten and is then made read-only again. The new line has
  // the same length as the old one, so the file's size alone does not show the change.
  ASSERT_EQ(::chmod((dir_ / "console.txt").c_str(), 0644), 0);
  WriteCommandFile("checkpoint 05_01\n");
  ASSERT_EQ(::chmod((dir_ / "console.txt").c_str(), 0444), 0);
  StepFor(2 * kSecond, 50 * kMs);
  EXPECT_EQ(TravelUrls(),
            (std::vector<std::string>{kCheckpointUrl + "05_00", kCheckpointUrl + "05_01"}));
  EXPECT_EQ(count_kept(), 2);

  // Once it can go, it goes, and what it held does not run again.
  ASSERT_EQ(::chmod((dir_ / "console.txt").c_str(), 0644), 0);
  // Making the file writable does not count as a change to its commands: it is deleted at a later
  // look, and the travels stay at two.
  StepFor(1 * kSecond, 50 * kMs);
  EXPECT_FALSE(CommandFileThere());
  EXPECT_EQ(TravelUrls().size(), 2u);
}

// Bytes are read as lines of at most 511 characters, line feed included, and then trimmed. The
// start loses blanks, tabs and mark bytes in any order. The end loses blanks, carriage returns and
// line feeds but keeps a tab, as "tab\t" shows.
TEST_F(ConsoleTest, CommandLinesFollowTheLineReadOfTheCLibrary) {
  using qel::console::CommandLines;
  EXPECT_EQ(CommandLines(""), std::vector<std::string>{});
  EXPECT_EQ(CommandLines("a\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(CommandLines("\xBF\xEF \t x \r\r\n"), (std::vector<std::string>{"x"}));
  EXPECT_EQ(CommandLines("tab\t\n"), (std::vector<std::string>{"tab\t"}));
  // A zero byte ends its line but not the file: "cd" is lost and "ef" is still read. The length of
  // 8 is given because a string made from the literal alone would stop at the zero.
  EXPECT_EQ(CommandLines(std::string("ab\0cd\nef", 8)), (std::vector<std::string>{"ab", "ef"}));
  // A line of exactly 511 characters and its line feed: the feed arrives alone, as an empty line.
  EXPECT_EQ(CommandLines(std::string(511, 'x') + "\ny"),
            (std::vector<std::string>{std::string(511, 'x'), "y"}));
}

}  // namespace
}  // namespace console_test
