// The port menu's one state record, shared by the menu window, its row widgets and its pages. It
// lives on the UI thread: only the menu window's draw callback and what it calls touch it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/menu/checkpoint_list.h"

namespace qel::debug {

struct MenuState {
  // The window: ImGui times (seconds), negative while unset.
  double open_time = -1.0;
  double close_time = -1.0;
  int section = 0;     // 0..7, kept between openings
  int debug_page = 0;  // 0..4 of the DEBUG section, kept between openings
  int slide_direction = 1;
  double section_change_time = 0.0;
  bool section_changed = true;
  float content_alpha = 1.0f;
  double next_achievements_count = 0.0;
  int achievements_unlocked = 0;
  int achievements_total = 0;

  // Rows of the current page: the focus, the rows drawn this frame and in the previous one.
  int32_t focused_row = 0;
  int32_t row_counter = 0;
  int32_t row_count = 0;
  // One-frame inputs, cleared by the window after the page is drawn.
  int32_t step = 0;  // -1 left, +1 right
  bool activate = false;
  bool scroll_to_focus = false;
  bool reset_to_standard = false;
  bool page_offers_reset = false;
  bool pad_navigation = false;

  // Texts of the focused row and the current group of rows; literals of the program.
  const char* focused_label = nullptr;
  const char* focused_help = nullptr;
  const char* focused_note = nullptr;
  const char* section_note = nullptr;

  // Row layout of the current page, in screen pixels.
  float left = 0.0f;
  float right = 0.0f;
  float cursor = 0.0f;
  float top = 0.0f;
  float opacity = 1.0f;
  bool interactive = true;

  // The checkpoint browser: its list (built on the first draw after start-up or a refresh), the
  // selected id, the filter's text and the loads of this run, most recent first.
  std::vector<Chapter> chapters;
  bool checkpoints_loaded = false;
  std::string selected_checkpoint;
  char checkpoint_filter[32] = {};
  std::vector<std::string> recent_checkpoints;

  // The NETWORK and CONSOLE pages' fields, kept while the program runs.
  char coop_checkpoint_input[16] = {};
  char command_input[256] = {};
  int32_t history_count_seen = 0;
  bool focus_command_input = false;
};

// The module's record.
MenuState& Menu();

// The menu's language, asked of the game once and kept for the process.
bool MenuRussian();
inline const char* Tr(const char* english, const char* russian) {
  return MenuRussian() ? russian : english;
}

}  // namespace qel::debug
