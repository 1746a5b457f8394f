// The shader cache: records, workers, the blob folder, dumps and the smoke-composite patch.
#include "gpu/shader_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/shader_corpus.h"
#include "support/temp_dir.h"
#include "support/ucode_assembler.h"

namespace qel::gpu {
namespace {

using namespace test::ucode;
namespace fs = std::filesystem;

constexpr uint64_t kKnownComposite = 0xD2119A8BC0131E15ull;

// Waits for the workers; a compile takes milliseconds, the limit only stops a hung test.
bool WaitReady(const HostShader* record) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!record->is_ready()) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Program {
  uint32_t stage;
  std::vector<uint32_t> guest_words;
};

Program FromBuilder(const ProgramBuilder& b) {
  return {b.type() == ShaderType::kPixel ? 1u : 0u, ToGuest(b.Build())};
}

Program Corpus(std::string_view name) {
  for (const auto& s : test::ShaderCorpus()) {
    if (s.name == name) {
      return {s.type == ShaderType::kPixel ? 1u : 0u, ToGuest(s.words)};
    }
  }
  ADD_FAILURE() << name;
  return {};
}

DecodedAlu Move(DecodedResult dest, DecodedOperand src) {
  return Alu(AluVectorOpcode::kMax, dest, {src, src});
}

// The shape of the game's smoke composite: the half-resolution depth (constant 0) sampled four
// times and the full-resolution depth (constant 1) once, two kills against c255, then the two
// smoke textures, the first at a coordinate from r4.
Program Composite(TextureDimension full_depth = TextureDimension::k2D, bool second_kill = true) {
  ProgramBuilder b(ShaderType::kPixel);
  auto tex = [](uint32_t dest, uint32_t constant, TextureDimension dim = TextureDimension::k2D,
                std::string_view coordinate = "xy", uint32_t source = 1) {
    return TFetch(FetchOpcode::kTextureFetch, dim, Reg(dest), R(source, coordinate), constant);
  };
  b.Exec({tex(2, 0), tex(3, 0),
          tex(5, 1, full_depth, full_depth == TextureDimension::k2D ? "xy" : "xyz"), tex(6, 0),
          tex(7, 0)});
  std::vector<Instruction> kills = {
      Alu(AluVectorOpcode::kKillGt, Reg(8, "x___"), {C(255, "xxxx"), R(2)})};
  if (second_kill) {
    kills.push_back(Alu(AluVectorOpcode::kKillGt, Reg(8, "_y__"), {C(255, "xxxx"), R(6)}));
  }
  b.Exec(kills);
  b.Exec({tex(9, 2, TextureDimension::k2D, "xy", 4), tex(10, 3),
          Alu(AluVectorOpcode::kAdd, Export(ResultTarget::kColor, 0), {R(9), R(10)})},
         {.end = true});
  return FromBuilder(b);
}

class ShaderCacheTest : public testing::Test {
 protected:
  std::string CacheFolder() const { return (dir_ / "shader_cache").string(); }
  std::string DumpFolder() const { return (dir_ / "shader_dump").string(); }
  std::unique_ptr<ShaderCache> NewCache() {
    return std::make_unique<ShaderCache>(CacheFolder(), DumpFolder());
  }
  static HostShader* Get(ShaderCache& cache, const Program& p, uint64_t hash,
                         uint64_t modification = 0) {
    return cache.GetShader(p.stage, p.guest_words.data(),
                           static_cast<uint32_t>(p.guest_words.size()), hash, modification);
  }
  std::vector<fs::path> Files(const std::string& folder, std::string_view extension) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().extension() == extension) {
        out.push_back(entry.path());
      }
    }
    return out;
  }

  test::TempDir dir_;
};

TEST(ShaderCacheWorkers, CountFollowsTheHardwareThreads) {
  struct Case {
    uint32_t threads, workers;
  } cases[] = {{0, 2}, {1, 2}, {8, 2}, {9, 2}, {12, 3}, {16, 4}, {27, 6}, {28, 6}, {64, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(ShaderCacheWorkerCount(c.threads), c.workers) << c.threads;
  }
}

TEST_F(ShaderCacheTest, RecordsBecomeReadyOnTheWorkers) {
  auto cache = NewCache();
  EXPECT_GE(cache->worker_count(), 2u);
  EXPECT_LE(cache->worker_count(), 6u);
  const Program vs = Corpus("vs_alu"), ps = Corpus("ps_texture_2d");
  HostShader* v = Get(*cache, vs, 0x1111);
  HostShader* p = Get(*cache, ps, 0x2222, 31 << 7);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Get(*cache, vs, 0x1111), v) << "the same record, ready or not";
  ASSERT_TRUE(WaitReady(v));
  ASSERT_TRUE(WaitReady(p));
  EXPECT_FALSE(v->dxbc.empty()) << v->messages;
  EXPECT_FALSE(p->dxbc.empty()) << p->messages;
  EXPECT_EQ(cache->shaders_ok(), 2u);
  EXPECT_EQ(cache->shaders_failed(), 0u);
  EXPECT_EQ(cache->pending_compiles(), 0u);
  // Blobs named by the hash of their text, per stage.
  EXPECT_EQ(Files(CacheFolder(), ".dxbc").size(), 2u);

  // Another modification is another record of the same guest shader; the other stage with the
  // same hash is another shader.
  HostShader* v2 = Get(*cache, vs, 0x1111, 7);
  EXPECT_NE(v2, v);
  EXPECT_EQ(v2->shader, v->shader);
  HostShader* as_pixel = Get(*cache, Program{1, vs.guest_words}, 0x1111);
  EXPECT_NE(as_pixel->shader, v->shader);
  ASSERT_TRUE(WaitReady(v2));
  ASSERT_TRUE(WaitReady(as_pixel));
}

TEST_F(ShaderCacheTest, NullOrEmptyMicrocodeGivesNothing) {
  auto cache = NewCache();
  const uint32_t word = 0;
  EXPECT_EQ(cache->GetShader(0, nullptr, 4, 1, 0), nullptr);
  EXPECT_EQ(cache->GetShader(0, &word, 0, 1, 0), nullptr);
  EXPECT_EQ(cache->shaders_ok() + cache->shaders_failed() + cache->pending_compiles(), 0u);
  EXPECT_FALSE(fs::exists(CacheFolder()));
}

TEST_F(ShaderCacheTest, ASecondCacheServesBlobsFromDisk) {
  const Program ps = Corpus("ps_alu");
  std::vector<uint8_t> compiled;
  {
    auto first = NewCache();
    HostShader* r = Get(*first, ps, 0xABC, 31 << 7);
    ASSERT_TRUE(WaitReady(r));
    compiled = r->dxbc;
    ASSERT_FALSE(compiled.empty());
    EXPECT_EQ(first->shaders_from_disk(), 0u);
  }
  auto second = NewCache();
  HostShader* r = Get(*second, ps, 0xABC, 31 << 7);
  EXPECT_TRUE(r->is_ready()) << "a disk hit is ready at once";
  EXPECT_EQ(r->dxbc, compiled);
  EXPECT_EQ(second->shaders_from_disk(), 1u);
  EXPECT_EQ(second->shaders_ok(), 1u);
  EXPECT_EQ(second->pending_compiles(), 0u);
}

TEST_F(ShaderCacheTest, AnEmptyBlobIsCompiledAgainAndRewritten) {
  const Program vs = Corpus("vs_loops");
  {
    auto first = NewCache();
    ASSERT_TRUE(WaitReady(Get(*first, vs, 5)));
  }
  auto blobs = Files(CacheFolder(), ".dxbc");
  ASSERT_EQ(blobs.size(), 1u);
  fs::resize_file(blobs[0], 0);
  auto second = NewCache();
  HostShader* r = Get(*second, vs, 5);
  ASSERT_TRUE(WaitReady(r));
  EXPECT_EQ(second->shaders_from_disk(), 0u);
  EXPECT_FALSE(r->dxbc.empty());
  EXPECT_EQ(fs::file_size(blobs[0]), r->dxbc.size());
  EXPECT_TRUE(Files(CacheFolder(), ".tmp").empty());
}

TEST_F(ShaderCacheTest, InvalidTranslationsFailAtOnceWithoutFiles) {
  ProgramBuilder b(ShaderType::kPixel);
  b.Exec({Alu(AluVectorOpcode::kOpcode31, Reg(1), {}), Move(Export(ResultTarget::kColor, 0), R(1))},
         {.end = true});
  auto cache = NewCache();
  HostShader* r = Get(*cache, FromBuilder(b), 9);
  ASSERT_TRUE(r->is_ready());
  EXPECT_TRUE(r->dxbc.empty());
  EXPECT_EQ(r->messages, "unknown vector ALU opcode\n");
  EXPECT_EQ(cache->shaders_failed(), 1u);
  EXPECT_FALSE(fs::exists(CacheFolder()));
  EXPECT_FALSE(fs::exists(DumpFolder()));
}

TEST_F(ShaderCacheTest, TranslationMessagesComeFirst) {
  auto cache = NewCache();
  HostShader* r = Get(*cache, Corpus("vs_call_return"), 3);
  ASSERT_TRUE(WaitReady(r));
  EXPECT_FALSE(r->dxbc.empty());
  EXPECT_EQ(r->messages.rfind("call is not supported by the HLSL translator\n"
                              "return is not supported by the HLSL translator\n",
                              0),
            0u)
      << r->messages;
}

TEST_F(ShaderCacheTest, AFailedCompileWritesItsDump) {
  // The patch reads the full-resolution depth with Load, which a cube texture does not have.
  const Program broken = Composite(TextureDimension::kCube);
  auto cache = NewCache();
  testing::internal::CaptureStderr();
  HostShader* r = Get(*cache, broken, kKnownComposite, 0x1F80);
  ASSERT_TRUE(WaitReady(r));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r->dxbc.empty());
  EXPECT_EQ(cache->shaders_failed(), 1u);
  EXPECT_NE(r->messages.find("ERROR"), std::string::npos);
  const std::string stem = DumpFolder() + "/D2119A8BC0131E15_1F80.ps";
  ASSERT_TRUE(fs::exists(stem + ".hlsl"));
  ASSERT_TRUE(fs::exists(stem + ".txt"));
  const std::string hlsl = test::ReadFile(stem + ".hlsl");
  EXPECT_NE(hlsl.find("xe_qel_edge"), std::string::npos) << "the text that was compiled";
  const std::string text = test::ReadFile(stem + ".txt");
  EXPECT_EQ(text.find(r->shader->ucode_disassembly()), 0u);
  EXPECT_NE(text.find("\n--- errors ---\n" + r->messages), std::string::npos);
  EXPECT_TRUE(Files(CacheFolder(), ".dxbc").empty()) << "nothing to store";
}

TEST_F(ShaderCacheTest, DumpSwitches) {
  const Program ps = Corpus("ps_kills");
  {
    auto quiet = NewCache();
    ASSERT_TRUE(WaitReady(Get(*quiet, ps, 0x77)));
    EXPECT_FALSE(fs::exists(DumpFolder())) << "a good compile writes no dump by default";
  }
  fs::remove_all(CacheFolder());
  auto cache = NewCache();
  cache->set_dump_compiled(true);
  cache->set_dump_microcode(true);
  ASSERT_TRUE(WaitReady(Get(*cache, ps, 0x77, 0x2A)));
  const std::string stem = DumpFolder() + "/0000000000000077_2A.ps";
  EXPECT_TRUE(fs::exists(stem + ".hlsl"));
  EXPECT_TRUE(fs::exists(stem + ".txt"));
  ASSERT_TRUE(fs::exists(stem + ".bin"));
  EXPECT_EQ(fs::file_size(stem + ".bin"), ps.guest_words.size() * 4);
  const std::string bin = test::ReadFile(stem + ".bin");
  EXPECT_EQ(std::memcmp(bin.data(), ps.guest_words.data(), bin.size()), 0) << "words as given";
}

TEST_F(ShaderCacheTest, PositionPassThroughReachesTheRecord) {
  auto cache = NewCache();
  HostShader* r = Get(*cache, Corpus("vs_position_pass_through"), 0x99);
  EXPECT_TRUE(r->position_pass_through.found);
  EXPECT_EQ(r->position_pass_through.fetch_constant, 95u);
  EXPECT_EQ(r->position_pass_through.stride, 3u);
  EXPECT_EQ(r->position_pass_through.format, 57u);
  HostShader* other = Get(*cache, Corpus("vs_alu"), 0x9A);
  EXPECT_FALSE(other->position_pass_through.found);
  ASSERT_TRUE(WaitReady(r));
  ASSERT_TRUE(WaitReady(other));
}

TEST_F(ShaderCacheTest, SmokeCompositePatchThroughTheCache) {
  auto cache = NewCache();
  cache->set_dump_compiled(true);
  testing::internal::CaptureStderr();
  HostShader* known = Get(*cache, Composite(), kKnownComposite, 31 << 7);
  HostShader* other = Get(*cache, Composite(), 0x0123456789ABCDEFull, 31 << 7);
  // Another of the known variants (a shader is known by its hash), here with one kill only.
  HostShader* broken =
      Get(*cache, Composite(TextureDimension::k2D, false), 0x54D68CBE314E9701ull, 31 << 7);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "qel: smoke composite edges patched in another variant, ps 0123456789ABCDEF\n"
            "qel: smoke composite shader patch did not apply, ps 54D68CBE314E9701\n");
  for (HostShader* r : {known, other, broken}) {
    ASSERT_TRUE(WaitReady(r));
    EXPECT_FALSE(r->dxbc.empty()) << "the patched text compiles:\n" << r->messages;
  }
  const std::string patched = test::ReadFile(DumpFolder() + "/D2119A8BC0131E15_F80.ps.hlsl");
  EXPECT_NE(patched.find("      if (xe_qel_edge) {\n"), std::string::npos);
  EXPECT_NE(patched.find("        xe_r[4].x = xe_buv.x;\n        xe_r[4].y = xe_buv.y;\n"),
            std::string::npos)
      << patched;
  EXPECT_EQ(patched.find("discard;"), std::string::npos);

  // Switched off, the known shader is left as translated.
  auto plain = std::make_unique<ShaderCache>((dir_ / "plain").string(), DumpFolder());
  plain->set_smoke_edges(false);
  plain->set_dump_compiled(true);
  testing::internal::CaptureStderr();
  HostShader* unpatched = Get(*plain, Composite(), kKnownComposite, 0x3);
  ASSERT_TRUE(WaitReady(unpatched));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string hlsl = test::ReadFile(DumpFolder() + "/D2119A8BC0131E15_3.ps.hlsl");
  EXPECT_EQ(hlsl.find("xe_qel_edge"), std::string::npos);
  EXPECT_NE(hlsl.find("discard;"), std::string::npos);
}

}  // namespace
}  // namespace qel::gpu
