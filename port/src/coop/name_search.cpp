// Finding a friend by name on the Ferrowind lobby: one lookup thread per search writes into the
// window's search slot, and the players tab takes the answer in a later frame. An online friend
// becomes an end the presence loop greets at once and a name listed under FIND BY NAME.
#include <algorithm>
#include <mutex>
#include <utility>

#include "base/owned_threads.h"
#include "coop/invite_settings.h"
#include "coop/players_window.h"
#include "coop/presence_seam.h"
#include "coop/relay_client.h"
#include "online/lobby_client.h"
#include "text/game_language.h"

namespace qel::invite {

namespace {

// Looks players up by name on separate threads and hands the answers to the window.
// StartNameSearch marks the shared slot busy and starts a thread; there RunNameSearch stores the
// answer and sets ready; TakeNameSearchResult, called from a frame, clears ready and turns the
// answer into window text and presence state. The slot's lock guards its fields on both sides, and
// busy keeps a second search from starting while one runs.
threads::Group searches;

}  // namespace

void StartNameSearch(PlayersWindow& window, const std::string& name) {
  std::shared_ptr<PlayersWindow::NameSearch> slot = window.search;
  std::lock_guard lock(slot->lock);
  if (slot->busy)
    return;
  slot->busy = true;
  slot->name = name;
  window.error_text.clear();
  // The lock is held while the thread starts; the thread needs it only after its lookup. A failed
  // start is stored as a finished search with "error", so the player hears of it the same way as
  // of a silent server.
  if (!threads::Start(searches, "name search",
                      [slot, name](std::stop_token stop) { RunNameSearch(slot, name, stop); })) {
    slot->busy = false;
    slot->ready = true;
    slot->result = "error";
    slot->ipv4 = 0;
  }
}

void StopNameSearches() {
  threads::Stop(searches);
}

size_t seam::NameSearchThreads() {
  return threads::Running(searches);
}

void RunNameSearch(std::shared_ptr<PlayersWindow::NameSearch> slot, std::string name,
                   std::stop_token stop) {
  uint32_t address = 0;
  // The lookup runs without the lock, so frames that read busy do not wait for the server.
  std::string result = zq::FindPlayer(name, address, stop);
  std::lock_guard lock(slot->lock);
  slot->busy = false;
  slot->ready = true;
  slot->result = std::move(result);
  slot->ipv4 = address;
}

void TakeNameSearchResult(PlayersWindow& window) {
  PlayersWindow::NameSearch& slot = *window.search;
  std::lock_guard lock(slot.lock);
  if (!slot.ready)
    return;
  slot.ready = false;
  const bool russian = lang::IsRussian();
  if (slot.result == "online") {
    relay::RequestPeer(slot.ipv4);
    PresenceState& state = Presence();
    // Lock order here is the slot first, then the presence state.
    std::lock_guard presence(state.mutex);
    const PeerEnd end{slot.ipv4, InvitePort()};
    if (std::find(state.extra_ends.begin(), state.extra_ends.end(), end) == state.extra_ends.end())
      state.extra_ends.push_back(end);
    const std::string lower = LowerName(slot.name);
    if (std::none_of(state.found_names.begin(), state.found_names.end(),
                     [&](const std::string& found) { return LowerName(found) == lower; }))
      state.found_names.push_back(slot.name);
    // Gives the name's card an address to invite before the player shows up among the relay peers.
    state.lobby_status[lower] = LobbyPlayerStatus{1, slot.ipv4};
    state.next_announce = SteadyNow();
    window.error_text.clear();
    window.info_text = slot.name + (russian ? " в сети." : " is online.");
    return;
  }
  window.info_text.clear();
  if (slot.result == "offline") {
    window.error_text = slot.name + (russian ? " сейчас не в сети." : " is offline now.");
  } else if (slot.result == "unknown") {
    window.error_text = russian ? "Игрока с ником " + slot.name + " нет."
                                : "No player is called " + slot.name + ".";
  } else {
    window.error_text = russian ? "Сервер не ответил, попробуйте ещё раз."
                                : "The server did not answer, try again.";
  }
}

}  // namespace qel::invite
