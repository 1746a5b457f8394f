// Translation throughput of the HLSL translator over the shader corpus (shaders per second and
// microseconds per guest instruction), and the shader cache's two kinds of hit: a record already
// in memory, and a new translation whose compiled blob is found on disk.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <rex/logging.h>
#include <rex/string_buffer.h>

#include "gpu/shaders/shader_cache.h"
#include "gpu/xenos/translator/hlsl_shader_translator.h"
#include "support/shader_corpus.h"
#include "support/temp_dir.h"

namespace {

using rex::graphics::Shader;

struct Analysed {
  std::vector<std::unique_ptr<Shader>> shaders;
  std::vector<uint64_t> modifications;
  uint64_t instructions = 0;  // ALU and fetch instructions of the whole corpus
};

const Analysed& Corpus() {
  static const Analysed* analysed = [] {
    // Corpus programs report their unsupported features on every translation.
    rex::GetLoggerRaw(rex::RegisterLogCategory("gpu"))->set_level(spdlog::level::off);
    auto* a = new Analysed;
    for (const auto& s : qel::test::ShaderCorpus()) {
      auto shader = std::make_unique<Shader>(s.type, 1, s.words.data(), s.words.size(), false);
      rex::string::StringBuffer buffer;
      shader->AnalyzeUcode(buffer);
      a->instructions += s.words.size() / 3 - shader->control_flow_slot_count();
      a->modifications.push_back(s.modification);
      a->shaders.push_back(std::move(shader));
    }
    return a;
  }();
  return *analysed;
}

void BM_TranslateCorpus(benchmark::State& state) {
  const Analysed& corpus = Corpus();
  qel::gpu::HlslShaderTranslator translator;
  size_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < corpus.shaders.size(); ++i) {
      Shader::Translation translation(*corpus.shaders[i], corpus.modifications[i]);
      benchmark::DoNotOptimize(translator.TranslateAnalyzedShader(translation));
      bytes += translation.translated_binary().size();
    }
  }
  const double shaders = static_cast<double>(corpus.shaders.size());
  state.counters["shaders_per_second"] =
      benchmark::Counter(shaders, benchmark::Counter::kIsIterationInvariantRate);
  // Seconds per instruction, printed with its prefix ("3.1us").
  state.counters["time_per_instruction"] = benchmark::Counter(
      static_cast<double>(corpus.instructions),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TranslateCorpus);

struct GuestProgram {
  uint32_t stage;
  std::vector<uint32_t> words;  // as the game stores them
  uint64_t modification;
};

GuestProgram Program(std::string_view name) {
  for (const auto& s : qel::test::ShaderCorpus()) {
    if (s.name == name) {
      return {s.type == rex::graphics::ShaderType::kPixel ? 1u : 0u,
              qel::test::ucode::ToGuest(s.words), s.modification};
    }
  }
  return {};
}

void WaitReady(const qel::gpu::HostShader* record) {
  while (record && !record->IsFinal()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void BM_CacheHitMemory(benchmark::State& state) {
  qel::test::TempDir dir;
  qel::gpu::ShaderCache cache((dir / "cache").string(), (dir / "dump").string());
  const GuestProgram p = Program("ps_texture_2d");
  const auto count = static_cast<uint32_t>(p.words.size());
  WaitReady(cache.GetShader(p.stage, p.words.data(), count, 42, p.modification));
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.GetShader(p.stage, p.words.data(), count, 42, p.modification));
  }
}
BENCHMARK(BM_CacheHitMemory);

// A shader met for the first time in a run whose blob an earlier run stored: translation, the
// hash of the text and the read of the blob. Modification bits above 14 do not change the text,
// so every iteration is a new record with the same blob.
void BM_CacheHitDisk(benchmark::State& state) {
  qel::test::TempDir dir;
  qel::gpu::ShaderCache cache((dir / "cache").string(), (dir / "dump").string());
  const GuestProgram p = Program("ps_texture_2d");
  const auto count = static_cast<uint32_t>(p.words.size());
  WaitReady(cache.GetShader(p.stage, p.words.data(), count, 42, p.modification));
  uint64_t n = 1;
  for (auto _ : state) {
    const qel::gpu::HostShader* record =
        cache.GetShader(p.stage, p.words.data(), count, 42, p.modification | (n++ << 20));
    if (!record->IsFinal()) {
      state.SkipWithError("blob not found on disk");
      break;
    }
  }
  state.counters["from_disk"] = cache.shaders_from_disk();
}
BENCHMARK(BM_CacheHitDisk);

}  // namespace
