// The menu tests' kit: guest memory with a UE3 world and the menu stage, a game window in front on
// SDL's offscreen driver whose client area is a chosen size at the desktop's origin, the cursor,
// a millisecond clock the test moves (GetTickCount and GetTickCount64), the menu mouse's state
// back at its start, and a pad record for the polls.
#pragma once

#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_input.h>
#include <standin/win32_input.h>
#include <standin/win32_windows.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/menu_stage.h>
#include <title/scripting.h>
#include <title/ue3_world.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/shared_state.h"
#include "guest/guest_memory.h"
#include "guest/ue3_objects_seam.h"
#include "menus/menu_mouse_settings.h"
#include "menus/menu_movies.h"
#include "menus/menu_poll.h"
#include "menus/menus_seam.h"

namespace menus_test {

inline uint64_t tick_ms = 0;
inline uint64_t Ticks() {
  return tick_ms;
}

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(env_.ok());
    ASSERT_TRUE(world_.ok());
    ASSERT_TRUE(stage_.ok());
    qel::ue3::seam::ClearCaches();
    qel::menumouse::seam::ResetAll();
    tick_ms = 0x100000000ull + 1000;
    win32_standin::SetTickCountSource(&Ticks);
    win32_standin::SetDoubleClickTime(500);
    ASSERT_TRUE(context_.Initialize());
    window_ = rex::ui::Window::Create(context_, "game");
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    SetClient(1280, 720);
    qel::menumouse::SetWindow(window_.get());
    qel::menumouse::NotePadPollThread();
    qel::shared::SetRenderSize({1280, 720});
    rex_standin::SetInputState({});
    pad_ = env_.Alloc(16);
    stage_.PlaceCanary();
  }

  void TearDown() override {
    title::ClearScripts();
    qel::menumouse::seam::ResetAll();
    qel::ue3::seam::ClearCaches();
    win32_standin::SetTickCountSource(nullptr);
    win32_standin::ReleaseAllKeys();
    win32_standin::SetForegroundWindowHandle(0);
    qel::shared::SetRenderSize({1280, 720});
    FLAGS_qel_menu_mouse_storage_().Store(true);
    FLAGS_qel_menu_mouse_debug_storage_().Store(false);
  }

  PPCContext& ctx() { return env_.context(); }
  uint8_t* base() { return env_.base(); }
  HWND hwnd() const { return (HWND) reinterpret_cast<uintptr_t>(window_->native_handle()); }

  // The window's client area at the desktop's origin, the window in front.
  void SetClient(LONG width, LONG height) {
    win32_standin::WindowGeometry geometry;
    geometry.window = {0, 0, width, height};
    geometry.clientWidth = width;
    geometry.clientHeight = height;
    win32_standin::SetWindowGeometry(hwnd(), geometry);
    win32_standin::SetForegroundWindowHandle(hwnd());
  }
  void Cursor(LONG x, LONG y) { win32_standin::SetCursorPosition(x, y); }
  void Advance(uint64_t ms) { tick_ms += ms; }
  void Key(uint32_t key, bool down) { win32_standin::SetKeyDown(key, down); }

  // The game's pad state as its poll left it, then one poll of the keyboard user; the stages
  // see the poll go by. Returns the buttons.
  uint16_t Poll(uint16_t game_buttons = 0, uint64_t r3 = 0) {
    for (uint32_t i = 0; i < 16; ++i)
      qel::guest::Write8(base(), pad_ + i, 0);
    qel::guest::Write16(base(), pad_ + 4, game_buttons);
    ctx().r3.u64 = r3;
    qel::menumouse::OnPadPoll(ctx(), base(), pad_);
    for (title::fixtures::MovieStage* stage : stages_)
      stage->Poll();
    Advance(16);
    return qel::guest::Read16(base(), pad_ + 4);
  }

  title::fixtures::MovieStage& AddMovie(std::string_view name, uint32_t width = 1280,
                                        uint32_t height = 720, uint8_t on_top = 1) {
    title::fixtures::MovieStage& stage = stage_.AddMenuMovie(name, width, height, on_top);
    stages_.push_back(&stage);
    return stage;
  }

  title::fixtures::GuestEnv env_;
  title::fixtures::Ue3World world_{env_};
  title::fixtures::MenuStage stage_{env_, world_};
  std::vector<title::fixtures::MovieStage*> stages_;
  rex::ui::SDLWindowedAppContext context_;
  std::unique_ptr<rex::ui::Window> window_;
  uint32_t pad_ = 0;
};

}  // namespace menus_test
