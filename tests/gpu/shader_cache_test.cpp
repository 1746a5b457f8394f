// The shader cache: records, workers, the blob folder, dumps and the smoke-composite patch.
#include "gpu/shaders/shader_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "gpu/shaders/shader_blob.h"
#include "support/fuzz_plan.h"
#include "support/log_lines.h"
#include "support/shader_corpus.h"
#include "support/temp_dir.h"
#include "support/ucode_assembler.h"

namespace qel::gpu {
namespace {

using namespace test::ucode;
namespace fs = std::filesystem;

// The tests hand the hash in beside the microcode and the cache takes it as given, so any program
// can be passed off as the known composite by using this value.
constexpr uint64_t kKnownComposite = 0xD2119A8BC0131E15ull;

// Waits for the workers; a compile takes milliseconds, the limit only stops a hung test.
bool WaitReady(const HostShader* record) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Final means finished, not successful: a failed shader is final too, with an empty dxbc.
  // Callers that need a good compile have to check dxbc after this returns true.
  while (!record->IsFinal()) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What GetShader takes: stage 1 is a pixel shader and 0 a vertex shader, and the words are in
// guest form, as ToGuest leaves them.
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
  // A function that returns a value cannot use the ASSERT macros, so an unknown name is recorded
  // as a failure and an empty program goes back. GetShader answers null for a program of zero
  // words.
  ADD_FAILURE() << name;
  return {};
}

// The larger of a value and itself is the value, so a max with the same operand twice serves as a
// plain move.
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
  // The destinations skip r4, because the first smoke texture below reads its coordinate from it.
  // Nothing in this program writes r4; the patch adds the assignment. A cube texture needs three
  // coordinates, hence "xyz" when the depth is not 2D.
  b.Exec({tex(2, 0), tex(3, 0),
          tex(5, 1, full_depth, full_depth == TextureDimension::k2D ? "xy" : "xyz"), tex(6, 0),
          tex(7, 0)});
  std::vector<Instruction> kills = {
      Alu(AluVectorOpcode::kKillGt, Reg(8, "x___"), {C(255, "xxxx"), R(2)})};
  // With one kill the program no longer has the shape the patch looks for, which gives the tests a
  // shader that is known by hash but cannot be patched.
  if (second_kill) {
    kills.push_back(Alu(AluVectorOpcode::kKillGt, Reg(8, "_y__"), {C(255, "xxxx"), R(6)}));
  }
  b.Exec(kills);
  b.Exec({tex(9, 2, TextureDimension::k2D, "xy", 4), tex(10, 3),
          Alu(AluVectorOpcode::kAdd, Export(ResultTarget::kColorOutput, 0), {R(9), R(10)})},
         {.end = true});
  return FromBuilder(b);
}

// Each test gets its own temporary folder, and all caches made by NewCache in one test share it. A
// second cache on the same folder therefore stands for the next run of the program: its records
// start empty and only the files carry over.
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
    // With the error code given, a folder that does not exist yields no entries instead of an
    // exception, so a test may ask for files before the cache has created anything.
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
    // The table agrees with a quarter of the threads in whole numbers, held between 2 and 6: 12 /
    // 4 is 3, 27 / 4 is 6, and 28 / 4 is 7, which is cut to 6. Zero, the answer of a system that
    // cannot tell its thread count, still gives 2.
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
  // The counters and the folder are read as soon as both records are final, with no further wait.
  // A worker must therefore have counted its result and stored its blob before it marks the record
  // final.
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
  // The vertex microcode is deliberately passed as stage 1 here, so that only the stage differs
  // from the first request. A lookup by hash alone would return the vertex shader.
  HostShader* as_pixel = Get(*cache, Program{1, vs.guest_words}, 0x1111);
  EXPECT_NE(as_pixel->shader, v->shader);
  // Each stage remembers its last record: asking again in turns gives each its own.
  EXPECT_EQ(Get(*cache, vs, 0x1111), v);
  EXPECT_EQ(Get(*cache, vs, 0x1111, 7), v2);
  EXPECT_EQ(Get(*cache, Program{1, vs.guest_words}, 0x1111), as_pixel);
  EXPECT_EQ(Get(*cache, vs, 0x1111, 7), v2);
  // The call before made v2 the last record of stage 0, and this one asks for the same hash and
  // modification. The null check has to come before that shortcut, or the remembered record would
  // be returned.
  EXPECT_EQ(cache->GetShader(0, nullptr, 4, 0x1111, 7), nullptr) << "no microcode, no shader";
  ASSERT_TRUE(WaitReady(v2));
  ASSERT_TRUE(WaitReady(as_pixel));
}

TEST_F(ShaderCacheTest, NullOrEmptyMicrocodeGivesNothing) {
  auto cache = NewCache();
  const uint32_t word = 0;
  EXPECT_EQ(cache->GetShader(0, nullptr, 4, 1, 0), nullptr);
  EXPECT_EQ(cache->GetShader(0, &word, 0, 1, 0), nullptr);
  // The three counts are unsigned, so a sum of zero means each of them is zero: a refused request
  // is neither a failure nor a pending compile.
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
  // There is no wait before this check, so the blob has to be read inside GetShader on the calling
  // thread and not handed to a worker.
  EXPECT_TRUE(r->IsFinal()) << "a disk hit is ready at once";
  EXPECT_EQ(r->dxbc, compiled);
  EXPECT_EQ(second->shaders_from_disk(), 1u);
  // A disk hit counts twice, once as served from disk and once as a good shader.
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
  // A file of zero bytes has the right name but no header, so it must count as a miss and not as a
  // shader with empty code.
  fs::resize_file(blobs[0], 0);
  auto second = NewCache();
  HostShader* r = Get(*second, vs, 5);
  ASSERT_TRUE(WaitReady(r));
  EXPECT_EQ(second->shaders_from_disk(), 0u);
  EXPECT_FALSE(r->dxbc.empty());
  // The new blob replaces the empty file under the same name, as the header followed by the
  // compiled bytes. The next line makes sure no temporary file stays behind in the folder.
  EXPECT_EQ(fs::file_size(blobs[0]), kShaderBlobHeaderSize + r->dxbc.size());
  EXPECT_TRUE(Files(CacheFolder(), ".tmp").empty());
}

// Damaged and foreign files in a blob's place: each is logged once, removed and compiled again,
// and the rewritten blob serves the next run from disk.
TEST_F(ShaderCacheTest, BlobsThatFailTheirHeaderAreRemovedAndCompiledAgain) {
  const Program vs = Corpus("vs_loops");
  std::vector<uint8_t> compiled;
  std::string good;
  {
    auto first = NewCache();
    HostShader* r = Get(*first, vs, 5);
    ASSERT_TRUE(WaitReady(r));
    compiled = r->dxbc;
  }
  auto blobs = Files(CacheFolder(), ".dxbc");
  ASSERT_EQ(blobs.size(), 1u);
  good = test::ReadFile(blobs[0]);
  // Returns a copy of the good file with one byte replaced; good itself stays intact for the other
  // cases and for the comparison at the end of each round.
  auto with = [&good](size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* name;
    std::string contents;
  };
  // The offsets follow the blob layout: byte 4 belongs to the version, byte 8 to the compiler's
  // identity, and the shader starts at kShaderBlobHeaderSize. A change to the header must be
  // carried over here, or a case would damage another field than its name says.
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() / 2)},
      {"cut inside the header", good.substr(0, 10)},
      {"one byte more", good + "x"},
      {"a flipped bit in the shader",
       with(kShaderBlobHeaderSize + 7, good[kShaderBlobHeaderSize + 7] ^ 0x10)},
      {"another version", with(4, static_cast<char>(good[4] + 1))},
      {"another compiler", with(8, static_cast<char>(good[8] ^ 0x01))},
      {"bare compiled bytes", std::string(compiled.begin(), compiled.end())},
      {"a foreign file", "not a shader at all, just some text in its place\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(blobs[0], c.contents);
    test::LogLines log("gpu");
    {
      auto cache = NewCache();
      HostShader* r = Get(*cache, vs, 5);
      // A second record with the same text finds the file again (or already its new blob).
      HostShader* again = Get(*cache, vs, 5, 1);
      ASSERT_TRUE(WaitReady(r));
      ASSERT_TRUE(WaitReady(again));
      EXPECT_EQ(r->dxbc, compiled);
      EXPECT_FALSE(again->dxbc.empty());
    }
    // Two records asked for this blob, but only the first finds the damaged file. One line is
    // expected because the file is removed or replaced before the second request can report it
    // again.
    EXPECT_EQ(log.Matching(blobs[0].string()).size(), 1u);
    // The whole file is compared, so the same shader must give the same blob on each run: a time
    // stamp or other changing value in the header would break this.
    EXPECT_EQ(test::ReadFile(blobs[0]), good);
    auto next = NewCache();
    HostShader* r = Get(*next, vs, 5);
    EXPECT_TRUE(r->IsFinal());
    EXPECT_EQ(next->shaders_from_disk(), 1u);
  }
}

// Special files in a blob's place are not read: a folder must not be taken for a file of
// 2^63 bytes, a named pipe with no writer must not hold the command thread, and a link to a
// device that never ends must not grow memory.
TEST_F(ShaderCacheTest, SpecialFilesInABlobsPlaceAreNotRead) {
  const Program ps = Corpus("ps_alu");
  std::string name;
  {
    auto first = NewCache();
    ASSERT_TRUE(WaitReady(Get(*first, ps, 9)));
    auto blobs = Files(CacheFolder(), ".dxbc");
    ASSERT_EQ(blobs.size(), 1u);
    name = blobs[0].string();
  }
  for (const char* kind : {"folder", "named pipe", "link to /dev/zero"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(name);
    // kind is a plain char pointer, and comparing it directly would compare addresses; the
    // string_view makes it a comparison of text.
    if (std::string_view(kind) == "folder") {
      // The inner folder keeps the outer one from being empty, so a plain remove cannot clear it.
      // The shader has to be compiled and served even if its blob cannot be stored.
      fs::create_directories(fs::path(name) / "inside");
    } else if (std::string_view(kind) == "link to /dev/zero") {
      fs::create_symlink("/dev/zero", name);
    } else {
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    }
    std::atomic<bool> done{false};
    std::atomic<bool> ready{false};
    // The cache runs on a thread of its own, so that an open which blocks on the pipe holds up
    // that thread and leaves this one free to notice after 20 seconds.
    std::thread command([&] {
      auto cache = NewCache();
      HostShader* r = Get(*cache, ps, 9);
      ready = WaitReady(r) && !r->dxbc.empty();
      done = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done) {
      ADD_FAILURE() << "the cache is held up by the " << kind;
      // Opening a pipe for writing without blocking succeeds only if a reader is there. That
      // releases a reader stuck in open, and the close then gives it end of file, so the join
      // below can return.
      int writer = open(name.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked reader go on
      if (writer >= 0) {
        close(writer);
      }
    }
    command.join();
    EXPECT_TRUE(ready);
  }
}

TEST_F(ShaderCacheTest, InvalidTranslationsFailAtOnceWithoutFiles) {
  ProgramBuilder b(ShaderType::kPixel);
  b.Exec({Alu(AluVectorOpcode::kOpcode31, Reg(1), {}),
          Move(Export(ResultTarget::kColorOutput, 0), R(1))},
         {.end = true});
  auto cache = NewCache();
  HostShader* r = Get(*cache, FromBuilder(b), 9);
  // The translator refuses the opcode, so nothing is queued: the record is final when GetShader
  // returns, without a wait, and neither a blob nor a dump folder appears.
  ASSERT_TRUE(r->IsFinal());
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
  // Searching backwards from position 0 can only match at the very start, so this asks whether
  // messages begins with the two lines; compiler output may follow them. The unsupported
  // instructions are reported but do not fail the shader, as the non-empty dxbc shows.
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
  // The text dump starts with the disassembly, hence the match at position 0, and then carries the
  // record's messages under an errors heading.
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
  // Blobs are named by the hash of the shader text, so another modification with the same text
  // could be served from the first cache's blob. Emptying the folder makes sure this request is
  // really compiled.
  fs::remove_all(CacheFolder());
  auto cache = NewCache();
  cache->set_dump_compiled(true);
  cache->set_dump_microcode(true);
  ASSERT_TRUE(WaitReady(Get(*cache, ps, 0x77, 0x2A)));
  // Dump names hold the hash padded to 16 hex digits and the modification in hex without padding,
  // so 0x77 and 0x2A give 0000000000000077_2A.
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
  // Read before any wait: the pass-through is found from the microcode during GetShader and does
  // not depend on the compile.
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
  // The capture ends before the workers are waited for, so both lines must be written during
  // GetShader, where the text is patched. The known shader is patched without a line of its own
  // being expected.
  const std::string err = testing::internal::GetCapturedStderr();
  // The error stream is the process's: other threads may write to it too, so each line is
  // looked for once rather than the whole text compared.
  for (const char* line :
       {"qel: smoke composite edges patched in another variant, ps "
        "0123456789ABCDEF\n",
        "qel: smoke composite shader patch did not apply, ps 54D68CBE314E9701\n"}) {
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // The first and the last match are at the same place, so the line was written exactly once.
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
  }
  // The shader whose patch did not apply is included: it must still compile.
  for (HostShader* r : {known, other, broken}) {
    ASSERT_TRUE(WaitReady(r));
    EXPECT_FALSE(r->dxbc.empty()) << "the patched text compiles:\n" << r->messages;
  }
  // The modification 31 << 7 is 0xF80, which gives the F80 in the name.
  const std::string patched = test::ReadFile(DumpFolder() + "/D2119A8BC0131E15_F80.ps.hlsl");
  EXPECT_NE(patched.find("      if (xe_qel_edge) {\n"), std::string::npos);
  EXPECT_NE(patched.find("        xe_r[4].x = xe_buv.x;\n        xe_r[4].y = xe_buv.y;\n"),
            std::string::npos)
      << patched;
  // The patch takes the place of both kills, so no discard is left. The unpatched text at the end
  // of the test still has one.
  EXPECT_EQ(patched.find("discard;"), std::string::npos);

  // Switched off, the known shader is left as translated.
  auto plain = std::make_unique<ShaderCache>((dir_ / "plain").string(), DumpFolder());
  plain->set_smoke_edges(false);
  plain->set_dump_compiled(true);
  testing::internal::CaptureStderr();
  // Both caches dump to the same folder. The modification 0x3 gives this dump a name of its own,
  // so the check below cannot pick up the patched text.
  HostShader* unpatched = Get(*plain, Composite(), kKnownComposite, 0x3);
  ASSERT_TRUE(WaitReady(unpatched));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string hlsl = test::ReadFile(DumpFolder() + "/D2119A8BC0131E15_3.ps.hlsl");
  EXPECT_EQ(hlsl.find("xe_qel_edge"), std::string::npos);
  EXPECT_NE(hlsl.find("discard;"), std::string::npos);
}

// Damaged blob files: cut, extended, bit-flipped, overwritten. None but the original decodes, and
// the original gives back its bytes.
TEST(ShaderBlobFuzz, OnlyTheBlobAsWrittenDecodes) {
  const test::FuzzPlan plan = test::FuzzPlanFromEnvironment(7, 3000);
  // All sizes, bytes and kinds of damage come from this one generator, so the same seed repeats
  // the same rounds in the same order.
  std::mt19937 rng(plan.seed);
  constexpr uint64_t kCompiler = 0x5EED5EED12345678ull;
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(test::DescribeRound(plan, round));
    std::vector<uint8_t> dxbc(1 + rng() % 600);
    for (uint8_t& b : dxbc)
      b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> file = EncodeShaderBlob(dxbc.data(), dxbc.size(), kCompiler);
    std::string damaged(file.begin(), file.end());
    switch (rng() % 5) {
      case 0:
        // The remainder is smaller than the size, so the file always loses at least one byte and
        // may become empty.
        damaged.resize(rng() % damaged.size());
        break;
      case 1:
        damaged.append(1 + rng() % 16, static_cast<char>(rng()));
        break;
      case 2:
        // Flips one to four bits. Two flips can hit the same bit and cancel out, which leaves the
        // file as it was.
        for (uint32_t n = 1 + rng() % 4; n > 0; --n)
          damaged[rng() % damaged.size()] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 3:
        for (char& c : damaged)
          c = static_cast<char>(rng());
        break;
      default:
        break;  // as written
    }
    std::vector<uint8_t> out;
    const ShaderBlobStatus status = DecodeShaderBlob(damaged, kCompiler, out);
    // Decided by the bytes and not by the kind of damage chosen, because flips that cancel out
    // give a file that must still decode.
    if (damaged == std::string(file.begin(), file.end())) {
      ASSERT_EQ(status, ShaderBlobStatus::kValid);
      ASSERT_EQ(out, dxbc);
      // The same intact bytes are refused under another compiler's identity, so blobs from an
      // older compiler are not reused.
      ASSERT_NE(DecodeShaderBlob(damaged, kCompiler + 1, out), ShaderBlobStatus::kValid);
    } else {
      ASSERT_NE(status, ShaderBlobStatus::kValid);
      // A refused blob must leave no partial bytes in the output.
      ASSERT_TRUE(out.empty());
    }
  }
}

// The same damage in the cache folder: every record ends with the compiled bytes, whatever was
// on disk.
TEST_F(ShaderCacheTest, DamagedBlobFilesNeverReachTheRenderer) {
  const Program vs = Corpus("vs_alu");
  std::vector<uint8_t> compiled;
  {
    auto first = NewCache();
    HostShader* r = Get(*first, vs, 3);
    ASSERT_TRUE(WaitReady(r));
    compiled = r->dxbc;
  }
  const fs::path blob = Files(CacheFolder(), ".dxbc").at(0);
  const std::string good = test::ReadFile(blob);
  const test::FuzzPlan plan = test::FuzzPlanFromEnvironment(11, 40);
  std::mt19937 rng(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(test::DescribeRound(plan, round));
    std::string damaged = good;
    if (rng() % 2) {
      // The new length runs from 0 to one less than the full size, so the empty file is covered as
      // well.
      damaged.resize(rng() % damaged.size());
    } else {
      damaged[rng() % damaged.size()] ^= static_cast<char>(1u << (rng() % 8));
    }
    test::WriteFile(blob, damaged);
    // Made anew in each round and destroyed at its end, so the damaged file is read from disk and
    // no earlier record can answer in its place.
    auto cache = NewCache();
    HostShader* r = Get(*cache, vs, 3);
    ASSERT_TRUE(WaitReady(r));
    // Holds whether the shader came from disk or was compiled again, which relies on the compiler
    // giving the same bytes for the same text.
    ASSERT_EQ(r->dxbc, compiled);
  }
}

}  // namespace
}  // namespace qel::gpu
