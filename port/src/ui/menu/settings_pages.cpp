/*
 * Draws the settings sections of the menu and writes what the player changes straight into the
 * shared settings. DrawSettingsSection picks a page by number; a page opens with BeginRowPage,
 * lists its values, runs its rows and hands the lists from before and after to SaveMenuSettings
 * with the file's name. A row call both shows a setting and takes its input, so the order of the
 * calls is the order on the page. The small helpers here wrap the row calls: they load a setting
 * into a local, let the row edit that, and store it back only on a change.
 */
#include "ui/menu/settings_pages.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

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
#include "ui/menu/coop_page.h"
#include "ui/menu/menu_rows.h"
#include "ui/menu/perf_overlay.h"
#include "ui/menu/settings_values.h"
#include "ui/ui_kit.h"

namespace qel::debug {

namespace {

// The names passed to SaveMenuSettings; the notes below spell the same names in capitals, so a
// renamed file needs both changed.
constexpr const char* kGraphicsFile = "graphics.toml";
constexpr const char* kAudioFile = "audio.toml";
constexpr const char* kMappingFile = "mapping.toml";

const char* GraphicsNote() {
  return Tr("SAVED  \u00B7  GRAPHICS.TOML", "СОХРАНЯЕТСЯ  \u00B7  GRAPHICS.TOML");
}
const char* AudioNote() {
  return Tr("SAVED  \u00B7  AUDIO.TOML", "СОХРАНЯЕТСЯ  \u00B7  AUDIO.TOML");
}
const char* MappingNote() {
  return Tr("SAVED  \u00B7  MAPPING.TOML", "СОХРАНЯЕТСЯ  \u00B7  MAPPING.TOML");
}

void EndGroup(MenuState& state) {
  state.cursor += 2.0f * ui::Scale();
}

// The next row takes the focus's index and this frame has a key step for it.
bool KeyStepsNextRow(const MenuState& state) {
  // Has to be asked before the row is drawn, while row_counter still stands at that row's index.
  return state.interactive && state.step != 0 && state.focused_row == state.row_counter;
}

// A meter over a double setting; the value text is format of the value times shown. A change is
// stored to the step (0: as it is).
bool DoubleMeter(MenuState& state, cvars::Shared<double>& setting, const char* id,
                 const char* label, const char* help, double minimum, double maximum,
                 const char* format, double shown, double step, bool enabled) {
  // The row edits this copy. A value that lies off the step's grid is therefore kept as it is
  // until the row is really moved.
  double value = setting.Load();
  char text[32];
  // format must take exactly one double. With shown at 100 and "%.0f%%", 0.35 reads 35%. The text
  // is made before the row runs, so it holds the value from before a change in this pass.
  std::snprintf(text, sizeof(text), format, value * shown);
  if (!MeterRow(state, id, label, help, value, minimum, maximum, text, enabled))
    return false;
  // On a step of 0.05 a meter left at 0.47 stores 0.45.
  setting.Store(step > 0.0 ? RoundToStep(value, step) : value);
  return true;
}

// A meter over an integer setting, stored rounded.
bool WholeMeter(MenuState& state, cvars::Shared<int32_t>& setting, const char* id,
                const char* label, const char* help, double minimum, double maximum, bool enabled) {
  // The meter works on doubles, so the integer makes a round trip; 143.6 is stored as 144. The
  // limits given must fit an int32_t, as the cast does not check.
  double value = setting.Load();
  char text[32];
  std::snprintf(text, sizeof(text), "%.0f", value);
  if (!MeterRow(state, id, label, help, value, minimum, maximum, text, enabled))
    return false;
  setting.Store(static_cast<int32_t>(std::lround(value)));
  return true;
}

bool Switch(MenuState& state, cvars::Shared<bool>& setting, const char* id, const char* label,
            const char* help, bool enabled = true) {
  // Holds the row's answer and means something only when SwitchRow returns true; otherwise the
  // setting is left alone.
  bool value = false;
  if (!SwitchRow(state, id, label, help, setting.Load(), value, enabled))
    return false;
  setting.Store(value);
  return true;
}

// Render scale: the meter's keys move on its own grid of 0.2 while the setting keeps quarters, so
// a key step from 1.50, 2.50 or 3.50 would round back to where it was and the row would stick;
// such a step goes on to the next quarter in the key's direction instead.
void RenderScaleRow(MenuState& state) {
  constexpr double kQuarter = 0.25;
  cvars::Shared<double>& setting = FLAGS_qel_native_gpu_resolution_scale_storage_();
  const double old = setting.Load();
  // Taken before MeterRow for the sake of KeyStepsNextRow. It stays 0 when the change does not
  // come from a key step on this row, and then plain rounding to quarters is enough.
  const int direction = KeyStepsNextRow(state) ? state.step : 0;
  double value = old;
  char text[32];
  std::snprintf(text, sizeof(text), "x%.2f", value);
  if (!MeterRow(state, "qel_native_gpu_resolution_scale", Tr("Render scale", "Масштаб разрешения"),
                Tr("Renders the game's 1280x720 picture this many times larger. Costs GPU time.",
                   "Картинка игры 1280x720 рендерится во столько раз крупнее. Нагружает "
                   "видеокарту."),
                value, 1.0, 4.0, text, true))
    return;
  // A key step from 1.50 to 1.60 is 6.4 quarters, rounds to 6 and gives 1.50 again, which is the
  // case caught below.
  double stored = RoundToStep(value, kQuarter);
  if (direction != 0 && stored == old) {
    // From 1.50 (6 quarters) a step up gives 7, so 1.75, and a step down gives 5, so 1.25. The
    // 1e-9 keeps a quotient a hair off a whole number from being taken for the neighbouring
    // quarter.
    const double quarters = old / kQuarter;
    stored = direction > 0 ? (std::floor(quarters + 1e-9) + 1.0) * kQuarter
                           : (std::ceil(quarters - 1e-9) - 1.0) * kQuarter;
    // At the ends the next quarter lies outside the meter: 4.25 comes back to 4.00 and 0.75 to
    // 1.00.
    stored = std::clamp(stored, 1.0, 4.0);
  }
  setting.Store(stored);
}

// Covers the settings that DrawGraphicsRows shows, one line each; a row added there needs its line
// here or the reset passes over it. The numbers are stored forms: anisotropy 0 and anti-aliasing 1
// are both the option "Game", ambient occlusion 0 is "Off". The render scale is on the display
// page and is not touched.
void ApplyGraphicsStandard() {
  FLAGS_qel_anisotropy_storage_().Store(0);
  FLAGS_qel_sharpen_storage_().Store(0.0);
  FLAGS_qel_brightness_storage_().Store(1.0);
  FLAGS_qel_contrast_storage_().Store(1.0);
  FLAGS_qel_saturation_storage_().Store(1.0);
  FLAGS_qel_antialiasing_storage_().Store(1);
  FLAGS_qel_ambient_occlusion_storage_().Store(0);
  FLAGS_qel_depth_of_field_storage_().Store(true);
  FLAGS_qel_motion_blur_storage_().Store(1.0);
  FLAGS_qel_fov_storage_().Store(70.0);
}

// Unmutes as well as setting the four volumes to 100%, so sound comes back after a reset. The
// switch for muting in the background is not in the list and keeps its value.
void ApplyAudioStandard() {
  FLAGS_qel_volume_storage_().Store(1.0);
  FLAGS_qel_audio_mute_storage_().Store(false);
  FLAGS_qel_volume_speech_storage_().Store(1.0);
  FLAGS_qel_volume_effects_storage_().Store(1.0);
  FLAGS_qel_volume_music_storage_().Store(1.0);
}

// Not all of these are the game's own values: the camera shake goes to 0.5, half of the game's 1.
// The switch for mouse aiming is left as the player has it.
void ApplyControlsStandard() {
  FLAGS_qel_mouse_sensitivity_storage_().Store(2.0);
  FLAGS_qel_mouse_zoom_sensitivity_storage_().Store(1.0);
  FLAGS_qel_mouse_stick_sensitivity_storage_().Store(1.0);
  FLAGS_qel_mouse_invert_y_storage_().Store(false);
  FLAGS_qel_mouse_dash_smooth_storage_().Store(true);
  FLAGS_qel_aim_toggle_storage_().Store(false);
  FLAGS_qel_camera_shake_storage_().Store(0.5);
}

// The reset of a page that offers one, before its rows read their values.
void OfferReset(MenuState& state, void (*standard)()) {
  // Set on each pass the page is drawn. The request itself is cleared once served, so one press
  // resets once and later changes are not undone on the next pass.
  state.page_offers_reset = true;
  if (state.reset_to_standard) {
    standard();
    state.reset_to_standard = false;
  }
}

void DrawDisplayRows(MenuState& state) {
  SectionHeader(state, Tr("RENDER RESOLUTION", "РАЗРЕШЕНИЕ РЕНДЕРА"), GraphicsNote());
  RenderScaleRow(state);
  EndGroup(state);

  SectionHeader(state, Tr("DISPLAY", "ЭКРАН"), GraphicsNote());
  {
    // Runs in step with options: the index chosen there picks the word stored here, so the setting
    // does not depend on the menu's language. AspectIndex turns the word back into the same index,
    // and a new ratio has to be added in all three places.
    static constexpr const char* kStored[] = {"auto", "16:10", "16:9", "21:9"};
    const char* options[] = {Tr("Auto", "Авто"), "16:10", "16:9", "21:9"};
    cvars::Shared<std::string>& aspect = FLAGS_qel_aspect_ratio_storage_();
    // A negative answer means nothing was chosen in this pass; the other choice rows follow the
    // same rule, and storing without the check would index the table at -1.
    const int chosen =
        ChoiceRow(state, "aspect_ratio", Tr("Aspect ratio", "Соотношение сторон"),
                  Tr("Auto follows the game window.", "«Авто» следует за окном игры."), options,
                  AspectIndex(*aspect.Snapshot()), true);
    if (chosen >= 0)
      aspect.Store(kStored[chosen]);
  }
  EndGroup(state);

  SectionHeader(state, Tr("FRAME RATE", "ЧАСТОТА КАДРОВ"), GraphicsNote());
  {
    const char* options[] = {Tr("Off", "Выкл"), "FPS", Tr("Detailed", "Подробно")};
    // The overlay's mode is the option's index itself, 0 off, 1 FPS, 2 detailed, so the order of
    // the options must not change without the modes.
    const int chosen = ChoiceRow(state, "fps_counter", Tr("FPS counter", "Счётчик FPS"),
                                 Tr("Shows the frame rate and optional performance details.",
                                    "Показывает частоту кадров и подробную статистику."),
                                 options, perf::OverlayMode(), true);
    if (chosen >= 0)
      perf::SetOverlayMode(chosen);
  }
  Switch(state, FLAGS_qel_fps_unlock_storage_(), "qel_fps_unlock",
         Tr("Unlocked frame rate", "Без ограничения 30 FPS"),
         Tr("The game runs faster than the console's 30 frames a second, up to the limit below.",
            "Игра идёт быстрее консольных 30 кадров в секунду, до предела ниже."));
  // Whether the row is enabled is read after the switch above has stored, so unlocking the frame
  // rate frees the limit in the same pass.
  WholeMeter(state, FLAGS_qel_fps_target_storage_(), "qel_fps_target",
             Tr("FPS limit", "Предел FPS"),
             Tr("The maximum frame rate.", "Наибольшая частота кадров."), 30.0, 360.0,
             FLAGS_qel_fps_unlock_storage_().Load());
  Switch(state, FLAGS_qel_vsync_storage_(), "qel_vsync",
         Tr("Vertical sync", "Вертикальная синхронизация"),
         Tr("Frames are shown on the display's refresh: no tearing, a little more latency.",
            "Кадры выводятся по обновлению экрана: без разрывов, но чуть больше задержка."));
  EndGroup(state);
}

void DrawGraphicsRows(MenuState& state) {
  SectionHeader(state, Tr("PICTURE", "КАРТИНКА"), GraphicsNote());
  {
    // The stored value is the level, not the index; choosing "x8", index 3, stores 8.
    // AnisotropyIndex goes the other way and must be kept in step with this table.
    static constexpr int32_t kLevels[] = {0, 2, 4, 8, 16};
    const char* options[] = {Tr("Game", "Игра"), "x2", "x4", "x8", "x16"};
    cvars::Shared<int32_t>& anisotropy = FLAGS_qel_anisotropy_storage_();
    const int chosen = ChoiceRow(
        state, "qel_anisotropy", Tr("Anisotropic filtering", "Анизотропная фильтрация"),
        Tr("Textures stay sharp at a glancing angle (floors, walls far away). Costs little.",
           "Текстуры остаются чёткими под острым углом (пол, дальние стены). Почти бесплатно."),
        options, AnisotropyIndex(anisotropy.Load()), true);
    if (chosen >= 0)
      anisotropy.Store(kLevels[chosen]);
  }
  // Stored as a fraction from 0 to 1 and shown as a percentage: the step of 0.05 moves the text by
  // 5%.
  DoubleMeter(state, FLAGS_qel_sharpen_storage_(), "qel_sharpen", Tr("Sharpening", "Резкость"),
              Tr("Contrast-adaptive sharpening of the picture (0 = off).",
                 "Адаптивное повышение резкости картинки (0 - выкл)."),
              0.0, 1.0, "%.0f%%", 100.0, 0.05, true);
  // For this row and the two below it 1.0 leaves the game's picture alone. It lies on the grid of
  // 0.05, so the player can get back to exactly 1 by hand as well as by the reset.
  DoubleMeter(state, FLAGS_qel_brightness_storage_(), "qel_brightness", Tr("Brightness", "Яркость"),
              Tr("1 is the game's picture; higher lifts the shadows.",
                 "1 - как в игре; больше - светлее тени."),
              0.5, 2.0, "%.2f", 1.0, 0.05, true);
  DoubleMeter(state, FLAGS_qel_contrast_storage_(), "qel_contrast", Tr("Contrast", "Контраст"),
              Tr("1 is the game's picture.", "1 - как в игре."), 0.5, 1.5, "%.2f", 1.0, 0.05, true);
  DoubleMeter(state, FLAGS_qel_saturation_storage_(), "qel_saturation",
              Tr("Colour saturation", "Насыщенность"),
              Tr("0 is black and white, 1 the game's colours.", "0 - чёрно-белая, 1 - цвета игры."),
              0.0, 2.0, "%.2f", 1.0, 0.05, true);
  EndGroup(state);

  SectionHeader(state, Tr("EFFECTS", "ЭФФЕКТЫ"), GraphicsNote());
  {
    const char* options[] = {Tr("Off", "Выкл"), Tr("Game", "Игра"), "FXAA"};
    cvars::Shared<int32_t>& antialiasing = FLAGS_qel_antialiasing_storage_();
    // The index is the stored value, so it is clamped to the three options: a stored 5 shows as
    // FXAA. The clamp is for the display alone; the setting stays 5 until an option is chosen.
    const int chosen = ChoiceRow(
        state, "qel_antialiasing", Tr("Anti-aliasing", "Сглаживание"),
        Tr("Smooths the stepped edges. Game: the game's own edge blur; FXAA: the port's, sharper "
           "and over the whole scene (not the HUD). Render scale above 1 smooths too.",
           "Сглаживает «лесенку» на краях. Игра: собственное размытие краёв игры; FXAA: "
           "сглаживание порта, чётче и по всей сцене (не по HUD). Масштаб разрешения выше 1 тоже "
           "сглаживает."),
        options, std::clamp(antialiasing.Load(), 0, 2), true);
    if (chosen >= 0)
      antialiasing.Store(chosen);
  }
  {
    const char* options[] = {Tr("Off", "Выкл"), Tr("Normal", "Обычное"), Tr("Strong", "Сильное")};
    cvars::Shared<int32_t>& occlusion = FLAGS_qel_ambient_occlusion_storage_();
    // Clamped like the row above. Here 0 is off, which is also the console's picture, and 1 and 2
    // are the two strengths.
    const int chosen = ChoiceRow(
        state, "qel_ambient_occlusion", Tr("Ambient occlusion", "Затенение (AO)"),
        Tr("Soft shadows in corners, creases and under objects (the port's, screen-space; the "
           "console game has none). Costs some GPU time.",
           "Мягкие тени в углах, складках и под предметами (своё у порта, экранное; на консоли "
           "его нет). Немного нагружает видеокарту."),
        options, std::clamp(occlusion.Load(), 0, 2), true);
    if (chosen >= 0)
      occlusion.Store(chosen);
  }
  Switch(state, FLAGS_qel_depth_of_field_storage_(), "qel_depth_of_field",
         Tr("Depth of field", "Глубина резкости"),
         Tr("The game's blur in front of and behind what is in focus: when aiming and in the "
            "scenes.",
            "Размытие игры перед фокусом и за ним: при прицеливании и в роликах."));
  // 1.0 is the game's own blur and reads 100%; the meter goes on to 2.0, twice the stored factor.
  DoubleMeter(state, FLAGS_qel_motion_blur_storage_(), "qel_motion_blur",
              Tr("Motion blur", "Размытие в движении"),
              Tr("The game's blur of fast camera turns and moves. 100% is the game's, 0 is off.",
                 "Размытие игры при быстрых поворотах и движении камеры. 100% - как в игре, 0 - "
                 "выкл."),
              0.0, 2.0, "%.0f%%", 100.0, 0.05, true);
  {
    // The field of view is a double setting shown and stored as whole degrees.
    cvars::Shared<double>& fov = FLAGS_qel_fov_storage_();
    // A fractional value such as 72.6 is shown as 73 but stays 72.6 in the setting until the meter
    // is moved; then the moved value is rounded, 87.4 to 87.
    double value = fov.Load();
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f", value);
    if (MeterRow(state, "qel_fov", Tr("Field of view", "Поле зрения (FOV)"),
                 Tr("The camera's horizontal angle on foot, 70 is the game's. Aiming widens "
                    "alike; the scenes keep theirs.",
                    "Горизонтальный угол камеры пешком, 70 - как в игре. Прицел расширяется так "
                    "же; ролики не меняются."),
                 value, 50.0, 120.0, text, true))
      fov.Store(std::round(value));
  }
  EndGroup(state);
}

void DrawAudioRows(MenuState& state) {
  // Read once before the rows, so the rows that depend on it keep one state through the pass; a
  // press on the mute switch greys or frees them in the next.
  const bool muted = FLAGS_qel_audio_mute_storage_().Load();
  const float s = ui::Scale();

  SectionHeader(state, Tr("VOLUME", "ГРОМКОСТЬ"), AudioNote());
  // The one volume that may pass 100%, up to 1.5; the channels below end at 1.0.
  DoubleMeter(state, FLAGS_qel_volume_storage_(), "qel_volume", Tr("Volume", "Громкость"),
              Tr("The game's whole sound. Above 100% loud peaks are cut.",
                 "Весь звук игры. Выше 100% громкие пики срезаются."),
              0.0, 1.5, "%.0f%%", 100.0, 0.01, !muted);
  // Stays enabled while muted, unlike the other rows of this page, since it is the way to turn the
  // sound on again.
  Switch(state, FLAGS_qel_audio_mute_storage_(), "qel_audio_mute", Tr("Mute", "Без звука"),
         Tr("No sound at all.", "Звук полностью выключен."));
  // Disabled under the full mute, where it would make no difference; its stored value is kept for
  // later.
  Switch(state, FLAGS_qel_audio_background_mute_storage_(), "qel_audio_background_mute",
         Tr("Mute in the background", "Без звука в фоне"),
         Tr("The sound fades out while the game's window is not in focus (Alt+Tab).",
            "Звук затихает, пока окно игры не в фокусе (Alt+Tab)."),
         !muted);
  EndGroup(state);

  SectionHeader(state, Tr("CHANNELS", "КАНАЛЫ"), AudioNote());
  DoubleMeter(
      state, FLAGS_qel_volume_speech_storage_(), "qel_volume_speech", Tr("Speech", "Речь"),
      Tr("Dialogue, the scenes' lines and the radio.", "Диалоги, реплики в сценах и рация."), 0.0,
      1.0, "%.0f%%", 100.0, 0.01, !muted);
  DoubleMeter(state, FLAGS_qel_volume_effects_storage_(), "qel_volume_effects",
              Tr("Sound effects", "Звуковые эффекты"),
              Tr("Shots, explosions, steps, the world and the menus' sounds.",
                 "Выстрелы, взрывы, шаги, окружение и звуки меню."),
              0.0, 1.0, "%.0f%%", 100.0, 0.01, !muted);
  DoubleMeter(state, FLAGS_qel_volume_music_storage_(), "qel_volume_music", Tr("Music", "Музыка"),
              Tr("The score and the stingers.", "Саундтрек и музыкальные акценты."), 0.0, 1.0,
              "%.0f%%", 100.0, 0.01, !muted);
  {
    constexpr int kRemarkSlot = 3;
    const char* remark =
        Tr("A few of the partner's and the enemies' calls go past the speech "
           "slider, only the volume moves them.",
           "Часть реплик напарника и врагов идёт мимо ползунка речи: их меняет "
           "только общая громкость.");
    // The remark is drawn as plain text and not through a row call, so it takes no input and this
    // block has to place it and move the cursor on by itself.
    ImFont* font = ui::Font(kRemarkSlot);
    const float size = ui::FontSize(kRemarkSlot);
    // 36 units of indent on the left and 16 on the right make the 52. The floor of 1 matters
    // because ImGui takes a wrap width of 0 or less as no wrapping, and a very narrow page would
    // then get one long line.
    const float wrap = std::max(1.0f, state.right - state.left - 52.0f * s);
    const ImVec2 at(state.left + 36.0f * s, state.cursor + 10.0f * s);
    ImGui::GetWindowDrawList()->AddText(
        font, size, at, ui::WithAlpha(IM_COL32(0x9D, 0x8B, 0x7E, 0xFF), state.opacity), remark,
        nullptr, wrap);
    // Measured with the same font, size and wrap width as the drawing above. The two languages
    // break into different numbers of lines, so a fixed height would let the next group overlap
    // the text or leave a gap.
    const float height = font->CalcTextSizeA(size, FLT_MAX, wrap, remark).y;
    // at.y already holds the 10 units above the text; the 12 are the space below it.
    state.cursor = at.y + height + 12.0f * s;
  }
  EndGroup(state);
}

void DrawControlsRows(MenuState& state) {
  SectionHeader(state, Tr("MOUSE", "МЫШЬ"), MappingNote());
  // The meters below stay enabled whatever this switch says; the one for vehicles and turrets acts
  // where the mouse stands in for the right stick.
  Switch(state, FLAGS_qel_mouse_aim_storage_(), "qel_mouse_aim",
         Tr("Mouse aiming", "Прицеливание мышью"),
         Tr("Turns the camera directly with the mouse.", "Мышь поворачивает камеру напрямую."));
  DoubleMeter(state, FLAGS_qel_mouse_sensitivity_storage_(), "qel_mouse_sensitivity",
              Tr("Sensitivity", "Чувствительность"),
              Tr("How fast the mouse turns the camera.", "Как быстро мышь поворачивает камеру."),
              0.1, 10.0, "%.2f", 1.0, 0.01, true);
  // A factor on the normal speed and not a speed of its own: 0.5 halves it while aiming, and a
  // change of the row above carries over.
  DoubleMeter(state, FLAGS_qel_mouse_zoom_sensitivity_storage_(), "qel_mouse_zoom_sensitivity",
              Tr("Zoomed sensitivity", "Чувствительность в прицеле"),
              Tr("Mouse speed while aiming, relative to the normal speed.",
                 "Скорость мыши при прицеливании относительно обычной."),
              0.1, 3.0, "%.2f", 1.0, 0.01, true);
  DoubleMeter(state, FLAGS_qel_mouse_stick_sensitivity_storage_(), "qel_mouse_stick_sensitivity",
              Tr("Mouse in vehicles and turrets", "Мышь в технике и турелях"),
              Tr("Mouse speed where it acts as the right stick.",
                 "Скорость мыши там, где она работает как правый стик."),
              0.25, 3.0, "%.2f", 1.0, 0.01, true);
  Switch(state, FLAGS_qel_mouse_invert_y_storage_(), "qel_mouse_invert_y",
         Tr("Invert Y axis", "Инверсия оси Y"),
         Tr("Moving the mouse up looks down.", "Мышь вверх - взгляд вниз."));
  Switch(state, FLAGS_qel_mouse_dash_smooth_storage_(), "qel_mouse_dash_smooth",
         Tr("Smooth camera on the run", "Плавная камера на бегу"),
         Tr("The camera turns smoothly while sprinting.",
            "Камера поворачивается плавно во время бега."));
  Switch(state, FLAGS_qel_aim_toggle_storage_(), "qel_aim_toggle",
         Tr("Toggle aim", "Прицел переключателем"),
         Tr("Press the aim button once to start aiming and again to stop.",
            "Одно нажатие кнопки прицела включает прицеливание, второе выключает."));
  EndGroup(state);

  SectionHeader(state, Tr("CAMERA", "КАМЕРА"), nullptr);
  // Runs from 0 to the game's own strength of 1 in steps of 0.01, with no setting above the
  // game's.
  DoubleMeter(state, FLAGS_qel_camera_shake_storage_(), "qel_camera_shake",
              Tr("Camera shake", "Тряска экрана"),
              Tr("1 is the game's own shake, 0 turns it off. Always 0.5 in online co-op.",
                 "1 - как в игре, 0 - без тряски. В онлайн-коопе всегда 0.5."),
              0.0, 1.0, "%.2f", 1.0, 0.01, true);
  EndGroup(state);
}

void DrawGameplayRows(MenuState& state) {
  SectionHeader(state, Tr("SUBTITLES", "СУБТИТРЫ"), AudioNote());
  // Read before the switch is drawn, so the language and size rows below follow a change of it one
  // pass later.
  const bool subtitles = FLAGS_qel_subtitles_storage_().Load();
  Switch(state, FLAGS_qel_subtitles_storage_(), "qel_subtitles", Tr("Subtitles", "Субтитры"),
         Tr("Subtitles for the voice lines.", "Субтитры к репликам."));
  {
    static constexpr const char* kStored[] = {"auto", "ru", "en"};
    const char* options[] = {Tr("Auto", "Авто"), Tr("Russian", "Русские"),
                             Tr("English", "Английские")};
    // The bool of the same name above does not hide the namespace here: a name before :: is looked
    // up among namespaces and types only.
    const std::string_view language = subtitles::Language();
    // The indexes are those of kStored, where 0 is "auto"; a language other than these two is
    // shown as Auto without being changed.
    const int index = language == "ru" ? 1 : language == "en" ? 2 : 0;
    const int chosen = ChoiceRow(state, "subs_language", Tr("Subtitle language", "Язык субтитров"),
                                 Tr("Auto follows Windows' language.", "«Авто» - как в Windows."),
                                 options, index, subtitles);
    if (chosen >= 0)
      FLAGS_qel_subtitles_language_storage_().Store(kStored[chosen]);
  }
  {
    // The same three sizes stand in SubtitleSizeIndex. If only one of the tables changed, a chosen
    // size could come back as another option.
    static constexpr double kScales[] = {0.8, 1.0, 1.3};
    const char* options[] = {Tr("Small", "Маленькие"), Tr("Medium", "Средние"),
                             Tr("Large", "Большие")};
    cvars::Shared<double>& scale = FLAGS_qel_subtitles_scale_storage_();
    const int chosen = ChoiceRow(state, "subs_size", Tr("Subtitle size", "Размер субтитров"),
                                 Tr("The subtitles' text size.", "Размер текста субтитров."),
                                 options, SubtitleSizeIndex(scale.Load()), subtitles);
    if (chosen >= 0)
      scale.Store(kScales[chosen]);
  }
  EndGroup(state);

  SectionHeader(state, Tr("ACHIEVEMENT NOTICES", "УВЕДОМЛЕНИЯ О ДОСТИЖЕНИЯХ"), AudioNote());
  // Only the sound row depends on it, and like the subtitle rows it follows the switch in the next
  // pass.
  const bool notices = FLAGS_qel_achievement_notices_storage_().Load();
  Switch(state, FLAGS_qel_achievement_notices_storage_(), "qel_achievement_notices",
         Tr("Unlock notice", "Уведомление об открытии"),
         Tr("The notice at the bottom of the screen when an achievement unlocks. Off: they still "
            "unlock, silently.",
            "Уведомление внизу экрана, когда открывается достижение. Выкл: открываются молча."));
  // At 0 the notice still appears, without its sound; the switch above is what hides it.
  DoubleMeter(
      state, FLAGS_qel_achievement_sound_storage_(), "qel_achievement_sound",
      Tr("Notice sound", "Звук уведомления"),
      Tr("Volume of the unlock sound. 0 turns it off.", "Громкость звука открытия. 0 - без звука."),
      0.0, 1.0, "%.0f%%", 100.0, 0.01, notices);
  EndGroup(state);

  SectionHeader(state, Tr("CONTROLS AND CUTSCENES", "УПРАВЛЕНИЕ И РОЛИКИ"), MappingNote());
  // This row and the next belong to the mapping file and not to the audio file, which is why the
  // page that calls this keeps two lists.
  Switch(state, FLAGS_qel_keyboard_prompts_storage_(), "qel_keyboard_prompts",
         Tr("Keyboard prompts", "Подсказки клавиш"),
         Tr("Shows keyboard prompts when using keyboard and mouse.",
            "Показывает подсказки клавиш при игре с клавиатуры и мыши."));
  Switch(state, FLAGS_qel_auto_skip_cutscenes_storage_(), "qel_auto_skip_cutscenes",
         Tr("Skip cutscenes automatically", "Пропускать ролики автоматически"),
         Tr("Skips skippable cutscenes automatically.",
            "Автоматически пропускает ролики, которые можно пропустить."));
  EndGroup(state);
}

// One settings page saving into one file: the list before the rows, the rows, the list after.
void OneFilePage(MenuState& state, const char* id, ImVec2 min, ImVec2 max,
                 SettingsValues (*values)(), const char* file, void (*standard)(),
                 void (*rows)(MenuState&)) {
  // When the page does not open, no values are read, no reset is served and nothing is saved;
  // EndRowPage is called in either case.
  if (BeginRowPage(state, id, min, max, state.content_alpha, state.interactive)) {
    // Has to come before OfferReset. Taken after it, the list would already hold the standard
    // values and a reset would look like no change to the save.
    const SettingsValues reference = values();
    if (standard)
      OfferReset(state, standard);
    rows(state);
    SaveMenuSettings(file, reference, values());
  }
  EndRowPage(state);
}

}  // namespace

// Rounds to the nearest multiple of step, which must be above 0. With a step of 0.05 there are 20
// steps to the unit: 0.9537 becomes 19.07, then 19, then 0.95. The result is not limited to a
// range; callers with limits clamp it themselves.
double RoundToStep(double value, double step) {
  // Steps of 1/n are rounded as n-ths, so 0.95 on a step of 0.01 is the double nearest 0.95
  // and not 95 times 0.01 with its error.
  const double per_unit = std::round(1.0 / step);
  // Lets through steps that divide 1 evenly, allowing for the error in 1 / step. A step of 0.3
  // gives 3 and 0.9, which fails the test, and a step of 5 gives 0, which would otherwise be
  // divided by.
  if (per_unit >= 1.0 && std::fabs(per_unit * step - 1.0) < 1e-12)
    return std::round(value * per_unit) / per_unit;
  // On a step of 0.3, 1.0 is 3.33 steps and becomes 0.9.
  return std::round(value / step) * step;
}

// Levels between two options fall to the lower one: 3 shows as x2 and 12 as x8. Anything below 2,
// negative values too, is "Game", and anything from 16 up is x16, so the answer fits the row's
// five options.
int AnisotropyIndex(int32_t level) {
  if (level < 2)
    return 0;
  if (level < 4)
    return 1;
  if (level < 8)
    return 2;
  if (level < 16)
    return 3;
  return 4;
}

// Compares the whole text exactly; whatever is not one of the three ratios, "auto" included, is
// index 0. A mistyped ratio in the setting is thus shown as Auto.
int AspectIndex(const std::string& text) {
  if (text == "16:10")
    return 1;
  if (text == "16:9")
    return 2;
  if (text == "21:9")
    return 3;
  return 0;
}

// Takes the nearest of the three sizes, so a scale that is not one of them still selects an
// option: 1.2 is 0.1 from Large and 0.2 from Medium, hence Large.
int SubtitleSizeIndex(double scale) {
  static constexpr double kScales[] = {0.8, 1.0, 1.3};
  // Distances within a hair of each other are a tie, so 0.9 is Small whatever its last bit.
  constexpr double kTie = 1e-9;
  int best = 0;
  for (int i = 1; i < 3; ++i) {
    // A later size must be closer by more than the tie's width to win, so ties go to the smaller:
    // 0.9 gives index 0 and 1.15 gives index 1.
    if (std::fabs(scale - kScales[i]) < std::fabs(scale - kScales[best]) - kTie)
      best = i;
  }
  return best;
}

// The section's number is the page's place in this switch, so numbers and cases have to change
// together. An unknown number draws nothing. Only the co-op page is given base; the others work on
// the settings alone.
void DrawSettingsSection(MenuState& state, ImVec2 min, ImVec2 max, const uint8_t* base) {
  switch (state.section) {
    case 0:
      DrawDisplayPage(state, min, max);
      break;
    case 1:
      DrawGraphicsPage(state, min, max);
      break;
    case 2:
      DrawAudioPage(state, min, max);
      break;
    case 3:
      DrawControlsPage(state, min, max);
      break;
    case 4:
      DrawGameplayPage(state, min, max);
      break;
    case 5:
      DrawCoopPage(state, min, max, base);
      break;
    default:
      break;
  }
}

// Passes no standard values, so this page does not offer a reset. It shares its list of values and
// its file with the graphics page.
void DrawDisplayPage(MenuState& state, ImVec2 min, ImVec2 max) {
  OneFilePage(state, "display", min, max, &GraphicsSettingsValues, kGraphicsFile, nullptr,
              &DrawDisplayRows);
}

void DrawGraphicsPage(MenuState& state, ImVec2 min, ImVec2 max) {
  OneFilePage(state, "graphics", min, max, &GraphicsSettingsValues, kGraphicsFile,
              &ApplyGraphicsStandard, &DrawGraphicsRows);
}

void DrawAudioPage(MenuState& state, ImVec2 min, ImVec2 max) {
  OneFilePage(state, "sound", min, max, &AudioSettingsValues, kAudioFile, &ApplyAudioStandard,
              &DrawAudioRows);
}

// Uses another list than the gameplay page, though both save into the mapping file; a setting
// moved from one page to the other has to be in the list of its new page to be seen as changed.
void DrawControlsPage(MenuState& state, ImVec2 min, ImVec2 max) {
  OneFilePage(state, "controls", min, max, &MouseSettingsValues, kMappingFile,
              &ApplyControlsStandard, &DrawControlsRows);
}

// Does by hand what OneFilePage does, because its rows belong to two files. Both lists are taken
// before the rows and each file is saved against its own, so a changed subtitle shows up in the
// audio lists and a changed prompt in the mapping lists. No reset is offered here.
void DrawGameplayPage(MenuState& state, ImVec2 min, ImVec2 max) {
  if (BeginRowPage(state, "game", min, max, state.content_alpha, state.interactive)) {
    const SettingsValues audio = AudioSettingsValues();
    const SettingsValues mapping = ControlSettingsValues();
    DrawGameplayRows(state);
    SaveMenuSettings(kMappingFile, mapping, ControlSettingsValues());
    SaveMenuSettings(kAudioFile, audio, AudioSettingsValues());
  }
  EndRowPage(state);
}

}  // namespace qel::debug
