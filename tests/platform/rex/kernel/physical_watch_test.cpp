// The runtime's physical write watches: which writes, releases and protections are reported, with
// several writers and beneath the exception filter, and that uncommitted pages still fault.
#include <gtest/gtest.h>

#include <rex/guest_access.h>
#include <rex/memory.h>
#include <title/fixtures.h>
#include <windows.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

namespace {

using rex::memory::PhysicalRange;

// What one callback call was told. In these tests exact is false when a write trips a watch and
// true when Protect or Release ends one.
struct Report {
  uint32_t start;
  uint32_t length;
  bool exact;
};

// Plain storage only: the callback runs inside the write's fault.
struct Recorder {
  std::atomic<int> count{0};
  Report reports[64];
  // The length 0xFFFFFFFF marks "no answer set": Record then hands back the range it was given. A
  // test that assigns another range makes the callback end more watches than the one page hit.
  PhysicalRange answer{0, 0xFFFFFFFFu};
};

// fetch_add gives concurrent calls separate slots, so two reports cannot land on the same entry.
// Past 64 calls the details are dropped but the count goes on, which the 300-round writer test
// depends on.
PhysicalRange Record(void* context, uint32_t start, uint32_t length, bool exact) {
  auto* recorder = static_cast<Recorder*>(context);
  int i = recorder->count.fetch_add(1);
  if (i < 64)
    recorder->reports[i] = {start, length, exact};
  return recorder->answer.length == 0xFFFFFFFFu ? PhysicalRange{start, length} : recorder->answer;
}

class PhysicalWatchTest : public ::testing::Test {
 protected:
  // Allocates 0x10000 bytes, which is 16 pages of 0x1000. The registration hands out a raw pointer
  // to recorder_.
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    guest_ = env_.AllocPhysical(0x10000);
    ASSERT_NE(guest_, 0u);
    physical_ = rex::memory::GuestToPhysical(guest_);
    handle_ = memory().RegisterPhysicalMemoryInvalidationCallback(Record, &recorder_);
    ASSERT_NE(handle_, nullptr);
  }
  // Runs before the members are destroyed. recorder_ is declared after env_ and so dies first;
  // without this call the runtime would still hold a pointer to it.
  void TearDown() override { memory().UnregisterPhysicalMemoryInvalidationCallback(handle_); }
  rex::memory::Memory& memory() { return env_.memory(); }
  uint8_t* base() { return env_.base(); }

  title::fixtures::GuestEnv env_;
  Recorder recorder_;
  void* handle_ = nullptr;
  uint32_t guest_ = 0;
  uint32_t physical_ = 0;
};

TEST_F(PhysicalWatchTest, FirstCpuWriteToAWatchedPageIsReportedOnce) {
  memory().EnablePhysicalMemoryAccessCallbacks(physical_, 0x2000, true, false);
  rex::memory::StoreGuest32(base(), guest_ + 0x10, 1);
  rex::memory::StoreGuest32(base(), guest_ + 0x20, 2);
  // Both stores hit the first page. The first one ends that page's watch, so the second goes
  // through unreported.
  ASSERT_EQ(recorder_.count.load(), 1);
  // The write was at offset 0x10, yet the report starts at the page and covers all 0x1000 bytes of
  // it.
  EXPECT_EQ(recorder_.reports[0].start, physical_);
  EXPECT_EQ(recorder_.reports[0].length, 0x1000u);
  EXPECT_FALSE(recorder_.reports[0].exact);
  EXPECT_EQ(rex::memory::LoadGuest32(base(), guest_ + 0x10), 1u) << "the write went through";

  // Reads report nothing; the second page is written through the 4 KB window.
  EXPECT_EQ(rex::memory::LoadGuest32(base(), guest_ + 0x1000), 0u);
  EXPECT_EQ(recorder_.count.load(), 1);
  // An address in this window reaches the physical address 0x1000 above its offset, hence the
  // subtraction. With physical_ at 0x10000 the store goes to 0xE0010004 and lands on physical
  // 0x11004, in the second watched page.
  rex::memory::StoreGuest32(base(), 0xE0000000u + (physical_ + 0x1000) - 0x1000 + 4, 3);  // page 2
  ASSERT_EQ(recorder_.count.load(), 2);
  EXPECT_EQ(recorder_.reports[1].start, physical_ + 0x1000);

  // Pages outside the watched range and writes by the host through physical memory are quiet.
  rex::memory::StoreGuest32(base(), guest_ + 0x2000, 4);
  // The first page's watch ended with the first store. It is set again so that the host's store
  // below meets a live watch and the unchanged count means something.
  memory().EnablePhysicalMemoryAccessCallbacks(physical_, 0x1000, true, false);
  // Stored big-endian because the guest load below reads it back in that order.
  rex::memory::StoreBE<uint32_t>(memory().HostAddressOfPhysical(physical_), 5);
  EXPECT_EQ(recorder_.count.load(), 2);
  EXPECT_EQ(rex::memory::LoadGuest32(base(), guest_), 5u);
}

TEST_F(PhysicalWatchTest, InvalidatedRangeReturnedByTheCallbackEndsThoseWatches) {
  memory().EnablePhysicalMemoryAccessCallbacks(physical_, 0x4000, true, false);
  // Covers the first three of the four watched pages, so the single report for page 0 also ends
  // the watches on pages 1 and 2. Page 3 stays watched and gives the second report.
  recorder_.answer = {physical_, 0x3000};
  rex::memory::StoreGuest32(base(), guest_, 1);
  rex::memory::StoreGuest32(base(), guest_ + 0x1000, 1);
  rex::memory::StoreGuest32(base(), guest_ + 0x2000, 1);
  EXPECT_EQ(recorder_.count.load(), 1);
  rex::memory::StoreGuest32(base(), guest_ + 0x3000, 1);
  EXPECT_EQ(recorder_.count.load(), 2);
}

TEST_F(PhysicalWatchTest, ReleaseAndProtectReportWatchedPagesExactly) {
  memory().EnablePhysicalMemoryAccessCallbacks(physical_, 0x10000, true, false);
  // Protecting one page reports it and ends its watch. Release then reports the other 15 one page
  // at a time: 1 + 15 = 16.
  ASSERT_TRUE(memory().Protect(guest_, 0x1000, PAGE_READONLY));
  ASSERT_EQ(recorder_.count.load(), 1);
  EXPECT_TRUE(recorder_.reports[0].exact);
  EXPECT_EQ(recorder_.reports[0].start, physical_);
  ASSERT_TRUE(memory().Release(guest_));
  EXPECT_EQ(recorder_.count.load(), 16) << "the 15 pages still watched";
  for (int i = 1; i < 16; ++i)
    EXPECT_TRUE(recorder_.reports[i].exact);
}

TEST_F(PhysicalWatchTest, ConcurrentWritersGetOneReportPerPage) {
  // Many rounds of eight writers released at once: a writer that faults while another one is
  // lifting the same watch must retry, not crash.
  constexpr int kRounds = 300;
  // Each round sets the watch anew, since the previous round's first write ended it. The eight
  // slots take 32 bytes, so the writers all hit the one watched page.
  for (int round = 0; round < kRounds; ++round) {
    memory().EnablePhysicalMemoryAccessCallbacks(physical_, 0x1000, true, false);
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (uint32_t t = 0; t < 8; ++t) {
      writers.emplace_back([&, t] {
        // Holds the writers until all eight threads exist, so that their stores collide as closely
        // as possible.
        while (!go.load(std::memory_order_acquire)) {
        }
        rex::memory::StoreGuest32(base(), guest_ + t * 4, t + 1 + round);
      });
    }
    go.store(true, std::memory_order_release);
    // Joined before the ASSERT below: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process.
    for (auto& w : writers)
      w.join();
    ASSERT_EQ(recorder_.count.load(), round + 1);
  }
  // The last round is 299, so slot t ends with t + 1 + 299 = t + 300.
  for (uint32_t t = 0; t < 8; ++t)
    EXPECT_EQ(rex::memory::LoadGuest32(base(), guest_ + t * 4), t + kRounds);
}

TEST_F(PhysicalWatchTest, UncommittedPagesAreNotWatchedAndStillFault) {
  uint32_t free_physical = physical_ + 0x100000;  // far past the allocation
  memory().EnablePhysicalMemoryAccessCallbacks(free_physical, 0x1000, true, false);
  uint8_t* host = rex::memory::GuestToHost(base(), 0xA0000000u + free_physical);
  // The store runs in the death test's child process, which the signal kills while the test goes
  // on. volatile keeps the compiler from dropping a store whose result is unused.
  EXPECT_EXIT({ *reinterpret_cast<volatile uint32_t*>(host) = 1; },
              ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(recorder_.count.load(), 0);
}

// The crash reports' unhandled-exception filter sits behind the watch: a watched write never
// reaches it, a real fault still does.
std::atomic<int> filter_calls{0};
// Writes straight to descriptor 2, without stdio, because it runs while a fault is being handled.
// The text is how the parent sees that the filter ran: filter_calls changes only in the child's
// copy. EXCEPTION_CONTINUE_SEARCH leaves the fault unhandled, so the process still dies of
// SIGSEGV.
LONG WINAPI CountingFilter(PEXCEPTION_POINTERS) {
  filter_calls.fetch_add(1);
  const char text[] = "filter ran\n";
  [[maybe_unused]] auto written = write(2, text, sizeof(text) - 1);
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST_F(PhysicalWatchTest, WatchesWorkBeneathTheUnhandledExceptionFilter) {
  memory().EnablePhysicalMemoryAccessCallbacks(physical_, 0x1000, true, false);
  SetUnhandledExceptionFilter(CountingFilter);
  rex::memory::StoreGuest32(base(), guest_, 7);
  EXPECT_EQ(recorder_.count.load(), 1);
  EXPECT_EQ(filter_calls.load(), 0);
  EXPECT_EQ(rex::memory::LoadGuest32(base(), guest_), 7u);

  uint8_t* uncommitted = rex::memory::GuestToHost(base(), 0xA0000000u + physical_ + 0x100000);
  EXPECT_EXIT({ *reinterpret_cast<volatile uint32_t*>(uncommitted) = 1; },
              ::testing::KilledBySignal(SIGSEGV), "filter ran");
  // The filter belongs to the whole process and would otherwise stay in place for later tests.
  SetUnhandledExceptionFilter(nullptr);
}

}  // namespace
