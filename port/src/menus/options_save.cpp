// Leaving a port page: its values are put back after B, or the settings whose text changed are
// written into the settings file that holds them.
#include <cmath>
#include <cstdio>

#include "base/settings_resave.h"
#include "gpu/renderer_settings.h"
#include "input/keyboard_prompts.h"
#include "input/mouse_aim.h"
#include "input/pad_keys.h"
#include "media/achievement_chime.h"
#include "media/achievements.h"
#include "media/audio_settings.h"
#include "media/cutscene_skip.h"
#include "media/subtitles.h"
#include "menus/options_screen.h"
#include "sim/aspect_ratio.h"
#include "sim/camera_shake.h"
#include "sim/field_of_view.h"
#include "sim/frame_rate_settings.h"
#include "sim/post_process.h"
#include "ui/overlay_host.h"

namespace qel::menusettings {

namespace {

// How far a row may be from its opening value and still count as unchanged. It absorbs
// floating-point noise, and lies far below the finest slider step in the table, 0.01, so a real
// move is not missed.
constexpr double kRestoreTolerance = 1e-9;

std::string Number(double value) {
  return DoubleValue(value);
}
std::string Whole(int32_t value) {
  return IntValue(value);
}
std::string Bool(bool value) {
  return BoolValue(value);
}
// The temporary snapshot lives until the end of the full expression, so the text stays valid while
// it is being quoted.
std::string Text(const cvars::Shared<std::string>& setting) {
  return QuotedValue(*setting.Snapshot());
}
// A double shown as a whole number: rounded, halves away from zero.
std::string Rounded(double value) {
  // Below this limit the rounded value surely fits the long long of std::llround: 69.5 gives "70",
  // and -0.4 gives "0" without a minus sign. Larger values and a NaN, for which the test is false,
  // are formatted as doubles instead.
  if (std::fabs(value) < 1e15)
    return std::to_string(std::llround(value));
  char text[32];
  std::snprintf(text, sizeof(text), "%.0f", value);
  return text;
}

// The file for the first part of a page. Sound and gameplay share one file, and video, display and
// effects reach theirs through the default. The second part of the gameplay page is not covered
// here; LeavePage names its file itself.
const char* FirstFile(int32_t page) {
  switch (page) {
    case kSoundPage:
    case kGameplayPage:
      return "audio.toml";
    case kMousePage:
      return "mapping.toml";
    default:
      return "graphics.toml";
  }
}

// What a kept name of a failed save holds now, from the page lists.
std::string CurrentFileValue(std::string_view name) {
  // Searches the lists of all pages for the name and gives its present text, so a later retry does
  // not write an outdated one. A name found in no list gives an empty string.
  for (int32_t page = 0; page < kPageCount; ++page) {
    for (bool second : {false, true}) {
      // Only the gameplay list depends on the second argument; for other pages the second pass
      // would just build the same list again.
      if (second && page != kGameplayPage)
        continue;
      for (auto& [key, value] : PageValues(page, second)) {
        if (key == name)
          return value;
      }
    }
  }
  return {};
}

// The reference holds the texts from when the page was opened, and pairs the texts of now. A
// failure is only reported through Debug and not returned, so leaving the page goes on either way.
void Save(const char* file, const SettingPairs& reference, SettingPairs pairs) {
  if (!SaveSettingsKeepingFailures(file, reference, std::move(pairs), &CurrentFileValue))
    Debug(std::string("could not save ") + file);
}

}  // namespace

// Reads the settings at the moment of the call and gives name and text pairs. The same function
// serves every save, so a setting has one spelling in the file. The second_part flag matters for
// the gameplay page alone, and an unknown page gives an empty list.
SettingPairs PageValues(int32_t page, bool second_part) {
  switch (page) {
    case kVideoPage:
      return {{"qel_anisotropy", Whole(FLAGS_qel_anisotropy_storage_().Load())},
              {"qel_sharpen", Number(FLAGS_qel_sharpen_storage_().Load())},
              {"qel_brightness", Number(FLAGS_qel_brightness_storage_().Load())},
              {"qel_contrast", Number(FLAGS_qel_contrast_storage_().Load())},
              {"qel_saturation", Number(FLAGS_qel_saturation_storage_().Load())}};
    case kDisplayPage:
      return {{"qel_native_gpu_resolution_scale",
               Number(FLAGS_qel_native_gpu_resolution_scale_storage_().Load())},
              {"qel_aspect_ratio", Text(FLAGS_qel_aspect_ratio_storage_())},
              {"qel_fps_unlock", Bool(FLAGS_qel_fps_unlock_storage_().Load())},
              {"qel_fps_target", Whole(FLAGS_qel_fps_target_storage_().Load())},
              {"qel_fps_overlay", Whole(FLAGS_qel_fps_overlay_storage_().Load())},
              {"qel_vsync", Bool(FLAGS_qel_vsync_storage_().Load())}};
    case kEffectsPage:
      // The field of view is the one double written as a whole number, in line with its slider:
      // 71.6 is written as "72".
      return {{"qel_antialiasing", Whole(FLAGS_qel_antialiasing_storage_().Load())},
              {"qel_ambient_occlusion", Whole(FLAGS_qel_ambient_occlusion_storage_().Load())},
              {"qel_depth_of_field", Bool(FLAGS_qel_depth_of_field_storage_().Load())},
              {"qel_motion_blur", Number(FLAGS_qel_motion_blur_storage_().Load())},
              {"qel_fov", Rounded(FLAGS_qel_fov_storage_().Load())}};
    case kSoundPage:
      return {
          {"qel_volume", Number(FLAGS_qel_volume_storage_().Load())},
          {"qel_audio_mute", Bool(FLAGS_qel_audio_mute_storage_().Load())},
          {"qel_audio_background_mute", Bool(FLAGS_qel_audio_background_mute_storage_().Load())},
          {"qel_volume_speech", Number(FLAGS_qel_volume_speech_storage_().Load())},
          {"qel_volume_effects", Number(FLAGS_qel_volume_effects_storage_().Load())},
          {"qel_volume_music", Number(FLAGS_qel_volume_music_storage_().Load())}};
    case kMousePage:
      return {{"qel_mouse_sensitivity", Number(FLAGS_qel_mouse_sensitivity_storage_().Load())},
              {"qel_mouse_zoom_sensitivity",
               Number(FLAGS_qel_mouse_zoom_sensitivity_storage_().Load())},
              {"qel_mouse_stick_sensitivity",
               Number(FLAGS_qel_mouse_stick_sensitivity_storage_().Load())},
              {"qel_mouse_invert_y", Bool(FLAGS_qel_mouse_invert_y_storage_().Load())},
              {"qel_aim_toggle", Bool(FLAGS_qel_aim_toggle_storage_().Load())},
              {"qel_mouse_dash_smooth", Bool(FLAGS_qel_mouse_dash_smooth_storage_().Load())},
              {"qel_camera_shake", Number(FLAGS_qel_camera_shake_storage_().Load())}};
    case kGameplayPage:
      // These three settings belong to mapping.toml, while the list below goes to audio.toml.
      // Moving a name between the lists changes the file it is written to.
      if (second_part)
        return {{"qel_auto_skip_cutscenes", Bool(FLAGS_qel_auto_skip_cutscenes_storage_().Load())},
                {"qel_keyboard_prompts", Bool(FLAGS_qel_keyboard_prompts_storage_().Load())},
                {"qel_mouse_aim", Bool(FLAGS_qel_mouse_aim_storage_().Load())}};
      return {{"qel_subtitles", Bool(FLAGS_qel_subtitles_storage_().Load())},
              {"qel_subtitles_language", Text(FLAGS_qel_subtitles_language_storage_())},
              {"qel_subtitles_scale", Number(FLAGS_qel_subtitles_scale_storage_().Load())},
              {"qel_achievement_notices", Bool(FLAGS_qel_achievement_notices_storage_().Load())},
              {"qel_achievement_sound", Number(FLAGS_qel_achievement_sound_storage_().Load())}};
    default:
      return {};
  }
}

// Ends the visit to a page in one of two ways, restoring or saving, and then clears the shared
// state. With no page open it returns at once, so a repeated call is harmless once page is
// negative.
void LeavePage() {
  OpenPage& open = Open();
  if (open.page < 0)
    return;
  if (open.discard && open.drawn) {
    // Keeps an index past the table from reaching Pages; for such a page there are no rows to
    // restore.
    if (open.page < kPageCount) {
      const std::vector<Row>& rows = Pages()[static_cast<size_t>(open.page)].rows;
      // Remembered values and rows are paired by index, which works because the table never
      // changes order. The loop stops at the shorter of the two lists.
      for (size_t i = 0; i < open.opening_values.size() && i < rows.size(); ++i) {
        // A setting is stored only if it really moved. A slider opened at 0.35 and now at 0.40 is
        // set back, while an untouched row gets no store at all.
        if (std::fabs(rows[i].get() - open.opening_values[i]) > kRestoreTolerance)
          rows[i].set(open.opening_values[i]);
      }
    }
    Debug("page " + std::to_string(open.page) + " discarded");
  } else if (open.changed) {
    Save(FirstFile(open.page), open.snapshot, PageValues(open.page, false));
    // The second file is compared with its own snapshot, since the first one covers only the names
    // of the first part.
    if (open.page == kGameplayPage)
      Save("mapping.toml", open.snapshot_mapping, PageValues(kGameplayPage, true));
  }
  // This must come last, as the steps above still read the snapshots and opening values through
  // the same reference. It also runs when nothing was restored or saved, so nothing carries over
  // to the next page.
  open = OpenPage{};
}

}  // namespace qel::menusettings
