#include "guest/native_crt.h"

#include <tarnrecomp_pch.h>

#include <emmintrin.h>

#include <atomic>
#include <cstring>

#include "base/compiler.h"
#include "guest/guest_memory.h"

QEL_CVAR_SHARED(bool, qel_native_crt, true, "Gameplay",
                "The game's memcpy and memset run natively (false: the recompiled PowerPC code)");

namespace qel::native {

namespace {

// Taken at the first call of either override and kept for the run: -1 until then. Checked
// inline on every call, so the overrides cost no more than a call of the host routine.
std::atomic<int> enabled_state{-1};

inline bool Enabled() {
  int state = enabled_state.load(std::memory_order_relaxed);
  if (state < 0) [[unlikely]] {
    state = FLAGS_qel_native_crt_storage_().Load() ? 1 : 0;
    enabled_state.store(state, std::memory_order_relaxed);
  }
  return state != 0;
}

// Moves of at most 64 bytes, most of the game's copies, run inline: chunks from each end that
// may overlap, every load before any store, so overlapping ranges get the memmove result. A
// call of the host routine costs as much as such a move.
inline void MoveBytes(uint8_t* d, const uint8_t* s, size_t n) {
  if (n > 64) {
    std::memmove(d, s, n);
  } else if (n >= 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 32));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), e);
  } else if (n >= 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), e);
  } else if (n >= 8) {
    uint64_t a, e;
    std::memcpy(&a, s, 8);
    std::memcpy(&e, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &e, 8);
  } else if (n >= 4) {
    uint32_t a, e;
    std::memcpy(&a, s, 4);
    std::memcpy(&e, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &e, 4);
  } else if (n != 0) {
    const uint8_t first = s[0];
    const uint8_t middle = s[n / 2];
    const uint8_t last = s[n - 1];
    d[0] = first;
    d[n / 2] = middle;
    d[n - 1] = last;
  }
}

}  // namespace

namespace {

// A range at or above 0xE0000000 (or crossing it), or the flag not yet taken or off: the range
// tests in full.
QEL_NOINLINE void MemcpyOutsideLowMemory(PPCContext& ctx, uint8_t* base) {
  uint32_t destination = ctx.r3.u32;
  uint32_t source = ctx.r4.u32;
  uint32_t length = ctx.r5.u32;
  if (!Enabled() || !IsSimpleGuestRange(destination, length) ||
      !IsSimpleGuestRange(source, length)) {
    __imp__sub_832D9A90(ctx, base);
    return;
  }
  guest::Write64(base, ctx.r1.u32 - 8, ctx.r3.u64);
  MoveBytes(guest::HostAddress(base, destination), guest::HostAddress(base, source), length);
}

}  // namespace

void HookMemcpy(PPCContext& ctx, uint8_t* base) {
  const uint32_t destination = ctx.r3.u32;
  const uint32_t source = ctx.r4.u32;
  const uint32_t length = ctx.r5.u32;
  const uint32_t slot = ctx.r1.u32 - 8;
  // Both ranges and the stack slot below 0xE0000000, the common case, where guest and host
  // offsets agree: the range tests at once.
  // The enabled flag is only read here: its first reading, and a flag that is off, go the slow
  // way too, so this path calls nothing but the host routine and keeps no registers of its own.
  const bool low = ((uint64_t{destination} + length) | (uint64_t{source} + length) |
                    (uint64_t{slot} + 8)) <= 0xE0000000ull;
  if (!low || enabled_state.load(std::memory_order_relaxed) <= 0) [[unlikely]] {
    MemcpyOutsideLowMemory(ctx, base);
    return;
  }
  // The guest routine saves its destination below the stack pointer before anything else, so a
  // copy over that slot overwrites it, as in the guest. Then the copy.
  const uint64_t saved = rex::byte_swap(ctx.r3.u64);
  std::memcpy(base + slot, &saved, 8);
  MoveBytes(base + destination, base + source, length);
}

void HookMemset(PPCContext& ctx, uint8_t* base) {
  uint32_t destination = ctx.r3.u32;
  uint32_t length = ctx.r5.u32;
  if (!Enabled() || !IsSimpleGuestRange(destination, length)) {
    __imp__sub_832DA0B0(ctx, base);
    return;
  }
  std::memset(guest::HostAddress(base, destination), ctx.r4.u8, length);
}

}  // namespace qel::native

void sub_832D9A90(PPCContext& ctx, uint8_t* base) {
  qel::native::HookMemcpy(ctx, base);
}

void sub_832DA0B0(PPCContext& ctx, uint8_t* base) {
  qel::native::HookMemset(ctx, base);
}
