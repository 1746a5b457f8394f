// The options pages' table: every page's rows in their shown order with their kind, limits,
// entries and the setting each is bound to, and the value spaces of the three kinds as the
// pages show and step them.
#include <rex/cvar.h>

#include "options_fixture.h"

namespace {

using namespace options_test;

using qel::menusettings::kChoice;
using qel::menusettings::kSlider;
using qel::menusettings::kToggle;
using qel::menusettings::NearestEntry;
using qel::menusettings::Row;
using qel::menusettings::ValueText;

// What a row of the table should look like, written out by hand so that a change of the table
// shows up as a difference here. Which fields are compared depends on the kind: the limits only
// for sliders, the rest for all rows.
struct RowCase {
  const char* label;
  int32_t kind;
  const char* setting;
  double min, max, step;       // sliders
  // Values and labels belong together by position: entry i stores values[i] and shows labels[i].
  // Both stay empty for toggles and sliders.
  std::vector<double> values;  // choices
  std::vector<std::string> labels;
  // With percent set 0.5 shows as 50%; with whole set the value is rounded to an integer; with
  // neither it shows two decimals, as in 1.50.
  bool percent;
  bool whole;
};

// The limits 0, 1 and 0.05 only fill the fields here, since the test skips them for toggles.
// Percent and whole are compared, and these are the values a toggle must have.
RowCase T(const char* label, const char* setting) {
  return {label, kToggle, setting, 0, 1, 0.05, {}, {}, true, false};
}
// Most sliders show a percentage, so only those with a unit or factor of their own pass the two
// flags.
RowCase S(const char* label, const char* setting, double min, double max, double step,
          bool percent = true, bool whole = false) {
  return {label, kSlider, setting, min, max, step, {}, {}, percent, whole};
}
RowCase C(const char* label, const char* setting, std::vector<double> values,
          std::vector<std::string> labels) {
  return {label, kChoice, setting, 0, 1, 0.05, std::move(values), std::move(labels), true, false};
}

// The outer index is the page and the inner one the row in its shown order. Other tests reach rows
// by the same numbers, such as page 1 row 5 for the FPS limit, so a row inserted in the middle
// shifts those too.
const std::vector<std::vector<RowCase>>& Expected() {
  static const std::vector<std::vector<RowCase>> pages = {
      {
          C("ANISOTROPIC FILTERING", "qel_anisotropy", {0, 2, 4, 8, 16},
            {"Game", "x2", "x4", "x8", "x16"}),
          S("SHARPENING", "qel_sharpen", 0, 1, 0.05),
          S("OUTPUT BRIGHTNESS", "qel_brightness", 0.5, 2, 0.05),
          S("CONTRAST", "qel_contrast", 0.5, 1.5, 0.05),
          S("COLOUR SATURATION", "qel_saturation", 0, 2, 0.05),
      },
      {
          C("ASPECT RATIO", "qel_aspect_ratio", {0, 1, 2, 3}, {"AUTO", "16:10", "16:9", "21:9"}),
          T("UNLOCKED FPS", "qel_fps_unlock"),
          C("FPS COUNTER", "qel_fps_overlay", {0, 1, 2}, {"OFF", "FPS", "DETAILED"}),
          T("VERTICAL SYNC", "qel_vsync"),
          S("RENDER SCALE", "qel_native_gpu_resolution_scale", 1, 4, 0.25, false),
          S("FPS LIMIT", "qel_fps_target", 30, 360, 1, false, true),
      },
      {
          C("ANTI-ALIASING", "qel_antialiasing", {0, 1, 2}, {"OFF", "GAME", "FXAA"}),
          C("AMBIENT OCCLUSION", "qel_ambient_occlusion", {0, 1, 2}, {"OFF", "NORMAL", "STRONG"}),
          T("DEPTH OF FIELD", "qel_depth_of_field"),
          S("MOTION BLUR", "qel_motion_blur", 0, 2, 0.1),
          S("FIELD OF VIEW", "qel_fov", 50, 120, 1, false, true),
      },
      {
          T("MUTE", "qel_audio_mute"),
          T("MUTE IN THE BACKGROUND", "qel_audio_background_mute"),
          S("VOLUME", "qel_volume", 0, 1.5, 0.05),
          S("SPEECH", "qel_volume_speech", 0, 1, 0.05),
          S("SOUND EFFECTS", "qel_volume_effects", 0, 1, 0.05),
          S("MUSIC", "qel_volume_music", 0, 1, 0.05),
      },
      {
          T("INVERT Y-AXIS", "qel_mouse_invert_y"),
          T("TOGGLE AIM", "qel_aim_toggle"),
          T("SMOOTH CAMERA ON THE RUN", "qel_mouse_dash_smooth"),
          S("SENSITIVITY", "qel_mouse_sensitivity", 0.1, 10, 0.01, false),
          S("ZOOMED SENSITIVITY", "qel_mouse_zoom_sensitivity", 0.1, 3, 0.01, false),
          S("VEHICLES AND TURRETS", "qel_mouse_stick_sensitivity", 0.25, 3, 0.01, false),
          S("CAMERA SHAKE", "qel_camera_shake", 0, 1, 0.01),
      },
      {
          T("SUBTITLES", "qel_subtitles"),
          C("SUBTITLE LANGUAGE", "qel_subtitles_language", {0, 1, 2},
            {"AUTO", "RUSSIAN", "ENGLISH"}),
          C("SUBTITLE SIZE", "qel_subtitles_scale", {0.8, 1.0, 1.3}, {"SMALL", "MEDIUM", "LARGE"}),
          T("ACHIEVEMENT NOTICES", "qel_achievement_notices"),
          T("SKIP CUTSCENES", "qel_auto_skip_cutscenes"),
          T("KEYBOARD PROMPTS", "qel_keyboard_prompts"),
          T("MOUSE AIMING", "qel_mouse_aim"),
          S("NOTICE SOUND", "qel_achievement_sound", 0, 1, 0.01),
      },
  };
  return pages;
}

// The Russian labels of every page's rows, in their shown order.
const std::vector<std::vector<const char*>>& RussianLabels() {
  // The shape has to match Expected() exactly: the test takes a label by page and row number
  // without a bounds check, so a row added there needs its Russian label here at the same place.
  static const std::vector<std::vector<const char*>> pages = {
      {"АНИЗОТР. ФИЛЬТРАЦИЯ", "РЕЗКОСТЬ", "ЯРКОСТЬ ВЫВОДА", "КОНТРАСТ", "НАСЫЩЕННОСТЬ"},
      {"СООТНОШЕНИЕ СТОРОН", "БЕЗ ЛИМИТА 30 FPS", "СЧЁТЧИК FPS", "ВЕРТ. СИНХРОНИЗАЦИЯ",
       "МАСШТАБ РЕНДЕРА", "ПРЕДЕЛ FPS"},
      {"СГЛАЖИВАНИЕ", "ЗАТЕНЕНИЕ (AO)", "ГЛУБИНА РЕЗКОСТИ", "РАЗМЫТИЕ В ДВИЖЕНИИ", "ПОЛЕ ЗРЕНИЯ"},
      {"БЕЗ ЗВУКА", "БЕЗ ЗВУКА В ФОНЕ", "ГРОМКОСТЬ", "РЕЧЬ", "ЗВУКОВЫЕ ЭФФЕКТЫ", "МУЗЫКА"},
      {"ИНВЕРСИЯ ОСИ Y", "ПРИЦЕЛ ПО ЩЕЛЧКУ", "ПЛАВНАЯ КАМЕРА НА БЕГУ", "ЧУВСТВИТЕЛЬНОСТЬ",
       "ЧУВСТВИТЕЛЬНОСТЬ В ПРИЦЕЛЕ", "ТЕХНИКА И ТУРЕЛИ", "ТРЯСКА ЭКРАНА"},
      {"СУБТИТРЫ", "ЯЗЫК СУБТИТРОВ", "РАЗМЕР СУБТИТРОВ", "УВЕДОМЛ. О ДОСТИЖЕНИЯХ",
       "ПРОПУСКАТЬ РОЛИКИ", "ПОДСКАЗКИ КЛАВИШ", "ПРИЦЕЛИВАНИЕ МЫШЬЮ", "ЗВУК УВЕДОМЛЕНИЯ"},
  };
  return pages;
}

// The Russian labels of the choices' entries, by the row's English label.
std::vector<const char*> RussianEntries(const std::string& label) {
  if (label == "ANISOTROPIC FILTERING")
    return {"Игра", "x2", "x4", "x8", "x16"};
  if (label == "ASPECT RATIO")
    return {"АВТО", "16:10", "16:9", "21:9"};
  if (label == "FPS COUNTER")
    return {"ВЫКЛ", "FPS", "ПОДРОБНО"};
  if (label == "ANTI-ALIASING")
    return {"ВЫКЛ", "ИГРА", "FXAA"};
  if (label == "AMBIENT OCCLUSION")
    return {"ВЫКЛ", "ОБЫЧНОЕ", "СИЛЬНОЕ"};
  if (label == "SUBTITLE LANGUAGE")
    return {"АВТО", "РУССКИЙ", "АНГЛИЙСКИЙ"};
  if (label == "SUBTITLE SIZE")
    return {"МАЛЕНЬКИЕ", "СРЕДНИЕ", "БОЛЬШИЕ"};
  // Toggles and sliders have no entries, so an empty list matches them. A new choice without a
  // branch above also ends here and then fails the size check in the test.
  return {};
}

// The fixture's saved settings matter here, as the first test writes to the setting behind every
// row and the others store values far outside the pages' limits.
class OptionsPages : public options_test::OptionsTest {};

TEST_F(OptionsPages, EveryRowStandsInItsPlaceWithItsKindLimitsEntriesAndSetting) {
  const auto& pages = Pages();
  // Page 0 has no tab text because it opens from the game's own VIDEO item; the others stand as
  // entries in the options list and need a label there.
  const char* tabs[] = {nullptr, "DISPLAY", "EFFECTS", "SOUND", "MOUSE", "GAMEPLAY"};
  const char* tabs_ru[] = {nullptr, "ЭКРАН", "ЭФФЕКТЫ", "ЗВУК", "МЫШЬ", "ИГРА"};
  const char* titles[] = {"VIDEO SETTINGS", "DISPLAY SETTINGS", "EFFECTS SETTINGS",
                          "SOUND SETTINGS", "MOUSE SETTINGS",   "GAMEPLAY SETTINGS"};
  const char* titles_ru[] = {"НАСТРОЙКИ ВИДЕО", "НАСТРОЙКИ ЭКРАНА", "НАСТРОЙКИ ЭФФЕКТОВ",
                             "НАСТРОЙКИ ЗВУКА", "НАСТРОЙКИ МЫШИ",   "НАСТРОЙКИ ИГРЫ"};
  // Rows are held by reference throughout these tests, which works only if each call returns the
  // same table and not a fresh copy.
  EXPECT_EQ(&pages, &Pages()) << "one table";
  // The loop runs over the table's own pages, so the arrays above and both expected tables need an
  // element for every page; one more page in the table means one more in each of them.
  for (size_t p = 0; p < pages.size(); ++p) {
    const auto& page = pages[p];
    const auto& expected = Expected()[p];
    SCOPED_TRACE("page " + std::to_string(p));
    if (tabs[p]) {
      EXPECT_STREQ(page.tab, tabs[p]);
      EXPECT_STREQ(page.tab_ru, tabs_ru[p]);
    } else {
      EXPECT_EQ(page.tab, nullptr);
      EXPECT_EQ(page.tab_ru, nullptr);
    }
    EXPECT_STREQ(page.title, titles[p]);
    EXPECT_STREQ(page.title_ru, titles_ru[p]);
    // A wrong count ends the test here, because the loop below indexes the page's rows by the
    // expected number.
    ASSERT_EQ(page.rows.size(), expected.size());
    for (size_t r = 0; r < expected.size(); ++r) {
      const Row& row = page.rows[r];
      const RowCase& c = expected[r];
      SCOPED_TRACE(c.label);
      EXPECT_STREQ(row.label, c.label);
      EXPECT_STREQ(row.label_ru, RussianLabels()[p][r]);
      // The pointers are tested before they are read, so a missing help text fails the check
      // instead of crashing. Both languages need a text that is not empty.
      EXPECT_TRUE(row.help && row.help_ru && *row.help && *row.help_ru);
      EXPECT_EQ(row.kind, c.kind);
      if (c.kind == kSlider) {
        EXPECT_DOUBLE_EQ(row.min, c.min);
        EXPECT_DOUBLE_EQ(row.max, c.max);
        EXPECT_DOUBLE_EQ(row.step, c.step);
        EXPECT_EQ(row.percent, c.percent);
        EXPECT_EQ(row.whole, c.whole);
      } else {
        EXPECT_TRUE(row.percent);
        EXPECT_FALSE(row.whole);
      }
      // This also proves that toggles and sliders carry no stray values, as their expected list is
      // empty.
      EXPECT_EQ(row.values, c.values);
      ASSERT_EQ(row.value_labels.size(), c.labels.size());
      const std::vector<const char*> entries_ru = RussianEntries(c.label);
      ASSERT_EQ(entries_ru.size(), c.labels.size());
      for (size_t i = 0; i < c.labels.size(); ++i) {
        EXPECT_STREQ(row.value_labels[i].first, c.labels[i].c_str());
        EXPECT_STREQ(row.value_labels[i].second, entries_ru[i]);
      }
      // The binding: two values apart reach the named setting and read back.
      double a = 0, b = 1;
      // A toggle keeps 0 and 1. A choice takes its first and last entry, and a slider one step
      // inside each end, such as 31 and 359 for the FPS limit.
      if (c.kind == kChoice) {
        a = c.values.front();
        b = c.values.back();
      } else if (c.kind == kSlider) {
        a = c.min + c.step;
        b = c.max - c.step;
      }
      row.set(a);
      // The setting is read by the expected name, not through the row. A row bound to some other
      // setting would still read back its own value, but the text under this name would stay the
      // same for both values and fail the last check.
      const std::string text_a = rex::cvar::GetFlagByName(c.setting);
      EXPECT_NEAR(row.get(), a, 1e-9);
      row.set(b);
      EXPECT_NEAR(row.get(), b, 1e-9);
      EXPECT_NE(rex::cvar::GetFlagByName(c.setting), text_a);
    }
  }
}

// A setting may hold values the page cannot produce, for instance from an edited file. Showing one
// picks the nearest entry or a fallback, and storing goes through the row's own conversion to a
// bool, an int or a text.
TEST_F(OptionsPages, ValuesShowAndStoreAsTheirKindsSay) {
  const auto& pages = Pages();
  const Row& anisotropy = pages[0].rows[0];
  FLAGS_qel_anisotropy_storage_().Store(3);
  EXPECT_EQ(ValueText(anisotropy, anisotropy.get()), "x2") << "half-way: the earlier entry";
  // Anything above the last entry is nearest to it, so 100 shows as x16.
  FLAGS_qel_anisotropy_storage_().Store(100);
  EXPECT_EQ(ValueText(anisotropy, anisotropy.get()), "x16");

  const Row& vsync = pages[1].rows[3];
  // The switch point is 0.5 and belongs to on; NaN counts as off. ValueText draws the line at the
  // same place, so what is shown agrees with what is stored.
  vsync.set(0.5);
  EXPECT_TRUE(FLAGS_qel_vsync_storage_().Load());
  vsync.set(0.4999);
  EXPECT_FALSE(FLAGS_qel_vsync_storage_().Load());
  vsync.set(std::nan(""));
  EXPECT_FALSE(FLAGS_qel_vsync_storage_().Load());
  EXPECT_EQ(ValueText(vsync, 0.5), "ON");
  EXPECT_EQ(ValueText(vsync, 0.49), "OFF");

  const Row& aspect = pages[1].rows[0];
  // This setting is stored as text, and any text that is not one of the ratios reads as entry 0,
  // the empty one included.
  for (const char* text : {"4:3", "AUTO", "auto", ""}) {
    FLAGS_qel_aspect_ratio_storage_().Store(text);
    EXPECT_EQ(aspect.get(), 0.0) << text;
  }
  aspect.set(2);
  EXPECT_EQ(FLAGS_qel_aspect_ratio_storage_().Load(), "16:9");
  // An index outside the four entries goes to the nearest end: 7 stores the last ratio and -1 the
  // first entry, written in lower case.
  aspect.set(7);
  EXPECT_EQ(FLAGS_qel_aspect_ratio_storage_().Load(), "21:9");
  aspect.set(-1);
  EXPECT_EQ(FLAGS_qel_aspect_ratio_storage_().Load(), "auto");

  const Row& language = pages[5].rows[1];
  // The match is case-sensitive: "RU" is not recognised and falls back to AUTO, while "ru" is
  // RUSSIAN.
  FLAGS_qel_subtitles_language_storage_().Store("RU");
  EXPECT_EQ(ValueText(language, language.get()), "AUTO");
  FLAGS_qel_subtitles_language_storage_().Store("ru");
  EXPECT_EQ(ValueText(language, language.get()), "RUSSIAN");

  // Storing into an integer setting drops the fraction, so 59.9 becomes 59 and 2.7 becomes 2.
  // Showing rounds instead: 143.5 appears as 144 further down.
  pages[1].rows[5].set(59.9);
  EXPECT_EQ(FLAGS_qel_fps_target_storage_().Load(), 59);
  pages[1].rows[2].set(2.7);
  EXPECT_EQ(FLAGS_qel_fps_overlay_storage_().Load(), 2);
  FLAGS_qel_fps_overlay_storage_().Store(7);
  EXPECT_EQ(ValueText(pages[1].rows[2], pages[1].rows[2].get()), "DETAILED");
  // 1.1 is 0.1 from MEDIUM's 1.0 and 0.2 from LARGE's 1.3.
  FLAGS_qel_subtitles_scale_storage_().Store(1.1);
  EXPECT_EQ(ValueText(pages[5].rows[2], pages[5].rows[2].get()), "MEDIUM");
  pages[1].rows[5].set(1e12);  // far past an int: the nearest end, not undefined
  EXPECT_EQ(FLAGS_qel_fps_target_storage_().Load(), INT32_MAX);

  // Sliders: percent, whole and two decimals.
  EXPECT_EQ(ValueText(pages[0].rows[2], 0.5), "50%");
  // 75.6 percent is rounded to the nearest whole percent, not cut to 75.
  EXPECT_EQ(ValueText(pages[0].rows[2], 0.756), "76%");
  EXPECT_EQ(ValueText(pages[1].rows[4], 1.5), "1.50");
  EXPECT_EQ(ValueText(pages[1].rows[5], 143.5), "144");
  EXPECT_EQ(ValueText(pages[2].rows[4], 70), "70");
  EXPECT_EQ(ValueText(pages[4].rows[3], 0.25), "0.25");
}

TEST_F(OptionsPages, CameraShakeAboveThePageShowsAsItIsAndTheFirstStepComesWithin) {
  const Row& shake = Pages()[4].rows[6];
  FLAGS_qel_camera_shake_storage_().Store(2.0);
  EXPECT_EQ(ValueText(shake, shake.get()), "200%");
  // StepRow takes the row from the open page, so setting the page number is enough and no screen
  // has to be drawn; the view is passed as 0.
  Open().page = 4;
  // Even a step up, from 2.0 by 0.01, has to end at 1 or below, and it marks the page as changed
  // because the value moved.
  qel::menusettings::StepRow(ctx(), base(), 0, 6, +1, false);
  EXPECT_LE(FLAGS_qel_camera_shake_storage_().Load(), 1.0);
  EXPECT_TRUE(Open().changed);
}

TEST_F(OptionsPages, TheNearestEntryIsTheFirstOfEquals) {
  const Row& anisotropy = Pages()[0].rows[0];
  // The entries are 0, 2, 4, 8 and 16. The values 3, 6 and 12 each lie midway between two of them
  // and go to the lower index; 13 is 5 from 8 but 3 from 16 and goes to index 4.
  EXPECT_EQ(NearestEntry(anisotropy, 3), 1);
  EXPECT_EQ(NearestEntry(anisotropy, 6), 2);
  EXPECT_EQ(NearestEntry(anisotropy, 12), 3);
  EXPECT_EQ(NearestEntry(anisotropy, 13), 4);
  EXPECT_EQ(NearestEntry(anisotropy, -5), 0);
  // NaN has no distance that compares as smaller, so the answer is the first entry, which keeps
  // the index valid for looking up a label.
  EXPECT_EQ(NearestEntry(anisotropy, std::nan("")), 0);
}

}  // namespace
