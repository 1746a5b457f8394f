// The open-rooms tab of the players window: the lobby's rooms and the public LAN games as cards
// with a JOIN button and the state of the join request, or a radar while there is none.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "coop/invites.h"
#include "coop/players_window.h"
#include "ui/ui_kit.h"

namespace qel::invite {
namespace {

// Takes a colour as 0xRRGGBB and reorders it for ImGui: 0xCE342A becomes red 206, green 52, blue
// 42, with the opacity applied apart so that cards can fade.
ImU32 Colour(uint32_t rgb, float alpha) {
  return ui::WithAlpha(IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255), alpha);
}

const char* Tr(bool russian, const char* english, const char* russian_text) {
  return russian ? russian_text : english;
}

// How long a join request without an answer counts as still being asked.
constexpr int64_t kJoinPatience = 20 * kSecond;

// Text in the slot's font at its size, wrapped; answers its height.
float DrawWrapped(ImDrawList* list, int slot, ImVec2 position, ImU32 colour, const char* text,
                  float wrap) {
  ImFont* font = ui::Font(slot);
  const float size = ui::FontSize(slot);
  // Whole pixels keep the glyphs sharp; a fractional position would blur them.
  const ImVec2 at(std::floor(position.x), std::floor(position.y));
  list->AddText(font, size, at, colour, text, nullptr, wrap);
  // Measured with the same font, size and wrap width as drawn, so the height matches the lines on
  // screen. FLT_MAX leaves the wrap width as the only limit.
  return font->CalcTextSizeA(size, FLT_MAX, wrap, text).y;
}

}  // namespace

// Lobby rooms go in first, then LAN games whose host's lowered name is not yet listed. A host
// found both ways therefore gets one card, the one that joins through the lobby.
std::vector<RoomEntry> BuildRoomList(const std::vector<LobbyRoom>& rooms,
                                     const std::vector<PresencePeer>& lan_peers,
                                     const std::string& own_name) {
  std::vector<RoomEntry> list;
  std::set<std::string> listed;
  const std::string own = LowerName(own_name);
  for (const LobbyRoom& room : rooms) {
    // The player's own lobby room is left out, compared by lowered name.
    if (LowerName(room.hostName) == own)
      continue;
    listed.insert(LowerName(room.hostName));
    RoomEntry entry;
    entry.name = room.hostName;
    entry.detail = room.friendly;
    entry.players = room.players;
    entry.max_players = room.maxPlayers;
    entry.lobby_address = room.hostAddress;
    list.push_back(std::move(entry));
  }
  for (const PresencePeer& peer : lan_peers) {
    // A LAN game is offered only while it is public and its host is alone and not yet playing.
    // That is why the entry below can state 1 of 2 players outright.
    if (!peer.hosting || peer.room != "public" || peer.players > 1 || peer.state == "game")
      continue;
    // The insert both tests and records the name: it fails for a lobby host or an earlier LAN peer
    // of the same name.
    if (!listed.insert(LowerName(peer.name)).second)
      continue;
    RoomEntry entry;
    entry.name = peer.name;
    entry.detail = peer.chapter;
    entry.players = 1;
    entry.max_players = 2;
    entry.lan = true;
    entry.end = peer.end;
    list.push_back(std::move(entry));
  }
  return list;
}

// Searches by lowered host name, as the map is keyed by end. When several requests match, the last
// in key order wins. The pointer leads into the given map and is good only as long as that entry;
// null means no request.
const JoinRequest* FindJoin(const std::map<PeerEnd, JoinRequest>& joins, const std::string& host) {
  const std::string lower = LowerName(host);
  const JoinRequest* found = nullptr;
  for (const auto& [end, join] : joins) {
    if (LowerName(join.host) == lower)
      found = &join;
  }
  return found;
}

JoinState JoinStateOf(const JoinRequest* join, int64_t now) {
  if (!join)
    return JoinState::kNone;
  // An answer counts however late it came, so it is tested before the time. Without one, a request
  // 19 s old is still asking and one of exactly 20 s has had no answer.
  if (!join->answer.empty())
    return JoinState::kAnswered;
  return now - join->started < kJoinPatience ? JoinState::kAsking : JoinState::kNoAnswer;
}

std::string ChapterLabel(std::string_view detail, bool russian) {
  if (detail.size() >= 2) {
    // atoi needs a terminated string, which a view does not promise, hence the copy. A detail
    // starting with "03" gives chapter 3; one starting with letters gives 0 and falls through to
    // the campaign label.
    const std::string two(detail.substr(0, 2));
    const int chapter = std::atoi(two.c_str());
    if (chapter > 0) {
      char text[32];
      std::snprintf(text, sizeof(text), russian ? "Глава %d" : "Chapter %d", chapter);
      return text;
    }
  }
  return russian ? "Кампания" : "Campaign";
}

// Draws the tab from frame.top down and returns the y below it, gap included, where further
// content can start. It also records in the window when each card was first seen, and a press on a
// card's button calls JoinRoom at once.
float DrawRoomsTab(const PlayersFrame& frame, const std::vector<RoomEntry>& rooms) {
  const float u = ui::Scale();
  const float L = frame.left, R = frame.right, y0 = frame.top, C = frame.alpha;
  const bool ru = frame.russian;
  ImDrawList* list = frame.list;
  const float tf = static_cast<float>(frame.t);

  if (rooms.empty()) {
    ui::DrawPanel(list, ImVec2(L, y0), ImVec2(R, y0 + 132 * u), C);
    const ImVec2 c(L + 76 * u, y0 + 66 * u);
    for (float r : {46.0f, 30.36f, 15.18f})
      list->AddCircle(c, r * u, Colour(0xFFFFFF, 0.09f * C), 40, 1 * u);
    const float a = 2.2f * tf;
    // The sweep's tail is eight wedges of 0.1 radian, each behind the one before. Their opacity
    // factor falls in even steps from 0.3 to 0.0375.
    for (int k = 0; k < 8; ++k) {
      list->PathLineTo(c);
      list->PathArcTo(c, 46 * u, a - 0.1f * static_cast<float>(k + 1), a - 0.1f * k, 4);
      list->AddConvexPolyFilled(list->_Path.Data, list->_Path.Size,
                                Colour(0xCE342A, 0.3f * (1 - 0.125f * k) * C));
      // AddConvexPolyFilled only reads the path's points. Without this clear, the next wedge would
      // start with the points of this one.
      list->PathClear();
    }
    list->AddLine(c, ImVec2(c.x + 46 * u * std::cos(a), c.y + 46 * u * std::sin(a)),
                  Colour(0xCE342A, C), 2 * u);
    list->AddCircleFilled(c, 3 * u, Colour(0xCE342A, C));
    // Until the lobby's first list has come, an empty list does not yet mean that there are no
    // rooms.
    const char* title = frame.lobby_on && !frame.snapshot->rooms_received
                            ? Tr(ru, "Checking for rooms…", "Поиск комнат…")
                            : Tr(ru, "No open rooms yet", "Открытых комнат пока нет");
    ui::DrawText(list, 1, ImVec2(L + 150 * u, y0 + 30 * u), Colour(0xECE2DC, C), title);
    DrawWrapped(list, 3, ImVec2(L + 150 * u, y0 + 66 * u), Colour(0xA88C86, C),
                Tr(ru, "To host a room, choose Campaign → Online Public Co-op.",
                   "Чтобы создать комнату, выберите «Кампания» → «Открытый онлайн-кооператив»."),
                (R - 20 * u) - (L + 150 * u));
    return y0 + 152 * u;
  }

  const float row = 64 * u;
  const size_t n = rooms.size();
  ui::DrawPanel(list, ImVec2(L, y0), ImVec2(R, y0 + row * static_cast<float>(n)), C);
  for (size_t k = 1; k < n; ++k) {
    const float y = y0 + row * static_cast<float>(k);
    list->AddLine(ImVec2(L + 20 * u, y), ImVec2(R - 20 * u, y), Colour(0xFFFFFF, 0.07f * C), 1 * u);
  }
  // Drawn for every card but disabled while the player hosts, is in a co-op game, or the window
  // takes no input; the note at the end explains the first two.
  const bool join_enabled = !frame.hosting && !frame.in_coop_game && frame.interactive;
  for (size_t i = 0; i < n; ++i) {
    const RoomEntry& room = rooms[i];
    const float y = y0 + row * static_cast<float>(i), m = y + 32 * u;
    // Built from the name and not the index, so a card keeps its appearance time when rooms above
    // it come or go.
    const std::string id = "room" + LowerName(room.name);
    const double start = CardStartTime(frame.t, frame.window->opened_at, static_cast<int>(i));
    // emplace leaves an existing entry alone, so the start time of the first frame stays and the
    // card does not appear anew each frame.
    const double seen = frame.window->card_seen.emplace(id, start).first->second;
    const float g = CardAppearance(frame.t, seen);
    const float a = g * C;
    // A card slides in from the right: 24 units off at appearance 0, in place at 1. Everything on
    // it, the button included, shares this offset.
    const float dx = (1 - g) * 24 * u;
    DrawCardHover(list, id, ImVec2(L + dx, y), ImVec2(R + dx, y + row), frame.interactive, a);
    const ImVec2 dot(L + dx + 26 * u, m);
    list->AddCircleFilled(dot, 4.5f * u, Colour(0xF06250, a));
    // As the pulse runs from 0 to 1, the ring grows from radius 4.5 to 8.5 and fades out.
    list->AddCircle(dot, (4.5f + 4 * frame.pulse) * u, Colour(0xF06250, a * (1 - frame.pulse)), 16,
                    1 * u);
    ui::DrawText(list, 2, ImVec2(L + dx + 46 * u, y + 11 * u), Colour(0xECE2DC, a),
                 room.name.c_str());
    char counts[32];
    std::snprintf(counts, sizeof(counts), "%d/%d", room.players, room.max_players);
    const std::string detail = ChapterLabel(room.detail, ru) + "  ·  " +
                               Tr(ru, "players ", "игроков ") + counts + "  ·  " +
                               (room.lan ? Tr(ru, "on your network", "в вашей сети")
                                         : Tr(ru, "over the internet", "через интернет"));
    ui::DrawText(list, 3, ImVec2(L + dx + 46 * u, y + 36 * u), Colour(0xA88C86, a), detail.c_str());
    const float join_x = R + dx - 14 * u - 180 * u;
    if (ui::Button(("join" + id).c_str(), ImVec2(join_x, m - 18 * u), ImVec2(180 * u, 36 * u),
                   Tr(ru, "JOIN", "ВОЙТИ"), 0, join_enabled, a)) {
      JoinRoom(room.name, room.lan, room.end, room.lobby_address);
    }
    // The state text ends 14 units left of the button and grows leftwards, so a long answer does
    // not run under it.
    const float x_r = join_x - 14 * u;
    const JoinRequest* join = FindJoin(frame.snapshot->joins, room.name);
    auto right_text = [&](float right, uint32_t rgb, const char* text) {
      const ImVec2 size = ui::TrackedTextSize(4, text);
      ui::DrawTrackedText(list, 4, ImVec2(right - size.x, m - size.y / 2), Colour(rgb, a), text);
    };
    switch (JoinStateOf(join, frame.now)) {
      case JoinState::kNone:
        break;
      case JoinState::kAnswered:
        right_text(x_r, 0xFF7460, join->answer.c_str());
        break;
      case JoinState::kAsking:
        // The spinner reaches 38 units left of x_r, so the text beside it ends at 48.
        ui::DrawSpinner(list, ImVec2(x_r - 30 * u, m), 8 * u, 2.5f * u, Colour(0xCE342A, a));
        right_text(x_r - 48 * u, 0xECE2DC, Tr(ru, "ASKING THE HOST", "ЖДЁМ ХОЗЯИНА"));
        break;
      case JoinState::kNoAnswer:
        right_text(x_r, 0xFF7460, Tr(ru, "NO ANSWER", "НЕТ ОТВЕТА"));
        break;
    }
  }
  const float y_n = y0 + row * static_cast<float>(n) + 10 * u;
  const char* note = nullptr;
  // Hosting is tested first, so a host who is also in a game gets the hosting note.
  if (frame.hosting) {
    note = Tr(ru, "You host a game of your own: leave its lobby to join another room.",
              "Вы ведёте свою игру: выйдите из её лобби, чтобы зайти в чужую комнату.");
  } else if (frame.in_coop_game) {
    note = Tr(ru, "You are in a co-op game: rooms can be joined from the menu.",
              "Вы в кооперативной игре: в комнату можно зайти из меню.");
  }
  if (!note)
    return y_n + 10 * u;
  const float height =
      DrawWrapped(list, 3, ImVec2(L + 4 * u, y_n), Colour(0xA88C86, C), note, R - L - 4 * u);
  return y_n + height + 18 * u;
}

}  // namespace qel::invite
