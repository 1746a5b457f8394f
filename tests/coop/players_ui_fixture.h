// The players window and the invite cards over a game window on SDL's offscreen driver, with the
// presence service under the test's clock and the Ferrowind lobby's stand-in on loopback: key,
// character and mouse events go to the window as a player's would, and each frame is one frame
// end of the renderer followed by the UI thread's turn. The layout helpers give where the window
// puts its parts at a 1080-line viewport (one unit a pixel).
#pragma once

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_ui.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "coop/invite_settings.h"
#include "coop/invites.h"
#include "coop/players_window.h"
#include "gpu/renderer/overlay_drawer.h"
#include "online/lobby_standin.h"
#include "online/online_mode.h"
#include "online/online_mode_seam.h"
#include "presence_fixture.h"
#include "support/overlay_raster.h"
#include "ui/overlay_host.h"
#include "ui/overlay_neighbours.h"
#include "ui/port_windows.h"

namespace qel::invite::testing {

inline constexpr uint32_t kVkF8 = 0x77;
inline constexpr uint32_t kVkEnter = 0x0D;
inline constexpr uint32_t kVkEscape = 0x1B;
inline constexpr uint32_t kVkTab = 0x09;

class PlayersUiTest : public PresenceTest {
 protected:
  static void SetUpTestSuite() {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    context_ = new rex::ui::SDLWindowedAppContext();
    ASSERT_TRUE(context_->Initialize());
    window_ = rex::ui::Window::Create(*context_, "game", 1920, 1080).release();
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    window_->DeliverFocus(true);
    perf::OverlayNeighbours overlay;
    overlay.players_key = &FLAGS_qel_players_key_storage_();
    overlay.toggle_players = TogglePlayers;
    overlay.invite_accept_key = &FLAGS_qel_invite_accept_key_storage_();
    overlay.has_pending_invite = HasPendingInvite;
    overlay.accept_latest_invite = AcceptLatestInvite;
    perf::SetOverlayNeighbours(overlay);
    perf::Attach(window_, nullptr);
    lobby_ = &zq::testing::LobbyStandIn::Start();
    rex::cvar::SetFlagByName("qel_net_mode", "ferrowind");
    rex::cvar::SetFlagByName("qel_ferrowind_server", "127.0.0.1:" + std::to_string(lobby_->Port()));
    rex::cvar::SetFlagByName("net_bind_ip", "127.0.0.6");
    zq::SetTunnelPorts({0, 0, 0});
    zq::StartOnlineServices();
    ASSERT_TRUE(zq::LobbyEnabled());
    // Animations go by in a few frames.
    rex_standin::SetImGuiFrameStep(0.05f);
  }

  void SetUp() override {
    PresenceTest::SetUp();
    rex::cvar::SetFlagByName("qel_invite_accept_key", "F6");
    rex::cvar::SetFlagByName("qel_players_key", "F8");
    window_->DeliverResize(1920, 1080);
    // What other tests of this process left in the process-wide state.
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.peers.clear();
    state.extra_ends.clear();
    state.outgoing_invites.clear();
    state.incoming_invites.clear();
    state.own_game = HostedGame{};
    state.recent.clear();
    state.recent_loaded = true;
    state.lobby_status.clear();
    state.found_names.clear();
    state.rooms.clear();
    state.rooms_received = false;
    state.joins.clear();
    state.join_accepted = false;
  }

  void TearDown() override {
    // Closes whatever is open and lets the refresh thread end.
    if (std::shared_ptr<PlayersWindow> window = CurrentWindow())
      window->close_requested.store(true);
    for (int i = 0; i < 12 && menu::AnyWindowOpen(); ++i)
      Frame();
    {
      PresenceState& state = Presence();
      std::lock_guard lock(state.mutex);
      state.window_open = false;
      state.incoming_invites.clear();
    }
    perf::SetInviteOverlay(nullptr);
    WaitFor([] {
      PresenceState& state = Presence();
      std::lock_guard lock(state.mutex);
      return !state.refresh_running;
    });
    Frame();
  }

  // One frame end of the renderer, then the UI thread's turn.
  static void Frame() {
    perf::OnFrame();
    context_->ExecutePendingFunctionsFromUIThread();
  }
  static void Frames(int count) {
    for (int i = 0; i < count; ++i)
      Frame();
  }
  // Frames until the test holds; false after a generous patience.
  static bool FramesUntil(const std::function<bool()>& test) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      Frame();
      if (test())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  static bool WaitFor(const std::function<bool()>& test) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (test())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  static void Key(uint32_t virtual_key) {
    rex::ui::KeyEvent down;
    down.virtual_key = virtual_key;
    window_->DeliverKey(down, true);
    Frame();
    rex::ui::KeyEvent up;
    up.virtual_key = virtual_key;
    window_->DeliverKey(up, false);
    Frame();
  }
  static void Type(const std::string& text) {
    for (char c : text) {
      rex::ui::KeyEvent event;
      event.virtual_key = static_cast<uint8_t>(c);
      window_->DeliverCharacter(event);
    }
    Frame();
  }
  // A fresh event for each delivery: a listener's "handled" must not carry over.
  static void Mouse(int kind, float x, float y) {
    rex::ui::MouseEvent event;
    event.x = static_cast<int32_t>(x);
    event.y = static_cast<int32_t>(y);
    event.button = 1;
    window_->DeliverMouse(event, kind);
  }
  static void Click(float x, float y) {
    Mouse(1, x, y);
    Frame();
    Mouse(0, x, y);
    Frame();
    Mouse(2, x, y);
    Frame();
    // The pointer leaves, so no hover light stays on.
    Mouse(1, 2, 2);
  }
  static void KeyEdge(uint32_t virtual_key, bool down) {
    rex::ui::KeyEvent event;
    event.virtual_key = virtual_key;
    window_->DeliverKey(event, down);
  }

  static bool WindowOpen() {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    return state.window_open;
  }

  // The layout at a 1920x1080 viewport, once the window has faded in.
  struct Layout {
    float X0 = 350, X1 = 1570, Y0 = 85, Y1 = 955;
    float tabs_y = 157;
    float content_top = 224;  // the tabs' top y
    float left = 376, right = 1538;
    // The find row's field, given the y of the find section's header.
    float FieldX() const { return left + 18 + 210; }
    // The INVITE (or AGAIN) and JOIN buttons' centre of a card at y.
    float ButtonX() const { return right - 14 - 90; }
  };

  // Both overlay frames rasterised over the game's colour, at the window's size.
  static void Rasterise(qel::test::Picture pictures[2], uint32_t game_colour) {
    const uint32_t width = window_->GetPixelWidth(), height = window_->GetPixelHeight();
    pictures[0] = qel::test::Picture(width, height, game_colour);
    pictures[1] = qel::test::Picture(width, height, game_colour);
    int slot = 0;
    qel::gpu::overlay::DrawFrames(
        [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap& textures) {
          if (slot < 2)
            qel::test::RasteriseFrame(frame, textures, &pictures[slot]);
          ++slot;
        });
  }

  static inline rex::ui::SDLWindowedAppContext* context_ = nullptr;
  static inline rex::ui::Window* window_ = nullptr;
  static inline zq::testing::LobbyStandIn* lobby_ = nullptr;
};

}  // namespace qel::invite::testing
