// The checkpoint browser's frame and its loads.
#include "ui/menu/checkpoint_browser.h"

#include <rex/filesystem.h>
#include <rex/ui/imgui_compat.h>

#include <algorithm>
#include <cstring>

#include "ui/menu/checkpoint_list.h"
#include "ui/menu/console.h"
#include "ui/menu/menu_toggle.h"
#include "ui/ui_kit.h"

namespace qel::debug {

namespace {

// Draws the filter, the recent loads, the chapter list and the load button from MenuState, which
// holds everything that outlives a frame: the list, the filter text, the selected id and the
// recent ids. A click on a recent id, a double click in the list and the button all end in Load,
// which queues the console command and then starts the menu's closing. Clicks are only noted while
// a list is being drawn and acted on after it.
constexpr size_t kRecentLoads = 6;

// ImGui's packed colours.
constexpr ImU32 kWarningColour = IM_COL32(0xFF, 0x74, 0x60, 0xFF);
constexpr ImU32 kGreyColour = IM_COL32(0xA8, 0x8C, 0x86, 0xFF);

// A negative close_time means the menu is not closing. A second request keeps the first time, so a
// closing under way does not start over.
void StartClosing(MenuState& state) {
  if (state.close_time < 0.0)
    state.close_time = ImGui::GetTime();
}

void Load(MenuState& state, const std::string& id) {
  RequestCheckpointLoad(state, id);
  StartClosing(state);
}

// The first checkpoint with the id, in chapter order; null when the list has none.
const Checkpoint* FindCheckpoint(const std::vector<Chapter>& chapters, const std::string& id) {
  // The result points into the chapters passed in, so it must not be kept past a rebuild of the
  // list.
  for (const Chapter& chapter : chapters) {
    for (const Checkpoint& checkpoint : chapter.checkpoints) {
      if (checkpoint.id == id)
        return &checkpoint;
    }
  }
  return nullptr;
}

}  // namespace

void RequestCheckpointLoad(MenuState& state, const std::string& id) {
  // The id may be an entry of the recent list itself, which changes below.
  const std::string chosen = id;
  // Only queued here: the travel itself happens when the console takes the line, so nothing in
  // this function tells whether the load succeeds.
  console::Queue("checkpoint " + chosen);
  auto& recent = state.recent_checkpoints;
  // Taking the id out before putting it in front keeps it single: with A, B, C in the list,
  // loading C gives C, A, B.
  recent.erase(std::remove(recent.begin(), recent.end(), chosen), recent.end());
  recent.insert(recent.begin(), chosen);
  // The oldest entries are at the back, so the cut drops those.
  if (recent.size() > kRecentLoads)
    recent.resize(kRecentLoads);
}

void CheckpointBrowser(MenuState& state, bool online_coop) {
  // The folder and the localization file are read only while this flag is false, not on every
  // frame. The flag is set even when the list comes out empty, so a missing folder is not searched
  // again until a refresh.
  if (!state.checkpoints_loaded) {
    state.chapters = ListChapters(GameDataRoot());
    state.checkpoints_loaded = true;
  }
  const float s = ui::Scale();
  const bool russian = MenuRussian();

  if (online_coop) {
    ImGui::PushStyleColor(ImGuiCol_Text, kWarningColour);
    ImGui::TextWrapped("%s", Tr("Online co-op is on: a load on one machine desyncs the game. To "
                                "start co-op from a checkpoint, use Debug \xE2\x86\x92 Network.",
                                "Идёт онлайн-кооп: загрузка на одной машине рассинхронизирует "
                                "игру. Старт с чекпоинта доступен в «Дебаг \xE2\x86\x92 Сеть»."));
    ImGui::PopStyleColor();
  }

  ImGui::SetNextItemWidth(320.0f * s);
  ImGui::InputTextWithHint(
      "##filter", Tr("Search: 05_02, mall, hospital...", "Поиск: 05_02, mall, hospital..."),
      state.checkpoint_filter, sizeof(state.checkpoint_filter));
  ImGui::SameLine();
  // Takes effect on the next frame; this one still draws the old list.
  if (ImGui::Button(Tr("Refresh the list", "Обновить список")))
    state.checkpoints_loaded = false;

  if (!state.recent_checkpoints.empty()) {
    ImGui::TextDisabled("%s", Tr("Recent:", "Недавние:"));
    std::string clicked;
    // The click is copied and handled after the loop, because Load reorders recent_checkpoints and
    // would invalidate the iteration.
    for (const std::string& id : state.recent_checkpoints) {
      ImGui::SameLine();
      ImGui::PushID(id.c_str());
      ImGui::BeginDisabled(online_coop);
      if (ImGui::SmallButton(id.c_str()))
        clicked = id;
      ImGui::EndDisabled();
      ImGui::PopID();
    }
    if (!clicked.empty() && !online_coop)
      Load(state, clicked);
  }

  // MatchesFilter expects lowered text. strnlen keeps the read inside the buffer even without a
  // terminating zero.
  const std::string filter = LowerAscii(std::string_view(
      state.checkpoint_filter, strnlen(state.checkpoint_filter, sizeof(state.checkpoint_filter))));

  bool double_clicked = false;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f * s, 12.0f * s));
  // Room for the button row and a line of text under the list; passed as a negative height, it
  // makes the child end that far above the bottom of the window.
  const float below =
      ImGui::GetFrameHeightWithSpacing() + ImGui::GetTextLineHeightWithSpacing() + 6.0f * s;
  const bool visible =
      ImGui::BeginChild("checkpoints", ImVec2(0.0f, -below), ImGuiChildFlags_Borders);
  // The child takes its padding when it begins, so the style can be popped before the rows are
  // drawn.
  ImGui::PopStyleVar();
  if (visible) {
    if (state.chapters.empty()) {
      ImGui::TextDisabled("%s %s", Tr("No files in", "Нет файлов в"),
                          rex::path_to_utf8(CheckpointsFolder(GameDataRoot())).c_str());
    }
    for (const Chapter& chapter : state.chapters) {
      const auto matches = std::count_if(
          chapter.checkpoints.begin(), chapter.checkpoints.end(),
          [&](const Checkpoint& checkpoint) { return MatchesFilter(checkpoint, filter); });
      // A chapter without a match shows no header at all.
      if (matches == 0)
        continue;
      // Set on each frame with a filter, so a match is not hidden in a collapsed chapter.
      if (!filter.empty())
        ImGui::SetNextItemOpen(true);
      if (!ImGui::CollapsingHeader(ChapterHeader(chapter, russian).c_str()))
        continue;
      for (const Checkpoint& checkpoint : chapter.checkpoints) {
        if (!MatchesFilter(checkpoint, filter))
          continue;
        ImGui::PushID(checkpoint.id.c_str());
        // Grey marks a checkpoint without a name of its own, even if it shows an in-between name.
        const bool grey = checkpoint.name.empty();
        if (grey)
          ImGui::PushStyleColor(ImGuiCol_Text, kGreyColour);
        ImGui::Indent(12.0f * s);
        if (ImGui::Selectable(CheckpointLabel(checkpoint, russian).c_str(),
                              checkpoint.id == state.selected_checkpoint,
                              ImGuiSelectableFlags_AllowDoubleClick)) {
          state.selected_checkpoint = checkpoint.id;
          // The selection is set first, so a double click loads the row it hit.
          double_clicked = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        }
        ImGui::Unindent(12.0f * s);
        if (grey)
          ImGui::PopStyleColor();
        ImGui::PopID();
      }
    }
  }
  // ImGui wants EndChild after every BeginChild, also when that returned false.
  ImGui::EndChild();

  // Read after the list, so a row clicked in this frame already counts for the button below.
  const bool selected = !state.selected_checkpoint.empty();
  std::string load_label = Tr("Load", "Загрузить");
  if (selected)
    load_label += " " + state.selected_checkpoint;
  ImGui::BeginDisabled(!selected || online_coop);
  const bool load_pressed = ImGui::Button(load_label.c_str(), ImVec2(260.0f * s, 0.0f));
  ImGui::EndDisabled();
  if (selected) {
    // The selected id outlives a refresh and may be gone from the new list; then the label is left
    // out.
    if (const Checkpoint* checkpoint = FindCheckpoint(state.chapters, state.selected_checkpoint)) {
      ImGui::SameLine();
      ImGui::TextDisabled("%s", CheckpointLabel(*checkpoint, russian).c_str());
    }
  }
  ImGui::PushStyleColor(ImGuiCol_Text, kGreyColour);
  ImGui::TextWrapped("%s", Tr("A double click loads too. When the game saves, the checkpoint "
                              "becomes the profile's current one.",
                              "Двойной щелчок тоже загружает. Сохранение игры запишет чекпоинт в "
                              "профиль как текущий."));
  ImGui::PopStyleColor();

  // BeginDisabled covers the button but not the rows of the list, so a double click needs the
  // online test here.
  if ((load_pressed || double_clicked) && !online_coop && selected)
    Load(state, state.selected_checkpoint);
}

}  // namespace qel::debug
