// A parked guest thread with a known back chain on its guest stack, and a small UE3 world with
// objects that hold pointers, for the crash-report tests and their child program.
#pragma once

#include <rex/kernel_state.h>
#include <rex/thread.h>
#include <rex/xthread.h>
#include <title/fixtures.h>
#include <title/ue3_world.h>

#include <atomic>
#include <memory>

#include "guest/guest_memory.h"
#include "guest/kernel_object.h"

namespace crash_test {

// Back chain: three frames with saved return addresses 0x82345678, 0x12345678 (not guest code,
// so not listed) and 0x83000010, then a null link.
inline constexpr char kExpectedChain[] = " 82345678 83000010";
inline constexpr uint32_t kLinkRegister = 0x8234AAAAu;

class ParkedGuestThread {
 public:
  explicit ParkedGuestThread(const char* name)
      : release_(rex::thread::Event::CreateManualResetEvent(false)) {
    thread_.reset(new rex::system::XHostThread(rex::system::kernel_state(), 0x10000, 0, [this] {
      started_ = true;
      rex::thread::Wait(release_.get(), false);
      return 0;
    }));
    thread_->set_name(name);
    thread_->Create();
    while (!started_)
      rex::thread::MaybeYield();
  }
  ~ParkedGuestThread() {
    release_->Set();
    thread_->Wait(0, 0, 0, nullptr);
  }

  rex::system::XThread& thread() { return *thread_; }
  PPCContext& context() { return *thread_->thread_state()->context(); }

  // Writes the frames and points r1 at the first.
  void BuildBackChain(uint8_t* base) {
    auto* ts = thread_->thread_state();
    uint32_t sp0 = ts->stack_base() + ts->stack_size() - 0x400;
    uint32_t sp1 = sp0 + 0x40, sp2 = sp1 + 0x40, sp3 = sp2 + 0x40;
    qel::guest::Write32(base, sp0, sp1);
    qel::guest::Write32(base, sp1 - 8, 0x82345678u);
    qel::guest::Write32(base, sp1, sp2);
    qel::guest::Write32(base, sp2 - 8, 0x12345678u);
    qel::guest::Write32(base, sp2, sp3);
    qel::guest::Write32(base, sp3 - 8, 0x83000010u);
    qel::guest::Write32(base, sp3, 0);
    PPCContext& ctx = context();
    ctx.r1.u64 = sp0;
    ctx.lr = 0xFFFFFFFF00000000ull | kLinkRegister;
    for (int i = 0; i < 32; ++i) {
      if (i != 1)
        (&ctx.r0)[i].u64 = 0x1000u + i;
    }
  }

 private:
  std::unique_ptr<rex::thread::Event> release_;
  qel::kobject::Ref<rex::system::XHostThread> thread_;
  std::atomic<bool> started_{false};
};

// A world whose "Holder_4" (a "Inventory") keeps, at +0x80, a pointer 16 bytes below target; a
// free slot and a slot pointing into unmapped guest memory come before it.
struct PointerWorld {
  uint32_t holder = 0;
  uint32_t holder_class = 0;
  void Build(title::fixtures::Ue3World& world, title::fixtures::GuestEnv& env, uint32_t target) {
    uint32_t object = world.AddClass("Object", 0);
    holder_class = world.AddClass("Inventory", object);
    uint32_t dead = world.AddObject("Dead", holder_class);
    world.FreeSlot(env.Read32(dead + 4));
    uint32_t wild = world.AddObject("Wild", holder_class);
    env.Write32(world.object_array() + env.Read32(wild + 4) * 4, 0x50001000u);
    holder = world.AddObject("Holder", holder_class, 0, 5);
    env.Write32(holder + 0x80, target - 16);
  }
};

}  // namespace crash_test
