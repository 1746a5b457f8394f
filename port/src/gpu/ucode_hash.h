// The identity of a piece of shader microcode: a 64-bit FNV-1a over its dwords as they lie in
// memory, seeded with the dword count. The shader cache, the shader files and the pipeline store
// key shaders by it, so its value must never change.
#pragma once

#include <cstdint>

namespace qel::gpu {

// FNV-1a over whole dwords (each the little-endian reading of its four bytes), starting from the
// offset basis XOR the count. Memoised per thread; the memo changes only the time taken.
uint64_t HashUcode(const uint32_t* dwords, uint32_t count);

// The same without the memo.
uint64_t HashUcodeUncached(const uint32_t* dwords, uint32_t count);

}  // namespace qel::gpu
