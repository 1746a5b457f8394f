/*
 * Builds the table of option pages behind the menus and offers the helpers that make, read and
 * round its rows. Data reaches a setting in one shape, a double: a row's getter loads the live
 * setting and widens it, and its setter converts the double back to the setting's own type and
 * stores it. The page builders bind rows through small adapter templates, BuildPages puts each
 * page in its slot and moves the sliders to the end, and Pages keeps the result for the rest of
 * the run. No row holds a copy of a setting, so the settings are the only state shared with other
 * code.
 */
#include "menus/options_pages.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gpu/renderer_settings.h"
#include "input/keyboard_prompts.h"
#include "input/mouse_aim.h"
#include "input/pad_keys.h"
#include "media/achievement_chime.h"
#include "media/achievements.h"
#include "media/audio_settings.h"
#include "media/cutscene_skip.h"
#include "media/subtitles.h"
#include "sim/aspect_ratio.h"
#include "sim/camera_shake.h"
#include "sim/field_of_view.h"
#include "sim/frame_rate_settings.h"
#include "sim/post_process.h"
#include "ui/overlay_host.h"

namespace qel::menusettings {

namespace {

// A double truncated toward zero into an int setting; a NaN is 0 and a value past the int's
// range its nearest end, where a plain conversion would be undefined.
int32_t TruncateToInt(double value) {
  // A NaN is the only double unequal to itself. It has to be caught first, because both range
  // tests below are false for it and it would reach the cast.
  if (!(value == value))
    return 0;
  // The fraction is dropped before the range tests, so 2.9 gives 2 and -2.9 gives -2. An infinity
  // stays infinite here and is caught by one of the two limits.
  const double t = std::trunc(value);
  // Both int32 limits are exact as doubles, so these comparisons involve no rounding, and whatever
  // passes both of them fits the cast at the end.
  if (t <= -2147483648.0)
    return INT32_MIN;
  if (t >= 2147483647.0)
    return INT32_MAX;
  return static_cast<int32_t>(t);
}

// The adapters from here to BoolSet take the address of a function that returns a reference to a
// setting. The lambda keeps that address and calls it at each read or write, so building a row
// touches no setting and a later read gives the value of that moment.
template <typename Storage>
std::function<double()> DoubleGet(Storage storage) {
  return [storage] { return storage().Load(); };
}
template <typename Storage>
std::function<void(double)> DoubleSet(Storage storage) {
  return [storage](double value) { storage().Store(value); };
}
// A 32-bit int widens to a double without loss, so an int setting read through this and stored
// back through IntSet keeps its value.
template <typename Storage>
std::function<double()> IntGet(Storage storage) {
  return [storage] { return static_cast<double>(storage().Load()); };
}
// The setter truncates and does not round: 59.999 would store 59. Rows bound through it should
// therefore offer whole values, as the FPS limit does with a minimum of 30 and a step of 1.
template <typename Storage>
std::function<void(double)> IntSet(Storage storage) {
  return [storage](double value) { storage().Store(TruncateToInt(value)); };
}
// Unlike the getters above, this one gives a bool and not a row's double; Toggle does that last
// conversion. BoolSet is its counterpart.
template <typename Storage>
std::function<bool()> BoolGet(Storage storage) {
  return [storage] { return storage().Load(); };
}
template <typename Storage>
std::function<void(bool)> BoolSet(Storage storage) {
  return [storage](bool value) { storage().Store(value); };
}

// A text setting offered as a list of texts: get gives the index of the stored text (0 for any
// text not listed), set stores the text of the truncated index, limited to the list.
template <size_t N>
std::function<double()> TextGet(cvars::Shared<std::string>& (*storage)(),
                                const std::array<const char*, N>& texts) {
  // The array is captured by value, so the lambda does not depend on the lifetime of the caller's
  // array; the pointers in it lead to string literals, which live as long as the program.
  return [storage, texts] {
    // The snapshot is held in a local shared_ptr, which keeps this one text alive for the whole
    // loop even if another is stored meanwhile.
    const std::shared_ptr<const std::string> text = storage().Snapshot();
    // Entry 0 is not compared, because a match with it and no match at all give the same answer.
    // With the aspect texts, "16:9" gives 2, while "auto" and an unlisted "4:3" both give 0.
    // Reading leaves an unlisted text in the setting as it is.
    for (size_t i = 1; i < N; ++i) {
      if (*text == texts[i])
        return static_cast<double>(i);
    }
    return 0.0;
  };
}
template <size_t N>
std::function<void(double)> TextSet(cvars::Shared<std::string>& (*storage)(),
                                    const std::array<const char*, N>& texts) {
  return [storage, texts](double value) {
    // The clamp keeps the index inside the array for any input. With four texts, 7.9 truncates to
    // 7 and is limited to 3, -1 becomes 0, and a NaN, already turned into 0, selects the first
    // text.
    const int32_t index = std::clamp(TruncateToInt(value), 0, static_cast<int32_t>(N) - 1);
    storage().Store(texts[static_cast<size_t>(index)]);
  };
}

// The position of a text is the value its choice row works with, so this order must match both the
// values {0, 1, 2, 3} and the labels of the ASPECT RATIO row. The text itself is what is stored in
// the setting. Entry 0 also stands for unlisted texts and should stay the default.
constexpr std::array<const char*, 4> kAspectTexts = {"auto", "16:10", "16:9", "21:9"};
// The same rule ties this order to the SUBTITLE LANGUAGE row: 1 stores "ru" and carries the
// RUSSIAN label, 2 stores "en" and carries ENGLISH.
constexpr std::array<const char*, 3> kSubtitleLanguages = {"auto", "ru", "en"};

// The only page that leaves tab and tab_ru null, so code that lists the tabs must allow for that.
// As on the other pages, a new row also needs an entry in PageValues; without one its setting
// changes at once but is not written when the page is left.
Page VideoPage() {
  Page page;
  page.title = "VIDEO SETTINGS";
  page.title_ru = "НАСТРОЙКИ ВИДЕО";
  Row anisotropy;
  anisotropy.label = "ANISOTROPIC FILTERING";
  anisotropy.label_ru = "АНИЗОТР. ФИЛЬТРАЦИЯ";
  anisotropy.help =
      "Sharper textures seen at an angle: floors, roads, far walls. x16 costs next to nothing on "
      "a modern card.";
  anisotropy.help_ru =
      "Чёткость текстур под углом: пол, дороги, дальние стены. x16 почти ничего не стоит "
      "современной видеокарте.";
  anisotropy.kind = kChoice;
  anisotropy.get = IntGet(&FLAGS_qel_anisotropy_storage_);
  anisotropy.set = IntSet(&FLAGS_qel_anisotropy_storage_);
  // These are the stored numbers themselves and not indexes, so "x8" is entry 3 but stores 8. A
  // number from elsewhere that is not listed shows as its nearest entry: 3 lies 1 away from both 2
  // and 4, and the earlier one, x2, wins.
  anisotropy.values = {0, 2, 4, 8, 16};
  // One label for each entry of values, in the same order; the two lists are matched by position
  // alone.
  anisotropy.value_labels = {
      {"Game", "Игра"}, {"x2", "x2"}, {"x4", "x4"}, {"x8", "x8"}, {"x16", "x16"}};
  page.rows.push_back(std::move(anisotropy));
  // The limits and the step are in the setting's own units, and the last argument only affects how
  // the value is shown: a stored 0.35 reads as 35%, and a step of 0.05 moves it by 5%.
  page.rows.push_back(Slider("SHARPENING", "РЕЗКОСТЬ",
                             "Contrast adaptive sharpening over the whole picture. 0% is the "
                             "game's look.",
                             "Адаптивное повышение резкости всей картинки. 0% - как в игре.",
                             DoubleGet(&FLAGS_qel_sharpen_storage_),
                             DoubleSet(&FLAGS_qel_sharpen_storage_), 0, 1, 0.05, true));
  // The range starts at 0.5 and not at 0, so the slider runs from 50% to 200% and cannot turn the
  // picture fully black.
  page.rows.push_back(Slider("OUTPUT BRIGHTNESS", "ЯРКОСТЬ ВЫВОДА",
                             "The finished picture's brightness, over the game's calibration on "
                             "the left. 100% leaves it alone.",
                             "Яркость готовой картинки поверх калибровки игры слева. 100% - без "
                             "изменений.",
                             DoubleGet(&FLAGS_qel_brightness_storage_),
                             DoubleSet(&FLAGS_qel_brightness_storage_), 0.5, 2, 0.05, true));
  page.rows.push_back(Slider(
      "CONTRAST", "КОНТРАСТ", "The gap between dark and light. 100% is the game's.",
      "Разница между тёмным и светлым. 100% - как в игре.", DoubleGet(&FLAGS_qel_contrast_storage_),
      DoubleSet(&FLAGS_qel_contrast_storage_), 0.5, 1.5, 0.05, true));
  // Here 1.0 is the middle of the range and not its end: the slider goes from 0% through the
  // neutral 100% up to 200%.
  page.rows.push_back(Slider("COLOUR SATURATION", "НАСЫЩЕННОСТЬ",
                             "How strong the colours are: 0% is black and white, 100% the game's.",
                             "Сила цвета: 0% - чёрно-белая картинка, 100% - как в игре.",
                             DoubleGet(&FLAGS_qel_saturation_storage_),
                             DoubleSet(&FLAGS_qel_saturation_storage_), 0, 2, 0.05, true));
  return page;
}

// Rows are pushed in an order that BuildPages changes later. Here the result is aspect ratio,
// unlocked FPS, FPS counter and vertical sync, followed by the sliders for render scale and FPS
// limit.
Page DisplayPage() {
  Page page;
  page.tab = "DISPLAY";
  page.tab_ru = "ЭКРАН";
  page.title = "DISPLAY SETTINGS";
  page.title_ru = "НАСТРОЙКИ ЭКРАНА";
  // Not a percentage: the factor itself is shown. Steps of 0.25 from 1 to 4 give thirteen
  // positions, and each is exact in binary, so no rounding error builds up on this grid.
  page.rows.push_back(Slider(
      "RENDER SCALE", "МАСШТАБ РЕНДЕРА", "The internal render scale. 1.00 is the console's 720p.",
      "Внутренний масштаб рендера. 1.00 — консольные 720p.",
      DoubleGet(&FLAGS_qel_native_gpu_resolution_scale_storage_),
      DoubleSet(&FLAGS_qel_native_gpu_resolution_scale_storage_), 1, 4, 0.25, false));
  // The setting is a text, but the row works with its index in kAspectTexts. The getter and the
  // setter must be given the same array, otherwise choosing an entry would show another one
  // afterwards.
  page.rows.push_back(Choice(
      "ASPECT RATIO", "СООТНОШЕНИЕ СТОРОН", "Shape of the picture; Auto follows the window.",
      "Форма картинки; «Авто» - по окну.", TextGet(&FLAGS_qel_aspect_ratio_storage_, kAspectTexts),
      TextSet(&FLAGS_qel_aspect_ratio_storage_, kAspectTexts), {0, 1, 2, 3},
      {{"AUTO", "АВТО"}, {"16:10", "16:10"}, {"16:9", "16:9"}, {"21:9", "21:9"}}));
  page.rows.push_back(
      Toggle("UNLOCKED FPS", "БЕЗ ЛИМИТА 30 FPS", "Allow the game to run above 30 FPS.",
             "Разрешает игре работать выше 30 FPS.", BoolGet(&FLAGS_qel_fps_unlock_storage_),
             BoolSet(&FLAGS_qel_fps_unlock_storage_)));
  // Slider has no parameter for whole, so the row is kept in a local until the flag is set. The
  // setting is an int, and the grid of 30 plus a multiple of 1 holds only whole numbers, so the
  // truncation in IntSet loses nothing.
  Row limit = Slider("FPS LIMIT", "ПРЕДЕЛ FPS",
                     "The highest frame rate; the game's own speed does not depend on it.",
                     "Наибольшая частота кадров; скорость самой игры от неё не зависит.",
                     IntGet(&FLAGS_qel_fps_target_storage_), IntSet(&FLAGS_qel_fps_target_storage_),
                     30, 360, 1, false);
  limit.whole = true;
  // Moved and not copied, which spares copies of the two std::function members; the local must not
  // be used after this.
  page.rows.push_back(std::move(limit));
  // The values 0, 1 and 2 are stored as they are in an int setting, so reordering the entries
  // means moving each value together with its label.
  page.rows.push_back(Choice("FPS COUNTER", "СЧЁТЧИК FPS",
                             "The frame rate in the corner; Detailed adds frame times and the "
                             "load.",
                             "Частота кадров в углу; «Подробно» добавляет время кадра и нагрузку.",
                             IntGet(&FLAGS_qel_fps_overlay_storage_),
                             IntSet(&FLAGS_qel_fps_overlay_storage_), {0, 1, 2},
                             {{"OFF", "ВЫКЛ"}, {"FPS", "FPS"}, {"DETAILED", "ПОДРОБНО"}}));
  page.rows.push_back(Toggle("VERTICAL SYNC", "ВЕРТ. СИНХРОНИЗАЦИЯ",
                             "Frames follow the monitor's refresh: no tearing, a little more "
                             "input delay.",
                             "Кадры идут в такт с монитором: без разрывов картинки, но с чуть "
                             "большей задержкой.",
                             BoolGet(&FLAGS_qel_vsync_storage_),
                             BoolSet(&FLAGS_qel_vsync_storage_)));
  return page;
}

// Two int choices, a toggle and two sliders, pushed in the order they are shown in, since the
// sliders already come last.
Page EffectsPage() {
  Page page;
  page.tab = "EFFECTS";
  page.tab_ru = "ЭФФЕКТЫ";
  page.title = "EFFECTS SETTINGS";
  page.title_ru = "НАСТРОЙКИ ЭФФЕКТОВ";
  page.rows.push_back(Choice("ANTI-ALIASING", "СГЛАЖИВАНИЕ",
                             "Smooths stepped edges. Game: its own edge blur; FXAA: the port's, "
                             "sharper, the HUD left alone.",
                             "Сглаживает «лесенку». Игра: собственное размытие краёв; FXAA: "
                             "сглаживание порта, чётче, HUD не трогает.",
                             IntGet(&FLAGS_qel_antialiasing_storage_),
                             IntSet(&FLAGS_qel_antialiasing_storage_), {0, 1, 2},
                             {{"OFF", "ВЫКЛ"}, {"GAME", "ИГРА"}, {"FXAA", "FXAA"}}));
  page.rows.push_back(Choice("AMBIENT OCCLUSION", "ЗАТЕНЕНИЕ (AO)",
                             "Soft shadows in corners and under objects (the port's; the console "
                             "had none). Costs some GPU time.",
                             "Мягкие тени в углах и под предметами (своё у порта, на консоли его "
                             "нет). Немного нагружает видеокарту.",
                             IntGet(&FLAGS_qel_ambient_occlusion_storage_),
                             IntSet(&FLAGS_qel_ambient_occlusion_storage_), {0, 1, 2},
                             {{"OFF", "ВЫКЛ"}, {"NORMAL", "ОБЫЧНОЕ"}, {"STRONG", "СИЛЬНОЕ"}}));
  page.rows.push_back(Toggle("DEPTH OF FIELD", "ГЛУБИНА РЕЗКОСТИ",
                             "The game's blur in front of and behind the focus: when aiming and "
                             "in the scenes.",
                             "Размытие игры перед фокусом и за ним: при прицеливании и в роликах.",
                             BoolGet(&FLAGS_qel_depth_of_field_storage_),
                             BoolSet(&FLAGS_qel_depth_of_field_storage_)));
  // The step is 0.1 here, twice that of most percentage sliders, so 0% to 200% is covered in
  // twenty steps.
  page.rows.push_back(Slider("MOTION BLUR", "РАЗМЫТИЕ В ДВИЖЕНИИ",
                             "The game's blur of fast camera moves. 100% is the game's, 0% is "
                             "off.",
                             "Размытие игры при быстрых движениях камеры. 100% - как в игре, 0% - "
                             "выкл.",
                             DoubleGet(&FLAGS_qel_motion_blur_storage_),
                             DoubleSet(&FLAGS_qel_motion_blur_storage_), 0, 2, 0.1, true));
  // The setting is a double, although the slider moves in whole degrees. A fractional value from
  // elsewhere, such as 71.6, is read back unchanged, but is shown rounded because of the whole
  // flag and also written rounded when the page is saved.
  Row fov = Slider("FIELD OF VIEW", "ПОЛЕ ЗРЕНИЯ",
                   "The camera's horizontal angle on foot, 70 is the game's. Aiming widens alike; "
                   "scenes keep theirs.",
                   "Горизонтальный угол камеры пешком, 70 - как в игре. Прицел расширяется так "
                   "же; ролики не меняются.",
                   DoubleGet(&FLAGS_qel_fov_storage_), DoubleSet(&FLAGS_qel_fov_storage_), 50, 120,
                   1, false);
  fov.whole = true;
  page.rows.push_back(std::move(fov));
  return page;
}

// The four sliders are pushed ahead of the two mute toggles, but the partition in BuildPages puts
// both toggles at the top of the finished page.
Page SoundPage() {
  Page page;
  page.tab = "SOUND";
  page.tab_ru = "ЗВУК";
  page.title = "SOUND SETTINGS";
  page.title_ru = "НАСТРОЙКИ ЗВУКА";
  // The only volume that may exceed 1.0: it goes up to 150%, while speech, effects and music stop
  // at 100%.
  page.rows.push_back(Slider(
      "VOLUME", "ГРОМКОСТЬ", "The game's whole sound. Above 100% loud peaks are cut.",
      "Весь звук игры. Выше 100% громкие пики срезаются.", DoubleGet(&FLAGS_qel_volume_storage_),
      DoubleSet(&FLAGS_qel_volume_storage_), 0, 1.5, 0.05, true));
  page.rows.push_back(Slider("SPEECH", "РЕЧЬ", "Dialogue, the scenes' lines and the radio.",
                             "Диалоги, реплики в сценах и рация.",
                             DoubleGet(&FLAGS_qel_volume_speech_storage_),
                             DoubleSet(&FLAGS_qel_volume_speech_storage_), 0, 1, 0.05, true));
  page.rows.push_back(Slider("SOUND EFFECTS", "ЗВУКОВЫЕ ЭФФЕКТЫ",
                             "Shots, explosions, steps, the world and the menus' sounds.",
                             "Выстрелы, взрывы, шаги, окружение и звуки меню.",
                             DoubleGet(&FLAGS_qel_volume_effects_storage_),
                             DoubleSet(&FLAGS_qel_volume_effects_storage_), 0, 1, 0.05, true));
  page.rows.push_back(Slider("MUSIC", "МУЗЫКА", "The score and the stingers.",
                             "Саундтрек и музыкальные акценты.",
                             DoubleGet(&FLAGS_qel_volume_music_storage_),
                             DoubleSet(&FLAGS_qel_volume_music_storage_), 0, 1, 0.05, true));
  page.rows.push_back(Toggle("MUTE", "БЕЗ ЗВУКА", "No sound at all.", "Звук полностью выключен.",
                             BoolGet(&FLAGS_qel_audio_mute_storage_),
                             BoolSet(&FLAGS_qel_audio_mute_storage_)));
  page.rows.push_back(Toggle("MUTE IN THE BACKGROUND", "БЕЗ ЗВУКА В ФОНЕ",
                             "The sound fades out while the game's window is not in focus "
                             "(Alt+Tab).",
                             "Звук затихает, пока окно игры не в фокусе (Alt+Tab).",
                             BoolGet(&FLAGS_qel_audio_background_mute_storage_),
                             BoolSet(&FLAGS_qel_audio_background_mute_storage_)));
  return page;
}

// Holds the camera shake row as well as the mouse rows. All the settings of this page are written
// to one file, so PageValues needs no second part for it.
Page MousePage() {
  Page page;
  page.tab = "MOUSE";
  page.tab_ru = "МЫШЬ";
  page.title = "MOUSE SETTINGS";
  page.title_ru = "НАСТРОЙКИ МЫШИ";
  // Shown as a plain factor and not as a percentage. The lower limit of 0.1 keeps the slider from
  // stopping the mouse altogether.
  page.rows.push_back(Slider(
      "SENSITIVITY", "ЧУВСТВИТЕЛЬНОСТЬ", "How fast the mouse turns the camera.",
      "Как быстро мышь поворачивает камеру.", DoubleGet(&FLAGS_qel_mouse_sensitivity_storage_),
      DoubleSet(&FLAGS_qel_mouse_sensitivity_storage_), 0.1, 10, 0.01, false));
  page.rows.push_back(Slider("ZOOMED SENSITIVITY", "ЧУВСТВИТЕЛЬНОСТЬ В ПРИЦЕЛЕ",
                             "Mouse speed while aiming, against the normal speed.",
                             "Скорость мыши при прицеливании относительно обычной.",
                             DoubleGet(&FLAGS_qel_mouse_zoom_sensitivity_storage_),
                             DoubleSet(&FLAGS_qel_mouse_zoom_sensitivity_storage_), 0.1, 3, 0.01,
                             false));
  page.rows.push_back(Slider(
      "VEHICLES AND TURRETS", "ТЕХНИКА И ТУРЕЛИ", "Mouse speed where it acts as the right stick.",
      "Скорость мыши там, где она работает как правый стик.",
      DoubleGet(&FLAGS_qel_mouse_stick_sensitivity_storage_),
      DoubleSet(&FLAGS_qel_mouse_stick_sensitivity_storage_), 0.25, 3, 0.01, false));
  page.rows.push_back(Toggle("INVERT Y-AXIS", "ИНВЕРСИЯ ОСИ Y", "Moving the mouse up looks down.",
                             "Мышь вверх - взгляд вниз.",
                             BoolGet(&FLAGS_qel_mouse_invert_y_storage_),
                             BoolSet(&FLAGS_qel_mouse_invert_y_storage_)));
  page.rows.push_back(Toggle(
      "TOGGLE AIM", "ПРИЦЕЛ ПО ЩЕЛЧКУ", "A click aims, the next one stops; off: aim while held.",
      "Щелчок - прицел, следующий - отмена; выкл.: целиться, пока кнопка "
      "зажата.",
      BoolGet(&FLAGS_qel_aim_toggle_storage_), BoolSet(&FLAGS_qel_aim_toggle_storage_)));
  page.rows.push_back(Toggle("SMOOTH CAMERA ON THE RUN", "ПЛАВНАЯ КАМЕРА НА БЕГУ",
                             "The camera turns smoothly while sprinting.",
                             "Камера поворачивается плавно во время бега.",
                             BoolGet(&FLAGS_qel_mouse_dash_smooth_storage_),
                             BoolSet(&FLAGS_qel_mouse_dash_smooth_storage_)));
  // The one percentage on this page. Its range ends at 1.0, so the shake can be reduced but not
  // raised above 100%.
  page.rows.push_back(Slider("CAMERA SHAKE", "ТРЯСКА ЭКРАНА",
                             "Shake from shots and explosions. 100% is the game's.",
                             "Тряска от выстрелов и взрывов. 100% - как в игре.",
                             DoubleGet(&FLAGS_qel_camera_shake_storage_),
                             DoubleSet(&FLAGS_qel_camera_shake_storage_), 0, 1, 0.01, true));
  return page;
}

// The settings of this page are split between two files when it is left: skipping cutscenes,
// keyboard prompts and mouse aiming go into one, the rest into the other. A row added here has to
// be put in the matching part of PageValues.
Page GameplayPage() {
  Page page;
  page.tab = "GAMEPLAY";
  page.tab_ru = "ИГРА";
  page.title = "GAMEPLAY SETTINGS";
  page.title_ru = "НАСТРОЙКИ ИГРЫ";
  page.rows.push_back(Toggle(
      "SUBTITLES", "СУБТИТРЫ", "Shows subtitles for dialogue.", "Показывает субтитры к репликам.",
      BoolGet(&FLAGS_qel_subtitles_storage_), BoolSet(&FLAGS_qel_subtitles_storage_)));
  page.rows.push_back(
      Choice("SUBTITLE LANGUAGE", "ЯЗЫК СУБТИТРОВ", "Auto follows Windows' language.",
             "«Авто» — как в Windows.",
             TextGet(&FLAGS_qel_subtitles_language_storage_, kSubtitleLanguages),
             TextSet(&FLAGS_qel_subtitles_language_storage_, kSubtitleLanguages), {0, 1, 2},
             {{"AUTO", "АВТО"}, {"RUSSIAN", "РУССКИЙ"}, {"ENGLISH", "АНГЛИЙСКИЙ"}}));
  // The choice works directly on a double setting, with no index in between. A stored 1.1 is 0.1
  // from 1.0 and 0.2 from 1.3, so MEDIUM is shown as current, yet 1.1 stays stored until an entry
  // is chosen.
  page.rows.push_back(
      Choice("SUBTITLE SIZE", "РАЗМЕР СУБТИТРОВ", "The size of the voice lines' subtitles.",
             "Размер текста субтитров к репликам.", DoubleGet(&FLAGS_qel_subtitles_scale_storage_),
             DoubleSet(&FLAGS_qel_subtitles_scale_storage_), {0.8, 1.0, 1.3},
             {{"SMALL", "МАЛЕНЬКИЕ"}, {"MEDIUM", "СРЕДНИЕ"}, {"LARGE", "БОЛЬШИЕ"}}));
  page.rows.push_back(Toggle("ACHIEVEMENT NOTICES", "УВЕДОМЛ. О ДОСТИЖЕНИЯХ",
                             "Shows a notice when an achievement unlocks.",
                             "Показывает уведомление при открытии достижения.",
                             BoolGet(&FLAGS_qel_achievement_notices_storage_),
                             BoolSet(&FLAGS_qel_achievement_notices_storage_)));
  page.rows.push_back(Toggle("SKIP CUTSCENES", "ПРОПУСКАТЬ РОЛИКИ",
                             "Skips skippable cutscenes automatically.",
                             "Автоматически пропускает ролики, которые можно пропустить.",
                             BoolGet(&FLAGS_qel_auto_skip_cutscenes_storage_),
                             BoolSet(&FLAGS_qel_auto_skip_cutscenes_storage_)));
  page.rows.push_back(Toggle("KEYBOARD PROMPTS", "ПОДСКАЗКИ КЛАВИШ",
                             "Shows keyboard prompts when using keyboard and mouse.",
                             "Показывает подсказки клавиш при игре с клавиатуры и мыши.",
                             BoolGet(&FLAGS_qel_keyboard_prompts_storage_),
                             BoolSet(&FLAGS_qel_keyboard_prompts_storage_)));
  page.rows.push_back(
      Toggle("MOUSE AIMING", "ПРИЦЕЛИВАНИЕ МЫШЬЮ", "Turns the camera directly with the mouse.",
             "Мышь поворачивает камеру напрямую.", BoolGet(&FLAGS_qel_mouse_aim_storage_),
             BoolSet(&FLAGS_qel_mouse_aim_storage_)));
  page.rows.push_back(Slider(
      "NOTICE SOUND", "ЗВУК УВЕДОМЛЕНИЯ", "Adjusts the achievement notification volume.",
      "Громкость звука уведомления о достижении.", DoubleGet(&FLAGS_qel_achievement_sound_storage_),
      DoubleSet(&FLAGS_qel_achievement_sound_storage_), 0, 1, 0.01, true));
  return page;
}

// Each page is assigned by its constant, so the order of these calls does not matter; gameplay is
// built before mouse but sits in slot 5, after mouse in slot 4. A new page needs its constant, a
// larger kPageCount and a line here, or its slot stays an empty Page.
std::array<Page, kPageCount> BuildPages() {
  std::array<Page, kPageCount> pages;
  pages[kVideoPage] = VideoPage();
  pages[kDisplayPage] = DisplayPage();
  pages[kEffectsPage] = EffectsPage();
  pages[kSoundPage] = SoundPage();
  pages[kGameplayPage] = GameplayPage();
  pages[kMousePage] = MousePage();
  for (Page& page : pages) {
    // Toggles and choices move to the front and sliders to the back. The stable form is needed to
    // keep the pushed order within both groups. It must happen before the table is handed out,
    // because LeavePage matches the remembered values to rows by their index.
    std::stable_partition(page.rows.begin(), page.rows.end(),
                          [](const Row& row) { return row.kind != kSlider; });
  }
  return pages;
}

}  // namespace

// Fills a slider row from its arguments without checking them: min should be below max and step
// above zero. The flag whole stays false, and a caller that wants it sets it on the returned row.
Row Slider(const char* label, const char* label_ru, const char* help, const char* help_ru,
           std::function<double()> get, std::function<void(double)> set, double min, double max,
           double step, bool percent) {
  Row row;
  row.label = label;
  row.label_ru = label_ru;
  row.help = help;
  row.help_ru = help_ru;
  row.kind = kSlider;
  row.get = std::move(get);
  row.set = std::move(set);
  row.min = min;
  row.max = max;
  row.step = step;
  row.percent = percent;
  return row;
}

// Fills a choice row. The caller must pass as many labels as values, in the same order, since
// nothing here compares the two lengths. The slider members keep their defaults and mean nothing
// for this kind.
Row Choice(const char* label, const char* label_ru, const char* help, const char* help_ru,
           std::function<double()> get, std::function<void(double)> set, std::vector<double> values,
           std::vector<TextPair> value_labels) {
  Row row;
  row.label = label;
  row.label_ru = label_ru;
  row.help = help;
  row.help_ru = help_ru;
  row.kind = kChoice;
  row.get = std::move(get);
  row.set = std::move(set);
  row.values = std::move(values);
  row.value_labels = std::move(value_labels);
  return row;
}

// Wraps a bool getter and setter so that a toggle has the same double interface as the other
// kinds, which lets LeavePage compare and restore rows without looking at their kind.
Row Toggle(const char* label, const char* label_ru, const char* help, const char* help_ru,
           std::function<bool()> get, std::function<void(bool)> set) {
  Row row;
  row.label = label;
  row.label_ru = label_ru;
  row.help = help;
  row.help_ru = help_ru;
  row.kind = kToggle;
  // The bool getter is moved into the lambda, so the row owns it and does not refer to a parameter
  // that is gone after the return.
  row.get = [get = std::move(get)] { return get() ? 1.0 : 0.0; };
  // The threshold accepts any double: 1.0 and 0.5 turn the setting on, 0.49 turns it off, and so
  // does a NaN, for which the comparison is false.
  row.set = [set = std::move(set)](double value) { set(value >= 0.5); };
  return row;
}

// The returned reference stays valid until the program ends. Although the table is const, its
// setters can still be called, because the call operator of std::function is const; the rows are
// fixed, the settings behind them are not.
const std::array<Page, kPageCount>& Pages() {
  static const std::array<Page, kPageCount> pages = BuildPages();
  return pages;
}

// A linear search that remembers the smallest distance so far. For the anisotropy values and a
// stored 3 the distances are 3, 1, 1, 5 and 13, so the result is entry 1.
int32_t NearestEntry(const Row& row, double value) {
  int32_t best = 0;
  double best_distance = 0.0;
  for (size_t i = 0; i < row.values.size(); ++i) {
    const double distance = std::fabs(row.values[i] - value);
    // The first entry is taken unconditionally to give the search a start, and the strict
    // comparison keeps the earlier of two equal distances. With a NaN every later comparison is
    // false, so the result stays 0.
    if (i == 0 || distance < best_distance) {
      best = static_cast<int32_t>(i);
      best_distance = distance;
    }
  }
  return best;
}

// std::round ignores the current floating-point rounding mode: 2.5 gives 3 and -2.5 gives -3.
// Staying in double also avoids any integer range limit.
double RoundHalfAway(double x) {
  return std::round(x);
}

}  // namespace qel::menusettings
