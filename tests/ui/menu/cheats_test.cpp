// The cheats on the fixture kit's game players: the god-mode bit of the player's controller and
// of the AI partners' controllers over a few game frames in which the game keeps putting its own
// value back, the ammunition refill, the pawn list's limit and the settings' text form.
#include "ui/menu/cheats.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/ue3_world.h>

#include <cstdint>
#include <memory>
#include <string>

#include "guest/ue3_objects_seam.h"
#include "ui/menu/cheats_seam.h"

namespace {

using title::fixtures::GamePlayers;

constexpr uint32_t kMask = GamePlayers::kGodModeMask;
// Other bits of the bGodMode word that the cheat must leave as they are.
constexpr uint32_t kOtherBits = 0x80000001u;

class CheatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel::ue3::seam::ClearCaches();
    qel::cheats::seam::ForgetGodModeApplied();
    env_ = std::make_unique<title::fixtures::GuestEnv>();
    ASSERT_TRUE(env_->ok());
    world_ = std::make_unique<title::fixtures::Ue3World>(*env_);
    players_ = std::make_unique<GamePlayers>(*env_, *world_);
    ASSERT_TRUE(players_->ok());
    player_ = players_->AddLocalPlayer(0);
    players_->AddWorld("L_Test");
    players_->AddGodModeProperty();
    Set(false, false, false);
  }
  void TearDown() override {
    Set(false, false, false);
    qel::ue3::seam::ClearCaches();
  }

  static void Set(bool god, bool partner, bool ammo) {
    FLAGS_qel_god_mode_storage_().Store(god);
    FLAGS_qel_god_partner_storage_().Store(partner);
    FLAGS_qel_infinite_ammo_storage_().Store(ammo);
  }
  // 0: no network game; else a session of that many players.
  void Session(uint32_t players) {
    if (players == 0)
      players_->EndNetworkGame();
    else
      players_->StartNetworkGame(players, 0, 1);
  }
  uint32_t GodWord(uint32_t controller) const {
    return env_->Read32(controller + GamePlayers::kGodModeOffset);
  }
  void SetGodBit(uint32_t controller, bool on) {
    env_->Write32(controller + GamePlayers::kGodModeOffset, kOtherBits | (on ? kMask : 0));
  }
  void Tick() { qel::cheats::Tick(env_->context(), env_->base()); }

  std::unique_ptr<title::fixtures::GuestEnv> env_;
  std::unique_ptr<title::fixtures::Ue3World> world_;
  std::unique_ptr<GamePlayers> players_;
  GamePlayers::Player player_;
};

struct GodCase {
  const char* name;
  bool god_before;  // one frame with god mode on (single player) before the frames counted
  bool god;
  bool partner;
  uint32_t session_players;
  bool player_bit_before;  // the game's value, put back before every frame
  bool partner_bit_before;
  bool player_bit_after;
  int player_writes;  // frames of three in which the cheat changed the player's word
  bool partner_bit_after;
};

constexpr GodCase kGodCases[] = {
    {"cleared_by_the_game_is_set_again", false, true, false, 0, false, false, true, 3, false},
    {"set_is_left_alone", false, true, false, 1, true, false, true, 0, false},
    {"never_on_never_touches_a_set_bit", false, false, false, 0, true, false, true, 0, false},
    {"never_on_never_touches_a_clear_bit", false, false, false, 1, false, false, false, 0, false},
    {"off_after_on_clears_once", true, false, false, 0, true, false, true, 1, false},
    {"off_after_on_with_the_bit_clear_writes_nothing", true, false, false, 0, false, false, false,
     0, false},
    {"partner_without_god_mode_does_nothing", false, false, true, 0, false, false, false, 0, false},
    {"partner_with_god_mode_is_set", false, true, true, 0, false, false, true, 3, true},
    {"partner_bit_is_never_cleared", true, false, true, 0, false, true, false, 0, true},
    {"two_players_clear_the_player_once", true, true, true, 2, true, false, true, 1, false},
    {"two_players_leave_the_partner_bit", true, true, true, 2, false, true, false, 0, true},
    {"two_players_never_set_the_bit", false, true, false, 2, false, false, false, 0, false},
};

class GodModeTable : public CheatsTest, public ::testing::WithParamInterface<GodCase> {};

TEST_P(GodModeTable, BitsAfterThreeFrames) {
  const GodCase& c = GetParam();
  const uint32_t partner = players_->AddPartner();
  ASSERT_NE(partner, 0u);
  if (c.god_before) {
    Set(true, false, false);
    Tick();
    ASSERT_EQ(GodWord(player_.controller), kMask) << "the first pass sets the bit";
  }
  Set(c.god, c.partner, false);
  Session(c.session_players);
  int writes = 0;
  for (int frame = 0; frame < 3; ++frame) {
    SetGodBit(player_.controller, c.player_bit_before);
    if (frame == 0)
      SetGodBit(partner, c.partner_bit_before);
    const uint32_t before = GodWord(player_.controller);
    Tick();
    const uint32_t after = GodWord(player_.controller);
    EXPECT_EQ(after & ~kMask, kOtherBits) << "frame " << frame;
    if (after != before)
      ++writes;
  }
  EXPECT_EQ((GodWord(player_.controller) & kMask) != 0, c.player_bit_after);
  EXPECT_EQ(writes, c.player_writes);
  EXPECT_EQ((GodWord(partner) & kMask) != 0, c.partner_bit_after);
  EXPECT_EQ(GodWord(partner) & ~kMask, kOtherBits);
}

INSTANTIATE_TEST_SUITE_P(Cheats, GodModeTable, ::testing::ValuesIn(kGodCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheatsTest, OnlyPartnersAmongTheFirst256PawnsAreProtected) {
  // The player's holder is the list's first pawn; then an AI pawn, a pawn without a controller,
  // AI pawns from the 4th to the 255th, a partner as the 256th and one as the 257th.
  const uint32_t ai = players_->AddListedPawn(true);
  players_->AddListedPawn(false);
  for (int i = 4; i < 256; ++i)
    players_->AddListedPawn(true);
  const uint32_t last_looked_at = players_->AddPartner();
  const uint32_t beyond = players_->AddPartner();
  ASSERT_NE(beyond, 0u);
  Set(true, true, false);
  Tick();
  EXPECT_NE(GodWord(last_looked_at) & kMask, 0u);
  EXPECT_EQ(GodWord(beyond) & kMask, 0u);
  const uint32_t ai_controller = env_->Read32(ai + GamePlayers::kPawnController);
  EXPECT_EQ(GodWord(ai_controller), 0u);
}

class AmmoTest : public CheatsTest {
 protected:
  void SetUp() override {
    CheatsTest::SetUp();
    weapon_ = players_->GiveWeapon(player_);
    ammo_ = players_->GiveAmmo(weapon_);
    data_ = ammo_ + GamePlayers::kAmmoDataOffset;
    // Seven words of the record; the full counts at +8 and +24 are raw bytes of any order.
    for (uint32_t i = 0; i < 7; ++i)
      env_->Write32(data_ + 4 * i, 0x100u + i);
    env_->Write32(data_ + 8, 0x0000001Eu);
    env_->Write32(data_ + 24, 0xC8000000u);
  }
  // The record after one frame with infinite ammo on.
  std::array<uint32_t, 7> AfterTick() {
    Set(false, false, true);
    Tick();
    std::array<uint32_t, 7> words{};
    for (uint32_t i = 0; i < 7; ++i)
      words[i] = env_->Read32(data_ + 4 * i);
    return words;
  }
  static constexpr std::array<uint32_t, 7> kUntouched = {0x100, 0x101, 0x1E,       0x103,
                                                         0x104, 0x105, 0xC8000000u};

  uint32_t weapon_ = 0;
  uint32_t ammo_ = 0;
  uint32_t data_ = 0;
};

TEST_F(AmmoTest, TheCurrentCountsAreCopiedRawFromTheFullOnes) {
  const std::array<uint32_t, 7> refilled = {0x100, 0x1E,        0x1E,       0x103,
                                            0x104, 0xC8000000u, 0xC8000000u};
  EXPECT_EQ(AfterTick(), refilled);
  // Every frame, whatever the game spent.
  env_->Write32(data_ + 4, 3);
  env_->Write32(data_ + 20, 0);
  EXPECT_EQ(AfterTick(), refilled);
}

TEST_F(AmmoTest, NothingIsRefilledWithoutTheChainOrInOnlineCoop) {
  players_->StartNetworkGame(2, 0, 1);
  EXPECT_EQ(AfterTick(), kUntouched) << "two players";
  players_->EndNetworkGame();

  env_->Write32(weapon_ + GamePlayers::kAmmoOffset, 0);
  EXPECT_EQ(AfterTick(), kUntouched) << "a weapon without ammunition";
  env_->Write32(weapon_ + GamePlayers::kAmmoOffset, ammo_);

  env_->Write32(player_.holder + GamePlayers::kWeaponOffset, 0);
  EXPECT_EQ(AfterTick(), kUntouched) << "a pawn without a weapon";

  const uint32_t other = players_->GiveWeapon(player_, false);
  env_->Write32(other + GamePlayers::kAmmoOffset, ammo_);
  EXPECT_EQ(AfterTick(), kUntouched) << "a weapon outside QELWeapon";
}

TEST(CheatSettingsTest, OnlyTheSwitchWordsSwitchACheatOn) {
  struct Case {
    const char* text;
    bool value;
  };
  for (const char* name : {"qel_god_mode", "qel_god_partner", "qel_infinite_ammo"}) {
    for (const Case& c : {Case{"true", true}, Case{"TRUE", false}, Case{"yes", true},
                          Case{"True", false}, Case{"1", true}, Case{"on", true},
                          Case{"Off", false}, Case{"ON", true}, Case{"", false}}) {
      EXPECT_TRUE(rex::cvar::SetFlagByName(name, c.text)) << name << " " << c.text;
      EXPECT_EQ(rex::cvar::GetFlagByName(name), c.value ? "true" : "false")
          << name << " " << c.text;
    }
  }
}

}  // namespace
