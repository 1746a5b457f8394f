// The simulation tests' kit: guest memory with the game's engine, players and UE3 world, the
// game viewport and its menu movies, a millisecond clock the test moves, and a game window of a
// chosen client size on the Windows stand-in.
#pragma once

#include <gtest/gtest.h>
#include <standin/win32_input.h>
#include <standin/win32_windows.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/game_view.h>
#include <title/scripting.h>
#include <title/ue3_world.h>
#include <windows.h>

#include <cstdint>

#include "base/shared_state.h"

namespace sim_test {

inline uint64_t tick_ms = 1000000;
inline uint64_t Ticks() {
  return tick_ms;
}

// A window handle that only the geometry table knows.
inline HWND FakeWindow() {
  return (HWND)0x5151;
}
// The same window as the runtime hands it out.
inline void* FakeWindowHandle() {
  return reinterpret_cast<void*>(uintptr_t{0x5151});
}

inline void SetClientSize(HWND window, LONG width, LONG height, bool minimised = false) {
  win32_standin::WindowGeometry geometry;
  geometry.window = {0, 0, width, height};
  geometry.clientWidth = width;
  geometry.clientHeight = height;
  geometry.iconic = minimised;
  win32_standin::SetWindowGeometry(window, geometry);
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    ASSERT_TRUE(world_.ok());
    ASSERT_TRUE(players_.ok());
    ASSERT_TRUE(view_.ok());
    win32_standin::SetTickCountSource(&Ticks);
  }
  void TearDown() override {
    title::ClearScripts();
    win32_standin::SetTickCountSource(nullptr);
  }

  PPCContext& ctx() { return env_.context(); }
  uint8_t* base() { return env_.base(); }

  title::fixtures::GuestEnv env_;
  title::fixtures::Ue3World world_{env_};
  title::fixtures::GamePlayers players_{env_, world_};
  title::fixtures::GameView view_{env_};
};

}  // namespace sim_test
