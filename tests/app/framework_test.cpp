// The application framework in the test process: the log capture, the window's fullscreen and
// input-active rules, the overlay binds, and the orderly teardown.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/filesystem.h>
#include <rex/kernel_state.h>
#include <rex/log_capture.h>
#include <rex/runtime.h>
#include <rex/system/graphics_system.h>
#include <rex/ui/imgui_drawer.h>
#include <rex/ui/keybinds.h>
#include <rex/ui/presenter.h>
#include <spdlog/logger.h>
#include <standin/rex_image.h>
#include <standin/rex_ui.h>
#include <tarnrecomp_pch.h>
#include <title/game_main.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "rex_app.h"
#include "support/temp_dir.h"

namespace {

// Drives the application framework from construction to teardown and checks what it logs, which
// hooks it calls and in what order. TestApp overrides the framework's hooks so that they record
// into its own fields; the fixture FrameworkTest brings up the UI context, and RunTest adds a
// content folder. A full run goes through StartApp, the main message loop, the functions still
// pending for the UI thread and then StopApp, which does the teardown. Settings and environment
// variables belong to the whole process and the fixtures do not restore them, so values set by one
// test can still be there in the next.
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
  // The pattern %v is spdlog's bare message text, without time or level, so the stored text can be
  // compared whole.
  sink->set_pattern("%v");
  spdlog::logger logger("gpu", sink);
  logger.warn("crlf\r\n");
  logger.info("several\n\r\n\n");
  // The line break in the middle is content and stays; only the final \r goes. The empty message
  // after it must still make an entry of its own.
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
// A graphics system without presentation (as the port's native one is), with a set-up status of
// the test's choice, that records the shader-storage call.
struct FakeGraphics final : rex::system::IGraphicsSystem {
  // The calls vector is borrowed and has to outlive the last call. TestApp passes its own steps,
  // and a derived class's members are destroyed before its base, so StopApp has to shut the
  // graphics down while the app still exists.
  explicit FakeGraphics(uint32_t status, std::vector<std::string>* calls)
      : status(status), calls(calls) {}
  // This status answers the presentation step, while guest_status answers the later runtime step.
  // Keeping them apart lets a test pass the first and fail the second.
  uint32_t Setup(rex::ui::WindowedAppContext*) override { return status; }
  uint32_t SetupGuestGpu(rex::runtime::FunctionDispatcher*, rex::system::KernelState*) override {
    calls->push_back("guest gpu");
    return guest_status;
  }
  void Shutdown() override { calls->push_back("shutdown"); }
  rex::system::GraphicsProvider* GetProvider() override { return nullptr; }
  rex::ui::Presenter* GetPresenter() override { return nullptr; }
  void InitializeShaderStorage(const std::filesystem::path& root, uint32_t title_id,
                               bool blocking) override {
    // Only the last part of the storage root is recorded, so the text does not depend on the
    // temporary folder: an id of 0x51454C01 with a root ending in "cache" gives "storage 51454C01
    // cache true".
    calls->push_back(
        fmt::format("storage {:08X} {} {}", title_id, root.filename().string(), blocking));
  }
  uint32_t status;
  uint32_t guest_status = 0;  // the runtime's set-up fails with it
  std::vector<std::string>* calls;
};

// An overlay drawer that draws nowhere.
class DiscardingDrawer final : public rex::ui::ImmediateDrawer {
 public:
  std::unique_ptr<rex::ui::ImmediateTexture> CreateTexture(uint32_t, uint32_t,
                                                           rex::ui::ImmediateTextureFilter, bool,
                                                           const uint8_t*) override {
    return nullptr;
  }
  void BeginDrawBatch(const rex::ui::ImmediateDrawBatch&) override {}
  void Draw(const rex::ui::ImmediateDraw&) override {}
  void EndDrawBatch() override {}
};

// The public fields work in two directions: a test sets some before the start to steer the hooks,
// such as game_root or defer_paths, and reads others afterwards, such as steps and window_events.
// A field left at its default makes its hook pass on what the framework gave it or do nothing
// special.
class TestApp final : public rex::ReXApp {
 public:
  TestApp(rex::ui::WindowedAppContext& context, bool overlays,
          const rex::PPCImageInfo& image = PPCImageConfig)
      : rex::ReXApp(context, "testapp", image, ""), overlays_(overlays) {}

  void OnPreSetup(rex::RuntimeConfig& config) override {
    // This asks whether a status was given, not whether it is non-zero: a status of 0 still
    // installs the fake graphics, and only an unset one leaves the configuration alone.
    if (graphics_status) {
      auto graphics = std::make_unique<FakeGraphics>(*graphics_status, &steps);
      graphics->guest_status = guest_graphics_status;
      config.graphics = std::move(graphics);
    }
  }
  std::optional<rex::PathConfig> ResolvePathConfig(
      const rex::PathConfig& current, std::function<void(rex::PathConfig)> resume) override {
    if (!defer_paths)
      return current;
    // The callback is kept for the test to call later. Returning no paths puts the rest of the
    // start off: StartApp still succeeds, but there is no runtime until resume is called.
    this->resume = std::move(resume);
    return std::nullopt;
  }

  std::unique_ptr<rex::ui::ImmediateDrawer> CreateFallbackDrawer() override {
    // Without a drawer the app gets no ImGui layer, and so no overlay binds either.
    return overlays_ ? std::make_unique<DiscardingDrawer>() : nullptr;
  }
  void ConfigurePaths(rex::PathConfig& paths) override {
    if (!game_root.empty())
      paths.game_data_root = game_root;
  }
  void OnTeardown() override {
    // The signal comes before the hook returns, which lets the held module thread go on while the
    // teardown is still at its first step.
    if (hold_module_exit)
      teardown_started.set_value();
    // The text is a snapshot of what still exists when the hook runs, so the tests can prove the
    // teardown order from one string.
    steps.push_back(std::string("teardown: binds ") +
                    (rex::ui::IsBindRegistered("bind_console") ? "registered" : "gone") +
                    ", window " + (window() ? "there" : "gone") + ", runtime " +
                    (runtime() ? "there" : "gone"));
  }
  void OnWindowResize(uint32_t width, uint32_t height) override {
    window_events.push_back(fmt::format("resize {}x{}", width, height));
  }
  void OnWindowResizeScaled(uint32_t width, uint32_t height) override {
    window_events.push_back(fmt::format("scaled {}x{}", width, height));
  }
  void OnWindowScale(float scale) override {
    window_events.push_back(fmt::format("scale {}", scale));
  }
  void SelectEntryImage(std::string& entry_path) override {
    if (entry)
      entry_path = *entry;
  }
  void OnModuleExit(rex::system::XThread*) override {
    if (!hold_module_exit) {
      steps.push_back("module exit");
      return;
    }
    // The module thread stays here until the teardown has begun: what it still finds then is
    // what the teardown leaves in place until the guest main thread has ended.
    bool begun = teardown_started.get_future().wait_for(std::chrono::seconds(10)) ==
                 std::future_status::ready;
    // Written on the module thread and read by the test only after StopApp, which waits for that
    // thread. The ten-second limit above turns a missing teardown signal into the text "no
    // teardown" instead of a hang.
    module_exit_saw = std::string(begun ? "teardown begun" : "no teardown") + ", window " +
                      (window() ? "there" : "gone") + ", runtime " + (runtime() ? "there" : "gone");
  }

  std::filesystem::path game_root;
  // Shared by the hooks and FakeGraphics, so the order of the entries shows the order across both.
  std::vector<std::string> steps;
  std::optional<uint32_t> graphics_status;
  uint32_t guest_graphics_status = 0;
  bool defer_paths = false;
  std::function<void(rex::PathConfig)> resume;
  std::optional<std::string> entry;
  std::vector<std::string> window_events;
  bool hold_module_exit = false;
  // A promise can be set only once and gives out its future only once; a second time throws. An
  // app that holds its module exit is therefore good for one run and one teardown.
  std::promise<void> teardown_started;
  std::string module_exit_saw;

 private:
  bool overlays_;
};

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the context is initialized, so that the tests need no display. A failed assertion
    // in SetUp keeps GoogleTest from running the test body.
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(context_.Initialize());
  }
  // A game data root "game" in dir with the stand-in title's image, whose loop runs the given
  // number of frames, and a user data root beside it.
  static bool PrepareTitle(const qel::test::TempDir& dir, int frames) {
    rex_standin::ImageFile image;
    image.title_id = title::kDemoTitleId;
    image.entry_point = title::kTitleEntry;
    std::filesystem::create_directories(dir / "game");
    // Settings are written as text by name, and before the app starts. With a frame time of 0 the
    // title gets through its frames without pausing between them.
    rex::cvar::SetFlagByName("standin_title_frames", std::to_string(frames));
    rex::cvar::SetFlagByName("standin_title_frame_ms", "0");
    rex::cvar::SetFlagByName("user_data_root", (dir / "user").string());
    return rex_standin::WriteImageFile(dir / "game" / "default.xex", image);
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
  // All texts go to the same window in turn, so a refused text must also switch fullscreen off:
  // "on" follows "1", which had just switched it on, and must not simply be ignored.
  for (const auto& c : cases) {
    app.OnFullscreenSetting(c.text);
    EXPECT_EQ(app.window()->IsFullscreen(), c.fullscreen) << c.text;
  }
  // And through the settings registry while the program runs.
  rex::cvar::SetFlagByName("fullscreen", "true");
  // Nothing calls OnFullscreenSetting here; the change of the setting alone must reach the window.
  EXPECT_TRUE(app.window()->IsFullscreen());
  rex::cvar::SetFlagByName("fullscreen", "false");
  EXPECT_FALSE(app.window()->IsFullscreen());
  app.StopApp();
}

TEST_F(FrameworkTest, ResizesAndDpiChangesReachTheHooksScaledToTheBaseDpi) {
  TestApp app(context_, false);
  ASSERT_TRUE(app.SetupPresentation());
  rex::ui::Window& window = *app.window();
  window.DeliverDpi(144);
  // 144 DPI over the base of 96 is a scale of 1.5. 1001 / 1.5 is 667.3 and 500 / 1.5 is 333.3, and
  // both round up, to 668 and 334.
  window.DeliverResize(1001, 500);
  window.DeliverDpi(0);  // the display does not say: the base DPI stands in
  window.DeliverResize(1001, 500);
  // A window that is not open has no size (closed without the app hearing it: its closing step
  // would end the test's process).
  window.RemoveListener(&app);
  window.RequestClose();
  window.AddListener(&app);
  // The 640x480 delivered here does not get through: the hooks are given the size of the closed
  // window, 0x0.
  window.DeliverResize(640, 480);
  std::vector<std::string> expected = {"scale 1.5",  "resize 1001x500", "scaled 668x334",
                                       "scale 1",    "resize 1001x500", "scaled 1001x500",
                                       "resize 0x0", "scaled 0x0"};
  // Only the last eight events are compared, since opening the window may have recorded some
  // before them.
  std::vector<std::string> seen(app.window_events.end() - static_cast<long>(expected.size()),
                                app.window_events.end());
  EXPECT_EQ(seen, expected);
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
  // ImGui::GetIO works on the current context, which is one global, so the app's context is made
  // current for the change and the earlier one is put back.
  ImGui::SetCurrentContext(app.imgui_drawer()->context());
  ImGui::GetIO().MousePos = ImVec2(20, 20);
  ImGui::SetCurrentContext(previous);
  // ImGui decides whether it wants the mouse while it processes a frame, so the new position has
  // no effect until frames have been painted.
  app.window()->Paint();
  app.window()->Paint();
  EXPECT_FALSE(app.InputActive());

  Press(app, 0x72);  // F3 again closes it
  EXPECT_FALSE(app.DebugOverlayOpen());
  // No frame is painted after the key, so closing the overlay has to give the input back at once,
  // although the mouse has not moved away.
  EXPECT_TRUE(app.InputActive());

  // Closed without the app hearing it (its closing step would end the test's process).
  app.window()->RemoveListener(&app);
  app.window()->RequestClose();
  EXPECT_FALSE(app.InputActive());
  app.StopApp();
}

TEST_F(FrameworkTest, OverlayBindsExistOnlyWithAnImGuiLayerAndToggleTheirDialogs) {
  {
    // The first app lives in its own block so that it is stopped and destroyed before the second
    // one registers its binds; the bind registry is shared by both.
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
  // The second press closes the console only. The settings dialog stays open, so StopApp also has
  // to cope with a dialog on screen.
  Press(app, 0xC0);
  EXPECT_FALSE(app.ConsoleOpen());
  app.StopApp();
  EXPECT_FALSE(rex::ui::IsBindRegistered("bind_console"));
}

TEST_F(FrameworkTest, StopAppAfterAFailedStartStillUnregistersTheBinds) {
  TestApp app(context_, true);
  // Nothing has been set up at this point, yet the teardown hook must still run exactly once and
  // find everything absent.
  app.StopApp();
  ASSERT_EQ(app.steps.size(), 1u);
  EXPECT_EQ(app.steps[0], "teardown: binds gone, window gone, runtime gone");
  EXPECT_FALSE(rex::ui::IsBindRegistered("bind_settings"));
}

TEST_F(FrameworkTest, AFinishedTitleEndsTheLoopAndStopAppTearsDownInOrder) {
  qel::test::TempDir dir;
  ASSERT_TRUE(PrepareTitle(dir, 3));

  TestApp app(context_, true);
  app.game_root = dir / "game";
  ASSERT_TRUE(app.StartApp());
  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  // Runs what was still queued for the UI thread when the loop ended, before anything is torn
  // down.
  context_.ExecutePendingFunctionsFromUIThread(false);
  // The end of the loop does not take the runtime down; that is left to StopApp.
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

TEST_F(FrameworkTest, StopAppWaitsForTheModuleThreadBeforeTheWindowAndTheRuntimeGo) {
  qel::test::TempDir dir;
  ASSERT_TRUE(PrepareTitle(dir, 2));

  TestApp app(context_, true);
  app.game_root = dir / "game";
  app.hold_module_exit = true;
  ASSERT_TRUE(app.StartApp());
  // The loop ends right after the launch, before the module thread is through.
  context_.CallInUIThreadDeferred([this] { context_.QuitFromUIThread(); });
  // The loop returns while the module thread is still alive, either running the title or held in
  // OnModuleExit.
  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  context_.ExecutePendingFunctionsFromUIThread(false);
  // OnTeardown sets the promise, the module thread wakes and notes what it can see, and only after
  // that may StopApp drop the window and the runtime. Dropping them before the thread has ended
  // would show up as "gone" in module_exit_saw.
  app.StopApp();
  EXPECT_EQ(app.module_exit_saw, "teardown begun, window there, runtime there");
  EXPECT_EQ(app.window(), nullptr);
  EXPECT_EQ(app.runtime(), nullptr);
}

// A content root of the test's own with the stand-in title's image.
class RunTest : public FrameworkTest {
 protected:
  // Sets the same title settings as PrepareTitle but writes no image, so that each test can choose
  // its own or go without.
  void SetUp() override {
    FrameworkTest::SetUp();
    std::filesystem::create_directories(dir_ / "game");
    rex::cvar::SetFlagByName("standin_title_frames", "2");
    rex::cvar::SetFlagByName("standin_title_frame_ms", "0");
    rex::cvar::SetFlagByName("user_data_root", (dir_ / "user").string());
  }
  // Returns void because ASSERT_TRUE needs a function that can return without a value.
  void WriteImage(uint32_t title_id, uint32_t entry) {
    rex_standin::ImageFile image;
    image.title_id = title_id;
    image.entry_point = entry;
    ASSERT_TRUE(rex_standin::WriteImageFile(dir_ / "game" / "default.xex", image));
  }
  // Copies the lines out, so a test may keep them past StopApp, when the app's own state is going
  // away.
  std::vector<std::string> Captured(const TestApp& app) {
    std::vector<std::string> lines;
    app.log_capture()->ForEachLine(
        [&](const rex::LogCaptureSink::Entry& e) { lines.push_back(e.text); });
    return lines;
  }
  // Looks for a part of a line, so any prefix that the log format puts before the message does not
  // matter.
  static bool Has(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos)
        return true;
    }
    return false;
  }
  qel::test::TempDir dir_;
};

TEST_F(RunTest, FoldersDefaultFromTheUserFolderAndTheAppsName) {
  setenv("REX_STANDIN_EXECUTABLE_FOLDER", (dir_ / "bin").c_str(), 1);
  setenv("REX_STANDIN_USER_FOLDER", (dir_ / "home").c_str(), 1);
  // SetUp gave this setting a value. It is emptied together with the cache root so that both
  // folders have to come from the defaults: the user folder plus the app's name, and "cache" below
  // that.
  rex::cvar::SetFlagByName("user_data_root", "");
  rex::cvar::SetFlagByName("cache_root", "");
  TestApp app(context_, false);
  ASSERT_TRUE(app.SetupEnvironment());
  const rex::PathConfig& paths = app.path_config();
  EXPECT_EQ(paths.user_data_root, dir_ / "home" / "testapp");
  EXPECT_EQ(paths.cache_root, dir_ / "home" / "testapp" / "cache");
  EXPECT_EQ(paths.config_file, dir_ / "bin" / "testapp.toml");
  EXPECT_EQ(app.config_file(), paths.config_file);

  // A cache root of its own stays; the user data root does not move it.
  rex::cvar::SetFlagByName("user_data_root", (dir_ / "u").string());
  rex::cvar::SetFlagByName("cache_root", (dir_ / "c").string());
  TestApp other(context_, false);
  ASSERT_TRUE(other.SetupEnvironment());
  EXPECT_EQ(other.path_config().user_data_root, dir_ / "u");
  EXPECT_EQ(other.path_config().cache_root, dir_ / "c");
}

TEST_F(RunTest, TheEnvironmentStepLogsTheConfigAndTheFoldersAtDebugLevel) {
  setenv("REX_STANDIN_EXECUTABLE_FOLDER", (dir_ / "bin").c_str(), 1);
  // The config file lies beside the executable under the app's name. Its level has to be in force
  // before the folders are logged, or the debug lines looked for below would be missing.
  qel::test::WriteFile(dir_ / "bin" / "testapp.toml", "log_level = debug\n");
  rex::cvar::SetFlagByName("cache_root", (dir_ / "c").string());
  TestApp app(context_, false);
  app.game_root = dir_ / "game";
  ASSERT_TRUE(app.SetupEnvironment());
  auto lines = Captured(app);
  auto u = [](const std::filesystem::path& p) { return rex::path_to_utf8(p); };
  EXPECT_TRUE(Has(lines, "Loaded config: " + u(dir_ / "bin" / "testapp.toml")));
  EXPECT_TRUE(Has(lines, "testapp starting"));
  EXPECT_TRUE(Has(lines, "  Game directory: " + u(dir_ / "game")));
  EXPECT_TRUE(Has(lines, "  User data:      " + u(dir_ / "user")));
  EXPECT_TRUE(Has(lines, "  Cache root:     " + u(dir_ / "c")));
  // Empty folders are left out.
  EXPECT_FALSE(Has(lines, "Update data:"));
  EXPECT_FALSE(Has(lines, "Metadata root:"));
}

TEST_F(RunTest, TheEntryImagePathMapsOntoTheGameDataRoot) {
  const struct {
    // The prefixes "game:\" and "d:\" stand for the game data root and are cut off, and
    // backslashes become slashes. Another drive such as "x:" is not cut off but stays as the first
    // part of the path.
    const char* entry;
    std::filesystem::path host;  // below the game data root
  } cases[] = {
      {"game:\\sub\\a.xex", "sub/a.xex"},
      {"d:\\sub\\a.xex", "sub/a.xex"},
      {"x:\\a\\b", "x:/a/b"},
      {"a\\", "a\\"},  // two characters: joined as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    TestApp app(context_, false);
    app.game_root = dir_ / "game";
    app.entry = c.entry;
    // Empties the list of recorded boxes, so that the single box counted below comes from this
    // start.
    rex_standin::TakeMessageBoxes();
    // No image was written, so each start fails, and its message gives away the host path that the
    // entry was mapped to.
    EXPECT_FALSE(app.StartApp());
    std::string message = "Entrypoint XEX not found: " + rex::path_to_utf8(dir_ / "game" / c.host);
    EXPECT_TRUE(Has(Captured(app), message));
    auto boxes = rex_standin::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, message);
    app.StopApp();
  }
}

TEST_F(RunTest, ARuntimeOrHeapThatCannotBeSetUpStopsWithoutAMessageBox) {
  WriteImage(title::kDemoTitleId, title::kTitleEntry);
  {
    TestApp app(context_, false);
    // The presentation step succeeds with 0, so the start gets as far as the runtime, where the
    // guest status makes it fail.
    app.graphics_status = 0;
    app.guest_graphics_status = 0xC0000017u;
    app.game_root = dir_ / "game";
    rex_standin::TakeMessageBoxes();
    EXPECT_FALSE(app.StartApp());
    EXPECT_TRUE(Has(Captured(app), "Runtime setup failed: C0000017"));
    EXPECT_TRUE(rex_standin::TakeMessageBoxes().empty());
    app.StopApp();
  }
  // An image that asks for the guest C heap: a size the heap cannot have fails after the load.
  rex::PPCImageInfo image = PPCImageConfig;
  image.guest_crt_heap = 1;
  for (const char* size : {"0", "16"}) {
    SCOPED_TRACE(size);
    rex::cvar::SetFlagByName("rexcrt_heap_size_mb", size);
    TestApp app(context_, false, image);
    app.game_root = dir_ / "game";
    rex_standin::TakeMessageBoxes();
    bool fits = std::string(size) != "0";
    EXPECT_EQ(app.StartApp(), fits);
    EXPECT_EQ(Has(Captured(app), "Failed to initialize rexcrt heap"), !fits);
    EXPECT_TRUE(rex_standin::TakeMessageBoxes().empty());
    // With 16 the start succeeds and the title really runs, so its loop is run to the end before
    // the app is stopped.
    if (fits) {
      EXPECT_EQ(context_.RunMainMessageLoop(), 0);
      context_.ExecutePendingFunctionsFromUIThread(false);
    }
    app.StopApp();
  }
}

TEST_F(RunTest, ShaderStorageStartsOnlyForATitleWithAnId) {
  for (uint32_t title_id : {title::kDemoTitleId, 0u}) {
    SCOPED_TRACE(title_id);
    WriteImage(title_id, title::kTitleEntry);
    TestApp app(context_, false);
    app.graphics_status = 0;
    app.game_root = dir_ / "game";
    ASSERT_TRUE(app.StartApp());
    EXPECT_EQ(context_.RunMainMessageLoop(), 0);
    context_.ExecutePendingFunctionsFromUIThread(false);
    auto lines = Captured(app);
    app.StopApp();
    bool expected = title_id != 0;
    EXPECT_EQ(Has(lines, "Initializing shader storage for title 51454C01..."), expected);
    ASSERT_FALSE(app.steps.empty());
    EXPECT_EQ(app.steps[0], "guest gpu");
    // The size is checked first so that the index is in range. With the id 0 the storage call is
    // left out and the second step is a different one.
    EXPECT_EQ(app.steps.size() > 1 && app.steps[1] == "storage 51454C01 cache true", expected);
    EXPECT_EQ(app.steps.back(), "shutdown");  // with the runtime, in StopApp
  }
}

TEST_F(RunTest, AFailingGraphicsSetUpStopsThePresentation) {
  TestApp app(context_, false);
  app.graphics_status = 0xC0000001u;
  ASSERT_TRUE(app.SetupEnvironment());
  EXPECT_FALSE(app.SetupPresentation());
  EXPECT_TRUE(Has(Captured(app), "Graphics presentation setup failed: C0000001"));
  // A failed set-up must not leave a window behind.
  EXPECT_EQ(app.window(), nullptr);
  app.StopApp();
}

TEST_F(RunTest, AnImageWithoutAMainThreadEndsTheLoop) {
  WriteImage(title::kDemoTitleId, 0);
  TestApp app(context_, false);
  app.game_root = dir_ / "game";
  // An entry point of 0 does not fail the start itself. The launch fails later, and the loop has
  // to end on its own instead of waiting for a title that never runs.
  ASSERT_TRUE(app.StartApp());
  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  auto lines = Captured(app);
  EXPECT_TRUE(Has(lines, "Failed to launch module"));
  EXPECT_FALSE(Has(lines, "Execution complete"));
  app.StopApp();
}

TEST_F(RunTest, AnApplicationMayResumeWithItsPathsLater) {
  WriteImage(title::kDemoTitleId, title::kTitleEntry);
  TestApp app(context_, false);
  app.defer_paths = true;
  ASSERT_TRUE(app.StartApp());  // presentation up, no runtime yet
  EXPECT_EQ(app.runtime(), nullptr);
  ASSERT_TRUE(app.resume);
  // Starts from the paths already worked out, so only the game data root changes and the user and
  // cache folders stay.
  rex::PathConfig paths = app.path_config();
  paths.game_data_root = dir_ / "game";
  // The resume is queued to run inside the loop on the UI thread. Capturing by reference works
  // because app and paths outlive the loop below.
  context_.CallInUIThreadDeferred([&] { app.resume(paths); });
  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  context_.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_TRUE(Has(Captured(app), "Execution complete"));
  app.StopApp();
}

TEST_F(RunTest, AResumeWithBadPathsQuitsTheLoop) {
  TestApp app(context_, false);
  app.defer_paths = true;
  ASSERT_TRUE(app.StartApp());
  rex::PathConfig paths = app.path_config();
  paths.game_data_root = dir_ / "no_such_folder";
  context_.CallInUIThreadDeferred([&] { app.resume(paths); });
  // StartApp has already returned true, so the bad folder can show only in the log and in the loop
  // coming to its end.
  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  EXPECT_TRUE(Has(Captured(app), "--game_data_root does not exist"));
  EXPECT_EQ(app.runtime(), nullptr);
  app.StopApp();
}

TEST_F(RunTest, VerboseLoggingTurnsInfoIntoTraceOnly) {
  const struct {
    const char* level;
    spdlog::level::level_enum expected;
  } cases[] = {{"info", spdlog::level::trace}, {"warning", spdlog::level::warn}};
  for (const auto& c : cases) {
    rex::cvar::SetFlagByName("log_level", c.level);
    // Verbose logging lowers "info" to trace, but must leave a stricter level such as "warning" as
    // it was chosen.
    rex::cvar::SetFlagByName("log_verbose", "true");
    TestApp app(context_, false);
    ASSERT_TRUE(app.SetupEnvironment());
    EXPECT_EQ(rex::GetLoggerRaw(rex::RegisterLogCategory("core"))->level(), c.expected) << c.level;
  }
}

TEST_F(RunTest, UnlocksReachTheToastAndTheAchievementsOverlayOpensWithARuntime) {
  rex_standin::ImageFile image;
  image.title_id = title::kDemoTitleId;
  image.entry_point = title::kTitleEntry;
  image.achievements.push_back({1, 10, "First", "The first one"});
  ASSERT_TRUE(rex_standin::WriteImageFile(dir_ / "game" / "default.xex", image));
  TestApp app(context_, true);
  app.game_root = dir_ / "game";
  ASSERT_TRUE(app.StartApp());
  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  context_.ExecutePendingFunctionsFromUIThread(false);

  ASSERT_NE(app.achievement_toast(), nullptr);
  rex::system::AchievementManager* manager = app.runtime()->kernel_state()->achievement_manager();
  // The one callback is what carries an unlock to the toast: unlocking achievement 1 must put
  // exactly one entry in its queue.
  EXPECT_EQ(manager->callback_count(), 1u);
  EXPECT_TRUE(manager->Unlock(1));
  EXPECT_EQ(app.achievement_toast()->queued(), 1u);

  rex::ui::KeyEvent f7;
  f7.virtual_key = 0x76;
  app.window()->DeliverKey(f7, true);
  // The same key does nothing while there is no runtime; here the runtime exists, so the overlay
  // opens.
  EXPECT_TRUE(app.AchievementsOverlayOpen());
  app.window()->Paint();
  app.StopApp();
  // StopApp runs with the overlay still open and an unlock queued, and must release the toast all
  // the same.
  EXPECT_EQ(app.achievement_toast(), nullptr);
}

TEST_F(RunTest, AnApplicationWithoutAGameDataRootStopsWithAMessage) {
  rex::cvar::SetFlagByName("game_data_root", "");
  TestApp app(context_, false);  // its path hook leaves the game data root as it is
  rex_standin::TakeMessageBoxes();
  EXPECT_FALSE(app.StartApp());
  EXPECT_TRUE(Has(Captured(app), "--game_data_root was not provided."));
  auto boxes = rex_standin::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type, 2);
  EXPECT_EQ(boxes[0].text, "--game_data_root was not provided.");
  app.StopApp();
}

}  // namespace
