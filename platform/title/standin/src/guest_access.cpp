/*
 * Routes each 32-bit guest access by one lookup: an address inside a mapped range goes to that
 * range's callbacks, any other to guest memory.
 */
#include <rex/guest_access.h>
#include <rex/runtime.h>
#include <title/scripting.h>

namespace title {

namespace {

// Null when there is no runtime or no memory object, so the access then falls through to plain
// guest memory.
const rex::memory::MappedRange* RangeAt(uint32_t address) {
  rex::Runtime* runtime = rex::Runtime::instance();
  rex::memory::Memory* memory = runtime ? runtime->memory() : nullptr;
  return memory ? memory->FindMappedRange(address) : nullptr;
}

}  // namespace

uint32_t GuestLoad32(PPCContext& ctx, uint8_t* base, uint32_t address) {
  if (const auto* range = RangeAt(address)) {
    return range->read(&ctx, range->callback_context, address);
  }
  return rex::memory::LoadGuest32(base, address);
}

void GuestStore32(PPCContext& ctx, uint8_t* base, uint32_t address, uint32_t value) {
  if (const auto* range = RangeAt(address)) {
    range->write(&ctx, range->callback_context, address, value);
    return;
  }
  rex::memory::StoreGuest32(base, address, value);
}

}  // namespace title
