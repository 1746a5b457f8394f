// The application framework in the test process: the log capture, the window's fullscreen and
// input-active rules, the overlay binds, and the orderly teardown.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/log_capture.h>
#include <rex/runtime.h>
#include <rex/ui/imgui_drawer.h>
#include <rex/ui/keybinds.h>
#include <rex/ui/presenter.h>
#include <spdlog/logger.h>
#include <standin/rex_image.h>
#include <tarnrecomp_pch.h>
#include <title/game_main.h>

#include <string>
#include <vector>

#include "rex_app.h"
#include "support/temp_dir.h"

namespace {

TEST(LogCapture, KeepsTheLast2048LinesAndCountsThemAll) {
  auto sink = std::make_shared<rex::LogCaptureSink>();
  sink->set_pattern("%v");
  spdlog::logger logger("core", sink);
  for (int i = 0; i < 2049; ++i)
    logger.info("line {}", i);
  EXPECT_EQ(sink->valid_count(), 2048u);
  EXPECT_EQ(sink->total_count(), 2049u);
  std::vector<std::string> lines;
  sink->ForEachLine([&](const rex::LogCaptureSink::Entry& e) { lines.push_back(e.text); });
  ASSERT_EQ(lines.size(), 2048u);
  EXPECT_EQ(lines.front(), "line 1");  // the 2049th line took the first one's place
  EXPECT_EQ(lines.back(), "line 2048");
}

TEST(LogCapture, DropsTrailingLineBreaksOnlyAndKeepsLevelAndCategory) {
  auto sink = std::make_shared<rex::LogCaptureSink>();
  sink->set_pattern("%v");
  spdlog::logger logger("gpu", sink);
  logger.warn("crlf\r\n");
  logger.info("several\n\r\n\n");
  logger.info("in\nside\r");
  logger.info("");
  std::vector<rex::LogCaptureSink::Entry> entries;
  sink->ForEachLine([&](const rex::LogCaptureSink::Entry& e) { entries.push_back(e); });
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].text, "crlf");
  EXPECT_EQ(entries[0].level, spdlog::level::warn);
  EXPECT_EQ(entries[0].logger, "gpu");
  EXPECT_EQ(entries[1].text, "several");
  EXPECT_EQ(entries[2].text, "in\nside");
  EXPECT_EQ(entries[3].text, "");
}

// A framework application without the port's hooks, optionally with an ImGui layer (through
// the fallback drawer, as a graphics system without presenter has none).
class TestApp final : public rex::ReXApp {
 public:
  TestApp(rex::ui::WindowedAppContext& context, bool overlays)
      : rex::ReXApp(context, "testapp", PPCImageConfig, ""), overlays_(overlays) {}

  std::unique_ptr<rex::ui::ImmediateDrawer> CreateFallbackDrawer() override {
    return overlays_ ? std::make_unique<rex::ui::ImmediateDrawer>() : nullptr;
  }
  void ConfigurePaths(rex::PathConfig& paths) override {
    if (!game_root.empty())
      paths.game_data_root = game_root;
  }
  void OnTeardown() override {
    steps.push_back(std::string("teardown: binds ") +
                    (rex::ui::IsBindRegistered("bind_console") ? "registered" : "gone") +
                    ", window " + (window() ? "there" : "gone") + ", runtime " +
                    (runtime() ? "there" : "gone"));
  }
  void OnModuleExit(rex::system::XThread*) override { steps.push_back("module exit"); }

  std::filesystem::path game_root;
  std::vector<std::string> steps;

 private:
  bool overlays_;
};

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(context_.Initialize());
  }
  void Press(rex::ReXApp& app, uint32_t virtual_key) {
    rex::ui::KeyEvent key;
    key.virtual_key = virtual_key;
    app.window()->DeliverKey(key, true);
  }
  rex::ui::SDLWindowedAppContext context_;
};

TEST_F(FrameworkTest, FullscreenFollowsTheSettingForExactlyOneYesAndTrue) {
  TestApp app(context_, false);
  ASSERT_TRUE(app.SetupPresentation());
  ASSERT_NE(app.window(), nullptr);
  EXPECT_EQ(app.window()->title(), "testapp [rexglue-v0.10.0.8-dev.g1406e1b-Release]");
  EXPECT_FALSE(app.window()->IsFullscreen());
  // The value texts, compared exactly.
  const struct {
    const char* text;
    bool fullscreen;
  } cases[] = {{"1", true},    {"on", false}, {"yes", true},  {"TRUE", false},
               {"true", true}, {"0", false},  {"Yes", false}, {"true ", false}};
  for (const auto& c : cases) {
    app.OnFullscreenSetting(c.text);
    EXPECT_EQ(app.window()->IsFullscreen(), c.fullscreen) << c.text;
  }
  // And through the settings registry while the program runs.
  rex::cvar::SetFlagByName("fullscreen", "true");
  EXPECT_TRUE(app.window()->IsFullscreen());
  rex::cvar::SetFlagByName("fullscreen", "false");
  EXPECT_FALSE(app.window()->IsFullscreen());
  app.StopApp();
}

TEST_F(FrameworkTest, InputCountsOnlyForAnOpenFocusedWindowWithoutAnOverlayHoldingTheMouse) {
  TestApp app(context_, true);
  ASSERT_TRUE(app.SetupPresentation());
  ASSERT_NE(app.imgui_drawer(), nullptr);
  EXPECT_TRUE(app.InputActive());  // open, focused, no overlay open

  app.window()->DeliverFocus(false);
  EXPECT_FALSE(app.InputActive());
  app.window()->DeliverFocus(true);
  EXPECT_TRUE(app.InputActive());

  Press(app, 0x72);  // F3: the debug overlay opens
  ASSERT_TRUE(app.DebugOverlayOpen());
  app.window()->Paint();
  EXPECT_TRUE(app.InputActive());  // the mouse is not over it

  // The mouse over the overlay: ImGui wants it, so the game does not get it.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(app.imgui_drawer()->context());
  ImGui::GetIO().MousePos = ImVec2(20, 20);
  ImGui::SetCurrentContext(previous);
  app.window()->Paint();
  app.window()->Paint();
  EXPECT_FALSE(app.InputActive());

  Press(app, 0x72);  // F3 again closes it
  EXPECT_FALSE(app.DebugOverlayOpen());
  EXPECT_TRUE(app.InputActive());

  app.window()->RequestClose();
  EXPECT_FALSE(app.InputActive());
  app.StopApp();
}

TEST_F(FrameworkTest, OverlayBindsExistOnlyWithAnImGuiLayerAndToggleTheirDialogs) {
  {
    TestApp bare(context_, false);
    ASSERT_TRUE(bare.SetupPresentation());
    EXPECT_EQ(bare.imgui_drawer(), nullptr);
    EXPECT_FALSE(rex::ui::IsBindRegistered("bind_debug_overlay"));
    bare.StopApp();
  }
  TestApp app(context_, true);
  ASSERT_TRUE(app.SetupPresentation());
  for (const char* bind :
       {"bind_debug_overlay", "bind_console", "bind_settings", "bind_achievements"})
    EXPECT_TRUE(rex::ui::IsBindRegistered(bind)) << bind;
  EXPECT_EQ(rex::cvar::GetFlagByName("keybind_console"), "Backtick");

  Press(app, 0xC0);  // Backtick
  Press(app, 0x73);  // F4
  EXPECT_TRUE(app.ConsoleOpen());
  EXPECT_TRUE(app.SettingsOpen());
  Press(app, 0x76);  // F7: no runtime yet, so no achievements overlay
  EXPECT_FALSE(app.AchievementsOverlayOpen());
  app.window()->Paint();  // the open dialogs draw
  Press(app, 0xC0);
  EXPECT_FALSE(app.ConsoleOpen());
  app.StopApp();
  EXPECT_FALSE(rex::ui::IsBindRegistered("bind_console"));
}

TEST_F(FrameworkTest, StopAppAfterAFailedStartStillUnregistersTheBinds) {
  TestApp app(context_, true);
  app.StopApp();
  ASSERT_EQ(app.steps.size(), 1u);
  EXPECT_EQ(app.steps[0], "teardown: binds gone, window gone, runtime gone");
  EXPECT_FALSE(rex::ui::IsBindRegistered("bind_settings"));
}

TEST_F(FrameworkTest, AFinishedTitleEndsTheLoopAndStopAppTearsDownInOrder) {
  qel::test::TempDir dir;
  rex_standin::ImageFile image;
  image.title_id = title::kDemoTitleId;
  image.entry_point = title::kTitleEntry;
  std::filesystem::create_directories(dir / "game");
  ASSERT_TRUE(rex_standin::WriteImageFile(dir / "game" / "default.xex", image));
  rex::cvar::SetFlagByName("standin_title_frames", "3");
  rex::cvar::SetFlagByName("standin_title_frame_ms", "0");
  rex::cvar::SetFlagByName("user_data_root", (dir / "user").string());

  TestApp app(context_, true);
  app.game_root = dir / "game";
  ASSERT_TRUE(app.StartApp());
  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  context_.ExecutePendingFunctionsFromUIThread(false);
  ASSERT_NE(rex::Runtime::instance(), nullptr);
  app.StopApp();
  ASSERT_EQ(app.steps.size(), 2u);
  EXPECT_EQ(app.steps[0], "module exit");
  // The teardown hook comes first, before the binds, the window and the runtime go.
  EXPECT_EQ(app.steps[1], "teardown: binds registered, window there, runtime there");
  EXPECT_EQ(app.window(), nullptr);
  EXPECT_EQ(app.runtime(), nullptr);
  EXPECT_EQ(rex::Runtime::instance(), nullptr);
  EXPECT_FALSE(rex::ui::IsBindRegistered("bind_debug_overlay"));
}

}  // namespace
