// The object and skinned-pose interpolation: transforms and poses drawn between the last two
// steps and put back byte for byte, the jump table, stale and released objects, the stamp queue,
// the pose records' limits and reports, the release note from inside the game's own update, and
// the vector forms of the pose arithmetic against their scalar references.
#include "sim/object_interp.h"

#include <title/scene_objects.h>

#include <rex/cvar.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "guest/guest_memory.h"
#include "sim/interp_seam.h"
#include "sim/pose_math.h"
#include "sim_fixture.h"
#include "support/guest_threads.h"
#include "support/temp_dir.h"

namespace {

using title::fixtures::SceneObjects;
using Matrix = SceneObjects::Matrix;

// Drives recorded object and pose updates, then scene and object draws, through scripted guest
// functions, and compares what the draw sees with hand-worked blends. The step number, blend
// factor and clock live in one global that the module reads through callbacks, so a test moves
// time by assigning to it. The order matters: the matrix is written, the update records it, the
// scene draw queues a stamp holding the blend factor, and the object draw uses up a stamp, places,
// draws and restores. The last tests need no scene and check the arithmetic on plain arrays.
struct Steps {
  uint32_t tick = 0;
  double alpha = 0.0;
  double now_ms = 5000.0;
};
Steps steps;

// The lambdas capture nothing and read the global at call time, so one constant source serves all
// the tests. Both frame flags stay 0, which makes every draw here an ordinary one.
qel::interp::seam::StepSource Source() {
  qel::interp::seam::StepSource source;
  source.is_stepping = [] { return true; };
  source.real_tick_count = [] { return steps.tick; };
  source.alpha = [] { return steps.alpha; };
  source.in_extra_draw = [] { return uint8_t{0}; };
  source.in_draw_only_frame = [] { return uint8_t{0}; };
  source.now_ms = [] { return steps.now_ms; };
  return source;
}
const qel::interp::seam::StepSource kSource = Source();

// Runs a test's body with the module logs on, in a folder of its own; the log's lines after.
std::vector<std::string> WithLogFiles(const char* log, const std::function<void()>& body) {
  // The folder object outlives the read further down, so the log is in memory before the folder
  // object is destroyed.
  qel::test::TempDir dir;
  const std::filesystem::path previous = std::filesystem::current_path();
  // The working directory belongs to the whole process. It is changed before logging is switched
  // on and put back after logging is switched off, so that a log opened by relative name lands in
  // the test's folder.
  std::filesystem::current_path(dir.path());
  rex::cvar::SetFlagByName("log_to_files", "true");
  body();
  rex::cvar::SetFlagByName("log_to_files", "false");
  std::filesystem::current_path(previous);
  std::vector<std::string> lines;
  std::istringstream text(qel::test::ReadFile(dir.path() / log));
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  return lines;
}

// Fixture that installs the fake step source and a fresh scene. Records, step source and flags are
// global to the process, so they are reset on both sides of a test to keep one test's state out of
// the next.
class ObjectInterp : public sim_test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // The global is reset before the source is installed, so the module starts from step 0 and a
    // clock of 5000 ms.
    steps = Steps{};
    qel::interp::seam::SetStepSource(&kSource);
    qel::interp::seam::ResetObjects();
    FLAGS_qel_interp_objects_storage_().Store(true);
    scene_ = std::make_unique<SceneObjects>(env_);
  }
  void TearDown() override {
    // The scene was built on the environment, so it goes before the base class tears that down.
    scene_.reset();
    qel::interp::seam::ResetObjects();
    qel::interp::seam::SetStepSource(nullptr);
    // Some tests switch debug logging on and leave it on; this is where it goes off again.
    FLAGS_qel_interp_objects_debug_storage_().Store(false);
    SimTest::TearDown();
  }

  // The guest function takes its argument in r3. The module records the matrix that is in guest
  // memory at this moment, so the matrix must be written first.
  void Update(const SceneObjects::Transform& t) {
    ctx().r3.u64 = t.subject;
    sub_82862128(ctx(), base());
  }
  void UpdatePose(const SceneObjects::Mesh& m) {
    ctx().r3.u64 = m.mesh;
    sub_82ABC4C8(ctx(), base());
  }
  // Queues a stamp with this alpha without drawing any object. Calling it several times before an
  // object draw builds up a queue.
  void SceneDraw(double alpha) {
    steps.alpha = alpha;
    sub_8285EA90(ctx(), base());
  }
  void ObjectDraw(PPCContext& c) { sub_8285E8D8(c, base()); }
  // A scene draw and its object draw on this thread; during gets the draw's view.
  void Draw(double alpha) {
    SceneDraw(alpha);
    ObjectDraw(ctx());
  }
  // What the game's object draw sees of a transform.
  void WatchDraw(std::function<void(uint8_t*)> during) {
    title::ScriptBody(qel::interp::kObjectDrawFunction,
                      [during](PPCContext&, uint8_t* b) { during(b); });
  }

  // A step: the objects take their matrices and the game records them.
  void Step(uint32_t tick, const SceneObjects::Transform& t, const Matrix& m) {
    steps.tick = tick;
    scene_->SetMatrix(t, m);
    Update(t);
  }

  std::unique_ptr<SceneObjects> scene_;
};

TEST_F(ObjectInterp, ObjectDrawsOnAnotherThreadSeeTheSegmentAndLeaveTheStepsBytes) {
  auto t = scene_->AddTransform(SceneObjects::Translation(0, 0, 0), 0.0f);
  std::vector<float> seen;
  // The matrix starts 32 bytes into the object, and 48 bytes further is element 12 (12 * 4), the x
  // translation.
  WatchDraw([&](uint8_t* b) { seen.push_back(qel::guest::ReadFloat(b, t.object + 32 + 48)); });
  float last = -1.0f;
  for (uint32_t tick = 1; tick <= 20; ++tick) {
    steps.tick = tick;
    scene_->SetMatrix(t, SceneObjects::Translation(10.0f * tick, 0, 0), 2.0f * tick);
    Update(t);
    // 68 bytes are the 64 of the matrix and the four that follow it.
    std::vector<uint8_t> step_bytes(68);
    std::memcpy(step_bytes.data(), qel::guest::HostAddress(base(), t.object + 32), 68);
    for (double alpha : {0.0, 0.25, 0.5, 0.75}) {
      SceneDraw(alpha);
      seen.clear();
      // The stamp was queued on the test's thread and is used up on another one with its own
      // context, so the alpha has to travel with the stamp.
      ASSERT_TRUE(qel::test::RunGuestThreads(1, [&](PPCContext& c, uint8_t*) { ObjectDraw(c); }));
      ASSERT_EQ(seen.size(), 1u);
      // Step 1 has no earlier step to blend from. From step 2 on the picture runs one step behind:
      // at tick 5 and alpha 0.25 the object goes from 40 to 50 and is seen at 42.5.
      if (tick >= 2) {
        EXPECT_GE(seen[0], 10.0f * (tick - 1)) << tick << " " << alpha;
        EXPECT_LE(seen[0], 10.0f * tick);
        EXPECT_NEAR(seen[0], 10.0f * (tick - 1) + 10.0f * static_cast<float>(alpha), 1e-4f);
        EXPECT_GE(seen[0], last) << "moves on monotonically";
        last = seen[0];
      }
      EXPECT_EQ(std::memcmp(step_bytes.data(), qel::guest::HostAddress(base(), t.object + 32), 68),
                0)
          << "the step's bytes are back after the draw";
    }
  }
  // The game's update after a change ran after each placement and each restore, with the
  // placed and then the step's matrix.
  const auto& calls = scene_->changed_calls();
  ASSERT_FALSE(calls.empty());
  // A placement and its restore each cause one call, so an odd count would mean an object left in
  // its placed state.
  EXPECT_EQ(calls.size() % 2, 0u);
  EXPECT_EQ(calls.back().matrix[12], 200.0f);
  const qel::interp::ObjectStatistics stats = qel::interp::CurrentObjectStats();
  // 20 steps with four alphas each make 80 draws.
  EXPECT_EQ(stats.draws, 80u);
  EXPECT_EQ(stats.updates, 20u);
}

TEST_F(ObjectInterp, JumpsAreDrawnAtTheStep) {
  // Pairs on either side of each limit: 300 units of movement per step, a doubled axis, a turn of
  // 45 degrees. The movement limit grows with the gap, so 600 units still pass after two steps.
  const struct {
    const char* what;
    Matrix later;
    uint32_t gap;
    bool smooth;
  } cases[] = {
      {"300 units", SceneObjects::Translation(300, 0, 0), 1, true},
      {"301 units", SceneObjects::Translation(301, 0, 0), 1, false},
      {"an axis doubled", SceneObjects::Translation(0, 0, 0, 2.0f), 1, true},
      {"an axis more than doubled", SceneObjects::Translation(0, 0, 0, 2.01f), 1, false},
      {"a turn of 45 degrees", SceneObjects::TurnZ(44.9f), 1, true},
      {"a turn of 46 degrees", SceneObjects::TurnZ(46.0f), 1, false},
      {"600 units after a gap of 2", SceneObjects::Translation(600, 0, 0), 2, true},
      {"601 units after a gap of 2", SceneObjects::Translation(601, 0, 0), 2, false},
      {"2000 units after a gap of 4", SceneObjects::Translation(2000, 0, 0), 4, false},
  };
  // Every step is drawn, as the game draws them; each case is an object of its own.
  uint32_t tick = 0;
  for (const auto& c : cases) {
    auto t = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
    Step(++tick, t, SceneObjects::Translation(0, 0, 0));
    Draw(0.0);
    // Runs gap - 1 times, so a gap of 1 adds no steps. The step number keeps rising across the
    // cases because the records are not reset between them.
    for (uint32_t i = 1; i < c.gap; ++i) {
      steps.tick = ++tick;
      Draw(0.0);  // drawn steps without an update of this object
    }
    Step(++tick, t, c.later);
    Matrix drawn{};
    WatchDraw([&](uint8_t*) { drawn = scene_->ReadMatrix(t); });
    Draw(0.5);
    // The script refers to this pass's local matrix, so it must be gone before the next pass
    // draws.
    title::ScriptBody(qel::interp::kObjectDrawFunction, {});
    // The segment is spread over the whole gap. After a gap of 2, alpha 0.5 covers a quarter of
    // the way: 600 units are drawn at 150.
    const float g = 0.5f / static_cast<float>(c.gap);
    const Matrix start = SceneObjects::Translation(0, 0, 0);
    for (int i = 0; i < 16; ++i) {
      const float expected = c.smooth ? start[i] + g * (c.later[i] - start[i]) : c.later[i];
      EXPECT_NEAR(drawn[i], expected, 1e-4f) << c.what << " element " << i;
    }
  }
}

TEST_F(ObjectInterp, AnObjectNotUpdatedOnTheDrawnStepIsNotTouched) {
  auto t = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
  Step(1, t, SceneObjects::Translation(0, 0, 0));
  Draw(0.0);
  Step(2, t, SceneObjects::Translation(100, 0, 0));
  Draw(0.5);
  // The draw at step 1 had nothing to blend from and made no calls, so both belong to step 2.
  ASSERT_EQ(scene_->changed_calls().size(), 2u) << "placed and restored at step 2";
  // Step 3 leaves the object where it stood: it is drawn as it is.
  steps.tick = 3;
  scene_->ClearCalls();
  Matrix drawn{};
  WatchDraw([&](uint8_t*) { drawn = scene_->ReadMatrix(t); });
  Draw(0.5);
  EXPECT_EQ(drawn, SceneObjects::Translation(100, 0, 0));
  EXPECT_TRUE(scene_->changed_calls().empty());
}

TEST_F(ObjectInterp, AnObjectChangedByTheGameIsLeftAsTheGameMadeIt) {
  auto t = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
  Step(1, t, SceneObjects::Translation(0, 0, 0));
  Draw(0.0);
  Step(2, t, SceneObjects::Translation(100, 0, 0));
  // The draw itself moves the object: the restore leaves it there.
  WatchDraw([&](uint8_t*) { scene_->SetMatrix(t, SceneObjects::Translation(7, 7, 7)); });
  // The object is placed at 50, then the draw's body writes 7, 7, 7. The restore finds bytes other
  // than the ones it placed and keeps them, so the game's own change is not lost.
  Draw(0.5);
  EXPECT_EQ(scene_->ReadMatrix(t), SceneObjects::Translation(7, 7, 7));
  // Changed between the step and the draw: stale, not placed, no longer smooth.
  title::ScriptBody(qel::interp::kObjectDrawFunction, {});
  Step(3, t, SceneObjects::Translation(200, 0, 0));
  // Written without an update, so guest memory says 150 while the record says 200.
  scene_->SetMatrix(t, SceneObjects::Translation(150, 0, 0));
  scene_->ClearCalls();
  Draw(0.5);
  EXPECT_EQ(scene_->ReadMatrix(t), SceneObjects::Translation(150, 0, 0));
  EXPECT_TRUE(scene_->changed_calls().empty());
  // The change made during the earlier draw is not counted here; the one stale object is the one
  // found changed before its placement.
  EXPECT_EQ(qel::interp::CurrentObjectStats().stale, 1u);
  qel::interp::TransformRecord record;
  ASSERT_TRUE(qel::interp::FindTransformRecord(t.object, &record));
  EXPECT_EQ(record.smooth, 0);
}

TEST_F(ObjectInterp, AReleaseBetweenUpdateAndDrawRemovesTheRecord) {
  for (bool owner : {false, true}) {
    auto t = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
    auto other = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
    Step(1, t, SceneObjects::Translation(0, 0, 0));
    // Updated at step 1 and not at step 2, so this object is not due for placement later. Any
    // changed call in the last draw would therefore come from the released one.
    Update(other);
    Draw(0.0);
    Step(2, t, SceneObjects::Translation(50, 0, 0));
    // The release functions take the block in r4. Releasing the owner must drop the record just as
    // releasing the object itself does.
    ctx().r4.u64 = owner ? t.owner : t.object;
    (owner ? sub_827731D8 : sub_827729E0)(ctx(), base());
    ctx().r4.u64 = env_.Alloc(64);  // an untracked block
    sub_827729E0(ctx(), base());
    scene_->ClearCalls();
    Draw(0.5);
    EXPECT_FALSE(qel::interp::FindTransformRecord(t.object, nullptr)) << owner;
    EXPECT_TRUE(qel::interp::FindTransformRecord(other.object, nullptr)) << owner;
    EXPECT_TRUE(scene_->changed_calls().empty()) << "nothing placed into a released block";
    // The next pass starts at step 1 again, so records with higher step numbers must not survive.
    qel::interp::seam::ResetObjects();
  }
}

TEST_F(ObjectInterp, OfThreeStampsTheOldestIsDroppedAndTheNextUsed) {
  auto t = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
  Step(1, t, SceneObjects::Translation(0, 0, 0));
  Draw(0.0);
  Step(2, t, SceneObjects::Translation(100, 0, 0));
  // The queue keeps two stamps: the third pushes out 0.1, and the object draws then get 0.2 and
  // 0.3, which is 20 and 30 of the 100 units.
  for (double alpha : {0.1, 0.2, 0.3})
    SceneDraw(alpha);
  std::vector<float> seen;
  WatchDraw([&](uint8_t*) { seen.push_back(scene_->ReadMatrix(t)[12]); });
  ObjectDraw(ctx());
  ObjectDraw(ctx());
  ObjectDraw(ctx());  // no stamp left
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NEAR(seen[0], 20.0f, 1e-4f);
  EXPECT_NEAR(seen[1], 30.0f, 1e-4f);
  // Without a stamp there is no alpha to blend with, so the step's own matrix is drawn.
  EXPECT_EQ(seen[2], 100.0f);
  const qel::interp::ObjectStatistics stats = qel::interp::CurrentObjectStats();
  EXPECT_EQ(stats.dropped, 1u);
  EXPECT_EQ(stats.no_entry, 1u);
  // With interpolation off the stamp says so: nothing placed, the draw still counted.
  FLAGS_qel_interp_objects_storage_().Store(false);
  seen.clear();
  Draw(0.5);
  FLAGS_qel_interp_objects_storage_().Store(true);
  EXPECT_EQ(seen, std::vector<float>{100.0f});
  // One draw at step 1, three from the queue test and this one.
  EXPECT_EQ(qel::interp::CurrentObjectStats().draws, 5u);
}

TEST_F(ObjectInterp, AReleaseNoteFromInsideTheGamesUpdateDoesNotWait) {
  auto t = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
  auto victim = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
  Step(1, t, SceneObjects::Translation(0, 0, 0));
  Update(victim);
  Draw(0.0);
  Step(2, t, SceneObjects::Translation(100, 0, 0));
  // Brings the second object up to step 2 as well, so it is part of the same draw when it is
  // released.
  Update(victim);
  // The game's update after the change frees the other object (on the drawing thread, which
  // holds the map lock).
  bool noted = false;
  scene_->OnChanged([&](PPCContext& c, uint8_t* b) {
    // The callback runs for later placements and restores too; the flag keeps the release to a
    // single one.
    if (noted)
      return;
    noted = true;
    c.r4.u64 = victim.object;
    sub_827729E0(c, b);
  });
  steps.alpha = 0.5;
  ASSERT_TRUE(qel::test::RunGuestThreads(1, [&](PPCContext& c, uint8_t*) {
    sub_8285EA90(c, base());
    ObjectDraw(c);
  }));
  EXPECT_TRUE(noted);
  EXPECT_FALSE(qel::interp::FindTransformRecord(victim.object, nullptr));
  EXPECT_TRUE(qel::interp::FindTransformRecord(t.object, nullptr));
  // Losing the other object in the middle of the draw must not cost this one its restore.
  EXPECT_EQ(scene_->ReadMatrix(t), SceneObjects::Translation(100, 0, 0));
}

// The game's update after a change of one object releases the other, whose block still holds its
// bytes (an allocator that leaves them): the other is neither written nor called again, whether
// it was still to be placed or still to be restored.
TEST_F(ObjectInterp, AnObjectReleasedDuringThePlacementsCallsIsLeftAlone) {
  // An undisturbed draw of two objects makes four calls: place, place, restore, restore. A release
  // in call 0 leaves that object's placement and restore, 2 in all; a release in call 2, the first
  // restore, drops the last one and leaves 3.
  const struct {
    const char* when;
    size_t at_call;      // the changed call that releases the other object
    size_t calls_after;  // changed calls of the draw in all
  } cases[] = {{"during the placement", 0, 2}, {"during the restore", 2, 3}};
  for (const auto& c : cases) {
    auto a = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
    auto b = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
    steps.tick = 1;
    Update(a);
    Update(b);
    Draw(0.0);
    steps.tick = 2;
    scene_->SetMatrix(a, SceneObjects::Translation(100, 0, 0));
    scene_->SetMatrix(b, SceneObjects::Translation(100, 0, 0));
    Update(a);
    Update(b);
    scene_->ClearCalls();
    uint32_t released = 0;
    scene_->OnChanged([&](PPCContext&, uint8_t*) {
      const auto& calls = scene_->changed_calls();
      // The current call is already in the list, so call index 0 shows up as size 1.
      if (released || calls.size() != c.at_call + 1)
        return;
      // The test does not assume which object is handled first; it releases whichever one is not
      // being called.
      released = calls.back().object == a.object ? b.object : a.object;
      // Notes the release directly and leaves the block's bytes alone, so a bytes comparison could
      // not reveal that the object is gone.
      qel::interp::NoteObjectChanged(released);
    });
    Draw(0.5);
    // The callback refers to locals of this pass and must not outlive it.
    scene_->OnChanged({});
    ASSERT_NE(released, 0u) << c.when;
    const auto& calls = scene_->changed_calls();
    EXPECT_EQ(calls.size(), c.calls_after) << c.when;
    for (size_t i = c.at_call + 1; i < calls.size(); ++i)
      EXPECT_NE(calls[i].object, released) << c.when << ": called after its release";
    const SceneObjects::Transform& kept = released == a.object ? b : a;
    EXPECT_EQ(scene_->ReadMatrix(kept), SceneObjects::Translation(100, 0, 0)) << c.when;
    // Checked for the first case alone: in the second, the other object had already been placed
    // when it was released, so its block need not hold the step's matrix.
    if (c.at_call == 0) {
      EXPECT_FALSE(qel::interp::FindTransformRecord(released, nullptr)) << "purged by the restore";
      const SceneObjects::Transform& gone = released == a.object ? a : b;
      EXPECT_EQ(scene_->ReadMatrix(gone), SceneObjects::Translation(100, 0, 0))
          << "nothing written into the released block";
    }
    qel::interp::seam::ResetObjects();
  }
}

TEST_F(ObjectInterp, ReleaseNotesFromAnotherThreadMeetTheDrawsSafely) {
  auto t = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
  auto victim = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
  std::vector<uint32_t> untracked;
  for (int i = 0; i < 64; ++i)
    untracked.push_back(env_.Alloc(32));
  // The first thread to arrive gets 0 and plays the game; the second releases blocks.
  std::atomic<int> roles{0};
  std::atomic<bool> drawing{true};
  std::atomic<uint32_t> drawn_ticks{0};
  std::atomic<bool> victim_released{false};
  // This list and the flag below need no lock: while both threads run, the game's thread alone
  // touches them, since it also makes the object draws.
  std::vector<float> seen;
  bool off_segment = false;
  WatchDraw([&](uint8_t* b) { seen.push_back(qel::guest::ReadFloat(b, t.object + 32 + 48)); });
  ASSERT_TRUE(qel::test::RunGuestThreads(2, [&](PPCContext& c, uint8_t* b) {
    if (roles.fetch_add(1) == 0) {
      // The game: a step and three draws at a time.
      for (uint32_t tick = 1; tick <= 60; ++tick) {
        steps.tick = tick;
        scene_->SetMatrix(t, SceneObjects::Translation(5.0f * tick, 0, 0));
        c.r3.u64 = t.subject;
        sub_82862128(c, b);
        // The updates stop before the release at step 30. A later update would record the object
        // again and spoil the final check.
        if (tick < 30) {
          c.r3.u64 = victim.subject;
          sub_82862128(c, b);
        }
        for (double alpha : {0.0, 0.3, 0.6}) {
          steps.alpha = alpha;
          sub_8285EA90(c, b);
          seen.clear();
          sub_8285E8D8(c, b);
          // Step 1 has no segment yet. At step 10 the value must lie between 45 and 50, whatever
          // the other thread releases meanwhile.
          if (tick > 1 &&
              (seen.size() != 1 || seen[0] < 5.0f * (tick - 1) || seen[0] > 5.0f * tick))
            off_segment = true;
        }
        // Published after the step's draws, so the other thread does not release the tracked block
        // before the draws of step 30 are done.
        drawn_ticks.store(tick);
        // Half-way the game waits (at most a generous while) for the release on the other thread.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (tick == 30 && !victim_released.load() && std::chrono::steady_clock::now() < give_up)
          std::this_thread::yield();
      }
      drawing.store(false);
      return;
    }
    // Another guest thread releasing blocks all along, the tracked one half-way.
    while (drawing.load()) {
      for (uint32_t block : untracked) {
        c.r4.u64 = block;
        sub_827731D8(c, b);
      }
      if (!victim_released.load() && drawn_ticks.load() >= 30) {
        // The owner goes through the other release function than in the single-threaded test, so
        // the record must go whichever function frees the block.
        c.r4.u64 = victim.owner;
        sub_827729E0(c, b);
        // Set after the release has returned, because the game's thread waits for it before going
        // on to step 31.
        victim_released.store(true);
      }
    }
  }));
  EXPECT_TRUE(victim_released.load());
  EXPECT_FALSE(off_segment);
  EXPECT_FALSE(qel::interp::FindTransformRecord(victim.object, nullptr));
  EXPECT_TRUE(qel::interp::FindTransformRecord(t.object, nullptr));
  EXPECT_EQ(scene_->ReadMatrix(t), SceneObjects::Translation(300, 0, 0));
}

// Adds skinned meshes to the object fixture. The draws and the step source are shared, so poses
// follow the same stamps and steps as objects.
class SkinInterp : public ObjectInterp {
 protected:
  // Every bone of the mesh at m.
  void SetPose(const SceneObjects::Mesh& m, const Matrix& matrix) {
    for (uint32_t bone = 0; bone < m.bones; ++bone)
      scene_->SetBone(m, bone, matrix);
  }
  // All bones are written before the update, which records the pose as it finds it.
  void StepPose(uint32_t tick, const SceneObjects::Mesh& m, const Matrix& matrix) {
    steps.tick = tick;
    SetPose(m, matrix);
    UpdatePose(m);
  }
};

TEST_F(SkinInterp, APoseIsDrawnBetweenStepsAndPutBack) {
  // 512 is the largest bone count that is recorded; 513 is refused in a later test.
  auto m = scene_->AddMesh(512);
  StepPose(1, m, SceneObjects::Translation(0, 0, 0));
  Draw(0.0);
  StepPose(2, m, SceneObjects::Translation(0, 40, 0));
  // Changes a bone after step 2 was already recorded, so the record lacks this turn until the
  // second update below.
  scene_->SetBone(m, 7, SceneObjects::TurnZ(30.0f, 0, 40, 0));
  std::vector<uint8_t> step_bytes(64 * 512);
  std::memcpy(step_bytes.data(), qel::guest::HostAddress(base(), m.buffer), step_bytes.size());
  Matrix bone0{}, bone7{};
  uint32_t written_during = 0;
  WatchDraw([&](uint8_t*) {
    bone0 = scene_->ReadBone(m, 0);
    bone7 = scene_->ReadBone(m, 7);
    written_during = env_.Read32(m.mesh + 12);
  });
  UpdatePose(m);  // twice in one step: the current pose refreshed, the previous kept
  // Cleared so that the 1 read during the draw must come from the draw itself.
  env_.Write32(m.mesh + 12, 0);
  Draw(0.25);
  EXPECT_NEAR(bone0[13], 10.0f, 1e-4f);
  const Matrix turned = SceneObjects::TurnZ(30.0f, 0, 40, 0);
  const Matrix start = SceneObjects::Translation(0, 0, 0);
  // The blend is linear in each element, with no renormalising. Element 0 goes from 1 to cos 30 =
  // 0.866, so a quarter of the way gives about 0.9665.
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(bone7[i], start[i] + 0.25f * (turned[i] - start[i]), 1e-5f) << i;
  EXPECT_EQ(written_during, 1u);
  EXPECT_EQ(env_.Read32(m.mesh + 12), 1u);
  EXPECT_EQ(
      std::memcmp(step_bytes.data(), qel::guest::HostAddress(base(), m.buffer), step_bytes.size()),
      0);
  // The draw at step 1 had no earlier pose and does not count.
  EXPECT_EQ(qel::interp::CurrentObjectStats().posed, 1u);
}

TEST_F(SkinInterp, AJumpingBoneStopsTheWholeMesh) {
  // The movement and scale limits match those for objects, but a bone may turn up to 90 degrees.
  // The last case has 0.5 in its fourth column, so its 5000 units are not taken as a jump.
  const struct {
    const char* what;
    Matrix later;
    bool smooth;
  } cases[] = {
      {"300 units", SceneObjects::Translation(300, 0, 0), true},
      {"301 units", SceneObjects::Translation(301, 0, 0), false},
      {"a turn of 89 degrees", SceneObjects::TurnZ(89.0f), true},
      {"a turn of 91 degrees", SceneObjects::TurnZ(91.0f), false},
      {"an axis more than doubled", SceneObjects::Translation(0, 0, 0, 2.01f), false},
      {"a projection is never compared",
       {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 5000, 0, 0, 1},
       true},
  };
  uint32_t tick = 0;
  for (const auto& c : cases) {
    auto m = scene_->AddMesh(4);
    StepPose(++tick, m, SceneObjects::Translation(0, 0, 0));
    Draw(0.0);
    steps.tick = ++tick;
    SetPose(m, SceneObjects::Translation(1, 0, 0));
    // One bone out of four differs; the others move a harmless unit, so a result of 0 shows that a
    // single bone decides for the mesh.
    scene_->SetBone(m, 2, c.later);
    UpdatePose(m);
    qel::interp::SkinRecord record;
    ASSERT_TRUE(qel::interp::FindSkinRecord(m.mesh, &record));
    // Read before the draw: the decision is made in the update.
    EXPECT_EQ(record.smooth, c.smooth ? 1 : 0) << c.what;
    Draw(0.0);
  }
  // The three cases that are not smooth: 301 units, 91 degrees and the axis of 2.01.
  EXPECT_EQ(qel::interp::CurrentObjectStats().skin_jumps, 3u);
}

TEST_F(SkinInterp, PosesOfNoOrTooManyBonesEraseTheRecord) {
  // One value just outside each end of the accepted range of 1 to 512. The mesh is first recorded
  // with two bones, so there is a record to erase.
  for (uint32_t bones : {0u, 513u}) {
    auto m = scene_->AddMesh(2);
    StepPose(1, m, SceneObjects::Translation(0, 0, 0));
    ASSERT_TRUE(qel::interp::FindSkinRecord(m.mesh, nullptr));
    scene_->NewBuffer(m, bones);
    UpdatePose(m);
    EXPECT_FALSE(qel::interp::FindSkinRecord(m.mesh, nullptr)) << bones;
  }
  // A new bone count: recorded, but not interpolated until the next step.
  auto m = scene_->AddMesh(2);
  StepPose(1, m, SceneObjects::Translation(0, 0, 0));
  Draw(0.0);
  // The game releases the old buffer before the update that finds the new one: the mesh stays.
  const uint32_t old_buffer = m.buffer;
  scene_->NewBuffer(m, 3);
  ctx().r4.u64 = old_buffer;
  sub_827729E0(ctx(), base());
  StepPose(2, m, SceneObjects::Translation(5, 0, 0));
  qel::interp::SkinRecord record;
  ASSERT_TRUE(qel::interp::FindSkinRecord(m.mesh, &record));
  EXPECT_EQ(record.bones, 3u);
  EXPECT_EQ(record.data, m.buffer);
  EXPECT_EQ(record.smooth, 0) << "a new bone count is not interpolated until the next step";
  Draw(0.0);
  StepPose(3, m, SceneObjects::Translation(6, 0, 0));
  ASSERT_TRUE(qel::interp::FindSkinRecord(m.mesh, &record));
  // Steps 2 and 3 both have three bones, so there is a matching earlier pose again.
  EXPECT_EQ(record.smooth, 1);
}

TEST_F(SkinInterp, AtMostTwentyFourJumpReports) {
  auto m = scene_->AddMesh(1);
  const std::vector<std::string> lines = WithLogFiles("interp_objects.log", [&] {
    FLAGS_qel_interp_objects_debug_storage_().Store(true);
    uint32_t tick = 1;
    StepPose(tick, m, SceneObjects::Translation(0, 0, 0));
    Draw(0.0);
    for (int jump = 0; jump < 30; ++jump) {
      // Even jumps go to 1000 and odd ones back to 0, so each step moves 1000 units, well over the
      // limit of 300.
      StepPose(++tick, m, SceneObjects::Translation(jump % 2 ? 0.0f : 1000.0f, 0, 0));
      Draw(0.0);
    }
  });
  // The counter goes on after the reports stop.
  EXPECT_EQ(qel::interp::CurrentObjectStats().skin_jumps, 30u);
  std::vector<std::string> reports;
  for (const std::string& line : lines) {
    if (line.rfind("skin jump: ", 0) == 0 || line.rfind("    prev ", 0) == 0 ||
        line.rfind("    cur  ", 0) == 0)
      reports.push_back(line);
  }
  // 24 reports of three lines each: the heading, the earlier matrix and the later one.
  ASSERT_EQ(reports.size(), 72u);
  char first[64];
  // Reason 1 is a move, the same code ClassifyJump returns for a translation.
  std::snprintf(first, sizeof(first), "skin jump: mesh %08X bone 0 of 1, why 1, gap 1", m.mesh);
  EXPECT_EQ(reports[0], first);
  EXPECT_EQ(reports[1],
            "    prev 1.000 0.000 0.000 0.000 | 0.000 1.000 0.000 0.000 | 0.000 0.000 1.000 0.000 "
            "| 0.000 0.000 0.000 1.000");
  EXPECT_EQ(reports[2].substr(0, 9), "    cur  ");
}

TEST_F(ObjectInterp, StatisticsAreWrittenOnceASecond) {
  auto t = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
  auto jumper = scene_->AddTransform(SceneObjects::Translation(0, 0, 0));
  const std::vector<std::string> lines = WithLogFiles("interp_objects.log", [&] {
    FLAGS_qel_interp_objects_debug_storage_().Store(true);
    Step(1, t, SceneObjects::Translation(0, 0, 0));
    Update(jumper);
    Draw(0.0);  // the period starts
    Step(2, t, SceneObjects::Translation(10, 0, 0));
    Update(t);  // the same step again
    scene_->SetMatrix(jumper, SceneObjects::Translation(500, 0, 0));
    Update(jumper);
    // The draw before used up the one stamp queued so far, so this draw counts as having no entry.
    ObjectDraw(ctx());  // no stamp
    Draw(0.5);
    // 999 ms after the first draw no line is due; the next millisecond completes the period.
    steps.now_ms += 999.0;
    Draw(0.75);
    steps.now_ms += 1.0;
    Draw(0.9);  // a second on: the lines, and the block starts again
    Draw(0.95);
  });
  ASSERT_EQ(lines.size(), 2u);
  // Five draws, counting the one without a stamp and the one that ends the period. Three of them
  // placed one object, hence 3 / 5 = 0.6 per draw. The jumper's 500 units make the one jump, so it
  // is not placed.
  EXPECT_EQ(lines[0],
            "draws 5 (no entry 1, dropped 0) | updates 5 (same step 1, jumps 1) | placed 3 "
            "(0.6/draw), stale 0 | tracked 2 | skins: updates 0, posed 0 (0.0/draw), stale 0, "
            "jumps 0, tracked 0");
  EXPECT_EQ(lines[1], "    not drawn between (move/scale/turn): objects 1/0/0, skins 0/0/0");
  // The draw at 0.95 falls into the new period.
  EXPECT_EQ(qel::interp::CurrentObjectStats().draws, 1u);
}

TEST(PoseMath, VectorFormsMatchTheirScalarReferences) {
  // A fixed seed repeats the same data on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> word;
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  // Lengths just below, at and above multiples of four exercise the leftover elements after whole
  // vectors. 8192 floats are 512 bones of 16, a full pose.
  for (size_t count : {0, 1, 3, 4, 5, 16, 17, 63, 64, 8192}) {
    // Random bytes can form NaNs, which do not equal themselves, so the results are compared as
    // bytes.
    std::vector<uint8_t> bytes(4 * count);
    for (auto& b : bytes)
      b = static_cast<uint8_t>(word(random));
    std::vector<float> vector(count), scalar(count);
    qel::interp::SwapToHost(bytes.data(), vector.data(), count);
    qel::interp::SwapToHostScalar(bytes.data(), scalar.data(), count);
    // An empty vector's data may be null, which memcmp must not be given.
    EXPECT_TRUE(count == 0 || std::memcmp(vector.data(), scalar.data(), 4 * count) == 0) << count;
    if (count) {
      // Checks the scalar reference too: the first guest byte is the highest, so two forms that
      // agreed on a wrong order would still fail.
      EXPECT_EQ(std::bit_cast<uint32_t>(scalar[0]), uint32_t{bytes[0]} << 24 |
                                                        uint32_t{bytes[1]} << 16 |
                                                        uint32_t{bytes[2]} << 8 | bytes[3]);
    }

    std::vector<float> a(count), b(count);
    for (size_t i = 0; i < count; ++i) {
      a[i] = value(random);
      b[i] = value(random);
    }
    for (float t : {0.0f, 0.3f, 0.999f}) {
      std::vector<uint8_t> out_vector(4 * count), out_scalar(4 * count);
      qel::interp::LerpToGuest(a.data(), b.data(), t, out_vector.data(), count);
      qel::interp::LerpToGuestScalar(a.data(), b.data(), t, out_scalar.data(), count);
      // Equality is exact, so the vector form must round as the scalar one does; a result that is
      // merely close fails.
      EXPECT_EQ(out_vector, out_scalar) << count << " at " << t;
    }
  }
}

TEST(PoseMath, ClassifyJumpAndPlainMatrices) {
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float nan_matrix[16];
  std::memcpy(nan_matrix, identity, sizeof(identity));
  nan_matrix[0] = std::numeric_limits<float>::quiet_NaN();
  // A NaN in an axis must come out as a jump (3, a turn) and not slip through as 0. The arguments
  // are the movement limit and the cosine of 45 degrees.
  EXPECT_EQ(qel::interp::ClassifyJump(identity, nan_matrix, 300, 0.7071f), 3);
  nan_matrix[0] = 1.0f;
  nan_matrix[12] = std::numeric_limits<float>::quiet_NaN();
  // With the axis repaired, the NaN in the translation gives 1, a move.
  EXPECT_EQ(qel::interp::ClassifyJump(identity, nan_matrix, 300, 0.7071f), 1);
  EXPECT_TRUE(qel::interp::IsAffineMatrix(identity));
  float wide[16];
  std::memcpy(wide, identity, sizeof(identity));
  // An axis length of 100 is still accepted and 100.01 is not.
  wide[0] = 100.0f;
  EXPECT_TRUE(qel::interp::IsAffineMatrix(wide));
  wide[0] = 100.01f;
  EXPECT_FALSE(qel::interp::IsAffineMatrix(wide));
  wide[0] = 1.0f;
  // The translation has a bound of its own: a million units is already outside it.
  wide[14] = 1.0e6f;
  EXPECT_FALSE(qel::interp::IsAffineMatrix(wide));
  // Tiny axes are not compared.
  float tiny[16] = {0.0001f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The axis lengths differ by a factor of 10000, far more than doubling, yet the result is 0
  // because one of them is close to zero.
  EXPECT_EQ(qel::interp::ClassifyJump(identity, tiny, 300, 0.7071f), 0);
}

}  // namespace
