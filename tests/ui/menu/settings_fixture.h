// The settings pages' test kit: a temporary content root whose settings folder takes the saves
// through the real store, every setting of the four value lists put back after the test, the kept
// names of failed saves forgotten, the "core" log collected, and scripted ImGui frames of one
// page at a known rectangle of a 1920x1080 screen (1/60 s a frame) with the window's one-frame
// inputs and its end of frame.
#pragma once

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/ui/imgui_compat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/settings_resave.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "ui/menu/menu_rows.h"
#include "ui/menu/menu_state.h"
#include "ui/menu/menu_window.h"
#include "ui/menu/settings_pages.h"
#include "ui/menu/settings_values.h"
#include "ui/ui_kit.h"

namespace settings_test {

using Page = void (*)(qel::debug::MenuState&, ImVec2, ImVec2);

// The page rectangle: rows from x 100 to 1286 (14 short of the child's right edge), so a meter's
// bar runs from 970 (a value area of 300 ending 16 short of the rows' right) to 1174.
inline const ImVec2 kPageMin(100.0f, 100.0f);
inline const ImVec2 kPageMax(1300.0f, 1000.0f);
inline constexpr float kBarLeft = 970.0f;
inline constexpr float kBarRight = 1174.0f;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel::test::WriteFile(root_ / "tarnrecomp_manifest.toml", "");
    setenv("REX_STANDIN_EXECUTABLE_FOLDER", (root_ / "bin").c_str(), 1);
    setenv("WIN32_STANDIN_SESSION", root_.path().filename().c_str(), 1);
    for (auto list : {&qel::debug::GraphicsSettingsValues, &qel::debug::AudioSettingsValues,
                      &qel::debug::MouseSettingsValues, &qel::debug::ControlSettingsValues}) {
      for (const auto& [name, value] : list())
        saved_.emplace_back(name, rex::cvar::GetFlagByName(name));
    }
    qel::menusettings::ForgetUnsavedNames();

    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.MousePos = ImVec2(5.0f, 5.0f);
  }

  void TearDown() override {
    ImGui::DestroyContext(context_);
    qel::menusettings::ForgetUnsavedNames();
    for (const auto& [name, value] : saved_)
      rex::cvar::SetFlagByName(name, value);
    unsetenv("REX_STANDIN_EXECUTABLE_FOLDER");
    unsetenv("WIN32_STANDIN_SESSION");
  }

  std::filesystem::path Settings(const char* name) const { return root_ / "settings" / name; }
  std::string SettingsText(const char* name) const { return qel::test::ReadFile(Settings(name)); }

  // One frame of the page with the one-frame inputs as they stand; the window's end of frame
  // clears them. within runs inside the frame after the page.
  void Frame(Page page, const std::function<void()>& within = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1920, 1080));
    ImGui::Begin("menu", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    state_.row_counter = 0;
    state_.page_offers_reset = false;
    state_.focused_label = nullptr;
    state_.focused_help = nullptr;
    state_.focused_note = nullptr;
    state_.content_alpha = 1.0f;
    state_.interactive = true;
    page(state_, kPageMin, kPageMax);
    if (within)
      within();
    ImGui::End();
    ImGui::Render();
    qel::debug::FinishPageFrame(state_);
  }
  // A key on the row: -1 Left, +1 Right, 0 Enter.
  void Key(Page page, int row, int step) {
    state_.focused_row = row;
    state_.step = step;
    state_.activate = step == 0;
    Frame(page);
  }
  // The mouse pressed on a meter's bar at the value's place in one frame, let go in the next.
  // ImGui keeps the mouse on whole pixels: the nearest one is taken (on this bar of 204 pixels
  // within 0.75 % of the range of the value).
  void Drag(Page page, float row_top, double value, double minimum, double maximum) {
    ImGuiIO& io = ImGui::GetIO();
    const double t = (value - minimum) / (maximum - minimum);
    io.MousePos = ImVec2(std::round(kBarLeft + static_cast<float>(t) * (kBarRight - kBarLeft)),
                         row_top + 27.0f);
    Frame(page);
    io.MouseDown[0] = true;
    Frame(page);
    io.MouseDown[0] = false;
    Frame(page);
    io.MousePos = ImVec2(5.0f, 5.0f);
    Frame(page);
  }

  // The tops of a page's rows, as the headers and rows lay them out: one entry per group, its
  // title and its number of rows.
  std::vector<float> RowTops(const std::vector<std::pair<const char*, int>>& groups) {
    std::vector<float> tops;
    Frame([](qel::debug::MenuState&, ImVec2, ImVec2) {},
          [&] {
            const float top = kPageMin.y;
            float cursor = top;
            for (const auto& [title, rows] : groups) {
              if (cursor > top + 1.0f)
                cursor += 20.0f;
              cursor += qel::ui::SpacedTextSize(7, title, 0.3f).y + 8.0f;
              for (int i = 0; i < rows; ++i) {
                tops.push_back(cursor);
                cursor += qel::debug::kRowHeight;
              }
              cursor += 2.0f;
            }
          });
    return tops;
  }

  // The largest alpha of this frame's vertices in the row's band whose colour is the rows' text
  // colour (labels, values and a meter's filled ticks of an unfocused row).
  int TextAlphaInRow(float row_top) const {
    int best = -1;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data && i < data->CmdListsCount; ++i) {
      for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
        if (v.pos.y < row_top + 2.0f || v.pos.y > row_top + qel::debug::kRowHeight - 2.0f)
          continue;
        if ((v.col & 0x00FFFFFFu) == (qel::debug::kText & 0x00FFFFFFu))
          best = std::max(best, static_cast<int>(v.col >> IM_COL32_A_SHIFT));
      }
    }
    return best;
  }

  qel::test::TempDir root_;
  qel::test::LogLines log_{"core"};
  std::vector<std::pair<std::string, std::string>> saved_;
  ImGuiContext* context_ = nullptr;
  qel::debug::MenuState state_;
};

}  // namespace settings_test
