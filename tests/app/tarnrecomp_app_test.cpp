// The port's application class in the test process, in a content root of the test's own.
#include "tarnrecomp_app.h"
#include "sim/frame_rate_settings.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/flags.h>
#include <rex/input/input_system.h>
#include <rex/runtime.h>
#include <rex/system/graphics_system.h>
#include <rex/vfs.h>
#include <standin/rex_audio.h>
#include <standin/rex_image.h>
#include <standin/rex_ui.h>
#include <title/fixtures.h>
#include <title/game_main.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "base/shared_state.h"
#include "gpu/native_graphics_system.h"
#include "gpu/registers.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer_settings.h"
#include "input/camera_prediction.h"
#include "input/mouse_aim.h"
#include "input/pad_keys.h"
#include "input/pad_neighbours.h"
#include "input/pad_state.h"
#include "sim/camera_interp.h"
#include "sim/sim_neighbours.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "ui/autopilot/virtual_pad.h"
#include "ui/overlay_host.h"
#include "ui/port_windows.h"

namespace {

using qel::test::TempDir;
using qel::test::WriteFile;

// Gives each test a temporary folder that serves as both content root and working folder, plus a
// windowing context. The tests build the app themselves, because settings files have to be on disk
// before ConfigurePaths reads them. Settings are process-wide, so a test that depends on one sets
// it before the call that reads it.
class TarnrecompAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is set before the context is initialized and before a test builds an app.
    // The last argument 1 overwrites, so the folders of an earlier test in the same process are
    // replaced by this test's own.
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    setenv("REX_STANDIN_EXECUTABLE_FOLDER", (dir_ / "bin").c_str(), 1);
    setenv("REX_STANDIN_USER_FOLDER", (dir_ / "user").c_str(), 1);
    std::filesystem::create_directories(dir_ / "bin");
    WriteFile(dir_ / "tarnrecomp_manifest.toml", "");
    // The old folder is saved before the switch and ahead of the ASSERT: gtest runs TearDown even
    // when SetUp fails, and it needs a valid path to return to.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ASSERT_TRUE(context_.Initialize());
    // The module set-up starts the online services: LAN mode, so no lobby name is looked up.
    rex::cvar::SetFlagByName("qel_net_mode", "lan");
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time dir_ goes.
  void TearDown() override { std::filesystem::current_path(previous_); }

  // Members are destroyed in reverse order: context_ goes first, while the folder still exists,
  // and dir_ goes last.
  TempDir dir_;
  std::filesystem::path previous_;
  rex::ui::SDLWindowedAppContext context_;
};

TEST_F(TarnrecompAppTest, PathsComeFromTheContentRootAndTheSaveNameGetsItsDefault) {
  WriteFile(dir_ / "settings" / "hardware.toml", "qel_fps_target = 90\n");
  TarnrecompApp app(context_);
  rex::PathConfig paths;
  app.ConfigurePaths(paths);
  EXPECT_EQ(paths.game_data_root, dir_ / "assets");
  EXPECT_EQ(paths.config_file, dir_ / "settings" / "hardware.toml");
  // The 90 from hardware.toml is visible right after ConfigurePaths, with no OnPreSetup in
  // between, so that call is what loads the settings files.
  EXPECT_EQ(FLAGS_qel_fps_target_storage_().Load(), 90);
  EXPECT_EQ(rex::cvar::GetFlagByName("save_file_name"), "player");
  EXPECT_EQ(rex::cvar::GetFlagByName("save_file_guest_chars"), "3");

  // A folder given by the player and a save name of the player's stay as they are.
  rex::cvar::SetFlagByName("save_file_name", "mine");
  rex::cvar::SetFlagByName("save_file_guest_chars", "7");
  // The folder does not have to exist: ConfigurePaths fills in game_data_root when it is empty and
  // leaves a value that is already there.
  paths.game_data_root = "/elsewhere";
  app.ConfigurePaths(paths);
  EXPECT_EQ(paths.game_data_root, "/elsewhere");
  EXPECT_EQ(rex::cvar::GetFlagByName("save_file_name"), "mine");
  EXPECT_EQ(rex::cvar::GetFlagByName("save_file_guest_chars"), "7");
}

TEST_F(TarnrecompAppTest, TheNativeGpuChoiceIsMadeOnceAndSurvivesTheSettingsReload) {
  WriteFile(dir_ / "settings" / "graphics.toml", "qel_native_gpu = off\n");
  TarnrecompApp app(context_);
  rex::PathConfig paths;
  app.ConfigurePaths(paths);
  rex::RuntimeConfig config;
  // OnPreSetup takes the choice from the setting ConfigurePaths has just loaded, here "off".
  app.OnPreSetup(config);
  EXPECT_FALSE(qel::app::NativeGpuChosen());

  // The module set-up reads the settings files again; the run keeps its choice.
  WriteFile(dir_ / "settings" / "graphics.toml", "qel_native_gpu = on\n");
  app.OnModuleSetup();
  // From here the setting and the choice differ: the flag reads "on" while NativeGpuChosen stays
  // false. Code that must know which renderer this run uses has to ask NativeGpuChosen, not the
  // flag.
  EXPECT_EQ(FLAGS_qel_native_gpu_storage_(), "on");
  EXPECT_FALSE(qel::app::NativeGpuChosen());
}

TEST_F(TarnrecompAppTest, ModuleSetupAppliesTheOnlineModeOfTheSettingsFiles) {
  // SetUp has already set LAN mode by name, but the host comes only from this file, so finding it
  // in net_title_server_ip shows that the file's value went through the module set-up.
  WriteFile(dir_ / "settings" / "online.toml", "qel_net_mode = lan\nqel_coop_host = 10.0.0.9\n");
  TarnrecompApp app(context_);
  rex::PathConfig paths;
  app.ConfigurePaths(paths);
  rex::RuntimeConfig config;
  app.OnPreSetup(config);
  app.OnModuleSetup();
  EXPECT_EQ(rex::cvar::GetFlagByName("net_title_server_ip"), "10.0.0.9");
}

TEST_F(TarnrecompAppTest, ModuleSetupHandsThePadPollTheAutopilotWithoutAWindow) {
  // The neighbour table outlives a test, so it is emptied first; otherwise pointers left by an
  // earlier test could satisfy the checks below.
  qel::input::SetPadNeighbours({});
  TarnrecompApp app(context_);
  rex::PathConfig paths;
  app.ConfigurePaths(paths);
  rex::RuntimeConfig config;
  app.OnPreSetup(config);
  app.OnModuleSetup();
  EXPECT_EQ(qel::input::Neighbours().autopilot_poll_pad, &qel::autopilot::PollPad);
  EXPECT_EQ(qel::input::Neighbours().autopilot_note_pad_buttons, &qel::autopilot::NotePadButtons);
  // Emptied again so that later tests do not poll the autopilot. The checks above are EXPECTs, so
  // this line is reached even when one fails.
  qel::input::SetPadNeighbours({});
}

TEST_F(TarnrecompAppTest, OnlyExactlyOnChoosesTheNativeGraphicsSystem) {
  // "On" differs from the accepted text only in its capital and "1" is a common way to write true;
  // both count as off, because the comparison is with exactly "on".
  for (const char* text : {"On", "1", "off"}) {
    FLAGS_qel_native_gpu_storage_() = text;
    TarnrecompApp app(context_);
    rex::RuntimeConfig config;
    app.OnPreSetup(config);
    EXPECT_FALSE(qel::app::NativeGpuChosen()) << text;
    // Backend "any" and no plug-in named: the run goes without a graphics system.
    EXPECT_EQ(config.graphics, nullptr) << text;
  }
  // After three apps that chose false, a new app's OnPreSetup yields true: the choice is made anew
  // at each pre-setup and is not fixed for the whole process.
  FLAGS_qel_native_gpu_storage_() = "on";
  TarnrecompApp app(context_);
  rex::RuntimeConfig config;
  app.OnPreSetup(config);
  EXPECT_TRUE(qel::app::NativeGpuChosen());
  ASSERT_NE(config.graphics, nullptr);
  EXPECT_EQ(config.graphics->GetPresenter(), nullptr);  // the native one presents by itself
}

TEST_F(TarnrecompAppTest, AnUnavailableBackendLeavesTheChoiceToTheFramework) {
  FLAGS_qel_native_gpu_storage_() = "off";
  FLAGS_graphics_backend_storage_() = "d3d12";
  // Built before OnPreSetup so that it is already collecting when the warning is logged.
  qel::test::LogLines log("core");
  TarnrecompApp app(context_);
  rex::RuntimeConfig config;
  config.gpu_plugin = "xenos";
  app.OnPreSetup(config);
  EXPECT_EQ(config.graphics, nullptr);
  auto warned =
      log.Matching("graphics_backend 'd3d12' unavailable, falling back to automatic selection");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, spdlog::level::warn);

  // With no plug-in named nothing is loaded and nothing is said.
  rex::RuntimeConfig bare;
  // The backend setting is still "d3d12"; only the plug-in name is missing. The count of 1 below
  // is the warning from the first call, so this call added none.
  app.OnPreSetup(bare);
  EXPECT_EQ(bare.graphics, nullptr);
  EXPECT_EQ(log.Matching("unavailable").size(), 1u);
}

TEST_F(TarnrecompAppTest, TheImageDumpWritesTheImageRangeOrNothing) {
  title::fixtures::GuestEnv env;
  ASSERT_TRUE(env.ok());
  ASSERT_TRUE(env.MapImage());
  env.Write32(0x82000000u, 0x51494D47);  // "QIMG"
  // The last word of the range, at 0x82000000 + 0x018C0000 - 4 = 0x838BFFFC. Together with the
  // marker at the start it catches a dump that is shifted or cut short.
  env.Write32(0x82000000u + 0x018C0000u - 4, 0x454E4421);
  TarnrecompApp app(context_);

  FLAGS_qel_dump_image_storage_() = (dir_ / "no_such_folder" / "image.bin").string();
  app.OnImageLoaded();  // skipped without a word
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no_such_folder"));

  FLAGS_qel_dump_image_storage_() = (dir_ / "image.bin").string();
  app.OnImageLoaded();
  std::string dump = qel::test::ReadFile(dir_ / "image.bin");
  // 0x018C0000 is 25,952,256 bytes. This is an ASSERT because on a dump shorter than four bytes
  // the size() - 4 below would wrap around and substr would throw.
  ASSERT_EQ(dump.size(), 0x018C0000u);
  EXPECT_EQ(dump.substr(0, 4), "QIMG");
  EXPECT_EQ(dump.substr(dump.size() - 4), "END!");
}

TEST_F(TarnrecompAppTest, ARunMountsTheUtilityDriveAndEndsWithTheTitle) {
  rex_standin::ImageFile image;
  image.title_id = title::kDemoTitleId;
  image.entry_point = title::kTitleEntry;
  std::filesystem::create_directories(dir_ / "assets");
  ASSERT_TRUE(rex_standin::WriteImageFile(dir_ / "assets" / "default.xex", image));
  // Two frames of 0 ms let the title finish by itself, which is what allows RunMainMessageLoop
  // below to return.
  WriteFile(dir_ / "settings" / "hardware.toml",
            "standin_title_frames = 2\nstandin_title_frame_ms = 0\n");

  TarnrecompApp app(context_);
  ASSERT_TRUE(app.StartApp());
  ASSERT_NE(app.runtime(), nullptr);
  // The guest path's backslashes become host folders under the utility drive. The file itself is
  // never created; resolving needs only the mount.
  auto host = app.runtime()->file_system()->ResolveHostPath("cache:\\masks\\a.png");
  ASSERT_TRUE(host);
  std::filesystem::path utility = dir_ / "user" / "tarnrecomp" / "cache" / "utility";
  EXPECT_EQ(*host, utility / "masks" / "a.png");
  EXPECT_TRUE(std::filesystem::is_directory(utility));
  EXPECT_EQ(app.runtime()->game_data_root(), dir_ / "assets");

  // The module set-up attached the mouse and wheel listeners to the game window.
  ASSERT_NE(app.window(), nullptr);
  EXPECT_TRUE(qel::padkeys::GameWindowInFront());
  app.window()->SetCursorVisible(false);
  rex::ui::MouseEvent move;
  move.dx = 9;
  app.window()->DeliverMouse(move, 1);
  float dx = 0, dy = 0;
  qel::mouseaim::TakeMouseDelta(&dx, &dy);
  EXPECT_EQ(dx, 9.0f);
  rex::ui::MouseEvent wheel;
  // 120 is one wheel notch by the Windows convention. ApplyWheelNotches turns it into a button
  // press in the zeroed pad, read back as 0x8000.
  wheel.wheel_delta = 120;
  app.window()->DeliverMouse(wheel, 3);
  uint8_t pad[16] = {};
  qel::padkeys::ApplyWheelNotches(pad, true);
  EXPECT_EQ(qel::input::LoadPad16(pad, qel::input::GuestPadState::kButtons), 0x8000) << "Y";

  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  // Functions still queued for the UI thread are run while the app is alive, before StopApp takes
  // down what they may use.
  context_.ExecutePendingFunctionsFromUIThread(false);
  app.StopApp();
  EXPECT_EQ(rex::Runtime::instance(), nullptr);
}

// The module set-up gives the game window the movie key listener and starts the output gain; the
// app's teardown stops the gain thread before the runtime goes, so no gain is set after it.
TEST_F(TarnrecompAppTest, TheTeardownStopsTheOutputGainBeforeTheRuntimeGoes) {
  rex_standin::ImageFile image;
  image.title_id = title::kDemoTitleId;
  image.entry_point = title::kTitleEntry;
  std::filesystem::create_directories(dir_ / "assets");
  ASSERT_TRUE(rex_standin::WriteImageFile(dir_ / "assets" / "default.xex", image));
  WriteFile(dir_ / "settings" / "hardware.toml",
            "standin_title_frames = 2\nstandin_title_frame_ms = 0\n");

  TarnrecompApp app(context_);
  ASSERT_TRUE(app.StartApp());
  ASSERT_NE(app.window(), nullptr);
  const std::vector<int32_t> priorities = rex_standin::InputListenerPriorities(*app.window());
  EXPECT_NE(std::find(priorities.begin(), priorities.end(), 33), priorities.end())
      << "the movie key listener";
  // The gain is set from another thread, so the test polls for it. The loop ends at the first
  // gain; after 30 seconds it gives up and the EXPECT_GT below reports the failure.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (rex_standin::OutputGainCount() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(rex_standin::OutputGainCount(), 0u);

  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  context_.ExecutePendingFunctionsFromUIThread(false);
  app.StopApp();
  // The count is taken only once StopApp has returned. A gain thread still running would have the
  // next 50 ms to raise it.
  const size_t after = rex_standin::OutputGainCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rex_standin::OutputGainCount(), after) << "a gain set after the teardown";
}

TEST_F(TarnrecompAppTest, ARunWithTheNativeRendererAttachesTheOverlayHost) {
  rex_standin::ImageFile image;
  image.title_id = title::kDemoTitleId;
  image.entry_point = title::kTitleEntry;
  std::filesystem::create_directories(dir_ / "assets");
  ASSERT_TRUE(rex_standin::WriteImageFile(dir_ / "assets" / "default.xex", image));
  WriteFile(dir_ / "settings" / "hardware.toml",
            "standin_title_frames = 2\nstandin_title_frame_ms = 0\n");
  // Set before StartApp, which makes the choice. The settings file written above does not name
  // this setting, so loading it leaves the "on" in place.
  FLAGS_qel_native_gpu_storage_() = "on";

  TarnrecompApp app(context_);
  ASSERT_TRUE(app.StartApp());
  ASSERT_NE(app.window(), nullptr);
  EXPECT_EQ(qel::perf::GameWindow(), app.window());
  EXPECT_NE(qel::perf::OverlayDrawer(), nullptr);
  const std::vector<int32_t> priorities = rex_standin::InputListenerPriorities(*app.window());
  for (int32_t priority : {100, 48}) {
    EXPECT_NE(std::find(priorities.begin(), priorities.end(), priority), priorities.end())
        << priority;
  }
  // The runtime's input system asks the host: quiet while a port window is open.
  ASSERT_NE(app.runtime(), nullptr);
  rex::input::InputSystem* input = app.runtime()->input_system();
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(input->IsActive());
  qel::menu::OpenWindow(
      "debug", [] { return true; }, true);
  // The UI thread's queue is run after opening and again after closing, so that a change queued
  // there has taken effect before IsActive is asked.
  context_.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_FALSE(input->IsActive());
  qel::menu::CloseWindow("debug");
  context_.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_TRUE(input->IsActive());

  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  context_.ExecutePendingFunctionsFromUIThread(false);
  app.StopApp();
}

// The renderer's readers of the render size (the frame end, which the post effects and the draw
// path read too, and the viewport-size register) and the aspect module's window come from the
// module set-up; so do the ambient occlusion's field of view (the drawn camera's, widened) and
// the drawn camera's turn prediction (the mouse aiming's).
TEST_F(TarnrecompAppTest, TheNativeRendererReadsTheRenderSizeTheSimulationWrites) {
  rex_standin::ImageFile image;
  image.title_id = title::kDemoTitleId;
  image.entry_point = title::kTitleEntry;
  std::filesystem::create_directories(dir_ / "assets");
  ASSERT_TRUE(rex_standin::WriteImageFile(dir_ / "assets" / "default.xex", image));
  WriteFile(dir_ / "settings" / "hardware.toml",
            "standin_title_frames = 2\nstandin_title_frame_ms = 0\n");
  FLAGS_qel_native_gpu_storage_() = "on";

  TarnrecompApp app(context_);
  ASSERT_TRUE(app.StartApp());
  ASSERT_NE(app.window(), nullptr);
  // The shared state holds the native handle, whereas qel::perf::GameWindow holds the window
  // object itself.
  EXPECT_EQ(qel::shared::GameWindow(), app.window()->native_handle());
  qel::shared::SetRenderSize({1280, 544});
  EXPECT_EQ(qel::gpu::RenderWidth(), 1280u);
  EXPECT_EQ(qel::gpu::RenderHeight(), 544u);
  // The cast gives null if the run got some other graphics system, so the ASSERT also proves that
  // the native one was chosen.
  auto* graphics = dynamic_cast<qel::gpu::NativeGraphicsSystem*>(app.runtime()->graphics_system());
  ASSERT_NE(graphics, nullptr);
  // The register is read by address, as the guest would: registers are four bytes wide, so the
  // index is multiplied by 4 and added to the window base.
  const uint32_t viewport_size = qel::gpu::NativeGraphicsSystem::ReadGpuRegister(
      nullptr, graphics,
      qel::gpu::kRegisterWindowBase + 4 * qel::gpu::reg::AVIVO_D1MODE_VIEWPORT_SIZE);
  // Width sits in the upper 16 bits and height in the lower: 1280 is 0x500 and 544 is 0x220,
  // giving 0x05000220.
  EXPECT_EQ(viewport_size, (1280u << 16) | 544u);
  EXPECT_EQ(qel::gpu::Neighbours().camera_fov, &qel::interp::CameraFov);
  EXPECT_EQ(qel::sim::Neighbours().predicted_turn, &qel::mouseaim::PredictedTurn);

  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  context_.ExecutePendingFunctionsFromUIThread(false);
  app.StopApp();
}

}  // namespace
