// The first write to a watched page faults (its guest windows are read-only); the handler lifts
// the watch, tells the callbacks, makes the page writable again and lets the write retry. The
// handler runs inside the fault, so it uses only atomics and mprotect.
#include "physical_watch.h"

#include <windows.h>

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace rex::memory::watch {

namespace {

constexpr uint32_t kPageShift = 12;
constexpr uint32_t kPages = kPhysicalSize >> kPageShift;
constexpr uint64_t kWindows[] = {0xA0000000ull, 0xC0000000ull, 0xE0000000ull};
constexpr uint64_t kWrapPage = 0x100000000ull;  // host offset showing physical page 0 again
constexpr int kMaxCallbacks = 16;

struct Callback {
  std::atomic<PhysicalMemoryInvalidationCallback> function{nullptr};
  std::atomic<void*> context{nullptr};
};

struct State {
  std::atomic<uint8_t*> membase{nullptr};
  // watched: the next write is to be reported. write_protected: the page's windows are
  // read-only because of a watch (set before, cleared after the protection changes).
  std::atomic<uint64_t> watched[kPages / 64];
  std::atomic<uint64_t> write_protected[kPages / 64];
  // Counts lifted watches, so that a fault can tell a write that lost a race with another
  // thread's lift (the page is writable by now) from a real fault.
  std::atomic<uint32_t> lifts{0};
  Callback callbacks[kMaxCallbacks];
};

// The last fault of this thread that found no watch to lift, and the lift count then.
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t stale_fault_address = 0;
__attribute__((tls_model("initial-exec"))) thread_local uint32_t stale_fault_lifts = 0;

State& Watches() {
  static auto* state = new State();  // the fault handler may run until exit
  return *state;
}

bool TestAndClear(std::atomic<uint64_t>* bits, uint32_t page) {
  uint64_t mask = uint64_t{1} << (page & 63);
  return bits[page >> 6].fetch_and(~mask, std::memory_order_acq_rel) & mask;
}
bool Test(const std::atomic<uint64_t>* bits, uint32_t page) {
  return bits[page >> 6].load(std::memory_order_acquire) & (uint64_t{1} << (page & 63));
}
void Set(std::atomic<uint64_t>* bits, uint32_t page) {
  bits[page >> 6].fetch_or(uint64_t{1} << (page & 63), std::memory_order_acq_rel);
}

void ProtectWindows(uint8_t* membase, uint32_t first_page, uint32_t count, int prot) {
  uint64_t start = uint64_t{first_page} << kPageShift;
  uint64_t size = uint64_t{count} << kPageShift;
  for (uint64_t window : kWindows)
    mprotect(membase + window + start, size, prot);
  if (first_page == 0)
    mprotect(membase + kWrapPage, 1u << kPageShift, prot);
}

void Notify(State& state, uint32_t start, uint32_t length, bool exact, uint64_t* lift_start,
            uint64_t* lift_end) {
  for (auto& callback : state.callbacks) {
    auto function = callback.function.load(std::memory_order_acquire);
    if (!function)
      continue;
    PhysicalRange range =
        function(callback.context.load(std::memory_order_acquire), start, length, exact);
    if (range.start >= kPhysicalSize || range.length == 0 || range.length == 0xFFFFFFFFu) {
      continue;
    }
    uint64_t end = std::min<uint64_t>(uint64_t{range.start} + range.length, kPhysicalSize);
    *lift_start = std::min<uint64_t>(*lift_start, range.start);
    *lift_end = std::max<uint64_t>(*lift_end, end);
  }
}

// Lifts the watch of pages in [start, end) that still have one, without reporting them.
void LiftQuietly(State& state, uint8_t* membase, uint64_t start, uint64_t end) {
  for (uint64_t page = start >> kPageShift; page < (end + 0xFFF) >> kPageShift; ++page) {
    auto p = static_cast<uint32_t>(page);
    if (!TestAndClear(state.watched, p))
      continue;
    ProtectWindows(membase, p, 1, PROT_READ | PROT_WRITE);
    TestAndClear(state.write_protected, p);
    state.lifts.fetch_add(1, std::memory_order_acq_rel);
  }
}

// True when the fault was a write to a watched page, which may now retry.
bool HandleWrite(State& state, uint8_t* membase, uint32_t page, uintptr_t address) {
  for (;;) {
    if (TestAndClear(state.watched, page)) {
      uint64_t lift_start = UINT64_MAX, lift_end = 0;
      Notify(state, page << kPageShift, 1u << kPageShift, false, &lift_start, &lift_end);
      if (lift_start < lift_end)
        LiftQuietly(state, membase, lift_start, lift_end);
      ProtectWindows(membase, page, 1, PROT_READ | PROT_WRITE);
      TestAndClear(state.write_protected, page);
      state.lifts.fetch_add(1, std::memory_order_acq_rel);
      return true;
    }
    if (!Test(state.write_protected, page)) {
      // No watch here (any more). When a lift happened since this thread last came here for the
      // same address, the write may have faulted before another thread made the page writable:
      // let it retry once. The same fault again with no lift in between is a real one.
      const uint32_t lifts = state.lifts.load(std::memory_order_acquire);
      if (stale_fault_address == address && stale_fault_lifts == lifts)
        return false;
      stale_fault_address = address;
      stale_fault_lifts = lifts;
      return true;
    }
    sched_yield();  // another thread is lifting this page's watch
  }
}

// First-chance handler of the Windows layer: a write to a watched page is resumed once its
// watch is lifted; anything else goes on to the next handler.
LONG WINAPI OnFault(PEXCEPTION_POINTERS pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2 ||
      record->ExceptionInformation[0] != 1) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  State& state = Watches();
  uint8_t* membase = state.membase.load(std::memory_order_acquire);
  auto address = static_cast<uintptr_t>(record->ExceptionInformation[1]);
  auto base = reinterpret_cast<uintptr_t>(membase);
  if (membase && address >= base + kWindows[0] && address < base + kWrapPage + (1u << kPageShift)) {
    uint64_t offset = address - base;
    uint64_t physical =
        offset >= kWrapPage ? offset - kWrapPage : (offset - kWindows[0]) % kPhysicalSize;
    if (HandleWrite(state, membase, static_cast<uint32_t>(physical >> kPageShift), address))
      return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] { AddVectoredExceptionHandler(1, OnFault); });
}

}  // namespace

bool Attach(uint8_t* virtual_membase) {
  State& state = Watches();
  if (state.membase.load(std::memory_order_acquire))
    return false;
  for (auto& word : state.watched)
    word.store(0);
  for (auto& word : state.write_protected)
    word.store(0);
  InstallHandler();
  state.membase.store(virtual_membase, std::memory_order_release);
  return true;
}

void Detach(uint8_t* virtual_membase) {
  uint8_t* expected = virtual_membase;
  Watches().membase.compare_exchange_strong(expected, nullptr);
}

void* AddCallback(PhysicalMemoryInvalidationCallback callback, void* context) {
  if (!callback)
    return nullptr;
  State& state = Watches();
  for (auto& slot : state.callbacks) {
    PhysicalMemoryInvalidationCallback empty = nullptr;
    // The context goes in first, so that a fault never sees the function with the old one.
    if (slot.function.load() != nullptr)
      continue;
    slot.context.store(context);
    if (slot.function.compare_exchange_strong(empty, callback))
      return &slot;
  }
  return nullptr;
}

void RemoveCallback(void* handle) {
  State& state = Watches();
  for (auto& slot : state.callbacks) {
    if (&slot == handle)
      slot.function.store(nullptr);
  }
}

void Watch(uint32_t first_page, uint32_t count) {
  State& state = Watches();
  uint8_t* membase = state.membase.load(std::memory_order_acquire);
  if (!membase || count == 0)
    return;
  for (uint32_t page = first_page; page < first_page + count; ++page) {
    Set(state.write_protected, page);
    Set(state.watched, page);
  }
  ProtectWindows(membase, first_page, count, PROT_READ);
}

void Unwatch(uint32_t physical_start, uint64_t length) {
  State& state = Watches();
  uint8_t* membase = state.membase.load(std::memory_order_acquire);
  if (!membase || length == 0)
    return;
  uint64_t end = std::min<uint64_t>(uint64_t{physical_start} + length, kPhysicalSize);
  for (uint64_t page = physical_start >> kPageShift; page < (end + 0xFFF) >> kPageShift; ++page) {
    auto p = static_cast<uint32_t>(page);
    if (!TestAndClear(state.watched, p))
      continue;
    uint64_t lift_start = UINT64_MAX, lift_end = 0;
    Notify(state, p << kPageShift, 1u << kPageShift, true, &lift_start, &lift_end);
    ProtectWindows(membase, p, 1, PROT_READ | PROT_WRITE);
    TestAndClear(state.write_protected, p);
    state.lifts.fetch_add(1, std::memory_order_acq_rel);
  }
}

}  // namespace rex::memory::watch
