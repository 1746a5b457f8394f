// The options pages in the game's own options screens. The game's two options lists
// ("VMRScreens.F03_Options", "VMRInGameScreens.G07_Options") get five entries of the port's, one
// per page 1 to 5 (page 0 opens from one of the game's own items); a chosen page is drawn on the
// control-settings screen the game opens next ("VMRScreens.F04_ControlSettings",
// "VMRInGameScreens.G08_ControlSettings"), driven with the pad and the mouse like the game's own
// pages, and saved (or put back after B) when the player leaves it.
//
// Threads: everything here runs on the pad-poll thread of the keyboard user, inside the menu
// mouse's poll (OnScreen, OnMouse, RowAt) and at the end of the pad-poll hub's poll (OnPad); the
// records are plain file-scope state. Every call into a movie is a guest call on the poll's
// context. Lines of "menu_settings: ..." go to the "core" log while qel_menu_mouse_debug is on.
#pragma once

#include <rex/ppc_context.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/settings_store.h"
#include "base/shared_settings.h"
#include "guest/movie_bridge.h"
#include "menus/movie_write.h"
#include "menus/options_pages.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_options_pages);

namespace qel::menusettings {

inline constexpr char kOptionsFrontEnd[] = "VMRScreens.F03_Options";
inline constexpr char kOptionsInGame[] = "VMRInGameScreens.G07_Options";
inline constexpr char kControlsFrontEnd[] = "VMRScreens.F04_ControlSettings";
inline constexpr char kControlsInGame[] = "VMRInGameScreens.G08_ControlSettings";
inline constexpr char kInGamePrefix[] = "VMRInGameScreens.";
inline constexpr char kGroup[] = "_root.screen.mHighlightGroup";
inline constexpr char kButtons[] = "_level0.mcSettings.buttons";
inline constexpr char kLeftPanel[] = "_level0.resizableLeft_1";
inline constexpr int32_t kEntryCount = 5;

// One drawn row of the open page.
struct RowClip {
  std::string path;
  std::string label_shown;
  std::string value_shown;
  double meter_shown = -1.0;
  double y = 0.0;
  bool highlighted = false;
};

// What OnScreen saw in this poll.
struct OptionsScreen {
  uint32_t object = 0;  // the top menu movie's object; 0 for none or with the pages off
  uint32_t movie = 0;   // its movie view, as passed
  bool in_game = false;
  std::string path;  // the top screen's name; empty with object 0
};

// The port's entries in the game's options list.
struct OptionsEntries {
  uint32_t object = 0;
  std::string reference;  // the item the entries follow; empty: not made
  std::array<std::string, kEntryCount> entries;
  std::string suffix;  // from an entry (or the reference) to the clip that plays its frames
  double step_x = 0.0;
  double step_y = 0.0;
  int32_t control_count = 0;
  int32_t hovered = -1;
  int32_t attempts = 0;
  uint32_t next_time = 0;
};

// The port page on the control-settings screen.
struct OpenPage {
  uint32_t object = 0;
  int32_t page = -1;
  bool drawn = false;
  bool changed = false;
  bool discard = false;
  int32_t selected = 0;
  int32_t dragged = -1;
  int32_t draw_attempts = 0;
  uint32_t next_time = 0;
  std::vector<RowClip> row_clips;
  SettingPairs snapshot;
  SettingPairs snapshot_mapping;
  std::vector<double> opening_values;
};

// The pad's edge state (see OnPad).
struct PadEdges {
  uint16_t held_before = 0;
  uint16_t pressed = 0;
  std::array<uint32_t, 4> press_time{};
  std::array<uint32_t, 4> repeat_time{};
  bool b_before = false;
  uint16_t swallowed = 0;
};

OptionsScreen& Screen();
OptionsEntries& Entries();
OpenPage& Open();
PadEdges& Pad();
int32_t& PendingPage();
int32_t& ReturnEntry();

// The controller, once per poll of the menu mouse: object, movie and name of the top menu movie
// (0, 0 and "" when no menu is up); left: the left mouse button is held.
void OnScreen(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t movie,
              const std::string& name, bool left);
void FollowEntries(PPCContext& ctx, uint8_t* base, uint32_t movie);
std::string ControlPath(int32_t i);
// The English text, or the Russian one moved into the game's font slots.
std::string FontText(const char* english, const char* russian);
void Debug(const std::string& message);

// Entries in the options list.
void MakeEntries(PPCContext& ctx, uint8_t* base, uint32_t movie);
std::string ControlClipPath(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t i);
int32_t CurrentControlIndex(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t count);
int32_t FirstSelectableControl(PPCContext& ctx, uint8_t* base, uint32_t movie);
void HighlightEntry(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t k);
void SelectGameControl(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t i);
// entry: the port entry chosen, -1 when the page was chosen from a game item.
void GoToPage(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t page, int32_t entry);

// Drawing a page.
struct PageLayout {
  double first_y;
  double step_plain;          // after a toggle or choice followed by a toggle or choice
  double step_slider;         // after a slider
  double step_before_slider;  // after a toggle or choice followed by a slider
  double height_limit;
  double largest_lift;
};
inline constexpr PageLayout kInGameLayout = {-182.95, 40.6, 74.65, 27.1, 338.0, 90.0};
inline constexpr PageLayout kFrontEndLayout = {-17.45, 42.0, 73.0, 47.0, 1000000000.0, 0.0};
// The rows' y on a screen of that family, for the kinds in order.
std::vector<double> RowPositions(const PageLayout& layout, const std::vector<int32_t>& kinds);

void ShowPage(PPCContext& ctx, uint8_t* base, uint32_t movie);
void ShowRowValue(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t row, bool force);
std::string MenuItemPath(int32_t i);
void SetTextIfChanged(bool force, PPCContext& ctx, uint8_t* base, uint32_t movie,
                      const std::string& field, const std::string& text, std::string& shown);
bool SetMovieVariable(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path,
                      const menumouse::MovieValue& value);
// A method call with an array of value records (slot 0x48), any number of arguments. Type 0
// without a call when the records, the texts and the path do not fit below the stack pointer.
menumouse::GfxValue CallMovieMethodWithArgs(PPCContext& ctx, uint8_t* base, uint32_t movie,
                                            const std::string& method,
                                            const std::vector<menumouse::MovieArg>& args);
// The row's value as the page shows it.
std::string ValueText(const Row& row, double value);

// The title line.
void ShowTitles(PPCContext& ctx, uint8_t* base, uint32_t movie);
void SetInGameTitle(PPCContext& ctx, uint8_t* base, uint32_t movie);

// The pad, and what the pad and the mouse share.
void OnPad(PPCContext& ctx, uint8_t* base, uint32_t state_address);
void PlaySound(PPCContext& ctx, uint8_t* base, uint32_t movie, const char* cue);
void SelectRow(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t row);
void SetRowHighlight(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t row, bool on);
void StepRow(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t row, int32_t direction,
             bool wrap);
bool SetMovieNumber(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path,
                    double value);
// A slider's value for a fraction u of its meter: on the step's grid, within min..max.
double SliderValueAt(const Row& row, double u);

// The mouse.
struct ListItemMeasure {
  int32_t id = -1;
  double pointer_x = 0.0;
  double pointer_y = 0.0;
  double text_width = 0.0;
  double text_center_y = 0.0;
};
bool OnMouse(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y, bool press);
int32_t RowAt(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& group);
int32_t ListItemUnderMouse(PPCContext& ctx, uint8_t* base, uint32_t movie);
void MeasureListItem(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t id,
                     const std::string& clip, std::vector<ListItemMeasure>& items);
bool PointerOverClip(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& clip,
                     int32_t x, int32_t y);
// The item nearest the pointer among the measured ones, -1 for none.
int32_t NearestListItem(const std::vector<ListItemMeasure>& items);

// Saving.
SettingPairs PageValues(int32_t page, bool second_part);
void LeavePage();

}  // namespace qel::menusettings
