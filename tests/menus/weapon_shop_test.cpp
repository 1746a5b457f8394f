// The weapon shop under the mouse and its upkeep: the help overlay, weapons and their double
// click, the part spots and arrows, weapon types and part categories, how many weapon spots are
// tested; the owner in split-screen, the wheel's steps (scrolling, one per poll after the last
// one ended), the free camera's zoom and drag.
#include "menus/weapon_shop.h"

#include <gtest/gtest.h>
#include <title/game_players.h>

#include <thread>

#include "menus/shop_upkeep.h"
#include "menus_fixture.h"
#include "support/log_lines.h"

namespace {

using title::fixtures::MovieStage;
using title::fixtures::Rect;
using title::fixtures::StageValue;

// Two builders script the shop's movie, one in weapons mode and one in parts mode, and the tests
// adjust its variables before they act. Most tests place the cursor, let it settle and click
// through polls; others call the hit tests, the owner update or the stick conversion directly.
// Results show in the buttons of a poll, the movie's variables and recorded calls, the wheel
// counter, or the stick values written to the pad state. Wheel notches need an earlier poll that
// has seen the shop, and loops that click reset the mouse state between rounds.
constexpr uint16_t kA = 0x1000;
constexpr uint16_t kB = 0x2000;
constexpr uint16_t kY = 0x8000;
constexpr uint16_t kLeft = 0x4;
constexpr uint16_t kRight = 0x8;
constexpr char kShopName[] = "VMRScreens.G01_WeaponCustomization";
constexpr char kTypes[] = "_root.screen.mWeaponTypeHighlightGroup";
constexpr char kWeapons[] = "_root.screen.mWeaponSelectionHighlightGroup";
constexpr char kCategories[] = "_root.screen.mPartCategoryHighlightGroup";
constexpr char kParts[] = "_root.screen.mPartHighlightGroup";

class Shop : public menus_test::MenuTest {
 protected:
  // Weapons mode: six weapon types in a row at the top, the weapons list of seven spots below
  // (spot s shows weapon control s + first), 20 weapons of each type.
  MovieStage& WeaponsShop() {
    MovieStage& shop = AddMovie(kShopName);
    shop.SetVariable("_root.screen.mCurrentMode", StageValue::Number(0));
    shop.SetVariable("_root.screen.mWeaponTypeSelection", StageValue::Number(2));
    shop.AddStepping(kTypes, "_root.screen.mWeaponTypeSelection");
    for (int32_t i = 0; i < 6; ++i)
      shop.AddControl(kTypes, {100 * i, 0, 100 * i + 90, 50});
    shop.SetVariable("_root.screen.mWeaponsScrollList", StageValue::Text("[object]"));
    for (int32_t type = 0; type < 6; ++type)
      shop.SetVariable("_root.screen.mAllWeapons." + std::to_string(type) + ".length",
                       StageValue::Number(20));
    // The argument counts spots from 1, so spot 1 shows weapon control 0.
    shop.SetMethod("_root.screen.mWeaponsScrollList.getClipIndexForSpotIndex",
                   [](const std::vector<StageValue>& args) {
                     return StageValue::Number(args.at(0).number - 1);
                   });
    for (int32_t i = 0; i < 20; ++i) {
      const int32_t index = shop.AddControl(kWeapons, {0, 100 + 40 * i, 300, 135 + 40 * i});
      const std::string control = std::string(kWeapons) + ".mControls." + std::to_string(index);
      // A control reports itself lit while it is the stage's current control. Its path is captured
      // by value because the string ends with this turn of the loop; the movie is captured by
      // reference and has to outlive the method.
      shop.SetMethod(control + ".getState", [&shop, control](const std::vector<StageValue>&) {
        return StageValue::Bool(shop.current_control == control);
      });
    }
    // The first weapon starts lit, and the spot index and the current control have to agree on
    // that.
    shop.SetVariable("_root.screen.mWeaponsScrollListSpotIndex", StageValue::Number(0));
    shop.current_control = std::string(kWeapons) + ".mControls.0";
    return shop;
  }

  // Parts mode: four categories at the top, three part spots below (controls 10 to 12, from x
  // 200 in steps of 200).
  MovieStage& PartsShop(bool can_scroll_left, bool can_scroll_right) {
    MovieStage& shop = AddMovie(kShopName);
    shop.SetVariable("_root.screen.mCurrentMode", StageValue::Number(1));
    shop.SetVariable("_root.screen.mPartCategorySelection", StageValue::Number(1));
    shop.AddStepping(kCategories, "_root.screen.mPartCategorySelection");
    for (int32_t i = 0; i < 4; ++i) {
      shop.AddControl(kCategories, {100 * i, 0, 100 * i + 90, 50});
      shop.SetVariable("_root.screen.mPartCategoryIdentifiers." + std::to_string(i),
                       StageValue::Text("cat" + std::to_string(i)));
    }
    // Spots 1 to 3 show controls 10 to 12, as in a list already scrolled.
    shop.SetMethod("_root.screen.mPartsScrollList.getClipIndexForSpotIndex",
                   [](const std::vector<StageValue>& args) {
                     return StageValue::Number(args.at(0).number + 9);
                   });
    // A negative argument asks about scrolling left, any other about right.
    shop.SetMethod(
        "_root.screen.mPartsScrollList.canScroll", [=](const std::vector<StageValue>& args) {
          return StageValue::Bool(args.at(0).number < 0 ? can_scroll_left : can_scroll_right);
        });
    // Controls 10, 11 and 12 start at x 200, 400 and 600. Control 9 is on the picture too, at x 0,
    // but no spot shows it; those before it lie at negative x.
    for (int32_t i = 0; i < 13; ++i)
      shop.AddControl(kParts, {200 * (i - 9), 300, 200 * (i - 9) + 180, 400});
    return shop;
  }

  void Settle() {
    for (int i = 0; i < 12; ++i)
      Poll();
  }
  // A click at the cursor: the buttons of the poll of the press and of the next.
  uint16_t Click() {
    // A click takes two polls, about 32 ms, so two calls in a row count as a double click.
    Key(1, true);
    uint16_t buttons = Poll();
    Key(1, false);
    buttons |= Poll();
    return buttons;
  }
  uint16_t ClickAt(LONG x, LONG y) {
    Cursor(x, y);
    Settle();
    return Click();
  }
};

TEST_F(Shop, TheHelpOverlayTakesEveryClickAsB) {
  MovieStage& shop = WeaponsShop();
  shop.SetVariable("_root.screen.mContextualHelpVisible", StageValue::Bool(true));
  shop.ClearCalls();
  // The point lies on weapon type 1. The weapons list is asked nothing, so the overlay takes the
  // click before the list is tested.
  EXPECT_EQ(ClickAt(150, 20), kB);
  EXPECT_TRUE(shop.Calls("call _root.screen.mWeaponsScrollList").empty());
}

TEST_F(Shop, TheHelpOverlayTakesClicksAsBInTheFreeCameraToo) {
  MovieStage& shop = WeaponsShop();
  shop.SetVariable("_root.screen.mInFreeCamMode", StageValue::Bool(true));
  shop.SetVariable("_root.screen.mContextualHelpVisible", StageValue::Bool(true));
  EXPECT_EQ(ClickAt(150, 20), kB);
  // With the overlay gone the same click is not B, so the free camera alone does not cause it.
  shop.SetVariable("_root.screen.mContextualHelpVisible", StageValue::Bool(false));
  EXPECT_EQ(ClickAt(150, 20) & kB, 0);
}

TEST_F(Shop, AClickLightsAnotherWeaponAndADoubleClickChoosesTheLitOne) {
  for (const bool config4 : {false, true}) {
    SCOPED_TRACE(config4);
    MovieStage& shop = WeaponsShop();
    if (config4)
      shop.SetVariable("_root.screen.mInputConfig", StageValue::Number(4));
    shop.ClearCalls();
    EXPECT_EQ(ClickAt(150, 100 + 40 * 2 + 10), 0);  // spot 2
    EXPECT_EQ(shop.current_control, std::string(kWeapons) + ".mControls.2");
    EXPECT_EQ(shop.Variable("_root.screen.mWeaponsScrollListSpotIndex").number, 2);
    EXPECT_EQ(shop.Calls("call _root.screen.playSound"),
              std::vector<std::string>{"call _root.screen.playSound(\"Play_WC_Toggle_MainPage\")"});
    // Without the pause the next click could pair with the one that lit the weapon and count as a
    // double click.
    Advance(600);  // past the double-click time
    EXPECT_EQ(Click(), 0) << "a single click on the lit weapon presses nothing";
    EXPECT_EQ(Click(), config4 ? kY : kA);
    // The next round adds another movie of the same name. The mouse state is cleared so that no
    // click or hover carries over, and then the window and the poll thread are named again.
    stage_.SetOnTop(shop, 0);
    qel::menumouse::seam::ResetAll();
    qel::menumouse::SetWindow(window_.get());
    qel::menumouse::NotePadPollThread();
  }
}

TEST_F(Shop, ThePartSpots) {
  struct Case {
    bool can_left, can_right;
    LONG x;
    bool twice;
    uint16_t pressed;
  };
  // x 490 lies in control 11 (400 to 580), 290 in control 10 (200 to 380) and 690 in control 12
  // (600 to 780).
  const Case cases[] = {
      {true, true, 490, false, 0},      // the middle spot: nothing on one click
      {true, true, 490, true, kA},      // A on a double click
      {true, true, 290, false, kLeft},  // the left spot
      {false, true, 290, false, 0},     // ... only when the list can scroll that way
      {true, true, 690, false, kRight}, {true, false, 690, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + (c.twice ? " twice" : ""));
    MovieStage& shop = PartsShop(c.can_left, c.can_right);
    // For a double click only the buttons of the second click are compared.
    uint16_t pressed = ClickAt(c.x, 350);
    if (c.twice)
      pressed = Click();
    EXPECT_EQ(pressed, c.pressed);
    stage_.SetOnTop(shop, 0);
    qel::menumouse::seam::ResetAll();
    qel::menumouse::SetWindow(window_.get());
    qel::menumouse::NotePadPollThread();
  }
}

TEST_F(Shop, AWeaponTypeStepsTheSelectionWithOneSound) {
  MovieStage& shop = WeaponsShop();
  shop.ClearCalls();
  // Type 5 spans x 500 to 590. Going from 2 to 5 takes three single steps through
  // highlightNextControl, but the sound is asked for once.
  EXPECT_EQ(ClickAt(540, 20), 0);  // type 5, type 2 selected
  EXPECT_EQ(shop.Calls(std::string("call ") + kTypes + ".highlightNextControl").size(), 3u);
  EXPECT_EQ(
      shop.Calls("call _root.screen.playSound"),
      std::vector<std::string>{"call _root.screen.playSound(\"Play_WC_Scroll_Weapon_Class\")"});
  EXPECT_EQ(shop.Variable("_root.screen.mWeaponTypeSelection").number, 5);
}

TEST_F(Shop, AnotherPartCategoryRestoresThePartBeforeItSteps) {
  MovieStage& shop = PartsShop(true, true);
  shop.ClearCalls();
  ClickAt(150, 20);  // category 1, the selected one
  EXPECT_TRUE(shop.Calls("call _root.screen.RestoreEquippedPart").empty());
  shop.ClearCalls();
  ClickAt(350, 20);  // category 3
  std::vector<std::string> calls;
  // The search is case-sensitive: "highlight" finds highlightNextControl but not the group's name,
  // mPartCategoryHighlightGroup, so its hit tests stay out of the list.
  for (const std::string& call : shop.Calls("call _root.screen.")) {
    if (call.find("RestoreEquippedPart") != std::string::npos ||
        call.find("highlight") != std::string::npos ||
        call.find("PlayPartTypeToggleSound") != std::string::npos)
      calls.push_back(call);
  }
  // The equipped part is restored while category 1 is still selected. Two steps then lead from 1
  // to 3, and the sound gets the identifier of the new category.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "call _root.screen.RestoreEquippedPart()",
                       std::string("call ") + kCategories + ".highlightNextControl()",
                       std::string("call ") + kCategories + ".highlightNextControl()",
                       "call _root.screen.PlayPartTypeToggleSound(\"cat3\")"}));
}

TEST_F(Shop, WeaponSpotsTestedAreTheLeastOfShownWeaponsAndSixteen) {
  struct Case {
    double shown;  // 0: not a number (7)
    double weapons;
    size_t spots;
  };
  for (const Case c : {Case{7, 20, 7}, Case{7, 3, 3}, Case{0, 20, 7}, Case{30, 40, 16}}) {
    SCOPED_TRACE(c.spots);
    MovieStage& shop = WeaponsShop();
    if (c.shown)
      shop.SetVariable("_global.G01_WeaponCustomization.kNumWeaponsDisplayed",
                       StageValue::Number(c.shown));
    shop.SetVariable("_root.screen.mAllWeapons.2.length", StageValue::Number(c.weapons));
    shop.ClearCalls();
    // The point misses every control, so the search runs through all its spots and the index calls
    // count them. 30 shown of 40 weapons are cut to 16; 3 weapons leave 3 spots though 7 are
    // shown.
    const qel::menumouse::MenuHit hit = qel::menumouse::ShopHit(ctx(), base(), shop.view, 900, 700);
    EXPECT_EQ(hit.code, -1);
    EXPECT_EQ(shop.Calls("call _root.screen.mWeaponsScrollList.getClipIndexForSpotIndex").size(),
              c.spots);
  }
}

TEST_F(Shop, OnlyPlayerTwosManagerShowingTheShopMakesItPlayerTwos) {
  qel::test::LogLines lines("core");
  title::fixtures::GamePlayers players(env_, world_);
  ASSERT_TRUE(players.ok());
  MovieStage& shop = WeaponsShop();
  // Local players count from 0, so owner 1 below is player 2.
  const auto one = players.AddLocalPlayer(0);
  const auto two = players.AddLocalPlayer(1);
  players.SetCustomizationMovie(one, 0);
  players.SetCustomizationMovie(two, shop.object);
  const std::vector<qel::menumouse::MenuMovie> movies = qel::menumouse::ScanMenuMovies(base());
  qel::menumouse::UpdateShopOwner(base(), movies, true);
  EXPECT_EQ(qel::menumouse::ShopOwner(), 1);
  EXPECT_EQ(lines.Matching("split_join: the shop is player 2's").size(), 1u);
  qel::menumouse::UpdateShopOwner(base(), movies, true);
  EXPECT_EQ(lines.Matching("split_join: the shop is player").size(), 1u) << "said once";
  // Both showing some movie, neither this one: nobody's.
  players.SetCustomizationMovie(one, shop.object + 0x100);
  players.SetCustomizationMovie(two, shop.object + 0x200);
  qel::menumouse::UpdateShopOwner(base(), movies, true);
  EXPECT_EQ(qel::menumouse::ShopOwner(), -1);
  qel::menumouse::UpdateShopOwner(base(), movies, false);
  EXPECT_EQ(qel::menumouse::ShopOwner(), -1);
}

TEST_F(Shop, WheelNotchesBecomeStepsOnlyOnThePollThreadWhileATargetIsOn) {
  MovieStage& shop = WeaponsShop();
  shop.SetVariable("_root.screen.mWeaponsScrollListWasScrolling", StageValue::Bool(true));
  // This poll has to see the shop first, since it turns the wheel target on.
  Poll();
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(qel::menumouse::AddWheelStep(true));
  int32_t weapons = 0, zoom = 0;
  qel::menumouse::seam::GetWheelSteps(&weapons, &zoom);
  // Up counts negative. All four notches are accepted, but the count stops at three steps.
  EXPECT_EQ(weapons, -3);
  bool elsewhere = true;
  std::thread([&] { elsewhere = qel::menumouse::AddWheelStep(true); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST_F(Shop, ThreeNotchesScrollOnThreePollsEachAfterTheLastScrollEnded) {
  MovieStage& shop = WeaponsShop();
  int32_t scrolls = 0;
  shop.SetAnswer("_root.screen.mWeaponsScrollList.canScroll", StageValue::Bool(true));
  // Plays the game's part in a scroll: the step arrives as key code 40, the down key, and the list
  // then counts as scrolling until the test clears the flag.
  shop.SetMethod("_root.screen.localKeyDownHandler", [&](const std::vector<StageValue>& args) {
    EXPECT_EQ(args.at(0).number, 40);
    ++scrolls;
    shop.SetVariable("_root.screen.mWeaponsScrollListWasScrolling", StageValue::Bool(true));
    return StageValue{};
  });
  Poll();
  for (int i = 0; i < 3; ++i)
    qel::menumouse::AddWheelStep(false);
  // The first poll of a round uses one step and starts a scroll; the second finds the list
  // scrolling and must leave the remaining steps waiting.
  for (int round = 1; round <= 3; ++round) {
    Poll();
    Poll();
    EXPECT_EQ(scrolls, round) << "no step while the list scrolls";
    shop.SetVariable("_root.screen.mWeaponsScrollListWasScrolling", StageValue::Bool(false));
  }
  Poll();
  EXPECT_EQ(scrolls, 3);
  // A notch that cannot scroll clears the counter.
  shop.SetAnswer("_root.screen.mWeaponsScrollList.canScroll", StageValue::Bool(false));
  qel::menumouse::AddWheelStep(false);
  qel::menumouse::AddWheelStep(false);
  Poll();
  int32_t weapons = 0, zoom = 0;
  qel::menumouse::seam::GetWheelSteps(&weapons, &zoom);
  EXPECT_EQ(weapons, 0);
  EXPECT_EQ(scrolls, 3);
}

TEST_F(Shop, InFreeCameraANotchIsTheLeftStickFor90Ms) {
  MovieStage& shop = WeaponsShop();
  shop.SetVariable("_root.screen.mInFreeCamMode", StageValue::Bool(true));
  Poll();
  ASSERT_TRUE(qel::menumouse::AddWheelStep(false));  // down: zoom out
  Poll(0);
  // The left stick's y sits 10 bytes into the pad state. The value is read as 16 raw bits, so the
  // cast restores the sign: 0x8001 becomes -32767.
  const auto left_y = [&] { return static_cast<int16_t>(qel::guest::Read16(base(), pad_ + 10)); };
  // The poll that took the notch wrote -32767; it holds until 90 ms have passed.
  EXPECT_EQ(left_y(), -32767);
  // Each poll adds about 16 ms of its own: 60 + 16 is 76 ms, still within 90, and a further 20 +
  // 16 makes 112.
  Advance(60);
  Poll();
  EXPECT_EQ(left_y(), -32767);
  Advance(20);
  Poll();
  EXPECT_EQ(left_y(), 0);
  ASSERT_TRUE(qel::menumouse::AddWheelStep(true));
  Poll();
  EXPECT_EQ(left_y(), 32767);
}

TEST_F(Shop, AClickOnTheWeaponOutsideTheWidgetsEntersTheFreeCamera) {
  MovieStage& shop = WeaponsShop();
  // The render target fills the whole picture, so the widgets have to be ruled out. The later
  // point at y 690 is below the seven tested spots, which end at y 375; the list's clip is what
  // keeps that click out of the camera.
  shop.AddClip("_root.screen.mScreen.WeaponRenderTarget", {0, 0, 1280, 720});
  shop.AddClip("_root.screen.mScreen.mcWeaponScrollList", {0, 100, 300, 720});
  constexpr uint16_t kRightThumb = 0x80;
  EXPECT_EQ(ClickAt(800, 400) & kRightThumb, kRightThumb);
  EXPECT_EQ(ClickAt(150, 690) & kRightThumb, 0) << "on the weapons list";
  shop.SetVariable("_root.screen.mInFreeCamTransition", StageValue::Bool(true));
  EXPECT_EQ(ClickAt(800, 400) & kRightThumb, 0) << "while the camera moves";
}

TEST_F(Shop, TheHelpBarsTriggerButtonsAreTestedFirst) {
  MovieStage& shop = WeaponsShop();
  shop.AddClip("_root.screen.mScreen.helpbar", {0, 650, 1280, 720});
  shop.AddClip("_root.screen.mScreen.helpbar.helpbarbutton5", {10, 100, 60, 140});  // over a weapon
  const qel::menumouse::MenuHit hit = [&] {
    qel::menumouse::MenuHit found;
    EXPECT_TRUE(qel::menumouse::ShopOwnTests(ctx(), base(), shop.view, 20, 120, found));
    return found;
  }();
  // The code is 300 plus the button's number. The press lies above the 16 bits of a pad's button
  // word, so it cannot be mistaken for one of those buttons.
  EXPECT_EQ(hit.code, 305);
  EXPECT_EQ(hit.press, 0x10000u);
}

TEST_F(Shop, TheDragsStickValues) {
  struct Case {
    double v;
    int16_t stick;
  };
  // Below 0.01 the stick rests. From there the values follow (0.2 + 0.8 * |v|) * 32767, cut to a
  // whole number with the sign of v: 0.01 gives 0.208 * 32767 = 6815 and 0.5 gives 0.6 * 32767 =
  // 19660. Beyond 1 the stick stays at its end, as for -7.
  for (const Case c : {Case{0.0, 0}, Case{0.0099, 0}, Case{-0.0099, 0}, Case{0.01, 6815},
                       Case{0.5, 19660}, Case{-0.5, -19660}, Case{1.0, 32767}, Case{-7.0, -32767}})
    EXPECT_EQ(qel::menumouse::DragStick(c.v), c.stick) << c.v;
}

TEST_F(Shop, ADragInFreeCameraDrivesTheRightStick) {
  MovieStage& shop = WeaponsShop();
  shop.SetVariable("_root.screen.mInFreeCamMode", StageValue::Bool(true));
  Cursor(640, 360);
  Poll();
  // The button goes down in a poll before the cursor moves, which gives the drag its starting
  // point.
  Key(1, true);
  Poll();
  Cursor(640 + 16, 360 - 8);  // du 16/1280, dv -8/720: x 0.667, y 0.333
  Poll();
  // 16 / 24 is 0.667, a stick value of about 24029. Screen y grows downwards, so the 8 pixels up
  // are divided by -24 to push the stick up: 0.333, about 15291.
  const int16_t x = static_cast<int16_t>(qel::guest::Read16(base(), pad_ + 12));
  const int16_t y = static_cast<int16_t>(qel::guest::Read16(base(), pad_ + 14));
  EXPECT_EQ(x, qel::menumouse::DragStick(16.0 / 1280 * 1280 / 24));
  EXPECT_EQ(y, qel::menumouse::DragStick(-8.0 / 720 * 720 / -24));
  EXPECT_GT(x, 0);
  EXPECT_GT(y, 0);
  Key(1, false);
}

}  // namespace
