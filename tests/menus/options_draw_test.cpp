// Drawing a port page: where the rows stand on both screen families, what each row's label,
// value and meter show, that an unchanged row costs no guest call, the title line, and the
// method call with an argument array byte for byte below the guest stack pointer.
#include <title/scripting.h>

#include "guest/guest_memory.h"
#include "options_fixture.h"
#include "text/game_language.h"

namespace {

using namespace options_test;

using qel::menusettings::kControlsFrontEnd;
using qel::menusettings::kControlsInGame;
using qel::menusettings::kFrontEndLayout;
using qel::menusettings::kInGameLayout;
using qel::menusettings::RowPositions;

class OptionsDraw : public options_test::OptionsTest {};

// The size check is fatal so that the loop cannot index past a shorter result. It leaves only this
// helper, and the calling test goes on.
void ExpectPositions(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

TEST_F(OptionsDraw, RowsStandWhereTheirKindsPutThem) {
  // Kinds 0 and 1 advance alike and kind 2 takes more room. In game the step is 40.6 between the
  // first five rows, 27.1 from a kind 0 row to a kind 2 row, and 74.65 between kind 2 rows. On the
  // front end the same steps are 42, 47 and 73.
  const std::vector<int32_t> mixed = {0, 0, 1, 0, 0, 2, 2, 2};
  ExpectPositions(RowPositions(kInGameLayout, mixed),
                  {-233.75, -193.15, -152.55, -111.95, -71.35, -44.25, 30.4, 105.05});
  ExpectPositions(RowPositions(kFrontEndLayout, mixed),
                  {-17.45, 24.55, 66.55, 108.55, 150.55, 197.55, 270.55, 343.55});
  // A short in-game page is not lifted; a very long one by 90 at most.
  ExpectPositions(RowPositions(kInGameLayout, {0, 2}), {-182.95, -155.85});
  // Twenty kind 2 rows span 19 * 74.65 = 1418.35, far more than the page holds, so the lift stops
  // at its limit and the first row stands at -272.95. The mixed page above is lifted by 50.8, from
  // -182.95 to -233.75.
  EXPECT_NEAR(RowPositions(kInGameLayout, std::vector<int32_t>(20, 2))[0], -182.95 - 90, 1e-9);
  EXPECT_TRUE(RowPositions(kInGameLayout, {}).empty());
}

TEST_F(OptionsDraw, AnInGamePageIsClonedPlacedAndLabelled) {
  // The settings are stored before the page is drawn, because drawing is what turns them into
  // labels, values and meters.
  FLAGS_qel_mouse_invert_y_storage_().Store(true);
  FLAGS_qel_camera_shake_storage_().Store(0.756);
  MovieStage& movie = DrawnPage(4, true);  // MOUSE: three toggles, four sliders
  const auto& clips = Open().row_clips;
  ASSERT_EQ(clips.size(), 7u);
  const std::vector<double> ys = RowPositions(kInGameLayout, {0, 0, 0, 2, 2, 2, 2});
  for (size_t i = 0; i < clips.size(); ++i) {
    const std::string row = "_level0.mcSettings.buttons.portRow" + std::to_string(i);
    EXPECT_EQ(clips[i].path, row);
    // Each copy needs a depth of its own, since a movie clip placed at an occupied depth replaces
    // the one already there.
    EXPECT_EQ(Controls().depths[row], 3400 + static_cast<int32_t>(i));
    EXPECT_EQ(movie.Variable(row + "._x").number, 120);
    EXPECT_NEAR(movie.Variable(row + "._y").number, ys[i], 1e-9);
    EXPECT_TRUE(movie.Variable(row + "._visible").flag);
  }
  // Sources: item 0 for toggles, item 3 for sliders.
  EXPECT_EQ(Count(movie, "call _level0.mcSettings.buttons.mMenuItem0_mc.duplicateMovieClip"), 3u);
  EXPECT_EQ(Count(movie, "call _level0.mcSettings.buttons.mMenuItem3_mc.duplicateMovieClip"), 4u);
  const std::string toggle = clips[0].path;
  EXPECT_EQ(movie.Variable(toggle + ".text_mc.text_txt.text").text, "INVERT Y-AXIS");
  EXPECT_EQ(movie.Variable(toggle + ".text_mc.value_txt.text").text, "ON");
  // The value field starts 110 further left and is 110 wider, so its right edge stays where it
  // was: 600 + 150 and 490 + 260 are both 750.
  EXPECT_EQ(movie.Variable(toggle + ".text_mc.value_txt._x").number, 600 - 110);
  EXPECT_EQ(movie.Variable(toggle + ".text_mc.value_txt._width").number, 150 + 110);
  const std::string shake = clips[6].path;
  // The label rounds 0.756 to 76%, while the meter keeps the exact value: 0.756 * 463 = 350.028.
  EXPECT_EQ(movie.Variable(shake + ".text_mc.text_txt.text").text, "CAMERA SHAKE  76%");
  EXPECT_NEAR(movie.Variable(shake + ".optionsMeter_mc.mask_mc._width").number, 0.756 * 463, 1e-9);
  EXPECT_EQ(Controls().frames[clips[0].path], "Highlight") << "row 0 selected";
  EXPECT_EQ(Open().selected, 0);
  // The game's items and the controller clip are hidden; the in-game heading shows the title.
  for (int32_t i = 0; i < 6; ++i) {
    // The game's items are put out of the way in three steps: the clip is made invisible, it is
    // moved to x -4000, and the control behind it is told so through setVisible.
    EXPECT_FALSE(movie.Variable(ControlSettings::ItemPath(i) + "._visible").flag);
    EXPECT_EQ(movie.Variable(ControlSettings::ItemPath(i) + "._x").number, -4000);
    EXPECT_EQ(Count(movie, "call _root.screen.mHighlightGroup.mControls." + std::to_string(i) +
                               ".setVisible(0)"),
              1u);
  }
  EXPECT_FALSE(movie.Variable("_level0.mcController._visible").flag);
  EXPECT_EQ(movie.Variable(std::string(ControlSettings::kHeading) + ".text").text,
            "MOUSE SETTINGS");
  // Both lists hold one element for each of the page's seven rows.
  EXPECT_EQ(Open().snapshot.size(), 7u);
  EXPECT_EQ(Open().opening_values.size(), 7u);
  EXPECT_TRUE(log_.Contains("menu_settings: page 4 made"));
}

TEST_F(OptionsDraw, ValueFieldsWithoutNumbersTakeTheirPlacesAndMetersTheirEnds) {
  // Both volumes lie outside the range a meter can show, one below and one above, to reach the two
  // ends of its width.
  FLAGS_qel_volume_storage_().Store(-1.0);
  FLAGS_qel_volume_speech_storage_().Store(5.0);
  MovieStage& movie = AddControlSettings();
  movie.RemoveVariable(ControlSettings::ItemPath(0) + "._x");
  // Replaces the fixture's own copying for toggles, so that the copied row lacks the numbers the
  // drawing code would read from it and the fallback values are used.
  movie.SetMethod(ControlSettings::ItemPath(0) + ".duplicateMovieClip",
                  [&movie](const std::vector<StageValue>& args) {
                    // A copy without the value field's place and width.
                    const std::string row = "_level0.mcSettings.buttons." + args[0].text;
                    movie.SetVariable(row + ".text_mc.value_txt.text", StageValue::Text(""));
                    return StageValue{};
                  });
  // The pending page has to be set before the screen is shown, because it decides which page is
  // drawn there.
  qel::menusettings::PendingPage() = 3;
  Screen(movie, kControlsFrontEnd);
  ASSERT_TRUE(Open().drawn);
  const std::string mute = Open().row_clips[0].path;
  // Item 0 lost its x above, so the row takes 0.
  EXPECT_EQ(movie.Variable(mute + "._x").number, 0);
  EXPECT_EQ(movie.Variable(mute + ".text_mc.value_txt._x").number, 465.9);
  EXPECT_EQ(movie.Variable(mute + ".text_mc.value_txt._width").number, 197.0);
  // A volume of -1.0 gives the smallest width, 0.1 and not zero, and a volume of 5.0 gives the
  // full 463.
  EXPECT_EQ(movie.Variable(Open().row_clips[2].path + ".optionsMeter_mc.mask_mc._width").number,
            0.1);
  EXPECT_EQ(movie.Variable(Open().row_clips[3].path + ".optionsMeter_mc.mask_mc._width").number,
            463);
}

TEST_F(OptionsDraw, AnUnchangedRowMakesNoGuestCallUnlessForced) {
  MovieStage& movie = DrawnPage(1);
  // Drawing the page made many calls; they are dropped so that only those of ShowRowValue are
  // counted.
  movie.ClearCalls();
  for (int32_t i = 0; i < 6; ++i)
    qel::menusettings::ShowRowValue(ctx(), base(), movie.view, i, false);
  EXPECT_TRUE(movie.calls.empty());
  // Forcing skips the check for a changed value but not the one on the label: the field is read,
  // found to be right already and left alone, so the single write is the meter.
  qel::menusettings::ShowRowValue(ctx(), base(), movie.view, 4, true);
  EXPECT_EQ(movie.Calls("get ").size(), 1u) << "a forced slider reads its label field";
  EXPECT_EQ(movie.Calls("set ").size(), 1u) << "and writes its meter";
  movie.ClearCalls();
  // Any change of the stored value will do here; it makes both the label text and the meter differ
  // from what the row last showed.
  FLAGS_qel_native_gpu_resolution_scale_storage_().Store(
      FLAGS_qel_native_gpu_resolution_scale_storage_().Load() + 0.25);
  qel::menusettings::ShowRowValue(ctx(), base(), movie.view, 4, false);
  EXPECT_EQ(movie.Calls("set ").size(), 2u) << "label and meter";
}

TEST_F(OptionsDraw, TheFrontEndTitleLineIsADotAndAFieldWithTheTitle) {
  MovieStage& movie = DrawnPage(5);
  const auto curves = movie.Calls("call _level0.resizableLeft_1.portTitleDot.curveTo");
  // The dot is a circle of radius 70 around the origin, made of eight arcs of 45 degrees. The
  // first has its control point at (70, 29), as 70 * tan 22.5 degrees is 29.0, and ends near 70 *
  // cos 45 degrees on both axes. The last one closes the circle at (70, 0).
  ASSERT_EQ(curves.size(), 8u);
  EXPECT_EQ(curves[0], "call _level0.resizableLeft_1.portTitleDot.curveTo(70, 29, 49, 49)");
  EXPECT_EQ(curves[7], "call _level0.resizableLeft_1.portTitleDot.curveTo(70, -29, 70, 0)");
  EXPECT_EQ(
      Count(movie, "call _level0.resizableLeft_1.createEmptyMovieClip", "(\"portTitleDot\", 3200)"),
      1u);
  // The recorded call shows numbers with six significant digits, so the fill colour is compared
  // only that closely.
  EXPECT_EQ(
      Count(movie, "call _level0.resizableLeft_1.portTitleDot.beginFill", "(1.46842e+07, 100)"),
      1u);
  EXPECT_EQ(Count(movie, "call _level0.resizableLeft_1.createTextField",
                  "(\"portTitle\", 3201, 44, 22, 700, 70)"),
            1u);
  EXPECT_FALSE(movie.Variable("_level0.resizableLeft_1.moveable._visible").flag);
  // The field is first filled with a single X in the wanted font, size and colour. The replaceText
  // call checked next swaps characters 0 to 1, which is that X, for the title, so the title takes
  // over its format without being parsed as HTML.
  EXPECT_EQ(movie.Variable("_level0.resizableLeft_1.portTitle.htmlText").text,
            "<p align=\"left\"><font face=\"$UnitedSans\" size=\"38\" "
            "color=\"#FFFFFF\">X</font></p>");
  EXPECT_EQ(Count(movie, "call _level0.resizableLeft_1.portTitle.replaceText",
                  "(0, 1, \"GAMEPLAY SETTINGS\")"),
            1u);
  EXPECT_EQ(movie.Variable("_level0.resizableLeft_1.portTitle.embedFonts").flag, true);
  EXPECT_EQ(movie.Variable("_level0.resizableLeft_1.portTitle.selectable").flag, false);
}

TEST_F(OptionsDraw, AnEmptyTitleLeavesASpaceInTheField) {
  MovieStage& movie = AddControlSettings();
  // ShowTitles is called directly here, so the test itself has to choose the front end, where the
  // title is a field and not the game's heading.
  qel::menusettings::Screen().in_game = false;
  Open().page = -1;  // no page: no title text
  qel::menusettings::ShowTitles(ctx(), base(), movie.view);
  // A single space stands in for the missing title. The X is still replaced, so it does not stay
  // visible.
  EXPECT_EQ(
      movie.Calls("call _level0.resizableLeft_1.portTitle.replaceText"),
      std::vector<std::string>{"call _level0.resizableLeft_1.portTitle.replaceText(0, 1, \" \")"});
}

TEST_F(OptionsDraw, TheInGameHeadingIsWrittenOnlyWhenItDiffers) {
  MovieStage& movie = DrawnPage(2, true);
  const std::string heading = std::string(ControlSettings::kHeading) + ".text";
  EXPECT_EQ(movie.Variable(heading).text, "EFFECTS SETTINGS");
  movie.ClearCalls();
  // The same screen is shown again with the heading already right, so nothing may be written.
  Screen(movie, kControlsInGame);
  EXPECT_TRUE(movie.Calls("set " + heading).empty());
  // One extra character at the end shows that the whole text is compared and not just its
  // beginning.
  movie.SetVariable(heading, StageValue::Text("EFFECTS SETTINGSX"));
  Screen(movie, kControlsInGame);
  EXPECT_EQ(movie.Variable(heading).text, "EFFECTS SETTINGS");
  // The dot and the title field belong to the front end; in game the title goes into the heading
  // alone.
  EXPECT_TRUE(movie.Calls("call _level0.resizableLeft_1.createEmptyMovieClip").empty());
}

TEST_F(OptionsDraw, RussianLabelsAreMovedIntoTheFontsSlotsAndValuesAndTheTitleAreNot) {
  // The language is a process-wide setting, so the old one is kept and put back at the end. A
  // failed EXPECT does not leave the test and cannot skip that.
  const std::string language = FLAGS_qel_game_language_storage_().Load();
  FLAGS_qel_game_language_storage_().Store("ru");
  FLAGS_qel_fps_unlock_storage_().Store(true);
  MovieStage& movie = DrawnPage(1);
  const std::string row = Open().row_clips[1].path;
  EXPECT_EQ(movie.Variable(row + ".text_mc.text_txt.text").text,
            qel::lang::RemapCyrillicText("БЕЗ ЛИМИТА 30 FPS"));
  // Guards the check above: if the remapping returned its input unchanged, the two texts would be
  // equal and that check would prove nothing.
  EXPECT_NE(movie.Variable(row + ".text_mc.text_txt.text").text, "БЕЗ ЛИМИТА 30 FPS");
  // Values and the title are expected as plain Cyrillic, without the remapping that the row's
  // label goes through.
  EXPECT_EQ(movie.Variable(row + ".text_mc.value_txt.text").text, "ВКЛ");
  EXPECT_EQ(movie.Variable(Open().row_clips[0].path + ".text_mc.value_txt.text").text, "АВТО");
  EXPECT_EQ(
      Count(movie, "call _level0.resizableLeft_1.portTitle.replaceText", "\"НАСТРОЙКИ ЭКРАНА\""),
      1u);
  FLAGS_qel_game_language_storage_().Store(language);
}

// The array call below the guest stack pointer, seen by a function of our own.
class ArrayCall : public ::testing::Test {
 protected:
  // SetUp stores this address at offset 0x48 of the movie's function table, so the method call
  // under test lands in the scripted body.
  static constexpr uint32_t kFunction = 0x82A50348u;
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    movie_ = env_.Alloc(16);
    const uint32_t table = env_.Alloc(0x60);
    env_.Write32(movie_, table);
    env_.Write32(table + 0x48, kFunction);
    top_ = env_.context().r1.u32 & ~15u;
    title::ScriptBody(kFunction, [this](PPCContext& c, uint8_t* b) {
      ++calls_;
      r4_ = c.r4.u32;
      r5_ = c.r5.u32;
      r6_ = c.r6.u32;
      r7_ = c.r7.u32;
      // Sixteen bytes are copied from the argument array even when the count in r7 is 0, which
      // lets the first call check that the room there is zeroed.
      for (uint32_t i = 0; i < 16; ++i)
        first_record_[i] = qel::guest::Read8(b, c.r6.u32 + i);
      // 0x14 is type 4 with the bit 0x10 added. The caller has to mask that bit to see a text, and
      // then has to cope with the text's address being 0.
      qel::guest::Write32(b, c.r5.u32, 0x14);  // a text, with the conversion bit
      qel::guest::Write32(b, c.r5.u32 + 8, 0);
      c.r3.u64 = 1;
    });
  }
  void TearDown() override { title::ClearScripts(); }

  title::fixtures::GuestEnv env_;
  uint32_t movie_ = 0, top_ = 0;
  uint32_t calls_ = 0, r4_ = 0, r5_ = 0, r6_ = 0, r7_ = 0;
  uint8_t first_record_[16] = {};
};

TEST_F(ArrayCall, RecordsTextsAndPathFollowEachOtherBelowS) {
  PPCContext& ctx = env_.context();
  // With no arguments the result record is at S - 0x300 and the array at S - 0x2F0. The array
  // still takes the room of one record, so the path begins at S - 0x2E0.
  auto value = qel::menusettings::CallMovieMethodWithArgs(ctx, env_.base(), movie_, "a.b", {});
  EXPECT_EQ(calls_, 1u);
  EXPECT_EQ(r7_, 0u);
  EXPECT_EQ(r5_, top_ - 0x300);
  EXPECT_EQ(r6_, top_ - 0x2F0);
  EXPECT_EQ(r4_, top_ - 0x2E0) << "the zeroed room of one record comes first";
  for (uint8_t byte : first_record_)
    EXPECT_EQ(byte, 0);
  EXPECT_EQ(value.type, qel::menumouse::kGfxText);
  EXPECT_EQ(value.text, "") << "a text at address 0 is empty";

  const std::string sixteen(16, 'x');
  // Three records take 48 bytes and the texts follow them. The 16 characters need 17 bytes and
  // take 32, and y needs 2 and takes 16. The path therefore stands 48 bytes after the first text,
  // at S - 0x290.
  qel::menusettings::CallMovieMethodWithArgs(ctx, env_.base(), movie_, "m",
                                             {{0, sixteen}, {7, {}}, {0, "y"}});
  EXPECT_EQ(r7_, 3u);
  const uint32_t array = top_ - 0x2F0;
  const uint32_t first_text = array + 3 * 16;
  EXPECT_EQ(qel::guest::Read32(env_.base(), array), 4u);
  EXPECT_EQ(qel::guest::Read32(env_.base(), array + 8), first_text);
  // The second argument has no text, so it goes as type 3 with the number 7 at offset 8 of its
  // record, which is array + 24.
  EXPECT_EQ(qel::guest::Read32(env_.base(), array + 16), 3u);
  EXPECT_EQ(qel::guest::ReadDouble(env_.base(), array + 24), 7.0);
  EXPECT_EQ(qel::guest::Read32(env_.base(), array + 40), first_text + 32) << "16 characters: 32";
  EXPECT_EQ(r4_, first_text + 32 + 16);
  EXPECT_EQ(qel::guest::ReadText(env_.base(), r4_, 16), "m");
}

TEST_F(ArrayCall, ACallThatWouldPassTheStackPointerIsRefused) {
  PPCContext& ctx = env_.context();
  for (uint32_t i = 0; i < 64; ++i)
    qel::guest::Write8(env_.base(), top_ + i, 0x5A);
  // One such text would fit: 0x20 for two records and 0x2B0 for the text make 0x2D0 of the 0x2F0
  // bytes. The second one passes S, so the check has to cover the sum and not each text.
  const std::string long_text(0x2A0, 't');
  auto value = qel::menusettings::CallMovieMethodWithArgs(ctx, env_.base(), movie_, "path",
                                                          {{0, long_text}, {0, long_text}});
  EXPECT_EQ(calls_, 0u);
  EXPECT_EQ(value.type, qel::menumouse::kGfxNone);
  // The largest call that fits still goes through.
  const std::string path(0x2F0 - 16 - 1, 'p');
  qel::menusettings::CallMovieMethodWithArgs(ctx, env_.base(), movie_, path, {});
  EXPECT_EQ(calls_, 1u);
  qel::menusettings::CallMovieMethodWithArgs(ctx, env_.base(), movie_, path + "p", {});
  EXPECT_EQ(calls_, 1u);
  for (uint32_t i = 0; i < 64; ++i)
    EXPECT_EQ(qel::guest::Read8(env_.base(), top_ + i), 0x5A) << i;
}

}  // namespace
