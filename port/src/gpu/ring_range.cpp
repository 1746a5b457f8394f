#include "gpu/ring_range.h"

#include <algorithm>
#include <cstring>

#include "gpu/command_processor.h"
#include "gpu/guest_physical.h"

namespace qel::gpu {
namespace {

// The readable part of ring dwords [first, first + count): physical memory ends at 512 MB even
// when the ring's size says otherwise, and the pages the game never allocated are not there.
struct Piece {
  const uint32_t* host = nullptr;
  uint32_t dwords = 0;
  bool cut = false;
};

Piece RingPiece(uint32_t ring_base, uint32_t first, uint32_t count) {
  Piece piece;
  const uint64_t start = uint64_t{ring_base & kPhysicalMask} + uint64_t{first} * 4;
  if (start >= kPhysicalSize) {
    piece.cut = count != 0;
    return piece;
  }
  const PhysicalRange range = ClampPhysicalDwords(static_cast<uint32_t>(start), count);
  piece.host = range.host;
  piece.dwords = range.dwords;
  piece.cut = range.clamped;
  return piece;
}

}  // namespace

void ExecuteRingRange(CommandProcessor& processor, uint32_t ring_base, uint32_t size, uint32_t from,
                      uint32_t to, std::vector<uint32_t>& wrap) {
  if (size == 0 || from >= size || to >= size || from == to) {
    return;
  }
  if (from < to) {
    const Piece piece = RingPiece(ring_base, from, to - from);
    if (piece.cut) {
      ++processor.parse_errors;
    }
    processor.ExecutePackets(piece.host, piece.dwords);
    return;
  }
  // A packet may span the ring's end: the two parts are executed as one buffer.
  const Piece tail = RingPiece(ring_base, from, size - from);
  const Piece head = RingPiece(ring_base, 0, to);
  if (tail.cut || head.cut) {
    ++processor.parse_errors;
  }
  wrap.resize(size_t{tail.dwords} + head.dwords);
  if (tail.dwords) {
    std::memcpy(wrap.data(), tail.host, size_t{tail.dwords} * 4);
  }
  if (head.dwords) {
    std::memcpy(wrap.data() + tail.dwords, head.host, size_t{head.dwords} * 4);
  }
  processor.ExecutePackets(wrap.data(), static_cast<uint32_t>(wrap.size()));
}

}  // namespace qel::gpu
