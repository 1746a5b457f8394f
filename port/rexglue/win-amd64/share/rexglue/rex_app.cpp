/*
 * Runs a guest title inside a windowed host program, from reading the settings to ending the
 * process. RunWindowedApp owns the order: settings, early logging, UI context, COM, then the app's
 * start, message loop and stop. StartApp prepares folders, logging and the window, then builds the
 * runtime and defers the launch to the UI thread, where RunLaunchBody resumes the guest's main
 * thread and starts a host thread that waits for it. The hooks are called between these steps and
 * do next to nothing by default. Overlay dialogs live in atomic pointers, because the input
 * callback reads them while key binds open and close them. StopApp takes the pieces apart in
 * dependency order, and the destructor releases what is left.
 */
#include "rex_app.h"

#include <rex/audio/audio_system.h>
#include <rex/cvar.h>
#include <rex/filesystem.h>
#include <rex/flags.h>
#include <rex/input/input_system.h>
#include <rex/kernel/kernel.h>
#include <rex/kernel_state.h>
#include <rex/system/achievement_manager.h>
#include <rex/system/graphics_system.h>
#include <rex/ui/imgui_drawer.h>
#include <rex/ui/keybinds.h>
#include <rex/ui/message_box.h>
#include <rex/ui/presenter.h>
#include <rex/xthread.h>
#include <windows.h>
// After windows.h, which leaves them out under WIN32_LEAN_AND_MEAN (defined by spdlog).
#include <objbase.h>
#include <shellapi.h>

#include <system_error>

#include "base/core_log.h"

namespace {

// Ties the setting to its storage: parse writes the string behind FLAGS_gpu_plugin_storage_() and
// format reads it back. The value takes effect when SetupPresentation copies it into the runtime's
// configuration, so on_change has nothing to do.
rex::cvar::FlagEntry GpuPluginEntry() {
  rex::cvar::FlagEntry entry;
  entry.name = "gpu_plugin";
  entry.type = rex::cvar::kFlagString;
  entry.category = "GPU";
  entry.help =
      "GPU emulation plugin to load at startup (e.g. 'xenos'); empty disables GPU emulation";
  // Accepts any text; a wrong plugin name shows up later, when SetupPresentation tries to load it.
  // The view is copied into a string because the text it points to belongs to the caller.
  entry.parse = [](std::string_view text) {
    FLAGS_gpu_plugin_storage_() = std::string(text);
    return true;
  };
  entry.format = [] { return FLAGS_gpu_plugin_storage_(); };
  entry.on_change = [](std::string_view) {};
  entry.lifecycle = rex::cvar::Lifecycle::kStartup;
  entry.default_value = "";
  return entry;
}

// Constructed during static initialization, so the entry exists before RunWindowedApp calls
// cvar::Init.
rex::cvar::FlagRegistrar gpu_plugin_registrar{GpuPluginEntry()};

constexpr const char* kBuildTag = "[rexglue-v0.10.0.8-dev.g1406e1b-Release]";
// Has to match the names SetupOverlays registers. StopApp unregisters by this list, and the bind
// actions capture the app's pointer, so a bind missing here would outlive the app it calls.
constexpr const char* kBindNames[] = {"bind_debug_overlay", "bind_console", "bind_settings",
                                      "bind_achievements"};

// The category is registered on the first call and its id kept for later ones. The result may be
// null, which Log checks.
spdlog::logger* Core() {
  static const rex::LogCategoryId id = rex::RegisterLogCategory("core");
  return rex::GetLoggerRaw(id);
}

template <typename... Args>
void Log(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
  // The level is tested first, so a disabled message costs no formatting.
  if (spdlog::logger* logger = Core(); logger && logger->should_log(level))
    logger->log(level, format, std::forward<Args>(args)...);
}

// Logs at error level and shows the same text in a message box.
void Fail(const std::string& message) {
  // The message goes in as an argument, not as the format, so braces in it (a folder named "{x}",
  // for instance) are printed as they are.
  Log(spdlog::level::err, "{}", message);
  rex::ShowSimpleMessageBox(rex::SimpleMessageBoxType::kError, message);
}

// A path built from a plain std::string would be read in the system's code page on Windows. Going
// through char8_t makes the bytes count as UTF-8, so names with non-ASCII letters survive.
std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Compares the unsigned value: 0 and 0x00000103 pass, while 0x40000000, 0x80000005 and 0xC000007B
// count as failures.
bool IsFailure(uint32_t status) {
  return status >= 0x40000000u;
}

// The Windows status codes a failed image load gives.
constexpr uint32_t kLoadUnreadable = 0xC0000001u;
constexpr uint32_t kLoadNoFile = 0xC000000Fu;
constexpr uint32_t kLoadNoMemory = 0xC0000017u;
constexpr uint32_t kLoadBadImage = 0xC000007Bu;

// What a failed load of the game's image means for the file, in words.
std::string DescribeImageLoadFailure(uint32_t status, const std::string& file) {
  // The text leaves out the status number; ConstructRuntime appends it, so a status that falls to
  // the default case can still be identified.
  switch (status) {
    case kLoadBadImage:
      return "The game's image " + file +
             " is not a valid game executable: it is damaged, incomplete or another kind of "
             "file. Copy default.xex from the game again.";
    case kLoadUnreadable:
      return "The game's image " + file +
             " could not be read: check that the file is readable and that the disk holding it "
             "works.";
    case kLoadNoFile:
      return "The game's image " + file + " could not be opened as a file.";
    case kLoadNoMemory:
      return "The game's image " + file +
             " could not be loaded: there is not enough memory for it.";
    default:
      return "The game's image " + file + " could not be loaded.";
  }
}

// An exact, case-sensitive match: "True", "on" and "2" all give false.
bool IsTrueText(std::string_view value) {
  return value == "1" || value == "yes" || value == "true";
}

template <typename T>
void DeleteDialog(std::atomic<T*>& member) {
  // The pointer is swapped out before the delete, so a concurrent InputActive sees null rather
  // than a dialog being destroyed. Deleting null does nothing, which lets StopApp and the
  // destructor both call this.
  delete member.exchange(nullptr);
}

// A bind's action: an open dialog closes (deleted), a closed one opens with what create gives
// (nothing opens when it gives none).
template <typename T, typename Create>
void ToggleDialog(std::atomic<T*>& member, Create create) {
  if (member.load()) {
    DeleteDialog(member);
    return;
  }
  // The dialog is fully constructed before the store publishes it.
  member.store(create());
}

}  // namespace

// A function-local static is constructed on first use, so code running during static
// initialization in any source file can reach the string whatever the initialization order.
std::string& FLAGS_gpu_plugin_storage_() {
  static std::string value;
  return value;
}

namespace rex::ui {

// Keeps a pointer to the context without owning it, so the context must outlive the app;
// RunWindowedApp destroys them in that order.
WindowedApp::WindowedApp(WindowedAppContext& app_context, std::string name,
                         std::string positional_usage)
    : app_context_(&app_context),
      name_(std::move(name)),
      positional_usage_(std::move(positional_usage)) {}

WindowedApp::~WindowedApp() = default;

}  // namespace rex::ui

namespace rex {

void LogCaptureSink::sink_it_(const spdlog::details::log_msg& message) {
  // The strings are built before ring_mutex_ is taken, so readers of the ring wait only while a
  // slot is replaced and the counters move.
  std::string logger(message.logger_name.begin(), message.logger_name.end());
  spdlog::memory_buf_t formatted;
  formatter_->format(message, formatted);
  std::string text(formatted.data(), formatted.size());
  // The formatter ends a line with the platform's line ending; stripping it leaves bare text in
  // the ring, and a message of nothing but line breaks becomes empty.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  std::lock_guard lock(ring_mutex_);
  ring_[write_index_] = Entry{message.level, std::move(logger), std::move(text)};
  // The mask wraps the index, which requires kCapacity to be a power of two: with a capacity of 8,
  // index 7 is followed by (7 + 1) & 7 = 0, and the oldest entry is overwritten next.
  write_index_ = (write_index_ + 1) & (kCapacity - 1);
  if (valid_count_ < kCapacity)
    ++valid_count_;
  // Goes on counting once the ring is full, while valid_count_ stops at kCapacity.
  ++total_count_;
}

void LogCaptureSink::flush_() {}

std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> out;
  int count = 0;
  // Returns one allocated block holding the pointers and their strings, which is why a single
  // LocalFree below releases it. On failure the result is null and the caller gets an empty list.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide)
    return out;
  for (int i = 0; i < count; ++i) {
    std::string arg;
    int length = static_cast<int>(std::wcslen(wide[i]));
    // WideCharToMultiByte treats a length of 0 as an error, so an empty argument skips the
    // conversion and is added as an empty string, keeping the positions of those after it.
    if (length > 0) {
      // The first call only measures, the second writes. The length leaves out the terminator, so
      // none ends up in the string: a single U+00E9 gives n = 2 and a two-byte string.
      int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], length, nullptr, 0, nullptr, nullptr);
      arg.resize(static_cast<size_t>(n));
      WideCharToMultiByte(CP_UTF8, 0, wide[i], length, arg.data(), n, nullptr, nullptr);
    }
    out.push_back(std::move(arg));
  }
  LocalFree(wide);
  return out;
}

int RunWindowedApp(std::vector<std::string> arguments, ui::AppCreator creator) {
  // These point into the strings of arguments, which must stay unchanged while argv is in use.
  std::vector<const char*> argv;
  for (const std::string& arg : arguments)
    argv.push_back(arg.c_str());
  std::vector<std::string> positional =
      cvar::Init(static_cast<int>(argv.size()), argv.empty() ? nullptr : argv.data());
  cvar::ApplyEnvironment();
  InitLoggingEarly();

  auto context = std::make_unique<ui::SDLWindowedAppContext>();
  if (!context->Initialize())
    return 1;
  // S_FALSE (COM already initialized on this thread) is not a failure and also needs its
  // CoUninitialize, which the end of this function gives. A failed call must not be balanced, so
  // this branch returns without it.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    context.reset();
    return 1;
  }
  std::unique_ptr<ui::WindowedApp> app = creator(*context);
  std::map<std::string, std::string> values;
  const auto& names = app->positional_option_names();
  // Pairs names and values by position and stops at the shorter list: with two names and one value
  // the second name stays unset, and surplus values are dropped. For a repeated name, emplace
  // keeps the first value.
  for (size_t i = 0; i < names.size() && i < positional.size(); ++i)
    values.emplace(names[i], positional[i]);
  app->SetPositionalOptionValues(std::move(values));

  // Stays 1 when StartApp returns false; the steps below then still run, so StopApp must cope with
  // a half-built app.
  int exit_code = 1;
  if (app->StartApp()) {
    exit_code = context->RunMainMessageLoop();
    if (app->failure_exit_code() != 0)
      exit_code = app->failure_exit_code();
  }
  // Queued functions can hold the app's bare pointer, as the deferred launch does, so they are
  // dealt with while the app still exists.
  context->ExecutePendingFunctionsFromUIThread(false);
  app->StopApp();
  // The app refers to the context, so it goes first; COM is closed once both are gone.
  app.reset();
  context.reset();
  CoUninitialize();
  return exit_code;
}

// self_ is a shared cell holding this pointer. A callback that keeps a copy of the cell can
// outlive the app and read null from it, which the destructor stores there.
ReXApp::ReXApp(ui::WindowedAppContext& app_context, std::string name,
               const PPCImageInfo& image_info, std::string positional_usage)
    : ui::WindowedApp(app_context, std::move(name), std::move(positional_usage)),
      image_info_(image_info),
      self_(std::make_shared<std::atomic<ReXApp*>>(this)) {}

ReXApp::~ReXApp() {
  // Cleared before anything is released, so a fullscreen change from here on finds no app. After
  // StopApp the pointers below are already null and the rest does nothing; it matters for an app
  // destroyed without that call.
  self_->store(nullptr);
  // Members go in reverse order of declaration; the owned dialogs first, while the drawer they
  // belong to still exists.
  DeleteDialog(achievements_overlay_);
  DeleteDialog(settings_);
  DeleteDialog(console_);
  DeleteDialog(debug_overlay_);
  achievement_toast_.reset();
  imgui_drawer_.reset();
  immediate_drawer_.reset();
  if (window_) {
    window_->RemoveInputListener(this);
    window_->RemoveListener(this);
  }
  window_.reset();
  runtime_.reset();
}

// ----------------------------------------------------------------------------------------------
// Hooks: the framework's own behaviour.

void ReXApp::OnPreSetup(RuntimeConfig&) {}
void ReXApp::SelectEntryImage(std::string&) {}
void ReXApp::OnModuleSetup() {}
void ReXApp::OnOverlaysReady(ui::ImGuiDrawer*) {}
void ReXApp::OnTeardown() {}
void ReXApp::ConfigurePaths(PathConfig&) {}
void ReXApp::ConfigureLogging(LogConfig&) {}
// The default answers at once, so StartApp goes straight on. An override that has to ask the user
// first returns an empty optional and later calls the resume function with the chosen paths.
std::optional<PathConfig> ReXApp::ResolvePathConfig(const PathConfig& current,
                                                    std::function<void(PathConfig)>) {
  return current;
}
void ReXApp::SetupFonts(ImFontAtlas&) {}
void ReXApp::SetupStyle(ImGuiStyle&, const ui::Style&) {}
void ReXApp::OnLoggingReady() {}
void ReXApp::OnImageLoaded() {}
void ReXApp::OnBeforeLaunch() {}
void ReXApp::OnModuleThreadReady(system::XThread*) {}
void ReXApp::OnModuleExit(system::XThread*) {}
// With no drawer and no graphics system, SetupPresentation creates no overlays and registers no
// binds.
std::unique_ptr<ui::ImmediateDrawer> ReXApp::CreateFallbackDrawer() {
  return nullptr;
}
void ReXApp::OnWindowResizeScaled(uint32_t, uint32_t) {}
void ReXApp::OnWindowResize(uint32_t, uint32_t) {}
bool ReXApp::QueryWindowEvent(ui::UIEvent&) {
  return true;
}
void ReXApp::OnWindowSignal(bool) {}
void ReXApp::OnWindowScale(float) {}
void ReXApp::OnWindowEventA(ui::UIEvent&) {}
void ReXApp::OnWindowEventB(ui::UIEvent&) {}

std::unique_ptr<ui::AchievementsOverlayDialog> ReXApp::CreateAchievementsOverlay() {
  system::KernelState* kernel = runtime_ ? runtime_->kernel_state() : nullptr;
  system::AchievementManager* manager = kernel ? kernel->achievement_manager() : nullptr;
  // Null until the drawers, the runtime and its achievement manager all exist; the bind's key
  // press then opens nothing.
  if (!imgui_drawer_ || !immediate_drawer_ || !runtime_ || !manager)
    return nullptr;
  return std::make_unique<ui::AchievementsOverlayDialog>(
      imgui_drawer_.get(), immediate_drawer_.get(), runtime_.get(), manager);
}

std::shared_ptr<ui::AchievementToastDialog> ReXApp::CreateAchievementToast() {
  if (!imgui_drawer_ || !immediate_drawer_ || !runtime_)
    return nullptr;
  return std::make_shared<ui::AchievementToastDialog>(imgui_drawer_.get(), immediate_drawer_.get(),
                                                      runtime_.get());
}

void ReXApp::SetFrameStatsProvider(ui::FrameStatsProvider provider) {
  // The stored copy serves overlays opened later, since ToggleDebugOverlay passes it to each new
  // one; an overlay already open is updated directly.
  frame_stats_provider_ = std::move(provider);
  if (ui::DebugOverlayDialog* overlay = debug_overlay_.load())
    overlay->SetStatsProvider(frame_stats_provider_);
}

// ----------------------------------------------------------------------------------------------
// Start-up.

bool ReXApp::StartApp() {
  // The order matters: the environment step loads the config file whose settings the presentation
  // step reads, and the runtime takes over the window and graphics system made there.
  if (!SetupEnvironment())
    return false;
  if (!SetupPresentation())
    return false;
  std::optional<PathConfig> paths = ResolvePathConfig(path_config_, MakeResumeCallback());
  if (!paths)
    return true;  // the application resumes later through the callback
  if (!ConstructRuntime(*paths))
    return false;
  LaunchModule();
  return true;
}

// Does the second half of StartApp after a delayed path choice. StartApp has already returned true
// by then, so a failure has to end the message loop instead of being returned. The function holds
// the bare app pointer: call it on the UI thread while the app exists.
std::function<void(PathConfig)> ReXApp::MakeResumeCallback() {
  return [this](PathConfig paths) {
    if (closing())
      return;
    if (ConstructRuntime(paths)) {
      LaunchModule();
    } else {
      app_context().QuitFromUIThread();
    }
  };
}

bool ReXApp::SetupEnvironment() {
  std::filesystem::path executable_folder = filesystem::GetExecutableFolder();
  auto folder = [](const std::string& setting) { return FromUtf8(setting); };

  PathConfig paths;
  paths.game_data_root = folder(FLAGS_game_data_root_storage_());
  paths.user_data_root = FLAGS_user_data_root_storage_().empty()
                             ? filesystem::GetUserFolder() / name()
                             : folder(FLAGS_user_data_root_storage_());
  paths.update_data_root = folder(FLAGS_update_data_root_storage_());
  // Derived from the user folder before ConfigurePaths runs. An override that moves user_data_root
  // therefore leaves cache_root at the old place unless it sets that too.
  paths.cache_root = FLAGS_cache_root_storage_().empty() ? paths.user_data_root / "cache"
                                                         : folder(FLAGS_cache_root_storage_());
  paths.metadata_root = folder(FLAGS_metadata_root_storage_());
  paths.config_file = executable_folder / (name() + ".toml");

  // The hook may change any of the paths, including the config file, which is why nothing is read
  // from disk before it.
  ConfigurePaths(paths);

  game_data_root_ = paths.game_data_root;
  user_data_root_ = paths.user_data_root;
  update_data_root_ = paths.update_data_root;
  cache_root_ = paths.cache_root;
  metadata_root_ = paths.metadata_root;
  config_file_ = paths.config_file;
  path_config_ = std::move(paths);

  // A file whose state cannot be read (no access, device not ready) counts as absent.
  std::error_code ec;
  bool config_exists = std::filesystem::is_regular_file(config_file_, ec);
  if (config_exists) {
    // Before the log file: the application's module set-up loads the file again and says what
    // is wrong with its lines there.
    qel::logs::HeldBackCoreLog held_back;
    cvar::LoadConfig(config_file_);
  }

  // Read after LoadConfig, because the file may set the level.
  std::string level = FLAGS_log_level_storage_();
  // Verbose raises only the level "info", to "trace"; a level of "debug" or "error" stays as
  // chosen.
  if (FLAGS_log_verbose_storage_() && level == "info")
    level = "trace";
  LogConfig log_config = BuildLogConfig(level, ParseCategoryLevelsFromConfig(config_file_));
  log_config.app_name = name();
  log_config.log_folder = executable_folder / "logs";
  // The hook sees the name and folder already filled in and may change them. The logging settings
  // are applied after it, and the folder is created last, from the final values.
  ConfigureLogging(log_config);
  ApplyLogCvarOverrides(log_config);
  // A log folder that cannot be made (no right to write where it goes, a file of its name) is
  // said with the system's reason, once; the log then goes to the console only.
  std::string log_folder_problem;
  if (log_config.log_to_files) {
    std::error_code folder_ec;
    std::filesystem::create_directories(log_config.log_folder, folder_ec);
    if (folder_ec) {
      log_folder_problem = folder_ec.message();
      log_config.log_to_files = false;
    }
  }
  InitLogging(log_config);
  RegisterLogLevelCallback();

  // Shared with the console overlay, which shows its lines. Added before OnLoggingReady so that
  // what the hook logs is captured too.
  log_capture_ = std::make_shared<LogCaptureSink>();
  AddSink(log_capture_);
  OnLoggingReady();
  // Held back until now because the failure came before logging was initialized.
  if (!log_folder_problem.empty()) {
    Log(spdlog::level::err,
        "The log folder {} cannot be created: {}. The log goes to the console only.",
        path_to_utf8(log_config.log_folder), log_folder_problem);
  }

  if (config_exists)
    Log(spdlog::level::debug, "Loaded config: {}", path_to_utf8(config_file_));
  Log(spdlog::level::debug, "{} starting", name());
  if (!game_data_root_.empty())
    Log(spdlog::level::debug, "  Game directory: {}", path_to_utf8(game_data_root_));
  if (!user_data_root_.empty())
    Log(spdlog::level::debug, "  User data:      {}", path_to_utf8(user_data_root_));
  if (!update_data_root_.empty())
    Log(spdlog::level::debug, "  Update data:    {}", path_to_utf8(update_data_root_));
  Log(spdlog::level::debug, "  Cache root:     {}", path_to_utf8(cache_root_));
  if (!metadata_root_.empty())
    Log(spdlog::level::debug, "  Metadata root:  {}", path_to_utf8(metadata_root_));
  return true;
}

bool ReXApp::SetupPresentation() {
  runtime_config_.gpu_plugin = FLAGS_gpu_plugin_storage_();
  // The factories are only stored here; ConstructRuntime hands them to the runtime with the rest
  // of the configuration.
  runtime_config_.audio_factory = [](runtime::FunctionDispatcher* dispatcher) {
    return audio::sdl::SDLAudioSystem::Create(dispatcher);
  };
  runtime_config_.input_factory = [](bool with_window) {
    return input::CreateDefaultInputSystem(with_window);
  };
  runtime_config_.kernel_init = kernel::InitializeKernel;

  OnPreSetup(runtime_config_);

  // OnPreSetup may have supplied a graphics system, which then wins over the plugin setting. With
  // neither, graphics stays null and start-up goes on without one.
  if (!runtime_config_.graphics && !runtime_config_.gpu_plugin.empty()) {
    runtime_config_.graphics = system::LoadGpuPlugin(runtime_config_.gpu_plugin, "any");
    if (!runtime_config_.graphics) {
      Fail(fmt::format("Failed to load GPU plugin '{}'. See log for details.",
                       runtime_config_.gpu_plugin));
      return false;
    }
  }
  // A borrowed pointer: runtime_config_ owns the graphics system until ConstructRuntime moves the
  // configuration into the runtime.
  system::IGraphicsSystem* graphics = runtime_config_.graphics.get();
  if (graphics) {
    uint32_t status = graphics->Setup(&app_context());
    if (IsFailure(status)) {
      Log(spdlog::level::err, "Graphics presentation setup failed: {:08X}", status);
      return false;
    }
  }

  window_ = ui::Window::Create(app_context(), name());
  if (!window_) {
    Log(spdlog::level::err, "Failed to create window");
    return false;
  }
  window_->SetTitle(name() + " " + kBuildTag);
  // Listeners are attached before Open, so the events that opening causes reach the app.
  window_->AddListener(this);
  window_->AddInputListener(this, 0);
  if (FLAGS_fullscreen_storage_())
    window_->SetFullscreen(true);
  cvar::RegisterChangeCallback("fullscreen",
                               [self = self_](std::string_view, std::string_view value) {
                                 if (ReXApp* app = self->load())
                                   app->OnFullscreenSetting(value);
                               });
  window_->Open();

  // Without graphics, overlays depend on the application's own drawer and get no presenter.
  if (!graphics) {
    immediate_drawer_ = CreateFallbackDrawer();
    if (immediate_drawer_)
      SetupOverlays(nullptr, immediate_drawer_.get());
  } else if (ui::Presenter* presenter = graphics->GetPresenter()) {
    if (system::GraphicsProvider* provider = graphics->GetProvider()) {
      immediate_drawer_ = provider->CreateImmediateDrawer();
      if (immediate_drawer_) {
        immediate_drawer_->SetPresenter(presenter);
        SetupOverlays(presenter, immediate_drawer_.get());
      }
    }
    // Set last, after the overlays are attached to the presenter, and also when no immediate
    // drawer could be made.
    window_->SetPresenter(presenter);
  }
  return true;
}

void ReXApp::OnFullscreenSetting(std::string_view value) {
  if (!window_)
    return;
  window_->SetFullscreen(IsTrueText(value));
}

bool ReXApp::ConstructRuntime(const PathConfig& paths) {
  if (paths.game_data_root.empty()) {
    Fail("--game_data_root was not provided.");
    return false;
  }
  // With an error code the check does not throw; a folder that cannot be queried is reported like
  // a missing one.
  std::error_code ec;
  if (!std::filesystem::is_directory(paths.game_data_root, ec)) {
    Fail(fmt::format("--game_data_root does not exist: {}", path_to_utf8(paths.game_data_root)));
    return false;
  }
  // Taken again from the argument, since the resolved paths may differ from those SetupEnvironment
  // stored.
  game_data_root_ = paths.game_data_root;
  user_data_root_ = paths.user_data_root;
  update_data_root_ = paths.update_data_root;
  cache_root_ = paths.cache_root;
  metadata_root_ = paths.metadata_root;

  runtime_.reset();  // there is one runtime at a time
  runtime_ = std::make_unique<Runtime>(game_data_root_, user_data_root_, update_data_root_,
                                       cache_root_, metadata_root_);
  // Context, window and drawer are handed over before Setup, so they are in place when it runs.
  runtime_->set_app_context(&app_context());
  if (window_)
    runtime_->set_display_window(window_.get());
  if (imgui_drawer_)
    runtime_->set_imgui_drawer(imgui_drawer_.get());

  uint32_t status = runtime_->Setup(image_info_, std::move(runtime_config_));
  if (IsFailure(status)) {
    Log(spdlog::level::err, "Runtime setup failed: {:08X}", status);
    return false;
  }
  input::InputSystem* input = runtime_->input_system();
  if (window_ && input)
    input->AttachWindow(window_.get());
  if (image_info_.post_setup)
    image_info_.post_setup(runtime_->kernel_state());
  // The callback holds the app's bare pointer. It goes away with the runtime, which the app owns.
  if (input)
    input->SetActiveCallback([this] { return InputActive(); });

  std::string entry_path = "game:\\default.xex";
  SelectEntryImage(entry_path);

  // Turns the guest path into one below the game folder: "game:\default.xex" becomes "default.xex"
  // and "d:\media\a.xex" becomes "media/a.xex". A path with another prefix keeps it and changes
  // only its separators.
  std::string relative = entry_path;
  if (relative.size() > 2) {
    if (relative.size() > 5 && relative.starts_with("game:\\"))
      relative.erase(0, 6);
    else if (relative.starts_with("d:\\"))
      relative.erase(0, 3);
    for (char& c : relative) {
      if (c == '\\')
        c = '/';
    }
  }
  std::filesystem::path host_path = game_data_root_ / FromUtf8(relative);
  std::error_code file_ec;
  auto file_status = std::filesystem::status(host_path, file_ec);
  if (std::filesystem::exists(file_status) && !std::filesystem::is_directory(file_status)) {
    // The check above used the host path; the load takes the guest path unchanged.
    uint32_t load = runtime_->LoadXexImage(entry_path);
    if (IsFailure(load)) {
      // The status alone tells a player nothing: the box says what is wrong with the file.
      const std::string failure = fmt::format("Failed to load XEX ({}): {:08X}", entry_path, load);
      Log(spdlog::level::err, "{}", failure);
      const std::string words = DescribeImageLoadFailure(load, path_to_utf8(host_path));
      Log(spdlog::level::err, "{}", words);
      // Shown directly instead of through Fail, which would log the combined text again.
      rex::ShowSimpleMessageBox(rex::SimpleMessageBoxType::kError, words + "\n\n" + failure);
      return false;
    }
  } else {
    Fail(fmt::format("Entrypoint XEX not found: {}", path_to_utf8(host_path)));
    return false;
  }

  OnImageLoaded();
  // Just the value 1 asks for this heap. It is made from the runtime's memory after the image is
  // loaded and before OnModuleSetup, so the application's module set-up can count on it.
  if (image_info_.guest_crt_heap == 1) {
    if (!kernel::crt::InitHeap(FLAGS_rexcrt_heap_size_mb_storage_(), runtime_->memory())) {
      Log(spdlog::level::err, "Failed to initialize rexcrt heap");
      return false;
    }
  }
  OnModuleSetup();
  return true;
}

void ReXApp::LaunchModule() {
  // Deferred so that the launch runs from the UI thread's queue rather than inside StartApp or the
  // resume callback.
  app_context().CallInUIThreadDeferred([this] { RunLaunchBody(); });
}

void ReXApp::RunLaunchBody() {
  if (!achievement_toast_)
    achievement_toast_ = CreateAchievementToast();
  system::KernelState* kernel = runtime_ ? runtime_->kernel_state() : nullptr;
  // An id of 0 means not registered, so a second launch does not register the callback twice.
  if (achievement_toast_ && achievement_callback_id_ == 0 && kernel) {
    // The callback holds the toast weakly: StopApp can destroy it by dropping its own reference,
    // while lock() keeps it alive during an event in progress.
    std::weak_ptr<ui::AchievementToastDialog> toast = achievement_toast_;
    achievement_callback_id_ = kernel->achievement_manager()->RegisterNotificationCallback(
        [toast](const system::AchievementEvent& event) {
          if (auto dialog = toast.lock())
            dialog->OnAchievementEvent(event);
        });
  }

  OnBeforeLaunch();
  system::XThread* thread = runtime_ ? runtime_->PrepareModuleLaunch() : nullptr;
  if (!thread) {
    // An image whose entry point names no function fails here, after every check of the
    // start-up: it is a start-up failure like those, with the message box and exit code 1.
    Fail("Failed to launch module");
    set_failure_exit_code(1);
    app_context().QuitFromUIThread();
    return;
  }
  // Done before the guest thread resumes. Without a cache folder or with a title id of 0 the
  // storage is skipped and the launch goes on.
  if (system::IGraphicsSystem* graphics = runtime_->graphics_system();
      graphics && !runtime_->cache_root().empty()) {
    uint32_t title_id = kernel ? kernel->title_id() : 0;
    if (title_id != 0) {
      Log(spdlog::level::info, "Initializing shader storage for title {:08X}...", title_id);
      graphics->InitializeShaderStorage(runtime_->cache_root(), title_id, true);
    }
  }
  // The last hook before the guest runs: the thread is prepared but is resumed only on the next
  // line.
  OnModuleThreadReady(thread);
  thread->Resume();
  // Waiting for the guest happens on its own host thread, so the UI thread can keep serving the
  // message loop. StopApp joins it.
  module_thread_ = std::thread([this, thread] { ModuleThreadMain(thread); });
}

void ReXApp::ModuleThreadMain(system::XThread* thread) {
  // Blocks until the guest's main thread ends; OnModuleExit therefore runs on this host thread,
  // not on the UI thread.
  thread->Wait(0, 0, 0, nullptr);
  OnModuleExit(thread);
  Log(spdlog::level::info, "Execution complete");
  // When the window is closing, OnClosing ends the process itself and no quit is queued. The
  // queued function captures the context instead of the app, so it does not depend on the app's
  // lifetime.
  if (!closing()) {
    ui::WindowedAppContext* context = &app_context();
    context->CallInUIThread([context] { context->QuitFromUIThread(); });
  }
  // Gives up the reference last, after the hook has used the thread.
  thread->Release();
}

// ----------------------------------------------------------------------------------------------
// Overlays and binds.

void ReXApp::SetupOverlays(ui::Presenter* presenter, ui::ImmediateDrawer* immediate_drawer) {
  // The old drawer is destroyed before its replacement is built.
  imgui_drawer_.reset();
  imgui_drawer_ = std::make_unique<ui::ImGuiDrawer>(
      window_.get(), 64, [this](ImFontAtlas& atlas) { SetupFonts(atlas); },
      [this](ImGuiStyle& style, const ui::Style& sizes) { SetupStyle(style, sizes); });
  imgui_drawer_->SetPresenter(presenter);
  imgui_drawer_->SetImmediateDrawer(immediate_drawer);
  ui::RegisterBind("bind_debug_overlay", "F3", "Toggle debug overlay",
                   [this] { ToggleDebugOverlay(); });
  ui::RegisterBind("bind_console", "Backtick", "Toggle console overlay",
                   [this] { ToggleConsole(); });
  ui::RegisterBind("bind_settings", "F4", "Toggle settings overlay", [this] { ToggleSettings(); });
  ui::RegisterBind("bind_achievements", "F7", "Toggle achievements overlay",
                   [this] { ToggleAchievementsOverlay(); });
  OnOverlaysReady(imgui_drawer_.get());
}

void ReXApp::ToggleDebugOverlay() {
  // A new dialog is created at each opening, so it starts with the provider stored at that moment.
  ToggleDialog(debug_overlay_, [this] {
    return new ui::DebugOverlayDialog(imgui_drawer_.get(), frame_stats_provider_);
  });
}

void ReXApp::ToggleConsole() {
  ToggleDialog(console_,
               [this] { return new ui::ConsoleDialog(imgui_drawer_.get(), log_capture_); });
}

void ReXApp::ToggleSettings() {
  ToggleDialog(settings_,
               [this] { return new ui::SettingsDialog(imgui_drawer_.get(), config_file_); });
}

void ReXApp::ToggleAchievementsOverlay() {
  // release() passes ownership to the atomic pointer; DeleteDialog deletes it later. A null
  // overlay simply leaves the pointer null.
  ToggleDialog(achievements_overlay_, [this] { return CreateAchievementsOverlay().release(); });
}

bool ReXApp::InputActive() const {
  // A missing window does not block input; an existing one must be open and focused.
  if (ui::Window* window = window_.get()) {
    if (!window->IsOpen() || !window->HasFocus())
      return false;
  }
  ui::ImGuiDrawer* drawer = imgui_drawer_.get();
  // An open overlay alone does not stop the game's input. With the console open, input still
  // reaches the game until the drawer wants the mouse.
  bool any_open =
      debug_overlay_.load() || console_.load() || settings_.load() || achievements_overlay_.load();
  if (!drawer || !any_open)
    return true;
  return !drawer->WantCaptureMouse();
}

// ----------------------------------------------------------------------------------------------
// Window events.

void ReXApp::OnClosing(ui::UIEvent&) {
  Log(spdlog::level::info, "Window closing, shutting down...");
  // Set before the title is terminated: its end wakes ModuleThreadMain, which must already see the
  // flag. The release store pairs with the acquire load in closing().
  closing_.store(true, std::memory_order_release);
  if (runtime_ && runtime_->kernel_state())
    runtime_->kernel_state()->TerminateTitle();
  Log(spdlog::level::info, "Title terminated; hard-exiting process.");
  // TerminateProcess runs no destructors or exit handlers, so buffered log lines must be written
  // out first. For the same reason StopApp is not reached this way, and the exit code is 0.
  FlushLogging();
  TerminateProcess(GetCurrentProcess(), 0);
}

void ReXApp::OnClosed(ui::UIEvent& event) {
  QueryWindowEvent(event);
}

void ReXApp::OnVisibilityChanged(ui::UIEvent& event) {
  OnWindowEventA(event);
}

void ReXApp::OnFullscreenChanged(ui::UIEvent& event) {
  OnWindowEventB(event);
}

void ReXApp::OnDpiChanged(ui::UIEvent&) {
  if (!window_)
    return;
  uint32_t base = window_->GetReferenceDpi();
  // A DPI of 0 falls back to the reference value, giving a scale of 1. With a reference of 96, a
  // DPI of 144 gives 1.5.
  uint32_t dpi = window_->GetDpi() ? window_->GetDpi() : base;
  OnWindowScale(static_cast<float>(dpi) / static_cast<float>(base));
}

void ReXApp::OnResize(ui::UIEvent&) {
  if (!window_)
    return;
  // A window that is not open reports a size of 0 by 0.
  uint32_t width = window_->IsOpen() ? window_->GetPixelWidth() : 0;
  uint32_t height = window_->IsOpen() ? window_->GetPixelHeight() : 0;
  OnWindowResize(width, height);
  uint64_t base = window_->GetReferenceDpi();
  uint64_t dpi = window_->GetDpi() ? window_->GetDpi() : base;
  // Converts pixels to reference units, rounding up: 1921 pixels at 144 DPI with a reference of 96
  // give (184416 + 143) / 144 = 1281, while 1920 give exactly 1280. The 64-bit operands keep the
  // product from overflowing.
  OnWindowResizeScaled(static_cast<uint32_t>((width * base + dpi - 1) / dpi),
                       static_cast<uint32_t>((height * base + dpi - 1) / dpi));
}

void ReXApp::OnFocusGained(ui::UIEvent&) {
  OnWindowSignal(true);
}

void ReXApp::OnFocusLost(ui::UIEvent&) {
  OnWindowSignal(false);
}

void ReXApp::OnKeyDown(ui::KeyEvent& event) {
  // Passes the key on to the registered binds, which is how the overlay toggles are reached.
  ui::ProcessKeyEvent(event);
}

// ----------------------------------------------------------------------------------------------
// Teardown.

void ReXApp::StopApp() {
  // The hook runs first, while the window, overlays and runtime still exist. The binds go next, so
  // no key can reopen a dialog that is deleted below.
  OnTeardown();
  for (const char* bind : kBindNames)
    ui::UnregisterBind(bind);
  // Unregistering needs the kernel state, so it comes before the runtime is released; clearing the
  // id keeps a second call from repeating it.
  if (achievement_callback_id_ != 0) {
    if (runtime_ && runtime_->kernel_state())
      runtime_->kernel_state()->achievement_manager()->UnregisterNotificationCallback(
          achievement_callback_id_);
    achievement_callback_id_ = 0;
  }
  achievement_toast_.reset();
  DeleteDialog(achievements_overlay_);
  DeleteDialog(settings_);
  DeleteDialog(console_);
  DeleteDialog(debug_overlay_);
  if (imgui_drawer_) {
    // The dialogs are gone by now; the drawer lets go of the presenter and immediate drawer before
    // either is released.
    imgui_drawer_->SetPresenter(nullptr);
    imgui_drawer_->SetImmediateDrawer(nullptr);
    imgui_drawer_.reset();
  }
  if (immediate_drawer_) {
    immediate_drawer_->SetPresenter(nullptr);
    immediate_drawer_.reset();
  }
  if (runtime_) {
    // The runtime outlives the window and drawer here, so it must drop its pointers to them.
    runtime_->set_display_window(nullptr);
    runtime_->set_imgui_drawer(nullptr);
  }
  if (window_)
    window_->SetPresenter(nullptr);
  // Joined before the runtime is released, because the thread still uses the guest thread and
  // calls OnModuleExit. It is not joinable when the launch never got that far.
  if (module_thread_.joinable())
    module_thread_.join();
  if (window_) {
    // The window holds this app as a listener, so both registrations are removed before it is
    // destroyed.
    window_->RemoveInputListener(this);
    window_->RemoveListener(this);
    window_.reset();
  }
  runtime_.reset();
}

}  // namespace rex
