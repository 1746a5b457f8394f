// The "Native GPU vblank" thread: the console's display timing towards the game, a heartbeat in
// native_gpu.log every ten seconds of vertical blanks, and the hang check behind it.
#include <algorithm>

#include "gpu/native_gpu_log.h"
#include "gpu/native_graphics_system.h"
#include "gpu/renderer_settings.h"
#include "reports/crash_report.h"

namespace qel::gpu {

namespace {

constexpr uint32_t kMinHz = 30;
constexpr uint32_t kMaxHz = 240;
// A lag of up to this many periods is made up one vertical blank per check; a longer one (a
// stall of the whole process) is dropped.
constexpr uint64_t kMaxCatchUpPeriods = 5;
constexpr uint32_t kCheckMicroseconds = 1000;
constexpr uint32_t kWaitRecordMemory = 0x10;

uint32_t Milliseconds(uint64_t ns) {
  return static_cast<uint32_t>(ns / 1000000);
}

}  // namespace

int NativeGraphicsSystem::RunVblankThread() {
  auto hz = static_cast<uint32_t>(
      std::clamp<int32_t>(FLAGS_qel_native_gpu_vblank_hz_storage_().Load(), kMinHz, kMaxHz));
  uint64_t period = 1000000000ull / hz;
  uint32_t heartbeat_interval = 10 * hz;
  if (!running_.load(std::memory_order_acquire))
    return 0;
  uint64_t next = vblank_clock_.now_ns() + period;
  uint32_t count = 0;
  while (running_.load(std::memory_order_acquire)) {
    uint64_t now = vblank_clock_.now_ns();
    if (now >= next) {
      processor_.vblank_counter.fetch_add(1, std::memory_order_relaxed);
      if (++count % heartbeat_interval == 0)
        Heartbeat(count);
      RaiseInterrupt(2, 0);
      uint64_t old_next = next;
      next += period;
      if (now > old_next + kMaxCatchUpPeriods * period)
        next = now + period;
    }
    vblank_clock_.sleep_us(kCheckMicroseconds);
  }
  return 0;
}

void NativeGraphicsSystem::Heartbeat(uint32_t vblanks) {
  for (const WaitRecord& record : processor_.wait_records) {
    if (record.count == 0)
      continue;
    NativeGpuLog("  waits on %s %08X (info %X ref %08X): %llu, %llu ms\n",
                 (record.info & kWaitRecordMemory) ? "mem" : "reg", record.poll, record.info,
                 record.reference, static_cast<unsigned long long>(record.count),
                 static_cast<unsigned long long>(record.total_ns / 1000000));
  }
  processor_.wait_record_reset.store(true, std::memory_order_release);
  uint32_t idle = Milliseconds(idle_time_ns_.exchange(0));
  uint32_t wait = Milliseconds(processor_.wait_time_ns.exchange(0));
  uint32_t swap = Milliseconds(swap_time_ns_.exchange(0));
  uint32_t draw = Milliseconds(draw_time_ns_.exchange(0));
  uint64_t swaps = swap_count_.load(std::memory_order_acquire);
  NativeGpuLog(
      "heartbeat: vblanks=%u swaps=%llu rptr=%u wptr=%u | last 10s ms: draw %u swap %u "
      "wait_reg_mem %u idle %u\n",
      vblanks, static_cast<unsigned long long>(swaps), read_pointer(), write_pointer(), draw, swap,
      wait, idle);
  char path[64] = {};
  if (crash::WriteHangDump(swaps, path, sizeof(path))) {
    std::string threads = crash::DescribeGuestThreads(false);
    NativeGpuLog("hang: no frame for 30 s, thread stacks written to %s\n%s", path, threads.c_str());
  }
}

}  // namespace qel::gpu
