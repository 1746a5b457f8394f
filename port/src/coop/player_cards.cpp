// The players tab's cards: a state dot, the name, a status line and, on the right, the invite
// button or the state of the invitation already sent to that player's end.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>

#include "coop/invites.h"
#include "coop/players_window.h"
#include "text/game_language.h"
#include "ui/ui_kit.h"

namespace qel::invite {
namespace {

// Draws one player's card and works out what it says. DrawPlayerCard places the card at the
// cursor, fades and slides it in, asks InviteStateOf what became of an invitation to that end, and
// moves the cursor down one row, so cards stack in call order. What must last between frames, such
// as when a card was first seen or its button pressed, is kept under the card's id, so a card has
// to keep the same id from frame to frame.
ImU32 Colour(uint32_t rgb, float alpha) {
  return ui::WithAlpha(IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255), alpha);
}

const char* Tr(bool russian, const char* english, const char* russian_text) {
  return russian ? russian_text : english;
}

// An invitation older than this reads as not delivered (or as not joined).
constexpr int64_t kInvitePatience = 15 * kSecond;

}  // namespace

// Matches by end, not by name, and the first record found wins. With no record the default
// CardInviteState is returned unchanged.
CardInviteState InviteStateOf(const std::vector<OutgoingInvite>& outgoing, PeerEnd end, int64_t now,
                              int32_t own_players, bool russian) {
  CardInviteState shown;
  const OutgoingInvite* record = nullptr;
  for (const OutgoingInvite& invite : outgoing) {
    if (invite.end == end) {
      record = &invite;
      break;
    }
  }
  if (!record)
    return shown;
  // Strictly older than 15 seconds: a sent invitation aged exactly 15 s still shows the spinner,
  // one a tick older offers the button again.
  const bool old = now - record->created > kInvitePatience;
  const char* not_delivered = Tr(russian, "NOT DELIVERED", "НЕ ДОШЛО");
  auto again = [&](const char* word) {
    shown.form = CardInviteState::kButton;
    shown.word = word;
    shown.again = true;
  };
  switch (record->state) {
    case kInviteSent:
    case kInviteReceived:
      if (old) {
        again(not_delivered);
      } else {
        shown.form = CardInviteState::kSpinner;
        shown.word = record->state == kInviteSent
                         ? Tr(russian, "SENDING", "ОТПРАВКА")
                         : Tr(russian, "WAITING FOR AN ANSWER", "ЖДЁМ ОТВЕТА");
      }
      break;
    case kInviteAccepted:
      // Fewer than 2 players means the partner's place is still empty. With two in the game an
      // accepted invitation stays ACCEPTED however old it is; the card passes 0 when not hosting.
      if (old && own_players < 2) {
        again(Tr(russian, "DID NOT JOIN", "НЕ ЗАШЁЛ"));
      } else {
        shown.form = CardInviteState::kCheck;
        shown.word = Tr(russian, "ACCEPTED", "ПРИНЯЛ");
      }
      break;
    case kInviteDeclined:
      again(Tr(russian, "DECLINED", "ОТКЛОНИЛ"));
      shown.declined = true;
      break;
    default:
      again(not_delivered);
      break;
  }
  return shown;
}

// Start of a card's entrance, 0.05 s later per index but never before t. With opened_at 10 and
// index 3 that is 10.30; a card first seen at t = 12 starts at 12, without a delay.
double CardStartTime(double t, double opened_at, int index) {
  const double staggered = opened_at + 0.15 + 0.05 * index;
  return t > staggered ? t : staggered;
}

// Progress of the 0.35 s entrance: 0.175 s after start the easing gets 0.5.
float CardAppearance(double t, double start) {
  return ui::EaseOutCubic(static_cast<float>((t - start) / 0.35));
}

std::string PlayerStatusLine(const PresencePeer& peer, const std::string& prefix, bool russian) {
  std::string line = prefix + "  ·  ";
  if (peer.state == "lobby")
    line += Tr(russian, "in a lobby", "в лобби");
  else if (peer.state == "game")
    line += Tr(russian, "in a game", "в игре");
  else
    line += Tr(russian, "in the menu", "в меню");
  if (peer.hosting) {
    line += peer.room == "public"
                ? Tr(russian, "  ·  hosts an open game", "  ·  ведёт открытую игру")
                : Tr(russian, "  ·  hosts a game", "  ·  ведёт игру");
  }
  return line;
}

// Whole hours or days, rounded down: 7300 s gives 2 h, 86400 s gives 1 d. Anything under an hour,
// and a time later than now, reads as played today.
std::string PlayedAgoText(int64_t time, int64_t now, bool russian) {
  const long long difference = static_cast<long long>(now) - static_cast<long long>(time);
  char text[64];
  if (difference <= 3599) {
    std::snprintf(text, sizeof(text), "%s", Tr(russian, "played today", "играли сегодня"));
  } else if (difference <= 86399) {
    std::snprintf(text, sizeof(text), russian ? "играли %lld ч назад" : "played %lld h ago",
                  difference / 3600);
  } else {
    std::snprintf(text, sizeof(text), russian ? "играли %lld дн. назад" : "played %lld d ago",
                  difference / 86400);
  }
  return text;
}

ImU32 DotColour(const std::string& state, float alpha) {
  if (state == "lobby")
    return Colour(0xF06250, alpha);
  if (state == "game")
    return Colour(0x78C88C, alpha);
  return Colour(0xA88C86, alpha);
}

void DrawCardHover(ImDrawList* list, const std::string& id, ImVec2 min, ImVec2 max, bool enabled,
                   float alpha) {
  const bool over =
      enabled && ImGui::IsWindowHovered(0) && ImGui::IsMouseHoveringRect(min, max, true);
  // The hover strength lives in ImGui's storage, starting at 0, and eases toward its target, so
  // the tint fades both in and out. Two cards sharing an id in one window would share it.
  float* value = ImGui::GetStateStorage()->GetFloatRef(ImGui::GetID(("hover" + id).c_str()), 0.0f);
  *value = ui::Approach(*value, over ? 1.0f : 0.0f, 14.0f);
  if (*value > 0.01f) {
    const float u = ui::Scale();
    list->AddRectFilled(ImVec2(min.x + 4 * u, min.y + 4 * u), ImVec2(max.x - 4 * u, max.y - 4 * u),
                        Colour(0xECE2D6, 0.08f * *value * alpha));
  }
}

void DrawPlayerCard(CardCursor& cursor, const std::string& id, PeerEnd end, std::string name,
                    ImU32 dot_colour, bool ring, std::string status, bool invite_area) {
  const PlayersFrame& frame = *cursor.frame;
  PlayersWindow& window = *frame.window;
  const float u = ui::Scale();
  const float h = frame.row;
  const bool ru = frame.russian;
  ImDrawList* list = frame.list;
  const int i = cursor.counter++;
  // emplace keeps an existing entry, so the start time is fixed when the id is first drawn and the
  // entrance plays once; the index matters only then.
  const double seen =
      window.card_seen.emplace(id, CardStartTime(frame.t, window.opened_at, i)).first->second;
  const float e = CardAppearance(frame.t, seen);
  const float a = frame.alpha * e;
  const float shift = (1 - e) * 24 * u;
  const float x0 = frame.left + shift, x1 = frame.right + shift;
  const float y0 = cursor.y, y1 = cursor.y + h;

  DrawCardHover(list, id, ImVec2(x0, y0), ImVec2(x1, y1), frame.interactive, a);
  auto pressed = window.invite_pressed.find(id);
  if (pressed != window.invite_pressed.end()) {
    // A flash fading over 0.7 s: 0.35 s after the press w is 0.5. Older entries stay in the map
    // and draw nothing.
    const float w = 1.0f - static_cast<float>((frame.t - pressed->second) / 0.7);
    if (w > 0) {
      list->AddRectFilled(ImVec2(x0 + 4 * u, y0 + 4 * u), ImVec2(x1 - 4 * u, y1 - 4 * u),
                          Colour(0xCE342A, 0.25f * w * a), 12 * u);
    }
  }
  // Takes the alpha out of the given colour to multiply it with the card's own, so a dimmed dot
  // (0.5 for an offline partner) stays dimmed through the fade.
  const float dot_alpha = static_cast<float>((dot_colour >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
  const ImVec2 dot(x0 + 26 * u, y0 + h / 2);
  list->AddCircleFilled(dot, 4.5f * u, ui::WithAlpha(dot_colour | IM_COL32_A_MASK, dot_alpha * a));
  if (ring) {
    list->AddCircle(dot, (4.5f + 4 * frame.pulse) * u,
                    ui::WithAlpha(dot_colour | IM_COL32_A_MASK, dot_alpha * a * (1 - frame.pulse)),
                    16, 1 * u);
  }
  ui::DrawText(list, 2, ImVec2(x0 + 46 * u, y0 + 11 * u), Colour(0xECE2DC, a), name.c_str());
  ui::DrawText(list, 3, ImVec2(x0 + 46 * u, y0 + 36 * u), Colour(0xA88C86, a), status.c_str());

  if (invite_area) {
    const float yc = (y0 + y1) / 2;
    const CardInviteState shown = InviteStateOf(frame.snapshot->outgoing_invites, end, frame.now,
                                                frame.hosting ? frame.own_game.players : 0, ru);
    auto word_at = [&](float right, uint32_t rgb) {
      const ImVec2 size = ui::TrackedTextSize(4, shown.word.c_str());
      ui::DrawTrackedText(list, 4, ImVec2(right - size.x, yc - size.y / 2), Colour(rgb, a),
                          shown.word.c_str());
    };
    switch (shown.form) {
      case CardInviteState::kSpinner:
        ui::DrawSpinner(list, ImVec2(x1 - 30 * u, yc), 8 * u, 2.5f * u, Colour(0xCE342A, a));
        word_at(x1 - 48 * u, 0xECE2DC);
        break;
      case CardInviteState::kCheck:
        ui::DrawChevron(list, ImVec2(x1 - 30 * u, yc), 16 * u, 2.5f * u, Colour(0x78C88C, a));
        word_at(x1 - 48 * u, 0x78C88C);
        break;
      case CardInviteState::kButton: {
        const float bx = x1 - 14 * u - 180 * u;
        if (!shown.word.empty())
          word_at(bx - 14 * u, shown.declined ? 0xFF7460 : 0xA88C86);
        const char* label =
            shown.again ? Tr(ru, "AGAIN", "ЕЩЁ РАЗ") : Tr(ru, "INVITE", "ПРИГЛАСИТЬ");
        if (ui::Button(("invite" + id).c_str(), ImVec2(bx, yc - 18 * u), ImVec2(180 * u, 36 * u),
                       label, 0, frame.hosting && frame.interactive, a)) {
          window.error_text.clear();
          // The press is recorded, and so the flash shown, only when SendInvite returns true;
          // error_text is shown by the tab under the find row.
          if (SendInvite(end, name, window.error_text))
            window.invite_pressed[id] = frame.t;
        }
        break;
      }
    }
  }
  // Moves on whether or not an invite area was drawn; the tab counts on one row per card when it
  // draws the panel and lines behind.
  cursor.y += h;
}

std::string PlayedAgoText(int64_t time) {
  return PlayedAgoText(time, CalendarNow(), lang::IsRussian());
}

}  // namespace qel::invite
