// The CHECKPOINTS, NETWORK and CONSOLE pages of the port menu's DEBUG section.
#include "ui/menu/tool_pages.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "coop/invites.h"
#include "sim/coop_debug.h"
#include "sim/resync_state.h"
#include "sim/teleport.h"
#include "ui/menu/checkpoint_browser.h"
#include "ui/menu/checkpoint_travel.h"
#include "ui/menu/console.h"
#include "ui/menu/menu_rows.h"
#include "ui/ui_kit.h"

namespace qel::debug {

namespace {

// Also the colour of the engine's answers in the console, which are drawn through Explanation.
constexpr ImU32 kExplanation = IM_COL32(0xA8, 0x8C, 0x86, 0xFF);
constexpr ImU32 kCommandOk = IM_COL32(0xF0, 0x62, 0x50, 0xFF);
constexpr ImU32 kCommandFailed = IM_COL32(0xFF, 0x74, 0x60, 0xFF);
constexpr size_t kTravelsShown = 5;

// A negative close_time means that the menu is not closing. Only the first request sets the time,
// so a second click cannot start the closing over again.
void StartClosing(MenuState& state) {
  if (state.close_time < 0.0)
    state.close_time = ImGui::GetTime();
}

// The text goes in as an argument and not as the format, because console answers come through here
// and may contain percent signs.
void Explanation(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, kExplanation);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// The frame every page shares: the menu's widget style and a child window over the page without
// padding, border or background; content runs while the child is visible. While the menu closes
// its widgets take no hover or click (a text field that holds the keyboard is checked by its page).
template <typename Content>
void PageFrame(const char* id, ImVec2 min, ImVec2 max, float opacity, const MenuState& state,
               Content content) {
  ImGui::SetCursorScreenPos(min);
  // Leaves a font, 23 colours and 10 style variables on ImGui's stacks, which the pops at the end
  // take off again. When PushWidgetStyle changes, those counts must change with it.
  PushWidgetStyle(opacity);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  const bool visible = ImGui::BeginChild(id, ImVec2(max.x - min.x, max.y - min.y),
                                         ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
  // BeginChild has already read the padding. Popping it here keeps it away from the content and
  // leaves only the widget style's own 10 variables for the last pop.
  ImGui::PopStyleVar();
  if (visible) {
    ImGui::BeginDisabled(!state.interactive);
    content();
    ImGui::EndDisabled();
  }
  // ImGui wants EndChild after each BeginChild, also when that returned false, so it stands
  // outside the visibility test.
  ImGui::EndChild();
  ImGui::PopFont();
  ImGui::PopStyleColor(23);
  ImGui::PopStyleVar(10);
}

// Copies text into an edit buffer, cut to fit.
template <size_t N>
void CopyInto(char (&buffer)[N], const std::string& text) {
  // snprintf writes at most N - 1 characters and then the terminating zero, so a long text is
  // shortened and the buffer stays a valid string.
  std::snprintf(buffer, N, "%s", text.c_str());
}

void NetworkContent(MenuState& state, const uint8_t* base, bool online_coop) {
  const float s = ui::Scale();
  WidgetHeader(Tr("SESSION DIAGNOSTICS", "ДИАГНОСТИКА СЕССИИ"));
  // Tr's result is the format here, so both languages need the same single %u. Without guest
  // memory the frame is shown as 0.
  ImGui::TextDisabled(Tr("Lockstep frame: %u", "Кадр lockstep: %u"),
                      base ? coopdebug::LockstepFrame(base) : 0u);
  if (ImGui::Button(Tr("Invite everyone found", "Пригласить всех найденных")))
    invite::InviteAll();

  WidgetHeader(Tr("CO-OP TESTS", "ТЕСТЫ КООПЕРАТИВА"));
  // ImGui nests disabled blocks: inside a page that is already disabled, a false here does not
  // enable the buttons again.
  ImGui::BeginDisabled(!online_coop);
  if (ImGui::Button(Tr("The partner to me", "Напарника ко мне"))) {
    teleport::RequestTeleport();
    StartClosing(state);
  }
  ImGui::SameLine();
  if (ImGui::Button(Tr("Break the sync (test)", "Сбить синхрон (тест)"))) {
    resync::SetTestDesync(0);
    StartClosing(state);
  }
  ImGui::EndDisabled();
  // Both lines are fetched once, so the test for empty and the drawing work on the same text.
  const std::string resync_line = resync::LastResyncLine();
  const std::string teleport_line = teleport::LastTeleportLine();
  if (!resync_line.empty())
    ImGui::TextDisabled("%s", resync_line.c_str());
  if (!teleport_line.empty()) {
    // Only joins the two lines when the first was drawn; otherwise the teleport line would land
    // beside the button row above.
    if (!resync_line.empty())
      ImGui::SameLine();
    ImGui::TextDisabled("%s", teleport_line.c_str());
  }
  Explanation(
      Tr("The partner's character is put next to yours in about 0.75 s - on both machines "
         "on the same lockstep frame, so the game stays in sync. Online co-op only.",
         "Персонаж напарника встаёт рядом с вашим примерно через 0.75 с - на обеих "
         "машинах на одном кадре lockstep, так что игра не расходится. Только в "
         "онлайн-коопе."));

  WidgetHeader(Tr("CO-OP FROM A CHECKPOINT", "СТАРТ КООПА С ЧЕКПОИНТА"));
  // The field mirrors this setting: each frame refills it from here unless an item is active and
  // the field holds text. An emptied field may be refilled while typing, because the deletion has
  // already stored the empty text.
  cvars::Shared<std::string>& setting = FLAGS_qel_coop_start_checkpoint_storage_();
  // Typing is not overwritten: the field keeps its text while an item is active.
  if (!(ImGui::IsAnyItemActive() && state.coop_checkpoint_input[0] != '\0'))
    CopyInto(state.coop_checkpoint_input, *setting.Snapshot());
  ImGui::SetNextItemWidth(140.0f * s);
  // Returns true on each edit, so the setting follows the typing without an Enter. A field that
  // already holds the keyboard would go on taking characters inside a disabled block, so it
  // becomes read-only while the menu closes.
  if (ImGui::InputTextWithHint("##coopcp", "05_00", state.coop_checkpoint_input,
                               sizeof(state.coop_checkpoint_input),
                               state.interactive ? 0 : ImGuiInputTextFlags_ReadOnly))
    setting.Store(state.coop_checkpoint_input);
  ImGui::SameLine();
  const std::string& selected = state.selected_checkpoint;
  const std::string take =
      selected.empty() ? std::string(Tr("Use selected checkpoint", "Взять выбранный чекпоинт"))
                       : Tr("Take ", "Взять ") + selected;
  ImGui::BeginDisabled(selected.empty());
  if (ImGui::Button(take.c_str())) {
    // The field is written along with the setting, so it shows the new name even when an active
    // item holds back the refill above.
    setting.Store(selected);
    CopyInto(state.coop_checkpoint_input, selected);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button(Tr("Clear", "Сбросить"))) {
    setting.Store(std::string());
    state.coop_checkpoint_input[0] = '\0';
  }
  Explanation(
      Tr("Both players set the same checkpoint before the host presses Start Game: the "
         "first co-op game from the lobby starts from it, not from the save's checkpoint.",
         "Оба игрока ставят один и тот же чекпоинт до того, как хост нажмёт Start Game: "
         "первая кооп-игра из лобби начнётся с него, а не с чекпоинта сохранения."));

  WidgetHeader(Tr("LAST TRAVELS", "ПОСЛЕДНИЕ ПЕРЕХОДЫ"));
  const std::vector<std::string> travels = console::TravelEvents();
  if (travels.empty()) {
    ImGui::TextDisabled("%s", Tr("None yet.", "Пока ни одного."));
  } else {
    // The smaller of the two counts keeps the unsigned subtraction from wrapping. With 8 travels
    // this is 3, and the loop shows indices 7 down to 3; with 2 travels it is 0 and both are
    // shown.
    const size_t oldest_shown = travels.size() - std::min(travels.size(), kTravelsShown);
    // i stays one above the index it draws, so the loop can end at 0 without going below it.
    for (size_t i = travels.size(); i > oldest_shown; --i)
      ImGui::TextDisabled("%s", travels[i - 1].c_str());
  }
}

// Draws the history in a child window that takes the height left over, and the command line under
// it. What is typed only goes into the console's queue; the answer appears through the history in
// a later frame.
void ConsoleContent(MenuState& state, bool online_coop) {
  const float s = ui::Scale();
  const std::vector<console::HistoryEntry> history = console::History();
  // The height kept free under the history: the command row, a small gap and, in online co-op, one
  // more line for the note that the console is off.
  const float below = ImGui::GetFrameHeightWithSpacing() + 4.0f * s +
                      (online_coop ? ImGui::GetTextLineHeightWithSpacing() : 0.0f);
  // The border flag makes the child use this padding. It is popped right after BeginChild, so
  // nothing drawn later inherits it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f * s, 12.0f * s));
  const bool visible = ImGui::BeginChild(
      "history", ImVec2(ImGui::GetContentRegionAvail().x, ImGui::GetContentRegionAvail().y - below),
      ImGuiChildFlags_Borders);
  ImGui::PopStyleVar();
  if (visible) {
    if (history.empty()) {
      ImGui::TextDisabled("%s", Tr("UE3 console commands go to the player's controller "
                                   "(ConsoleCommand),",
                                   "Команды консоли UE3 уходят контроллеру игрока "
                                   "(ConsoleCommand),"));
      ImGui::TextDisabled("%s", Tr("the engine's answer comes here and to console_cmd.log. The "
                                   "port's own: checkpoint <name>, travel <url>.",
                                   "ответ движка - сюда и в console_cmd.log. Свои: checkpoint "
                                   "<имя>, travel <url>."));
    }
    for (const console::HistoryEntry& entry : history) {
      ImGui::PushStyleColor(ImGuiCol_Text, entry.ok ? kCommandOk : kCommandFailed);
      ImGui::Text("> %s", entry.command.c_str());
      ImGui::PopStyleColor();
      if (!entry.answer.empty())
        Explanation(entry.answer.c_str());
    }
    // A new entry scrolls to the bottom once; scrolling up afterwards is left alone.
    if (static_cast<int32_t>(history.size()) != state.history_count_seen) {
      // The scroll must come after the loop: it aims at the current cursor position, which is then
      // just below the last entry, and 1.0 puts that at the bottom edge.
      state.history_count_seen = static_cast<int32_t>(history.size());
      ImGui::SetScrollHereY(1.0f);
    }
  }
  ImGui::EndChild();

  ImGui::BeginDisabled(online_coop);
  // A one-time request, cleared as it is used. SetKeyboardFocusHere applies to the next widget, so
  // no other widget may come between it and the command field.
  if (state.focus_command_input) {
    state.focus_command_input = false;
    ImGui::SetKeyboardFocusHere();
  }
  // Leaves 170 scaled units for the Run button and the gap before it: at scale 1 and 800 units of
  // width the field gets 630, and Run fills the rest of the row.
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 170.0f * s);
  // With EnterReturnsTrue the result is true on Enter only and not on each edit, while the buffer
  // still follows the typing.
  const bool entered = ImGui::InputTextWithHint(
      "##command", Tr("command", "команда"), state.command_input, sizeof(state.command_input),
      ImGuiInputTextFlags_EnterReturnsTrue |
          (state.interactive ? 0 : ImGuiInputTextFlags_ReadOnly));
  ImGui::SameLine();
  const bool run =
      ImGui::Button(Tr("Run", "Выполнить"), ImVec2(ImGui::GetContentRegionAvail().x, 0.0f));
  ImGui::EndDisabled();
  // Checks the menu and co-op state again, because a field that held the keyboard when they
  // changed is not stopped by the disabled block alone. An empty line queues nothing.
  if ((entered || run) && state.interactive && !online_coop && state.command_input[0] != '\0') {
    console::Queue(state.command_input);
    state.command_input[0] = '\0';
    // Enter keeps typing in the field; a click on Run hands the keyboard back to the menu's page
    // keys until the field is clicked again.
    state.focus_command_input = entered;
  } else if (online_coop) {
    // In online co-op the condition above is false whatever was pressed, so this note is drawn in
    // each such frame, in the line reserved for it under the history.
    Explanation(
        Tr("The console is off in online co-op (a command on one machine desyncs the "
           "game).",
           "В онлайн-коопе консоль выключена (команда на одной машине рассинхронизирует "
           "игру)."));
  }
}

}  // namespace

// The content lambda runs before PageFrame returns, so it may capture the parameters by reference.
// Each page has a child name of its own, under which ImGui keeps its scroll position apart from
// the other pages'.
void DrawCheckpointsPage(ImVec2 min, ImVec2 max, float opacity, MenuState& state,
                         bool online_coop) {
  PageFrame("debug_checkpoints", min, max, opacity, state,
            [&] { CheckpointBrowser(state, online_coop); });
}

// A null base is allowed and only affects the frame number shown.
void DrawCoopTestsPage(ImVec2 min, ImVec2 max, float opacity, MenuState& state, const uint8_t* base,
                       bool online_coop) {
  PageFrame("debug_network", min, max, opacity, state,
            [&] { NetworkContent(state, base, online_coop); });
}

void DrawConsolePage(ImVec2 min, ImVec2 max, float opacity, MenuState& state, bool online_coop) {
  PageFrame("debug_console", min, max, opacity, state, [&] { ConsoleContent(state, online_coop); });
}

}  // namespace qel::debug
