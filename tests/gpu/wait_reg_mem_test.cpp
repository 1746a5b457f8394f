// WAIT_REG_MEM: satisfied by another thread's write, given up by the wait-idle callable, its
// records and its capped pauses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <rex/flags.h>

#include <filesystem>

#include "gpu/command_processor.h"
#include "gpu/packets.h"
#include "support/gpu_packets.h"
#include "support/temp_dir.h"

namespace qel::gpu {
namespace {

using test::PhysicalMemory;
using test::RingBuilder;
namespace op = packet;

constexpr uint32_t kPoll = 0x00100000;
// Bit 4 makes the poll address a memory address rather than a register index, and the low bits
// pick the comparison, 3 being equal.
constexpr uint32_t kMemoryEqual = 0x10 | 3;

// A clock that advances only when the wait pauses, by the given step per pause.
struct FakeClock {
  uint64_t now = 0;
  uint64_t step_ns;
  uint32_t pauses = 0;
  explicit FakeClock(uint64_t step) : step_ns(step) {}
  // The callables capture this, so the clock must stay alive and in place while the processor
  // executes packets.
  void Install(CommandProcessor& cp) {
    cp.clock.now_ns = [this] { return now; };
    cp.clock.sleep_ms = [this](uint32_t) {
      ++pauses;
      now += step_ns;
    };
    cp.clock.yield = [this] {
      ++pauses;
      now += step_ns;
    };
  }
};

TEST(WaitRegMem, MemoryWaitEndsWhenAnotherThreadWritesTheValue) {
  PhysicalMemory mem;
  CommandProcessor cp;
  std::atomic<int> idle_checks{0};
  cp.on_wait_idle = [&] {
    ++idle_checks;
    return true;
  };
  RingBuilder ring;
  // The dwords are info, poll address, reference, mask and pause. The writer stores 0x5ABCD
  // byte-swapped, and the mask 0xFFFF cuts it to the reference 0xABCD.
  ring.Type3(op::kWaitRegMem, {kMemoryEqual, kPoll | 2, 0xABCD, 0xFFFF, 0x100});
  // Holding the write back until three idle checks have run proves that the processor was really
  // waiting. The counter is atomic because both threads use it.
  std::thread writer([&] {
    while (idle_checks.load() < 3)
      std::this_thread::yield();
    __atomic_store_n(reinterpret_cast<uint32_t*>(mem.host(kPoll)), __builtin_bswap32(0x5ABCD),
                     __ATOMIC_RELEASE);
  });
  cp.ExecutePackets(ring.data(), ring.size());
  writer.join();
  EXPECT_EQ(cp.waits.load(), 1u);
  EXPECT_GT(cp.wait_time_ns.load(), 0u);
  EXPECT_EQ(cp.wait_records[0].poll, kPoll | 2);
  EXPECT_EQ(cp.wait_records[0].info, kMemoryEqual);
  EXPECT_EQ(cp.wait_records[0].reference, 0xABCDu);
  EXPECT_EQ(cp.wait_records[0].count, 1u);
}

TEST(WaitRegMem, NeverSatisfiedEndsWhenWaitIdleAnswersFalse) {
  CommandProcessor cp;
  FakeClock clock(1'000'000'000);
  clock.Install(cp);
  int calls = 0;
  // Calls one to five return true and the sixth returns false, so the wait ends with calls at
  // exactly 6.
  cp.on_wait_idle = [&] { return ++calls < 6; };
  RingBuilder ring;
  ring.Type3(op::kWaitRegMem, {0, 0x2000, 0, 0, 0});
  cp.ExecutePackets(ring.data(), ring.size());
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(cp.waits.load(), 1u);
  EXPECT_EQ(cp.wait_time_ns.load(), 0u);  // a given-up wait is neither timed nor recorded
  EXPECT_EQ(cp.wait_records[0].count, 0u);
}

TEST(WaitRegMem, LongWaitsLogTheirStateEveryTwoSeconds) {
  test::TempDir dir;
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  // The log is looked up in the temporary directory, so the working directory has to move there
  // before the processor runs and back before that directory is removed.
  std::filesystem::current_path(dir.path());
  FLAGS_log_to_files_storage_() = true;
  CommandProcessor cp;
  FakeClock clock(1'000'000'000);  // one second per pause
  clock.Install(cp);
  int polls = 0;
  // The register holds 0x10, and 0x10 & 0xF is 0, until the sixth call writes 0x11, which masks to
  // 1. The sixth pause still follows, giving 6 s in total. The closing log line names 4s, the last
  // interval logged, not the full time.
  cp.on_wait_idle = [&] {
    if (++polls == 6)
      cp.regs[0x2000] = 0x11;  // satisfied at the sixth re-check
    return true;
  };
  RingBuilder ring;
  ring.Type3(op::kWaitRegMem, {3, 0x2000, 1, 0xF, 0x200});
  cp.regs[0x2000] = 0x10;
  cp.ExecutePackets(ring.data(), ring.size());
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(test::ReadFile(dir / "native_gpu.log"),
            "WAIT_REG_MEM 2s: info 00000003 poll 00002000 ref 00000001 mask 0000000F value "
            "00000010\n"
            "WAIT_REG_MEM 4s: info 00000003 poll 00002000 ref 00000001 mask 0000000F value "
            "00000010\n"
            "WAIT_REG_MEM satisfied after 4s\n");
  EXPECT_EQ(cp.wait_time_ns.load(), 6'000'000'000u);
  EXPECT_EQ(cp.wait_records[0].total_ns, 6'000'000'000u);
}

// The packet's last dword is the pause between polls in 1/256 ms: below one millisecond the
// wait only gives up its time slice, from there on it sleeps whole milliseconds as asked.
TEST(WaitRegMem, PausesBetweenPollsAreWhatThePacketAsks) {
  struct Case {
    uint32_t interval;
    uint32_t sleep_ms;  // 0: a yield
  };
  // The pause is the interval shifted right by 8: 0xFF gives 0 and so a yield, while 0x5FF gives 5
  // with the fraction dropped.
  for (const Case& c : {Case{0x0, 0}, Case{0xFF, 0}, Case{0x100, 1}, Case{0x500, 5}, Case{0x5FF, 5},
                        Case{0xFFFFFF00, 0xFFFFFF}}) {
    SCOPED_TRACE(c.interval);
    CommandProcessor cp;
    std::vector<uint32_t> sleeps;
    uint32_t yields = 0;
    cp.clock.now_ns = [] { return uint64_t{0}; };
    cp.clock.sleep_ms = [&](uint32_t ms) { sleeps.push_back(ms); };
    cp.clock.yield = [&] { ++yields; };
    int calls = 0;
    // The idle callable is asked before each pause, so its false on the fourth call leaves three
    // pauses.
    cp.on_wait_idle = [&] { return ++calls < 4; };
    RingBuilder ring;
    ring.Type3(op::kWaitRegMem, {3, 0x2000, 1, 1, c.interval});
    cp.ExecutePackets(ring.data(), ring.size());
    if (c.sleep_ms == 0) {
      EXPECT_EQ(yields, 3u);
      EXPECT_TRUE(sleeps.empty());
    } else {
      EXPECT_EQ(yields, 0u);
      EXPECT_EQ(sleeps, std::vector<uint32_t>(3, c.sleep_ms));
    }
  }
}

// There are eight record slots, keyed by poll and info. A ninth pair still adds to waits and
// wait_time_ns.
TEST(WaitRegMem, NinthDistinctWaitIsCountedButNotRecorded) {
  CommandProcessor cp;
  FakeClock clock(500);
  clock.Install(cp);
  RingBuilder ring;
  for (uint32_t k = 0; k < 9; ++k) {
    ring.Type3(op::kWaitRegMem, {3, 0x2000 + k, 1, 1, 0});
  }
  ring.Type3(op::kWaitRegMem, {3, 0x2000, 2, 2, 0});  // same poll and info again, new mask
  uint32_t next = 0;
  // Each wait is satisfied at its first re-check: the idle callable writes the register.
  cp.on_wait_idle = [&] {
    // Calls 0 to 8 write 1 to their own register. Call 9 wraps to 0x2000 and writes 3, because the
    // 1 left there fails mask 2 and the tenth wait needs bit 1.
    cp.regs[0x2000 + next % 9] = next < 9 ? 1 : 3;
    ++next;
    return true;
  };
  cp.ExecutePackets(ring.data(), ring.size());
  EXPECT_EQ(cp.waits.load(), 10u);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(cp.wait_records[k].poll, 0x2000 + k);
    EXPECT_EQ(cp.wait_records[k].count, k == 0 ? 2u : 1u);
    // Slot 0 holds two waits of one 500 ns pause each, hence 1000.
    EXPECT_EQ(cp.wait_records[k].total_ns, k == 0 ? 1000u : 500u);
  }
  EXPECT_EQ(cp.wait_time_ns.load(), 10u * 500u);
}

TEST(WaitRegMem, ResetRequestClearsTheRecordsFirst) {
  CommandProcessor cp;
  FakeClock clock(100);
  clock.Install(cp);
  cp.on_wait_idle = [&] {
    cp.regs[0x2100] = 1;
    cp.regs[0x2101] = 1;
    return true;
  };
  RingBuilder first, second;
  first.Type3(op::kWaitRegMem, {3, 0x2100, 1, 1, 0});
  second.Type3(op::kWaitRegMem, {3, 0x2101, 1, 1, 0});
  cp.ExecutePackets(first.data(), first.size());
  // Both registers were set by the first run, so without clearing them the second packet would be
  // satisfied at once and no wait would be recorded.
  cp.regs[0x2100] = cp.regs[0x2101] = 0;
  // The processor consumes this request itself: it empties the records before adding the new wait,
  // which therefore lands in slot 0 instead of slot 1, and then lowers the flag.
  cp.wait_record_reset = true;
  cp.ExecutePackets(second.data(), second.size());
  EXPECT_FALSE(cp.wait_record_reset.load());
  EXPECT_EQ(cp.wait_records[0].poll, 0x2101u);
  EXPECT_EQ(cp.wait_records[1].count, 0u);
}

TEST(WaitRegMem, RegisterAboveTheFileReadsZero) {
  CommandProcessor cp;
  RingBuilder ring;
  // Zero equals the reference under the full mask at the first check, so the packet does not count
  // as a wait.
  ring.Type3(op::kWaitRegMem, {3, 0x7000, 0, 0xFFFFFFFF, 0});
  cp.ExecutePackets(ring.data(), ring.size());
  EXPECT_EQ(cp.waits.load(), 0u);
}

}  // namespace
}  // namespace qel::gpu
