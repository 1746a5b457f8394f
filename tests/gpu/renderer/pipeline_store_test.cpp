// The pipeline store: the bytes it writes, what a fresh process prepares from them within its
// per-frame budget, a newer header, and a file torn in its last record.
#include "gpu/renderer/pipeline_store.h"

#include <gtest/gtest.h>
#include <rex/byte_swap.h>
#include <rex/cvar.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/renderer_clock_seam.h"
#include "gpu/shaders/shader_cache.h"
#include "gpu/ucode_hash.h"
#include "pipeline_fixture.h"
#include "renderer_fixture.h"
#include "support/shader_corpus.h"
#include "support/ucode_assembler.h"

namespace qel::gpu::test {
namespace {

// A clock that moves on by clock_step at every reading (the pipeline store's workers read it
// too).
std::atomic<int64_t> clock_now{0};
std::atomic<int64_t> clock_step{0};
int64_t SteppingNow() {
  const int64_t step = clock_step.load();
  return clock_now.fetch_add(step) + step;
}

namespace fs = std::filesystem;

struct StoreShader {
  uint32_t stage;
  std::vector<uint32_t> guestWords;
  uint64_t hash;
  uint64_t modification;
};

StoreShader FirstOfStage(rex::graphics::ShaderType type) {
  for (const auto& s : qel::test::ShaderCorpus()) {
    if (s.type != type)
      continue;
    std::vector<uint32_t> guest = qel::test::ucode::ToGuest(s.words);
    const uint64_t hash = HashUcode(guest.data(), static_cast<uint32_t>(guest.size()));
    return {type == rex::graphics::ShaderType::kPixel ? 1u : 0u, guest, hash, s.modification};
  }
  ADD_FAILURE();
  return {};
}

template <class T>
void Append(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

std::string Header(uint32_t version = 1) {
  std::string out = "QELP";
  Append(out, version);
  Append(out, uint32_t{64});
  return out;
}

std::string ShaderRecord(const StoreShader& s) {
  std::string out = "S";
  out += static_cast<char>(s.stage);
  Append(out, s.hash);
  Append(out, s.modification);
  Append(out, static_cast<uint32_t>(s.guestWords.size()));
  // The guest's own bytes, unchanged.
  out.append(reinterpret_cast<const char*>(s.guestWords.data()), s.guestWords.size() * 4);
  return out;
}

std::string PipelineRecord(const StoreShader& vs, const StoreShader* ps, PipelineKey key) {
  std::string out = "P";
  Append(out, vs.hash);
  Append(out, vs.modification);
  Append(out, ps ? ps->hash : uint64_t{0});
  Append(out, ps ? ps->modification : uint64_t{0});
  key.vertex_shader = nullptr;
  key.pixel_shader = nullptr;
  Append(out, key);
  return out;
}

class PipelineStoreTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_TRUE(InitDevice());
    vs_ = FirstOfStage(rex::graphics::ShaderType::kVertex);
    ps_ = FirstOfStage(rex::graphics::ShaderType::kPixel);
    cache_ = std::make_unique<ShaderCache>("blobs", "dumps");
  }
  void TearDown() override {
    seam::SetRendererClock(SystemRendererClock());
    RendererTest::TearDown();
  }

  HostShader* Get(const StoreShader& s) {
    return cache_->GetShader(s.stage, s.guestWords.data(),
                             static_cast<uint32_t>(s.guestWords.size()), s.hash, s.modification);
  }

  static bool WaitReady(const HostShader* shader) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!shader->IsFinal()) {
      if (std::chrono::steady_clock::now() > limit)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // A key of the draw path's kind for the two stored shaders.
  static PipelineKey Key(HostShader* vs, HostShader* ps, uint8_t format = 28) {
    PipelineKey key = TriangleKey(vs, ps);
    key.color_formats[0] = format;
    return key;
  }

  std::string File() const { return qel::test::ReadFile(folder_ / kPipelineStorePath); }
  void WriteStore(const std::string& bytes) {
    qel::test::WriteFile(folder_ / kPipelineStorePath, bytes);
  }

  // The draw path's step once per frame until the key has a pipeline; false after the time-out.
  bool FramesUntilCreated(const PipelineKey& key) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      RunPipelineStoreStep(*cache_);
      if (IsPipelineKnown(key))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  StoreShader vs_;
  StoreShader ps_;
  std::unique_ptr<ShaderCache> cache_;
};

TEST_F(PipelineStoreTest, CreatedPipelinesAreWrittenOnceWithTheGuestMicrocode) {
  rex::cvar::SetFlagByName("qel_native_gpu_async_pipelines", "false");
  RunPipelineStoreStep(*cache_);
  EXPECT_FALSE(LogHas("pipeline storage:")) << Log();  // no file, no message
  HostShader* vs = Get(vs_);
  HostShader* ps = Get(ps_);
  ASSERT_TRUE(vs && ps && WaitReady(vs) && WaitReady(ps));
  ASSERT_FALSE(vs->dxbc.empty()) << vs->messages;
  ASSERT_FALSE(ps->dxbc.empty()) << ps->messages;

  const PipelineKey withPixel = Key(vs, ps);
  PipelineKey withoutPixel = Key(vs, nullptr);
  ASSERT_NE(GetOrCreatePipeline(withPixel, vs, ps), nullptr);
  ASSERT_NE(GetOrCreatePipeline(withoutPixel, vs, nullptr), nullptr);
  RecordPipelineEntry(withPixel, vs, ps);  // already stored

  const std::string expected = Header() + ShaderRecord(vs_) + ShaderRecord(ps_) +
                               PipelineRecord(vs_, &ps_, withPixel) +
                               PipelineRecord(vs_, nullptr, withoutPixel);
  EXPECT_EQ(File(), expected);
}

TEST_F(PipelineStoreTest, AFreshProcessPreparesTheStoredPipelinesWithinTheFrameBudget) {
  HostShader probe;  // keys are rebuilt with the prepared shaders; any pointers do here
  const PipelineKey withPixel = Key(&probe, &probe);
  const PipelineKey withoutPixel = Key(&probe, nullptr, 10);
  const std::string stored = Header() + ShaderRecord(vs_) + ShaderRecord(ps_) +
                             PipelineRecord(vs_, &ps_, withPixel) +
                             PipelineRecord(vs_, nullptr, withoutPixel);
  WriteStore(stored);
  // Every reading of the clock is 2 ms later than the one before: one shader per frame.
  clock_step = 2000000;
  seam::SetRendererClock({SteppingNow, SystemRendererClock().wait_event});

  RunPipelineStoreStep(*cache_);
  EXPECT_TRUE(LogHas("pipeline storage: 2 shaders, 2 pipelines to prepare\n")) << Log();
  EXPECT_EQ(State().shaders_prepared, 1u);
  RunPipelineStoreStep(*cache_);
  EXPECT_EQ(State().shaders_prepared, 2u);

  HostShader* vs = Get(vs_);
  HostShader* ps = Get(ps_);
  ASSERT_TRUE(vs && ps && WaitReady(vs) && WaitReady(ps));
  // The shader cache was handed exactly the guest's bytes.
  std::vector<uint32_t> guestOrder;
  for (uint32_t word : vs->shader->ucode())
    guestOrder.push_back(rex::byte_swap(word));
  EXPECT_EQ(guestOrder, vs_.guestWords);
  EXPECT_EQ(vs->shader->ucode_hash(), vs_.hash);

  PipelineKey expectedWithPixel = withPixel;
  expectedWithPixel.vertex_shader = vs;
  expectedWithPixel.pixel_shader = ps;
  PipelineKey expectedWithoutPixel = withoutPixel;
  expectedWithoutPixel.vertex_shader = vs;
  ASSERT_TRUE(FramesUntilCreated(expectedWithPixel));
  ASSERT_TRUE(FramesUntilCreated(expectedWithoutPixel));
  EXPECT_NE(GetOrCreatePipeline(expectedWithPixel, vs, ps), nullptr);
  EXPECT_EQ(State().pipelines_collected, 2u);
  RunPipelineStoreStep(*cache_);
  EXPECT_TRUE(LogHas("pipeline storage: prepared 2 shaders, 2 pipelines in ")) << Log();
  // Nothing new was learnt, so nothing was appended.
  EXPECT_EQ(File(), stored);
}

// The budget is checked before each shader against the frame's first reading: a clock that
// moves by `stepNs` per reading prepares `firstFrame` of the two stored shaders in one frame.
struct BudgetCase {
  int64_t stepNs;
  size_t firstFrame;
};

class PipelineStoreBudgetTest : public PipelineStoreTest,
                                public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(PipelineStoreBudgetTest, ShadersPreparedInTheFirstFrame) {
  WriteStore(Header() + ShaderRecord(vs_) + ShaderRecord(ps_));
  clock_step = GetParam().stepNs;
  seam::SetRendererClock({SteppingNow, SystemRendererClock().wait_event});
  RunPipelineStoreStep(*cache_);
  EXPECT_EQ(State().shaders_prepared, GetParam().firstFrame);
}

INSTANTIATE_TEST_SUITE_P(Steps, PipelineStoreBudgetTest,
                         ::testing::Values(BudgetCase{1000000, 2}, BudgetCase{1500000, 1},
                                           BudgetCase{2999999, 1}, BudgetCase{3000000, 0}));

TEST_F(PipelineStoreTest, ANewerHeaderVersionDeletesTheFile) {
  WriteStore(Header(2) + ShaderRecord(vs_));
  LoadPipelineStore();
  EXPECT_TRUE(LogHas("pipeline storage: 0 shaders, 0 pipelines to prepare\n")) << Log();
  EXPECT_FALSE(fs::exists(folder_ / kPipelineStorePath));
}

TEST_F(PipelineStoreTest, AnEmptyFileGetsTheHeaderBeforeTheFirstRecord) {
  WriteStore("");
  LoadPipelineStore();
  HostShader* vs = Get(vs_);
  ASSERT_TRUE(vs && WaitReady(vs));
  const PipelineKey key = Key(vs, nullptr);
  RecordPipelineEntry(key, vs, nullptr);
  EXPECT_EQ(File(), Header() + ShaderRecord(vs_) + PipelineRecord(vs_, nullptr, key));
}

TEST_F(PipelineStoreTest, AFileTornInItsLastRecordKeepsItsWholeRecordsAndAppendsAfterThem) {
  HostShader probe;
  const PipelineKey storedKey = Key(&probe, &probe);
  const std::string whole =
      Header() + ShaderRecord(vs_) + ShaderRecord(ps_) + PipelineRecord(vs_, &ps_, storedKey);
  const std::string torn = PipelineRecord(vs_, nullptr, Key(&probe, nullptr)).substr(0, 40);
  WriteStore(whole + torn);
  LoadPipelineStore();
  EXPECT_TRUE(LogHas("pipeline storage: 2 shaders, 1 pipelines to prepare\n")) << Log();
  EXPECT_EQ(File(), whole);

  // A new key of the stored shaders is a new pipeline record, reachable after the whole ones.
  HostShader* vs = Get(vs_);
  HostShader* ps = Get(ps_);
  ASSERT_TRUE(vs && ps && WaitReady(vs) && WaitReady(ps));
  const PipelineKey newKey = Key(vs, ps, 10);
  RecordPipelineEntry(newKey, vs, ps);
  EXPECT_EQ(File(), whole + PipelineRecord(vs_, &ps_, newKey));
}

// A named pipe in the store's place is never opened: the first draws go on, nothing is stored.
TEST_F(PipelineStoreTest, ANamedPipeInTheStoresPlaceIsLeftAlone) {
  fs::create_directories((folder_ / kPipelineStorePath).parent_path());
  ASSERT_EQ(mkfifo((folder_ / kPipelineStorePath).c_str(), 0600), 0);
  LoadPipelineStore();
  HostShader* vs = Get(vs_);
  ASSERT_TRUE(vs && WaitReady(vs));
  RecordPipelineEntry(Key(vs, nullptr), vs, nullptr);
  EXPECT_TRUE(
      LogHas("pipeline storage: shader_cache/pipelines.bin is not a regular file; "
             "pipelines are not stored\n"))
      << Log();
  EXPECT_TRUE(fs::is_fifo(folder_ / kPipelineStorePath));
}

TEST_F(PipelineStoreTest, RecordsAreNotWrittenBeforeTheStoreIsLoaded) {
  HostShader* vs = Get(vs_);
  ASSERT_TRUE(vs && WaitReady(vs));
  RecordPipelineEntry(Key(vs, nullptr), vs, nullptr);
  EXPECT_FALSE(fs::exists(folder_ / kPipelineStorePath));
}

}  // namespace
}  // namespace qel::gpu::test
