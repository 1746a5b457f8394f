// The runtime's map from guest function addresses to host functions: built from the guest
// function table handed over with the image, and changed at run time for single addresses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "rex/ppc_image.h"

namespace rex::memory {
class Memory;
}

namespace rex::runtime {

class ThreadState;

class FunctionDispatcher {
 public:
  // Every code address of the image gets the table's function; others have none.
  explicit FunctionDispatcher(const PPCImageInfo& image, memory::Memory* memory = nullptr);

  // From now on, guest code that calls guest_address runs function. False for an address
  // outside the image's code or not a multiple of 4, or a null function.
  virtual bool SetFunction(uint32_t guest_address, PPCFunc* function);
  virtual ~FunctionDispatcher();

  // The host function the runtime runs for a guest address, or null.
  PPCFunc* GetFunction(uint32_t guest_address) const;

  // The guest memory whose code this dispatcher runs (null when created without).
  memory::Memory* memory() const { return memory_; }

  // Runs the guest routine at guest_address to its end on the calling thread, with that thread's
  // register state: the first arg_count (at most 8) values go to r3 onwards, and every register
  // is as before afterwards, as an interrupt leaves the code it interrupted. False when the
  // address has no function, the thread state is null or there are too many arguments.
  bool ExecuteInterrupt(ThreadState* thread_state, uint32_t guest_address, const uint64_t* args,
                        size_t arg_count);

 private:
  memory::Memory* memory_ = nullptr;
  uint32_t code_base_ = 0;
  uint32_t code_size_ = 0;
  // One slot per 4-byte code address; zero pages until written, so only the table's pages
  // cost memory.
  std::atomic<PPCFunc*>* slots_ = nullptr;
};

// The host function for a guest address through the running runtime's dispatcher (the override
// where one is); null without a runtime or for an unknown address.
PPCFunc* ResolveIndirectFunction(uint32_t guest_address);

}  // namespace rex::runtime
