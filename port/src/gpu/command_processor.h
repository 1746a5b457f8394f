// The guest GPU's command processor: executes the game's command packets (ring ranges and
// indirect buffers), keeps the register file, the gamma ramp and the two shader microcode slots,
// and hands draws, resolves, swaps, interrupts and occlusion queries to callables the graphics
// system installs. It runs on the command thread; register writes through the register window
// may arrive on guest threads at the same time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "gpu/gamma_ramp.h"
#include "gpu/registers.h"

namespace qel::gpu {

// One draw or resolve request, valid only during the call that receives it.
struct DrawPacket {
  uint32_t primitive_type = 0;     // draw initiator bits 0-5
  uint32_t index_count = 0;        // draw initiator bits 16-31
  bool indexed = false;            // indices fetched from memory (source select 0)
  uint32_t index_base = 0;         // guest address of the indices (the DMA base dword)
  uint32_t index_buffer_size = 0;  // DMA size dword bits 0-23
  uint32_t index_32bit = 0;        // draw initiator bit 11
  uint32_t index_endian = 0;       // DMA size dword bits 30-31

  bool operator==(const DrawPacket&) const = default;
};

// The microcode of the current vertex or pixel shader. Big-endian dwords, read in place by the
// renderer and the shader cache.
struct ShaderUcodeRef {
  const uint32_t* dwords = nullptr;
  uint32_t dword_count = 0;
  uint32_t guest_address = 0;  // IM_LOAD address with its low two bits cleared; 0 for immediate
  uint64_t hash = 0;           // HashUcode of the dwords
};

// Statistics of recent WAIT_REG_MEM waits that were not satisfied at once. Count 0 = free.
struct WaitRecord {
  uint32_t poll = 0;
  uint32_t reference = 0;
  uint32_t info = 0;
  uint64_t count = 0;
  uint64_t total_ns = 0;
};

// Time for WAIT_REG_MEM: a monotonic clock and the two ways of passing time between polls.
// Tests replace it so that multi-second waits run without sleeping.
struct WaitClock {
  std::function<uint64_t()> now_ns;
  std::function<void(uint32_t milliseconds)> sleep_ms;
  std::function<void()> yield;
};
WaitClock SystemWaitClock();

struct CommandProcessor {
  using DrawFn = std::function<void(const DrawPacket&)>;
  using SwapFn = std::function<void(uint32_t front_buffer, uint32_t width, uint32_t height)>;
  using InterruptFn = std::function<void(uint32_t cpu_mask)>;
  using WaitIdleFn = std::function<bool()>;
  using OcclusionFn = std::function<bool(uint32_t report_address, bool is_end)>;

  DrawFn on_draw;
  DrawFn on_resolve;
  SwapFn on_swap;
  InterruptFn on_interrupt;
  WaitIdleFn on_wait_idle;
  OcclusionFn on_occlusion;

  std::atomic<uint32_t> vblank_counter{0};
  uint32_t fallback_sample_count = 1000;
  uint64_t unknown_opcodes = 0;
  uint64_t parse_errors = 0;
  std::atomic<uint64_t> waits{0};  // read by the diagnostics on other threads
  std::atomic<uint64_t> wait_time_ns{0};
  std::array<WaitRecord, 8> wait_records{};
  std::atomic<bool> wait_record_reset{false};

  GammaRampState gamma;
  GuestRegisters regs;
  // Both incremented by every write of float constants (registers 0x4000-0x47FF), so that the
  // renderer knows when its uploaded copies are stale.
  std::array<uint32_t, 2> float_constant_changes{};

  uint32_t indirect_depth = 0;
  uint64_t bin_mask = ~0ull;
  uint64_t bin_select = ~0ull;
  ShaderUcodeRef vertex_shader;
  ShaderUcodeRef pixel_shader;

  WaitClock clock = SystemWaitClock();

  CommandProcessor() { Reset(); }
  CommandProcessor(const CommandProcessor&) = delete;
  CommandProcessor& operator=(const CommandProcessor&) = delete;

  // Everything to its state at construction: no callables, registers 0, identity gamma ramps,
  // bin mask and select all ones, empty shader slots.
  void Reset();

  // Executes a buffer of big-endian packets.
  void ExecutePackets(const uint32_t* be, uint32_t dword_count);
  // Executes the packets at a guest physical address; a range reaching past the top of physical
  // memory is cut there and counted as a parse error.
  void ExecutePhysicalPackets(uint32_t address, uint32_t dword_count);
  // One type-3 packet.
  void ExecuteOpcodePacket(uint32_t header, const uint32_t* be_data, uint32_t data_dwords);
  // A draw from its initiator on.
  void IssueDraw(const uint32_t* be, uint32_t dword_count);
  // WAIT_REG_MEM with its five data dwords.
  void WaitRegMem(const uint32_t* be_data);

  // One register write with its side effects (scratch write-back, coherency status, gamma ports).
  void WriteRegister(uint32_t number, uint32_t value);
  // count big-endian dwords to registers first, first + 1, ... (or all to first).
  void WriteRegisters(uint32_t first, const uint32_t* be_values, uint32_t count, bool one_register);
  // A register by number, 0 above 0x5FFF.
  uint32_t ReadRegister(uint32_t number) const {
    return number < kRegisterCount ? regs[number] : 0;
  }

 private:
  template <bool Avx2>
  struct Executor;
  void LoadShader(bool pixel, const uint32_t* dwords, uint32_t count, uint32_t guest_address);
  void LoadImmediateShader(bool pixel, const uint32_t* be_dwords, uint32_t count);
  void SetConstantRun(uint32_t first, const uint32_t* be_values, uint32_t count);
  void OcclusionReport(uint32_t event);
  void RecordWait(uint32_t poll, uint32_t info, uint32_t reference, uint64_t elapsed_ns);

  // Copies of immediate microcode: the packet stream it came from is reused.
  std::vector<uint32_t> vertex_immediate_;
  std::vector<uint32_t> pixel_immediate_;
};

// The compare functions of COND_WRITE and WAIT_REG_MEM (function & 7, unsigned).
bool CompareFunction(uint32_t function, uint32_t masked_value, uint32_t reference);

}  // namespace qel::gpu
