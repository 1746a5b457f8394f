// Verify mode: the translated function and the host writer run on the same command buffer, the
// results are compared byte for byte, and the game always continues with the translated one.
#include <rex/byte_swap.h>
#include <tarnrecomp_pch.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/module_log.h"
#include "gpu/d3d_device.h"
#include "gpu/d3d_packets.h"
#include "guest/guest_memory.h"

namespace qel::native {

using namespace device;  // NOLINT: the device layout is this file's vocabulary
using guest::Read32;
using guest::Read64;
using guest::Write32;

namespace {

// Applied to each Counts object on its own. Later mismatches are still counted and put right, but
// no longer written out.
constexpr uint64_t kDetailedMismatches = 50;
constexpr uint64_t kCountLineEvery = 100000;

// skipped counts calls where only the translated function ran; mismatches is a subset of compared.
struct Counts {
  uint64_t compared = 0;
  uint64_t skipped = 0;
  uint64_t mismatches = 0;
};

struct State {
  logs::ModuleLog draw_log{"d3d_draw.log", logs::TimePrefix::kNone};
  logs::ModuleLog packets_log{"d3d_packets.log", logs::TimePrefix::kNone};
  logs::ModuleLog constants_log{"d3d_constants.log", logs::TimePrefix::kNone};
  Counts draw;
  Counts packets;
  Counts constants[2];  // vertex, pixel
};

State& S() {
  static State state;
  return state;
}

// The differing dwords of the two windows, up to the further of the two write positions.
void WriteDifferences(FILE* file, const std::vector<uint8_t>& translated,
                      const std::vector<uint8_t>& native, uint32_t p, uint32_t pt, uint32_t pn) {
  const uint32_t window = static_cast<uint32_t>(translated.size());
  // P names the last dword written, so max(pt, pn) - p is the number of bytes the longer run
  // wrote. If P moves by 16, offsets 0, 4, 8 and 12 are examined, and offset 0 is guest address p
  // + 4. The window bound stops the loop when a write position lies beyond the snapshot.
  const uint32_t written = std::max(pt, pn) - p;
  for (uint32_t i = 0; i + 4 <= window && i < written; i += 4) {
    uint32_t t, n;
    std::memcpy(&t, &translated[i], 4);
    std::memcpy(&n, &native[i], 4);
    if (t != n) {
      // The snapshots hold guest byte order, so the dwords are swapped for printing only; equality
      // needs no swap.
      std::fprintf(file, "  +%u: %08X, native %08X\n", i, rex::byte_swap(t), rex::byte_swap(n));
    }
  }
}

// Called only after a comparison has been counted, so compared is at least 1 and skipped calls
// never produce a line.
void WriteCountLine(FILE* file, const Counts& counts) {
  if (file && counts.compared % kCountLineEvery == 0) {
    std::fprintf(file, "compared %llu, skipped %llu, mismatches %llu\n",
                 static_cast<unsigned long long>(counts.compared),
                 static_cast<unsigned long long>(counts.skipped),
                 static_cast<unsigned long long>(counts.mismatches));
    std::fflush(file);
  }
}

std::vector<uint8_t> Snapshot(uint8_t* base, uint32_t address, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  LoadGuestBytes(base, address, bytes.data(), size);
  return bytes;
}

void Restore(uint8_t* base, uint32_t address, const std::vector<uint8_t>& bytes) {
  StoreGuestBytes(base, address, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

// The translated function runs first, on the game's own context, so the registers the game sees
// afterwards are its results whatever the comparison finds. The host writer gets a copy of the
// registers as they were at entry, and its register results are dropped.
void VerifyPackets(PPCContext& ctx, uint8_t* base, const char* name, GuestFunction* translated,
                   GuestFunction* host, uint32_t window) {
  State& s = S();
  FILE* log = logs::LogFile(s.packets_log);
  const uint32_t device = ctx.r3.u32;
  const uint32_t p = Read32(base, device + kWritePosition);
  // Only windows the game's room-making routines cannot be reached from are compared: those
  // routines must not run twice.
  if (!(p + window < Read32(base, device + kRunLimit)) || p > Read32(base, device + kDrawLimit)) {
    ++s.packets.skipped;
    translated(ctx, base);
    return;
  }
  // The first new dword goes to p + 4, so the last dword of the window lies at p + window, the
  // address checked against the run limit above.
  const std::vector<uint8_t> before = Snapshot(base, p + 4, window);
  PPCContext saved;
  // Taken before the translated run, which may overwrite the argument registers; the host run and
  // the mismatch line both need the original values.
  std::memcpy(&saved, &ctx, kPPCContextSavedBytes);

  translated(ctx, base);
  const uint32_t pt = Read32(base, device + kWritePosition);
  const std::vector<uint8_t> after_translated = Snapshot(base, p + 4, window);

  // Both runs must start from the same bytes and the same write position. With the old contents
  // back, a dword that only one of them writes shows up as a difference instead of being hidden by
  // the first run's output.
  Restore(base, p + 4, before);
  Write32(base, device + kWritePosition, p);
  PPCContext host_ctx;
  std::memcpy(&host_ctx, &saved, kPPCContextSavedBytes);
  host(host_ctx, base);
  const uint32_t pn = Read32(base, device + kWritePosition);
  const std::vector<uint8_t> after_native = Snapshot(base, p + 4, window);

  ++s.packets.compared;
  // The write positions are compared as well, because equal bytes do not prove equal lengths: a
  // run may write values that were already there.
  if (pn != pt || after_native != after_translated) {
    ++s.packets.mismatches;
    if (log && s.packets.mismatches <= kDetailedMismatches) {
      std::fprintf(log,
                   "%s mismatch: device %08X mask %016llX r5 %08X r6 %08X write %08X -> %08X "
                   "(native %08X)\n",
                   name, device, static_cast<unsigned long long>(saved.r4.u64), saved.r5.u32,
                   saved.r6.u32, p, pt, pn);
      WriteDifferences(log, after_translated, after_native, p, pt, pn);
      std::fflush(log);
    }
    // Needed only after a mismatch. Otherwise the host run has left the same window bytes and the
    // same write position as the translated one.
    Restore(base, p + 4, after_translated);
    Write32(base, device + kWritePosition, pt);
  }
  WriteCountLine(log, s.packets);
}

// Works like VerifyPackets, but a draw also reads and changes the dirty masks, so these are saved,
// rewound and compared together with the command buffer.
void VerifyDraw(PPCContext& ctx, uint8_t* base) {
  State& s = S();
  FILE* log = logs::LogFile(s.draw_log);
  const uint32_t device = ctx.r3.u32;
  uint32_t dirty_bits = 0;
  for (uint32_t i = 0; i < 5; ++i) {
    dirty_bits += static_cast<uint32_t>(std::popcount(Read64(base, device + 8 * i)));
  }
  // The window grows with the amount of dirty state: 80 bytes for each set bit in the five masks
  // plus 1024. No dirty bits give 1024 bytes, 10 bits give 1824, and all 320 bits give 26624.
  const uint32_t window = (80 * dirty_bits + 1024) & ~15u;
  const uint64_t m2 = Read64(base, device + 0x10);
  const uint32_t p = Read32(base, device + kWritePosition);
  // A draw is left to the translated function alone when M2 has any of bits 17 to 20 or a bit of
  // the special mask set, or when screen-extent recording is on. Those paths enter game routines,
  // which a second run would repeat.
  const bool uses_game_routines = (m2 & 0x1E0000) || (m2 & Read64(base, device + kM2SpecialMask)) ||
                                  (guest::Read8(base, device + kExtentRecording) & 1);
  if (uses_game_routines || !(p + window < Read32(base, device + kDrawLimit)) ||
      !(p + window < Read32(base, device + kRunLimit))) {
    ++s.draw.skipped;
    __imp__sub_82EBE430(ctx, base);
    return;
  }
  const std::vector<uint8_t> before = Snapshot(base, p + 4, window);
  const std::vector<uint8_t> masks_before = Snapshot(base, device, kDirtyMaskBytes);
  PPCContext saved;
  std::memcpy(&saved, &ctx, kPPCContextSavedBytes);

  __imp__sub_82EBE430(ctx, base);
  const uint32_t pt = Read32(base, device + kWritePosition);
  const std::vector<uint8_t> after_translated = Snapshot(base, p + 4, window);
  const std::vector<uint8_t> masks_translated = Snapshot(base, device, kDirtyMaskBytes);

  Restore(base, p + 4, before);
  // Without this the host writer would start from the masks as the translated draw left them and
  // could emit different packets.
  Restore(base, device, masks_before);
  Write32(base, device + kWritePosition, p);
  PPCContext host_ctx;
  std::memcpy(&host_ctx, &saved, kPPCContextSavedBytes);
  WriteDrawPackets(host_ctx, base);
  const uint32_t pn = Read32(base, device + kWritePosition);
  const std::vector<uint8_t> after_native = Snapshot(base, p + 4, window);
  const std::vector<uint8_t> masks_native = Snapshot(base, device, kDirtyMaskBytes);

  ++s.draw.compared;
  if (pn != pt || after_native != after_translated || masks_native != masks_translated) {
    ++s.draw.mismatches;
    if (log && s.draw.mismatches <= kDetailedMismatches) {
      std::fprintf(log,
                   "draw mismatch: device %08X prim %u base %08X first %u count %u write %08X -> "
                   "%08X (native %08X)\n",
                   device, saved.r4.u32, saved.r5.u32, saved.r6.u32, saved.r7.u32, p, pt, pn);
      WriteDifferences(log, after_translated, after_native, p, pt, pn);
      std::fflush(log);
    }
    // Buffer, masks and write position go back together, since the next draw depends on all three
    // agreeing.
    Restore(base, p + 4, after_translated);
    Restore(base, device, masks_translated);
    Write32(base, device + kWritePosition, pt);
  }
  WriteCountLine(log, s.draw);
}

// The setters change the shadow and one dirty mask, not the command buffer, so those two are
// compared. The arguments are read from the registers before the translated run can change them,
// because SetShaderConstants takes plain values instead of a context.
void VerifyConstants(PPCContext& ctx, uint8_t* base, bool pixel) {
  State& s = S();
  FILE* log = logs::LogFile(s.constants_log);
  Counts& counts = s.constants[pixel ? 1 : 0];
  const char* name = pixel ? "82EB83B8" : "82EB82E0";
  GuestFunction* translated = pixel ? __imp__sub_82EB83B8 : __imp__sub_82EB82E0;
  const uint32_t device = ctx.r3.u32;
  const uint32_t first = ctx.r4.u32;
  const uint32_t values = ctx.r5.u32;
  const uint32_t count = ctx.r6.u32;
  const uint64_t dirty = ctx.r7.u64;
  // 256 registers of 16 bytes fill one whole shadow of 0x1000 bytes. Larger counts go to the
  // translated function alone and leave the counts unchanged.
  if (count > 256) {
    translated(ctx, base);
    return;
  }
  const uint32_t shadow = device + (pixel ? kPixelFloatShadow : kVertexFloatShadow);
  // Each register takes 16 bytes, so first = 3 lies 0x30 bytes into the shadow; the sum is then
  // rounded down to a multiple of 16.
  const uint32_t destination = (shadow + 16 * first) & ~15u;
  // M0 is at +0 and M1 at +8, eight bytes each.
  const uint32_t mask = device + (pixel ? 8 : 0);
  const std::vector<uint8_t> bytes_before = Snapshot(base, destination, 16 * count);
  const std::vector<uint8_t> mask_before = Snapshot(base, mask, 8);

  translated(ctx, base);
  const std::vector<uint8_t> bytes_translated = Snapshot(base, destination, 16 * count);
  const std::vector<uint8_t> mask_translated = Snapshot(base, mask, 8);

  // With the old values back, a register or dirty bit the host routine fails to write is seen as a
  // difference.
  Restore(base, destination, bytes_before);
  Restore(base, mask, mask_before);
  SetShaderConstants(base, device, pixel, first, values, count, dirty);
  const std::vector<uint8_t> bytes_native = Snapshot(base, destination, 16 * count);
  const std::vector<uint8_t> mask_native = Snapshot(base, mask, 8);

  ++counts.compared;
  if (bytes_native != bytes_translated || mask_native != mask_translated) {
    ++counts.mismatches;
    if (log && counts.mismatches <= kDetailedMismatches) {
      std::fprintf(log, "%s mismatch: device %08X first %u values %08X count %u dirty %016llX\n",
                   name, device, first, values, count, static_cast<unsigned long long>(dirty));
      std::fflush(log);
    }
    Restore(base, destination, bytes_translated);
    Restore(base, mask, mask_translated);
  }
  // The line carries the routine's name because both setters share one log while keeping separate
  // counts.
  if (log && counts.compared % kCountLineEvery == 0) {
    std::fprintf(log, "%s: compared %llu, mismatches %llu\n", name,
                 static_cast<unsigned long long>(counts.compared),
                 static_cast<unsigned long long>(counts.mismatches));
    std::fflush(log);
  }
}

}  // namespace qel::native
