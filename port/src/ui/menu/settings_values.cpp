/*
 * Turns the menu's settings into four lists of name and value text, and passes a list on to the
 * settings store when something in it has changed. A page takes the same list twice, before and
 * after its rows, and SaveMenuSettings compares the two. MenuSettingValue searches the same four
 * lists for one name and goes along with each save, so a setting the menu saves has to stand in
 * one of them. RetryUnsavedMenuSettings uses the same path with empty lists.
 */
#include "ui/menu/settings_values.h"

#include <algorithm>
#include <utility>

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
#include "sim/aspect_ratio.h"
#include "sim/camera_shake.h"
#include "sim/field_of_view.h"
#include "sim/frame_rate_settings.h"
#include "sim/post_process.h"
#include "ui/overlay_host.h"

namespace qel::debug {

namespace {

using menusettings::BoolValue;
using menusettings::DoubleValue;
using menusettings::IntValue;

// The snapshot is held until the end of the return expression, so its text stays readable while
// QuotedValue builds a string of its own.
std::string Quoted(const cvars::Shared<std::string>& setting) {
  return menusettings::QuotedValue(*setting.Snapshot());
}

// Three names for four lists, because the mouse and the control lists share mapping.toml. A file
// that is passed to SaveMenuSettings has to be named here too, or what a failed save left of it is
// not tried again when the menu closes.
constexpr const char* kMenuFiles[] = {"graphics.toml", "audio.toml", "mapping.toml"};

}  // namespace

// The name is all that ties a pair to its setting, so each value must be loaded from the storage
// of the same name.
SettingsValues GraphicsSettingsValues() {
  return {
      {"qel_native_gpu_resolution_scale",
       DoubleValue(FLAGS_qel_native_gpu_resolution_scale_storage_().Load())},
      {"qel_aspect_ratio", Quoted(FLAGS_qel_aspect_ratio_storage_())},
      {"qel_fps_unlock", BoolValue(FLAGS_qel_fps_unlock_storage_().Load())},
      {"qel_fps_target", IntValue(FLAGS_qel_fps_target_storage_().Load())},
      {"qel_fps_overlay", IntValue(FLAGS_qel_fps_overlay_storage_().Load())},
      {"qel_vsync", BoolValue(FLAGS_qel_vsync_storage_().Load())},
      {"qel_anisotropy", IntValue(FLAGS_qel_anisotropy_storage_().Load())},
      {"qel_sharpen", DoubleValue(FLAGS_qel_sharpen_storage_().Load())},
      {"qel_brightness", DoubleValue(FLAGS_qel_brightness_storage_().Load())},
      {"qel_contrast", DoubleValue(FLAGS_qel_contrast_storage_().Load())},
      {"qel_saturation", DoubleValue(FLAGS_qel_saturation_storage_().Load())},
      {"qel_antialiasing", IntValue(FLAGS_qel_antialiasing_storage_().Load())},
      {"qel_ambient_occlusion", IntValue(FLAGS_qel_ambient_occlusion_storage_().Load())},
      {"qel_depth_of_field", BoolValue(FLAGS_qel_depth_of_field_storage_().Load())},
      {"qel_motion_blur", DoubleValue(FLAGS_qel_motion_blur_storage_().Load())},
      {"qel_fov", DoubleValue(FLAGS_qel_fov_storage_().Load())},
  };
}

SettingsValues AudioSettingsValues() {
  return {
      {"qel_volume", DoubleValue(FLAGS_qel_volume_storage_().Load())},
      {"qel_audio_mute", BoolValue(FLAGS_qel_audio_mute_storage_().Load())},
      {"qel_audio_background_mute", BoolValue(FLAGS_qel_audio_background_mute_storage_().Load())},
      {"qel_volume_speech", DoubleValue(FLAGS_qel_volume_speech_storage_().Load())},
      {"qel_volume_effects", DoubleValue(FLAGS_qel_volume_effects_storage_().Load())},
      {"qel_volume_music", DoubleValue(FLAGS_qel_volume_music_storage_().Load())},
      {"qel_subtitles_scale", DoubleValue(FLAGS_qel_subtitles_scale_storage_().Load())},
      {"qel_subtitles", BoolValue(FLAGS_qel_subtitles_storage_().Load())},
      {"qel_subtitles_language", Quoted(FLAGS_qel_subtitles_language_storage_())},
      {"qel_achievement_notices", BoolValue(FLAGS_qel_achievement_notices_storage_().Load())},
      {"qel_achievement_sound", DoubleValue(FLAGS_qel_achievement_sound_storage_().Load())},
  };
}

// Shares its file with ControlSettingsValues but not its pairs. The reference and the current list
// of one save must come from the same function: compared with the other list, each pair would
// count as changed.
SettingsValues MouseSettingsValues() {
  return {
      {"qel_mouse_sensitivity", DoubleValue(FLAGS_qel_mouse_sensitivity_storage_().Load())},
      {"qel_mouse_zoom_sensitivity",
       DoubleValue(FLAGS_qel_mouse_zoom_sensitivity_storage_().Load())},
      {"qel_mouse_stick_sensitivity",
       DoubleValue(FLAGS_qel_mouse_stick_sensitivity_storage_().Load())},
      {"qel_mouse_invert_y", BoolValue(FLAGS_qel_mouse_invert_y_storage_().Load())},
      {"qel_mouse_dash_smooth", BoolValue(FLAGS_qel_mouse_dash_smooth_storage_().Load())},
      {"qel_aim_toggle", BoolValue(FLAGS_qel_aim_toggle_storage_().Load())},
      {"qel_camera_shake", DoubleValue(FLAGS_qel_camera_shake_storage_().Load())},
      {"qel_mouse_aim", BoolValue(FLAGS_qel_mouse_aim_storage_().Load())},
  };
}

SettingsValues ControlSettingsValues() {
  return {
      {"qel_auto_skip_cutscenes", BoolValue(FLAGS_qel_auto_skip_cutscenes_storage_().Load())},
      {"qel_keyboard_prompts", BoolValue(FLAGS_qel_keyboard_prompts_storage_().Load())},
  };
}

// Builds the lists one after another until the name turns up, so the text is the setting's value
// at the time of the call and not the one from an earlier snapshot.
std::string MenuSettingValue(std::string_view name) {
  for (SettingsValues (*list)() : {&GraphicsSettingsValues, &AudioSettingsValues,
                                   &MouseSettingsValues, &ControlSettingsValues}) {
    for (auto& [key, value] : list()) {
      // The list is a temporary of this loop, so its text can be moved out.
      if (key == name)
        return std::move(value);
    }
  }
  return {};
}

bool SaveMenuSettings(std::string_view file_name, const SettingsValues& reference,
                      SettingsValues current) {
  // A frame that changed nothing touches no file, also while an earlier failed save has left
  // pairs: they wait for the file's next write (or the menu's close), so a file that cannot be
  // written is not tried, waited for and warned about in every frame the page is drawn.
  const bool changed = std::any_of(current.begin(), current.end(), [&](const auto& pair) {
    // Compares name and text together: a frame rate target that went from 60 to 120 has no equal
    // pair in reference and counts as changed. A pair that stands only in reference is not
    // noticed.
    return std::find(reference.begin(), reference.end(), pair) == reference.end();
  });
  if (!changed)
    return true;
  return menusettings::SaveSettingsKeepingFailures(file_name, reference, std::move(current),
                                                   &MenuSettingValue);
}

void RetryUnsavedMenuSettings() {
  for (const char* file : kMenuFiles) {
    // With both lists empty there is no new change to write, only what the store has kept for this
    // file. A file without unsaved names is not touched.
    if (!menusettings::UnsavedNames(file).empty())
      menusettings::SaveSettingsKeepingFailures(file, {}, {}, &MenuSettingValue);
  }
}

}  // namespace qel::debug
