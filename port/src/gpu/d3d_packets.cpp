// The host writers and the overrides' dispatch. The writers find runs of set mask bits with
// leading-zero counts, write one header per run and copy the run's values in one block copy, as
// the game's routines do word by word.
#include "gpu/d3d_packets.h"

#include <tarnrecomp_pch.h>

#include <bit>
#include <mutex>

#include "gpu/d3d_device.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"

QEL_CVAR_SHARED_STRING(
    qel_d3d_native_packets, "on", "Gameplay",
    "The game's D3D register packet writers: on (native), off (recompiled), verify "
    "(both, compared, mismatches to d3d_packets.log)",
    .allowed({"on", "off", "verify"}));

namespace qel::native {

using namespace device;  // NOLINT: the device layout is this file's vocabulary
using guest::Read32;
using guest::Read64;
using guest::Write32;
using guest::Write64;

namespace {

constexpr uint32_t kMaxNativeIndexCount = 0xFFFF;

// One register unit per mask bit: u registers, s bytes of values.
struct Unit {
  uint32_t registers;
  uint32_t bytes;
};

// Where a run's packet goes: written here (fits below the run limit), or by the game's routine.
enum class RunKind { kHost, kGame };

// Walks the runs of set bits of mask (bit 63 = the unit at first_register / values) and calls
// write(R, A, c) for each; write returns how it was written. Returns the kind of the last run.
template <typename Write>
RunKind ForEachRun(uint64_t mask, Unit unit, uint32_t first_register, uint32_t values,
                   Write&& write) {
  RunKind last = RunKind::kHost;
  uint32_t r = first_register;
  uint32_t a = values;
  while (mask != 0) {
    const uint32_t z = static_cast<uint32_t>(std::countl_zero(mask));
    mask <<= z;
    r += unit.registers * z;
    a += unit.bytes * z;
    const uint32_t c = static_cast<uint32_t>(std::countl_one(mask));
    last = write(r, a, c);
    if (c == 64) {
      break;
    }
    mask <<= c;
    r += unit.registers * c;
    a += unit.bytes * c;
  }
  return last;
}

// The game's routine for a run that does not fit: it makes room and writes the run itself.
uint32_t GameRun(PPCContext& ctx, uint8_t* base, uint32_t device, uint32_t p, uint32_t r,
                 uint32_t a, uint32_t c, Unit unit) {
  return guest::CallGuest(ctx, base, kWriteRunRoutine,
                          {device, p, r, a - 4, unit.registers * c, unit.registers}, false)
      .r3;
}

uint32_t MakeRoom(PPCContext& ctx, uint8_t* base, uint32_t device) {
  return guest::CallGuest(ctx, base, kMakeRoomRoutine, {device}, false).r3;
}

// Clip planes and fetch constants: a filler, then the header on the next dword that leaves the
// values 8-byte aligned (over the filler when P is already 8-byte aligned).
uint32_t WriteAlignedRun(uint8_t* base, uint32_t p, uint32_t r, uint32_t a, uint32_t c, Unit unit) {
  const uint32_t count = unit.registers * c;
  const uint32_t skew = p & 4;
  Write32(base, p + 4, kFiller);
  Write32(base, p + skew + 4, ((count - 1) << 16) | r);
  CopyGuest(base, p + skew + 8, a, unit.bytes * c);
  return p + skew + unit.bytes * c + 4;
}

}  // namespace

Mode PacketsMode() {
  static const Mode mode = [] {
    const std::string text = FLAGS_qel_d3d_native_packets_storage_().Load();
    if (text == "verify") {
      return Mode::kVerify;
    }
    return text == "off" ? Mode::kTranslated : Mode::kNative;
  }();
  return mode;
}

void WriteRegisterPackets(PPCContext& ctx, uint8_t* base) {
  const uint32_t device = ctx.r3.u32;
  const Unit unit{1, 4};
  uint32_t p = Read32(base, device + kWritePosition);
  const uint32_t limit = Read32(base, device + kRunLimit);
  ForEachRun(ctx.r4.u64, unit, ctx.r5.u32, ctx.r6.u32, [&](uint32_t r, uint32_t a, uint32_t c) {
    if (!(p + 4 * c < limit)) {
      p = GameRun(ctx, base, device, p, r, a, c, unit);
      return RunKind::kGame;
    }
    Write32(base, p + 4, ((c - 1) << 16) | r);
    CopyGuest(base, p + 8, a, 4 * c);
    p += 4 * c + 4;
    return RunKind::kHost;
  });
  Write32(base, device + kWritePosition, p);
}

void WriteFloatConstantPackets(PPCContext& ctx, uint8_t* base) {
  const uint32_t device = ctx.r3.u32;
  const Unit unit{16, 64};
  uint32_t p = Read32(base, device + kWritePosition);
  const uint32_t limit = Read32(base, device + kRunLimit);
  ForEachRun(ctx.r4.u64, unit, ctx.r5.u32, ctx.r6.u32, [&](uint32_t r, uint32_t a, uint32_t c) {
    if (!(p + 64 * c + 12 < limit)) {
      p = GameRun(ctx, base, device, p, r, a, c, unit);
      return RunKind::kGame;
    }
    // Fillers so that the values start on a 16-byte boundary (P mod 16 becomes 8).
    static constexpr uint32_t kFillers[4] = {2, 1, 0, 3};
    const uint32_t fillers = kFillers[(p >> 2) & 3];
    for (uint32_t i = 0; i < fillers; ++i) {
      Write32(base, p + 4 + 4 * i, kFiller);
    }
    p += 4 * fillers;
    Write32(base, p + 4, ((16 * c - 1) << 16) | r);
    if ((a & 15) == 0) {
      CopyGuest(base, p + 8, a, 64 * c);
    } else {
      // The game copies with 16-byte vector loads, which ignore the address's low four bits.
      for (uint32_t j = 0; j < 4 * c; ++j) {
        CopyGuest(base, p + 8 + 16 * j, (a + 16 * j) & ~15u, 16);
      }
    }
    p += 64 * c + 4;
    return RunKind::kHost;
  });
  Write32(base, device + kWritePosition, p);
}

void WriteClipPlanePackets(PPCContext& ctx, uint8_t* base) {
  const uint32_t device = ctx.r3.u32;
  const Unit unit{4, 16};
  uint32_t p = Read32(base, device + kWritePosition);
  if (p > Read32(base, device + kDrawLimit)) {
    p = MakeRoom(ctx, base, device);
  }
  // Coherency preamble: register 0x2007 again, a host coherency request over the whole memory and
  // a wait until COHER_STATUS_HOST reports it done.
  const uint32_t preamble[13] = {
      0x00002007, Read32(base, device + kShadow2007),
      0x00000A31, 0x00010000,
      0x00010A2F, 0x00000000,
      0x00001000, 0xC0043C00,
      0x00000003, 0x00000A31,
      0x00000000, 0x80000000,
      0x00000008,
  };
  for (uint32_t i = 0; i < 13; ++i) {
    Write32(base, p + 4 + 4 * i, preamble[i]);
  }
  p += 0x34;
  Write32(base, device + kWritePosition, p);
  const uint32_t limit = Read32(base, device + kRunLimit);
  ForEachRun(ctx.r4.u64, unit, 0x2388, device + kClipPlaneShadow,
             [&](uint32_t r, uint32_t a, uint32_t c) {
               if (!(p + 16 * c + 4 < limit)) {
                 p = GameRun(ctx, base, device, p, r, a, c, unit);
                 return RunKind::kGame;
               }
               p = WriteAlignedRun(base, p, r, a, c, unit);
               return RunKind::kHost;
             });
  Write32(base, device + kWritePosition, p);
}

void WriteFetchConstantPackets(PPCContext& ctx, uint8_t* base) {
  const uint32_t device = ctx.r3.u32;
  const Unit unit{6, 24};
  uint32_t p = Read32(base, device + kWritePosition);
  const uint32_t limit = Read32(base, device + kRunLimit);
  const RunKind last = ForEachRun(ctx.r4.u64, unit, 0x4800, device + kFetchShadow,
                                  [&](uint32_t r, uint32_t a, uint32_t c) {
                                    if (!(p + 24 * c + 20 < limit)) {
                                      p = GameRun(ctx, base, device, p, r, a, c, unit);
                                      return RunKind::kGame;
                                    }
                                    p = WriteAlignedRun(base, p, r, a, c, unit);
                                    return RunKind::kHost;
                                  });
  uint32_t flush_value = 0x00025000;
  if (last == RunKind::kGame) {
    Write32(base, device + kWritePosition, p);
    if (p > Read32(base, device + kDrawLimit)) {
      p = MakeRoom(ctx, base, device);
    }
    flush_value = 0;
  }
  // Fetch flush: SHADER_CONSTANT_FLUSH_FETCH_0 to _2.
  Write32(base, p + 4, 0x00025000);
  Write32(base, p + 8, 0);
  Write32(base, p + 0x0C, flush_value);
  Write32(base, p + 0x10, 0);
  p += 16;
  Write32(base, device + kWritePosition, p);
}

void SetShaderConstants(uint8_t* base, uint32_t device, bool pixel, uint32_t first, uint32_t values,
                        uint32_t count, uint64_t dirty) {
  const uint32_t shadow = device + (pixel ? kPixelFloatShadow : kVertexFloatShadow);
  if (count != 0) {
    CopyGuest(base, (shadow + 16 * first) & ~15u, values, 16 * count);
  }
  const uint32_t mask = device + (pixel ? 8 : 0);
  Write64(base, mask, Read64(base, mask) | dirty);
}

namespace {

void SetConstantsHost(PPCContext& ctx, uint8_t* base, bool pixel) {
  const uint32_t device = ctx.r3.u32;
  SetShaderConstants(base, device, pixel, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u64);
  ctx.r11.u64 = Read64(base, device + (pixel ? 8 : 0));
}

// One flush step of the draw: the override with r3 = D and the mask. The clip-plane and fetch
// writers take nothing else, so r5 and r6 keep what the draw or an earlier step left there, as
// in the game's own routine.
void Flush(PPCContext& ctx, uint8_t* base, GuestFunction* hook, uint32_t device, uint64_t mask) {
  ctx.r3.u64 = device;
  ctx.r4.u64 = mask;
  hook(ctx, base);
}

// A flush step of a register range: also the range's first register and its shadow.
void Flush(PPCContext& ctx, uint8_t* base, GuestFunction* hook, uint32_t device, uint64_t mask,
           uint32_t first_register, uint32_t values) {
  ctx.r5.u64 = first_register;
  ctx.r6.u64 = values;
  Flush(ctx, base, hook, device, mask);
}

}  // namespace

void WriteDrawPackets(PPCContext& ctx, uint8_t* base) {
  const uint32_t device = ctx.r3.u32;
  const uint32_t primitive = ctx.r4.u32;
  const uint32_t base_vertex = ctx.r5.u32;
  const uint32_t first_index = ctx.r6.u32;
  const uint32_t index_count = ctx.r7.u32;
  const uint64_t m0 = Read64(base, device + 0x00);
  const uint64_t m1 = Read64(base, device + 0x08);
  uint64_t m2 = Read64(base, device + 0x10);
  const uint64_t m3 = Read64(base, device + 0x18);
  const uint64_t m4 = Read64(base, device + 0x20);

  if (m0 != 0) {
    Flush(ctx, base, HookFloatConstantPackets, device, m0, 0x4000, device + kVertexFloatShadow);
    Write64(base, device + 0x00, 0);
  }
  if (m1 != 0) {
    Flush(ctx, base, HookFloatConstantPackets, device, m1, 0x4400, device + kPixelFloatShadow);
    Write64(base, device + 0x08, 0);
  }
  const uint64_t m2_read = m2;
  if (m2 != 0 && (m2 & 0x1E0000)) {
    m2 = guest::CallGuest(ctx, base, kM2Routine, {device, m2}, false).r3_64;
  }
  if (m2 != 0 && (m2 & Read64(base, device + kM2SpecialMask))) {
    m2 = guest::CallGuest(ctx, base, kM2SpecialRoutine,
                          {device, m2, Read32(base, device + kShadow2203)}, false)
             .r3_64;
  }
  if (m2 & 0xFFF) {
    Flush(ctx, base, HookRegisterPackets, device, m2 << 52, 0x2200, device + kShadow2200);
  }
  if (m2 & 0x1F000) {
    Flush(ctx, base, HookRegisterPackets, device, (m2 & 0x1F000) << 47, 0x2180,
          device + kShadow2180);
  }
  if ((m2 >> 42) & 0xFFFF) {
    Flush(ctx, base, HookRegisterPackets, device, (m2 << 6) & 0xFFFF000000000000ull, 0x2000,
          device + kShadow2000);
  }
  if ((m2 >> 21) & 0x1FFFFF) {
    Flush(ctx, base, HookRegisterPackets, device, (m2 & 0xFFFFFFFFFFE00000ull) << 22, 0x2100,
          device + kShadow2100);
  }
  if (m2_read != 0) {
    Write64(base, device + 0x10, 0);
  }
  if (m3 & 0xFFFFFFFFull) {
    Flush(ctx, base, HookFetchConstantPackets, device, m3 << 32);
  }
  if ((m3 >> 34) & 0x1FFFFF) {
    Flush(ctx, base, HookRegisterPackets, device, (m3 << 9) & 0xFFFFF80000000000ull, 0x2280,
          device + kShadow2280);
  }
  if (m3 != 0) {
    Write64(base, device + 0x18, 0);
  }
  if (m4 & 0x3FFFFFFFFFull) {
    Flush(ctx, base, HookRegisterPackets, device, m4 << 26, 0x2300, device + kShadow2300);
  }
  if ((m4 >> 38) & 0xFF) {
    Flush(ctx, base, HookRegisterPackets, device, (m4 << 18) & 0xFF00000000000000ull, 0x2380,
          device + kShadow2380);
  }
  if ((m4 >> 49) & 0x3F) {
    Flush(ctx, base, HookClipPlanePackets, device, (m4 << 9) & 0xFC00000000000000ull);
  }
  if ((m4 >> 56) & 1) {
    Flush(ctx, base, HookRegisterPackets, device, 0xFFFFFFFFFF000000ull, 0x4900,
          device + kBoolLoopShadow);
  }
  if (m4 != 0) {
    Write64(base, device + 0x20, 0);
  }

  uint32_t p = Read32(base, device + kWritePosition);
  if (p > Read32(base, device + kDrawLimit)) {
    ctx.r3.u64 = device;
    p = MakeRoom(ctx, base, device);
  }

  const uint32_t index_buffer = Read32(base, device + kIndexBuffer);
  const uint32_t format = Read32(base, index_buffer);
  const uint32_t indices = Read32(base, index_buffer + 0x18);
  const bool index_32bit = (format >> 31) != 0;
  const uint32_t index_address = GpuAddress(indices + (index_32bit ? 4 : 2) * first_index);
  const uint32_t size_word = (index_32bit ? (2 * index_count) & 0xFFFFFE : index_count & 0xFFFFFF) |
                             ((format << 1) & 0xC0000000u);
  const uint32_t initiator = (primitive & 0x3F) | (index_count << 16) | (index_32bit ? 0x800 : 0);
  const uint8_t query = guest::Read8(base, device + kVisibilityQuery);
  const uint32_t visibility =
      (query ? 0x100u : 0u) | (guest::Read8(base, device + kVisibilityIds + query) & 0x3F);

  if ((guest::Read8(base, device + kExtentRecording) & 1) == 0) {
    const uint32_t words[7] = {0x00002102, base_vertex,   0xC0032201, visibility,
                               initiator,  index_address, size_word};
    for (uint32_t i = 0; i < 7; ++i)
      Write32(base, p + 4 + 4 * i, words[i]);
    Write32(base, device + kWritePosition, p + 0x1C);
    return;
  }
  uint32_t extent = Read32(base, device + kExtentWrite);
  if (extent + 16 > Read32(base, device + kExtentLimit)) {
    extent = guest::CallGuest(ctx, base, kExtentRoomRoutine, {device + kExtentBuffer}, false).r3;
  }
  // The extent record: where this draw's base-vertex dword lies, then the 12 bytes the GPU's
  // EVENT_WRITE_EXT writes.
  Write32(base, extent, p + 8);
  Write32(base, device + kExtentWrite, extent + 16);
  const uint32_t extent_target = GpuAddress((extent & ~1u) + 4) + 1;
  const uint32_t words[15] = {
      0x00002102, base_vertex, 0xC0006000,    0xFFFFFFFF,    0xC0032201,
      visibility, initiator,   index_address, size_word,     0xC0006000,
      0x80000000, 0xC0015A01,  0x0000001A,    extent_target, 0xC0004601,
  };
  for (uint32_t i = 0; i < 15; ++i)
    Write32(base, p + 4 + 4 * i, words[i]);
  Write32(base, p + 0x40, 0x00000019);
  Write32(base, device + kWritePosition, p + 0x40);
}

// ---- the overrides ----

void HookDrawPackets(PPCContext& ctx, uint8_t* base) {
  const Mode mode = PacketsMode();
  if (mode == Mode::kTranslated || ctx.r7.u32 > kMaxNativeIndexCount) {
    __imp__sub_82EBE430(ctx, base);  // the game splits long draws
    return;
  }
  if (mode == Mode::kNative) {
    WriteDrawPackets(ctx, base);
  } else {
    VerifyDraw(ctx, base);
  }
}

namespace {

void DispatchConstants(PPCContext& ctx, uint8_t* base, bool pixel, GuestFunction* translated) {
  switch (PacketsMode()) {
    case Mode::kTranslated:
      translated(ctx, base);
      return;
    case Mode::kNative:
      SetConstantsHost(ctx, base, pixel);
      return;
    case Mode::kVerify:
      VerifyConstants(ctx, base, pixel);
      return;
  }
}

}  // namespace

void HookSetVertexConstants(PPCContext& ctx, uint8_t* base) {
  DispatchConstants(ctx, base, false, __imp__sub_82EB82E0);
}

void HookSetPixelConstants(PPCContext& ctx, uint8_t* base) {
  DispatchConstants(ctx, base, true, __imp__sub_82EB83B8);
}

namespace {

// The four packet writers: a zero mask or mode off runs the translated function. The verify
// window covers the most a writer can write for the mask.
void DispatchPackets(PPCContext& ctx, uint8_t* base, const char* name, GuestFunction* translated,
                     GuestFunction* host, uint32_t bytes_per_bit, uint32_t fixed_bytes) {
  const uint64_t mask = ctx.r4.u64;
  const Mode mode = PacketsMode();
  if (mask == 0 || mode == Mode::kTranslated) {
    translated(ctx, base);
  } else if (mode == Mode::kNative) {
    host(ctx, base);
  } else {
    const uint32_t bits = static_cast<uint32_t>(std::popcount(mask));
    VerifyPackets(ctx, base, name, translated, host, bytes_per_bit * bits + fixed_bytes);
  }
}

}  // namespace

void HookRegisterPackets(PPCContext& ctx, uint8_t* base) {
  DispatchPackets(ctx, base, "82EC4918", __imp__sub_82EC4918, WriteRegisterPackets, 8, 64);
}

void HookFloatConstantPackets(PPCContext& ctx, uint8_t* base) {
  DispatchPackets(ctx, base, "82EC4CB0", __imp__sub_82EC4CB0, WriteFloatConstantPackets, 80, 64);
}

void HookClipPlanePackets(PPCContext& ctx, uint8_t* base) {
  DispatchPackets(ctx, base, "82EC49D8", __imp__sub_82EC49D8, WriteClipPlanePackets, 24, 116);
}

void HookFetchConstantPackets(PPCContext& ctx, uint8_t* base) {
  DispatchPackets(ctx, base, "82EC4B58", __imp__sub_82EC4B58, WriteFetchConstantPackets, 32, 80);
}

}  // namespace qel::native

extern "C" void sub_82EBE430(PPCContext& ctx, uint8_t* base) {
  qel::native::HookDrawPackets(ctx, base);
}
extern "C" void sub_82EB82E0(PPCContext& ctx, uint8_t* base) {
  qel::native::HookSetVertexConstants(ctx, base);
}
extern "C" void sub_82EB83B8(PPCContext& ctx, uint8_t* base) {
  qel::native::HookSetPixelConstants(ctx, base);
}
extern "C" void sub_82EC4918(PPCContext& ctx, uint8_t* base) {
  qel::native::HookRegisterPackets(ctx, base);
}
extern "C" void sub_82EC4CB0(PPCContext& ctx, uint8_t* base) {
  qel::native::HookFloatConstantPackets(ctx, base);
}
extern "C" void sub_82EC49D8(PPCContext& ctx, uint8_t* base) {
  qel::native::HookClipPlanePackets(ctx, base);
}
extern "C" void sub_82EC4B58(PPCContext& ctx, uint8_t* base) {
  qel::native::HookFetchConstantPackets(ctx, base);
}
