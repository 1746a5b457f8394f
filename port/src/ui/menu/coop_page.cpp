/*
 * Draws the menu page for the online session: a status line, the number of players and a button
 * that leads to the players window. DrawCoopPage asks for the player count at every draw and
 * derives the colour and the text from it, so nothing is kept here between frames. The button acts
 * only while the menu is interactive.
 */
#include "ui/menu/coop_page.h"

#include "coop/invite_settings.h"
#include "coop/players_window.h"
#include "ui/menu/menu_rows.h"
#include "ui/menu/menu_window.h"
#include "ui/ui_kit.h"

namespace qel::debug {

const char* CoopStatusText(uint32_t players) {
  if (players > 1)
    return Tr("online co-op, the partner is connected", "онлайн-кооп, напарник подключён");
  if (players == 1)
    return Tr("lobby: you host the game and wait for the partner",
              "лобби: вы ведёте игру, ждёте напарника");
  return Tr("not in an online game", "не в онлайн-игре");
}

std::string PlayersButtonLabel() {
  std::string label = Tr("Players window", "Окно игроков");
  // The console may set the key on the game thread while the page draws.
  const std::string key = FLAGS_qel_players_key_storage_().Load();
  if (!key.empty())
    label += "  (" + key + ")";
  return label;
}

void DrawCoopPage(MenuState& state, ImVec2 min, ImVec2 max, const uint8_t* base) {
  ImGui::SetCursorScreenPos(min);
  PushWidgetStyle(state.content_alpha);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  const bool visible = ImGui::BeginChild("online", ImVec2(max.x - min.x, max.y - min.y),
                                         ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  if (visible) {
    WidgetHeader(Tr("SESSION", "СЕССИЯ"));
    // The session's lines and button read in the rows' font, as on the pages beside this one.
    ImGui::PushFont(ui::Font(kRowFontSlot), ui::FontSize(kRowFontSlot));
    const uint32_t players = SessionPlayerCount(base);
    const ImU32 colour =
        players > 1 ? IM_COL32(0x78, 0xC8, 0x8C, 0xFF) : IM_COL32(0xA8, 0x8C, 0x86, 0xFF);
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(colour), "%s", CoopStatusText(players));
    ImGui::TextDisabled(Tr("Players in the session: %u", "Игроков в сессии: %u"), players);
    if (ImGui::Button(PlayersButtonLabel().c_str()) && state.interactive) {
      // A negative close_time means the menu is not closing; a time already set is kept, so that
      // the closing does not start over.
      if (state.close_time < 0.0)
        state.close_time = ImGui::GetTime();
      invite::ShowPlayers();
    }
    ImGui::PopFont();
  }
  // ImGui wants EndChild even when BeginChild returned false.
  ImGui::EndChild();
  // These pops undo PushWidgetStyle: one font, 23 colours and 10 style variables. The counts must
  // follow any change there.
  ImGui::PopFont();
  ImGui::PopStyleColor(23);
  ImGui::PopStyleVar(10);
}

}  // namespace qel::debug
