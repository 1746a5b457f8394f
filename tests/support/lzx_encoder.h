// A small LZX encoder for tests of the decoder and of the whole-file packages: greedy matches
// with the three repeated offsets, verbatim, aligned-offset and uncompressed blocks, and the
// 0xE8 call translation. It writes one stream that decodes with a fresh state; the bit stream is
// realigned to 16 bits at every 32 KB of output, and a match may run across such a boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::test {

enum class LzxBlocks {
  kVerbatim,
  kAligned,
  kUncompressed,
  kMixed,  // verbatim, aligned and uncompressed in turn
};

struct LzxOptions {
  LzxBlocks blocks = LzxBlocks::kVerbatim;
  bool call_translation = false;
  uint32_t translation_size = 12000000;
  uint32_t block_size = 0x8000;  // output bytes per block (the last may be shorter)
  uint32_t window_size = 0x20000;
};

std::string LzxEncode(std::string_view data, const LzxOptions& options = {});

// How many matches of each kind the last LzxEncode on this thread wrote, for tests that must
// know a stream exercises them.
struct LzxStats {
  uint32_t literals = 0;
  uint32_t matches = 0;
  uint32_t repeats[3] = {0, 0, 0};  // matches at R0, R1, R2
  uint32_t long_lengths = 0;        // lengths that use the length tree
  uint32_t aligned_offsets = 0;     // offsets whose low bits went through the aligned tree
  uint32_t matches_across_frames = 0;
  uint32_t blocks[4] = {0, 0, 0, 0};  // by block type 1..3
};
LzxStats LastLzxStats();

}  // namespace qel::test
