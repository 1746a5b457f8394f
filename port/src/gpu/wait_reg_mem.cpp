// WAIT_REG_MEM and the occlusion reports of EVENT_WRITE_ZPD: the two packets that wait on or
// answer the game through memory.
#include <atomic>
#include <cstring>

#include "gpu/command_processor.h"
#include "gpu/guest_physical.h"
#include "gpu/native_gpu_log.h"
#include "gpu/packets.h"
#include "gpu/renderer_interface.h"

namespace qel::gpu {
namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;
constexpr uint32_t kEndOfQueryMarker = 0xFFFFFEEDu;

}  // namespace

void CommandProcessor::WaitRegMem(const uint32_t* be) {
  const uint32_t info = packet::Dword(be, 0);
  const uint32_t poll = packet::Dword(be, 1);
  const uint32_t reference = packet::Dword(be, 2);
  const uint32_t mask = packet::Dword(be, 3);
  const uint32_t interval = packet::Dword(be, 4);
  // A poll address whose page is not there can never change: the wait is a parse error and
  // ends at once instead of holding the command thread.
  uint32_t value = 0;
  auto read = [&] {
    if (!(info & 0x10)) {
      value = ReadRegister(poll);
      return true;
    }
    if (TryReadGuestDword(poll, value)) {
      return true;
    }
    ++parse_errors;
    return false;
  };
  if (!read() || CompareFunction(info & 7, value & mask, reference)) {
    return;
  }
  waits.fetch_add(1, std::memory_order_relaxed);
  const uint64_t start = clock.now_ns();
  uint64_t last_logged = 0;
  for (;;) {
    const uint64_t seconds = (clock.now_ns() - start) / kNsPerSecond;
    if (seconds >= last_logged + 2) {
      NativeGpuLog("WAIT_REG_MEM %us: info %08X poll %08X ref %08X mask %08X value %08X\n",
                   static_cast<unsigned>(seconds), info, poll, reference, mask, value);
      last_logged = seconds;
    }
    if (on_wait_idle && !on_wait_idle()) {
      return;
    }
    // The game's intervals are in 1/256 ms and it chose them: the pause is what the packet asks.
    // The graphics system's sleep ends early at shutdown, so a long interval never holds it up.
    if (interval < 0x100) {
      clock.yield();
    } else {
      clock.sleep_ms(interval >> 8);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!read() || CompareFunction(info & 7, value & mask, reference)) {
      break;
    }
  }
  if (last_logged != 0) {
    NativeGpuLog("WAIT_REG_MEM satisfied after %us\n", static_cast<unsigned>(last_logged));
  }
  const uint64_t elapsed = clock.now_ns() - start;
  wait_time_ns.fetch_add(elapsed, std::memory_order_relaxed);
  RecordWait(poll, info, reference, elapsed);
}

void CommandProcessor::RecordWait(uint32_t poll, uint32_t info, uint32_t reference,
                                  uint64_t elapsed_ns) {
  if (wait_record_reset.exchange(false, std::memory_order_acq_rel)) {
    wait_records = {};
  }
  WaitRecord* record = nullptr;
  for (WaitRecord& r : wait_records) {
    if (r.count > 0 && r.poll == poll && r.info == info) {
      record = &r;
      break;
    }
  }
  if (!record) {
    for (WaitRecord& r : wait_records) {
      if (r.count == 0) {
        record = &r;
        record->poll = poll;
        record->info = info;
        break;
      }
    }
  }
  if (!record) {
    return;  // eight distinct waits already this period
  }
  record->reference = reference;
  ++record->count;
  record->total_ns += elapsed_ns;
}

void CommandProcessor::OcclusionReport(uint32_t event) {
  WriteRegister(reg::VGT_EVENT_INITIATOR, event & 0x3F);
  const uint32_t address = regs[reg::RB_SAMPLE_COUNT_ADDR];
  if (address == 0) {
    return;
  }
  uint8_t report[32];
  if (!LoadPhysicalBytes(address, report, sizeof(report))) {
    ++parse_errors;
    return;
  }
  bool is_end = false;
  for (uint32_t i = 2; i <= 5; ++i) {
    is_end |= packet::Dword(reinterpret_cast<const uint32_t*>(report), i) == kEndOfQueryMarker;
  }
  if (on_occlusion && on_occlusion(address, is_end)) {
    if (!is_end && !ZeroPhysicalBytes(address, sizeof(report))) {
      ++parse_errors;
    }
    return;
  }
  if (!is_end) {
    if (!ZeroPhysicalBytes(address, sizeof(report))) {
      ++parse_errors;
    }
    return;
  }
  // The sample counter writes its totals in its own little-endian order.
  uint32_t words[8] = {};
  words[0] = fallback_sample_count;
  words[4] = fallback_sample_count;
  if (!StorePhysicalBytes(address, words, sizeof(words))) {
    ++parse_errors;
    return;
  }
  SignalOcclusionPublished();
}

}  // namespace qel::gpu
