#include "gpu/ucode_hash.h"

#include <xxhash.h>

#include <cstring>
#include <unordered_map>

namespace qel::gpu {
namespace {

constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// A memo that outgrows this is emptied: the game has a few thousand shaders, so only a stream of
// garbage microcode reaches it.
constexpr size_t kMemoLimit = 65536;

}  // namespace

uint64_t HashUcodeUncached(const uint32_t* dwords, uint32_t count) {
  uint64_t h = kFnvOffsetBasis ^ count;
  const auto* bytes = reinterpret_cast<const uint8_t*>(dwords);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t w;
    std::memcpy(&w, bytes + size_t{i} * 4, 4);
    h = (h ^ w) * kFnvPrime;
  }
  return h;
}

uint64_t HashUcode(const uint32_t* dwords, uint32_t count) {
  if (count == 0) {
    return kFnvOffsetBasis;
  }
  // XXH3 runs at memory speed; the FNV chain is one multiply per dword with a serial dependency.
  thread_local std::unordered_map<uint64_t, uint64_t> memo;
  const uint64_t key = XXH3_64bits(dwords, size_t{count} * 4) ^ (uint64_t{count} << 48);
  if (auto it = memo.find(key); it != memo.end()) {
    return it->second;
  }
  const uint64_t h = HashUcodeUncached(dwords, count);
  if (memo.size() > kMemoLimit) {
    memo.clear();
  }
  memo.emplace(key, h);
  return h;
}

}  // namespace qel::gpu
