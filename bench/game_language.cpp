// The language's hot calls against their physical limits in the same run: IsRussian (asked every
// frame by the port's windows) against a plain read of a bool setting, the letter slots of 4 KB
// of Russian text against memcpy of the same bytes, the text probe switched off against a direct
// call of the game's function, and the unpacking of a 4 MB whole-file package against memcpy of
// its plain bytes.
#include <benchmark/benchmark.h>
#include <tarnrecomp_pch.h>

#include <title/fixtures.h>

#include <cstring>
#include <random>
#include <string>

#include "support/game_tree.h"
#include "text/game_language.h"
#include "text/text_probe.h"
#include "text/ue3_fonts.h"

namespace {

void IsRussian(benchmark::State& state) {
  FLAGS_qel_game_language_storage_().Store("ru");
  for (auto _ : state)
    benchmark::DoNotOptimize(qel::lang::IsRussian());
}
BENCHMARK(IsRussian);

void BoolSettingRead(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(FLAGS_qel_text_probe_storage_().Load());
}
BENCHMARK(BoolSettingRead);

std::string RussianText() {
  std::string text;
  while (text.size() < 4096)
    text += "Режим «Противостояние» ещё в разработке: ";
  text.resize(4096);
  return text;
}

void RemapCyrillicText(benchmark::State& state) {
  const std::string text = RussianText();
  for (auto _ : state)
    benchmark::DoNotOptimize(qel::lang::RemapCyrillicText(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(RemapCyrillicText);

void Memcpy4K(benchmark::State& state) {
  const std::string text = RussianText();
  std::string out(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(Memcpy4K);

title::fixtures::GuestEnv& Env() {
  static auto* env = new title::fixtures::GuestEnv();
  return *env;
}

void ProbeOff(benchmark::State& state) {
  FLAGS_qel_text_probe_storage_().Store(false);
  PPCContext& ctx = Env().context();
  for (auto _ : state)
    sub_828FDEE8(ctx, Env().base());
}
BENCHMARK(ProbeOff);

void DirectCall(benchmark::State& state) {
  PPCContext& ctx = Env().context();
  for (auto _ : state)
    __imp__sub_828FDEE8(ctx, Env().base());
}
BENCHMARK(DirectCall);

const std::string& Plain() {
  static const std::string plain = [] {
    std::mt19937 rng(1);
    std::string s;
    while (s.size() < (4u << 20))
      s += "Font" + std::to_string(rng() % 5000) + " page ";
    s.resize(4u << 20);
    return s;
  }();
  return plain;
}

void UnpackEncoded(benchmark::State& state) {
  const std::string container = qel::test::BuildWholePackage(Plain());
  std::string out;
  for (auto _ : state)
    benchmark::DoNotOptimize(qel::cyrillic::UnpackWholePackage(container, out));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (4 << 20));
}
BENCHMARK(UnpackEncoded)->Unit(benchmark::kMillisecond);

void UnpackStored(benchmark::State& state) {
  const std::string container = qel::cyrillic::StoreLzxBlocks(Plain());
  std::string out;
  for (auto _ : state)
    benchmark::DoNotOptimize(qel::cyrillic::UnpackWholePackage(container, out));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (4 << 20));
}
BENCHMARK(UnpackStored)->Unit(benchmark::kMillisecond);

void Memcpy4M(benchmark::State& state) {
  std::string out(Plain().size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), Plain().data(), out.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (4 << 20));
}
BENCHMARK(Memcpy4M)->Unit(benchmark::kMillisecond);

}  // namespace
