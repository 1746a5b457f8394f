// The route reader over random text: numbers of every shape, keywords, comments, jump markers,
// use names with bars, stray bytes and line ends. No fault, lists no longer than the lines, every
// action within the points read, outcomes that keep their promises; route tracking over whatever
// was read stays on the route. And random walks written by the recorder read back as themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/fuzz_plan.h"
#include "ui/autopilot/recorder.h"
#include "ui/autopilot/route_file.h"
#include "ui/autopilot/steer.h"

namespace {

using qel::autopilot::RouteOutcome;

// Pieces are joined with a space only a third of the time, so neighbours often merge into new
// shapes: "6." and "1e999" become 6.1e999. The whole lines among them make texts with enough
// points for a route more common.
std::string RandomText(std::mt19937& random) {
  static const char* const pieces[] = {
      "1",
      "-2.5",
      "+3",
      "4e2",
      "5E-1",
      ".5",
      "6.",
      "1e999",
      "-1e999",
      "1e-999",
      "e",
      "-",
      ".",
      "999999999999999999999",
      " ",
      "\t",
      "\r",
      "\n",
      "\r\n",
      "#",
      "# jump",
      "# jump\n",
      "stop",
      "clear",
      "clear 300",
      "lookahead",
      "lookahead 50",
      "follow",
      "use",
      "a|b|c",
      "|",
      "||",
      "EVT",
      "hold",
      "exact",
      "boost",
      "shoot",
      "console",
      "a",
      "b",
      "rt",
      "lt",
      "start",
      "x",
      "y",
      "\x01",
      "\xff",
      "nonstop",
      "1 2 3",
      "1 2 3\n",
      "4 5 6 a 120\n",
  };
  std::string text;
  // Between 0 and 199 parts, so the empty text is tried as well.
  const int count = static_cast<int>(random() % 200);
  for (int i = 0; i < count; ++i) {
    if (random() % 20 == 0) {
      // The byte can be zero. The string keeps its length, so the reader gets what stands behind
      // it too.
      text.push_back(static_cast<char>(random() % 256));
      continue;
    }
    const char* piece = pieces[random() % std::size(pieces)];
    text += piece;
    if (random() % 3 == 0)
      text.push_back(' ');
  }
  return text;
}

TEST(RouteReaderFuzz, RandomTextGivesBoundedListsAndSoundOutcomes) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(5519, 3000);
  // One generator runs through all rounds, so a round's text depends on the rounds before it and a
  // failure is repeated from the same seed, not from the round alone.
  std::mt19937 random(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    const std::string text = RandomText(random);
    // The last line may lack its line end, hence the one more. A line yields at most one point or
    // one action, so the two lists together cannot outgrow this.
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    const qel::autopilot::ParsedRoute parsed = qel::autopilot::ParseRoute(text, 100.0f);
    ASSERT_LE(parsed.points.size() + parsed.actions.size(), lines)
        << qel::test::DescribeRound(plan, round);
    for (const qel::autopilot::RouteAction& action : parsed.actions) {
      // Equal is allowed: an action behind the last point has all points before it.
      ASSERT_LE(action.segment, parsed.points.size()) << qel::test::DescribeRound(plan, round);
      ASSERT_LE(action.alternatives.size(), text.size()) << qel::test::DescribeRound(plan, round);
    }
    if (!parsed.points.empty()) {
      ASSERT_EQ(parsed.points.front().jump, 0) << qel::test::DescribeRound(plan, round);
    }

    const size_t points = parsed.points.size();
    const RouteOutcome outcome = qel::autopilot::JudgeRoute(parsed);
    if (outcome.kind == RouteOutcome::Kind::kStop) {
      ASSERT_FALSE(outcome.stop_reason.empty()) << qel::test::DescribeRound(plan, round);
      continue;
    }
    ASSERT_FALSE(outcome.install_line.empty()) << qel::test::DescribeRound(plan, round);
    ASSERT_EQ(outcome.install_line.back(), '\n') << qel::test::DescribeRound(plan, round);
    if (outcome.follow) {
      // Follow is tested first because such a route has no points either, but needs no clear
      // radius.
      ASSERT_TRUE(outcome.points.empty() && outcome.actions.empty())
          << qel::test::DescribeRound(plan, round);
    } else if (outcome.points.empty()) {
      // With neither points nor follow, only a clear order can have let the route through, so its
      // radius must be above 0.
      ASSERT_GT(outcome.clear_radius, 0.0f) << qel::test::DescribeRound(plan, round);
    } else {
      ASSERT_EQ(outcome.points.size(), points) << qel::test::DescribeRound(plan, round);
      // This has to hold before the tracking below, where points - 1 would wrap around for an
      // empty route.
      ASSERT_GE(points, 2u) << qel::test::DescribeRound(plan, round);
      // Tracking on whatever was read: the segment stays a segment of the route.
      size_t segment = 0;
      for (int frame = 0; frame < 8; ++frame) {
        const float x = std::uniform_real_distribution<float>(-2000, 2000)(random);
        const float y = std::uniform_real_distribution<float>(-2000, 2000)(random);
        qel::autopilot::Steer(outcome.points, segment, 0.0f, x, y, 100.0f);
        // Segment i runs from point i to point i + 1, so three points allow 0 and 1 only. The same
        // variable serves all eight frames, with the player thrown to a new place each time; the
        // points themselves may be infinite.
        ASSERT_LT(segment, points - 1) << qel::test::DescribeRound(plan, round);
      }
    }
  }
}

TEST(RouteReaderFuzz, RecordedWalksReadBackAsThemselves) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(8821, 300);
  std::mt19937 random(plan.seed);
  // Whole tenths up to 100000 units either way, which fits the one decimal that the record text
  // keeps.
  std::uniform_int_distribution<int> tenths(-1000000, 1000000);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    std::vector<qel::autopilot::RecordEntry> entries;
    const int count = static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) {
      qel::autopilot::RecordEntry entry;
      entry.x = static_cast<float>(tenths(random)) / 10.0f;
      entry.y = static_cast<float>(tenths(random)) / 10.0f;
      entry.z = static_cast<float>(tenths(random)) / 10.0f;
      // About a quarter of the entries are presses of a single button, with the jump left alone.
      // The others are way points, a fifth of them jumps.
      if (random() % 4 == 0) {
        entry.buttons =
            qel::autopilot::kButtonTable[random() % std::size(qel::autopilot::kButtonTable)].mask;
      } else {
        entry.jump = random() % 5 == 0 ? 1 : 0;
      }
      entries.push_back(entry);
    }
    const std::string text = qel::autopilot::RecordText(entries);
    const qel::autopilot::ParsedRoute parsed = qel::autopilot::ParseRoute(text, 100.0f);
    size_t point = 0;
    size_t action = 0;
    bool first_point = true;
    // The entries are walked once with a counter for each parsed list, so order is checked within
    // both lists, and between them through each action's segment.
    for (const qel::autopilot::RecordEntry& entry : entries) {
      // One decimal can be off by 0.05. The rest leaves room for float rounding, as floats near
      // 100000 lie about 0.008 apart.
      const auto near = [](float a, float b) { return std::fabs(a - b) <= 0.06f; };
      if (entry.buttons) {
        ASSERT_LT(action, parsed.actions.size()) << qel::test::DescribeRound(plan, round);
        const qel::autopilot::RouteAction& a = parsed.actions[action++];
        ASSERT_EQ(a.button, entry.buttons) << qel::test::DescribeRound(plan, round);
        // At this moment point is the number of way points already passed, which is what a segment
        // counts; a press before the first one has 0.
        ASSERT_EQ(a.segment, point) << qel::test::DescribeRound(plan, round);
        ASSERT_TRUE(near(a.x, entry.x) && near(a.y, entry.y) && near(a.z, entry.z))
            << qel::test::DescribeRound(plan, round);
        continue;
      }
      ASSERT_LT(point, parsed.points.size()) << qel::test::DescribeRound(plan, round);
      const qel::autopilot::RoutePoint& p = parsed.points[point++];
      // A jump marker before the first point marks nothing.
      const bool expected_jump = !first_point && entry.jump;
      ASSERT_EQ(p.jump != 0, expected_jump) << qel::test::DescribeRound(plan, round);
      ASSERT_TRUE(near(p.x, entry.x) && near(p.y, entry.y) && near(p.z, entry.z))
          << qel::test::DescribeRound(plan, round);
      // Presses have left the loop body before this, so a walk that opens with presses still
      // treats its first way point as the first.
      first_point = false;
    }
    // The loop would not notice points or actions too many at the end of the lists; these two
    // checks do.
    ASSERT_EQ(point, parsed.points.size()) << qel::test::DescribeRound(plan, round);
    ASSERT_EQ(action, parsed.actions.size()) << qel::test::DescribeRound(plan, round);
  }
}

}  // namespace
