// The port menu's settings value lists: for each settings file the menu writes ("graphics.toml",
// "audio.toml", "mapping.toml"), the ordered pairs of a setting's name and its value text, built
// from the settings as they are now. A page builds its lists before its rows and again after them
// and saves the difference, so a frame in which nothing changed writes nothing and keeps no record
// of what changed. A save that fails is warned about and its pairs join the next write of that
// file; what is still unsaved when the menu closes is tried once more then.
//
// UI thread, inside the menu window; the settings are read through their shared accessors.
#pragma once

#include <string>
#include <string_view>

#include "base/settings_store.h"

namespace qel::debug {

using SettingsValues = menusettings::SettingPairs;

// "graphics.toml": 16 pairs, render scale to field of view.
SettingsValues GraphicsSettingsValues();
// "audio.toml": 11 pairs, volume to the notice sound.
SettingsValues AudioSettingsValues();
// "mapping.toml": 8 pairs of the mouse and the camera.
SettingsValues MouseSettingsValues();
// "mapping.toml": 2 pairs, skipping cutscenes and the keyboard prompts.
SettingsValues ControlSettingsValues();

// The value text of one of the lists' settings now; empty for a name no list holds.
std::string MenuSettingValue(std::string_view name);

// Writes the pairs of current that differ from reference (and whatever an earlier failed save of
// that file left) into the file; when none differs, nothing is written (what a failed save left
// waits for the next write). False, with a warning naming the file, when the write failed; those
// pairs are then kept for the file's next write.
bool SaveMenuSettings(std::string_view file_name, const SettingsValues& reference,
                      SettingsValues current);
// The menu has closed: each of the three files that still has unsaved pairs is written once more.
void RetryUnsavedMenuSettings();

}  // namespace qel::debug
