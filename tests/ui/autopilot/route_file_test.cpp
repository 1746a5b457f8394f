// The route file: its grammar over text, the end-of-file outcomes, the file step's polling,
// deleting and run-once rule, and the eight settings.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "autopilot_fixture.h"
#include "support/temp_dir.h"
#include "ui/autopilot/autopilot_settings.h"
#include "ui/autopilot/route_file.h"

namespace {

using autopilot_test::AutopilotTest;
using autopilot_test::kMs;
using qel::autopilot::JudgeRoute;
using qel::autopilot::ParsedRoute;
using qel::autopilot::ParseRoute;
using qel::autopilot::RouteAction;
using qel::autopilot::RouteFileStep;
using qel::autopilot::RouteOutcome;
using Kind = qel::autopilot::RouteOutcome::Kind;

// Comparing the whole list of marks in one go also checks how many points were read, so a lost or
// extra point fails the same line.
std::vector<int> Jumps(const std::vector<qel::autopilot::RoutePoint>& points) {
  std::vector<int> jumps;
  for (const auto& point : points)
    jumps.push_back(point.jump);
  return jumps;
}

// A row's text is parsed once and the result judged once; check gets both, so a row can test the
// grammar, the outcome or the step between them.
struct ReaderCase {
  const char* name;
  const char* text;
  // A failed ASSERT in here returns from this function only, so it ends its own row and the rows
  // after it still run.
  std::function<void(const ParsedRoute&, const RouteOutcome&)> check;
};

const ReaderCase kReaderCases[] = {
    {"a jump marker before the first point marks nothing", "# jump\n1 2 3\n4 5 6\n",
     [](const ParsedRoute& p, const RouteOutcome&) {
       EXPECT_EQ(Jumps(p.points), (std::vector{0, 0}));
     }},
    {"a jump marker between two points marks the second", "1 2 3\n# jump\n4 5 6\n7 8 9\n",
     [](const ParsedRoute& p, const RouteOutcome&) {
       // The marker is used up by the first point after it: 4 5 6 gets the 1, and 7 8 9 is back to
       // 0.
       EXPECT_EQ(Jumps(p.points), (std::vector{0, 1, 0}));
     }},
    {"a jump marker carries over an action line to the next point",
     "1 2 3\n# jump\n4 5 6 a\n7 8 9\n10 11 12\n",
     [](const ParsedRoute& p, const RouteOutcome&) {
       // Four number lines give three points, because 4 5 6 a is an action. The marker waits past
       // it and lands on 7 8 9.
       EXPECT_EQ(Jumps(p.points), (std::vector{0, 1, 0}));
       ASSERT_EQ(p.actions.size(), 1u);
       // segment is the number of points read before the action line, here just 1 2 3, so 1.
       EXPECT_EQ(p.actions[0].segment, 1u);
     }},
    {"an indented jump marker is a plain comment", "1 2 3\n  # jump\n4 5 6\n",
     [](const ParsedRoute& p, const RouteOutcome&) {
       // The marker counts only with its # in the first column. Two spaces before it are enough to
       // make it an ordinary comment.
       EXPECT_EQ(Jumps(p.points), (std::vector{0, 0}));
     }},
    {"a point with a stop comment behind it stays a point", "1 2 3 # stop\n4 5 6\n",
     [](const ParsedRoute& p, const RouteOutcome& o) {
       EXPECT_FALSE(p.stop);
       EXPECT_EQ(p.points.size(), 2u);
       EXPECT_EQ(o.kind, Kind::kInstall);
     }},
    {"a comment holding stop is cut before the keyword test", "1 2 3\n# stop\n4 5 6\n",
     [](const ParsedRoute& p, const RouteOutcome& o) {
       // Cutting at the # leaves an empty line, so the word is gone before the keywords are looked
       // for and both points are installed.
       EXPECT_FALSE(p.stop);
       EXPECT_EQ(o.kind, Kind::kInstall);
     }},
    {"stop inside a longer word stops", "1 2 3\n4 5 6\nnonstop\n",
     [](const ParsedRoute&, const RouteOutcome& o) {
       // The keyword is found anywhere in a line, also within a word, and it wins over the two
       // good points above it.
       EXPECT_EQ(o.kind, Kind::kStop);
       EXPECT_EQ(o.stop_reason, "autopilot.path: stop");
     }},
    {"clear with one point installs a clear-only route", "clear 300\n1 2 3\n",
     [](const ParsedRoute&, const RouteOutcome& o) {
       // A clear radius above 0 lifts the minimum of two points. The single point is not walked
       // to: the outcome's list is empty.
       EXPECT_EQ(o.kind, Kind::kInstall);
       EXPECT_TRUE(o.points.empty());
       EXPECT_FALSE(o.follow);
       EXPECT_EQ(o.clear_radius, 300.0f);
       EXPECT_EQ(o.install_line, "clear: enemies within 300\n");
     }},
    {"clear 0 with one point has too few points", "clear 0\n1 2 3\n",
     [](const ParsedRoute&, const RouteOutcome& o) {
       // A radius of 0 does not count as a clear order, so the file falls under the two-point
       // minimum like any other route.
       EXPECT_EQ(o.kind, Kind::kStop);
       EXPECT_EQ(o.stop_reason, "autopilot.path: fewer than 2 points");
     }},
    {"one point and no keyword has too few points", "1 2 3\n",
     [](const ParsedRoute&, const RouteOutcome& o) {
       EXPECT_EQ(o.stop_reason, "autopilot.path: fewer than 2 points");
     }},
    {"follow drops the points and the actions", "1 2 3\n4 5 6 a\n7 8 9\n  follow me\n",
     [](const ParsedRoute& p, const RouteOutcome& o) {
       // The parser still holds both points here. It is JudgeRoute that empties the lists when
       // follow is set, so the two results differ on purpose. The indent and the word after the
       // keyword change nothing.
       EXPECT_EQ(p.points.size(), 2u);
       EXPECT_EQ(o.kind, Kind::kInstall);
       EXPECT_TRUE(o.follow);
       EXPECT_TRUE(o.points.empty());
       EXPECT_TRUE(o.actions.empty());
       EXPECT_EQ(o.install_line, "follow: the partner\n");
     }},
    {"a route names its ends", "1 2 3\n-4.5 5e1 +6\n7 8 9 a\n7.4 8 9.6\r\n",
     [](const ParsedRoute&, const RouteOutcome& o) {
       // Signs and exponents are part of a number: 5e1 is 50 and +6 is 6. The press line is
       // counted as an action, which leaves three points. The install line rounds to whole units,
       // so the last point 7.4 8 9.6 shows as 7 8 10, and the carriage return behind it does no
       // harm.
       EXPECT_EQ(o.kind, Kind::kInstall);
       ASSERT_EQ(o.points.size(), 3u);
       EXPECT_EQ(o.points[1].x, -4.5f);
       EXPECT_EQ(o.points[1].y, 50.0f);
       EXPECT_EQ(o.install_line, "route: 3 points, 1 actions, (1 2 3) -> (7 8 10)\n");
     }},
    {"a press with a number has that radius", "1 2 3\n4 5 6 a 120\n7 8 9\n",
     [](const ParsedRoute& p, const RouteOutcome&) {
       ASSERT_EQ(p.actions.size(), 1u);
       EXPECT_EQ(p.actions[0].button, 0x1000u);
       EXPECT_EQ(p.actions[0].radius, 120.0f);
       EXPECT_EQ(p.actions[0].segment, 1u);
       EXPECT_EQ(p.actions[0].x, 4.0f);
       EXPECT_EQ(p.actions[0].z, 6.0f);
     }},
    {"a press with a word has the radius 80", "1 2 3\n4 5 6 rt far\n",
     [](const ParsedRoute& p, const RouteOutcome&) {
       // A word where the radius would stand is passed over and does not cost the line its action.
       // The mask of rt lies above the low sixteen bits, so the button field has to be wider than
       // that.
       ASSERT_EQ(p.actions.size(), 1u);
       EXPECT_EQ(p.actions[0].button, 0x20000u);
       EXPECT_EQ(p.actions[0].radius, 80.0f);
     }},
    {"start and other words drop the line", "1 2 3\n4 5 6 start\n4 5 6 A\n7 8 9\n",
     [](const ParsedRoute& p, const RouteOutcome&) {
       // A line with an unknown word after its numbers does not fall back to being a point, so
       // only the two bare lines count. Names are lower case, which makes A unknown as well.
       EXPECT_TRUE(p.actions.empty());
       EXPECT_EQ(p.points.size(), 2u);
     }},
    {"a shoot without a count fires three shots", "1 2 3 shoot 10 20 30\n4 5 6 shoot 1 2 3 7\n",
     [](const ParsedRoute& p, const RouteOutcome&) {
       // The three numbers after shoot are the target, and a fourth is the count: 7 in the second
       // line, 3 when it is left out. Both lines come before any point, so the segment is 0.
       ASSERT_EQ(p.actions.size(), 2u);
       EXPECT_EQ(p.actions[0].shots, 3);
       EXPECT_EQ(p.actions[0].radius, 20.0f);
       EXPECT_EQ(p.actions[0].target_x, 10.0f);
       EXPECT_EQ(p.actions[0].target_z, 30.0f);
       EXPECT_EQ(p.actions[0].segment, 0u);
       EXPECT_EQ(p.actions[1].shots, 7);
     }},
    {"a boost or shoot with two numbers is dropped",
     "1 2 3 boost 10 20\n1 2 3 shoot 10 20\n1 2 3 boost 4 5 6\n",
     [](const ParsedRoute& p, const RouteOutcome&) {
       // A target needs all three coordinates. Of the three lines only the last has them, and it
       // keeps boost's own radius of 25.
       ASSERT_EQ(p.actions.size(), 1u);
       EXPECT_TRUE(p.actions[0].boost);
       EXPECT_EQ(p.actions[0].radius, 25.0f);
       EXPECT_EQ(p.actions[0].target_y, 5.0f);
     }},
    {"a use line splits its names", "1 2 3 use a|b|c EVT y\n1 2 3 use door\n1 2 3 use d E\n",
     [](const ParsedRoute& p, const RouteOutcome&) {
       // Two of the three lines survive: use door has no event name and is dropped. The first name
       // becomes use_name and the rest are stored back to front, so a|b|c gives a, then c and b.
       // The button at the end is optional and is 0 without one.
       ASSERT_EQ(p.actions.size(), 2u);
       const RouteAction& use = p.actions[0];
       EXPECT_EQ(use.use_name, "a");
       EXPECT_EQ(use.alternatives, (std::vector<std::string>{"c", "b"}));
       EXPECT_EQ(use.event_name, "EVT");
       EXPECT_EQ(use.button, 0x8000u);
       EXPECT_EQ(use.radius, 25.0f);
       EXPECT_EQ(p.actions[1].use_name, "d");
       EXPECT_TRUE(p.actions[1].alternatives.empty());
       EXPECT_EQ(p.actions[1].button, 0u);
     }},
    {"console, hold, clear and exact lines",
     "1 2 3 console \t god 1 # note\n1 2 3 hold 500\n1 2 3 clear 250\n1 2 3 hold\n1 2 3 exact\n",
     [](const ParsedRoute& p, const RouteOutcome&) {
       // Five lines give four actions, since hold without a number is dropped. The console text
       // loses the space and tab before it but keeps the space in front of the comment. For hold
       // and clear the number goes to clear_radius, so the hold keeps its press radius of 80.
       ASSERT_EQ(p.actions.size(), 4u);
       EXPECT_EQ(p.actions[0].console_text, "god 1 ");
       EXPECT_EQ(p.actions[0].radius, 60.0f);
       EXPECT_TRUE(p.actions[1].hold);
       EXPECT_EQ(p.actions[1].clear_radius, 500.0f);
       EXPECT_EQ(p.actions[1].radius, 80.0f);
       EXPECT_FALSE(p.actions[2].hold);
       EXPECT_EQ(p.actions[2].clear_radius, 250.0f);
       EXPECT_TRUE(p.actions[3].exact);
       EXPECT_EQ(p.actions[3].radius, 25.0f);
     }},
    {"lookahead sets this route's lookahead", "lookahead 250\n1 2 3\n4 5 6\n",
     [](const ParsedRoute& p, const RouteOutcome& o) {
       // The keyword replaces the 100 handed to ParseRoute, and JudgeRoute passes the value on to
       // the outcome.
       EXPECT_EQ(p.lookahead, 250.0f);
       EXPECT_EQ(o.lookahead, 250.0f);
     }},
    {"numbers need a digit and stop where they cannot go on", "1 2 .\n1 2 3e\n1 2 3e1\n1 2 3x\n",
     [](const ParsedRoute& p, const RouteOutcome&) {
       // "3e": an exponent without digits is no exponent; 3, then the word "e" (no button).
       ASSERT_EQ(p.points.size(), 1u);
       // Only the third line is a point, with 3e1 read as 30. A lone dot is no number, which
       // leaves the first line one coordinate short.
       EXPECT_EQ(p.points[0].z, 30.0f);
       ASSERT_EQ(p.actions.size(), 1u);  // "3x": 3, then the word "x"
       EXPECT_EQ(p.actions[0].button, 0x4000u);
     }},
};

TEST(RouteReader, TheGrammarTable) {
  for (const ReaderCase& c : kReaderCases) {
    SCOPED_TRACE(c.name);
    const ParsedRoute parsed = ParseRoute(c.text, 100.0f);
    c.check(parsed, JudgeRoute(parsed));
  }
}

TEST(RouteReader, NumbersBeyondADoubleAreZeroOrInfinite) {
  // Too small for a double, written with an exponent or with a long run of zeros: 0. Too large:
  // infinite.
  const std::string zeros(400, '0');
  // The first line holds 1e-400, -1e-401 and 5e-399, the last one with its exponent applied after
  // 400 zeros. The second holds 1e400 and a 1 followed by 400 zeros. Neither line is dropped for
  // its extreme numbers.
  const ParsedRoute parsed =
      ParseRoute("1e-400 -0." + zeros + "1 0." + zeros + "5e2\n1e400 -1" + zeros + " 2\n", 100.0f);
  ASSERT_EQ(parsed.points.size(), 2u);
  EXPECT_EQ(parsed.points[0].x, 0.0f);
  // A negative zero would pass too, because it compares equal to 0.
  EXPECT_EQ(parsed.points[0].y, 0.0f);
  EXPECT_EQ(parsed.points[0].z, 0.0f);
  EXPECT_EQ(parsed.points[1].x, std::numeric_limits<float>::infinity());
  EXPECT_EQ(parsed.points[1].y, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(parsed.points[1].z, 2.0f);
}

TEST(RouteReader, ButtonNamesAreExactAndOneBitOnly) {
  EXPECT_EQ(qel::autopilot::ButtonMask("lb"), 0x100u);
  EXPECT_EQ(qel::autopilot::ButtonMask("LB"), 0u);
  EXPECT_EQ(qel::autopilot::ButtonMask("start"), 0u);
  EXPECT_EQ(qel::autopilot::ButtonMask(""), 0u);
  // Each table row must give its name back from its mask. A mask without a row, two buttons
  // together and no button at all give "?", never a null pointer.
  for (const auto& row : qel::autopilot::kButtonTable)
    EXPECT_STREQ(qel::autopilot::ButtonName(row.mask), row.name);
  EXPECT_STREQ(qel::autopilot::ButtonName(0x10), "?");
  EXPECT_STREQ(qel::autopilot::ButtonName(0x1000 | 0x2000), "?");
  EXPECT_STREQ(qel::autopilot::ButtonName(0), "?");
}

class RouteFileTest : public AutopilotTest {};

TEST_F(RouteFileTest, TheFileIsLookedForEvery250MsReadAndDeleted) {
  EXPECT_FALSE(RouteFileStep(0).has_value());  // no file
  qel::test::WriteFile(dir_ / "autopilot.path", "1 2 3\n4 5 6\n");
  // The look at 0 started the wait, so the file stays unseen at 249 ms although it is already
  // there. The next look is due at exactly 250.
  EXPECT_FALSE(RouteFileStep(249 * kMs).has_value());
  const std::optional<RouteOutcome> outcome = RouteFileStep(250 * kMs);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, Kind::kInstall);
  EXPECT_EQ(outcome->points.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "autopilot.path"));

  qel::test::WriteFile(dir_ / "autopilot.path", "stop\n");
  // The wait runs from the last look, at 250 ms, so 400 is too early and 500 is on time.
  EXPECT_FALSE(RouteFileStep(400 * kMs).has_value());
  const std::optional<RouteOutcome> stop = RouteFileStep(500 * kMs);
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(stop->kind, Kind::kStop);
  EXPECT_EQ(stop->stop_reason, "autopilot.path: stop");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "autopilot.path"));
}

// An editor's byte-order mark before the first point leaves that point in the route.
TEST_F(RouteFileTest, AByteOrderMarkBeforeTheFirstPointIsSkipped) {
  // The literal is split after the mark because a hex escape takes every hex digit that follows:
  // joined up, the 1 of the first point would become part of \xBF.
  qel::test::WriteFile(dir_ / "autopilot.path",
                       "\xEF\xBB\xBF"
                       "1 2 3\n4 5 6\n");
  const std::optional<RouteOutcome> outcome = RouteFileStep(0);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, Kind::kInstall);
  ASSERT_EQ(outcome->points.size(), 2u);
  EXPECT_EQ(outcome->points[0].x, 1.0f);
}

TEST_F(RouteFileTest, TheLookaheadSettingIsCopiedWhenAFileIsRead) {
  auto& lookahead = FLAGS_qel_autopilot_lookahead_storage_();
  lookahead.Store(140.0);
  qel::test::WriteFile(dir_ / "autopilot.path", "1 2 3\n4 5 6\n");
  std::optional<RouteOutcome> outcome = RouteFileStep(0);
  ASSERT_TRUE(outcome.has_value());
  // Without the keyword in the file, the outcome carries the setting as it stood when the file was
  // read.
  EXPECT_EQ(outcome->lookahead, 140.0f);
  qel::test::WriteFile(dir_ / "autopilot.path", "lookahead 30\n1 2 3\n4 5 6\n");
  outcome = RouteFileStep(250 * kMs);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->lookahead, 30.0f);
  // The file's 30 holds for its own route only; the setting is not written.
  EXPECT_EQ(lookahead.Load(), 140.0);
  // The setting is shared by the whole process, and the test of the defaults expects 100.
  lookahead.Store(100.0);
}

TEST_F(RouteFileTest, AnUndeletableFileRunsOnceUntilItChanges) {
  // A read-only file cannot be deleted, as on Windows.
  const std::filesystem::path file = dir_ / "autopilot.path";
  qel::test::WriteFile(file, "1 2 3\n4 5 6 a\n7 8 9\n");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  int installs = 0;
  // Twelve looks, from 0 to 2750 ms, all find the same file. Only the first may give an outcome,
  // and the complaint is logged once, not at each look.
  for (int64_t t = 0; t < 3000; t += 250)
    installs += RouteFileStep(t * kMs).has_value() ? 1 : 0;
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(log_.Count("autopilot.path: could not be deleted"), 1u);
  EXPECT_TRUE(std::filesystem::exists(file));

  // A changed file is a new route: once more.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  qel::test::WriteFile(file, "1 2 3\n4 5 6 b\n7 8 9\n10 11 12\n");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  installs = 0;
  std::optional<RouteOutcome> last;
  for (int64_t t = 3000; t < 6000; t += 250) {
    if (std::optional<RouteOutcome> outcome = RouteFileStep(t * kMs)) {
      ++installs;
      last = std::move(outcome);
    }
  }
  EXPECT_EQ(installs, 1);
  ASSERT_TRUE(last.has_value());
  // Three points and the b press can only come from the new text; the old one had two points and
  // an a.
  EXPECT_EQ(last->points.size(), 3u);
  ASSERT_EQ(last->actions.size(), 1u);
  EXPECT_EQ(last->actions[0].button, 0x2000u);
  EXPECT_EQ(log_.Count("autopilot.path: could not be deleted"), 2u);

  // Deletable again, the file left behind is removed and not run a second time.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // This text has already run, so the step gives no outcome even though it now manages to delete
  // the file.
  EXPECT_FALSE(RouteFileStep(7000 * kMs).has_value());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(AutopilotSettings, DefaultsAndTextRules) {
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_autopilot_lookahead"), "100.000000");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_autopilot_speed"), "1.000000");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_autopilot_turn"), "1.500000");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_autopilot_follow_distance"), "400.000000");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_autopilot_record"), "false");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_autopilot_skip_cutscenes"), "true");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_autopilot_fight"), "true");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_autopilot_fight_radius"), "500.000000");

  // Text that is no number is refused and the old value stays.
  EXPECT_FALSE(rex::cvar::SetFlagByName("qel_autopilot_speed", "fast"));
  EXPECT_EQ(FLAGS_qel_autopilot_speed_storage_().Load(), 1.0);
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_autopilot_speed", "0.5"));
  EXPECT_EQ(FLAGS_qel_autopilot_speed_storage_().Load(), 0.5);
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_autopilot_speed", "1"));

  // The call accepts this text, yet the value becomes false: upper-case TRUE is not read as true,
  // while yes is. The second call also puts the default back.
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_autopilot_fight", "TRUE"));
  EXPECT_FALSE(FLAGS_qel_autopilot_fight_storage_().Load());
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_autopilot_fight", "yes"));
  EXPECT_TRUE(FLAGS_qel_autopilot_fight_storage_().Load());
}

}  // namespace
