// Desync correction's running side on one machine, as host or partner: digests every 60 frames
// from frame 120, the host's decision and its schedule (corrections at least 225 frames apart,
// one pending at a time), the action on the correction frame on both sides (with a host that
// meets its correction frame late), the test hook and "desync.txt", new levels, and the resync
// messages.
#include "sim/desync_correction.h"

#include "lockstep_fixture.h"
#include "sim/resync_transfer.h"

namespace {

using lockstep_test::LockstepTest;
using lockstep_test::SentOf;
using title::fixtures::LockstepWorld;

// The machine plays the partner unless a test calls Host(). Messages from the other side are fed
// straight into OnResyncMessage, and what this side sends is read back with SentOf().
class DesyncCorrection : public LockstepTest {
 protected:
  void SetUp() override {
    LockstepTest::SetUp();
    lockstep_.StartCoop();
  }
  void Host() { qel::lockstep::seam::SetHosting(1); }
  void ClearSent() {
    // The list of sent messages is shared, so it is cleared under its mutex.
    std::lock_guard lock(lockstep_test::sent_mutex);
    lockstep_test::sent.clear();
  }
  uint32_t Corrections() { return qel::resync::SharedResyncState().corrections; }
  // A partner digest of the frame that differs from anything the host takes.
  void PartnerDigest(uint32_t frame) { qel::resync::OnResyncMessage("RSD", frame, "1", ""); }
  // Runs each frame from the first to the last, both included; the logic works on frame numbers,
  // so a skipped one can change the outcome.
  void Ticks(uint32_t from, uint32_t to) {
    for (uint32_t f = from; f <= to; ++f)
      Tick(f);
  }
};

TEST_F(DesyncCorrection, ThePartnerSendsOneDigestEvery60FramesFromFrame120) {
  Ticks(1, 119);
  EXPECT_TRUE(SentOf("RSD").empty());
  Tick(120);
  // Ticking the same frame twice must not send its digest twice, so two messages are expected for
  // frames 120 and 180.
  Tick(120);
  Ticks(121, 180);
  const auto rsd = SentOf("RSD");
  ASSERT_EQ(rsd.size(), 2u);
  EXPECT_EQ(rsd[0].frame, 120u);
  EXPECT_EQ(rsd[1].frame, 180u);
  // The expected digest is computed here from the same state, which nothing has changed since
  // frame 180.
  std::vector<uint8_t> record;
  qel::resync::SerializeState(record, ctx().r13.u32, base(), nullptr,
                              qel::resync::StateMode::kDigest);
  // Sixteen hex digits, padded with zeros, and the terminating zero.
  char expected[17];
  std::snprintf(expected, sizeof(expected), "%016llx",
                static_cast<unsigned long long>(qel::resync::StateDigest(record)));
  EXPECT_EQ(rsd[1].a, expected);
  EXPECT_EQ(rsd[1].b, "");
  EXPECT_TRUE(
      HasLine("# WorldInfo 64 PawnList 516 NextPawn 384 Location 256 Health 388 "
              "Controller 392: ok"))
      << AllLines();
}

TEST_F(DesyncCorrection, TheHostSchedulesOnADifferenceSendsOnTheFrameAndWaits225Frames) {
  Host();
  Tick(120);
  PartnerDigest(120);
  Tick(121);
  EXPECT_TRUE(HasLine("frame 121: the partner's state of frame 120 differs"));
  // The correction lies 45 frames after the decision, 121 + 45 = 166, so that the message can
  // reach the partner before the frame does.
  EXPECT_TRUE(HasLine("frame 121: correction on frame 166 (state differs )")) << AllLines();
  const auto rss = SentOf("RSS");
  // The schedule goes out as three messages for one correction, so later checks expect the count
  // to stay at 3.
  ASSERT_EQ(rss.size(), 3u);
  EXPECT_EQ(rss[2].frame, 166u);
  // While it is pending a further difference is logged and schedules nothing.
  Ticks(122, 130);
  PartnerDigest(120);
  Tick(131);
  EXPECT_TRUE(HasLine("frame 131: the partner's state of frame 120 differs"));
  EXPECT_EQ(SentOf("RSS").size(), 3u);
  // On frame 166 the state is sent; a difference right after schedules nothing either.
  Ticks(132, 180);
  PartnerDigest(180);
  Tick(181);
  EXPECT_TRUE(HasLine("frame 181: the partner's state of frame 180 differs"));
  EXPECT_EQ(SentOf("RSS").size(), 3u);
  const auto rsb = SentOf("RSB");
  ASSERT_FALSE(rsb.empty());
  EXPECT_EQ(rsb[0].frame, 166u);
  EXPECT_TRUE(LinesWith("frame 166: correction ") == 1 && LinesWith(", sent the state (") == 1)
      << AllLines();
  // A difference less than 225 frames after the scheduling schedules nothing; after, it does.
  Ticks(182, 240);
  // Frame 241 is only 120 frames after the scheduling on frame 121.
  PartnerDigest(240);
  Tick(241);
  EXPECT_EQ(SentOf("RSS").size(), 3u);
  // Frame 345 is 224 frames after frame 121, the last one inside the wait. The difference seen on
  // frame 241 is not saved up for later either: a new digest is needed to schedule again.
  Ticks(242, 345);
  EXPECT_EQ(SentOf("RSS").size(), 3u);
  Ticks(346, 360);
  PartnerDigest(360);
  Tick(361);
  EXPECT_TRUE(HasLine("frame 361: correction on frame 406 (state differs )")) << AllLines();
}

TEST_F(DesyncCorrection, TheGamesChecksumsAndALatePartnerScheduleToo) {
  Host();
  Tick(120);
  // The game's own count of differing frames is raised, with no partner digest involved, so the
  // logged reason must be the checksums.
  env_.Write32(lockstep_.lockstep() + qel::resync::kDifferingFrames, 30);
  Tick(130);
  EXPECT_TRUE(HasLine("frame 130: correction on frame 175 (checksums differ )")) << AllLines();
  // The count is cleared so that it cannot schedule again, and the run to frame 400 passes both
  // the correction on 175 and the 225 frames after 130.
  env_.Write32(lockstep_.lockstep() + qel::resync::kDifferingFrames, 0);
  Ticks(131, 400);
  // RSN is the message a partner sends when a correction reached it too late; the host answers
  // with a new correction, 401 + 45 = 446.
  qel::resync::OnResyncMessage("RSN", 398, "", "");
  Tick(401);
  EXPECT_TRUE(HasLine("frame 401: correction on frame 446 (partner was late)")) << AllLines();
}

TEST_F(DesyncCorrection, AHostThatMeetsItsCorrectionFrameLateSendsNothingAndCountsNothing) {
  Host();
  Tick(120);
  PartnerDigest(120);
  Tick(121);
  const uint32_t corrections = Corrections();
  // A marker value: if the missed correction were still carried out in part, this field or the
  // correction count could change.
  qel::resync::SharedResyncState().keep_going = 2;
  ClearSent();
  Tick(170);  // the frames 122..169 ran without this hook (a wait, a long frame)
  EXPECT_TRUE(HasLine("frame 170: the correction of frame 166 was missed here, no state sent"))
      << AllLines();
  EXPECT_TRUE(SentOf("RSB").empty());
  EXPECT_EQ(Corrections(), corrections);
  EXPECT_EQ(qel::resync::SharedResyncState().keep_going, 2u);
  EXPECT_EQ(LinesWith("sent the state"), 0u);
  // The next difference after the 225 frames schedules again.
  Ticks(171, 360);
  // Frame 361 is 240 frames after the scheduling on 121, so the missed correction does not block a
  // new one.
  PartnerDigest(360);
  Tick(361);
  EXPECT_TRUE(HasLine("frame 361: correction on frame 406 (state differs )")) << AllLines();
}

TEST_F(DesyncCorrection, ThePartnerAnswersALateCorrectionOnceAndDropsAVeryLateOne) {
  Ticks(120, 140);
  // The partner is already on frame 140 when it hears of a correction on frame 130, so it cannot
  // apply it in time.
  qel::resync::OnResyncMessage("RSS", 130, "", "");
  Tick(141);
  EXPECT_TRUE(HasLine("frame 141: the correction of frame 130 came late"));
  ASSERT_EQ(SentOf("RSN").size(), 1u);
  // The answer carries the frame on which the partner noticed, not the missed correction frame.
  EXPECT_EQ(SentOf("RSN")[0].frame, 141u);
  Tick(142);
  EXPECT_EQ(SentOf("RSN").size(), 1u);
  qel::resync::OnResyncMessage("RSS", 130, "", "");
  // 311 - 130 = 181 frames, one past the limit of 180, so there is neither an answer nor a log
  // line.
  Tick(311);
  EXPECT_EQ(SentOf("RSN").size(), 1u) << "more than 180 frames past: dropped";
  EXPECT_EQ(LinesWith("came late"), 1u);
}

TEST_F(DesyncCorrection, ThePartnerAppliesTheGatheredStateOnTheCorrectionFrame) {
  Ticks(120, 200);
  ASSERT_TRUE(qel::resync::ResolveFields(base()));
  std::vector<uint8_t> host;
  // The state is saved before the character is moved, so it stands in for a host whose character
  // is still at X 1000.
  qel::resync::SerializeState(host, ctx().r13.u32, base(), nullptr, qel::resync::StateMode::kFull);
  lockstep_.SetLocation(lockstep_.character(0), 1.0f, 2.0f, 3.0f);
  qel::resync::OnResyncMessage("RSS", 210, "", "");
  static const char* hex = "0123456789abcdef";
  std::string text;
  // Two lowercase hex digits a byte, the high half first: 0xAB becomes "ab".
  for (uint8_t b : host) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  // The whole state travels as a single piece, and it arrives before the correction frame, which
  // Ticks() then reaches in order.
  qel::resync::OnResyncMessage("RSB", 210, "0/1", text);
  Ticks(201, 210);
  // The character was at X 1 until the correction, so 1000 can only come from the received state.
  EXPECT_FLOAT_EQ(lockstep_.LocationX(lockstep_.character(0)), 1000.0f);
  EXPECT_NE(AllLines().find(" applied: 1 moved, 0 changed, 0 left out"), std::string::npos)
      << AllLines();
}

TEST_F(DesyncCorrection, TheTestFileBreaksTheSyncOnceAndIsDeleted) {
  Ticks(120, 149);
  // Each file text is paired with the log line it must cause; a null line means that the file is
  // deleted without any effect.
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"0", "TEST own character moved here"},
      {"5\n", "TEST own character moved here"},
      {"2", "TEST own character's speed changed here (a last bit)"},
      {"1", "TEST rand() changed here"},
      {"3", "TEST the rand() of animations and sounds changed here"},
      {"-4", nullptr},
      {"none", nullptr},
  };
  uint32_t frame = 150;
  for (const auto& c : cases) {
    // The values are read anew for each case because changes from earlier cases stay in place.
    const float x = lockstep_.LocationX(lockstep_.character(0));
    const uint32_t velocity = Word(lockstep_.character(0) + LockstepWorld::kVelocity);
    const uint32_t rand = Word(lockstep_.rand_word());
    const uint32_t animation = qel::resync::PrivateRand(1);
    qel::test::WriteFile(dir_ / "desync.txt", c.text);
    // Each case runs 30 frames and ends on the frame checked: 150, 180, 210 and so on.
    Ticks(frame - 29, frame);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "desync.txt")) << c.text;
    // For a null line only the frame prefix is left, and it must not be found in the log.
    const std::string line = "frame " + std::to_string(frame) + ": " + (c.line ? c.line : "");
    EXPECT_EQ(c.line != nullptr, HasLine(line)) << c.text << "\n" << AllLines();
    const std::string kind = c.text;
    EXPECT_EQ(lockstep_.LocationX(lockstep_.character(0)),
              kind == "0" || kind == "5\n" ? x + 100.0f : x)
        << c.text;
    EXPECT_EQ(Word(lockstep_.character(0) + LockstepWorld::kVelocity),
              kind == "2" ? velocity ^ 1 : velocity);
    EXPECT_EQ(Word(lockstep_.rand_word()), kind == "1" ? rand ^ qel::resync::kTestXor : rand);
    EXPECT_EQ(qel::resync::PrivateRand(1),
              kind == "3" ? animation ^ qel::resync::kTestXor : animation);
    frame += 30;
  }
}

TEST_F(DesyncCorrection, ANewLevelResetsAndNoFrameEndsTheTickFirst) {
  Host();
  Ticks(120, 130);
  PartnerDigest(120);
  // This value means that there is no frame, so the tick must end before it compares frames or
  // remembers the number.
  Tick(0xFFFFFFFFu);
  EXPECT_EQ(LinesWith("a new level"), 0u);
  Tick(20);
  // Falling from 130 to 20 marks a new level. That the line names 130 shows that the tick without
  // a frame left the last frame alone.
  EXPECT_TRUE(HasLine("frame 20: a new level (was on 130)"));
  EXPECT_TRUE(qel::lockstep::seam::PartnerDigestFrames().empty());
  // Leaving the co-op game resets once; a second tick outside resets nothing.
  players_.EndNetworkGame();
  // Digests are stored on arrival even outside the co-op game, so what is left after each tick
  // shows whether that tick reset.
  qel::resync::OnResyncMessage("RSD", 60, "5", "");
  Tick(21);
  EXPECT_TRUE(qel::lockstep::seam::PartnerDigestFrames().empty());
  qel::resync::OnResyncMessage("RSD", 60, "5", "");
  Tick(22);
  EXPECT_EQ(qel::lockstep::seam::PartnerDigestFrames(), std::vector<uint32_t>{60});
}

TEST_F(DesyncCorrection, DigestsAreKeptUpTo64AndOldOnesDropped) {
  Host();
  for (uint32_t f = 0; f < 70; ++f)
    qel::resync::OnResyncMessage("RSD", 1000 + f, "ff", "");
  EXPECT_EQ(qel::lockstep::seam::PartnerDigestFrames().size(), 64u);
  // The newest digest is of frame 1069, 331 frames back, so all of them are past the limit.
  Tick(1400);  // everything older than 240 frames goes
  EXPECT_TRUE(qel::lockstep::seam::PartnerDigestFrames().empty());
}

TEST_F(DesyncCorrection, ExcludedNamesAreSplitAtEveryComma) {
  qel::resync::OnResyncMessage("RSX", 5, "a,,b,", "");
  qel::resync::OnResyncMessage("RSX", 5, ",c", "");
  qel::resync::OnResyncMessage("RSX", 5, "d", "");
  qel::resync::OnResyncMessage("RSZ", 5, "e", "");
  auto& state = qel::resync::SharedResyncState();
  std::lock_guard lock(state.mutex);
  // Splitting at each comma makes empty names from ",,", a trailing comma and a leading one, and
  // the set keeps a single empty name. RSZ adds nothing to the set, so "e" is absent.
  EXPECT_EQ(state.excluded, (std::set<std::string>{"", "a", "b", "c", "d"}));
}

}  // namespace
