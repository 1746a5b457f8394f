// The port's application: the framework's application with the port's folders and settings
// files, its choice of graphics system, the optional image dump, and the start of the port's
// modules once the runtime is set up. Also the settings its own source file registers (the
// graphics back end and the image dump).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/cvars.h"
#include "rex_app.h"

QEL_CVAR_DECLARE(std::string, graphics_backend);
QEL_CVAR_DECLARE(std::string, qel_dump_image);

namespace qel::app {

inline constexpr const char* kAppName = "tarnrecomp";
inline constexpr const char* kVersion = "1.0.1-beta";

// Whether this run uses the native graphics system (and with it the port's overlay host). Decided
// once, by the pre-setup hook, from qel_native_gpu; false before.
bool NativeGpuChosen();

}  // namespace qel::app

class TarnrecompApp final : public rex::ReXApp {
 public:
  explicit TarnrecompApp(rex::ui::WindowedAppContext& app_context);
  ~TarnrecompApp() override;

  void OnPreSetup(rex::RuntimeConfig& config) override;
  void OnModuleSetup() override;
  void ConfigurePaths(rex::PathConfig& paths) override;
  // Reports a content root without the game's files before the framework makes the runtime.
  bool ConstructRuntime(const rex::PathConfig& paths) override;
  void OnImageLoaded() override;
  // Stops the port's threads that reach the runtime, before the framework tears it down.
  void OnTeardown() override;

  // Mounts the cache root's "utility" folder as "\UTILITY", linked as "cache:".
  void MountUtilityDrive();
};

// The program's application creator.
std::unique_ptr<rex::ui::WindowedApp> CreateApp(rex::ui::WindowedAppContext& app_context);
