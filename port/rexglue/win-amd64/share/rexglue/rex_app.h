// The application framework: turns a command line into a running guest title. The entry point
// (RunWindowedApp, called by the program's wWinMain) builds the UI context and the application;
// ReXApp's start step decides the folders and settings, sets up logging, the window and its
// overlays, constructs the runtime, lets the application start its modules and launches the
// title's main thread, whose end (or the window's closing) ends the program. An application
// derives from ReXApp and fills the hooks it needs.
#pragma once

#include <rex/log_capture.h>
#include <rex/logging.h>
#include <rex/ppc_image.h>
#include <rex/runtime.h>
#include <rex/ui/dialogs.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

std::string& FLAGS_gpu_plugin_storage_();

namespace rex::system {
class XThread;
struct AchievementEvent;
}  // namespace rex::system

namespace rex::ui {

class WindowedApp {
 public:
  virtual ~WindowedApp();
  WindowedApp(const WindowedApp&) = delete;
  WindowedApp& operator=(const WindowedApp&) = delete;

  virtual bool StartApp() = 0;
  virtual void StopApp() = 0;

  WindowedAppContext& app_context() const { return *app_context_; }
  const std::string& name() const { return name_; }
  const std::string& positional_usage() const { return positional_usage_; }
  const std::vector<std::string>& positional_option_names() const {
    return positional_option_names_;
  }
  void SetPositionalOptionValues(std::map<std::string, std::string> values) {
    positional_option_values_ = std::move(values);
  }
  const std::map<std::string, std::string>& positional_option_values() const {
    return positional_option_values_;
  }
  // Set by a failure that ends the message loop (a module that cannot launch): the process then
  // ends with it instead of the loop's result. 0 while none happened.
  int failure_exit_code() const { return failure_exit_code_; }

 protected:
  WindowedApp(WindowedAppContext& app_context, std::string name, std::string positional_usage);
  void set_failure_exit_code(int code) { failure_exit_code_ = code; }

 private:
  WindowedAppContext* app_context_;
  std::string name_;
  std::string positional_usage_;
  std::vector<std::string> positional_option_names_;
  std::map<std::string, std::string> positional_option_values_;
  int failure_exit_code_ = 0;
};

using AppCreator = std::unique_ptr<WindowedApp> (*)(WindowedAppContext& app_context);

}  // namespace rex::ui

namespace rex {

struct PathConfig {
  std::filesystem::path game_data_root;
  std::filesystem::path user_data_root;
  std::filesystem::path update_data_root;
  std::filesystem::path cache_root;
  std::filesystem::path metadata_root;
  std::filesystem::path config_file;
};

// The body of the program's entry point, for a command line already split into UTF-8 arguments:
// settings from the command line and the environment, early logging, the UI context, the COM
// apartment, the application from the creator, its start, the message loop, its stop. Returns
// the process exit code: the loop's result, or 1 when the start fails (also when the launch
// that follows the start fails).
int RunWindowedApp(std::vector<std::string> arguments, ui::AppCreator creator);

// The program's wide command line split (CommandLineToArgvW of GetCommandLineW) and converted to
// UTF-8; an empty argument stays empty.
std::vector<std::string> CommandLineArguments();

class ReXApp : public ui::WindowedApp, public ui::WindowListener, public ui::WindowInputListener {
 public:
  ~ReXApp() override;

  bool StartApp() override;
  void StopApp() override;

  // Hooks and steps, in the framework's order.
  virtual void OnPreSetup(RuntimeConfig& config);
  virtual void SelectEntryImage(std::string& entry_path);
  virtual void OnModuleSetup();
  virtual void OnOverlaysReady(ui::ImGuiDrawer* drawer);
  virtual void OnTeardown();
  virtual void ConfigurePaths(PathConfig& paths);
  virtual void ConfigureLogging(LogConfig& config);
  virtual std::optional<PathConfig> ResolvePathConfig(const PathConfig& current,
                                                      std::function<void(PathConfig)> resume);
  virtual void SetupFonts(ImFontAtlas& atlas);
  virtual void SetupStyle(ImGuiStyle& style, const ui::Style& sizes);
  virtual void OnLoggingReady();
  virtual void OnImageLoaded();
  virtual void OnBeforeLaunch();
  virtual void OnModuleThreadReady(system::XThread* thread);
  virtual void OnModuleExit(system::XThread* thread);
  virtual std::unique_ptr<ui::ImmediateDrawer> CreateFallbackDrawer();
  virtual void OnWindowResizeScaled(uint32_t width, uint32_t height);
  virtual void OnWindowResize(uint32_t width, uint32_t height);
  virtual bool QueryWindowEvent(ui::UIEvent& event);
  virtual void OnWindowSignal(bool value);
  virtual void OnWindowScale(float scale);
  virtual void OnWindowEventA(ui::UIEvent& event);
  virtual void OnWindowEventB(ui::UIEvent& event);
  virtual std::unique_ptr<ui::AchievementsOverlayDialog> CreateAchievementsOverlay();
  virtual std::shared_ptr<ui::AchievementToastDialog> CreateAchievementToast();
  virtual bool SetupEnvironment();
  virtual bool ConstructRuntime(const PathConfig& paths);
  virtual bool SetupPresentation();
  virtual void LaunchModule();

  // The fullscreen change callback's work (the setting's new value text): full screen for exactly
  // "1", "yes" and "true", windowed for any other text; nothing without a window.
  void OnFullscreenSetting(std::string_view value);

  // Stores the provider and hands a copy to the open debug overlay.
  void SetFrameStatsProvider(ui::FrameStatsProvider provider);

  // The members as the steps left them.
  Runtime* runtime() const { return runtime_.get(); }
  ui::Window* window() const { return window_.get(); }
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_.get(); }
  ui::ImmediateDrawer* immediate_drawer() const { return immediate_drawer_.get(); }
  const std::shared_ptr<LogCaptureSink>& log_capture() const { return log_capture_; }
  const std::shared_ptr<ui::AchievementToastDialog>& achievement_toast() const {
    return achievement_toast_;
  }
  const PathConfig& path_config() const { return path_config_; }
  const std::filesystem::path& config_file() const { return config_file_; }
  bool closing() const { return closing_.load(std::memory_order_acquire); }
  // Whether the input-active callback would let input reach the game now.
  bool InputActive() const;
  // Which overlays are open (debug, console, settings, achievements).
  bool DebugOverlayOpen() const { return debug_overlay_.load() != nullptr; }
  bool ConsoleOpen() const { return console_.load() != nullptr; }
  bool SettingsOpen() const { return settings_.load() != nullptr; }
  bool AchievementsOverlayOpen() const { return achievements_overlay_.load() != nullptr; }

 protected:
  ReXApp(ui::WindowedAppContext& app_context, std::string name, const PPCImageInfo& image_info,
         std::string positional_usage);

  // Window listener.
  void OnClosing(ui::UIEvent& event) override;
  void OnClosed(ui::UIEvent& event) override;
  void OnVisibilityChanged(ui::UIEvent& event) override;
  void OnFullscreenChanged(ui::UIEvent& event) override;
  void OnDpiChanged(ui::UIEvent& event) override;
  void OnResize(ui::UIEvent& event) override;
  void OnFocusGained(ui::UIEvent& event) override;
  void OnFocusLost(ui::UIEvent& event) override;
  // Input listener.
  void OnKeyDown(ui::KeyEvent& event) override;

 private:
  std::function<void(PathConfig)> MakeResumeCallback();
  void SetupOverlays(ui::Presenter* presenter, ui::ImmediateDrawer* immediate_drawer);
  void ToggleDebugOverlay();
  void ToggleConsole();
  void ToggleSettings();
  void ToggleAchievementsOverlay();
  void RunLaunchBody();
  void ModuleThreadMain(system::XThread* thread);

  PPCImageInfo image_info_;
  PathConfig path_config_;
  RuntimeConfig runtime_config_;
  std::filesystem::path game_data_root_, user_data_root_, update_data_root_, cache_root_,
      metadata_root_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<ui::Window> window_;
  std::thread module_thread_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<ui::ImmediateDrawer> immediate_drawer_;
  std::unique_ptr<ui::ImGuiDrawer> imgui_drawer_;
  std::shared_ptr<LogCaptureSink> log_capture_;
  // Owned; published with one atomic store so that the input-active callback may read them.
  std::atomic<ui::DebugOverlayDialog*> debug_overlay_{nullptr};
  std::atomic<ui::ConsoleDialog*> console_{nullptr};
  std::atomic<ui::SettingsDialog*> settings_{nullptr};
  std::atomic<ui::AchievementsOverlayDialog*> achievements_overlay_{nullptr};
  std::shared_ptr<ui::AchievementToastDialog> achievement_toast_;
  uint64_t achievement_callback_id_ = 0;
  ui::FrameStatsProvider frame_stats_provider_;
  std::filesystem::path config_file_;
  // Lets the fullscreen callback, registered for the whole run, find out the app is gone.
  std::shared_ptr<std::atomic<ReXApp*>> self_;
};

}  // namespace rex
