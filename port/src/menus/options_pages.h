// The port's options pages: a fixed table of six pages, each a list of rows, every row bound to
// one setting of another module through a getter and a setter in the row's value space:
//
//   - toggle: get gives exactly 1.0 (on) or 0.0 (off); set turns the setting on for 0.5 or more
//     (a NaN is off);
//   - choice: get gives the setting in the terms of values (maybe none of them); the current
//     entry is the first of the nearest values; set is called with one of values;
//   - slider: get gives the setting; set is called with a value on the step's grid within
//     min..max.
//
// The table is built once, on the first call of Pages (thread-safe), and never changes; rows
// cache nothing, so a value changed elsewhere shows the next time a row is read. Every text is a
// string literal: UTF-8, the Russian one shown when the game's language is Russian.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qel::menusettings {

inline constexpr int32_t kToggle = 0;
inline constexpr int32_t kChoice = 1;
inline constexpr int32_t kSlider = 2;

inline constexpr int32_t kVideoPage = 0;
inline constexpr int32_t kDisplayPage = 1;
inline constexpr int32_t kEffectsPage = 2;
inline constexpr int32_t kSoundPage = 3;
inline constexpr int32_t kMousePage = 4;
inline constexpr int32_t kGameplayPage = 5;
inline constexpr int32_t kPageCount = 6;

using TextPair = std::pair<const char*, const char*>;

struct Row {
  const char* label = nullptr;
  const char* label_ru = nullptr;
  const char* help = nullptr;
  const char* help_ru = nullptr;
  int32_t kind = kToggle;
  std::function<double()> get;
  std::function<void(double)> set;
  std::vector<double> values;          // choices: the values offered, in display order
  std::vector<TextPair> value_labels;  // choices: (English, Russian) label of each value
  double min = 0.0;                    // sliders
  double max = 1.0;
  double step = 0.05;
  bool percent = true;  // sliders: shown as a percentage of 1.0
  bool whole = false;   // sliders: shown rounded to a whole number
};

struct Page {
  const char* tab = nullptr;  // the page's entry in the game's options list; none for page 0
  const char* tab_ru = nullptr;
  const char* title = nullptr;
  const char* title_ru = nullptr;
  std::vector<Row> rows;  // in display order: toggles and choices, then sliders
};

Row Slider(const char* label, const char* label_ru, const char* help, const char* help_ru,
           std::function<double()> get, std::function<void(double)> set, double min, double max,
           double step, bool percent);
Row Choice(const char* label, const char* label_ru, const char* help, const char* help_ru,
           std::function<double()> get, std::function<void(double)> set, std::vector<double> values,
           std::vector<TextPair> value_labels);
Row Toggle(const char* label, const char* label_ru, const char* help, const char* help_ru,
           std::function<bool()> get, std::function<void(bool)> set);

// VIDEO, DISPLAY, EFFECTS, SOUND, MOUSE, GAMEPLAY.
const std::array<Page, kPageCount>& Pages();

// The entry of a choice row nearest to value: the smallest distance, the earlier of equals; 0
// for a row without values.
int32_t NearestEntry(const Row& row, double value);

// x rounded to the nearest whole number, halves away from zero, as a double.
double RoundHalfAway(double x);

}  // namespace qel::menusettings
