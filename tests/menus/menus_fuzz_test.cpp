// The scan and both polls over damaged engine data: random object arrays and counts, movie
// objects, records, views and names that point anywhere, into released guest pages among them.
// Every round must end without a fault and with the guest stack above the polls untouched.
#include <random>
#include <utility>
#include <vector>

#include "guest/guest_memory.h"
#include "menus/player_one_poll.h"
#include "menus/popups.h"
#include "menus/test_files.h"
#include "menus_fixture.h"
#include "support/fuzz_plan.h"

namespace {

using title::fixtures::MovieStage;
using title::fixtures::StageValue;

class MenusFuzz : public menus_test::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    for (const char* name :
         {"VMRScreens.F01_MainMenu", "VMRScreens.F02_Campaign", "VMRScreens.F09_Popup", "X"}) {
      MovieStage& movie = AddMovie(name);
      movie.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(1));
      for (int32_t i = 0; i < 3; ++i)
        movie.AddControl("_root.screen.mHighlightGroup", {0, 100 * i, 1280, 100 * i + 100});
    }
    released_ = env_.Alloc(0x20000);
    ASSERT_NE(released_, 0u);
    ASSERT_TRUE(env_.memory().Release(released_));
  }

  // A word worth trying: zero, a near miss of a real value, a released page, the top of the
  // address space, or anything.
  uint32_t Pick(std::mt19937& rng, uint32_t real) {
    switch (rng() % 7) {
      case 0:
        return 0;
      case 1:
        return real + 4 * (rng() % 8) - 16;
      case 2:
        return released_ + (rng() % 0x20000 & ~3u);
      case 3:
        return 0xFFFFFFF0u + (rng() % 16);
      case 4:
        return real + 1 + rng() % 3;
      case 5:
        return rng();
      default:
        return real;
    }
  }
  void Damage(uint32_t address, uint32_t value) {
    saved_.emplace_back(address, env_.Read32(address));
    env_.Write32(address, value);
  }
  void Repair() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      env_.Write32(it->first, it->second);
    saved_.clear();
  }

  uint32_t released_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> saved_;
};

TEST_F(MenusFuzz, DamagedObjectsAndReleasedPagesNeverFault) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0x6D656E75u, 2000);
  std::mt19937 rng(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    const int damages = 1 + static_cast<int>(rng() % 6);
    for (int d = 0; d < damages; ++d) {
      MovieStage& movie = *stages_[rng() % stages_.size()];
      switch (rng() % 9) {
        case 0:
          Damage(0x83780308u, Pick(rng, env_.Read32(0x83780308u)));  // the array
          break;
        case 1:
          Damage(0x8378030Cu, rng() % 2 ? 0xFFFFFFFFu : world_.count() + rng() % 64);
          break;
        case 2: {
          const uint32_t slot = world_.object_array() + 4 * (rng() % world_.count());
          Damage(slot, Pick(rng, env_.Read32(slot)));
          break;
        }
        case 3:
          Damage(movie.object + 0x44, Pick(rng, movie.record));
          break;
        case 4:
          Damage(movie.record + 0x34, Pick(rng, movie.view));
          break;
        case 5:
          Damage(movie.object + 0x78, Pick(rng, env_.Read32(movie.object + 0x78)));
          Damage(movie.object + 0x7C, rng() % 400);
          break;
        case 6:
          Damage(movie.view, Pick(rng, title::fixtures::MenuStage::kViewTable));
          break;
        case 7:
          Damage(movie.object + 0x90, rng() % 3);  // the on-top byte and its neighbours
          break;
        default:
          Damage(movie.object + 0x34, Pick(rng, stage_.movie_class()));  // the class
          break;
      }
    }
    if (rng() % 4 == 0)
      Advance(500);  // a walk of the damaged array
    Cursor(static_cast<LONG>(rng() % 1400), static_cast<LONG>(rng() % 800));
    Key(1, rng() % 2 != 0);
    Key(2, rng() % 4 == 0);
    qel::menumouse::ScanMenuMovies(base());
    qel::menumouse::PlayerOnePoll(ctx(), base(), pad_);
    Poll(static_cast<uint16_t>(rng()), rng() % 2);
    ASSERT_TRUE(stage_.CanaryIntact());
    Repair();
    Advance(500);
  }
  Key(1, false);
  Key(2, false);
}

}  // namespace

namespace {

// The popup answer test over handler calls that point anywhere: released pages, the top of the
// address space, the high window, page ends; and the probe file's lines over random text.
TEST_F(MenusFuzz, AnswerCallsAndProbeTextNeverFault) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0x706F7075u, 3000);
  std::mt19937 rng(plan.seed);
  const uint32_t command = env_.Alloc(64);
  title::fixtures::WriteString(base(), command, "MenuPopupClosed");
  const uint32_t values = env_.Alloc(32);
  qel::guest::Write32(base(), values, 3);
  qel::guest::Write32(base(), values + 16, 3);
  const uint32_t high = stage_.PlaceHighText("PopupClosed");
  auto pick = [&](uint32_t real) -> uint32_t {
    switch (rng() % 6) {
      case 0:
        return released_ + (rng() % 0x20000);
      case 1:
        return 0xFFFF0000u - (rng() % 64);
      case 2:
        return high + (rng() % 0x2000) - 0x1000;
      case 3:
        return rng();
      case 4:
        return real + (rng() % 64) - 32;
      default:
        return real;
    }
  };
  const std::string alphabet = "set call _root.screen.mX 12 -3 true \n\r x";
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    ctx().r4.u64 = pick(command);
    ctx().r6.u64 = pick(values);
    ctx().r7.u64 = rng() % 4 == 0 ? rng() : 2;
    qel::menumouse::SeePopupClosed(ctx(), base());
    if (round % 10 == 0) {
      std::string text;
      const size_t length = rng() % 600;
      for (size_t i = 0; i < length; ++i)
        text += rng() % 8 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
      qel::menumouse::RunProbeText(ctx(), base(), stages_[rng() % stages_.size()]->view, text);
      ASSERT_TRUE(stage_.CanaryIntact());
    }
  }
}

}  // namespace
