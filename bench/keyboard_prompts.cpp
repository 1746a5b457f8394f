// Recognition of a button texture on the texture upload path, against a memcpy of the bytes it
// hashes: the upload itself copies at least as much. A hit on the picture cache (the case of
// every upload after the first) is measured against a memcpy of the picture it returns.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstring>
#include <vector>

#include "input/keyboard_prompts.h"
#include "input/keyboard_prompts_seam.h"

namespace {

std::vector<uint8_t>& Texture() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(16384);
    for (size_t i = 0; i < b.size(); ++i)
      b[i] = static_cast<uint8_t>(i * 13 + 5);
    qel::prompts::seam::SetButtonTextureHash(3, XXH3_64bits(b.data(), b.size()));
    return b;
  }();
  return bytes;
}

void BM_MatchButtonTexture(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Texture();
  for (auto _ : state)
    benchmark::DoNotOptimize(qel::prompts::MatchButtonTexture(20, 64, 64, bytes.data(), 16384));
  state.SetBytesProcessed(state.iterations() * 16384);
}
BENCHMARK(BM_MatchButtonTexture);

void BM_MemcpyOfTheHashedBytes(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Texture();
  std::vector<uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 16384);
}
BENCHMARK(BM_MemcpyOfTheHashedBytes);

void BM_BuildPictureFromTheCache(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Texture();
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  qel::prompts::BuildPicture(3, bytes.data(), &pixels, &w, &h);  // the one real build
  for (auto _ : state)
    benchmark::DoNotOptimize(qel::prompts::BuildPicture(3, bytes.data(), &pixels, &w, &h));
  state.SetBytesProcessed(state.iterations() * 256 * 256 * 4);
}
BENCHMARK(BM_BuildPictureFromTheCache);

void BM_MemcpyOfThePicture(benchmark::State& state) {
  std::vector<uint8_t> picture(256 * 256 * 4, 7), copy(picture.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), picture.data(), picture.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 256 * 256 * 4);
}
BENCHMARK(BM_MemcpyOfThePicture);

}  // namespace
