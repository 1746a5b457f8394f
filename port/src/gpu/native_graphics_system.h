// The port's own graphics system, driven by the runtime in place of the SDK's GPU plugin. It
// plays the console GPU towards the game: the register window at guest 0x7FC80000, the ring
// buffer that the game's render thread fills, the "Native GPU commands" thread that feeds the
// command processor and writes the read pointer back, the game's graphics interrupts on the guest
// CPUs, and the "Native GPU vblank" thread with its heartbeat and hang check. Draws, resolves,
// swaps and occlusion queries go to the renderer interface on the command thread.
#pragma once

#include <rex/system/graphics_system.h>
#include <rex/thread.h>
#include <rex/xthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gpu/command_processor.h"
#include "gpu/shaders/shader_cache.h"
#include "guest/kernel_object.h"

namespace rex::memory {
class Memory;
}

namespace qel::gpu {

inline constexpr uint32_t kRegisterWindowBase = 0x7FC80000u;
inline constexpr uint32_t kRegisterWindowMask = 0xFFFF0000u;
inline constexpr uint32_t kRegisterWindowSize = 0xFFFF;
inline constexpr uint32_t kWritePointerUnset = 0xBAADF00Du;
inline constexpr uint32_t kGpuThreadStackSize = 0x20000;
// How long the program's end waits for the GPU work submitted before it (each of the present
// and of the queue's work): long enough for a software driver compiling its first pipelines.
inline constexpr uint32_t kExitGpuWaitMs = 10000;

// The vertical-blank thread's time: a monotonic clock in nanoseconds and a sleep in
// microseconds. Tests replace it so that minutes of vertical blanks pass without waiting.
struct VblankClock {
  std::function<uint64_t()> now_ns;
  std::function<void(uint32_t microseconds)> sleep_us;
};
VblankClock SteadyVblankClock();

class NativeGraphicsSystem : public rex::system::IGraphicsSystem {
 public:
  NativeGraphicsSystem();
  ~NativeGraphicsSystem() override;
  NativeGraphicsSystem(const NativeGraphicsSystem&) = delete;
  NativeGraphicsSystem& operator=(const NativeGraphicsSystem&) = delete;

  uint32_t Setup(rex::ui::WindowedAppContext* app_context) override;
  uint32_t SetupGuestGpu(rex::runtime::FunctionDispatcher* dispatcher,
                         rex::system::KernelState* kernel_state) override;
  bool AlwaysTrue() override;
  rex::system::GraphicsProvider* GetProvider() override;
  rex::ui::Presenter* GetPresenter() override;
  void SetInterruptCallback(uint32_t callback, uint32_t user_data) override;
  void InitializeRingBuffer(uint32_t address, uint32_t size_log2) override;
  void EnableReadPointerWriteBack(uint32_t address, uint32_t block_size_log2) override;
  void InitializeShaderStorage(const std::filesystem::path& cache_root, uint32_t title_id,
                               bool blocking) override;
  void Shutdown() override;

  // Thread bodies.
  int RunCommandThread();
  int RunVblankThread();

  // Set before SetupGuestGpu.
  void set_vblank_clock(VblankClock clock) { vblank_clock_ = std::move(clock); }

  CommandProcessor& command_processor() { return processor_; }
  ShaderCache& shader_cache() { return shader_cache_; }
  uint64_t swap_count() const { return swap_count_.load(std::memory_order_acquire); }
  uint32_t read_pointer() const { return read_pointer_.load(std::memory_order_acquire); }
  uint32_t write_pointer() const { return write_pointer_.load(std::memory_order_acquire); }
  uint32_t ring_base() const { return ring_base_.load(std::memory_order_acquire); }
  uint32_t ring_size() const { return ring_size_.load(std::memory_order_acquire); }
  bool running() const { return running_.load(std::memory_order_acquire); }

  // The register window's callbacks (context = this object).
  static uint32_t ReadGpuRegister(void* ppc_context, void* context, uint32_t address);
  static void WriteGpuRegister(void* ppc_context, void* context, uint32_t address, uint32_t value);

 private:
  bool HasWork() const;
  void ExecuteRing(uint32_t end, uint32_t size);
  void IdleUntilWork();
  void OnSwap(uint32_t front_buffer, uint32_t width, uint32_t height);
  void OnInterrupt(uint32_t cpu_mask);
  // Runs the game's interrupt routine on this guest-visible thread as guest CPU cpu.
  void RaiseInterrupt(uint32_t cpu, uint32_t source);
  void Heartbeat(uint32_t vblanks);
  // Starts a new thread in the holder, releasing the one it held.
  void StartThread(kobject::Ref<rex::system::XHostThread>& thread, const char* name,
                   std::function<int()> body);

  rex::runtime::FunctionDispatcher* dispatcher_ = nullptr;
  rex::system::KernelState* kernel_state_ = nullptr;
  rex::memory::Memory* memory_ = nullptr;
  CommandProcessor processor_;
  ShaderCache shader_cache_;
  std::vector<uint32_t> wrap_buffer_;
  std::atomic<uint32_t> ring_base_{0};
  std::atomic<uint32_t> ring_size_{0};
  std::atomic<uint32_t> write_back_address_{0};
  std::atomic<uint32_t> write_pointer_{kWritePointerUnset};
  std::atomic<uint32_t> read_pointer_{0};
  std::atomic<uint64_t> swap_count_{0};
  std::atomic<uint64_t> draw_time_ns_{0};
  std::atomic<uint64_t> swap_time_ns_{0};
  std::atomic<uint64_t> idle_time_ns_{0};
  std::unique_ptr<rex::thread::Event> wake_event_;
  std::atomic<uint32_t> interrupt_callback_{0};
  std::atomic<uint32_t> interrupt_data_{0};
  std::atomic<bool> running_{false};
  kobject::Ref<rex::system::XHostThread> command_thread_;
  kobject::Ref<rex::system::XHostThread> vblank_thread_;
  uint64_t frame_count_ = 0;
  uint64_t draws_this_frame_ = 0;
  uint64_t resolves_this_frame_ = 0;
  uint32_t last_gamma_change_ = 0xFFFFFFFFu;
  VblankClock vblank_clock_ = SteadyVblankClock();
};

std::unique_ptr<NativeGraphicsSystem> CreateNativeGraphicsSystem();

// Adds the steady-clock nanoseconds since start to counter.
void AddElapsedNs(std::atomic<uint64_t>& counter, uint64_t start_ns);
uint64_t SteadyNowNs();

}  // namespace qel::gpu
