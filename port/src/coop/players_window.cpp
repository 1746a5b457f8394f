/*
 * Runs the co-op window from opening to fade-out, with a background thread that feeds it.
 * ShowPlayers marks the shared presence state open, starts the thread and registers a draw
 * callback. The thread writes rooms and player status into that state under its mutex, and each
 * frame copies the state out, derives its lists and draws from the copy, so drawing never waits on
 * the network. Closing is a timestamp: the frame fades out, then clears window_open, which the
 * thread reads as its cue to leave. The window mutex and the state mutex are taken one after the
 * other here, not nested.
 */
#include "coop/players_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/cvars.h"
#include "base/owned_threads.h"
#include "coop/invite_settings.h"
#include "coop/presence_seam.h"
#include "coop/presence_state.h"
#include "coop/recent_players.h"
#include "coop/relay_client.h"
#include "coop/session_messages.h"
#include "online/lobby_client.h"
#include "online/online_mode.h"
#include "text/game_language.h"
#include "ui/port_windows.h"
#include "ui/ui_kit.h"

namespace qel::invite {
namespace {

// Guards current_window alone; what the window shows is guarded by the presence state's own mutex.
std::mutex window_mutex;
// Weak, so the draw callback owns the record: once the callback is gone, lock() gives null instead
// of keeping a dead window alive.
std::weak_ptr<PlayersWindow> current_window;
// Lives outside the window record, so a reopened window shows the tab that was last chosen.
// Relaxed order is enough because no other data is published through it.
std::atomic<int> selected_tab{0};
threads::Group refresh;

// Checked once per pass, and passes are about 4 s apart, so the real gap is longer: with quick
// passes at 0, 4, 8, 12 and 16 s, the second lookup falls at 16 s.
constexpr int64_t kNameLookupInterval = 15 * kSecond;
// The lookups run one after another, so this bounds how long a pass can take; recent partners past
// the first 12 are not asked about.
constexpr size_t kNamesLookedUp = 12;

// Takes 0xRRGGBB and lets IM_COL32 put the channels in ImGui's own order: 0xE01010 becomes red
// 224, green 16, blue 16.
ImU32 Colour(uint32_t rgb, float alpha) {
  return ui::WithAlpha(IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255), alpha);
}

const char* Tr(bool russian, const char* english, const char* russian_text) {
  return russian ? russian_text : english;
}

// Whether the last record is open and not closing; the record itself when there is one.
bool OpenAndNotClosing(std::shared_ptr<PlayersWindow>& window) {
  {
    // Released before the state mutex is taken below, so no lock order between the two has to be
    // kept.
    std::lock_guard lock(window_mutex);
    window = current_window.lock();
  }
  bool open = false;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    open = state.window_open;
  }
  // window_open stays true through the closing animation, so closing_since is what tells a fading
  // window from a usable one; a fading one gives false here.
  return window && open && window->closing_since.load() < 0.0;
}

// Restarts the content's slide and fade. Direction 1 brings the new content in from the right, -1
// from the left. SelectTab changes the tab without this animation.
void SwitchTab(PlayersWindow& window, int tab, int32_t direction, double t) {
  window.tab_direction = direction;
  selected_tab.store(tab, std::memory_order_relaxed);
  window.tab_switched_at = t;
}

// A press without repeat, of a named key or of one the compatibility header adds.
template <typename Key>
bool Pressed(Key key) {
  return ImGui::IsKeyPressed(key, false);
}

}  // namespace

std::shared_ptr<PlayersWindow> CurrentWindow() {
  std::lock_guard lock(window_mutex);
  return current_window.lock();
}

int SelectedTab() {
  return selected_tab.load(std::memory_order_relaxed);
}

void SelectTab(int tab) {
  selected_tab.store(tab, std::memory_order_relaxed);
}

void ShowPlayers() {
  if (!PresenceStarted())
    return;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.window_open = true;
    // Makes the next announcement due at once rather than at its old time.
    state.next_announce = SteadyNow();
    // Tested under the same mutex the thread holds while it decides to leave. Either it sees
    // window_open true and carries on, or it has already cleared the flag and a new thread starts.
    // The new thread takes this mutex first, so it cannot clear the flag before this assignment
    // sets it.
    if (!state.refresh_running) {
      state.refresh_running = threads::Start(refresh, "players refresh",
                                             [](std::stop_token stop) { RefreshPlayers(stop); });
    }
  }
  auto window = std::make_shared<PlayersWindow>();
  {
    std::lock_guard lock(window_mutex);
    current_window = window;
  }
  // The lambda holds the shared pointer by value, which keeps the record alive for as long as the
  // callback exists.
  menu::OpenWindow(
      "players", [window] { return DrawPlayersWindow(*window); }, true);
}

void TogglePlayers() {
  std::shared_ptr<PlayersWindow> window;
  // exchange returns the old value. The first press finds false, leaves a request and returns; a
  // second press before the window starts to close finds true and goes on to a fresh window.
  if (OpenAndNotClosing(window) && !window->close_requested.exchange(true))
    return;
  ShowPlayers();
}

void ShowPlayersIfClosed() {
  // Set before the check so that a window already open changes to the rooms as well.
  selected_tab.store(1, std::memory_order_relaxed);
  std::shared_ptr<PlayersWindow> window;
  if (OpenAndNotClosing(window))
    return;
  ShowPlayers();
}

// Each pass has three parts: under the lock, decide whether to leave and collect the names;
// without it, ask the lobby; then wait up to 4 s. Network calls must stay outside the lock, since
// every frame takes it to copy the state.
void RefreshPlayers(std::stop_token stop) {
  // Zero makes the first pass look the names up without waiting out the interval.
  int64_t next_lookup = 0;
  PresenceState& state = Presence();
  for (;;) {
    std::vector<std::string> names;
    {
      std::lock_guard lock(state.mutex);
      // The decision to leave and the clearing of the flag share one hold of the lock; split
      // apart, a window opened between them would count on a thread that is about to end.
      if (!state.window_open || stop.stop_requested()) {
        state.refresh_running = false;
        return;
      }
      LoadRecentPlayers();
      const int64_t now = SteadyNow();
      if (now >= next_lookup) {
        next_lookup = now + kNameLookupInterval;
        for (size_t i = 0; i < state.recent.size() && i < kNamesLookedUp; ++i)
          names.push_back(state.recent[i].name);
      }
    }
    if (zq::LobbyEnabled()) {
      std::vector<LobbyRoom> rooms;
      // A failed fetch leaves the previous rooms in place, so a brief outage does not empty the
      // list.
      if (zq::FetchGameList(rooms, stop)) {
        std::lock_guard lock(state.mutex);
        state.rooms = std::move(rooms);
        state.rooms_received = true;
      }
      for (const std::string& name : names) {
        if (stop.stop_requested())
          break;
        uint32_t address = 0;
        const std::string answer = zq::FindPlayer(name, address, stop);
        // An error says nothing about the player, so the last known status stays.
        if (answer == "error")
          continue;
        // An "online" answer without an address is stored as offline, since there is no end to
        // reach.
        const bool online = answer == "online" && address != 0;
        if (online)
          relay::RequestPeer(address);
        std::lock_guard lock(state.mutex);
        // Keyed by the lower-cased name because DeriveLists looks partners up that way.
        state.lobby_status[LowerName(name)] = LobbyPlayerStatus{online ? 1 : 0, address};
        if (online) {
          const PeerEnd end{address, InvitePort()};
          // The same partner is found again at each lookup; without this test the list would gain
          // a duplicate every time. Only a new end brings the announcement forward.
          if (std::find(state.extra_ends.begin(), state.extra_ends.end(), end) ==
              state.extra_ends.end()) {
            state.extra_ends.push_back(end);
            state.next_announce = SteadyNow();
          }
        }
      }
    }
    // 40 waits of 100 ms make about 4 s, in slices so that closing the window is noticed within
    // roughly one slice. The breaks leave just this wait; the test at the top of the loop ends the
    // thread, and a window reopened by then simply keeps it.
    for (int i = 0; i < 40; ++i) {
      if (!threads::WaitFor(stop, std::chrono::milliseconds(100)))
        break;
      std::lock_guard lock(state.mutex);
      if (!state.window_open)
        break;
    }
  }
}

// The refresh clears refresh_running on its way out; clearing it here too could let a window
// opened just after the join start a second refresh beside the new one.
void StopPlayersRefresh() {
  threads::Stop(refresh);
}

size_t seam::RefreshThreads() {
  return threads::Running(refresh);
}

PlayersSnapshot TakeSnapshot() {
  PlayersSnapshot copy;
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  copy.incoming_invites = state.incoming_invites;
  copy.peers.reserve(state.peers.size());
  for (const auto& [end, peer] : state.peers)
    copy.peers.push_back(peer);
  copy.outgoing_invites = state.outgoing_invites;
  copy.recent = state.recent;
  copy.lobby_status = state.lobby_status;
  copy.found_names = state.found_names;
  copy.rooms = state.rooms;
  copy.rooms_received = state.rooms_received;
  copy.joins = state.joins;
  copy.join_accepted = state.join_accepted;
  // A one-time signal: the snapshot that carries it is the last to see it, so a caller that
  // ignores it loses it.
  state.join_accepted = false;
  return copy;
}

// Sorts players by how they were reached and counts those available. With 1 found name, 2 LAN
// players and 3 recent partners, of whom one is also on the LAN, one online and one offline, the
// count is 1 + 2 + 1 = 4.
PlayersLists DeriveLists(const PlayersSnapshot& snapshot) {
  PlayersLists lists;
  lists.sorted_peers = snapshot.peers;
  std::sort(lists.sorted_peers.begin(), lists.sorted_peers.end(),
            [](const PresencePeer& a, const PresencePeer& b) { return a.name < b.name; });
  // LAN players keep the name order of the sort. Relay peers are keyed by lower-cased name, so of
  // "Bob" and "bob" the later in byte order, "bob", stays.
  for (const PresencePeer& peer : lists.sorted_peers) {
    if (IsRelayAddress(peer.end.address) || IsSteamAddress(peer.end.address))
      lists.relay_peers[LowerName(peer.name)] = peer;
    else
      lists.lan_peers.push_back(peer);
  }
  for (const PresencePeer& peer : lists.lan_peers)
    lists.lan_names.insert(LowerName(peer.name));
  for (const RecentPartner& partner : snapshot.recent)
    lists.recent_names.insert(LowerName(partner.name));
  for (const std::string& name : snapshot.found_names) {
    const std::string lower = LowerName(name);
    // A found name that is also a recent partner or a LAN player is shown there, so listing it
    // here would repeat and double-count it.
    if (!lists.recent_names.count(lower) && !lists.lan_names.count(lower))
      lists.found_only.push_back(name);
  }
  int count = static_cast<int>(lists.found_only.size() + lists.lan_peers.size());
  for (const RecentPartner& partner : snapshot.recent) {
    const std::string lower = LowerName(partner.name);
    // Already counted among the LAN players above.
    if (lists.lan_names.count(lower))
      continue;
    // A live relay peer counts as online whatever the lobby last said; the lobby's status is asked
    // only when there is none.
    bool online = lists.relay_peers.count(lower) != 0;
    if (!online) {
      auto status = snapshot.lobby_status.find(lower);
      online = status != snapshot.lobby_status.end() && status->second.online != 0;
    }
    if (online)
      ++count;
  }
  lists.player_count = count;
  return lists;
}

// Folds ASCII letters only, independent of the locale. The bytes of UTF-8 Cyrillic pass through
// unchanged, so such names match only in the same case.
std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The address keeps two LAN players with the same name apart; the port is not part of the id.
std::string LanCardId(const std::string& name, PeerEnd end) {
  return "lan" + name + "@" + Ipv4Text(end.address);
}

// Works in a fixed order: animation, state copy, input, panel, tabs, footer, then the scrolling
// content. A tab change made by key or click is thus already in effect when the content is drawn.
bool DrawPlayersWindow(PlayersWindow& window) {
  const double t = ImGui::GetTime();
  const float u = ui::Scale();
  const bool russian = lang::IsRussian();
  // Negative means not drawn yet, so the animations start at the first frame and not when the
  // record was made.
  if (window.opened_at < 0.0) {
    window.opened_at = t;
    window.tab_switched_at = t;
  }
  const float o = ui::EaseOutCubic(static_cast<float>((t - window.opened_at) / 0.3));
  float A = o;
  const double closing = window.closing_since.load();
  if (closing >= 0.0) {
    const double k = (t - closing) / 0.18;
    // Returns before any ImGui push or Begin, so nothing is left to balance. Clearing window_open
    // here is what lets the refresh thread end.
    if (k >= 1.0) {
      PresenceState& state = Presence();
      std::lock_guard lock(state.mutex);
      state.window_open = false;
      return false;
    }
    // Multiplied by the opening value, so a window closed while still fading in fades from where
    // it is instead of jumping to full.
    A = o * (1.0f - ui::EaseOutCubic(static_cast<float>(k)));
  }
  const bool interactive = closing < 0.0;

  // The copy of the state, and what the frame derives from it, with no lock held.
  const PlayersSnapshot snapshot = TakeSnapshot();
  // The test for a negative value, repeated wherever closing starts, keeps the first closing time;
  // overwriting it would restart the fade.
  if (snapshot.join_accepted && window.closing_since.load() < 0.0)
    window.closing_since.store(t);
  const PlayersLists lists = DeriveLists(snapshot);
  const std::vector<RoomEntry> rooms = BuildRoomList(snapshot.rooms, lists.lan_peers, PlayerName());
  HostedGame own_game;
  const bool hosting = FindOwnGame(own_game);
  const bool in_coop_game = InGameSession();
  const bool lobby_on = zq::LobbyEnabled();
  // Swings between 0 and 1 about every 1.57 s (2π / 4).
  const float pulse = 0.5f + 0.5f * std::sin(4.0f * static_cast<float>(t));

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(rex::ui::kImGuiColWindowDim, IM_COL32(0, 0, 0, 0));
  ImGui::Begin("Online Co-op##players", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoSavedSettings);
  // Begin has already read both values. The dim colour pushed with them stays until after End.
  ImGui::PopStyleVar(2);

  if (interactive) {
    if (Pressed(ImGuiKey_Escape) || Pressed(ImGuiKey_GamepadFaceRight) ||
        window.close_requested.load()) {
      if (window.closing_since.load() < 0.0)
        window.closing_since.store(t);
    }
    // While a text field has the keyboard, digits and Tab belong to it. Closing by Escape is
    // tested above and works even then.
    if (!ImGui::GetIO().WantTextInput) {
      if (Pressed(ImGuiKey_1) || Pressed(ImGuiKey_Keypad1)) {
        if (SelectedTab() != 0)
          SwitchTab(window, 0, -1, t);
      }
      if (Pressed(ImGuiKey_2) || Pressed(ImGuiKey_Keypad2)) {
        if (SelectedTab() != 1)
          SwitchTab(window, 1, SelectedTab() < 1 ? 1 : -1, t);
      }
      if (Pressed(ImGuiKey_Tab) || Pressed(ImGuiKey_GamepadL1) || Pressed(ImGuiKey_GamepadR1)) {
        const int old_tab = SelectedTab();
        // XOR with 1 swaps 0 and 1, so with two tabs both shoulder buttons do the same.
        const int new_tab = old_tab ^ 1;
        SwitchTab(window, new_tab, new_tab > old_tab ? 1 : -1, t);
      }
    }
  }

  ImDrawList* list = ImGui::GetWindowDrawList();
  const float vx = viewport->Pos.x, vy = viewport->Pos.y;
  const float vw = viewport->Size.x, vh = viewport->Size.y;
  const uint32_t kShade = 0x0C0404;
  list->AddRectFilled(ImVec2(vx, vy), ImVec2(vx + vw, vy + vh), Colour(kShade, 0.62f * A));
  const ImU32 shade_edge = Colour(kShade, 0.34f * A), shade_none = Colour(kShade, 0.0f);
  // Corner colours run clockwise from the upper left, so this band is dark at the screen's top and
  // clears downwards; the next one mirrors it at the bottom.
  list->AddRectFilledMultiColor(ImVec2(vx, vy), ImVec2(vx + vw, vy + 0.32f * vh), shade_edge,
                                shade_edge, shade_none, shade_none);
  list->AddRectFilledMultiColor(ImVec2(vx, vy + vh - 0.32f * vh), ImVec2(vx + vw, vy + vh),
                                shade_none, shade_none, shade_edge, shade_edge);

  // At scale 1 on 1920x1080 the panel is 1220 by 870, with X0 = 350 and Y0 = 85 once fully shown.
  // The extra 40 in Y0 reserves room for the footer, which ends 39 below the panel. The 20 * (1 -
  // A) term makes the panel rise as it appears.
  const float W = std::min(vw - 40 * u, 1220 * u);
  const float H = std::min(vh - 76 * u, 870 * u);
  const float X0 = vx + vw / 2 - W / 2;
  const float Y0 = vy + vh / 2 - (H + 40 * u) / 2 + 20 * u * (1 - A);
  const float X1 = X0 + W, Y1 = Y0 + H;
  ui::DrawPanel(list, ImVec2(X0, Y0), ImVec2(X1, Y1), A);
  ui::DrawCornerBrackets(list, ImVec2(X0, Y0), ImVec2(X1, Y1), 16 * u, 1 * u,
                         Colour(0x9D8B7E, 0.65f * A));
  list->AddRectFilled(ImVec2(X0 + 26 * u, Y0), ImVec2(X0 + 82 * u, Y0 + 3 * u),
                      Colour(0xE01010, A));
  ui::DrawSpacedText(list, 0, ImVec2(X0 + 26 * u, Y0 + 22 * u), Colour(0xECE2D6, A),
                     Tr(russian, "ONLINE CO-OP", "ОНЛАЙН-КООПЕРАТИВ"), 0.06f);

  // The lobby state line.
  std::string lobby_line;
  bool active = false;
  if (in_coop_game) {
    lobby_line = Tr(russian, "IN A CO-OP GAME", "В КООПЕРАТИВНОЙ ИГРЕ");
    active = true;
  } else if (hosting) {
    lobby_line = own_game.isPrivate ? Tr(russian, "PRIVATE LOBBY", "ЗАКРЫТОЕ ЛОББИ")
                                    : Tr(russian, "PUBLIC LOBBY", "ОТКРЫТОЕ ЛОББИ");
    // A hosted game that reports 0 players still shows 1/2.
    lobby_line += "  ·  " + std::to_string(std::max(own_game.players, 1)) + "/2";
    active = true;
  } else {
    lobby_line = Tr(russian, "NO ACTIVE LOBBY", "НЕТ АКТИВНОГО ЛОББИ");
  }
  // Below this width the lobby line moves under the title, the tabs move down 21 units to make
  // room, and the footer drops the invite hint.
  const bool narrow = W < 730 * u;
  const float title_size = ui::FontSize(0);
  const float line_x =
      narrow ? X0 + 26 * u : X1 - 26 * u - ui::TrackedTextSize(4, lobby_line.c_str()).x - 19 * u;
  const float line_y = narrow ? Y0 + 22 * u + title_size + 8 * u : Y0 + 31 * u;
  ui::DrawTrackedText(list, 4, ImVec2(line_x + 15 * u, line_y), Colour(0x9D8B7E, A),
                      lobby_line.c_str());
  const ImVec2 dot(line_x + 4 * u, line_y + 0.55f * ui::FontSize(4));
  list->AddCircleFilled(dot, 4.5f * u, Colour(active ? 0x78C88C : 0x9D8B7E, A));
  if (active)
    list->AddCircle(dot, (4.5f + 4 * pulse) * u, Colour(0x78C88C, A * (1 - pulse)), 16, 1 * u);

  // The tabs.
  const float tabs_y = Y0 + 22 * u + title_size + 16 * u + (narrow ? 21 * u : 0.0f);
  // Half the inner width less the 8-unit gap, up to 252: a 500-wide panel at scale 1 gives (448 -
  // 8) / 2 = 220.
  const float tab_w = std::min(((X1 - 26 * u) - (X0 + 26 * u) - 8 * u) / 2, 252 * u);
  const std::string tab_labels[2] = {
      std::string(Tr(russian, "PLAYERS", "ИГРОКИ")) + "  " + std::to_string(lists.player_count),
      std::string(Tr(russian, "OPEN ROOMS", "ОТКРЫТЫЕ КОМНАТЫ")) + "  " +
          std::to_string(rooms.size())};
  const char* tab_ids[2] = {"players_tab", "rooms_tab"};
  for (int i = 0; i < 2; ++i) {
    // Read again for each button, so a click on the first already shows in the second. The button
    // is drawn whichever tab is selected; the test after it keeps a click on the current tab from
    // replaying the slide.
    const int selected = SelectedTab();
    if (ui::Button(
            tab_ids[i], ImVec2(X0 + 26 * u + static_cast<float>(i) * (tab_w + 8 * u), tabs_y),
            ImVec2(tab_w, 40 * u), tab_labels[i].c_str(), selected == i ? 0 : 1, interactive, A) &&
        selected != i) {
      SwitchTab(window, i, i > selected ? 1 : -1, t);
    }
  }
  const float rule_y = tabs_y + 50 * u;
  list->AddLine(ImVec2(X0 + 26 * u, rule_y), ImVec2(X1 - 26 * u, rule_y),
                Colour(0xECE2D6, 0.18f * A), 1.0f);

  // The footer.
  const float key_y = Y1 + 13 * u;
  const float text_y = key_y + (26 * u - ui::FontSize(4)) / 2 - 1 * u;
  float x = X0 + 26 * u;
  x += ui::DrawKeyCap(list, ImVec2(x, key_y), 26 * u, "1-2", A);
  x += 6 * u;
  x += ui::DrawKeyCap(list, ImVec2(x, key_y), 26 * u, "TAB", A);
  x += 8 * u;
  const char* sections = Tr(russian, "SECTIONS", "РАЗДЕЛЫ");
  ui::DrawTrackedText(list, 4, ImVec2(x, text_y), Colour(0xA88C86, A), sections);
  x += ui::TrackedTextSize(4, sections).x;
  const std::string accept_key = FLAGS_qel_invite_accept_key_storage_().Load();
  if (!narrow && !accept_key.empty()) {
    x += 26 * u;
    x += ui::DrawKeyCap(list, ImVec2(x, key_y), 26 * u, accept_key.c_str(), A);
    x += 8 * u;
    ui::DrawTrackedText(list, 4, ImVec2(x, text_y), Colour(0xA88C86, A),
                        Tr(russian, "ACCEPT AN INVITE", "ПРИНЯТЬ ПРИГЛАШЕНИЕ"));
  }
  const char* close_label = Tr(russian, "CLOSE", "ЗАКРЫТЬ");
  // Measured ahead of drawing because the clickable area spans cap and label and has to be placed
  // first; its hover state then colours the label in the same frame.
  const float cap_w = std::max(ui::TrackedTextSize(4, "ESC").x + 20.8f * u, 26 * u);
  const float close_w = ui::TrackedTextSize(4, close_label).x + 8 * u + cap_w;
  const float close_x = X1 - 26 * u - close_w;
  ImGui::SetCursorScreenPos(ImVec2(close_x, key_y));
  const bool close_clicked = ImGui::InvisibleButton("##close", ImVec2(close_w, 26 * u));
  const bool close_hovered = ImGui::IsItemHovered();
  if (close_clicked && interactive && window.closing_since.load() < 0.0)
    window.closing_since.store(t);
  if (close_hovered)
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ui::DrawKeyCap(list, ImVec2(close_x, key_y), 26 * u, "ESC", A);
  ui::DrawTrackedText(list, 4, ImVec2(close_x + cap_w + 8 * u, text_y),
                      Colour(close_hovered ? 0xF06250 : 0xECE2DC, A), close_label);

  // The content, sliding in from the side of the tab change.
  const float e = ui::EaseOutCubic(static_cast<float>((t - window.tab_switched_at) / 0.3));
  const float f = ui::Saturate(static_cast<float>((t - window.tab_switched_at) / 0.18));
  const float C = A * f;
  const float shift = (1 - e) * 24 * u * static_cast<float>(window.tab_direction);
  ImGui::SetCursorScreenPos(ImVec2(X0 + 18 * u, rule_y + 13 * u));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6 * u);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, Colour(0xFFFFFF, 0.04f));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, Colour(0xCE342A, 0.45f));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, Colour(0xCE342A, 0.7f));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, Colour(0xCE342A, 1.0f));
  // Read once, so the child's id and the tab drawn into it agree even if another thread selects a
  // tab in between.
  const int tab = SelectedTab();
  const ImGuiChildFlags child_flags = ImGuiChildFlags_None;
  // Separate ids let ImGui keep a scroll position for each tab.
  if (ImGui::BeginChild(tab == 0 ? "##players_content" : "##rooms_content",
                        ImVec2((X1 - 18 * u) - (X0 + 18 * u), (Y1 - 20 * u) - (rule_y + 13 * u)),
                        child_flags, ImGuiWindowFlags_NoBackground)) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    PlayersFrame frame;
    frame.window = &window;
    frame.list = ImGui::GetWindowDrawList();
    frame.left = origin.x + 8 * u + shift;
    frame.right = origin.x + avail.x - 14 * u + shift;
    frame.top = origin.y + 4 * u;
    frame.row = 64 * u;
    frame.alpha = C;
    frame.interactive = interactive;
    frame.t = t;
    frame.pulse = pulse;
    frame.hosting = hosting;
    frame.own_game = own_game;
    frame.in_coop_game = in_coop_game;
    frame.lobby_on = lobby_on;
    // Points at this call's locals, so the tabs must not keep the frame beyond it.
    frame.snapshot = &snapshot;
    frame.lists = &lists;
    // Steady-clock time for comparing with the state's timestamps; t is ImGui's clock in seconds,
    // and the two must not be mixed.
    frame.now = SteadyNow();
    frame.russian = russian;
    const float end_y = tab == 0 ? DrawPlayersTab(frame) : DrawRoomsTab(frame, rooms);
    // Shapes put straight into a draw list do not count as content, so the cursor and a dummy item
    // at the end tell ImGui the height to scroll.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, end_y));
    ImGui::Dummy(ImVec2(1, 4 * u));
    const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
    const float scroll = ImGui::GetScrollY(), scroll_max = ImGui::GetScrollMaxY();
    // Each fade strengthens over the first 28 units of hidden content: scrolled by 14 the top one
    // is at 0.5, and at the very top it is gone. Both stop 10 units short of the right edge to
    // leave the scrollbar clear.
    const float top_fade = ui::Saturate(scroll / (28 * u));
    const float bottom_fade = ui::Saturate((scroll_max - scroll) / (28 * u));
    ImDrawList* child_list = ImGui::GetWindowDrawList();
    if (top_fade > 0) {
      const ImU32 edge = Colour(0x1E0A09, top_fade * C), none = Colour(0x1E0A09, 0);
      child_list->AddRectFilledMultiColor(wp, ImVec2(wp.x + ws.x - 10 * u, wp.y + 28 * u), edge,
                                          edge, none, none);
    }
    if (bottom_fade > 0) {
      const ImU32 edge = Colour(0x1E0A09, bottom_fade * C), none = Colour(0x1E0A09, 0);
      child_list->AddRectFilledMultiColor(ImVec2(wp.x, wp.y + ws.y - 28 * u),
                                          ImVec2(wp.x + ws.x - 10 * u, wp.y + ws.y), none, none,
                                          edge, edge);
    }
  }
  // ImGui requires EndChild even when BeginChild returned false, so it stands outside the block.
  // The pops match the four colours and three style values pushed before the child.
  ImGui::EndChild();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(3);
  ImGui::End();
  ImGui::PopStyleColor(1);
  return true;
}

}  // namespace qel::invite
