// Write watches on guest physical memory: write-protected guest windows and the fault handler
// that reports the first CPU write to each watched page. One guest memory at a time is watched.
#pragma once

#include <cstdint>

#include "rex/memory.h"

namespace rex::memory::watch {

// The guest memory whose windows are watched; false when another one is attached.
bool Attach(uint8_t* virtual_membase);
void Detach(uint8_t* virtual_membase);

void* AddCallback(PhysicalMemoryInvalidationCallback callback, void* context);
void RemoveCallback(void* handle);

// Watches pages [first_page, first_page + count), which the caller found committed read-write.
void Watch(uint32_t first_page, uint32_t count);
// Ends the watches in a physical range, reporting the watched pages (exact) to the callbacks.
void Unwatch(uint32_t physical_start, uint64_t length);

}  // namespace rex::memory::watch
