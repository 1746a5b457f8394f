// The masks on cutscene actors in the fixture kit's world: the game's three mask functions as
// recording fakes, the cinematic test as a fake of the movies, and the clock of the stand-in's
// performance counter; what is put on which actor, what is skipped, the scan's pace, the front
// end's download hook and the two stubs.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <standin/win32_input.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/mask_cast.h>
#include <title/recorded_calls.h>
#include <title/scripting.h>
#include <title/ue3_world.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "guest/ue3_objects_seam.h"
#include "online/cinematic_masks.h"
#include "online/mask_neighbours.h"
#include "support/temp_dir.h"

namespace qel::masks {
namespace {

using title::fixtures::MaskCast;
using title::fixtures::RecordedCalls;

// Builds a small game world in guest memory, runs the per-frame mask function on it and checks
// which mask calls the fakes recorded, with which registers. A test adds characters, cinematic
// actors and class defaults first, then runs frames until the scan ends. Time stands still unless
// a test moves it, so the one-second pause between scans is exact. The download hook and the two
// stubs are called directly with registers set by hand, and the last test resolves the property
// table in a world of its own.
constexpr int64_t kSecondNs = 1000000000;
constexpr uint32_t kVarekLogo = 0x4000F000u;
constexpr uint32_t kFetchedLogo = 0x4000E000u;

// Only NextSecond moves it, and nothing sets it back, so time does not run backwards from one test
// to the next.
std::atomic<int64_t> clock_ns{5 * kSecondNs};
// SetUp does not reset this, so a test that clears it has to set it again before it ends.
std::atomic<bool> playing{true};

int64_t Now() {
  return clock_ns.load();
}

// The members are declared in the order they depend on each other: world_ needs env_, players_
// needs both, cast_ needs all three. Destruction runs the other way, so nothing outlives what it
// was built on.
class CinematicMasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the test's own directory the current one, because Log() reads mask_locker.log from
    // there.
    std::filesystem::current_path(work_.path());
    rex::cvar::SetFlagByName("log_to_files", "true");
    win32_standin::SetPerformanceCounterSource(&Now);
    MaskNeighbours neighbours;
    // Reads the flag at each call, so a test can end the cinematic in the middle of a scan.
    neighbours.cinematic_playing = [] { return playing.load(); };
    SetMaskNeighbours(neighbours);
    // Each fixture is checked before the next is built on it; a failed assertion in SetUp also
    // keeps the test body from running.
    ASSERT_TRUE(env_.ok());
    world_ = std::make_unique<title::fixtures::Ue3World>(env_);
    ASSERT_TRUE(world_->ok());
    players_ = std::make_unique<title::fixtures::GamePlayers>(env_, *world_);
    ASSERT_TRUE(players_->ok());
    cast_ = std::make_unique<MaskCast>(env_, *world_, *players_);
    ASSERT_TRUE(cast_->ok());
  }
  void TearDown() override {
    win32_standin::SetPerformanceCounterSource(nullptr);
    title::ClearScripts();
  }

  void Frame() { ApplyCinematicMasks(env_.context(), env_.base()); }
  // Frames until the scan that one frame starts has ended.
  int ScanFrames() {
    // The frame that starts a scan may also end it, which gives 1. The limit of 100 keeps a scan
    // that does not end from hanging the test.
    int frames = 0;
    do {
      Frame();
      ++frames;
    } while (CinematicScanRunning() && frames < 100);
    return frames;
  }
  static void NextSecond() { clock_ns += kSecondNs; }
  std::string Log() const { return test::ReadFile(work_ / "mask_locker.log"); }

  test::TempDir work_;
  title::fixtures::GuestEnv env_;
  std::unique_ptr<title::fixtures::Ue3World> world_;
  std::unique_ptr<title::fixtures::GamePlayers> players_;
  std::unique_ptr<MaskCast> cast_;
  // In a recorded call args[0] is r3, args[1] is r4 and so on.
  RecordedCalls calls_{kMaskLogoFunction, kMaskSetFunction, kMaskLogoSetFunction};
};

TEST_F(CinematicMasksTest, EachHerosLogoGoesOnItsCinematicActorsOnce) {
  cast_->AddPlayerCharacter("ml_varek_body", kVarekLogo, true, 3);
  // Osgan's character has no logo to read, so his has to be asked for through kMaskLogoFunction;
  // Varek's is read from his character.
  cast_->AddPlayerCharacter("ma_osgan_body", 0, /*with_logo=*/false);
  const MaskCast::Actor varek = cast_->AddCinematicActor("SkeletalMeshActor_7", "ml_varek_cine");
  const MaskCast::Actor osgan = cast_->AddCinematicActor("SkeletalMeshActor_8", "ma_osgan_cine");
  cast_->AddClassDefault("QELChar_ml_varek_cine", true, 3);
  cast_->AddClassDefault("QELChar_ma_osgan_cine", true, 1);
  calls_.Answer(kMaskLogoFunction, kFetchedLogo);
  ASSERT_TRUE(ResolveMaskProperties(env_.base()).has_value());
  EXPECT_EQ(ScanFrames(), 1);

  const uint64_t mask = cast_->mask_object();
  const auto& calls = calls_.calls();
  ASSERT_EQ(calls.size(), 5u);
  struct Expected {
    uint32_t function;
    uint64_t args[5];
  };
  // Two calls for Varek and three for Osgan, whose logo is fetched first. In the kMaskSetFunction
  // rows r5 is 0 for Varek and 1 for Osgan, and r6 is the slot from the class default, 3 and 1.
  const Expected expected[] = {
      {kMaskSetFunction, {mask, varek.component, 0, 3, 0}},
      {kMaskLogoSetFunction, {mask, varek.component, kVarekLogo, 0, 0}},
      {kMaskLogoFunction, {mask, 1, 1, osgan.component, 0}},
      {kMaskSetFunction, {mask, osgan.component, 1, 1, 0}},
      {kMaskLogoSetFunction, {mask, osgan.component, kFetchedLogo, 0, 0}},
  };
  // Registers are 64 bits wide but guest addresses only 32, so the upper half is left out of the
  // comparison.
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].function, expected[i].function) << i;
    for (int a = 0; a < 5; ++a)
      EXPECT_EQ(calls[i].args[a] & 0xFFFFFFFF, expected[i].args[a]) << i << " r" << a + 3;
  }
  EXPECT_NE(Log().find("cinematic: Varek's mask on SkeletalMeshActor_7 (ml_varek_cine, slot 3)"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find("cinematic: Osgan's mask on SkeletalMeshActor_8 (ma_osgan_cine, slot 1)"),
            std::string::npos);

  // Within the second nothing scans; the next scan finds both components served.
  calls_.Clear();
  Frame();
  EXPECT_FALSE(CinematicScanRunning());
  NextSecond();
  EXPECT_EQ(ScanFrames(), 1);
  EXPECT_TRUE(calls_.calls().empty());
  // A new actor of the same hero gets the logo read anew from the character.
  const MaskCast::Actor later = cast_->AddCinematicActor("SkeletalMeshActor_9", "ml_varek_cine");
  NextSecond();
  ScanFrames();
  // Only the new actor is served: one call for the mask, then one for the logo, whose r4 is the
  // component and r5 the logo.
  ASSERT_EQ(calls_.calls().size(), 2u);
  EXPECT_EQ(calls_.calls()[1].args[1] & 0xFFFFFFFF, later.component);
  EXPECT_EQ(calls_.calls()[1].args[2] & 0xFFFFFFFF, kVarekLogo);
}

// Each actor lacks one thing: the mask flag, a hero among the characters, a class default or a
// mesh. One is itself a default object by its name, and the last already wears a mask.
TEST_F(CinematicMasksTest, ActorsWithoutAMaskOfTheirOwnHeroGetNothing) {
  cast_->AddPlayerCharacter("ml_varek_body", kVarekLogo);
  cast_->AddCinematicActor("NoMaskFlag", "ml_varek_cine");
  cast_->AddClassDefault("QELChar_ml_varek_cine", /*has_mask=*/false, 2);
  cast_->AddCinematicActor("NoHero", "ml_guard_cine");
  cast_->AddClassDefault("QELChar_ml_guard_cine", true, 2);
  cast_->AddCinematicActor("NoDefault", "ml_varek_other");
  cast_->AddCinematicActor("NoMesh", "");
  cast_->AddCinematicActor("Default__SkeletalMeshActor", "ml_varek_cine");
  // A skeletal-mesh actor that wears a mask component of its own.
  const MaskCast::Actor own = cast_->AddCinematicActor("Wearer", "ma_osgan_cine");
  cast_->AddClassDefault("QELChar_ma_osgan_cine", true, 0);
  const MaskCast::Character wearer = cast_->AddPlayerCharacter("ma_osgan_body", 0x4000D000u);
  // Names the cinematic actor as owner of the character's mask component. Without this write the
  // actor would qualify, since Osgan's character and a class default with a mask are both there.
  env_.Write32(wearer.mask_component + MaskCast::kOwner, own.actor);
  EXPECT_EQ(ScanFrames(), 1);
  EXPECT_TRUE(calls_.calls().empty()) << calls_.calls().size() << " calls";
  EXPECT_EQ(Log().find("cinematic:"), std::string::npos);
}

TEST_F(CinematicMasksTest, ALogoThatCannotBeHadIsAskedForAgainNextScan) {
  cast_->AddPlayerCharacter("ml_varek_body", 0, /*with_logo=*/false, 16);
  cast_->AddCinematicActor("Cine", "ml_varek_cine");
  cast_->AddClassDefault("QELChar_ml_varek_cine", true, 0);
  ScanFrames();
  // With no logo to be had, the scan stops at the request: neither mask nor logo is put on, and
  // the actor does not count as served.
  ASSERT_EQ(calls_.calls().size(), 1u);
  EXPECT_EQ(calls_.calls()[0].function, kMaskLogoFunction);
  NextSecond();
  calls_.Answer(kMaskLogoFunction, kFetchedLogo);
  ScanFrames();
  // One request from the first scan, then request, mask and logo from the second: 1 + 3 = 4.
  ASSERT_EQ(calls_.calls().size(), 4u);
  EXPECT_EQ(calls_.calls()[3].args[2] & 0xFFFFFFFF, kFetchedLogo);
  EXPECT_EQ(Log().find("cinematic:"), Log().rfind("cinematic:"));  // one line
}

TEST_F(CinematicMasksTest, TheLogoIsLookedForInTheFirstSixteenParameters) {
  // "Logo" as the seventeenth parameter is not seen.
  cast_->AddPlayerCharacter("ml_varek_body", kVarekLogo, true, 16);
  cast_->AddCinematicActor("Cine", "ml_varek_cine");
  cast_->AddClassDefault("QELChar_ml_varek_cine", true, 0);
  calls_.Answer(kMaskLogoFunction, kFetchedLogo);
  ScanFrames();
  // A logo read from the character would make two calls; the third is the request.
  ASSERT_EQ(calls_.calls().size(), 3u);
  EXPECT_EQ(calls_.calls()[0].function, kMaskLogoFunction);
}

TEST_F(CinematicMasksTest, ScansStartOnlyWhileACinematicPlaysAndAMaskObjectIsThere) {
  cast_->AddPlayerCharacter("ml_varek_body", kVarekLogo);
  cast_->AddCinematicActor("Cine", "ml_varek_cine");
  cast_->AddClassDefault("QELChar_ml_varek_cine", true, 0);
  playing = false;
  Frame();
  EXPECT_FALSE(CinematicScanRunning());
  playing = true;
  // Now the cinematic plays but there is no mask object, so each of the two conditions is tried
  // alone.
  cast_->SetMaskObject(0);
  Frame();
  EXPECT_FALSE(CinematicScanRunning());
  EXPECT_TRUE(calls_.calls().empty());

  // A scan that runs over several frames goes on when the cinematic ends, and ends without
  // putting anything on when the mask object goes.
  cast_->SetMaskObject(cast_->mask_object());
  // Enough objects that one frame cannot finish the scan, which lets the test change things
  // between its frames.
  cast_->AddFiller(10000);
  Frame();
  EXPECT_TRUE(CinematicScanRunning());
  playing = false;
  cast_->SetMaskObject(0);
  Frame();
  EXPECT_FALSE(CinematicScanRunning());
  EXPECT_TRUE(calls_.calls().empty());
  cast_->SetMaskObject(cast_->mask_object());
  playing = true;
  Frame();  // within the second after that scan's end
  EXPECT_FALSE(CinematicScanRunning());
  NextSecond();
  EXPECT_EQ(ScanFrames(), 2);
  // The scan that ended without a mask object did not mark the actor as served, so it gets its
  // mask and logo now.
  EXPECT_EQ(calls_.calls().size(), 2u);
}

TEST_F(CinematicMasksTest, TwentyThousandObjectsTakeThreeFrames) {
  cast_->AddPlayerCharacter("ml_varek_body", kVarekLogo);
  cast_->AddCinematicActor("Cine", "ml_varek_cine");
  cast_->AddClassDefault("QELChar_ml_varek_cine", true, 0);
  // Comes after the other additions, as they raise the count too; the filler makes up exactly what
  // is missing to 20000.
  cast_->AddFiller(20000 - world_->count());
  ASSERT_EQ(world_->count(), 20000u);
  // Two frames are too few and three are enough, so an even share per frame lies between 6667 and
  // 9999 objects.
  EXPECT_EQ(ScanFrames(), 3);
  EXPECT_EQ(calls_.calls().size(), 2u);
}

TEST_F(CinematicMasksTest, TheFrontEndsDownloadRequestIsMarkedAsItsOwn) {
  struct Case {
    const char* what;
    uint64_t r8;
    bool engine;
    std::string text;
    uint32_t length;
    uint64_t expected_r8;
  };
  // The name may stand anywhere in the text, as in "Map=VMRFrontEnd?Game". An r8 that is not zero
  // is kept, so 5 stays 5. A length of 1025 is refused although the text holds the name.
  const Case cases[] = {
      {"the front end", 0, true, "Map=VMRFrontEnd?Game", UINT32_MAX, 1},
      {"already marked", 5, true, "VMRFrontEnd_Main", UINT32_MAX, 5},
      {"no engine", 0, false, "VMRFrontEnd_Main", UINT32_MAX, 0},
      {"no text", 0, true, "", 0, 0},
      {"too long", 0, true, "VMRFrontEnd_Main", 1025, 0},
      {"a level", 0, true, "Chapter03_Sewers", UINT32_MAX, 0},
      {"too short", 0, true, "VMRFrontEn", UINT32_MAX, 0},
  };
  for (const Case& c : cases) {
    cast_->SetEngineText(c.text, c.length);
    // Kept so that the word can be restored after the case that clears it.
    const uint32_t engine = players_->engine();
    if (!c.engine)
      env_.Write32(0x837B7DF4u, 0);
    // The count runs on through the loop, so each case compares with its own starting value.
    const uint32_t before = title::BodyCalls(kMaskDownloadFunction);
    PPCContext& ctx = env_.context();
    ctx.r8.u64 = c.r8;
    // Whatever becomes of r8, the game's own function still runs exactly once.
    sub_82C88168(ctx, env_.base());
    EXPECT_EQ(ctx.r8.u64, c.expected_r8) << c.what;
    EXPECT_EQ(title::BodyCalls(kMaskDownloadFunction), before + 1) << c.what;
    // Without this the cases after "no engine" would also run without one and get their expected 0
    // for the wrong reason.
    env_.Write32(0x837B7DF4u, engine);
  }
  EXPECT_NE(Log().find("a mask download queued in the front end"), std::string::npos);
}

TEST_F(CinematicMasksTest, TheStartAndStopStubsSucceedWithoutTheGame) {
  PPCContext& ctx = env_.context();
  ctx.r3.u64 = 0;
  ctx.r4.u64 = 32768;
  sub_82E95D30(ctx, env_.base());
  EXPECT_EQ(ctx.r3.u64, 0u);
  // r3 holds the first argument and the result, so starting from a value other than 0 shows that
  // the stub sets it.
  ctx.r3.u64 = 4304;
  sub_82E95D78(ctx, env_.base());
  EXPECT_EQ(ctx.r3.u64, 0u);
  EXPECT_EQ(title::BodyCalls(0x82E95D30u), 0u);
  EXPECT_EQ(title::BodyCalls(0x82E95D78u), 0u);
}

// Does without the fixture above, whose SetUp already loads the classes; this test has to look
// before they are there.
TEST(CinematicMaskProperties, TheTableIsResolvedOnceEveryEntryIsThere) {
  title::fixtures::GuestEnv env;
  title::fixtures::Ue3World world(env);
  // Static so that the lambda below can read it without a capture.
  static uint64_t ticks = 1000;
  ue3::seam::SetTickSource([] { return ticks; });
  // None of the classes is loaded yet.
  EXPECT_FALSE(ResolveMaskProperties(env.base()).has_value());
  title::fixtures::GamePlayers players(env, world);
  MaskCast cast(env, world, players);
  // The clock goes from 1000 to 7000, past the 5000 of the wait.
  ticks += 6000;  // a class not found is looked for again after five seconds
  const std::optional<MaskPropertyTable> table = ResolveMaskProperties(env.base());
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->owner, MaskCast::kOwner);
  EXPECT_EQ(table->mesh, MaskCast::kMesh);
  // The flag is a single bit, so the table needs both its offset and its bit.
  EXPECT_EQ(table->has_mask_offset, MaskCast::kHasMask);
  EXPECT_EQ(table->has_mask_bit, MaskCast::kHasMaskBit);
  ue3::seam::SetTickSource(nullptr);
}

}  // namespace
}  // namespace qel::masks
