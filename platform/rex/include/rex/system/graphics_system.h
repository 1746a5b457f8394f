// The graphics system the runtime drives: the application chooses one (its own, or a GPU
// plug-in of the runtime) and hands it over in the runtime config. Presentation: a system may
// offer a presenter for the window and a provider of immediate drawers for the ImGui layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace rex::ui {
class ImmediateDrawer;
class Presenter;
class WindowedAppContext;
}  // namespace rex::ui

namespace rex::system {

class GraphicsProvider {
 public:
  virtual ~GraphicsProvider() = default;
  virtual std::unique_ptr<ui::ImmediateDrawer> CreateImmediateDrawer() = 0;
};

class IGraphicsSystem {
 public:
  virtual ~IGraphicsSystem() = default;
  // Status: 0 success, 0x40000000 and above failure.
  virtual uint32_t Setup(ui::WindowedAppContext* app_context) = 0;
  virtual GraphicsProvider* GetProvider() = 0;
  virtual ui::Presenter* GetPresenter() = 0;
  virtual void InitializeShaderStorage(const std::filesystem::path& cache_root, uint32_t title_id,
                                       bool blocking) = 0;
};

// Loads the GPU plug-in of that name for the backend ("any", "d3d12", "vulkan"); null (logged)
// when there is no such plug-in. Plug-ins are shared libraries "rexgpu_<name>.so" beside the
// program exporting "rex_gpu_plugin_create"; this build ships none.
std::unique_ptr<IGraphicsSystem> LoadGpuPlugin(std::string_view name, std::string_view backend);

}  // namespace rex::system
