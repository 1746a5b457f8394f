/*
 * Tempers the game's camera shake by running its update in full and then pulling the result back
 * towards the old values. The override saves the object's floats, calls the game's function, and
 * stores a blend weighted by ShakeFraction.
 */
#include "sim/camera_shake.h"

#include <tarnrecomp_pch.h>

#include <bit>
#include <cstdint>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "sim/decouple.h"
#include "sim/game_session.h"

QEL_CVAR_SHARED(
    double, qel_camera_shake, 0.5, "Gameplay",
    "Screen shake strength (shots, hits, explosions): 1 = as the game, 0 = none. Online "
    "co-op always uses 0.5",
    .range(0.0, 2.0));

namespace qel::shake {

namespace {

constexpr uint32_t kShakeValues[] = {536, 572, 576, 580, 584, 588, 592};
// Spans bytes 536 to 595, 60 in all, so one readability check covers every read and write below.
constexpr uint32_t kShakeSpan = 592 + 4 - 536;
constexpr int kValueCount = sizeof(kShakeValues) / sizeof(kShakeValues[0]);

bool IsFinite(float value) {
  return (std::bit_cast<uint32_t>(value) & 0x7F800000u) != 0x7F800000u;
}

}  // namespace

float ShakeFraction(const uint8_t* base) {
  if (session::PlayerCount(base) > 1)
    return 0.5f;
  return static_cast<float>(FLAGS_qel_camera_shake_storage_().Load());
}

}  // namespace qel::shake

// The game's camera-shake update of the object at r4.
extern "C" void sub_82DB9438(PPCContext& ctx, uint8_t* base) {
  qel::decouple::TraceExtraDrawCall("camera shake", ctx, base);
  using qel::shake::kShakeValues;
  using qel::shake::kValueCount;
  const uint32_t object = ctx.r4.u32;
  const float f = qel::shake::ShakeFraction(base);
  // A fraction of 1 would reproduce the game's own result, so that case takes the plain path too.
  if (!object || f == 1.0f ||
      !qel::probe::IsGuestRangeReadable(base, object + kShakeValues[0], qel::shake::kShakeSpan)) {
    __imp__sub_82DB9438(ctx, base);
    return;
  }
  float before[kValueCount];
  for (int i = 0; i < kValueCount; ++i)
    before[i] = qel::guest::ReadFloat(base, object + kShakeValues[i]);
  __imp__sub_82DB9438(ctx, base);
  for (int i = 0; i < kValueCount; ++i) {
    const float after = qel::guest::ReadFloat(base, object + kShakeValues[i]);
    // Going from 2.0 to 4.0, a fraction of 0.5 stores 3.0, 0 restores 2.0 and 2 overshoots to 6.0.
    const float value = before[i] + f * (after - before[i]);
    // An infinite or NaN blend is dropped, which leaves the value the game wrote.
    if (qel::shake::IsFinite(value))
      qel::guest::WriteFloat(base, object + kShakeValues[i], value);
  }
}
