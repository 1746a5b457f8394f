#include "sim/sun_shadow.h"

#include <tarnrecomp_pch.h>

#include <atomic>

QEL_CVAR_SHARED(
    int32_t, qel_sun_shadow_every, 0, "Debug",
    "Experiment: render the sun's shadow cascades on every N-th frame only (0: every frame, "
    "1: never)",
    .range(0, 8));

namespace {

// Every call takes its own number, whatever the setting, so a change of N applies to the
// running count.
std::atomic<uint32_t> shadow_calls{0};

}  // namespace

extern "C" void sub_828D2BB0(PPCContext& ctx, uint8_t* base) {
  const int32_t every = FLAGS_qel_sun_shadow_every_storage_().Load();
  const uint32_t call = shadow_calls.fetch_add(1);
  if (every == 1)
    return;
  if (every > 1 && call % static_cast<uint32_t>(every) != 0)
    return;
  __imp__sub_828D2BB0(ctx, base);
}
