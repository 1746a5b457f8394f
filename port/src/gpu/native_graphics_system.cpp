/*
 * Stands in for the console GPU's front end. A register write from the game moves the write
 * pointer and sets the wake event; the command thread then runs the ring from the read pointer up
 * to it through the command processor. The callbacks installed in SetupGuestGpu carry draws,
 * resolves, swaps, waits and interrupts from the processor back into this class and on to the
 * renderer. The ring state is shared between threads as atomics, so the order of the stores
 * matters. The per-frame counters are plain because the command thread alone touches them.
 */
#include "gpu/native_graphics_system.h"
#include "gpu/ring_range.h"

#include <rex/byte_swap.h>
#include <rex/function_dispatcher.h>
#include <rex/kernel_state.h>
#include <rex/memory.h>

#include <chrono>

#include "base/shared_state.h"
#include "gpu/guest_physical.h"
#include "gpu/native_gpu_log.h"
#include "gpu/registers.h"
#include "gpu/renderer_interface.h"
#include "gpu/renderer_settings.h"
#include "guest/gpu_waits.h"

namespace qel::gpu {

namespace {

// The command thread yields this many times before it starts sleeping on the wake event, so a
// write-pointer update soon after a batch is taken without a sleep.
constexpr uint32_t kIdleYields = 501;

// Registers that read back fixed or live values instead of the register file.
constexpr uint32_t kRegister0F00 = 0x0F00;
constexpr uint32_t kRegister0F00Value = 0x08100748u;
constexpr uint32_t kRbBcControlValue = 0x0000200Eu;
constexpr uint32_t kVerticalCounterValue = 720;
constexpr uint32_t kVblankStatusValue = 1;

}  // namespace

// The clock's epoch is arbitrary, so a value means something only as a difference from another
// one. The clock is monotonic, so a later reading minus an earlier one cannot wrap below zero.
uint64_t SteadyNowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// start_ns must come from an earlier SteadyNowNs. Relaxed order is enough because the counter
// publishes no other data.
void AddElapsedNs(std::atomic<uint64_t>& counter, uint64_t start_ns) {
  counter.fetch_add(SteadyNowNs() - start_ns, std::memory_order_relaxed);
}

VblankClock SteadyVblankClock() {
  return {SteadyNowNs, [](uint32_t us) { rex::thread::Sleep(std::chrono::microseconds(us)); }};
}

std::unique_ptr<NativeGraphicsSystem> CreateNativeGraphicsSystem() {
  return std::make_unique<NativeGraphicsSystem>();
}

NativeGraphicsSystem::NativeGraphicsSystem() {
  processor_.Reset();
}

// An object that never reached SetupGuestGpu, or was already shut down, has running_ false and
// skips the second Shutdown.
NativeGraphicsSystem::~NativeGraphicsSystem() {
  // The thread bodies use this object: they end before it goes.
  if (running_.load())
    Shutdown();
}

// Nothing is set up here; the work is in SetupGuestGpu, which has the dispatcher and the kernel
// state.
uint32_t NativeGraphicsSystem::Setup(rex::ui::WindowedAppContext*) {
  return rex::X_STATUS_SUCCESS;
}

bool NativeGraphicsSystem::AlwaysTrue() {
  return true;
}

rex::system::GraphicsProvider* NativeGraphicsSystem::GetProvider() {
  return nullptr;
}

rex::ui::Presenter* NativeGraphicsSystem::GetPresenter() {
  return nullptr;
}

void NativeGraphicsSystem::InitializeShaderStorage(const std::filesystem::path&, uint32_t, bool) {}

// kernel_state_ must be set before this is called. The name is given before Create, so the thread
// carries it from its first instruction.
void NativeGraphicsSystem::StartThread(kobject::Ref<rex::system::XHostThread>& thread,
                                       const char* name, std::function<int()> body) {
  thread.reset(
      new rex::system::XHostThread(kernel_state_, kGpuThreadStackSize, 0, std::move(body)));
  thread->set_name(name);
  thread->Create();
}

// The order here matters: the wake event and the processor's callbacks must exist before the
// register window is mapped and the threads start, since either can use them at once.
uint32_t NativeGraphicsSystem::SetupGuestGpu(rex::runtime::FunctionDispatcher* dispatcher,
                                             rex::system::KernelState* kernel_state) {
  dispatcher_ = dispatcher;
  kernel_state_ = kernel_state;
  memory_ = dispatcher ? dispatcher->memory() : nullptr;

  shader_cache_.set_dump_compiled(FLAGS_qel_native_gpu_dump_shaders_storage_());
  shader_cache_.set_dump_microcode(FLAGS_qel_native_gpu_dump_shaders_storage_());
  shader_cache_.set_smoke_edges(FLAGS_qel_native_gpu_smoke_edges_storage_());
  processor_.fallback_sample_count =
      static_cast<uint32_t>(FLAGS_qel_native_gpu_occlusion_samples_storage_());

  // Auto-reset: a Set that comes between a check for work and the wait stays pending, so the wait
  // returns at once and the wake-up is not lost.
  wake_event_ = rex::thread::Event::CreateAutoResetEvent(false);
  // WAIT_REG_MEM pauses on the command thread's own wake event: shutdown sets it, and a ring
  // write that ends a pause early only brings the next poll forward.
  processor_.clock.sleep_ms = [this](uint32_t milliseconds) {
    rex::thread::Wait(wake_event_.get(), false, std::chrono::milliseconds(milliseconds));
  };

  processor_.on_draw = [this](const DrawPacket& packet) {
    ++draws_this_frame_;
    uint64_t start = SteadyNowNs();
    ExecuteDraw(processor_, packet, shader_cache_);
    AddElapsedNs(draw_time_ns_, start);
  };
  // Resolve time goes into the same counter as draw time; only the counts are kept apart.
  processor_.on_resolve = [this](const DrawPacket& packet) {
    ++resolves_this_frame_;
    uint64_t start = SteadyNowNs();
    ExecuteResolve(processor_, packet);
    AddElapsedNs(draw_time_ns_, start);
  };
  processor_.on_swap = [this](uint32_t front_buffer, uint32_t width, uint32_t height) {
    OnSwap(front_buffer, width, height);
  };
  processor_.on_interrupt = [this](uint32_t cpu_mask) { OnInterrupt(cpu_mask); };
  // The result is false once shutdown has begun. Queries are polled here too because IdleUntilWork
  // does not run while the processor is inside a packet.
  processor_.on_wait_idle = [this] {
    FlushAndPollQueries();
    return running_.load(std::memory_order_acquire);
  };
  if (FLAGS_qel_native_gpu_occlusion_queries_storage_()) {
    processor_.on_occlusion = [this](uint32_t report_address, bool is_end) {
      return OcclusionQueryEvent(report_address, is_end, processor_.fallback_sample_count);
    };
  }

  if (memory_) {
    memory_->AddVirtualMappedRange(kRegisterWindowBase, kRegisterWindowMask, kRegisterWindowSize,
                                   this, &ReadGpuRegister, &WriteGpuRegister);
  }
  // Set before the threads start: the command thread's loop tests it first and would return at
  // once on false.
  running_.store(true, std::memory_order_release);
  StartThread(command_thread_, "Native GPU commands", [this] { return RunCommandThread(); });
  StartThread(vblank_thread_, "Native GPU vblank", [this] { return RunVblankThread(); });
  NativeGpuLog("native graphics system: guest GPU interface ready\n");
  return rex::X_STATUS_SUCCESS;
}

// The data is stored before the callback, and RaiseInterrupt loads them in the opposite order, so
// a thread that sees the new callback also sees its data.
void NativeGraphicsSystem::SetInterruptCallback(uint32_t callback, uint32_t user_data) {
  interrupt_data_.store(user_data, std::memory_order_release);
  interrupt_callback_.store(callback, std::memory_order_release);
  NativeGpuLog("interrupt callback %08X data %08X\n", callback, user_data);
}

void NativeGraphicsSystem::InitializeRingBuffer(uint32_t address, uint32_t size_log2) {
  uint32_t base = address & kPhysicalMask;
  // The ring holds 2^(size_log2 + 3) bytes: size_log2 12 gives 32768 bytes, or 8192 dwords. The
  // remainder keeps the shift below 32, so the result fits 32 bits.
  uint32_t dwords = static_cast<uint32_t>((uint64_t{1} << ((size_log2 + 3) % 32)) / 4);
  ring_base_.store(base, std::memory_order_release);
  read_pointer_.store(0, std::memory_order_release);
  // Stored last: the command thread loads the size first, so whoever sees the new size also sees
  // the new base and read pointer.
  ring_size_.store(dwords, std::memory_order_release);
  NativeGpuLog("ring buffer %08X, %u dwords\n", base, dwords);
}

// Address 0 turns the write-back off. The block size is ignored, since ExecuteRing writes the
// pointer once after each batch.
void NativeGraphicsSystem::EnableReadPointerWriteBack(uint32_t address, uint32_t) {
  write_back_address_.store(address, std::memory_order_release);
}

void NativeGraphicsSystem::Shutdown() {
  // Cleared before the event is set, so the woken command thread finds it false and leaves instead
  // of waiting again.
  running_.store(false, std::memory_order_release);
  if (wake_event_)
    wake_event_->Set();
  for (auto* thread : {&command_thread_, &vblank_thread_}) {
    if (*thread) {
      (*thread)->Wait(0, 0, 0, nullptr);
      thread->reset();
    }
  }
  // No draw or frame comes any more; the GPU's own threads still run what was submitted, and
  // the process must not exit under them.
  if (!FinishGpuWork(kExitGpuWaitMs))
    NativeGpuLog("native graphics system: shut down before the GPU finished its work\n");
}

uint32_t NativeGraphicsSystem::ReadGpuRegister(void*, void* context, uint32_t address) {
  auto* self = static_cast<NativeGraphicsSystem*>(context);
  // Byte address to dword index within the window: 0x7FC80714 gives 0x1C5.
  uint32_t index = (address >> 2) & 0x3FFF;
  switch (index) {
    case kRegister0F00:
      return kRegister0F00Value;
    case reg::RB_BC_CONTROL:
      return kRbBcControlValue;
    case reg::D1MODE_V_COUNTER:
      return kVerticalCounterValue;
    case reg::D1MODE_VBLANK_VLINE_STATUS:
      return kVblankStatusValue;
    case reg::AVIVO_D1MODE_VIEWPORT_SIZE: {
      // The size the game renders at, as the simulation last set it.
      const shared::RenderSize size = shared::GetRenderSize();
      // Width in the high half, height in the low half: 1280 by 720 reads as 0x050002D0.
      return (size.width << 16) | (size.height & 0xFFFF);
    }
    default:
      break;
  }
  return self->processor_.ReadRegister(index);
}

void NativeGraphicsSystem::WriteGpuRegister(void*, void* context, uint32_t address,
                                            uint32_t value) {
  auto* self = static_cast<NativeGraphicsSystem*>(context);
  uint32_t index = (address >> 2) & 0x3FFF;
  // The write pointer goes to the command thread, not to the register file. It is stored before
  // the event is set so that the woken thread finds it, and kept as written; readers reduce it
  // modulo the ring size.
  if (index == reg::CP_RB_WPTR) {
    self->write_pointer_.exchange(value, std::memory_order_acq_rel);
    if (self->wake_event_)
      self->wake_event_->Set();
    return;
  }
  self->processor_.WriteRegister(index, value);
}

// Equal pointers mean an empty ring: with 8192 dwords, a write pointer of 8192 reduces to 0 and
// matches a read pointer of 0. The size is tested before the remainder, which would otherwise
// divide by zero.
bool NativeGraphicsSystem::HasWork() const {
  uint32_t w = write_pointer_.load(std::memory_order_acquire);
  uint32_t s = ring_size_.load(std::memory_order_acquire);
  return w != kWritePointerUnset && s != 0 &&
         w % s != read_pointer_.load(std::memory_order_acquire);
}

// end must already be reduced modulo size, and must come from the same size snapshot.
void NativeGraphicsSystem::ExecuteRing(uint32_t end, uint32_t size) {
  uint32_t base = ring_base_.load(std::memory_order_acquire);
  // Read after the size: a new ring stores its read pointer (0) before its size.
  uint32_t read = read_pointer_.load(std::memory_order_acquire);
  ExecuteRingRange(processor_, base, size, read, end, wrap_buffer_);
  // Published only after the batch has run, because the game may refill the dwords behind the read
  // pointer.
  read_pointer_.store(end, std::memory_order_release);
  if (uint32_t write_back = write_back_address_.load(std::memory_order_acquire)) {
    // Guest memory is big-endian: 0x1234 is stored as bytes 00 00 12 34.
    uint32_t be = rex::byte_swap(end);
    if (!StorePhysicalBytes(write_back & kPhysicalMask, &be, sizeof(be))) {
      ++processor_.parse_errors;
    }
  }
  // Signalled last, so a woken waiter finds the new read pointer already published.
  waits::SignalGpuProgress();
}

void NativeGraphicsSystem::IdleUntilWork() {
  uint64_t start = SteadyNowNs();
  for (uint32_t check = 0;; ++check) {
    if (check < kIdleYields) {
      rex::thread::MaybeYield();
    } else {
      // Outstanding queries shorten the sleep from 5 ms to 1 ms so that their results are
      // collected sooner.
      bool queries_outstanding = FlushAndPollQueries();
      rex::thread::Wait(wake_event_.get(), false,
                        std::chrono::milliseconds(queries_outstanding ? 1 : 5));
    }
    if (HasWork() || !running_.load(std::memory_order_acquire))
      break;
  }
  AddElapsedNs(idle_time_ns_, start);
}

int NativeGraphicsSystem::RunCommandThread() {
  while (running_.load(std::memory_order_acquire)) {
    // One snapshot of the ring's size per batch: the game may set up a new ring meanwhile.
    uint32_t size = ring_size_.load(std::memory_order_acquire);
    uint32_t write = write_pointer_.load(std::memory_order_acquire);
    if (size != 0 && write != kWritePointerUnset && write % size != read_pointer_.load()) {
      ExecuteRing(write % size, size);
    } else {
      IdleUntilWork();
    }
  }
  return 0;
}

void NativeGraphicsSystem::OnSwap(uint32_t front_buffer, uint32_t width, uint32_t height) {
  uint32_t gamma_change = processor_.gamma.change_counter.load(std::memory_order_acquire);
  // last_gamma_change_ starts at 0xFFFFFFFF, so the first swap sends the ramps even with the
  // counter at 0. The counter is read before the ramps: a change arriving meanwhile moves it again
  // and is sent at the next swap.
  if (gamma_change != last_gamma_change_) {
    last_gamma_change_ = gamma_change;
    UpdateGammaRamp(processor_.gamma.ramp, processor_.gamma.pwl,
                    processor_.ReadRegister(reg::DC_LUTA_CONTROL));
  }
  uint64_t start = SteadyNowNs();
  EndFrame(front_buffer, width, height);
  AddElapsedNs(swap_time_ns_, start);
  swap_count_.fetch_add(1, std::memory_order_acq_rel);
  ++frame_count_;
  int32_t every = FLAGS_qel_native_gpu_stats_every_storage_().Load();
  // Zero or a negative setting turns the line off and keeps zero out of the remainder. With 300,
  // frames 300, 600 and so on are logged.
  if (every > 0 && frame_count_ % static_cast<uint64_t>(every) == 0) {
    NativeGpuLog(
        "frame %llu: draws=%llu resolves=%llu shaders_ok=%u (disk %u) failed=%u pending=%u "
        "unknown_ops=%llu parse_errors=%llu waits=%llu\n",
        static_cast<unsigned long long>(frame_count_),
        static_cast<unsigned long long>(draws_this_frame_),
        static_cast<unsigned long long>(resolves_this_frame_), shader_cache_.shaders_ok(),
        shader_cache_.shaders_from_disk(), shader_cache_.shaders_failed(),
        shader_cache_.pending_compiles(),
        static_cast<unsigned long long>(processor_.unknown_opcodes),
        static_cast<unsigned long long>(processor_.parse_errors),
        static_cast<unsigned long long>(processor_.waits.load(std::memory_order_relaxed)));
  }
  // Cleared at every swap, logged or not, so the draws and resolves in a line belong to that one
  // frame.
  draws_this_frame_ = 0;
  resolves_this_frame_ = 0;
}

// Runs on the calling thread, which must be a runtime thread; without one, a callback or a
// dispatcher the interrupt is dropped.
void NativeGraphicsSystem::RaiseInterrupt(uint32_t cpu, uint32_t source) {
  uint32_t callback = interrupt_callback_.load(std::memory_order_acquire);
  rex::system::XThread* thread = rex::system::XThread::GetCurrentThread();
  if (!callback || !thread || !dispatcher_)
    return;
  thread->SetActiveCpu(static_cast<uint8_t>(cpu));
  uint64_t args[2] = {source, interrupt_data_.load(std::memory_order_acquire)};
  dispatcher_->ExecuteInterrupt(thread->thread_state(), callback, args, 2);
}

// One call per set bit, lowest CPU first: mask 0x5 interrupts CPU 0, then CPU 2. Bits 6 and up are
// ignored.
void NativeGraphicsSystem::OnInterrupt(uint32_t cpu_mask) {
  for (uint32_t cpu = 0; cpu < 6; ++cpu) {
    if (cpu_mask & (1u << cpu))
      RaiseInterrupt(cpu, 1);
  }
}

}  // namespace qel::gpu
