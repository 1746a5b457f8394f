// The runtime object: guest memory and the function dispatcher of the loaded image. There is at
// most one; instance() is null until it is constructed, virtual_membase() null until its guest
// memory is set up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rex/function_dispatcher.h"
#include "rex/kernel_state.h"
#include "rex/memory.h"
#include "rex/ppc_image.h"

namespace rex::ui {
class ImGuiDrawer;
class Window;
class WindowedAppContext;
}  // namespace rex::ui
namespace rex::system {
class IAudioSystem;
class IGraphicsSystem;
class IInputSystem;
class KernelState;
class XThread;
}  // namespace rex::system
namespace rex::input {
class InputSystem;
}
namespace rex::filesystem {
class VirtualFileSystem;
}

namespace rex {

class Runtime;

// What the application hands to Runtime::Setup: the graphics system (or none), the GPU plug-in's
// name, the factories of the audio and input systems, and the kernel's initialiser.
struct RuntimeConfig {
  RuntimeConfig();
  ~RuntimeConfig();
  RuntimeConfig(RuntimeConfig&&) noexcept;
  RuntimeConfig& operator=(RuntimeConfig&&) noexcept;

  std::unique_ptr<system::IGraphicsSystem> graphics;
  std::string gpu_plugin;
  std::function<std::unique_ptr<system::IAudioSystem>(runtime::FunctionDispatcher*)> audio_factory;
  std::function<std::unique_ptr<system::IInputSystem>(bool)> input_factory;
  std::function<void(Runtime*, system::KernelState*)> kernel_init;
  uint64_t reserved = 0;
};

// Status codes of the runtime's operations: 0 success, 0x40000000 and above failure.
inline constexpr uint32_t kStatusSuccess = 0x00000000u;
inline constexpr uint32_t kStatusUnsuccessful = 0xC0000001u;
inline constexpr uint32_t kStatusNoSuchFile = 0xC000000Fu;
inline constexpr uint32_t kStatusInvalidImageFormat = 0xC000007Bu;
inline constexpr uint32_t kStatusNoMemory = 0xC0000017u;

class Runtime {
 public:
  Runtime();
  // A runtime for an application: the five folders of its run (empty ones unused).
  Runtime(std::filesystem::path game_data_root, std::filesystem::path user_data_root,
          std::filesystem::path update_data_root, std::filesystem::path cache_root,
          std::filesystem::path metadata_root);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static Runtime* instance();

  // Creates guest memory, the function dispatcher from the image's function table and the
  // guest kernel. False
  // (logged) when guest memory cannot be reserved or it was already done.
  bool SetupGuest(const PPCImageInfo& image);

  // Guest memory and kernel for the image, then the graphics system (taken over), the audio and
  // input systems from the factories, the kernel's initialiser, and the file system with the
  // game data root as "game:" (and "d:").
  uint32_t Setup(const PPCImageInfo& image, RuntimeConfig config);
  // Loads the executable image at a guest path ("game:\default.xex"); kStatusNoSuchFile when it
  // does not resolve to a file, kStatusInvalidImageFormat for a damaged one.
  uint32_t LoadXexImage(std::string_view guest_path);
  // The title's main thread, created suspended, holding one reference for the caller; null
  // without a loaded image or when it cannot be created.
  system::XThread* PrepareModuleLaunch();

  void set_app_context(ui::WindowedAppContext* context) { app_context_ = context; }
  ui::WindowedAppContext* app_context() const { return app_context_; }
  void set_display_window(ui::Window* window) { display_window_ = window; }
  ui::Window* display_window() const { return display_window_; }
  void set_imgui_drawer(ui::ImGuiDrawer* drawer) { imgui_drawer_ = drawer; }
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_; }

  const std::filesystem::path& game_data_root() const { return game_data_root_; }
  const std::filesystem::path& user_data_root() const { return user_data_root_; }
  const std::filesystem::path& update_data_root() const { return update_data_root_; }
  const std::filesystem::path& cache_root() const { return cache_root_; }
  const std::filesystem::path& metadata_root() const { return metadata_root_; }

  system::IGraphicsSystem* graphics_system() const { return graphics_.get(); }
  system::IAudioSystem* audio_system() const { return audio_.get(); }
  // The input system when it is the runtime's own kind, else null.
  input::InputSystem* input_system() const;
  filesystem::VirtualFileSystem* file_system() const { return file_system_.get(); }
  // Entry point of the loaded image; 0 before.
  uint32_t entry_point() const { return entry_point_; }

  uint8_t* virtual_membase() const;
  memory::Memory* memory() const { return memory_.get(); }
  runtime::FunctionDispatcher* function_dispatcher() const { return dispatcher_.get(); }
  // The guest kernel, created with guest memory; null before.
  system::KernelState* kernel_state() const { return kernel_state_.get(); }
  const PPCImageInfo* image() const { return has_image_ ? &image_ : nullptr; }

 private:
  std::unique_ptr<memory::Memory> memory_;
  std::unique_ptr<runtime::FunctionDispatcher> dispatcher_;
  std::unique_ptr<system::KernelState> kernel_state_;
  PPCImageInfo image_;
  bool has_image_ = false;

  std::filesystem::path game_data_root_, user_data_root_, update_data_root_, cache_root_,
      metadata_root_;
  ui::WindowedAppContext* app_context_ = nullptr;
  ui::Window* display_window_ = nullptr;
  ui::ImGuiDrawer* imgui_drawer_ = nullptr;
  std::unique_ptr<system::IGraphicsSystem> graphics_;
  std::unique_ptr<system::IAudioSystem> audio_;
  std::unique_ptr<system::IInputSystem> input_;
  std::unique_ptr<filesystem::VirtualFileSystem> file_system_;
  uint32_t entry_point_ = 0;
};

}  // namespace rex
