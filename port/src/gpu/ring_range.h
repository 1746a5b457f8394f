// One batch of the guest ring buffer: the dwords from the read pointer up to the write pointer,
// executed in place, or through a wrap buffer when the range wraps past the ring's end. A ring
// that the game placed so that it reaches past the top of physical memory is cut at the top, and
// a ring in pages the game never allocated at the first such page; what lies beyond is not read
// and counts as a parse error.
#pragma once

#include <cstdint>
#include <vector>

namespace qel::gpu {

struct CommandProcessor;

// Executes ring dwords [from, to) of the ring of size dwords at physical ring_base (already
// masked); to below from wraps through the ring's end. wrap is reused between batches.
void ExecuteRingRange(CommandProcessor& processor, uint32_t ring_base, uint32_t size, uint32_t from,
                      uint32_t to, std::vector<uint32_t>& wrap);

}  // namespace qel::gpu
