#include <rex/cvar.h>
#include <rex/function_dispatcher.h>
#include <rex/guest_access.h>
#include <rex/kernel/kernel.h>
#include <rex/kernel_state.h>
#include <rex/logging.h>
#include <rex/runtime.h>
#include <title/game_main.h>
#include <title/render_demo.h>
#include <title/scripting.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "scripting_internal.h"

namespace title {

namespace {

uint32_t frames_setting = 60;
uint32_t frame_ms_setting = 16;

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

spdlog::logger* Log() {
  static const rex::LogCategoryId id = rex::RegisterLogCategory("core");
  return rex::GetLoggerRaw(id);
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

}  // namespace

void RunGameMain(PPCContext& ctx, uint8_t* base) {
  PPCFunc* step = rex::runtime::ResolveIndirectFunction(kFrameStep);
  uint32_t frames = frames_setting;
  uint32_t ran = 0;
  uint32_t steps_before = BodyCalls(kFrameStep);
  if (spdlog::logger* log = Log())
    log->info("title: game loop runs {} frames", frames);
  // The render work goes to a GPU only when one answers at the GPU register window.
  RenderDemo demo;
  rex::Runtime* runtime = rex::Runtime::instance();
  bool render = runtime && runtime->memory() &&
                runtime->memory()->LookupVirtualMappedRange(kGpuRegisterWindow) &&
                StartRenderDemo(ctx, base, demo);
  for (; ran < frames && step && !TitleEnded(); ++ran) {
    step(ctx, base);
    if (render)
      RenderDemoFrame(ctx, base, demo);
    if (frame_ms_setting)
      std::this_thread::sleep_for(std::chrono::milliseconds(frame_ms_setting));
  }
  if (spdlog::logger* log = Log()) {
    log->info("title: game loop ended after {} frames ({} translated frame steps)", ran,
              BodyCalls(kFrameStep) - steps_before);
  }
  if (render) {
    bool caught_up = WaitForGpu(base, demo, 2000);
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
