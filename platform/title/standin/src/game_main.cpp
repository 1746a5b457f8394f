#include <rex/cvar.h>
#include <rex/function_dispatcher.h>
#include <rex/guest_access.h>
#include <rex/kernel/kernel.h>
#include <rex/kernel_state.h>
#include <rex/logging.h>
#include <rex/runtime.h>
#include <rex/thread.h>
#include <rex/vfs.h>
#include <rex/xthread.h>
#include <title/game_main.h>
#include <title/render_demo.h>
#include <title/scripting.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "scripting_internal.h"

namespace title {

namespace {

uint32_t frames_setting = 60;
uint32_t frame_ms_setting = 16;
uint32_t gpu_wait_setting = 10000;
std::string read_setting;

rex::cvar::FlagEntry Uint32Entry(const char* name, uint32_t* storage, const char* help,
                                 uint32_t default_value) {
  rex::cvar::FlagEntry entry;
  entry.name = name;
  entry.type = rex::cvar::kFlagUint32;
  entry.category = "Debug";
  entry.help = help;
  entry.parse = [storage](std::string_view text) {
    std::string value(text);
    char* end = nullptr;
    unsigned long n = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end || n > 0xFFFFFFFFul)
      return false;
    *storage = static_cast<uint32_t>(n);
    return true;
  };
  entry.format = [storage] { return std::to_string(*storage); };
  entry.default_value = std::to_string(default_value);
  return entry;
}

rex::cvar::FlagRegistrar frames_registrar{
    Uint32Entry("standin_title_frames", &frames_setting,
                "Stand-in title: frames its game loop runs before it ends", 60)};
rex::cvar::FlagRegistrar frame_ms_registrar{
    Uint32Entry("standin_title_frame_ms", &frame_ms_setting,
                "Stand-in title: milliseconds between two frames of its game loop", 16)};
rex::cvar::FlagRegistrar gpu_wait_registrar{
    Uint32Entry("standin_title_gpu_wait_ms", &gpu_wait_setting,
                "Stand-in title: milliseconds it waits for the GPU to read what it wrote into the "
                "ring (room for a frame, and everything at its end) or to finish the frames its "
                "game loop runs ahead of, before it counts the GPU as gone",
                10000)};

rex::cvar::FlagRegistrar read_registrar{[] {
  rex::cvar::FlagEntry entry;
  entry.name = "standin_title_read";
  entry.type = rex::cvar::kFlagString;
  entry.category = "Debug";
  entry.help =
      "Stand-in title: guest files it reads through the file system when it starts, separated by "
      "';' (each logged with its size, host file and checksum)";
  entry.parse = [](std::string_view text) {
    read_setting = std::string(text);
    return true;
  };
  entry.format = [] { return read_setting; };
  return entry;
}()};

spdlog::logger* Log() {
  static const rex::LogCategoryId id = rex::RegisterLogCategory("core");
  return rex::GetLoggerRaw(id);
}

// FNV-1a, 64 bits: enough for a test to tell which file's bytes the title was served.
uint64_t Checksum(const std::string& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

// Reads every file the setting names as the game reads its packages: through the runtime's file
// system, from whichever device serves the path.
void ReadNamedFiles() {
  spdlog::logger* log = Log();
  rex::Runtime* runtime = rex::Runtime::instance();
  rex::filesystem::VirtualFileSystem* vfs = runtime ? runtime->file_system() : nullptr;
  size_t start = 0;
  while (log && start < read_setting.size()) {
    size_t end = read_setting.find(';', start);
    if (end == std::string::npos)
      end = read_setting.size();
    const std::string path = read_setting.substr(start, end - start);
    start = end + 1;
    if (path.empty())
      continue;
    const auto host = vfs ? vfs->ResolveHostPath(path) : std::nullopt;
    std::ifstream in(host ? *host : std::filesystem::path(), std::ios::binary);
    if (!host || !in) {
      log->info("title: cannot read {}", path);
      continue;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    log->info("title: read {} ({} bytes from {}, checksum {:016X})", path, bytes.size(),
              host->string(), Checksum(bytes));
  }
}

bool TitleEnded() {
  rex::system::KernelState* kernel = rex::system::kernel_state();
  return kernel && kernel->is_title_terminated();
}

void LaunchTitle(PPCContext& ctx, uint8_t* base, const std::string& path) {
  PPCFunc* launch = rex::runtime::ResolveIndirectFunction(kTitleLaunch);
  if (!launch)
    return;
  // The path lives in the caller's frame, below the stack pointer.
  uint64_t saved_r1 = ctx.r1.u64;
  uint32_t text = (ctx.r1.u32 - 0x200u) & ~15u;
  for (size_t i = 0; i < path.size() && i < 0x1F0; ++i)
    rex::memory::StoreGuest8(base, text + static_cast<uint32_t>(i), static_cast<uint8_t>(path[i]));
  rex::memory::StoreGuest8(base, text + static_cast<uint32_t>(std::min<size_t>(path.size(), 0x1F0)),
                           0);
  ctx.r1.u64 = text - 0x100u;
  ctx.r3.u64 = text;
  ctx.r4.u64 = 0;
  launch(ctx, base);
  ctx.r1.u64 = saved_r1;
}

// The render thread: a guest-visible thread that writes each frame the game loop hands it.
class RenderThread {
 public:
  bool Start(uint8_t* base, RenderDemo& demo) {
    base_ = base;
    demo_ = &demo;
    wake_ = rex::thread::Event::CreateAutoResetEvent(false);
    thread_ = new rex::system::XHostThread(rex::system::kernel_state(), 0x20000, 0,
                                           [this] { return Run(); });
    if (thread_->Create() != rex::X_STATUS_SUCCESS) {
      thread_->Release();
      thread_ = nullptr;
      return false;
    }
    thread_->set_name("Render");
    return true;
  }
  void Frame() {
    pending_.fetch_add(1, std::memory_order_acq_rel);
    wake_->Set();
  }
  // Lets the thread write the frames still handed to it and waits for its end.
  void Stop() {
    stop_.store(true, std::memory_order_release);
    wake_->Set();
    thread_->Wait(0, 0, 0, nullptr);
    thread_->Release();
    thread_ = nullptr;
  }

 private:
  int Run() {
    PPCContext& ctx = *rex::system::XThread::GetCurrentThread()->thread_state()->context();
    for (;;) {
      rex::thread::Wait(wake_.get(), false);
      while (pending_.load(std::memory_order_acquire) > 0) {
        // A GPU that reads nothing for this long is gone; the frame is dropped, not forced in.
        RenderDemoFrame(ctx, base_, *demo_, gpu_wait_setting);
        pending_.fetch_sub(1, std::memory_order_acq_rel);
      }
      if (stop_.load(std::memory_order_acquire))
        return 0;
    }
  }

  uint8_t* base_ = nullptr;
  RenderDemo* demo_ = nullptr;
  std::unique_ptr<rex::thread::Event> wake_;
  rex::system::XHostThread* thread_ = nullptr;
  std::atomic<uint32_t> pending_{0};
  std::atomic<bool> stop_{false};
};

// How many frames the game loop runs ahead of the GPU: before it steps a frame it waits until the
// GPU has finished all but this many of the frames handed on, so what is on screen follows the
// loop.
constexpr uint32_t kFramesAhead = 2;

// Set while this thread runs the game loop: its frame step and input routine do the game's work.
thread_local bool on_game_loop = false;

// A translated call from one guest function to another: the callee's result in r3 and f1, the
// caller's stack pointer and return address back as they were.
void CallGuest(PPCContext& ctx, uint8_t* base, uint32_t callee, uint32_t return_address) {
  PPCFunc* function = rex::runtime::ResolveIndirectFunction(callee);
  if (!function)
    return;
  const uint64_t saved_lr = ctx.lr;
  ctx.lr = return_address;
  function(ctx, base);
  ctx.lr = saved_lr;
}

// The input routine: player one's pad, read into a record in its own stack frame.
void PollPlayerOnePad(PPCContext& ctx, uint8_t* base) {
  const uint64_t saved_r1 = ctx.r1.u64;
  const uint32_t frame = (ctx.r1.u32 - 0x80u) & ~15u;
  const uint32_t pad = frame + 0x60u;
  for (uint32_t i = 0; i < 16; ++i)
    rex::memory::StoreGuest8(base, pad + i, 0);
  ctx.r1.u64 = frame;
  ctx.r3.u64 = 0;
  ctx.r4.u64 = pad;
  CallGuest(ctx, base, kPadPoll, kPadPollReturn);
  ctx.r1.u64 = saved_r1;
}

}  // namespace

bool RunGameLoopBody(uint32_t guest_address, PPCContext& ctx, uint8_t* base) {
  if (!on_game_loop || (guest_address != kFrameStep && guest_address != kInputRoutine))
    return false;
  if (guest_address == kFrameStep) {
    // The world's tick reads the players' input first, from a call site in the step.
    const uint64_t saved_r1 = ctx.r1.u64;
    ctx.r1.u64 = (ctx.r1.u32 - 0x60u) & ~15u;
    ctx.r3.u64 = 0;
    CallGuest(ctx, base, kInputRoutine, kFrameStep + 0x40u);
    ctx.r1.u64 = saved_r1;
  } else {
    PollPlayerOnePad(ctx, base);
  }
  ctx.r3.u64 = 0;
  ctx.f1.f64 = 0.0;
  return true;
}

void RunGameMain(PPCContext& ctx, uint8_t* base) {
  PPCFunc* step = rex::runtime::ResolveIndirectFunction(kFrameStep);
  uint32_t frames = frames_setting;
  uint32_t ran = 0;
  uint32_t steps_before = BodyCalls(kFrameStep);
  uint32_t polls_before = BodyCalls(kPadPoll);
  ReadNamedFiles();
  if (spdlog::logger* log = Log())
    log->info("title: game loop runs {} frames", frames);
  // The render work goes to a GPU only when one answers at the GPU register window. It runs on
  // a render thread of its own, as the game's does: the game loop hands it each frame.
  RenderDemo demo;
  rex::Runtime* runtime = rex::Runtime::instance();
  bool render = runtime && runtime->memory() && rex::system::kernel_state() &&
                runtime->memory()->FindMappedRange(kGpuRegisterWindow) &&
                StartRenderDemo(ctx, base, demo);
  RenderThread render_thread;
  if (render)
    render = render_thread.Start(base, demo);
  on_game_loop = true;
  bool bounded = render;
  for (; ran < frames && step && !TitleEnded(); ++ran) {
    if (bounded && ran > kFramesAhead &&
        !WaitForFramesFinished(base, demo, ran - kFramesAhead, gpu_wait_setting)) {
      // A GPU that finishes nothing for this long is gone: the loop no longer waits for it.
      bounded = false;
      if (spdlog::logger* log = Log()) {
        log->warn("title: the GPU finished no frame in {} ms; the game loop stops waiting for it",
                  gpu_wait_setting);
      }
    }
    step(ctx, base);
    if (render)
      render_thread.Frame();
    if (frame_ms_setting)
      std::this_thread::sleep_for(std::chrono::milliseconds(frame_ms_setting));
  }
  on_game_loop = false;
  if (spdlog::logger* log = Log()) {
    log->info(
        "title: game loop ended after {} frames ({} translated frame steps); player one's "
        "pad polled {} times",
        ran, BodyCalls(kFrameStep) - steps_before, BodyCalls(kPadPoll) - polls_before);
  }
  if (render) {
    render_thread.Stop();
    bool caught_up = WaitForGpu(base, demo, gpu_wait_setting);
    if (spdlog::logger* log = Log()) {
      log->info("title: {} frames ({} dwords) through the ring; the GPU {}", demo.frames,
                demo.dwords, caught_up ? "read them all" : "did not catch up");
    }
  }
  if (const char* launch = std::getenv("REX_STANDIN_TITLE_LAUNCH");
      launch && *launch && !TitleEnded()) {
    std::string path = launch;
    unsetenv("REX_STANDIN_TITLE_LAUNCH");
    LaunchTitle(ctx, base, path);
  }
  ctx.r3.u64 = 0;
}

}  // namespace title
