/*
 * Maps guest code addresses to host functions through a flat table with one atomic slot for every
 * four bytes of the image's code range. The constructor fills it from the image's mappings,
 * SetFunction replaces entries later, and GetFunction reads them without a lock. ExecuteInterrupt
 * and ResolveIndirectFunction look up through GetFunction, so an address without a function gives
 * false or null.
 */
#include "rex/function_dispatcher.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "rex/logging.h"
#include "rex/runtime.h"
#include "rex/xthread.h"

namespace rex::runtime {

FunctionDispatcher::FunctionDispatcher(const PPCImageInfo& image, memory::Memory* memory)
    : memory_(memory), code_base_(image.code_base), code_size_(image.code_size) {
  size_t count = code_size_ / 4;
  // calloc of this size comes straight from fresh zero pages: only pages that the table
  // writes take memory.
  slots_ =
      count ? static_cast<std::atomic<PPCFunc*>*>(std::calloc(count, sizeof(PPCFunc*))) : nullptr;
  if (count && !slots_) {
    if (auto* logger = GetLoggerRaw(RegisterLogCategory("core"))) {
      logger->error("function dispatcher: no memory for {} code addresses", count);
    }
    code_size_ = 0;
    return;
  }
  // An entry with neither a guest address nor a host function ends the list.
  for (const PPCFuncMapping* m = image.func_mappings; m && (m->guest || m->host); ++m) {
    // The end is computed in 64 bits so that a range reaching the top of the address space does
    // not wrap. With a base of 0x82000000, address 0x82000008 lands in slot 2.
    if (m->guest < code_base_ || m->guest >= uint64_t{code_base_} + code_size_ || (m->guest & 3)) {
      continue;
    }
    slots_[(m->guest - code_base_) / 4].store(m->host, std::memory_order_relaxed);
  }
}

FunctionDispatcher::~FunctionDispatcher() {
  std::free(slots_);
}

bool FunctionDispatcher::SetFunction(uint32_t guest_address, PPCFunc* function) {
  if (!function || !slots_ || guest_address < code_base_ ||
      guest_address - code_base_ >= code_size_ || (guest_address & 3)) {
    return false;
  }
  // The release store pairs with the acquire load in GetFunction.
  slots_[(guest_address - code_base_) / 4].store(function, std::memory_order_release);
  return true;
}

PPCFunc* FunctionDispatcher::GetFunction(uint32_t guest_address) const {
  if (!slots_ || guest_address < code_base_ || guest_address - code_base_ >= code_size_ ||
      (guest_address & 3)) {
    return nullptr;
  }
  return slots_[(guest_address - code_base_) / 4].load(std::memory_order_acquire);
}

bool FunctionDispatcher::ExecuteInterrupt(ThreadState* thread_state, uint32_t guest_address,
                                          const uint64_t* args, size_t arg_count) {
  PPCFunc* function = GetFunction(guest_address);
  if (!function || !thread_state || arg_count > 8 || (arg_count && !args))
    return false;
  PPCContext& ctx = *thread_state->context();
  // The interrupted code's registers are put back whole: an interrupt is invisible to it.
  auto saved = std::make_unique<PPCContext>(ctx);
  // Arguments fill the registers from r3 on as an array, so PPCContext must keep those eight
  // registers adjacent.
  PPCRegister* argument_registers = &ctx.r3;
  for (size_t i = 0; i < arg_count; ++i)
    argument_registers[i].u64 = args[i];
  function(ctx, thread_state->membase());
  // Whatever the function leaves in the registers, a result in r3 included, is dropped here.
  ctx = *saved;
  return true;
}

PPCFunc* ResolveIndirectFunction(uint32_t guest_address) {
  Runtime* runtime = Runtime::instance();
  FunctionDispatcher* dispatcher = runtime ? runtime->function_dispatcher() : nullptr;
  return dispatcher ? dispatcher->GetFunction(guest_address) : nullptr;
}

}  // namespace rex::runtime
