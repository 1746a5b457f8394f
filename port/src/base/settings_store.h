// The settings store: merges changed pairs of a setting's name and its value in file form into
// one of the settings files, keeping every other line (comments, blank lines, sections) as it
// was. Writes go through "<file>.game.tmp", moved over the file, under the named mutex
// "Local\TARNGameSettings" shared by every process that writes settings files.
//
// Values in file form: booleans true or false, integers in decimal, doubles "%.2f", texts within
// double quotes. Every value is written so that the settings loader reads it back unchanged: the
// inner text of a quoted value and any other value that the loader would not read back as it is
// (a quote, backslash, line break or "#" in it, blanks at either end) are written as a quoted
// string with \" \\ \n \r \t escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::menusettings {

using SettingPairs = std::vector<std::pair<std::string, std::string>>;

// Drops the pairs that stand unchanged in reference (the values when the caller's page opened),
// then writes the rest with WriteSettingsFile. True when the rest is in the file or nothing was
// left to write.
bool SaveSettings(std::string_view file_name, const SettingPairs& reference, SettingPairs pairs);

// Removes every pair of pairs equal in both strings to a pair of reference; the rest keep their
// order. Returns the number removed.
size_t DropUnchanged(SettingPairs& pairs, const SettingPairs& reference);

// Merges the pairs into the settings file of that name in the settings folder. True when the
// pairs are in the file (or there were none); false when nothing was changed on disk: the mutex
// not had within 500 ms, the folder not created, the file unreadable, or the temporary file not
// written or not moved (it is then removed).
bool WriteSettingsFile(std::string_view file_name, const SettingPairs& pairs);

// The merge on the lines of a file: every line setting a pair's name is rewritten as
// "name = value" with the old line's comment; a name on no line is appended.
std::vector<std::string> MergeSettingLines(std::vector<std::string> lines,
                                           const SettingPairs& pairs);

// The value as it is written into the file.
std::string FileValue(std::string_view value);

// The value texts of a pair, as the pages build them: a double "%.2f" (2.0 gives 2.00), an
// integer in decimal, a switch true or false, a text between double quotes (nothing inside is
// escaped here; FileValue escapes what the loader would misread).
std::string DoubleValue(double value);
std::string IntValue(int32_t value);
std::string BoolValue(bool value);
std::string QuotedValue(std::string_view text);

}  // namespace qel::menusettings
