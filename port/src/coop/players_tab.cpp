// The players tab of the players window: the invitations received, this player's own game, the
// find field (by name with the Ferrowind lobby, by address without it) with the players found by
// name, the players on the local networks and the recent partners, each player as a card.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <string>

#include "coop/invite_settings.h"
#include "coop/invites.h"
#include "coop/players_window.h"
#include "coop/presence_datagram.h"
#include "text/game_language.h"
#include "ui/ui_kit.h"

namespace qel::invite {
namespace {

// Lays out the tab from top to bottom in one pass per frame and handles its input on the way.
// DrawPlayersTab reads the frame's snapshot and lists and keeps a single running y, shared with
// the card cursor, which the sections move down; panels are drawn first and cards on top of them.
// Text from the find field goes through SubmitFindText and ClassifyFindText either to the lobby
// search or, as an address, into the presence state. A finished search is taken before the find
// section is drawn, so its message shows in the same frame.
ImU32 Colour(uint32_t rgb, float alpha) {
  return ui::WithAlpha(IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255), alpha);
}

const char* Tr(bool russian, const char* english, const char* russian_text) {
  return russian ? russian_text : english;
}

// Seconds over which an invitation's time bar empties; here it drives only the bar.
constexpr double kInviteLifetime = 180.0;

// Slot text at whole pixels, wrapped; answers its height.
float DrawWrapped(ImDrawList* list, int slot, float x, float y, ImU32 colour,
                  const std::string& text, float wrap) {
  ImFont* font = ui::Font(slot);
  const float size = ui::FontSize(slot);
  list->AddText(font, size, ImVec2(std::floor(x), std::floor(y)), colour, text.c_str(), nullptr,
                wrap);
  // Measured with the same font, size and wrap width as drawn, so callers can advance y by it.
  return font->CalcTextSizeA(size, FLT_MAX, wrap, text.c_str()).y;
}

// ASCII only: the bytes of a UTF-8 Cyrillic letter fall outside these ranges, so such a name is
// refused.
bool NameByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '-';
}

// One of the own game's two slots: kind 0 a player, 1 one joining, 2 a free place.
void DrawGameSlot(const PlayersFrame& frame, float x, float y, float w, const std::string& label,
                  const std::string& name, int kind) {
  const float u = ui::Scale();
  const float sh = 78 * u;
  const float a = frame.alpha;
  ImDrawList* list = frame.list;
  ui::DrawPanel(list, ImVec2(x, y), ImVec2(x + w, y + sh), a);
  std::string shown = name;
  if (kind == 2) {
    ui::DrawCornerBrackets(list, ImVec2(x, y), ImVec2(x + w, y + sh), 10 * u, 1 * u,
                           Colour(0xF2A33A, (0.3f * frame.pulse + 0.3f) * a));
    shown = Tr(frame.russian, "WAITING", "ОЖИДАНИЕ");
    // Cycles through 0 to 3 dots every 1.6 s: at t = 1.0, floor(2.5) % 4 gives 2. The max below
    // guards the conversion, since a negative remainder cast to size_t would ask for a huge
    // string.
    const int dots = static_cast<int>(std::floor(2.5 * frame.t)) % 4;
    shown.append(static_cast<size_t>(std::max(dots, 0)), '.');
  }
  ui::DrawTrackedText(list, 4, ImVec2(x + 20 * u, y + 14 * u), Colour(0xA88C86, a), label.c_str());
  // Keeps a long name out of the 44 units on the right, where the dot or spinner goes.
  list->PushClipRect(ImVec2(x, y), ImVec2(x + w - 44 * u, y + sh), true);
  ui::DrawText(list, 1, ImVec2(x + 20 * u, y + 36 * u), Colour(kind == 2 ? 0xA88C86 : 0xECE2DC, a),
               shown.c_str());
  list->PopClipRect();
  const ImVec2 c(x + w - 26 * u, y + sh / 2);
  if (kind == 0) {
    list->AddCircleFilled(c, 4.5f * u, Colour(0x78C88C, a));
    list->AddCircle(c, (4.5f + 4 * frame.pulse) * u, Colour(0x78C88C, a * (1 - frame.pulse)), 16,
                    1 * u);
  } else if (kind == 1) {
    ui::DrawSpinner(list, c, 9 * u, 2.5f * u, Colour(0xCE342A, a));
  }
}

// A panel of rows with lines between them.
void DrawRows(const PlayersFrame& frame, float y, int rows, int lines) {
  const float u = ui::Scale();
  ui::DrawPanel(frame.list, ImVec2(frame.left, y),
                ImVec2(frame.right, y + frame.row * static_cast<float>(rows)), frame.alpha);
  // Line k lies below row k. An empty section passes one row and -1 lines, so the loop does not
  // run.
  for (int k = 1; k <= lines; ++k) {
    const float ly = y + frame.row * static_cast<float>(k);
    frame.list->AddLine(ImVec2(frame.left + 20 * u, ly), ImVec2(frame.right - 20 * u, ly),
                        Colour(0xFFFFFF, 0.07f * frame.alpha), 1 * u);
  }
}

// The text of an empty section's one row.
void DrawEmptyRow(const PlayersFrame& frame, float y, const char* text) {
  const float u = ui::Scale();
  const float wrap = frame.right - frame.left - 40 * u;
  // Measured first so that wrapped text is centred in the row as a block.
  const float height = ui::Font(3)->CalcTextSizeA(ui::FontSize(3), FLT_MAX, wrap, text).y;
  DrawWrapped(frame.list, 3, frame.left + 20 * u, y + (frame.row - height) / 2,
              Colour(0xA88C86, frame.alpha), text, wrap);
}

}  // namespace

float DrawSectionHeader(ImDrawList* list, float x, float y, const char* title, int count,
                        float alpha) {
  const float u = ui::Scale();
  ui::DrawTrackedText(list, 4, ImVec2(x + 4 * u, y), Colour(0xF2A33A, alpha), title);
  // A count of zero is left off the header; the returned y is the same either way.
  if (count > 0) {
    const float end = x + 4 * u + ui::TrackedTextSize(4, title).x;
    ui::DrawTrackedText(list, 4, ImVec2(end + 8 * u, y), Colour(0xF06250, alpha),
                        std::to_string(count).c_str());
  }
  return y + ui::FontSize(4) + 12 * u;
}

FindSubmission ClassifyFindText(const std::array<char, 64>& field, bool name_mode) {
  FindSubmission submission;
  // Without a terminator the whole 64 bytes are taken, so the read stays inside the array.
  const auto nul = std::find(field.begin(), field.end(), '\0');
  std::string text(field.begin(), nul);
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  const size_t first = text.find_first_not_of(' ');
  // The trailing trim has already emptied a text of spaces only, so npos here means there is
  // nothing to erase.
  text.erase(0, first == std::string::npos ? text.size() : first);
  submission.text = text;
  // Without the lobby everything counts as an address, the empty text too; ParseEnd then decides
  // in SubmitFindText.
  if (!name_mode) {
    submission.kind = FindSubmission::kAddress;
  } else if (text.empty()) {
    submission.kind = FindSubmission::kNameRuleError;
  } else if (text.find_first_of(".:") != std::string::npos) {
    // NameByte allows neither a dot nor a colon, so either one marks the text as a try at an
    // address, which ParseEnd checks later.
    submission.kind = FindSubmission::kAddress;
  } else if (text.size() <= 15 && std::all_of(text.begin(), text.end(), NameByte)) {
    // Fifteen bytes at most, each passed by NameByte: "Bob_7" qualifies, sixteen letters or a
    // space inside do not.
    submission.kind = FindSubmission::kName;
  } else {
    submission.kind = FindSubmission::kNameRuleError;
  }
  return submission;
}

// A name only starts a search here, and its outcome is written later by TakeNameSearchResult. An
// address is queued for the presence loop at once, and the message says only that it was asked.
void SubmitFindText(PlayersWindow& window, bool name_mode) {
  const bool russian = lang::IsRussian();
  const FindSubmission submission = ClassifyFindText(window.find_text, name_mode);
  window.info_text.clear();
  const char* name_rule =
      Tr(russian, "A name is Latin letters, digits, _ and -, up to 15; or an IP address.",
         "Ник: латиница, цифры, _ и -, до 15 знаков; или IP-адрес.");
  switch (submission.kind) {
    case FindSubmission::kNameRuleError:
      window.error_text = name_rule;
      return;
    case FindSubmission::kName:
      StartNameSearch(window, submission.text);
      return;
    case FindSubmission::kAddress:
      break;
  }
  PeerEnd end;
  if (!ParseEnd(submission.text, end)) {
    // With the lobby on, a broken address gets the full rule, since the field takes names as well.
    window.error_text =
        name_mode ? name_rule : Tr(russian, "That is not an address.", "Это не адрес.");
    return;
  }
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  // Each end is added once, so asking the same address again only brings the next announcement
  // forward.
  if (std::find(state.extra_ends.begin(), state.extra_ends.end(), end) == state.extra_ends.end())
    state.extra_ends.push_back(end);
  state.next_announce = SteadyNow();
  window.error_text.clear();
  window.info_text =
      Tr(russian,
         "Asked that address: the player shows up under Your network once their game answers.",
         "Запрос отправлен: игрок появится в «Вашей сети», когда его игра ответит.");
}

float DrawPlayersTab(const PlayersFrame& frame) {
  Presence();  // made on first use
  PlayersWindow& window = *frame.window;
  const PlayersSnapshot& snapshot = *frame.snapshot;
  const PlayersLists& lists = *frame.lists;
  const float u = ui::Scale();
  const float L = frame.left, R = frame.right, h = frame.row, a = frame.alpha;
  const bool ru = frame.russian;
  const bool name_mode = frame.lobby_on;
  ImDrawList* list = frame.list;
  CardCursor cursor;
  cursor.frame = &frame;
  cursor.y = frame.top;
  // A reference, not a copy: DrawPlayerCard advances cursor.y and the sections here move the same
  // value, so cards and plain drawing stay in step.
  float& y = cursor.y;

  // Invitations received.
  if (!snapshot.incoming_invites.empty()) {
    y = DrawSectionHeader(list, L, y, Tr(ru, "INVITES TO YOU", "ВАС ПРИГЛАШАЮТ"),
                          static_cast<int>(snapshot.incoming_invites.size()), a);
    for (const IncomingInvite& invite : snapshot.incoming_invites) {
      const float ch = 76 * u;
      ui::DrawPanel(list, ImVec2(L, y), ImVec2(R, y + ch), a);
      list->AddRectFilled(ImVec2(L, y), ImVec2(L + 3 * u, y + ch), Colour(0xE01010, a));
      const ImVec2 dot(L + 26 * u, y + 38 * u);
      list->AddCircleFilled(dot, 4.5f * u, Colour(0xF06250, a));
      list->AddCircle(dot, (4.5f + 4 * frame.pulse) * u, Colour(0xF06250, a * (1 - frame.pulse)),
                      16, 1 * u);
      // The text stops 9 units short of the ACCEPT button.
      list->PushClipRect(ImVec2(L, y), ImVec2(R - 28 * u - 300 * u - 9 * u, y + ch), true);
      ui::DrawText(list, 1, ImVec2(L + 46 * u, y + 12 * u), Colour(0xECE2DC, a),
                   invite.name.c_str());
      ui::DrawText(
          list, 3, ImVec2(L + 46 * u, y + 44 * u), Colour(0xA88C86, a),
          invite.is_private
              ? Tr(ru, "invites you to a private co-op game", "зовёт в закрытую кооперативную игру")
              : Tr(ru, "invites you to a co-op game", "зовёт в кооперативную игру"));
      list->PopClipRect();
      // Share of the 180 s still left, clamped to 0..1: 45 s after receipt it is 0.75 and the bar
      // is three quarters wide.
      const float f =
          std::clamp(1.0f - static_cast<float>(static_cast<double>(frame.now - invite.received) /
                                               kSecond / kInviteLifetime),
                     0.0f, 1.0f);
      list->AddRectFilled(ImVec2(L + 12 * u, y + ch - 3 * u),
                          ImVec2(L + 12 * u + f * (R - L - 24 * u), y + ch - 1 * u),
                          Colour(0xCE342A, 0.8f * a), 1 * u);
      const std::string id = std::to_string(invite.id);
      if (ui::Button(("accept" + id).c_str(), ImVec2(R - 28 * u - 300 * u, y + 19 * u),
                     ImVec2(150 * u, 38 * u), Tr(ru, "ACCEPT", "ПРИНЯТЬ"), 0, frame.interactive,
                     a)) {
        AnswerInvite(invite, true);
        // A negative closing_since means the window is not closing. A close already under way
        // keeps its start time.
        if (window.closing_since.load() < 0.0)
          window.closing_since.store(frame.t);
      }
      if (ui::Button(("decline" + id).c_str(), ImVec2(R - 18 * u - 150 * u, y + 19 * u),
                     ImVec2(150 * u, 38 * u), Tr(ru, "DECLINE", "ОТКЛОНИТЬ"), 2, frame.interactive,
                     a)) {
        AnswerInvite(invite, false);
      }
      y += ch + 10 * u;
    }
    y += 16 * u;
  }

  // This player's own game.
  if (frame.hosting) {
    const std::string title = frame.own_game.isPrivate
                                  ? Tr(ru, "YOUR GAME  ·  PRIVATE", "ВАША ИГРА  ·  ЗАКРЫТАЯ")
                                  : Tr(ru, "YOUR GAME  ·  OPEN", "ВАША ИГРА  ·  ОТКРЫТАЯ");
    ui::DrawTrackedText(list, 4, ImVec2(L + 4 * u, y), Colour(0xF2A33A, a), title.c_str());
    y += ui::FontSize(4) + 12 * u;
    std::string joining;
    // With several accepted invitations the last in the list names the second slot.
    for (const OutgoingInvite& invite : snapshot.outgoing_invites) {
      if (invite.state == kInviteAccepted)
        joining = invite.name;
    }
    const float w = (R - L - 14 * u) / 2;
    DrawGameSlot(frame, L, y, w, Tr(ru, "PLAYER 1  ·  HOST", "ИГРОК 1  ·  ХОСТ"), PlayerName(), 0);
    // The player count decides first: an accepted invitation alone shows the partner as joining,
    // and a partner without one gets the generic word.
    if (frame.own_game.players >= 2) {
      DrawGameSlot(frame, L + w + 14 * u, y, w,
                   Tr(ru, "PLAYER 2  ·  PARTNER", "ИГРОК 2  ·  НАПАРНИК"),
                   joining.empty() ? Tr(ru, "PARTNER", "НАПАРНИК") : joining, 0);
    } else if (!joining.empty()) {
      DrawGameSlot(frame, L + w + 14 * u, y, w,
                   Tr(ru, "PLAYER 2  ·  JOINING", "ИГРОК 2  ·  ПОДКЛЮЧАЕТСЯ"), joining, 1);
    } else {
      DrawGameSlot(frame, L + w + 14 * u, y, w, Tr(ru, "PLAYER 2", "ИГРОК 2"), "", 2);
    }
    y += 78 * u + 26 * u;
  }

  // A finished name search (not taken while the window closes: a closing window changes
  // nothing).
  if (frame.interactive)
    TakeNameSearchResult(window);

  // The find section.
  const int n = static_cast<int>(lists.found_only.size());
  y = DrawSectionHeader(list, L, y,
                        name_mode ? Tr(ru, "FIND BY NAME", "НАЙТИ ПО НИКУ")
                                  : Tr(ru, "FIND BY ADDRESS", "НАЙТИ ПО АДРЕСУ"),
                        n, a);
  // One row per found name plus the row for the find field, with a line under each found name.
  DrawRows(frame, y, n + 1, n);
  for (const std::string& name : lists.found_only) {
    const std::string lower = LowerName(name);
    auto relay = lists.relay_peers.find(lower);
    if (relay != lists.relay_peers.end()) {
      const PresencePeer& peer = relay->second;
      // The id is the same as in the other branch, so a player going from connecting to connected
      // keeps the card's hover state and does not replay its entrance.
      DrawPlayerCard(cursor, "found" + lower, peer.end, peer.name, DotColour(peer.state),
                     peer.hosting,
                     PlayerStatusLine(peer, Tr(ru, "found by name", "найден по нику"), ru), true);
    } else {
      auto status = snapshot.lobby_status.find(lower);
      // Address 0 stands for no known end and takes the invite area away below.
      const uint32_t address = status != snapshot.lobby_status.end() ? status->second.address : 0;
      DrawPlayerCard(cursor, "found" + lower, PeerEnd{address, InvitePort()}, name,
                     DotColour(std::string()), false,
                     Tr(ru, "found by name  ·  connecting…", "найден по нику  ·  соединяюсь…"),
                     address != 0);
    }
  }
  // The find row.
  const float field_w = std::min(R - L - 180 * u - 54 * u, 420 * u);
  // Text height plus twice the 9-unit frame padding set below, so the field can be centred before
  // it is drawn.
  const float field_h = ui::FontSize(2) + 18 * u;
  const float row_y = y;
  ImGui::PushFont(ui::Font(2), ui::FontSize(2));
  // ImGui multiplies this into the style colours, so those below carry only their own alpha and
  // still fade with the tab.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, a);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14 * u, 9 * u));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Colour(0x0C0404, 0.55f));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Colour(0x0C0404, 0.7f));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, Colour(0x0C0404, 0.8f));
  ImGui::PushStyleColor(ImGuiCol_Border, Colour(0xFFFFFF, 0.1f));
  ImGui::PushStyleColor(ImGuiCol_Text, Colour(0xECE2DC, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, Colour(0xA88C86, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, Colour(0xCE342A, 0.45f));
  ImGui::SetCursorScreenPos(ImVec2(L + 18 * u, row_y + (h - field_h) / 2));
  ImGui::SetNextItemWidth(field_w);
  const bool entered = ImGui::InputTextWithHint(
      "##address",
      name_mode ? Tr(ru, "Friend's name or IP", "Ник друга или IP")
                : Tr(ru, "IP or IP:port", "IP или IP:порт"),
      window.find_text.data(), window.find_text.size(), ImGuiInputTextFlags_EnterReturnsTrue);
  // Must directly follow the field: it reports the last item, and the FIND button takes its height
  // from it.
  const ImVec2 field_size = ImGui::GetItemRectSize();
  // The counts match the seven colours and four variables pushed above; a mismatch would carry
  // styles over into later widgets.
  ImGui::PopStyleColor(7);
  ImGui::PopStyleVar(4);
  ImGui::PopFont();
  const bool find =
      ui::Button("find", ImVec2(L + 18 * u + field_w + 12 * u, row_y + (h - field_size.y) / 2),
                 ImVec2(180 * u, field_size.y), Tr(ru, "FIND", "НАЙТИ"), 1, frame.interactive, a);
  // The field takes no enabled flag as the button does, so Enter is checked against interactive
  // here.
  if ((entered || find) && frame.interactive)
    SubmitFindText(window, name_mode);
  y += h;
  bool busy = false;
  {
    // Read after the submit, so a search begun this frame shows its spinner at once. The block
    // releases the lock before drawing.
    std::lock_guard lock(window.search->lock);
    busy = window.search->busy;
  }
  if (busy) {
    float centre = row_y + h / 2;
    // The spinner and its word need 225 units beside the button. At scale 1, a tab 700 wide leaves
    // 700 - 420 - 180 = 100 and they move to a line of their own; one 900 wide leaves 300 and they
    // stay in the row.
    if (R - L - field_w - 180 * u < 225 * u) {
      centre = y + 13 * u;
      y += 26 * u;
    }
    ui::DrawSpinner(list, ImVec2(R - 30 * u, centre), 8 * u, 2.5f * u, Colour(0xCE342A, a));
    const char* searching = Tr(ru, "SEARCHING", "ИЩУ");
    const ImVec2 size = ui::TrackedTextSize(4, searching);
    ui::DrawTrackedText(list, 4, ImVec2(R - 48 * u - size.x, centre - size.y / 2),
                        Colour(0xECE2DC, a), searching);
  }
  y += 8 * u;
  const float wrap = R - L - 4 * u;
  // One message at most; an error hides the info text.
  if (!window.error_text.empty()) {
    y += DrawWrapped(list, 3, L + 4 * u, y, Colour(0xFF7460, a), window.error_text, wrap) + 6 * u;
  } else if (!window.info_text.empty()) {
    y += DrawWrapped(list, 3, L + 4 * u, y, Colour(0xF06250, a), window.info_text, wrap) + 6 * u;
  }
  const std::string own_line =
      std::string(Tr(ru, "Your name is ", "Ваш ник: ")) + PlayerName() +
      (name_mode ? Tr(ru, " - a friend finds you by it. Strangers do not see you in their lists.",
                      " - по нему вас найдёт друг. Посторонние в своих списках вас не видят.")
                 : ".");
  y += DrawWrapped(list, 3, L + 4 * u, y, Colour(0xA88C86, a), own_line, wrap) + 10 * u;
  // Shown when there is no invitation to answer and no game to invite anyone to.
  if (snapshot.incoming_invites.empty() && !frame.in_coop_game && !frame.hosting) {
    y += DrawWrapped(list, 3, L + 4 * u, y, Colour(0x9D8B7E, a),
                     Tr(ru, "To invite a friend, create an online co-op lobby from Campaign.",
                        "Чтобы пригласить друга, создайте онлайн-лобби в меню «Кампания»."),
                     wrap) +
         12 * u;
  }
  y += 10 * u;

  // Players on the local networks.
  const int m = static_cast<int>(lists.lan_peers.size());
  y = DrawSectionHeader(
      list, L, y,
      Tr(ru, "ON YOUR NETWORK  ·  LAN AND VPN", "В ВАШЕЙ СЕТИ  ·  ЛОКАЛЬНАЯ СЕТЬ И VPN"), m, a);
  DrawRows(frame, y, std::max(m, 1), m - 1);
  if (m == 0) {
    DrawEmptyRow(
        frame, y,
        Tr(ru,
           "Nobody here yet. Players on the same network or Radmin VPN show up by "
           "themselves.",
           "Пока никого. Игроки в одной сети с вами или в Radmin VPN появятся здесь сами."));
    y += h;
  } else {
    for (const PresencePeer& peer : lists.lan_peers) {
      std::string status = PlayerStatusLine(peer, Ipv4Text(peer.end.address), ru);
      if (lists.recent_names.count(LowerName(peer.name)))
        status += Tr(ru, "  ·  recent partner", "  ·  недавний напарник");
      // The id is built from name and end together, unlike the name-only ids of the other
      // sections.
      DrawPlayerCard(cursor, LanCardId(peer.name, peer.end), peer.end, peer.name,
                     DotColour(peer.state), peer.hosting, status, true);
    }
  }
  y += 26 * u;

  // Recent partners not on the local networks.
  std::vector<const RecentPartner*> partners;
  // A partner present on the network already has a card above and is skipped. The pointers reach
  // into snapshot.recent and serve only this call.
  for (const RecentPartner& partner : snapshot.recent) {
    if (!lists.lan_names.count(LowerName(partner.name)))
      partners.push_back(&partner);
  }
  const int r = static_cast<int>(partners.size());
  y = DrawSectionHeader(list, L, y, Tr(ru, "RECENT PARTNERS", "НЕДАВНИЕ НАПАРНИКИ"), r, a);
  DrawRows(frame, y, std::max(r, 1), r - 1);
  if (r == 0) {
    // Nothing to list has two causes: no recent partner at all, or each one filtered out because
    // of a card above.
    DrawEmptyRow(frame, y,
                 snapshot.recent.empty()
                     ? Tr(ru,
                          "The players you play co-op with show up here, to invite them again in "
                          "one click.",
                          "Здесь появятся те, с кем вы сыграете в кооп, чтобы позвать их снова в "
                          "один клик.")
                     : Tr(ru, "Your recent partners are on your network now (above).",
                          "Ваши недавние напарники сейчас в вашей сети (выше)."));
    y += h;
  } else {
    for (const RecentPartner* partner : partners) {
      const std::string lower = LowerName(partner->name);
      const std::string ago = PlayedAgoText(partner->time, CalendarNow(), ru);
      // The prefix keeps this card's state apart from that of the same player under the find
      // section, which uses "found".
      const std::string id = "recent" + lower;
      auto relay = lists.relay_peers.find(lower);
      auto status = snapshot.lobby_status.find(lower);
      // Best knowledge first: a relay peer brings its state and its own end, the lobby status only
      // an address; without either the card is dimmed and has no invite area.
      if (relay != lists.relay_peers.end()) {
        const PresencePeer& peer = relay->second;
        DrawPlayerCard(cursor, id, peer.end, peer.name, DotColour(peer.state), peer.hosting,
                       PlayerStatusLine(peer, Tr(ru, "online", "в сети"), ru) + "  ·  " + ago,
                       true);
      } else if (status != snapshot.lobby_status.end() && status->second.online != 0) {
        DrawPlayerCard(cursor, id, PeerEnd{status->second.address, InvitePort()}, partner->name,
                       DotColour(std::string()), false,
                       std::string(Tr(ru, "online", "в сети")) + "  ·  " + ago, true);
      } else {
        // Without the lobby there is no status to go by; with it, a missing entry reads as still
        // checking and an entry with online 0 as offline.
        const char* where = !name_mode ? Tr(ru, "not on your network", "не в вашей сети")
                            : status == snapshot.lobby_status.end()
                                ? Tr(ru, "checking…", "проверяю…")
                                : Tr(ru, "offline", "не в сети");
        DrawPlayerCard(cursor, id, PeerEnd{}, partner->name, DotColour(std::string(), 0.5f), false,
                       std::string(where) + "  ·  " + ago, false);
      }
    }
  }
  y += 26 * u;
  // Where the content ends, closing gap included.
  return y;
}

}  // namespace qel::invite
