// One frame of the port menu window.
#include "ui/menu/menu_window.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "coop/invites.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "media/achievements.h"
#include "text/game_language.h"
#include "ui/menu/cheats.h"
#include "ui/menu/cheats_page.h"
#include "ui/menu/diagnostics_page.h"
#include "ui/menu/menu_look.h"
#include "ui/menu/menu_rows.h"
#include "ui/menu/menu_toggle.h"
#include "ui/menu/settings_pages.h"
#include "ui/menu/tool_pages.h"
#include "ui/ui_kit.h"

namespace qel::debug {

namespace {

// Guest address of a word that holds a guest pointer. The two constants below are byte offsets,
// each added to the pointer read in the step before it.
constexpr uint32_t kNetworkGame = 0x837BD7E0u;
constexpr uint32_t kNetworkSession = 0x1710u;
constexpr uint32_t kSessionPlayerCount = 4u;

// The one menu state, handed out by Menu(). It outlives a single opening, so DrawMenu looks at
// open_time to tell when a new opening begins.
MenuState menu;

// Choosing the section already shown does nothing, so its fade and slide don't restart. The
// direction compares indexes: wrapping from the last section to the first counts as a move
// backwards. Focus and row count start again because the new page has its own rows.
void ChangeSection(MenuState& state, int section, double now) {
  if (section == state.section)
    return;
  state.slide_direction = section > state.section ? 1 : -1;
  state.section = section;
  state.section_change_time = now;
  state.section_changed = true;
  state.focused_row = 0;
  state.row_count = 0;
}

// Unlike a section change this starts no animation; only the focus and the row count are reset,
// and FinishPageFrame sets the count again after the new page is drawn.
void ChangeDebugPage(MenuState& state, int page) {
  state.debug_page = page;
  state.focused_row = 0;
  state.row_count = 0;
}

// The first request fixes the start of the closing fade. Later ones are ignored, otherwise
// repeated presses would keep restarting it.
void RequestClose(MenuState& state) {
  if (state.close_time < 0.0)
    state.close_time = ImGui::GetTime();
}

// The keys of one frame; section changes and one-frame inputs of the table.
void Navigate(MenuState& state, double now, float s) {
  const ImGuiIO& io = ImGui::GetIO();
  // Mouse movement switches the hints away from the pad. This comes before the text input test, so
  // it also works while a field is being edited.
  if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)
    state.pad_navigation = false;
  // While a text field takes input, letters such as Q, E and Y, the digits and the arrows belong
  // to the field and must not move the menu.
  if (io.WantTextInput)
    return;
  bool key = false;
  bool pad = false;
  // Generic, so that each name keeps its own type (the older ImGui's named keys are not ints).
  auto pressed = [](auto name, bool repeat) { return ImGui::IsKeyPressed(name, repeat); };
  // These two pass the press through and note which device it came from. The calls are joined with
  // | rather than ||, so both sides run and a pad press is noted even when a key was pressed in
  // the same frame.
  auto keys = [&](bool k) {
    key |= k;
    return k;
  };
  auto pads = [&](bool p) {
    pad |= p;
    return p;
  };
  // The row count is that of the last page drawn and is 0 after a change, so at least 1 keeps the
  // modulo below valid. FinishPageFrame pulls the focus back if the new page has fewer rows.
  const int n = std::max(1, state.row_count);

  if (state.section == kDebugSection) {
    // With five pages, adding 4 steps back and adding 6 steps forward without a negative operand:
    // from page 0, (0 + 4) % 5 is 4, and from page 4, (4 + 6) % 5 is 0.
    const bool back =
        keys(pressed(ImGuiKey_LeftBracket, false)) | pads(pressed(ImGuiKey_GamepadL2, false));
    const bool forward =
        keys(pressed(ImGuiKey_RightBracket, false)) | pads(pressed(ImGuiKey_GamepadR2, false));
    if (back)
      ChangeDebugPage(state, (state.debug_page + 4) % kDebugPageCount);
    if (forward)
      ChangeDebugPage(state, (state.debug_page + 6) % kDebugPageCount);
  }

  const bool down_key = keys(pressed(ImGuiKey_DownArrow, true));
  const bool down_pad = pads(pressed(ImGuiKey_GamepadDpadDown, true)) |
                        pads(pressed(ImGuiKey_GamepadLStickDown, true));
  if (down_key || down_pad) {
    state.focused_row = (state.focused_row + 1) % n;
    state.scroll_to_focus = true;
    // The achievements list is also scrolled directly by the pad, by a distance that follows the
    // UI scale; the arrow keys don't do this.
    if (down_pad && state.section == kAchievementsSection)
      ach::ScrollList(85.0f * s);
  }
  const bool up_key = keys(pressed(ImGuiKey_UpArrow, true));
  const bool up_pad =
      pads(pressed(ImGuiKey_GamepadDpadUp, true)) | pads(pressed(ImGuiKey_GamepadLStickUp, true));
  if (up_key || up_pad) {
    // Adding n first keeps the operand from going negative: with 6 rows, row 0 becomes (6 + 0 - 1)
    // % 6 = 5.
    state.focused_row = (n + state.focused_row - 1) % n;
    state.scroll_to_focus = true;
    if (up_pad && state.section == kAchievementsSection)
      ach::ScrollList(-85.0f * s);
  }
  // A step lasts one frame: the page drawn later in this frame can use it, then FinishPageFrame
  // clears it. If left and right arrive together, right wins because it is tested last.
  if (keys(pressed(ImGuiKey_LeftArrow, true)) | pads(pressed(ImGuiKey_GamepadDpadLeft, true)) |
      pads(pressed(ImGuiKey_GamepadLStickLeft, true)))
    state.step = -1;
  if (keys(pressed(ImGuiKey_RightArrow, true)) | pads(pressed(ImGuiKey_GamepadDpadRight, true)) |
      pads(pressed(ImGuiKey_GamepadLStickRight, true)))
    state.step = 1;
  if (keys(pressed(ImGuiKey_Enter, false)) | keys(pressed(ImGuiKey_KeypadEnter, false)) |
      pads(pressed(ImGuiKey_GamepadFaceDown, false)))
    state.activate = true;
  if (keys(pressed(ImGuiKey_Y, false)) | pads(pressed(ImGuiKey_GamepadFaceUp, false)))
    state.reset_to_standard = true;
  if (pads(pressed(ImGuiKey_GamepadFaceRight, false)))
    RequestClose(state);
  // With eight sections, adding 7 goes back one and adding 9 goes forward one: Shift+Tab on
  // section 0 gives 7, and Tab on section 7 gives (7 + 9) % 8 = 0.
  if (keys(pressed(ImGuiKey_Tab, false))) {
    const int next =
        io.KeyShift ? (state.section + 7) % kSectionCount : (state.section + 9) % kSectionCount;
    ChangeSection(state, next, now);
  }
  if (keys(pressed(ImGuiKey_Q, false)) | pads(pressed(ImGuiKey_GamepadL1, false)))
    ChangeSection(state, (state.section + 7) % kSectionCount, now);
  if (keys(pressed(ImGuiKey_E, false)) | pads(pressed(ImGuiKey_GamepadR1, false)))
    ChangeSection(state, (state.section + 9) % kSectionCount, now);
  // The position in both tables is the section's index, so key 1 opens section 0. A new section
  // needs an entry in each table.
  static constexpr ImGuiKey kDigits[kSectionCount] = {ImGuiKey_1, ImGuiKey_2, ImGuiKey_3,
                                                      ImGuiKey_4, ImGuiKey_5, ImGuiKey_6,
                                                      ImGuiKey_7, ImGuiKey_8};
  static constexpr ImGuiKey kKeypad[kSectionCount] = {
      ImGuiKey_Keypad1, ImGuiKey_Keypad2, ImGuiKey_Keypad3, ImGuiKey_Keypad4,
      ImGuiKey_Keypad5, ImGuiKey_Keypad6, ImGuiKey_Keypad7, ImGuiKey_Keypad8};
  for (int i = 0; i < kSectionCount; ++i) {
    if (keys(pressed(kDigits[i], false)) | keys(pressed(kKeypad[i], false)))
      ChangeSection(state, i, now);
  }
  // A frame without any press keeps the last device. If both were used in one frame, the pad wins.
  if (key || pad)
    state.pad_navigation = pad;
}

// Ctrl and Shift as the keys themselves are held, where ImGui's modifier state lost track.
void RepairModifiers() {
  ImGuiIO& io = ImGui::GetIO();
  const bool ctrl = ImGui::IsKeyDown(ImGuiKey_LeftCtrl) || ImGui::IsKeyDown(ImGuiKey_RightCtrl);
  const bool shift = ImGui::IsKeyDown(ImGuiKey_LeftShift) || ImGui::IsKeyDown(ImGuiKey_RightShift);
  // An event is sent only when the two disagree, so modifiers that are already right cause no
  // extra input.
  if (io.KeyCtrl != ctrl)
    rex::ui::AddKeyEvent(io, ImGuiMod_Ctrl, ctrl);
  if (io.KeyShift != shift)
    rex::ui::AddKeyEvent(io, ImGuiMod_Shift, shift);
}

}  // namespace

MenuState& Menu() {
  return menu;
}

// The language is asked for on the first call and kept, so a later change of language doesn't
// alter the menu's texts until the next run.
bool MenuRussian() {
  static const bool russian = lang::IsRussian();
  return russian;
}

uint32_t SessionPlayerCount(const uint8_t* base) {
  if (!base)
    return 0;
  // Follows two pointers, game and then session, and stops at a zero word, so an offset is never
  // added to a null guest pointer.
  const uint32_t game = probe::ReadWordIfReadable(base, kNetworkGame);
  if (game == 0)
    return 0;
  const uint32_t session = probe::ReadWordIfReadable(base, game + kNetworkSession);
  if (session == 0)
    return 0;
  return probe::ReadWordIfReadable(base, session + kSessionPlayerCount);
}

bool OnlineCoop(const uint8_t* base) {
  return SessionPlayerCount(base) > 1;
}

int ActiveCheats() {
  // The game speed counts as a cheat in both directions, slower or faster. The tolerance absorbs
  // rounding: 1.0005 counts as standard, 0.5 does not.
  const bool on[] = {FLAGS_qel_god_mode_storage_().Load(), FLAGS_qel_god_partner_storage_().Load(),
                     FLAGS_qel_infinite_ammo_storage_().Load(),
                     std::fabs(FLAGS_qel_game_speed_storage_().Load() - 1.0) > 0.001};
  return static_cast<int>(std::count(std::begin(on), std::end(on), true));
}

bool SettingsLikePage(const MenuState& state) {
  return state.section <= 4 || (state.section == kDebugSection && state.debug_page <= 1);
}

// Runs after the page is drawn, since the page needs the one-frame inputs. With focus on row 7 and
// only 5 rows drawn, the focus moves to row 4; a page without rows leaves the focus as it is.
void FinishPageFrame(MenuState& state) {
  state.row_count = state.row_counter;
  if (state.row_count > 0 && state.focused_row >= state.row_count)
    state.focused_row = state.row_count - 1;
  state.section_changed = false;
  state.step = 0;
  state.activate = false;
  state.scroll_to_focus = false;
  state.reset_to_standard = false;
}

bool DrawMenu() {
  MenuState& state = menu;
  const double now = ImGui::GetTime();
  // A negative open_time marks the first frame of an opening. The fade times start here, and a
  // waiting invite takes the player straight to the co-op section.
  if (state.open_time < 0.0) {
    state.open_time = now;
    state.section_change_time = now;
    state.section_changed = true;
    if (invite::HasPendingInvite())
      ChangeSection(state, kCoopSection, now);
    state.section_change_time = now;
    state.section_changed = true;
  }
  float open_alpha = ui::EaseOutCubic(static_cast<float>((now - state.open_time) / 0.3));
  // The closing fade multiplies the opening one, so a menu closed halfway through opening fades
  // from its current opacity without a jump. The return comes before any ImGui push or Begin, so
  // nothing is left unbalanced.
  if (state.close_time >= 0.0) {
    const double m = (now - state.close_time) / 0.18;
    if (m >= 1.0)
      return false;
    open_alpha *= 1.0f - ui::EaseOutCubic(static_cast<float>(m));
  }

  const bool online = OnlineCoop(guest::RuntimeMemoryBase());

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(rex::ui::kImGuiColWindowDim, IM_COL32(0, 0, 0, 0));
  ImGui::Begin("Recomp Settings##debug_menu", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoSavedSettings);
  // Begin has already taken both values. Popping them now lets tooltips and child windows of the
  // pages use their normal padding.
  ImGui::PopStyleVar(2);

  const float s = ui::Scale();
  if (state.close_time < 0.0 && (ImGui::IsKeyPressed(ImGuiKey_Escape, false) || TakeCloseRequest()))
    RequestClose(state);
  bool interactive = state.close_time < 0.0;

  RepairModifiers();
  if (interactive)
    Navigate(state, now, s);
  // Evaluated again because Navigate can request the close itself with the pad's B button; the
  // rest of this frame must then ignore clicks.
  interactive = state.close_time < 0.0;

  ImDrawList* list = ImGui::GetWindowDrawList();
  const MenuLayout layout = LayoutOf(viewport->Pos, viewport->Size, s);
  DrawBackground(list, layout, open_alpha);
  DrawStamp(list, layout, open_alpha);
  // Counting is limited to once a second; the frames in between reuse the numbers held in the
  // state.
  if (now >= state.next_achievements_count) {
    state.next_achievements_count = now + 1.0;
    ach::Count(state.achievements_unlocked, state.achievements_total);
  }
  ColumnBadges badges;
  badges.active_cheats = ActiveCheats();
  badges.achievements_unlocked = state.achievements_unlocked;
  badges.achievements_total = state.achievements_total;
  badges.invite_waiting = invite::HasPendingInvite();
  const int clicked_section =
      DrawSectionColumn(list, state, layout, open_alpha, now, interactive, badges);
  // A negative result means no click. The column has already been drawn with the old section,
  // while the header and page below use the new one.
  if (clicked_section >= 0)
    ChangeSection(state, clicked_section, now);

  DrawHeaderBand(list, state, layout, open_alpha, online);
  const float since_change = static_cast<float>(now - state.section_change_time);
  // The page fades in over 0.18 s on top of the menu's own fade: 0.09 s after a change it has half
  // of open_alpha. In the frame of the change itself it is fully transparent.
  state.content_alpha = open_alpha * ui::Saturate(since_change / 0.18f);
  state.opacity = state.content_alpha;
  // The page starts 24 scaled pixels to one side and settles within 0.3 s. Only the page's own
  // bounds move; the clip rectangle stays put.
  const float slide = s * 24.0f * (1.0f - ui::EaseOutCubic(since_change / 0.3f)) *
                      static_cast<float>(state.slide_direction);

  float page_top = layout.content_top;
  const float area_width = layout.right_margin - layout.content_left;
  if (state.section == kDebugSection) {
    // Five buttons share one row when there is room, otherwise they wrap after three. With a width
    // of 1000 at scale 1, each is (1000 - 4 * 7) / 5 = 194.4 wide.
    const int columns = area_width >= 740.0f * s ? 5 : 3;
    const float gap = 7.0f * s;
    const float height = 40.0f * s;
    const float width =
        (area_width - gap * static_cast<float>(columns - 1)) / static_cast<float>(columns);
    for (int i = 0; i < kDebugPageCount; ++i) {
      const int row = i / columns;
      const int column = i % columns;
      const ImVec2 at(layout.content_left + static_cast<float>(column) * (width + gap),
                      page_top + static_cast<float>(row) * (height + gap));
      // The buttons share one ImGui name, so the index is needed to tell them apart.
      ImGui::PushID(i);
      const bool clicked =
          ui::Button("debug_page", at, ImVec2(width, height), DebugPageLabel(i),
                     i == state.debug_page ? 0 : 1, interactive, state.content_alpha);
      if (interactive && ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", Tr("[ / ] or LT / RT to switch debug pages.",
                                   "[ / ] или LT / RT переключают страницы дебага."));
      }
      ImGui::PopID();
      if (clicked)
        ChangeDebugPage(state, i);
    }
    // Rounds up: 5 pages in 3 columns need (5 + 2) / 3 = 2 rows, which moves the page down by 2 *
    // 40 + 7 + 9 = 96 scaled pixels.
    const int rows = (kDebugPageCount + columns - 1) / columns;
    page_top += static_cast<float>(rows) * height + static_cast<float>(rows - 1) * gap + 9.0f * s;
  }

  const bool settings_like = SettingsLikePage(state);
  const bool help_column = settings_like && area_width >= 1040.0f * s;
  float page_right = layout.right_margin;
  float page_bottom = layout.content_bottom;
  // A wide area gives up its right side for the help, a narrow one a strip at the bottom. At scale
  // 1, a width of 1100 loses 352 + 34, and one of 1300 reaches the cap and loses 390 + 34.
  if (help_column)
    page_right -= std::min(0.32f * area_width, 390.0f * s) + 34.0f * s;
  else if (settings_like)
    page_bottom -= 86.0f * s;
  // The side margin equals the largest slide offset, so a page isn't cut off at its edge while it
  // slides in.
  list->PushClipRect(ImVec2(layout.content_left - 24.0f * s, page_top - 4.0f * s),
                     ImVec2(page_right + 24.0f * s, page_bottom + 4.0f * s), true);
  // These are filled anew by the page drawn below. Clearing them first keeps the help and the
  // reset hint of a previous page from showing up on one that sets none.
  state.row_counter = 0;
  state.page_offers_reset = false;
  state.focused_label = nullptr;
  state.focused_help = nullptr;
  state.focused_note = nullptr;
  state.interactive = interactive;
  const ImVec2 page_min(layout.content_left + slide, page_top);
  const ImVec2 page_max(page_right + slide, page_bottom);
  if (state.section <= kCoopSection)
    DrawSettingsSection(state, page_min, page_max, guest::RuntimeMemoryBase());
  if (state.section == kAchievementsSection)
    ach::DrawList(page_min, page_max, state.section_changed, state.content_alpha);
  if (state.section == kDebugSection && state.debug_page == 0)
    DrawDiagnosticsPage(page_min, page_max, state, state.content_alpha, interactive,
                        guest::RuntimeMemoryBase());
  if (state.section == kDebugSection && state.debug_page == 1)
    DrawCheatsPage(page_min, page_max, state, state.content_alpha, interactive, online);
  if (state.section == kDebugSection && state.debug_page == 2)
    DrawCheckpointsPage(page_min, page_max, state.content_alpha, state, online);
  if (state.section == kDebugSection && state.debug_page == 3)
    DrawCoopTestsPage(page_min, page_max, state.content_alpha, state, guest::RuntimeMemoryBase(),
                      online);
  if (state.section == kDebugSection && state.debug_page == 4)
    DrawConsolePage(page_min, page_max, state.content_alpha, state, online);
  list->PopClipRect();
  // Must come before the footer: a footer click sets its input after this clearing, so the input
  // survives for the page of the next frame.
  FinishPageFrame(state);

  if (settings_like) {
    // The help card needs both a focused label and the wide layout. In other cases the narrow help
    // is drawn, but only for a text that isn't empty.
    if (state.focused_label && help_column)
      DrawHelpCard(list, state, layout, page_top, slide, state.content_alpha);
    else if (state.focused_help && *state.focused_help)
      DrawNarrowHelp(list, layout, state.focused_help, page_bottom, state.content_alpha);
  }

  // The last number of each hint is the value the switch below acts on, so the order of display
  // can change without touching the cases.
  std::vector<FooterHint> hints;
  hints.push_back({"B", nullptr, "ESC", Tr("BACK", "НАЗАД"), 0});
  if (state.page_offers_reset)
    hints.push_back({"Y", nullptr, "Y", Tr("STANDARD", "СТАНДАРТНЫЕ"), 2});
  if (state.pad_navigation && settings_like)
    hints.push_back({"A", nullptr, nullptr, Tr("SELECT", "ВЫБРАТЬ"), 3});
  hints.push_back({"LB", "RB", "TAB", Tr("SECTION", "РАЗДЕЛ"), 1});
  switch (DrawFooterHints(list, layout, hints, state.pad_navigation, interactive, open_alpha)) {
    case 0:
      RequestClose(state);
      break;
    case 1:
      ChangeSection(state, (state.section + 9) % kSectionCount, now);
      break;
    case 2:
      state.reset_to_standard = true;
      break;
    case 3:
      state.activate = true;
      break;
    default:
      break;
  }

  ImGui::End();
  ImGui::PopStyleColor();
  return true;
}

}  // namespace qel::debug
