#include "base/settings_resave.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/core_log.h"

namespace qel::menusettings {

namespace {

std::mutex unsaved_mutex;
std::map<std::string, std::vector<std::string>, std::less<>> unsaved;

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty())
      text += ", ";
    text += name;
  }
  return text;
}

}  // namespace

bool SaveSettingsKeepingFailures(std::string_view file_name, const SettingPairs& reference,
                                 SettingPairs pairs, CurrentValueFn current) {
  std::vector<std::string> kept;
  {
    std::lock_guard lock(unsaved_mutex);
    if (auto it = unsaved.find(file_name); it != unsaved.end())
      kept = it->second;
  }
  // The kept names go out whatever the reference says; those the caller did not pass are asked
  // of it, and a name it does not know stays kept.
  std::vector<std::string> still_kept;
  for (const std::string& name : kept) {
    const bool given = std::any_of(pairs.begin(), pairs.end(),
                                   [&](const auto& pair) { return pair.first == name; });
    if (given)
      continue;
    std::string value = current ? current(name) : std::string();
    if (value.empty())
      still_kept.push_back(name);
    else
      pairs.emplace_back(name, std::move(value));
  }
  std::erase_if(pairs, [&](const auto& pair) {
    return !Contains(kept, pair.first) &&
           std::find(reference.begin(), reference.end(), pair) != reference.end();
  });
  const bool written = WriteSettingsFile(file_name, pairs);

  std::lock_guard lock(unsaved_mutex);
  if (written) {
    // Only the names this save wrote leave the kept list: one that a save on another thread kept
    // while this one wrote stays for the next.
    if (auto it = unsaved.find(file_name); it != unsaved.end()) {
      std::erase_if(it->second, [&](const std::string& name) {
        return std::any_of(pairs.begin(), pairs.end(),
                           [&](const auto& pair) { return pair.first == name; });
      });
      if (it->second.empty())
        unsaved.erase(it);
    }
    return true;
  }
  std::vector<std::string>& names = unsaved[std::string(file_name)];
  for (const auto& pair : pairs) {
    if (!Contains(names, pair.first))
      names.push_back(pair.first);
  }
  for (const std::string& name : still_kept) {
    if (!Contains(names, name))
      names.push_back(name);
  }
  QEL_WARN("settings: {} could not be saved; {} will be written with its next save", file_name,
           Join(names));
  return false;
}

std::vector<std::string> UnsavedNames(std::string_view file_name) {
  std::lock_guard lock(unsaved_mutex);
  auto it = unsaved.find(file_name);
  return it == unsaved.end() ? std::vector<std::string>{} : it->second;
}

void ForgetUnsavedNames() {
  std::lock_guard lock(unsaved_mutex);
  unsaved.clear();
}

}  // namespace qel::menusettings
