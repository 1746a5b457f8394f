// The "Online Co-op" players window: its opening, toggling and the refresh thread that keeps the
// lobby's rooms and the recent partners' status fresh while it is open; the record of one opening
// with its find-by-name slot; the frame that draws it from a copy of the presence state; and the
// pure pieces of that frame (the lists derived from the copy, the rooms, the invite state of a
// card, the texts) that the tabs draw from.
#pragma once

#include <rex/ui/imgui_compat.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "coop/presence_state.h"

namespace qel::invite {

// One opening of the window. Made by ShowPlayers, held by the port window's draw callback; other
// threads reach it only through close_requested, closing_since and search.
struct PlayersWindow {
  // The result slot of one find-by-name lookup, shared with the lookup thread.
  struct NameSearch {
    std::mutex lock;
    bool busy = false;
    bool ready = false;
    std::string name;
    std::string result;
    uint32_t ipv4 = 0;
  };

  std::array<char, 64> find_text{};
  std::string error_text;
  std::string info_text;
  std::shared_ptr<NameSearch> search = std::make_shared<NameSearch>();
  double opened_at = -1.0;
  std::atomic<double> closing_since{-1.0};
  double tab_switched_at = 0.0;
  int32_t tab_direction = 1;
  std::map<std::string, double> card_seen;
  std::map<std::string, double> invite_pressed;
  std::atomic<bool> close_requested{false};
};

// Opens a fresh window (nothing while the presence service does not run) and starts the refresh
// thread unless it runs.
void ShowPlayers();
// The players key: a close request for an open window, otherwise a fresh window.
void TogglePlayers();
// The scripted "rooms": selects the open-rooms tab; opens a window when none is open or closing.
void ShowPlayersIfClosed();
// The refresh thread's body: passes until the window has closed or the stop is asked.
void RefreshPlayers(std::stop_token stop);
// Ends the refresh thread and waits for it; a later opening starts it again.
void StopPlayersRefresh();

// The window's frame; false once its closing animation has ended.
bool DrawPlayersWindow(PlayersWindow& window);

// The record of the last opening (null when it died), and the tab shown (0 players, 1 rooms).
std::shared_ptr<PlayersWindow> CurrentWindow();
int SelectedTab();
void SelectTab(int tab);

// --- What one frame draws from ---

// The presence state's copy that one frame draws from.
struct PlayersSnapshot {
  std::vector<IncomingInvite> incoming_invites;
  std::vector<PresencePeer> peers;
  std::vector<OutgoingInvite> outgoing_invites;
  std::vector<RecentPartner> recent;
  std::map<std::string, LobbyPlayerStatus> lobby_status;
  std::vector<std::string> found_names;
  std::vector<LobbyRoom> rooms;
  bool rooms_received = false;
  std::map<PeerEnd, JoinRequest> joins;
  bool join_accepted = false;
};

// Copies the state under its lock (and clears join_accepted there); nothing is drawn meanwhile.
PlayersSnapshot TakeSnapshot();

// The lists the tabs draw, derived from a snapshot.
struct PlayersLists {
  std::vector<PresencePeer> sorted_peers;
  std::map<std::string, PresencePeer> relay_peers;  // by lower-cased name
  std::vector<PresencePeer> lan_peers;
  std::vector<std::string> found_only;
  int player_count = 0;
  // The lower-cased names of the LAN players and of the recent partners.
  std::set<std::string> lan_names;
  std::set<std::string> recent_names;
};
PlayersLists DeriveLists(const PlayersSnapshot& snapshot);

// One room of the open-rooms tab.
struct RoomEntry {
  std::string name;
  std::string detail;
  int32_t players = 0;
  int32_t max_players = 0;
  bool lan = false;
  PeerEnd end;
  uint32_t lobby_address = 0;
};
// The lobby's rooms, then the public LAN games; this player's own room and repeats left out.
std::vector<RoomEntry> BuildRoomList(const std::vector<LobbyRoom>& rooms,
                                     const std::vector<PresencePeer>& lan_peers,
                                     const std::string& own_name);

// The state of a room's join request as its card shows it.
enum class JoinState { kNone, kAnswered, kAsking, kNoAnswer };
// The request for the host (the last in key order of those whose host matches, case-blind).
const JoinRequest* FindJoin(const std::map<PeerEnd, JoinRequest>& joins, const std::string& host);
JoinState JoinStateOf(const JoinRequest* join, int64_t now);

// "Chapter N" of a room's detail text whose first two characters read as a number above 0,
// else "Campaign".
std::string ChapterLabel(std::string_view detail, bool russian);

// What the right end of a player's card shows for the invitation sent to its end.
struct CardInviteState {
  enum Form { kButton, kSpinner, kCheck };
  Form form = kButton;
  // The word beside it; empty for a button without a record (INVITE).
  std::string word;
  bool again = false;     // the button reads AGAIN
  bool declined = false;  // the word is drawn in the declined colour
};
CardInviteState InviteStateOf(const std::vector<OutgoingInvite>& outgoing, PeerEnd end, int64_t now,
                              int32_t own_players, bool russian);

// When the card drawn i-th in a frame starts to appear, and how far it has come in (0 to 1).
double CardStartTime(double t, double opened_at, int index);
float CardAppearance(double t, double start);

// The texts of a card's status line.
std::string PlayerStatusLine(const PresencePeer& peer, const std::string& prefix, bool russian);
std::string PlayedAgoText(int64_t time, int64_t now, bool russian);
std::string PlayedAgoText(int64_t time);

// "lan" + name + "@" + address, "found" / "recent" / "room" + the lower-cased name.
std::string LowerName(std::string_view name);
std::string LanCardId(const std::string& name, PeerEnd end);

// What the find field's bytes ask for: the text trimmed of blanks, taken as a name to search,
// as an address to greet (read by ParseEnd on submission), or refused by the name rule.
struct FindSubmission {
  enum Kind { kNameRuleError, kName, kAddress };
  Kind kind = kNameRuleError;
  std::string text;
};
FindSubmission ClassifyFindText(const std::array<char, 64>& field, bool name_mode);

// The invite card's countdown: whole minutes and seconds left, never negative.
std::string CountdownText(double remaining_seconds);

// --- Inside the frame (the tabs and the name search) ---

// The rest of one frame's context that both tabs draw with.
struct PlayersFrame {
  PlayersWindow* window = nullptr;
  ImDrawList* list = nullptr;
  float left = 0, right = 0, top = 0, row = 64;
  float alpha = 1;
  bool interactive = true;
  double t = 0;
  float pulse = 0;
  bool hosting = false;
  HostedGame own_game;
  bool in_coop_game = false;
  bool lobby_on = false;
  const PlayersSnapshot* snapshot = nullptr;
  const PlayersLists* lists = nullptr;
  int64_t now = 0;
  bool russian = false;
};

float DrawPlayersTab(const PlayersFrame& frame);
float DrawRoomsTab(const PlayersFrame& frame, const std::vector<RoomEntry>& rooms);
// The players tab's y cursor and card counter, which each card advances.
struct CardCursor {
  const PlayersFrame* frame = nullptr;
  float y = 0;
  int counter = 0;
};
// One player's card at the cursor; the row height is added to the cursor.
void DrawPlayerCard(CardCursor& cursor, const std::string& id, PeerEnd end, std::string name,
                    ImU32 dot_colour, bool ring, std::string status, bool invite_area);
// The state dot's colour of a player's state text.
ImU32 DotColour(const std::string& state, float alpha = 1.0f);

float DrawSectionHeader(ImDrawList* list, float x, float y, const char* title, int count,
                        float alpha);
void DrawCardHover(ImDrawList* list, const std::string& id, ImVec2 min, ImVec2 max, bool enabled,
                   float alpha);

// The name search: the start (dropped while one runs), the thread, and the frame's intake. The
// stop ends the searches that run and waits for them; a stopped search answers "error".
void StartNameSearch(PlayersWindow& window, const std::string& name);
void StopNameSearches();
void RunNameSearch(std::shared_ptr<PlayersWindow::NameSearch> slot, std::string name,
                   std::stop_token stop);
void TakeNameSearchResult(PlayersWindow& window);

// The find field's submission: the name search, an address greeted at once, or a message.
void SubmitFindText(PlayersWindow& window, bool name_mode);

}  // namespace qel::invite
