/*
 * Tests the runtime's guest threads, interrupt dispatch and events against a live guest
 * environment. The fixture sets up that environment and the kernel state; the tests then start
 * threads whose work is either a host lambda or a scripted body standing at a guest function's
 * address. Those bodies record what they see in the test's local variables, so each test waits for
 * its thread to end before it reads the final results and drops its reference. The event tests
 * need no guest environment and use the host-side wait functions directly.
 */
#include <gtest/gtest.h>

#include <rex/function_dispatcher.h>
#include <rex/guest_access.h>
#include <rex/kernel_state.h>
#include <rex/thread.h>
#include <rex/xthread.h>
#include <title/fixtures.h>
#include <title/scripting.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using rex::system::XHostThread;
using rex::system::XObject;
using rex::system::XThread;
using title::fixtures::GuestEnv;

constexpr uint32_t kRoutine = 0x82916720;  // a listed function with a scriptable body

// Owns the guest environment for one test and borrows the kernel state from the runtime, so
// kernel_ is not freed here.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    kernel_ = rex::system::kernel_state();
    ASSERT_NE(kernel_, nullptr);
  }
  // Scripted bodies capture the test's locals by reference, so none may stay installed once the
  // test is over.
  void TearDown() override { title::ClearScripts(); }

  // Lists the ids of the threads now in the object table. The table hands out each object with a
  // reference of its own, which is given back once the id is read.
  std::vector<uint32_t> ThreadIdsInTable() {
    std::vector<uint32_t> ids;
    for (XObject* object : kernel_->object_table()->GetObjectsByType(XObject::Type::kThread)) {
      ids.push_back(static_cast<XThread*>(object)->thread_id());
      object->Release();
    }
    return ids;
  }

  GuestEnv env_;
  rex::system::KernelState* kernel_ = nullptr;
};

TEST_F(KernelTest, HostThreadRunsAsAGuestVisibleThreadAndLeavesTheTableWhenItEnds) {
  std::atomic<bool> release{false};
  std::atomic<XThread*> seen{nullptr};
  uint32_t stack_word_address = 0;
  auto* thread = new XHostThread(kernel_, 0x20000, 0, [&] {
    XThread* self = XThread::GetCurrentThread();
    // The guest stack is real guest memory in the stack heap, and r13 leads to the thread.
    auto* ts = self->thread_state();
    stack_word_address = ts->context()->r1.u32;
    rex::memory::StoreGuest32(ts->membase(), stack_word_address, 0xA5A5A5A5u);
    seen = self;  // published last: the test reads the stack word once it sees the thread
    // Keeps the thread alive while the test inspects its stack, its registers and its place in the
    // table.
    while (!release)
      rex::thread::MaybeYield();
    return 7;
  });
  thread->set_name("Test host thread");
  ASSERT_EQ(thread->Create(), rex::X_STATUS_SUCCESS);
  // Create may return before the lambda has run, so the test waits for the pointer that the thread
  // publishes.
  while (!seen)
    rex::thread::MaybeYield();

  EXPECT_EQ(seen.load(), thread);
  EXPECT_EQ(thread->name(), "Test host thread");
  auto* ts = thread->thread_state();
  ASSERT_NE(ts, nullptr);
  EXPECT_GE(ts->stack_base(), 0x70000000u);
  EXPECT_LT(ts->stack_base() + ts->stack_size(), 0x7F000000u);
  EXPECT_EQ(ts->stack_size(), 0x20000u);
  uint32_t pcr = ts->context()->r13.u32;
  // r13 holds the address of a per-processor block in guest memory, and the word read from it must
  // point to the thread's own block, at a fixed distance from the same address.
  EXPECT_EQ(rex::memory::LoadGuest32(env_.base(), pcr + rex::system::kPcrCurrentThreadOffset),
            pcr + rex::system::kThreadBlockKThreadOffset);
  EXPECT_EQ(env_.Read32(stack_word_address), 0xA5A5A5A5u);
  EXPECT_EQ(ThreadIdsInTable(), std::vector<uint32_t>{thread->thread_id()});

  // A negative time is relative to now: -50000 units of 100 ns are 5 ms. The thread is still held
  // by release at this point, so the wait can only time out.
  int64_t short_wait = -10 * 1000 * 5;  // 5 ms in 100 ns units
  EXPECT_EQ(thread->Wait(0, 0, 0, &short_wait), rex::X_STATUS_TIMEOUT);
  release = true;
  EXPECT_EQ(thread->Wait(0, 0, 0, nullptr), rex::X_STATUS_SUCCESS);
  EXPECT_TRUE(thread->has_exited());
  EXPECT_EQ(thread->exit_code(), 7u);
  // The thread leaves the table when it ends, although the test still holds a reference to the
  // object.
  EXPECT_TRUE(ThreadIdsInTable().empty());
  thread->Release();
}

TEST_F(KernelTest, SuspendedGuestThreadRunsItsStartRoutineWithItsContextAfterResume) {
  std::atomic<uint32_t> got_context{0};
  std::atomic<bool> resumed{false};
  std::atomic<bool> ran_before_resume{false};
  title::ScriptBody(kRoutine, [&](PPCContext& ctx, uint8_t*) {
    ran_before_resume = !resumed.load();
    got_context = ctx.r3.u32;
    ctx.r3.u64 = 0x1234;
  });
  auto* thread =
      new XThread(kernel_, 0x10000, 0, kRoutine, 0xC0FFEE, XThread::kCreateSuspended, true, true);
  ASSERT_EQ(thread->Create(), rex::X_STATUS_SUCCESS);
  // Starts at a value that Resume would not report, so the 1 expected below, the suspend count
  // before the call, must have been written by it.
  uint32_t previous = 99;
  // Set before Resume, since the routine may start at once and would otherwise record that it ran
  // too early.
  resumed = true;
  thread->Resume(&previous);
  EXPECT_FALSE(ran_before_resume) << "a suspended thread ran";
  EXPECT_EQ(previous, 1u);
  EXPECT_EQ(thread->Wait(0, 0, 0, nullptr), rex::X_STATUS_SUCCESS);
  EXPECT_EQ(got_context.load(), 0xC0FFEEu);
  // The exit code is what the start routine left in r3.
  EXPECT_EQ(thread->exit_code(), 0x1234u);
  EXPECT_TRUE(thread->main_thread());
  thread->Release();
}

TEST_F(KernelTest, ExecuteInterruptRunsTheRoutineOnTheActiveCpuAndRestoresEveryRegister) {
  struct Seen {
    uint64_t r3, r4;
    uint8_t cpu_byte, active_cpu;
  };
  std::vector<Seen> seen;
  title::ScriptBody(kRoutine, [&](PPCContext& ctx, uint8_t* base) {
    seen.push_back({ctx.r3.u64, ctx.r4.u64,
                    rex::memory::LoadGuest8(base, ctx.r13.u32 + rex::system::kPcrCurrentCpuOffset),
                    XThread::GetCurrentThread()->active_cpu()});
    // Changes both a result register and one that a called function must normally preserve, so the
    // comparison with the saved context has something to catch.
    ctx.r3.u64 = 0xDEAD;
    ctx.r31.u64 = 0xBEEF;
  });
  auto* dispatcher = env_.runtime().function_dispatcher();
  // Both flags start at the failing value, so the checks cannot pass if the lambda never gets to
  // set them.
  bool ran_missing = true;
  bool restored = false;
  auto* thread = new XHostThread(kernel_, 0x20000, 0, [&] {
    XThread* self = XThread::GetCurrentThread();
    PPCContext before = *self->thread_state()->context();
    // The second argument carries the processor number, so each recorded call can be matched to
    // its round: processor 2 gives r3 = 0 and r4 = 0xABCD0002.
    for (uint8_t cpu : {0, 5, 2}) {
      self->SetActiveCpu(cpu);
      uint64_t args[2] = {cpu == 2 ? 0u : 1u, 0xABCD0000u + cpu};
      dispatcher->ExecuteInterrupt(self->thread_state(), kRoutine, args, 2);
    }
    uint64_t none[2] = {};
    // No routine is found at this address, so the call reports false and adds no entry to seen,
    // which stays at three.
    ran_missing = dispatcher->ExecuteInterrupt(self->thread_state(), 0x82000004u, none, 2);
    restored = std::memcmp(&before, self->thread_state()->context(), sizeof(PPCContext)) == 0;
    return 0;
  });
  ASSERT_EQ(thread->Create(), rex::X_STATUS_SUCCESS);
  // The vector and the two flags are not atomic; waiting for the thread's end is what lets the
  // test read them.
  thread->Wait(0, 0, 0, nullptr);
  thread->Release();

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].r3, 1u);
  EXPECT_EQ(seen[0].r4, 0xABCD0000u);
  EXPECT_EQ(seen[0].cpu_byte, 0);
  EXPECT_EQ(seen[1].cpu_byte, 5);
  EXPECT_EQ(seen[1].active_cpu, 5);
  EXPECT_EQ(seen[2].r3, 0u);
  EXPECT_EQ(seen[2].r4, 0xABCD0002u);
  EXPECT_EQ(seen[2].active_cpu, 2);
  EXPECT_FALSE(ran_missing);
  EXPECT_TRUE(restored);
}

TEST(KernelEvents, AutoResetReleasesOneWaitPerSetAndManualResetStaysSet) {
  auto automatic = rex::thread::Event::CreateAutoResetEvent(false);
  using std::chrono::milliseconds;
  EXPECT_EQ(rex::thread::Wait(automatic.get(), false, milliseconds(1)),
            rex::thread::WaitResult::kTimeout);
  automatic->Set();  // kept for the next waiter
  EXPECT_EQ(rex::thread::Wait(automatic.get(), false, milliseconds(0)),
            rex::thread::WaitResult::kSuccess);
  // The wait before this one used up the signal, so a second poll finds the event unset.
  EXPECT_EQ(rex::thread::Wait(automatic.get(), false, milliseconds(0)),
            rex::thread::WaitResult::kTimeout);

  auto manual = rex::thread::Event::CreateManualResetEvent(true);
  EXPECT_EQ(rex::thread::Wait(manual.get(), false, milliseconds(0)),
            rex::thread::WaitResult::kSuccess);
  // A successful wait does not clear a manual-reset event; only Reset does.
  EXPECT_EQ(rex::thread::Wait(manual.get(), false, milliseconds(0)),
            rex::thread::WaitResult::kSuccess);
  manual->Reset();
  EXPECT_EQ(rex::thread::Wait(manual.get(), false, milliseconds(0)),
            rex::thread::WaitResult::kTimeout);
  EXPECT_EQ(rex::thread::Wait(nullptr, false, milliseconds(0)), rex::thread::WaitResult::kFailed);
}

TEST(KernelEvents, SetWakesAThreadBlockedWithoutTimeOut) {
  auto event = rex::thread::Event::CreateAutoResetEvent(false);
  std::atomic<bool> woke{false};
  std::atomic<bool> blocking{false};
  rex::thread::WaitResult unset = rex::thread::WaitResult::kSuccess;
  std::thread waiter([&] {
    // Without a Set a timed wait runs out: the event really holds the thread.
    unset = rex::thread::Wait(event.get(), false, std::chrono::milliseconds(2));
    // Announced just before the wait, so the Set may still come first. That does no harm, as an
    // auto-reset event keeps its signal for the next waiter.
    blocking = true;
    rex::thread::Wait(event.get(), false);
    woke = true;
  });
  while (!blocking)
    std::this_thread::yield();
  event->Set();
  // Returns only if the wait without a time limit ended, and makes the plain variable unset
  // readable here.
  waiter.join();
  EXPECT_EQ(unset, rex::thread::WaitResult::kTimeout);
  EXPECT_TRUE(woke);
}

}  // namespace
