// Co-op teleports: a request becomes a teleport 45 frames ahead, queued here and sent three times;
// the partner's copies are queued once; on the agreed frame the character is moved through the
// game's actor move at the first spot the game takes; late and far teleports.
#include "sim/teleport.h"

#include "lockstep_fixture.h"

namespace {

using lockstep_test::kActorMove;
using lockstep_test::LockstepTest;
using lockstep_test::SentOf;

// The teleport queue and a pending request live outside the fixture and outlast a test, so each
// test has to begin by emptying them.
class Teleport : public LockstepTest {
 protected:
  void SetUp() override {
    LockstepTest::SetUp();
    // Drain what earlier tests left queued or asked for.
    lockstep_.SetFrame(1);
    // Runs before the lists are cleared, because the drain itself may still log or send something.
    // No co-op game has been started at this point, and outside co-op the queue is emptied.
    qel::teleport::RunTeleports(ctx(), base());
    moves_.Clear();
    {
      std::lock_guard lock(lockstep_test::sent_mutex);
      lockstep_test::sent.clear();
    }
    Lines();
  }
  // Frames may be skipped: the tests jump straight to the frame they need, and only the number set
  // here counts.
  void Step(uint32_t frame) {
    lockstep_.SetFrame(frame);
    qel::teleport::RunTeleports(ctx(), base());
  }
};

TEST_F(Teleport, ARequestIsQueuedHereAndSentThreeTimesThenMovesOnItsFrame) {
  lockstep_.StartCoop();
  // The result tells whether a request was already waiting: false for the first, true for the
  // second. Both are used up by the next step.
  EXPECT_FALSE(qel::teleport::RequestTeleport());
  EXPECT_TRUE(qel::teleport::RequestTeleport()) << "two requests in one step are one teleport";
  // The request is turned into a teleport at this step, not when it is made, and the agreed frame
  // is 300 + 45 = 345.
  Step(300);
  EXPECT_EQ(qel::teleport::LastTeleportLine(),
            "frame 300: asked for QELCharacter_1 to QELCharacter_0 on frame 345");
  const auto sent = SentOf("TELEPORT");
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& s : sent) {
    EXPECT_EQ(s.frame, 345u);
    // The first name is the character to go to, the second the one that is moved.
    EXPECT_EQ(s.a, "QELCharacter_0");
    EXPECT_EQ(s.b, "QELCharacter_1");
  }
  EXPECT_EQ(qel::teleport::QueuedTeleports(), 1u);
  // Frames 301 to 344 must leave the character where it is, since the partner moves it on 345 as
  // well.
  for (uint32_t f = 301; f < 345; ++f)
    Step(f);
  EXPECT_TRUE(moves_.calls().empty());
  Step(345);
  ASSERT_EQ(moves_.CallsOf(kActorMove).size(), 1u);
  const auto call = moves_.CallsOf(kActorMove)[0];
  EXPECT_EQ(call.args[0], Word(title::fixtures::LockstepWorld::kMoveWorld));
  EXPECT_EQ(call.args[1], lockstep_.character(1));
  EXPECT_EQ(call.args[3], 0u);
  EXPECT_EQ(call.args[4], 0u);
  // The target stands at 1000 200 50, and the first spot lies 120 units along x from it.
  EXPECT_FLOAT_EQ(lockstep_.LocationX(lockstep_.character(1)), 1120.0f);
  EXPECT_EQ(qel::teleport::LastTeleportLine(),
            "frame 345: QELCharacter_1 moved to QELCharacter_0 (spot 0: 1120 200 50)");
  EXPECT_EQ(qel::teleport::QueuedTeleports(), 0u);
}

TEST_F(Teleport, TheSpotsAreTriedInOrderUntilTheGameTakesOne) {
  lockstep_.StartCoop();
  // The spots are the target's position plus and minus 120 in x, then plus and minus 120 in y, and
  // at last the position itself. Only that last try passes 1 as the fifth argument of the move.
  const struct {
    int refused;
    const char* line;
    uint32_t last_argument;
  } cases[] = {
      {0, "frame 500: QELCharacter_1 moved to QELCharacter_0 (spot 0: 1120 200 50)", 0},
      {1, "frame 500: QELCharacter_1 moved to QELCharacter_0 (spot 1: 880 200 50)", 0},
      {2, "frame 500: QELCharacter_1 moved to QELCharacter_0 (spot 2: 1000 320 50)", 0},
      {3, "frame 500: QELCharacter_1 moved to QELCharacter_0 (spot 3: 1000 80 50)", 0},
      {4, "frame 500: QELCharacter_1 moved to QELCharacter_0 (spot 4: 1000 200 50)", 1},
      {5, "frame 500: QELCharacter_1 could not be moved to QELCharacter_0", 1},
  };
  for (const auto& c : cases) {
    moves_.Clear();
    refuse_spots_ = c.refused;
    // The same frame can be used for each case because a teleport leaves the queue once it has
    // been tried, even when all spots were refused.
    qel::teleport::QueueTeleport(500, "QELCharacter_0", "QELCharacter_1");
    Step(500);
    EXPECT_EQ(qel::teleport::LastTeleportLine(), c.line);
    const auto calls = moves_.CallsOf(kActorMove);
    // One call for each refused spot and one for the accepted spot: 2 refusals make 3 calls. With
    // 5 refusals there is no sixth spot, so the count stops at 5.
    ASSERT_EQ(calls.size(), static_cast<size_t>(std::min(c.refused + 1, 5)));
    EXPECT_EQ(calls.back().args[4], c.last_argument);
  }
}

TEST_F(Teleport, TheSameTeleportReceivedThreeTimesIsQueuedOnce) {
  lockstep_.StartCoop();
  // Frame and both names are equal, as in the three copies a partner sends, so the second and
  // third copies add nothing.
  for (int i = 0; i < 3; ++i)
    qel::teleport::QueueTeleport(700, "QELCharacter_1", "QELCharacter_0");
  EXPECT_EQ(qel::teleport::QueuedTeleports(), 1u);
  qel::teleport::QueueTeleport(701, "QELCharacter_1", "QELCharacter_0");
  EXPECT_EQ(qel::teleport::QueuedTeleports(), 2u) << "another frame is another teleport";
  Step(700);
  Step(701);
  // One move for each of the two frames; a copy that had slipped into the queue would show up as a
  // third.
  EXPECT_EQ(moves_.CallsOf(kActorMove).size(), 2u);
}

TEST_F(Teleport, OneAfterItsFrameIsReportedAndNotDone) {
  lockstep_.StartCoop();
  qel::teleport::QueueTeleport(800, "QELCharacter_1", "QELCharacter_0");
  // Five frames late. Moving the character now would happen on a different frame than at the
  // partner, so the teleport is reported and taken out of the queue.
  Step(805);
  EXPECT_EQ(qel::teleport::LastTeleportLine(),
            "frame 805: the partner's teleport (QELCharacter_0 to QELCharacter_1) came after its "
            "frame - not done, the game desyncs");
  EXPECT_TRUE(moves_.calls().empty());
  EXPECT_EQ(qel::teleport::QueuedTeleports(), 0u);
}

TEST_F(Teleport, FarFramesAreDroppedSilentlyAndOutsideCoopNothingStays) {
  lockstep_.StartCoop();
  qel::teleport::QueueTeleport(2000, "QELCharacter_1", "QELCharacter_0");
  qel::teleport::QueueTeleport(100, "QELCharacter_1", "QELCharacter_0");
  qel::teleport::QueueTeleport(1500, "QELCharacter_1", "QELCharacter_0");
  // The distance is judged against the frame of this step: 2000 is 1000 ahead and 100 is 900
  // behind, both beyond 600, while 1500 is 500 ahead and stays. The one far behind gets no late
  // message, unlike a teleport that is a few frames late.
  Step(1000);
  EXPECT_EQ(qel::teleport::QueuedTeleports(), 1u) << "only 1500 is within 600 frames";
  EXPECT_EQ(LinesWith("came after"), 0u);
  // 1500 is still within reach at frame 1001, so it is the end of the co-op game that empties the
  // queue.
  players_.EndNetworkGame();
  Step(1001);
  EXPECT_EQ(qel::teleport::QueuedTeleports(), 0u);
}

TEST_F(Teleport, ARequestWithoutTwoCharactersOrOutsideCoopIsOnlyLogged) {
  qel::teleport::RequestTeleport();
  Step(50);
  EXPECT_EQ(qel::teleport::LastTeleportLine(),
            "frame 50: no teleport - 0 player characters (online co-op only)");
  lockstep_.StartCoop();
  // Takes the pawn away from the second controller, so one player character is left although the
  // co-op game is running.
  env_.Write32(lockstep_.controller(1) + qel::teleport::kControllerPawn, 0);
  qel::teleport::RequestTeleport();
  Step(51);
  EXPECT_EQ(qel::teleport::LastTeleportLine(),
            "frame 51: no teleport - 1 player characters (online co-op only)");
  EXPECT_TRUE(SentOf("TELEPORT").empty());
  EXPECT_EQ(qel::teleport::QueuedTeleports(), 0u);
}

TEST_F(Teleport, UnknownCharactersMoveNothing) {
  lockstep_.StartCoop();
  qel::teleport::QueueTeleport(60, "QELCharacter_0", "Nobody");
  Step(60);
  EXPECT_EQ(qel::teleport::LastTeleportLine(),
            "frame 60: QELCharacter_0 / Nobody not found, nothing moved");
  // A character cannot be sent to itself. Equal names end in the same message as an unknown name,
  // even though the character exists.
  qel::teleport::QueueTeleport(61, "QELCharacter_0", "QELCharacter_0");
  Step(61);
  EXPECT_EQ(qel::teleport::LastTeleportLine(),
            "frame 61: QELCharacter_0 / QELCharacter_0 not found, nothing moved");
  EXPECT_TRUE(moves_.calls().empty());
}

}  // namespace
