// The runtime's LZX decoder: one LZX stream (16-bit little-endian words, bits taken from the top)
// of verbatim, aligned-offset and uncompressed blocks, decoded with a fresh state into exactly
// dst_len bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes src into dst: 0 when exactly dst_len bytes came out; non-zero for a cut or damaged
// stream, a stream that ends before dst_len bytes, or a window size that is no power of two from
// 32 KB to 2 MB. Nothing is written past dst_len. window_data (window_data_len bytes, may be null
// with length 0) is history that matches may reach back into, as if decoded just before.
extern "C" int32_t lzx_decompress(const void* src, uint64_t src_len, void* dst, uint64_t dst_len,
                                  uint32_t window_size, const void* window_data,
                                  uint64_t window_data_len);
