/*
 * Runs one body on several guest threads, all started before the first wait so that they can
 * overlap.
 */
#include "support/guest_threads.h"

#include <rex/kernel_state.h>
#include <rex/xthread.h>

#include <vector>

namespace qel::test {

bool RunGuestThreads(int count, const std::function<void(PPCContext&, uint8_t*)>& body) {
  std::vector<rex::system::XHostThread*> threads;
  for (int t = 0; t < count; ++t) {
    // Capturing body by reference relies on the waits below finishing before this function
    // returns.
    threads.push_back(new rex::system::XHostThread(rex::system::kernel_state(), 0x10000, 0, [&] {
      auto* state = rex::system::XThread::GetCurrentThread()->thread_state();
      body(*state->context(), state->membase());
      return 0;
    }));
  }
  bool created = true;
  for (auto* thread : threads) {
    // A failed thread does not stop the others; they still run and are waited for.
    if (thread->Create() != rex::X_STATUS_SUCCESS)
      created = false;
  }
  for (auto* thread : threads) {
    if (thread->thread_state())
      thread->Wait(0, 0, 0, nullptr);
    thread->Release();
  }
  return created;
}

}  // namespace qel::test
