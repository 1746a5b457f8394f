// The value guard: the game's ActionScript value-to-number conversion (guest 0x8322FFF8, value in
// r3, number in f1) reads through a null value when a movie hands it none; the override answers
// 0 for that case and logs the first few callers.
#include <tarnrecomp_pch.h>

#include <atomic>

#include "base/module_log.h"

namespace {

constexpr uint32_t kLoggedCalls = 8;
std::atomic<uint32_t> null_values{0};
// At most eight lines a run, added to what earlier runs left; asked again while log_to_files is
// off, as the calls are rare.
qel::logs::ModuleLog guard_log{"scaleform_guard.log", qel::logs::TimePrefix::kNone,
                               qel::logs::Opening::kUntilOpen, "a"};

}  // namespace

extern "C" void sub_8322FFF8(PPCContext& ctx, uint8_t* base) {
  if (ctx.r3.u32 != 0) {
    __imp__sub_8322FFF8(ctx, base);
    return;
  }
  uint32_t before = null_values.fetch_add(1, std::memory_order_relaxed);
  if (before < kLoggedCalls) {
    qel::logs::Write(guard_log, "ToNumber of a null value (lr %08X): 0",
                     static_cast<uint32_t>(ctx.lr));
  }
  ctx.f1.f64 = 0.0;
}
