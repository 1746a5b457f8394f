// Saving settings pages without losing a failed save. A page's save writes only the pairs that
// differ from what the page held when it was opened, so a write that fails (the settings mutex
// busy past its wait, a file that cannot be read, written or replaced) would leave the changes
// out of the file for good: the next snapshot already holds the new values. Here a failed save
// is warned about on the "core" log, naming the file, and the names of the pairs it did not write
// are kept for that file; the next save of that file writes them too, with their values as they
// are then, whether or not they changed since.
//
// Any thread; the kept names are guarded by a lock of their own, the writes by the store's mutex.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/settings_store.h"

namespace qel::menusettings {

// The file form of a setting's value now, for a kept name the caller's pairs do not hold; empty
// when the caller does not know the setting (the name then stays kept).
using CurrentValueFn = std::string (*)(std::string_view name);

// SaveSettings, with the kept names of the file written whatever the reference says. True when
// everything that was to be written is in the file.
bool SaveSettingsKeepingFailures(std::string_view file_name, const SettingPairs& reference,
                                 SettingPairs pairs, CurrentValueFn current);

// The names kept for the file, in the order they were first kept.
std::vector<std::string> UnsavedNames(std::string_view file_name);
// Forgets every kept name (a test's fresh start).
void ForgetUnsavedNames();

}  // namespace qel::menusettings
