// Moving the blocks of one guest texture level out of guest memory (big-endian, linear or in the
// guest GPU's tiled orders) into a Direct3D 12 copyable footprint, converting the texel formats
// the host has no equivalent of. A TextureRowJob describes one level of one array layer; the
// row routines convert ranges of its rows, so disjoint ranges can run on several threads.
#pragma once

#include <array>
#include <cstdint>

namespace qel::gpu {

struct TextureRowJob {
  const uint8_t* src;
  uint8_t* dst;
  uint32_t srcExtent;  // a block is read only when it lies wholly below this
  uint32_t blockBytes;
  uint32_t blockBytesLog2;
  uint32_t dstBlockBytes;
  uint32_t rowBlocks;
  uint32_t rowsPerSlice;
  uint32_t slices;
  uint32_t dstRowPitch;
  uint32_t dstSliceSize;
  bool tiled;
  bool is3d;
  uint32_t offsetX;
  uint32_t offsetY;
  uint32_t offsetZ;
  uint32_t arrayBase;
  uint32_t sliceStride;
  uint32_t rowPitch;
  uint32_t pitchBlocks;
  uint32_t pitchBlocksAligned;
  uint32_t sliceBlockRows;

  // Byte offset from src of block x of block row y of depth slice z (packed offsets included).
  uint32_t SourceOffset(uint32_t x, uint32_t y, uint32_t z) const;
};

// Byte offset of block (x, y) in the two-dimensional tiled order; pitch_aligned is the row pitch
// in blocks rounded up to 32.
uint32_t TiledOffset2D(uint32_t x, uint32_t y, uint32_t pitch_aligned, uint32_t blockBytesLog2);

// Bytes of the unit an endian mode swaps: 1, 2, 4, 4.
uint32_t SwapUnitBytes(uint32_t mode);
// Copies the whole units of bytes from src to dst with the swap of mode; bytes after the last
// whole unit are not copied.
void SwapCopy(uint32_t mode, uint8_t* dst, const uint8_t* src, uint32_t bytes);
// Converts one texel of kinds 2 to 8 from its swapped source bytes.
void ConvertTexel(uint32_t kind, const uint8_t* block, uint8_t* dst);
// Kind 10: one swapped 8-byte block of 4-bit texels into 4 rows of 4 bytes, rows pitch apart.
void ConvertNibbleBlock(const uint8_t* block, uint8_t* dst, uint32_t pitch);

using TextureRowWorker = void (*)(const TextureRowJob& job, uint32_t first_row, uint32_t end_row);

// Slot 8 x group + (kind - 1); groups 0 to 3 hold swap modes 1, 2, 3 and 0.
inline uint32_t TextureRowWorkerSlot(uint32_t swap_mode, uint32_t kind) {
  return 8 * ((swap_mode + 3) % 4) + (kind - 1);
}
const std::array<TextureRowWorker, 32>& TextureRowWorkerTable();
// The same routines without vector instructions: the reference the fast ones must equal.
const std::array<TextureRowWorker, 32>& TextureRowWorkerReferenceTable();

}  // namespace qel::gpu
