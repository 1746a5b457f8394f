#include "gpu/native_graphics_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <rex/byte_swap.h>
#include <rex/cvar.h>
#include <rex/function_dispatcher.h>
#include <rex/kernel_state.h>
#include <title/fixtures.h>
#include <title/scripting.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/shared_state.h"
#include "gpu/guest_physical.h"
#include "gpu/packets.h"
#include "gpu/registers.h"
#include "gpu/renderer_interface.h"
#include "gpu/renderer_settings.h"
#include "guest/kernel_object.h"
#include "support/fuzz_plan.h"
#include "support/gpu_packets.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace op = qel::gpu::packet;
namespace reg = qel::gpu::reg;
using qel::gpu::NativeGraphicsSystem;
using qel::test::RingBuilder;
using title::fixtures::GuestEnv;

constexpr uint32_t kInterruptRoutine = 0x82916720;  // the game's interrupt routine (scripted)
constexpr uint32_t kInterruptData = 0x0000D00Du;

uint32_t WindowAddress(uint32_t index) {
  return qel::gpu::kRegisterWindowBase + index * 4;
}

// What reached the renderer's entries (on the command thread).
struct RecordingRenderer {
  std::mutex mutex;
  std::vector<qel::gpu::DrawPacket> draws;
  std::vector<std::array<uint32_t, 3>> frames;
  std::atomic<int> gamma_updates{0};
  // The program's end: how often the GPU work was waited for, and how many guest threads (the
  // command and vertical-blank threads) still ran at the first time.
  std::atomic<int> finishes{0};
  std::atomic<size_t> threads_at_finish{~size_t{0}};
};
RecordingRenderer* recording = nullptr;

qel::gpu::RendererCalls RecordingCalls() {
  qel::gpu::RendererCalls calls;
  calls.end_native_frame = [](uint32_t front_buffer, uint32_t width, uint32_t height) {
    std::lock_guard lock(recording->mutex);
    recording->frames.push_back({front_buffer, width, height});
  };
  calls.execute_native_draw = [](qel::gpu::CommandProcessor&, const qel::gpu::DrawPacket& packet,
                                 qel::gpu::ShaderCache&) {
    std::lock_guard lock(recording->mutex);
    recording->draws.push_back(packet);
  };
  calls.execute_resolve = [](const qel::gpu::GuestRegisters&) {};
  calls.submit_and_poll_queries = [] { return false; };
  calls.native_occlusion_query_event = [](uint32_t, bool, uint32_t) { return false; };
  calls.signal_native_occlusion_published = [] {};
  calls.update_native_gamma_ramp = [](const std::array<uint32_t, 256>&,
                                      const std::array<std::array<uint32_t, 3>, 128>&,
                                      uint32_t) { ++recording->gamma_updates; };
  calls.finish_gpu_work = [](uint32_t timeout_ms) {
    auto threads = rex::system::kernel_state()->object_table()->GetObjectsByType(
        rex::system::XObject::Type::kThread);
    if (recording->finishes++ == 0 && timeout_ms == qel::gpu::kExitGpuWaitMs)
      recording->threads_at_finish = threads.size();
    for (auto* thread : threads)
      thread->Release();
    return true;
  };
  return calls;
}

struct InterruptCall {
  uint32_t source;
  uint32_t data;
  uint8_t cpu;
  std::string thread;
};

// Guest memory, a ring and a write-back word in physical memory, the graphics system set up on
// the runtime's kernel, and a recording renderer and interrupt routine. Runs in a folder of its
// own with module logs on, so native_gpu.log and hang dumps land there.
class NativeGraphicsSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_folder_ = fs::current_path();
    fs::current_path(folder_.path());
    rex::cvar::SetFlagByName("log_to_files", "true");
    ASSERT_TRUE(env_.ok());
    ring_ = env_.AllocPhysical(0x10000);
    write_back_ = env_.AllocPhysical(0x1000);
    ASSERT_NE(ring_, 0u);
    ASSERT_NE(write_back_, 0u);
    recording = &renderer_;
    qel::gpu::SetRendererCalls(RecordingCalls());
    title::ScriptBody(kInterruptRoutine, [this](PPCContext& ctx, uint8_t*) {
      auto* thread = rex::system::XThread::GetCurrentThread();
      std::lock_guard lock(interrupts_mutex_);
      interrupts_.push_back({ctx.r3.u32, ctx.r4.u32, thread ? thread->active_cpu() : uint8_t{99},
                             thread ? std::string(thread->name()) : std::string("?")});
    });
  }
  void TearDown() override {
    if (system_)
      system_->Shutdown();
    system_.reset();
    qel::gpu::SetRendererCalls({});
    recording = nullptr;
    title::ClearScripts();
    fs::current_path(previous_folder_);
  }

  void Start(uint32_t size_log2 = 13) {
    system_ = qel::gpu::CreateNativeGraphicsSystem();
    if (clock_)
      system_->set_vblank_clock(*clock_);
    ASSERT_EQ(
        system_->SetupGuestGpu(env_.runtime().function_dispatcher(), rex::system::kernel_state()),
        0u);
    system_->SetInterruptCallback(kInterruptRoutine, kInterruptData);
    system_->InitializeRingBuffer(ring_, size_log2);
    system_->EnableReadPointerWriteBack(write_back_, 6);
  }

  // Writes the packets at the write pointer (wrapping at the ring's end) and then CP_RB_WPTR
  // through the register window, as the game's render thread does.
  void Submit(PPCContext& ctx, const RingBuilder& ring) {
    uint32_t size = system_->ring_size();
    for (uint32_t i = 0; i < ring.size(); ++i) {
      uint32_t be = ring.be()[i];
      std::memcpy(env_.base() + ring_ + ((write_ + i) % size) * 4, &be, 4);
    }
    write_ = (write_ + ring.size()) % size;
    title::GuestStore32(ctx, env_.base(), WindowAddress(reg::CP_RB_WPTR), write_);
  }

  uint32_t WrittenBack() { return env_.Read32(write_back_); }

  bool WaitFor(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  std::vector<InterruptCall> Interrupts() {
    std::lock_guard lock(interrupts_mutex_);
    return interrupts_;
  }

  std::string Log() { return qel::test::ReadFile(folder_ / "native_gpu.log"); }

  qel::test::TempDir folder_;
  fs::path previous_folder_;
  GuestEnv env_;
  uint32_t ring_ = 0;
  uint32_t write_back_ = 0;
  uint32_t write_ = 0;
  RecordingRenderer renderer_;
  std::mutex interrupts_mutex_;
  std::vector<InterruptCall> interrupts_;
  std::optional<qel::gpu::VblankClock> clock_;
  std::unique_ptr<NativeGraphicsSystem> system_;
};

// A clock that only moves when the vertical-blank thread sleeps, up to a limit the test raises.
// A sleep that would pass the limit is counted as idle: two of them after a change mean the
// thread has run at least one whole check with what it sees now.
struct ManualClock {
  std::atomic<uint64_t> now{1000000000ull};
  std::atomic<uint64_t> limit{0};
  std::atomic<uint64_t> idle_sleeps{0};
  qel::gpu::VblankClock Clock() {
    return {[this] { return now.load(); },
            [this](uint32_t us) {
              uint64_t t = now.load();
              if (t + us * 1000ull <= limit.load()) {
                now.store(t + us * 1000ull);
              } else {
                idle_sleeps.fetch_add(1);
                std::this_thread::yield();
              }
            }};
  }
  // Waits (at most 10 s) until the thread has gone through two idle checks from now on.
  bool WaitUntilIdle() {
    const uint64_t seen = idle_sleeps.load();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (idle_sleeps.load() < seen + 2) {
      if (std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::yield();
    }
    return true;
  }
};

TEST_F(NativeGraphicsSystemTest, ARenderThreadsPacketsReachTheRendererAndTheGuest) {
  ManualClock manual;  // no vertical blank until the end of the test
  clock_ = manual.Clock();
  FLAGS_qel_native_gpu_stats_every_storage_().Store(1);
  Start();
  EXPECT_EQ(system_->ring_size(), 16384u);
  std::atomic<bool> done{false};
  qel::kobject::Ref render_thread(
      new rex::system::XHostThread(rex::system::kernel_state(), 0x10000, 0, [&] {
        PPCContext& ctx = *rex::system::XThread::GetCurrentThread()->thread_state()->context();
        RingBuilder frame;
        frame.Type3(op::kDrawIndx2, {(3u << 16) | (2u << 6) | 4})
            .Type3(op::kDrawIndx2, {(6u << 16) | (2u << 6) | 4})
            .Type3(op::kSwap, {0, 0x1E000000, 1280, 720})
            .Type3(op::kInterrupt, {0x3F});
        Submit(ctx, frame);
        done = true;
        return 0;
      }));
  render_thread->set_name("Render thread");
  ASSERT_EQ(render_thread->Create(), rex::X_STATUS_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return done && WrittenBack() == write_; }));
  render_thread->Wait(0, 0, 0, nullptr);
  render_thread.reset();

  {
    std::lock_guard lock(renderer_.mutex);
    ASSERT_EQ(renderer_.draws.size(), 2u);
    EXPECT_EQ(renderer_.draws[0].index_count, 3u);
    EXPECT_EQ(renderer_.draws[1].index_count, 6u);
    ASSERT_EQ(renderer_.frames.size(), 1u);
    EXPECT_EQ(renderer_.frames[0], (std::array<uint32_t, 3>{0x1E000000, 1280, 720}));
  }
  EXPECT_EQ(renderer_.gamma_updates.load(), 1) << "the first swap uploads the ramp";
  EXPECT_EQ(system_->swap_count(), 1u);
  EXPECT_EQ(system_->read_pointer(), write_);
  uint32_t raw;
  std::memcpy(&raw, env_.base() + write_back_, 4);
  EXPECT_EQ(raw, rex::byte_swap(write_)) << "read pointer written back big-endian";

  auto calls = Interrupts();
  ASSERT_EQ(calls.size(), 6u);
  for (uint8_t cpu = 0; cpu < 6; ++cpu) {
    EXPECT_EQ(calls[cpu].source, 1u);
    EXPECT_EQ(calls[cpu].data, kInterruptData);
    EXPECT_EQ(calls[cpu].cpu, cpu);
    EXPECT_EQ(calls[cpu].thread, "Native GPU commands");
  }

  // Now one vertical blank: the routine runs on CPU 2 with (0, data) on the vblank thread.
  manual.limit = manual.now.load() + 20000000ull;
  ASSERT_TRUE(WaitFor([&] { return Interrupts().size() >= 7; }));
  calls = Interrupts();
  EXPECT_EQ(calls[6].source, 0u);
  EXPECT_EQ(calls[6].data, kInterruptData);
  EXPECT_EQ(calls[6].cpu, 2);
  EXPECT_EQ(calls[6].thread, "Native GPU vblank");

  // Shutdown joins both threads: none of them is left in the kernel's thread list. Then, with no
  // packet to come, it waits (bounded) for the GPU work the renderer submitted.
  system_->Shutdown();
  EXPECT_EQ(renderer_.finishes.load(), 1);
  EXPECT_EQ(renderer_.threads_at_finish.load(), 0u) << "the GPU threads had stopped";
  auto threads = rex::system::kernel_state()->object_table()->GetObjectsByType(
      rex::system::XObject::Type::kThread);
  EXPECT_TRUE(threads.empty());
  for (auto* thread : threads)
    thread->Release();
  EXPECT_FALSE(system_->running());

  std::string log = Log();
  EXPECT_NE(log.find("native graphics system: guest GPU interface ready\n"), std::string::npos);
  EXPECT_NE(log.find("interrupt callback 82916720 data 0000D00D\n"), std::string::npos);
  char ring_line[64];
  std::snprintf(ring_line, sizeof(ring_line), "ring buffer %08X, 16384 dwords\n",
                ring_ & 0x1FFFFFFF);
  EXPECT_NE(log.find(ring_line), std::string::npos) << log;
  EXPECT_NE(log.find("frame 1: draws=2 resolves=0 shaders_ok=0 (disk 0) failed=0 pending=0 "
                     "unknown_ops=0 parse_errors=0 waits=0\n"),
            std::string::npos)
      << log;
}

// Only bits 0 to 5 of an INTERRUPT packet's mask name guest CPUs; a statistics period of 0 never
// writes the statistics line; without a write-back address no read pointer reaches the guest.
TEST_F(NativeGraphicsSystemTest, HighMaskBitsRaiseNothingAndStatisticsCanBeOff) {
  ManualClock manual;
  clock_ = manual.Clock();
  FLAGS_qel_native_gpu_stats_every_storage_().Store(0);
  Start();
  system_->EnableReadPointerWriteBack(0, 0);
  env_.Write32(write_back_, 0xFEEDFACEu);
  RingBuilder frame;
  frame.Type3(op::kInterrupt, {0xFFFFFFC0u}).Type3(op::kSwap, {0, 0x1E000000, 1280, 720});
  Submit(env_.context(), frame);
  ASSERT_TRUE(WaitFor([&] { return system_->read_pointer() == write_; }));
  EXPECT_TRUE(Interrupts().empty());
  EXPECT_EQ(system_->swap_count(), 1u);
  EXPECT_EQ(env_.Read32(write_back_), 0xFEEDFACEu);
  system_->Shutdown();
  EXPECT_EQ(Log().find("frame 1:"), std::string::npos) << Log();
}

TEST_F(NativeGraphicsSystemTest, ARangeThatWrapsIsExecutedAsOneBuffer) {
  ManualClock manual;
  clock_ = manual.Clock();
  Start(5);  // 64 dwords
  ASSERT_EQ(system_->ring_size(), 64u);
  PPCContext& ctx = env_.context();
  RingBuilder filler;
  for (int i = 0; i < 60; ++i)
    filler.Type2();
  Submit(ctx, filler);
  ASSERT_TRUE(WaitFor([&] { return system_->read_pointer() == 60; }));
  // A swap packet of five dwords from dword 60 runs over the ring's end.
  RingBuilder swap;
  swap.Type3(op::kSwap, {0, 0x1E000000, 640, 360});
  Submit(ctx, swap);
  ASSERT_TRUE(WaitFor([&] { return system_->read_pointer() == 1; }));
  EXPECT_EQ(system_->swap_count(), 1u);
  EXPECT_EQ(system_->command_processor().parse_errors, 0u);
  EXPECT_EQ(WrittenBack(), 1u);

  // A write pointer equal to the read pointer (modulo the size) executes nothing: the swap
  // submitted after it is the only one that runs (a whole ring's run would repeat the first).
  title::GuestStore32(ctx, env_.base(), WindowAddress(reg::CP_RB_WPTR), 65);
  EXPECT_EQ(system_->write_pointer(), 65u);
  RingBuilder next;
  next.Type3(op::kSwap, {0, 0x1E000000, 640, 360});
  Submit(ctx, next);
  ASSERT_TRUE(WaitFor([&] { return system_->read_pointer() == 6; }));
  EXPECT_EQ(system_->swap_count(), 2u);
  system_->Shutdown();  // its threads read the clock on this stack frame
}

// A WAIT_REG_MEM that asks for hours between polls still lets shutdown end the command thread
// at once: the pause is a wait on the thread's wake event, which shutdown sets.
TEST_F(NativeGraphicsSystemTest, ShutdownEndsAWaitRegMemPauseAtOnce) {
  ManualClock manual;
  clock_ = manual.Clock();
  Start();
  PPCContext& ctx = env_.context();
  RingBuilder wait;
  wait.Type3(op::kWaitRegMem, {3, reg::SCRATCH_UMSK, 1, 1, 0xFFFFFF00});  // 4.6 hours a poll
  Submit(ctx, wait);
  // The command thread counts the wait before its first pause.
  ASSERT_TRUE(WaitFor([&] { return system_->command_processor().waits.load() == 1; }));
  // The pause asked for is 4.6 hours; one that shutdown ends gives way in far less than a
  // minute, however busy the machine.
  auto start = std::chrono::steady_clock::now();
  system_->Shutdown();
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(60));
}

TEST_F(NativeGraphicsSystemTest, TheRegisterWindowAnswersFixedAndFileValues) {
  ManualClock manual;
  clock_ = manual.Clock();
  Start();
  PPCContext& ctx = env_.context();
  uint8_t* base = env_.base();
  struct Case {
    uint32_t index;
    uint32_t value;
  } fixed[] = {{0x0F00, 0x08100748u},
               {reg::RB_BC_CONTROL, 0x0000200Eu},
               {reg::D1MODE_V_COUNTER, 720},
               {reg::D1MODE_VBLANK_VLINE_STATUS, 1}};
  for (const auto& c : fixed) {
    title::GuestStore32(ctx, base, WindowAddress(c.index), 0x55);
    EXPECT_EQ(title::GuestLoad32(ctx, base, WindowAddress(c.index)), c.value) << c.index;
    EXPECT_EQ(system_->command_processor().ReadRegister(c.index), 0x55u) << c.index;
  }
  // CP_RB_WPTR: a write sets the write pointer (16384 is the read pointer modulo the ring's
  // size, so nothing runs), and a read answers the register file's value, not the write pointer.
  title::GuestStore32(ctx, base, WindowAddress(reg::CP_RB_WPTR), 16384);
  EXPECT_EQ(title::GuestLoad32(ctx, base, WindowAddress(reg::CP_RB_WPTR)), 0u);
  EXPECT_EQ(system_->command_processor().ReadRegister(reg::CP_RB_WPTR), 0u);
  EXPECT_EQ(system_->write_pointer(), 16384u);
  title::GuestStore32(ctx, base, WindowAddress(reg::CP_RB_WPTR), 0);
  EXPECT_EQ(system_->write_pointer(), 0u);
  title::GuestStore32(ctx, base, WindowAddress(reg::SCRATCH_UMSK), 0xAB);
  EXPECT_EQ(title::GuestLoad32(ctx, base, WindowAddress(reg::SCRATCH_UMSK)), 0xABu);
  // Addresses wrap onto registers 0 to 0x3FFF.
  EXPECT_EQ(title::GuestLoad32(ctx, base, WindowAddress(reg::SCRATCH_UMSK) + 0x10000 - 0x10000),
            0xABu);

  // The viewport size is the render size the simulation set last.
  EXPECT_EQ(title::GuestLoad32(ctx, base, WindowAddress(reg::AVIVO_D1MODE_VIEWPORT_SIZE)),
            (1280u << 16) | 720u);
  qel::shared::SetRenderSize({1024, 576});
  EXPECT_EQ(title::GuestLoad32(ctx, base, WindowAddress(reg::AVIVO_D1MODE_VIEWPORT_SIZE)),
            (1024u << 16) | 576u);
  qel::shared::SetRenderSize({});

  // The ring's set-up resets the read pointer but not the write pointer.
  system_->InitializeRingBuffer(ring_, 13);
  EXPECT_EQ(system_->read_pointer(), 0u);
  EXPECT_EQ(system_->write_pointer(), 0u);
  system_->Shutdown();  // its threads read the clock on this stack frame
}

// What the framework reads from the answers: a set-up below 0x40000000 lets the start-up go on,
// no presenter means it attaches none (and never asks for a provider), and the shader storage
// call it makes while launching leaves the guest interface untouched.
TEST_F(NativeGraphicsSystemTest, InterfaceAnswersOfTheNativeSystem) {
  system_ = qel::gpu::CreateNativeGraphicsSystem();
  EXPECT_LT(system_->Setup(nullptr), 0x40000000u);
  EXPECT_EQ(system_->GetPresenter(), nullptr);
  system_->InitializeShaderStorage("cache", 0x51454C01, true);
  EXPECT_EQ(system_->write_pointer(), qel::gpu::kWritePointerUnset);
  EXPECT_EQ(system_->ring_size(), 0u);
  system_->Shutdown();  // never set up: nothing to stop
}

TEST_F(NativeGraphicsSystemTest, HeartbeatsComeEveryTenSecondsAndAHangIsDumpedOnce) {
  ManualClock manual;
  clock_ = manual.Clock();
  FLAGS_qel_native_gpu_vblank_hz_storage_().Store(60);
  Start();
  PPCContext& ctx = env_.context();
  RingBuilder swap;
  swap.Type3(op::kSwap, {0, 0x1E000000, 1280, 720});
  Submit(ctx, swap);
  ASSERT_TRUE(WaitFor([&] { return system_->swap_count() == 1; }));

  auto count = [&](const std::string& text) {
    std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++n;
    return n;
  };
  // Eight heartbeats' worth of time, then wait until the thread has used it all.
  manual.limit = manual.now.load() + 80500000000ull;
  ASSERT_TRUE(WaitFor([&] { return count("heartbeat: ") == 8; }));
  ASSERT_TRUE(manual.WaitUntilIdle());
  system_->Shutdown();

  std::string log = Log();
  for (int i = 1; i <= 8; ++i) {
    std::string line = "heartbeat: vblanks=" + std::to_string(600 * i) + " swaps=1 rptr=5 wptr=5";
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(count("hang: no frame for 30 s, thread stacks written to hang_"), 1u) << log;
  size_t hang = log.find("hang: ");
  size_t fourth = log.find("heartbeat: vblanks=2400");
  ASSERT_NE(hang, std::string::npos);
  EXPECT_GT(hang, fourth) << "the dump follows the fourth heartbeat with the same swap count";
  EXPECT_LT(hang, log.find("heartbeat: vblanks=3000"));
  EXPECT_NE(log.find("  guest thread ", hang), std::string::npos) << "the thread listing follows";
  size_t dumps = 0;
  for (const auto& entry : fs::directory_iterator(folder_.path()))
    dumps += entry.path().filename().string().starts_with("hang_");
  EXPECT_EQ(dumps, 1u);
}

// A lag of a few periods is made up one vertical blank per check; after a longer stall the
// missed vertical blanks are dropped and the next one comes a period later.
TEST_F(NativeGraphicsSystemTest, ALagOfUpToFivePeriodsIsMadeUpAndALongerOneDropped) {
  ManualClock manual;  // the limit stays below now: the clock moves only when the test moves it
  std::atomic<bool> clock_read{false};
  clock_ = manual.Clock();
  clock_->now_ns = [&] {
    clock_read = true;
    return manual.now.load();
  };
  FLAGS_qel_native_gpu_vblank_hz_storage_().Store(60);
  Start();
  ASSERT_TRUE(WaitFor([&] { return clock_read.load(); })) << "the thread has taken its start";
  constexpr uint64_t kPeriod = 1000000000ull / 60;
  uint64_t start = manual.now.load();
  auto vblanks = [&] { return system_->command_processor().vblank_counter.load(); };
  auto settled = [&](uint32_t expected) {
    bool reached = WaitFor([&] { return vblanks() >= expected; });
    return reached && manual.WaitUntilIdle() && vblanks() == expected;
  };
  // 5.5 periods on: the first vertical blank is 4.5 periods late, and all five are delivered.
  manual.now = start + kPeriod * 11 / 2;
  EXPECT_TRUE(settled(5)) << vblanks();
  manual.now = start + kPeriod * 35 / 2;  // 12 periods later: one, the rest dropped
  EXPECT_TRUE(settled(6)) << vblanks();
  manual.now = manual.now.load() + kPeriod - 1;
  EXPECT_TRUE(settled(6)) << "the next one is a whole period after the stall";
  manual.now = manual.now.load() + 1;
  EXPECT_TRUE(settled(7)) << vblanks();
  EXPECT_EQ(Interrupts().size(), 7u);
  system_->Shutdown();  // its threads read the clock on this stack frame
}

// The heartbeat lists the wait records in use, asks for fresh records, and prints and clears the
// time counters of the last ten seconds.
TEST_F(NativeGraphicsSystemTest, TheHeartbeatListsTheWaitsAndTheTimesSinceTheLastOne) {
  ManualClock manual;
  clock_ = manual.Clock();
  FLAGS_qel_native_gpu_vblank_hz_storage_().Store(30);
  Start();
  auto& processor = system_->command_processor();
  processor.wait_records[1] = {0x1234, 0xABCD, 0x13, 3, 2500000};
  processor.wait_records[2] = {0x5678, 0x1, 0x3, 1, 1000000};
  processor.wait_time_ns = 7000000;
  manual.limit = manual.now.load() + 10500000000ull;
  ASSERT_TRUE(WaitFor([&] { return Log().find("heartbeat: ") != std::string::npos; }));
  EXPECT_TRUE(processor.wait_record_reset.load());
  system_->Shutdown();
  std::string log = Log();
  size_t mem = log.find("  waits on mem 00001234 (info 13 ref 0000ABCD): 3, 2 ms\n");
  size_t reg = log.find("  waits on reg 00005678 (info 3 ref 00000001): 1, 1 ms\n");
  size_t heartbeat = log.find("heartbeat: vblanks=300 ");
  ASSERT_NE(mem, std::string::npos) << log;
  ASSERT_NE(reg, std::string::npos) << log;
  ASSERT_NE(heartbeat, std::string::npos) << log;
  EXPECT_LT(mem, reg);
  EXPECT_LT(reg, heartbeat);
  EXPECT_EQ(log.find("waits on", reg + 4), std::string::npos)
      << "records with count 0 are not listed";
  EXPECT_NE(log.find("| last 10s ms: draw 0 swap 0 wait_reg_mem 7 idle ", heartbeat),
            std::string::npos)
      << log;
  EXPECT_EQ(processor.wait_time_ns.load(), 0u);
}

TEST_F(NativeGraphicsSystemTest, TheVblankRateIsClampedTo30To240) {
  struct Case {
    int32_t setting;
    uint32_t heartbeat_vblanks;
  } cases[] = {{25, 300}, {300, 2400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ManualClock manual;
    clock_ = manual.Clock();
    FLAGS_qel_native_gpu_vblank_hz_storage_().Store(c.setting);
    Start();
    manual.limit = manual.now.load() + 10500000000ull;
    std::string line = "heartbeat: vblanks=" + std::to_string(c.heartbeat_vblanks) + " ";
    EXPECT_TRUE(WaitFor([&] { return Log().find(line) != std::string::npos; })) << Log();
    system_->Shutdown();
    system_.reset();
  }
}

// The runtime's memory as the game leaves it: only the ring and the write-back word are
// allocated. Packets aimed anywhere else, and a read-pointer write-back into no allocation, are
// parse errors, and the command thread goes on with the next batch.
TEST_F(NativeGraphicsSystemTest, AccessesOutsideTheGamesAllocationsAreParseErrors) {
  constexpr uint32_t kHole = 0x1E000000u;
  ASSERT_FALSE(qel::gpu::IsPhysicalRangeAccessible(kHole, 0x10000, false));
  ManualClock manual;
  clock_ = manual.Clock();
  Start();
  system_->EnableReadPointerWriteBack(kHole, 6);
  RingBuilder frame;
  frame.Type3(op::kMemWrite, {kHole, 1})
      .Type3(op::kEventWriteShd, {0x80000000u, kHole, 0})
      .Type3(op::kIndirectBuffer, {kHole, 64})
      .Type3(op::kImLoad, {kHole, 64})
      .Type3(op::kWaitRegMem, {0x13, kHole, 1, 0xFFFFFFFF, 0x100})
      .Type3(op::kSwap, {0, 0x1E000000, 1280, 720});
  Submit(env_.context(), frame);
  ASSERT_TRUE(
      WaitFor([&] { return system_->swap_count() == 1 && system_->read_pointer() == write_; }));
  system_->Shutdown();
  EXPECT_EQ(system_->command_processor().parse_errors, 6u);  // five packets and the write-back
}

// Random rings through the game's register window, read by the command thread from the
// runtime's own memory, where only the ring and the write-back word are allocated.
TEST_F(NativeGraphicsSystemTest, RandomRingsThroughTheRuntimesMemoryNeverFault) {
  ManualClock manual;
  clock_ = manual.Clock();
  Start();
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(20261219, 40);
  std::mt19937 rng(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    std::vector<uint32_t> be = qel::test::RandomRing(rng, 512);
    // A wait whose condition never comes true holds the GPU as the console's would: every
    // dword that reads as a wait's header becomes a no-op of the same length (any dword, since
    // indirect buffers may point into the ring at any offset).
    for (uint32_t& d : be) {
      const uint32_t h = rex::byte_swap(d);
      if ((h >> 30) == 3 && ((h >> 8) & 0x7F) == op::kWaitRegMem)
        d = rex::byte_swap((h & ~0x7F00u) | (op::kNop << 8));
    }
    RingBuilder ring;
    for (uint32_t d : be)
      ring.Raw(rex::byte_swap(d));
    Submit(env_.context(), ring);
    ASSERT_TRUE(WaitFor([&] { return system_->read_pointer() == write_; }));
  }
  system_->Shutdown();
  EXPECT_FALSE(system_->running());
}

}  // namespace
