// The players window driven as a player would, at 1920x1080: the players key opens it, a name
// found through the lobby becomes an INVITE card whose click sends the invitation and whose
// state follows the answers and the clock, JOIN on an open room and its states, the tab keys and
// their slide, Escape from the find field, a search that ends after the window closed, the narrow
// layout, the toggles from other threads, the refresh thread's end, and a hostile presence state.
#include <string>
#include <thread>
#include <vector>

#include "online/lobby_requests.h"
#include "players_ui_fixture.h"

namespace qel::invite::testing {
namespace {

std::string RoomsAnswer(const std::string& rows) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(rows.size()) +
         "\r\nConnection: close\r\n\r\n" + rows;
}

bool SendAll(SOCKET socket, const std::string& text) {
  return send(socket, text.data(), static_cast<int>(text.size()), 0) ==
         static_cast<int>(text.size());
}

class PlayersWindowTest : public PlayersUiTest {
 protected:
  void SetUp() override {
    PlayersUiTest::SetUp();
    lobby_->SetOverride(nullptr);
  }

  // F8, then the frames of the fade-in.
  std::shared_ptr<PlayersWindow> Open() {
    Key(kVkF8);
    Frames(10);
    EXPECT_TRUE(WindowOpen());
    return CurrentWindow();
  }

  static bool HasExtraEnd(PeerEnd end) {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    return std::find(state.extra_ends.begin(), state.extra_ends.end(), end) !=
           state.extra_ends.end();
  }

  static std::string CardWord(PeerEnd end, int32_t own_players) {
    return InviteStateOf(TakeSnapshot().outgoing_invites, end, Now(), own_players, false).word;
  }
};

TEST_F(PlayersWindowTest, ANameFoundOnlineBecomesACardWhoseInviteFollowsItsAnswers) {
  lobby_->SetPlayer("Ann", "online 127.128.0.5");
  OwnGame(1, 2, false);
  std::shared_ptr<PlayersWindow> window = Open();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(menu::AnyWindowOpen());
  const Layout layout;
  // Own game (26 + 78 + 26 units), then the find header (26): the find row at 380.
  Click(layout.FieldX(), 380 + 32);
  Type("Ann");
  {
    // Moved again by the answer, not left from the opening.
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.next_announce = 0;
  }
  Key(kVkEnter);
  ASSERT_TRUE(FramesUntil([&] { return window->info_text == "Ann is online."; }));
  EXPECT_EQ(window->error_text, "");
  const PeerEnd ann{Ip("127.128.0.5"), 18491};
  EXPECT_TRUE(HasExtraEnd(ann));
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.next_announce, Now());
    EXPECT_EQ(state.found_names, std::vector<std::string>{"Ann"});
    EXPECT_EQ(state.lobby_status.at("ann").online, 1);
  }
  Frames(12);  // the card slides in
  EXPECT_EQ(window->card_seen.count("foundann"), 1u);
  // The card takes the find row's place; its INVITE button is centred on the row.
  Click(layout.ButtonX(), 380 + 32);
  EXPECT_EQ(window->invite_pressed.count("foundann"), 1u);
  EXPECT_EQ(CardWord(ann, 1), "SENDING");
  uint32_t id = 0;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    ASSERT_EQ(state.outgoing_invites.size(), 1u);
    EXPECT_EQ(state.outgoing_invites[0].name, "Ann");
    id = state.outgoing_invites[0].id;
  }
  Receive(ann, "ACK", {{"id", std::to_string(id)}});
  Frame();
  EXPECT_EQ(CardWord(ann, 1), "WAITING FOR AN ANSWER");
  Advance(15 * kSecond);
  EXPECT_EQ(CardWord(ann, 1), "WAITING FOR AN ANSWER");
  Advance(1);
  Frame();
  EXPECT_EQ(CardWord(ann, 1), "NOT DELIVERED");
}

TEST_F(PlayersWindowTest, JoinOnAnOpenRoomAsksThenGivesUpOrShowsTheAnswer) {
  lobby_->SetOverride([](SOCKET socket, const std::string& head) {
    if (head.find("GET /qel/games") != 0)
      return false;
    SendAll(socket, RoomsAnswer("Host1\t07\t1\t2\tnormal\t127.128.0.9\n"));
    return true;
  });
  std::shared_ptr<PlayersWindow> window = Open();
  ASSERT_TRUE(FramesUntil([] {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    return state.rooms_received && state.rooms.size() == 1;
  }));
  Key('2');
  EXPECT_EQ(SelectedTab(), 1);
  Frames(12);
  const Layout layout;
  Click(layout.ButtonX(), layout.content_top + 32);
  auto state_now = [] {
    const PlayersSnapshot snapshot = TakeSnapshot();
    return JoinStateOf(FindJoin(snapshot.joins, "host1"), Now());
  };
  EXPECT_EQ(state_now(), JoinState::kAsking);
  {
    const PlayersSnapshot snapshot = TakeSnapshot();
    ASSERT_EQ(snapshot.joins.count(PeerEnd{Ip("127.128.0.9"), 18491}), 1u);
  }
  Advance(20 * kSecond);
  EXPECT_EQ(state_now(), JoinState::kNoAnswer);
  // Again: a fresh request, asking once more; the host's refusal shows at once.
  Click(layout.ButtonX(), layout.content_top + 32);
  EXPECT_EQ(state_now(), JoinState::kAsking);
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.joins.begin()->second.answer = "THE ROOM IS FULL";
  }
  EXPECT_EQ(state_now(), JoinState::kAnswered);
  Frames(2);
  SelectTab(0);
}

TEST_F(PlayersWindowTest, TabTwiceReversesTheSlideAndEscapeClosesFromTheFindField) {
  SelectTab(0);
  std::shared_ptr<PlayersWindow> window = Open();
  Key(kVkTab);
  EXPECT_EQ(SelectedTab(), 1);
  EXPECT_EQ(window->tab_direction, 1);
  const double first = window->tab_switched_at;
  Key(kVkTab);
  EXPECT_EQ(SelectedTab(), 0);
  EXPECT_EQ(window->tab_direction, -1);
  EXPECT_GT(window->tab_switched_at, first);
  EXPECT_LT(window->tab_switched_at - first, 0.3);
  // The keypad's digits choose a tab as the row's do; the chosen tab again changes nothing.
  const uint32_t kVkNumpad1 = 0x61, kVkNumpad2 = 0x62;
  Key(kVkNumpad2);
  EXPECT_EQ(SelectedTab(), 1);
  EXPECT_EQ(window->tab_direction, 1);
  const double chosen = window->tab_switched_at;
  Key(kVkNumpad2);
  EXPECT_EQ(window->tab_switched_at, chosen);
  Key(kVkNumpad1);
  EXPECT_EQ(SelectedTab(), 0);
  EXPECT_EQ(window->tab_direction, -1);
  Frames(10);
  // With the field taking the keyboard, "1", "2" and Tab type instead of switching.
  Click(Layout().FieldX(), 250 + 32);
  for (uint32_t key : {uint32_t{'2'}, kVkTab}) {
    KeyEdge(key, true);
    if (key == '2')
      Type("2");
    else
      Frame();
    KeyEdge(key, false);
    Frame();
  }
  EXPECT_EQ(SelectedTab(), 0);
  EXPECT_EQ(std::string(window->find_text.data()), "2");
  Key(kVkEscape);
  EXPECT_GE(window->closing_since.load(), 0.0);
  ASSERT_TRUE(FramesUntil([] { return !WindowOpen(); }));
  Frames(2);
  EXPECT_FALSE(menu::AnyWindowOpen());
}

// The answer comes while the closing animation still draws the players tab, or once the window
// has closed: either way the search leaves no trace.
TEST_F(PlayersWindowTest, ASearchThatEndsWhileOrAfterTheWindowClosesChangesNothing) {
  for (bool while_closing : {true, false}) {
    SCOPED_TRACE(while_closing ? "while closing" : "after closing");
    std::mutex gate;
    gate.lock();
    std::atomic<bool> asked{false};
    lobby_->SetOverride([&](SOCKET socket, const std::string& head) {
      if (head.find("GET /qel/find?name=Slow") != 0)
        return false;
      asked = true;
      std::lock_guard wait(gate);
      zq::SendHttpText(socket, "online 127.128.0.6");
      return true;
    });
    std::shared_ptr<PlayersWindow> window = Open();
    Click(Layout().FieldX(), 250 + 32);
    Type("Slow");
    Key(kVkEnter);
    std::shared_ptr<PlayersWindow::NameSearch> slot = window->search;
    ASSERT_TRUE(WaitFor([&] { return asked.load(); }));
    {
      std::lock_guard lock(slot->lock);
      EXPECT_TRUE(slot->busy);
    }
    Key(kVkEscape);
    auto answered = [&] {
      std::lock_guard lock(slot->lock);
      return slot->ready;
    };
    if (while_closing) {
      // Two frames into the 0.18 s fade-out: the tab still draws in the frames to come.
      ASSERT_GE(window->closing_since.load(), 0.0);
      gate.unlock();
      ASSERT_TRUE(WaitFor(answered));
      ASSERT_TRUE(WindowOpen());
      ASSERT_TRUE(FramesUntil([] { return !WindowOpen(); }));
    } else {
      ASSERT_TRUE(FramesUntil([] { return !WindowOpen(); }));
      gate.unlock();
      ASSERT_TRUE(WaitFor(answered));
    }
    window.reset();
    Frames(3);
    EXPECT_TRUE(answered());  // nobody took the answer
    EXPECT_FALSE(HasExtraEnd(PeerEnd{Ip("127.128.0.6"), 18491}));
    {
      PresenceState& state = Presence();
      std::lock_guard lock(state.mutex);
      EXPECT_TRUE(state.found_names.empty());
      EXPECT_EQ(state.lobby_status.count("slow"), 0u);
    }
    lobby_->SetOverride(nullptr);
  }
}

TEST_F(PlayersWindowTest, TogglesAskToCloseOrOpenAFreshWindow) {
  std::shared_ptr<PlayersWindow> first = Open();
  ASSERT_NE(first, nullptr);
  // Two presses before the next frame: the second opens a fresh window.
  TogglePlayers();
  EXPECT_TRUE(first->close_requested.load());
  TogglePlayers();
  Frame();
  std::shared_ptr<PlayersWindow> second = CurrentWindow();
  EXPECT_NE(second, first);
  Frames(8);
  // Pressed during the closing animation: a fresh window at once.
  TogglePlayers();
  Frame();
  EXPECT_GE(second->closing_since.load(), 0.0);
  TogglePlayers();
  std::shared_ptr<PlayersWindow> third = CurrentWindow();
  EXPECT_NE(third, second);
  // The scripted "rooms" selects the rooms tab, and opens nothing while one is open.
  Frames(8);
  ShowPlayersIfClosed();
  EXPECT_EQ(SelectedTab(), 1);
  EXPECT_EQ(CurrentWindow(), third);
  SelectTab(0);
}

TEST_F(PlayersWindowTest, ANarrowViewportPutsTheLobbyLineUnderTheTitle) {
  window_->DeliverResize(720, 1080);
  Open();
  Frames(4);
  qel::test::Picture pictures[2];
  Rasterise(pictures, 0x304050);
  const qel::test::Picture& picture = pictures[1];
  // W = 680 units: X0 = 20. The lobby line's dot under the title at (50, 156.7), the tabs at 178
  // (the selected one in the primary look's resting fill), none at the wide tabs' place.
  auto grey_dot = [](uint32_t rgb) {
    const int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return r > 120 && r < 170 && g > 110 && g < 150 && b > 95 && b < 135;
  };
  EXPECT_TRUE(grey_dot(picture.Rgb(50, 157))) << std::hex << picture.Rgb(50, 157);
  EXPECT_EQ(picture.Rgb(60, 200), 0xB22820u);
  EXPECT_NE(picture.Rgb(60, 165), 0xB22820u);
  // The red bar at the panel's top left.
  EXPECT_EQ(picture.Rgb(60, 86), 0xE01010u);
}

TEST_F(PlayersWindowTest, TheRefreshThreadEndsSoonAfterTheWindowCloses) {
  std::shared_ptr<PlayersWindow> window = Open();
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    EXPECT_TRUE(state.refresh_running);
  }
  Key(kVkEscape);
  ASSERT_TRUE(FramesUntil([] { return !WindowOpen(); }));
  // No lobby request runs now: the thread sees the closed window within its next short sleep.
  EXPECT_TRUE(WaitFor([] {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    return !state.refresh_running;
  }));
}

// The refresh thread asks the lobby about the 12 newest recent partners, at once and again 15 s
// later; a partner online both times is greeted once.
TEST_F(PlayersWindowTest, TheRefreshAsksAboutTwelveRecentPartnersAndGreetsEachOnce) {
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    for (int i = 0; i < 14; ++i)
      state.recent.push_back({"Partner" + std::to_string(i), 1700000000 - i});
  }
  lobby_->SetPlayer("Partner3", "online 127.128.0.33");
  lobby_->SetPlayer("Partner5", "offline");
  const size_t heads_before = lobby_->Heads().size();
  auto names_asked = [&] {
    std::vector<std::string> names;
    const std::vector<std::string> heads = lobby_->Heads();
    for (size_t i = heads_before; i < heads.size(); ++i) {
      const std::string prefix = "GET /qel/find?name=";
      if (heads[i].compare(0, prefix.size(), prefix) == 0)
        names.push_back(
            heads[i].substr(prefix.size(), heads[i].find(' ', prefix.size()) - prefix.size()));
    }
    return names;
  };
  auto status_of = [](const char* name) {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    auto it = state.lobby_status.find(name);
    return it == state.lobby_status.end() ? -1 : it->second.online;
  };
  Open();
  ASSERT_TRUE(FramesUntil([&] { return status_of("partner11") >= 0; }));
  std::vector<std::string> asked = names_asked();
  ASSERT_EQ(asked.size(), 12u);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(asked[static_cast<size_t>(i)], "Partner" + std::to_string(i));
  EXPECT_EQ(status_of("partner3"), 1);
  EXPECT_EQ(status_of("partner5"), 0);
  EXPECT_EQ(status_of("partner0"), 0);  // unknown: not online
  const PeerEnd partner{Ip("127.128.0.33"), 18491};
  EXPECT_TRUE(HasExtraEnd(partner));
  int64_t announce = 0;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    announce = state.next_announce;
    state.next_announce = 0;
  }
  EXPECT_EQ(announce, Now());
  Advance(15 * kSecond);
  ASSERT_TRUE(FramesUntil([&] { return names_asked().size() >= 24; }));
  ASSERT_TRUE(FramesUntil([&] { return status_of("partner11") >= 0; }));
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  EXPECT_EQ(std::count(state.extra_ends.begin(), state.extra_ends.end(), partner), 1);
  EXPECT_EQ(state.next_announce, 0);  // the end was known: no new greeting
}

// Names of 2 KB with control bytes and broken UTF-8, a thousand players and rooms: frame after
// frame draws, and no frame leaves the presence lock held.
TEST_F(PlayersWindowTest, AHostileStateDrawsFrameAfterFrame) {
  std::string hostile(2048, 'x');
  for (size_t i = 0; i < hostile.size(); i += 7)
    hostile[i] = static_cast<char>(i % 32);
  hostile[100] = '\xff';
  hostile[101] = '\xc3';
  hostile[500] = '\xe2';
  hostile[501] = '\x82';
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    for (uint32_t i = 0; i < 1000; ++i) {
      PresencePeer peer;
      peer.end = PeerEnd{htonl(0x0A000000u + i), static_cast<uint16_t>(18491 + i % 3)};
      peer.name = hostile.substr(0, 1 + i % 2048) + std::to_string(i);
      peer.state = i % 3 == 0 ? "lobby" : hostile;
      peer.hosting = i % 2 == 0;
      peer.room = "public";
      peer.chapter = hostile;
      peer.players = static_cast<int32_t>(i % 3);
      state.peers[peer.end] = peer;
      LobbyRoom room;
      room.hostName = hostile + std::to_string(i);
      room.friendly = hostile;
      room.players = -5;
      room.maxPlayers = 1 << 30;
      state.rooms.push_back(room);
      state.recent.push_back({hostile + std::to_string(i), -1});
      state.found_names.push_back(hostile + "f" + std::to_string(i));
      state.lobby_status[hostile] = {1, 0};
    }
    IncomingInvite invite;
    invite.name = hostile;
    invite.received = Now() - 400 * kSecond;
    state.incoming_invites.push_back(invite);
    state.rooms_received = true;
  }
  lobby_->SetOverride([](SOCKET socket, const std::string& head) {
    if (head.find("GET /qel/games") != 0)
      return false;
    SendAll(socket, RoomsAnswer(""));
    return true;
  });
  std::atomic<bool> stop{false};
  std::atomic<int> grabbed{0};
  // Another thread takes the lock again and again while the frames draw.
  std::thread rival([&] {
    while (!stop.load()) {
      {
        std::lock_guard lock(Presence().mutex);
        ++grabbed;
      }
      std::this_thread::yield();
    }
  });
  // Free once the frame is over: other threads hold it only for moments.
  auto lock_is_free = [] {
    for (int i = 0; i < 100000; ++i) {
      std::unique_lock lock(Presence().mutex, std::try_to_lock);
      if (lock.owns_lock())
        return true;
      std::this_thread::yield();
    }
    return false;
  };
  Open();
  for (int frame = 0; frame < 40; ++frame) {
    if (frame == 20)
      Key(kVkTab);
    Frame();
    ASSERT_TRUE(lock_is_free()) << "frame " << frame;
  }
  stop = true;
  rival.join();
  EXPECT_GT(grabbed.load(), 0);
  EXPECT_TRUE(WindowOpen());
  SelectTab(0);
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  state.peers.clear();
  state.rooms.clear();
  state.recent.clear();
  state.found_names.clear();
  state.lobby_status.clear();
}

}  // namespace
}  // namespace qel::invite::testing
