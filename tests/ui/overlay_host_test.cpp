// The overlay host over a 1920x1080 game window on SDL's offscreen driver: what makes a frame end
// post an overlay update, what the overlay layer draws, the overlay slots and the hotkey table.
#include "ui/overlay_host.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <rex/ui/imgui_compat.h>
#include <rex/ui/imgui_drawer.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_ui.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/cvars.h"
#include "base/shared_state.h"
#include "gpu/renderer/overlay_drawer.h"
#include "support/temp_dir.h"
#include "text/game_language.h"
#include "ui/overlay_neighbours.h"
#include "ui/port_windows.h"

// Drives the overlay host through stub neighbours and checks what it does in return. The fixture
// opens an offscreen window, installs callbacks that read and write one shared record, and
// attaches the host. A test then alternates a frame end, which may post an update, with a run of
// the UI thread's queue, which carries it out. Keys enter through the window's own delivery.
// Results are read back from the record, the handled flag, the published frames' draw counts and
// the listener priorities.
QEL_CVAR_SHARED_DECLARE(std::string, qel_fps_overlay_key);

namespace {

// What the neighbours were asked and did.
struct Seen {
  // The tests use 0 for no frame-rate overlay and 1 for one that keeps the layer updating.
  int overlay_mode = 0;
  bool subtitles = false;
  bool invite_waiting = false;
  // One entry per hotkey action in the order they ran, so comparing the whole list also catches an
  // action that ran twice.
  std::vector<std::string> actions;
  int overlay_draws = 0;
  int subtitle_draws = 0;
};
// The stub callbacks capture nothing and reach this record by name, so SetUp replaces it before
// each test.
Seen seen;

class OverlayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the context initialises; the final 1 replaces any value already in the
    // environment.
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    context_ = std::make_unique<rex::ui::SDLWindowedAppContext>();
    ASSERT_TRUE(context_->Initialize());
    window_ = rex::ui::Window::Create(*context_, "game", 1920, 1080);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use window_ without
    // checking it.
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    seen = Seen{};
    // The host is given the address of the key setting, which lets the hotkey test rebind it with
    // Store alone, without installing the neighbours again.
    neighbours_.debug_menu_key = &debug_key_;
    neighbours_.debug_toggle = [] { seen.actions.push_back("debug"); };
    neighbours_.overlay_mode = [] { return seen.overlay_mode; };
    neighbours_.cycle_overlay_mode = [] { seen.actions.push_back("fps"); };
    neighbours_.draw_overlay = [] { ++seen.overlay_draws; };
    neighbours_.players_key = &players_key_;
    neighbours_.toggle_players = [] { seen.actions.push_back("players"); };
    neighbours_.invite_accept_key = &invite_key_;
    neighbours_.has_pending_invite = [] { return seen.invite_waiting; };
    neighbours_.accept_latest_invite = [] { seen.actions.push_back("accept"); };
    neighbours_.subtitles_need_draw = [] { return seen.subtitles; };
    neighbours_.draw_subtitles = [] { ++seen.subtitle_draws; };
    qel::perf::SetOverlayNeighbours(neighbours_);
    qel::perf::Attach(window_.get(), nullptr);
  }

  // A frame end of the renderer; true when it posted an update, which then runs.
  bool FrameEnd() {
    const bool posted = qel::perf::OnFrame();
    context_->ExecutePendingFunctionsFromUIThread();
    return posted;
  }
  // Sends a press and then its release, and returns whether the press was handled. The repeat flag
  // marks the press only; the release's own result is dropped.
  bool Key(uint32_t key, bool repeat = false) {
    rex::ui::KeyEvent event;
    event.virtual_key = key;
    event.is_repeat = repeat;
    window_->DeliverKey(event, true);
    rex::ui::KeyEvent up;
    up.virtual_key = key;
    window_->DeliverKey(up, false);
    return event.handled;
  }
  // Counts the frames as DrawFrames visits them and keeps the draw count of the wanted one. The
  // result is 0 both for an empty frame and for a slot that was not visited. Slot 0 is the overlay
  // layer's.
  size_t FrameDraws(int wanted) {
    size_t draws = 0;
    int slot = 0;
    qel::gpu::overlay::DrawFrames(
        [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap&) {
          if (slot++ == wanted)
            draws = frame.draws.size();
        });
    return draws;
  }

  // Declared before window_, so it is destroyed after the window that was created on it.
  std::unique_ptr<rex::ui::SDLWindowedAppContext> context_;
  std::unique_ptr<rex::ui::Window> window_;
  qel::perf::OverlayNeighbours neighbours_;
  qel::cvars::Shared<std::string> debug_key_{"F1"};
  qel::cvars::Shared<std::string> players_key_{"F8"};
  qel::cvars::Shared<std::string> invite_key_{"F6"};
};

TEST_F(OverlayHostTest, EachNeedOfTheOverlayLayerStartsAndStopsUpdates) {
  struct Case {
    const char* name;
    void (*set)(bool on);
    int* draws;  // what the overlay layer then draws, if anything of its own
  };
  const Case cases[] = {
      {"frame-rate overlay", [](bool on) { seen.overlay_mode = on ? 1 : 0; }, &seen.overlay_draws},
      {"subtitles", [](bool on) { seen.subtitles = on; }, nullptr},
      {"online co-op", [](bool on) { qel::shared::SetOnlineCoopActive(on); }, nullptr},
      {"overlay slot",
       [](bool on) {
         qel::perf::SetAchievementOverlay(on ? std::function<bool()>([] { return true; })
                                             : std::function<bool()>());
       },
       nullptr},
  };
  // With no need set, a frame end posts nothing; each case below must return to this state before
  // the next one starts.
  EXPECT_FALSE(FrameEnd());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(true);
    const int before = c.draws ? *c.draws : 0;
    EXPECT_TRUE(FrameEnd());
    // The second frame end shows that updates go on for as long as the need lasts, not just when
    // it changes.
    EXPECT_TRUE(FrameEnd());
    if (c.draws) {
      EXPECT_EQ(*c.draws, before + 2);
    }
    c.set(false);
    EXPECT_TRUE(FrameEnd());  // one more update takes the layer down
    // The last published frame must be emptied, or the renderer would go on drawing the old
    // picture once updates stop.
    EXPECT_EQ(FrameDraws(0), 0u);
    EXPECT_FALSE(FrameEnd());
  }
  // Subtitles are drawn on every overlay frame while the layer is up.
  qel::shared::SetOnlineCoopActive(true);
  FrameEnd();
  EXPECT_GT(seen.subtitle_draws, 0);
}

TEST_F(OverlayHostTest, AtMostOneUpdateWaitsWhateverTheFrameRate) {
  qel::shared::SetOnlineCoopActive(true);
  // Calls OnFrame directly because FrameEnd would run the queue. The first call posts, the next
  // two find that update still waiting, and running it lets the fourth post again.
  EXPECT_TRUE(qel::perf::OnFrame());
  EXPECT_FALSE(qel::perf::OnFrame());
  EXPECT_FALSE(qel::perf::OnFrame());
  context_->ExecutePendingFunctionsFromUIThread();
  EXPECT_TRUE(qel::perf::OnFrame());
}

TEST_F(OverlayHostTest, AnEmptySlotCallbackClearsTheSlotAtOnce) {
  int calls = 0;
  // Returns true on every call, so the slot would stay in use by itself; only the empty callback
  // set below can end it.
  qel::perf::SetInviteOverlay([&] { return ++calls > 0; });
  EXPECT_TRUE(FrameEnd());
  EXPECT_EQ(calls, 1);
  qel::perf::SetInviteOverlay({});
  EXPECT_TRUE(FrameEnd());  // the update that finds nothing left
  EXPECT_FALSE(FrameEnd());
  // Still 1: the update that takes the layer down does not call the replaced callback.
  EXPECT_EQ(calls, 1);
}

TEST_F(OverlayHostTest, HotkeysActInTableOrderAndOnlyOncePerPress) {
  struct Case {
    const char* name;
    std::string debug, fps, players, invite;
    bool invite_waiting;
    uint32_t key;
    bool handled;
    std::vector<std::string> actions;
  };
  // Keys are virtual key codes with 0x70 as F1, so 0x72 is F3. With both the menu and the
  // frame-rate overlay on F3, only "debug" is recorded.
  const std::vector<Case> cases = {
      {"menu", "F1", "F2", "F8", "F6", false, 0x70, true, {"debug"}},
      {"frame-rate overlay", "F1", "F2", "F8", "F6", false, 0x71, true, {"fps"}},
      {"players", "F1", "F2", "F8", "F6", false, 0x77, true, {"players"}},
      {"invite waiting", "F1", "F2", "F8", "F6", true, 0x75, true, {"accept"}},
      {"no invite: the key passes on", "F1", "F2", "F8", "F6", false, 0x75, false, {}},
      {"same key twice: the first acts", "F3", "F3", "F8", "F6", false, 0x72, true, {"debug"}},
      {"empty frame-rate key", "F1", "", "F8", "F6", false, 0x71, false, {}},
      {"unbound key", "F1", "F2", "F8", "F6", false, 0x41, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug_key_.Store(c.debug);
    // The frame-rate key has no pointer in neighbours_; it is set through the shared setting
    // declared at the top.
    FLAGS_qel_fps_overlay_key_storage_().Store(c.fps);
    players_key_.Store(c.players);
    invite_key_.Store(c.invite);
    seen.invite_waiting = c.invite_waiting;
    seen.actions.clear();
    EXPECT_EQ(Key(c.key), c.handled);
    EXPECT_EQ(Key(c.key, true), c.handled);  // a held hotkey's repeats are handled, do nothing
    // Two presses were delivered, yet the list holds one action at most, since the repeat adds
    // none.
    EXPECT_EQ(seen.actions, c.actions);
  }
}

TEST_F(OverlayHostTest, PortWindowImGuiGetsTheKeysThatTheBlockerKeepsFromTheGame) {
  qel::menu::OpenWindow(
      "debug", [] { return true; }, true);
  FrameEnd();
  ASSERT_TRUE(qel::menu::AnyWindowOpen());
  rex::ui::KeyEvent w;
  w.virtual_key = 'W';
  window_->DeliverKey(w, true);
  EXPECT_TRUE(w.handled);
  rex::ui::KeyEvent f1;
  f1.virtual_key = 0x70;
  window_->DeliverKey(f1, true);
  EXPECT_TRUE(f1.handled);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  // ImGui reads key state from the current context, so the port windows' context is made current
  // for the two reads and the previous one is restored before any check.
  ImGui::SetCurrentContext(qel::perf::PortWindowDrawer()->context());
  const bool w_seen = ImGui::IsKeyDown(ImGuiKey_W);
  const bool f1_seen = ImGui::IsKeyDown(ImGuiKey_F1);
  ImGui::SetCurrentContext(previous);
  EXPECT_TRUE(w_seen);    // offered at 64 before the blocker at 48
  EXPECT_FALSE(f1_seen);  // handled at 100
  EXPECT_EQ(seen.actions, (std::vector<std::string>{"debug"}));
}

// The network panel's lines, as ImGui's text log of the overlay frame catches them: the
// frame-rate overlay's turn starts the log into a file, the panel's own end closes it.
TEST_F(OverlayHostTest, NetworkPanelTellsThePingAndTheDesyncsInThePortsLanguage) {
  struct Case {
    const char* name;
    int ping;
    uint32_t desyncs;
    bool russian;
    const char* ping_line;
    const char* desync_line;
  };
  // A ping of -1 must print a dash in place of a number, while the desync count is still shown.
  const Case cases[] = {
      {"measured", 42, 0, false, "Ping  42 ms", "Desyncs  0"},
      {"too old", -1, 3, false, "Ping  —", "Desyncs  3"},
      {"Russian", 7, 2, true, "Пинг  7 мс", "Рассинхроны  2"},
  };
  qel::test::TempDir temp;
  // Static, like current below, so that the callbacks can use them without capturing anything.
  static std::string log_path;
  log_path = (temp.path() / "panel.txt").string();
  static const Case* current = nullptr;
  neighbours_.overlay_mode = [] { return 1; };
  neighbours_.draw_overlay = [] { ImGui::LogToFile(-1, log_path.c_str()); };
  qel::shared::SetOnlineCoopActive(true);
  neighbours_.partner_ping_ms = [] { return current->ping; };
  neighbours_.desync_report_count = [] { return current->desyncs; };
  qel::perf::SetOverlayNeighbours(neighbours_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    FLAGS_qel_game_language_storage_().Store(c.russian ? "ru" : "en");
    // ImGui appends to its log file, so without this an earlier case's lines could satisfy the
    // searches below.
    std::filesystem::remove(log_path);
    FrameEnd();
    const std::string logged = qel::test::ReadFile(log_path);
    EXPECT_NE(logged.find(c.ping_line), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.desync_line), std::string::npos) << logged;
  }
}

// The overlay frames are drawn by the overlay updates alone: the window's own paints leave the
// port windows and the overlay layer alone.
TEST_F(OverlayHostTest, PortWindowsAndTheOverlayLayerDrawOncePerOverlayUpdate) {
  seen.overlay_mode = 1;
  seen.subtitles = true;
  int window_draws = 0;
  qel::menu::OpenWindow(
      "debug", [&] { return ++window_draws > 0; }, true);
  // One update draws both once. The two paints leave the counts at 1, and the next update brings
  // them to 2.
  EXPECT_TRUE(FrameEnd());
  EXPECT_EQ(window_draws, 1);
  EXPECT_EQ(seen.subtitle_draws, 1);
  window_->Paint();
  window_->Paint();
  EXPECT_EQ(window_draws, 1);
  EXPECT_EQ(seen.subtitle_draws, 1);
  EXPECT_TRUE(FrameEnd());
  EXPECT_EQ(window_draws, 2);
  EXPECT_EQ(seen.subtitle_draws, 2);
  // The frame-rate panel waits under an open window.
  EXPECT_EQ(seen.overlay_draws, 0);
}

TEST_F(OverlayHostTest, OnlyTheHotkeysThePortWindowsAndTheBlockerListen) {
  // Highest priority first: the hotkeys at 100 and the blocker at 48 listen from Attach on. The
  // port windows' ImGui joins between them at 64 only once a window is open.
  EXPECT_EQ(rex_standin::InputListenerPriorities(*window_), (std::vector<int32_t>{100, 48}));
  qel::shared::SetOnlineCoopActive(
      true);  // the overlay layer comes up and gives its input back at once
  FrameEnd();
  EXPECT_EQ(rex_standin::InputListenerPriorities(*window_), (std::vector<int32_t>{100, 48}));
  qel::menu::OpenWindow(
      "players", [] { return true; }, true);
  FrameEnd();
  EXPECT_EQ(rex_standin::InputListenerPriorities(*window_), (std::vector<int32_t>{100, 64, 48}));
}

}  // namespace
