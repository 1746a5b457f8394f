// D3DCompile over glslang: stages, diagnostics, defines, register bindings and parallel use.
#include <d3dcompiler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Compiles small HLSL sources through D3DCompile and checks the status, the error text and the
// SPIR-V words that come back. Compile gathers one call into a Result that owns copies of both
// blobs, so most tests never handle a COM pointer. Two walkers, ExecutionModel and Bindings, read
// the module's instructions to confirm the stage and the resource slots. The tests that look at
// argument checks or reference counts call D3DCompile directly and release the blobs themselves.
struct Result {
  // Starts as a failure, so a Result that was never filled in cannot pass for a successful
  // compile.
  HRESULT hr = E_FAIL;
  std::vector<uint32_t> code;
  // Kept apart from the vector so that a returned but empty blob differs from no blob at all.
  bool has_code = false;
  std::string errors;
  bool has_errors = false;
};

// Passes the source with its length, so a string_view needs no terminator. Both blobs are copied
// and then released here, and either may be absent: has_code and has_errors record which ones came
// back. No include handler is given.
Result Compile(std::string_view source, const char* target, const char* entry = "main",
               const D3D_SHADER_MACRO* defines = nullptr) {
  Result r;
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  r.hr = D3DCompile(source.data(), source.size(), nullptr, defines, nullptr, entry, target,
                    D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &errors);
  if (code) {
    r.has_code = true;
    // SPIR-V is a stream of 32-bit words, so the byte size is divided by 4; 40 bytes become 10
    // words. The copy below uses the rounded size and so cannot overrun the vector.
    r.code.resize(code->GetBufferSize() / 4);
    std::memcpy(r.code.data(), code->GetBufferPointer(), r.code.size() * 4);
    code->Release();
  }
  if (errors) {
    r.has_errors = true;
    const char* text = static_cast<const char*>(errors->GetBufferPointer());
    size_t size = errors->GetBufferSize();
    EXPECT_GT(size, 0u);
    EXPECT_EQ(text[size - 1], '\0') << "messages are zero-terminated text";
    // Stops at the first terminator but never reads past the blob, which also keeps the trailing
    // zero out of the string.
    r.errors.assign(text, strnlen(text, size));
    errors->Release();
  }
  return r;
}

// First word of a SPIR-V module. It is compared as a whole word, so a module in the other byte
// order would not match.
constexpr uint32_t kSpirvMagic = 0x07230203u;

// The mask keeps the index inside the four constants: vertex 5 reads c[1].
constexpr std::string_view kVertex = R"(
cbuffer consts : register(b0) { float4 c[4]; };
struct VOut { float4 t : TEXCOORD0; float4 position : SV_Position; };
VOut main(uint id : SV_VertexID) {
  VOut o = (VOut)0;
  o.position = c[id & 3u];
  o.t = float4(float(id), 0.0, 0.0, 1.0);
  return o;
}
)";

// Contains an implicit-derivative sample and a discard, both tied to the pixel stage. Several
// tests reuse it as their known good source.
constexpr std::string_view kPixel = R"(
Texture2D tex0 : register(t0);
SamplerState smp0 : register(s0);
struct VOut { float4 t : TEXCOORD0; float4 position : SV_Position; };
float4 main(VOut i) : SV_Target0 {
  float4 v = tex0.Sample(smp0, i.t.xy);
  if (v.a < 0.5) { discard; }
  return v;
}
)";

// Expands one point into a four-vertex strip. For i from 0 to 3 the offsets are (0,0), (1,0),
// (0,1) and (1,1), which makes a unit square and uses up maxvertexcount exactly.
constexpr std::string_view kGeometry = R"(
struct V { float4 position : SV_Position; };
[maxvertexcount(4)]
void main(point V p[1], inout TriangleStream<V> strip) {
  [unroll] for (uint i = 0u; i < 4u; ++i) {
    V v = p[0];
    v.position.xy += float2(i & 1u, i >> 1);
    strip.Append(v);
  }
  strip.RestartStrip();
}
)";

// The execution model of the module's first OpEntryPoint.
int ExecutionModel(const std::vector<uint32_t>& spirv) {
  constexpr uint32_t kOpEntryPoint = 15;
  // The first five words are the module header; instructions start right after it.
  for (size_t i = 5; i < spirv.size();) {
    // The upper half of an instruction's first word is its length in words, that word included,
    // and the lower half is the opcode. 0x0005000F means five words of opcode 15.
    uint32_t count = spirv[i] >> 16;
    // A length of zero would never advance i, so a malformed module ends the walk instead of
    // looping forever.
    if (count == 0) {
      break;
    }
    if ((spirv[i] & 0xFFFF) == kOpEntryPoint && count > 1) {
      return static_cast<int>(spirv[i + 1]);
    }
    i += count;
  }
  // No execution model has this value, so a module without an entry point fails the comparison in
  // the test.
  return -1;
}

TEST(D3DCompile, ValidShadersOfEachStageGiveSpirvOfThatStage) {
  struct Case {
    std::string_view source;
    const char* target;
    // SPIR-V numbers Vertex 0, Geometry 3 and Fragment 4.
    int model;  // SPIR-V execution model
  } cases[] = {{kVertex, "vs_5_1", 0}, {kPixel, "ps_5_1", 4}, {kGeometry, "gs_5_1", 3}};
  for (const Case& c : cases) {
    Result r = Compile(c.source, c.target);
    EXPECT_EQ(r.hr, S_OK) << c.target << ": " << r.errors;
    ASSERT_TRUE(r.has_code) << c.target;
    // Guarantees at least one word past the header before the words are examined.
    ASSERT_GT(r.code.size(), 5u);
    EXPECT_EQ(r.code[0], kSpirvMagic) << c.target;
    EXPECT_EQ(ExecutionModel(r.code), c.model) << c.target;
  }
}

// Compiles the same body for two stages. It must fail as a vertex shader and pass as a pixel
// shader, which shows that the stage, and not a mistake in the body, causes the failure.
TEST(D3DCompile, PixelOnlyOperationsFailInOtherStages) {
  struct Case {
    const char* name;
    std::string_view body;
  } cases[] = {
      {"Sample", "return tex0.Sample(smp0, p.xy);"},
      {"derivative", "return ddx_coarse(p);"},
      {"lod", "return tex0.CalculateLevelOfDetailUnclamped(smp0, p.xy).xxxx;"},
      {"discard", "if (p.x > 0.0) { discard; } return p;"},
  };
  for (const Case& c : cases) {
    std::string source =
        "Texture2D tex0 : register(t0);\nSamplerState smp0 : register(s0);\n"
        "float4 main(float4 p : TEXCOORD0) : SV_Position {\n  " +
        std::string(c.body) + "\n}\n";
    Result vs = Compile(source, "vs_5_1");
    EXPECT_TRUE(FAILED(vs.hr)) << c.name;
    EXPECT_FALSE(vs.has_code) << c.name;
    // The message has to name the target, so that a reader can tell which stage rejected the
    // operation.
    EXPECT_NE(vs.errors.find("vs_5_1"), std::string::npos) << c.name << ": " << vs.errors;
    std::string pixel = source;
    // 11 is the length of SV_Position. The name occurs once in the source, as the return semantic,
    // so only that is changed.
    pixel.replace(pixel.find("SV_Position"), 11, "SV_Target0");
    EXPECT_EQ(Compile(pixel, "ps_5_1").hr, S_OK) << c.name;
  }
  // SampleLevel states its mip level and needs no derivatives, so sampling as such must remain
  // possible in a vertex shader.
  EXPECT_EQ(Compile("Texture2D t : register(t0);\nSamplerState s : register(s0);\n"
                    "float4 main(float4 p : TEXCOORD0) : SV_Position {\n"
                    "  return t.SampleLevel(s, p.xy, 0.0);\n}\n",
                    "vs_5_1")
                .hr,
            S_OK);
}

TEST(D3DCompile, SyntaxAndTypeErrorsComeBackInTheErrorBlob) {
  struct Case {
    const char* name;
    std::string_view source;
    const char* expect;
  } cases[] = {
      {"syntax", "float4 main() : SV_Target0 {\n  return float4(1.0, 0.0, 0.0, 1.0)\n}\n", "3"},
      {"undeclared", "float4 main() : SV_Target0 {\n  return xe_nothing;\n}\n", "xe_nothing"},
      {"type",
       "struct S { float a; };\nfloat4 main() : SV_Target0 {\n  S s = (S)0;\n"
       "  return s.a.xyzw + s;\n}\n",
       "4"},
  };
  for (const Case& c : cases) {
    Result r = Compile(c.source, "ps_5_1");
    EXPECT_TRUE(FAILED(r.hr)) << c.name;
    EXPECT_FALSE(r.has_code) << c.name;
    ASSERT_TRUE(r.has_errors) << c.name;
    // This and the next check are plain substring searches, so wording may change as long as the
    // severity word and the line or name remain.
    EXPECT_NE(r.errors.find("ERROR"), std::string::npos) << c.name << ": " << r.errors;
    EXPECT_NE(r.errors.find(c.expect), std::string::npos) << c.name << ": " << r.errors;
  }
}

TEST(D3DCompile, MissingEntryPointAndBadArgumentsFail) {
  // kPixel defines main and no function called ps; the message must quote the name that was asked
  // for.
  Result no_entry = Compile(kPixel, "ps_5_1", "ps");
  EXPECT_TRUE(FAILED(no_entry.hr));
  EXPECT_FALSE(no_entry.has_code);
  EXPECT_NE(no_entry.errors.find("'ps'"), std::string::npos) << no_entry.errors;
  // Unsupported targets count as bad arguments, with E_INVALIDARG, and still produce a message.
  // The next check applies the same code to an older shader model of a supported stage.
  Result bad_target = Compile(kPixel, "cs_5_1");
  EXPECT_EQ(bad_target.hr, E_INVALIDARG);
  EXPECT_NE(bad_target.errors.find("cs_5_1"), std::string::npos);
  EXPECT_EQ(Compile(kPixel, "ps_4_0").hr, E_INVALIDARG);

  ID3DBlob* code = nullptr;
  // A null source with a nonzero length must be refused before it is read, and the output pointer
  // must remain null.
  EXPECT_EQ(
      D3DCompile(nullptr, 10, nullptr, nullptr, nullptr, "main", "ps_5_1", 0, 0, &code, nullptr),
      E_INVALIDARG);
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(D3DCompile(kPixel.data(), kPixel.size(), nullptr, nullptr, nullptr, "main", "ps_5_1", 0,
                       0, nullptr, nullptr),
            E_INVALIDARG);
  // Without an error blob to fill, a compile still works.
  EXPECT_EQ(D3DCompile(kPixel.data(), kPixel.size(), nullptr, nullptr, nullptr, "main", "ps_5_1", 0,
                       0, &code, nullptr),
            S_OK);
  // Fatal, because the release below needs a real blob.
  ASSERT_NE(code, nullptr);
  code->Release();
}

TEST(D3DCompile, DefinesApply) {
  constexpr std::string_view source =
      "float4 main() : SV_Target0 {\n"
      "#if VARIANT == 3\n"
      "  return float4(SCALE, 0.0, 0.0, 1.0);\n"
      "#elif defined(FLAG_ONLY)\n"
      "  return float4(FLAG_ONLY, 0.0, 0.0, 1.0);\n"
      "#else\n"
      "  not a statement;\n"
      "#endif\n"
      "}\n";
  // Without macros VARIANT counts as 0 in the #if and FLAG_ONLY is undefined, so the #else branch
  // is compiled and its text is not valid HLSL.
  EXPECT_TRUE(FAILED(Compile(source, "ps_5_1").hr));
  // The array carries no length; the entry with two null pointers ends it.
  D3D_SHADER_MACRO variant[] = {{"VARIANT", "3"}, {"SCALE", "0.5"}, {nullptr, nullptr}};
  Result r = Compile(source, "ps_5_1", "main", variant);
  EXPECT_EQ(r.hr, S_OK) << r.errors;
  // A null definition must act as a usable value, not as empty text: the branch expands to
  // float4(FLAG_ONLY, 0.0, ...), and an empty first argument would be a syntax error.
  D3D_SHADER_MACRO flag[] = {{"FLAG_ONLY", nullptr}, {nullptr, nullptr}};
  r = Compile(source, "ps_5_1", "main", flag);
  EXPECT_EQ(r.hr, S_OK) << r.errors;
  // A macro name cannot smuggle in a directive of its own.
  D3D_SHADER_MACRO hostile[] = {{"X 1\n#define VARIANT", "3"}, {nullptr, nullptr}};
  EXPECT_EQ(Compile(source, "ps_5_1", "main", hostile).hr, E_INVALIDARG);
}

// Collects (set, binding) of every decorated id of a SPIR-V module.
std::vector<std::pair<uint32_t, uint32_t>> Bindings(const std::vector<uint32_t>& spirv) {
  constexpr uint32_t kOpDecorate = 71, kBinding = 33, kDescriptorSet = 34;
  // Set and binding arrive as separate decorations of the same id, in no order to rely on, so they
  // are gathered first and joined after the walk.
  std::vector<std::pair<uint32_t, int64_t>> set_of, binding_of;
  for (size_t i = 5; i < spirv.size();) {
    uint32_t count = spirv[i] >> 16, op = spirv[i] & 0xFFFF;
    if (count == 0) {
      break;
    }
    // The words are opcode and length, target id, decoration and its value. Decorations without a
    // value are only three words long and must be skipped.
    if (op == kOpDecorate && count >= 4) {
      if (spirv[i + 2] == kDescriptorSet) {
        set_of.push_back({spirv[i + 1], spirv[i + 3]});
      } else if (spirv[i + 2] == kBinding) {
        binding_of.push_back({spirv[i + 1], spirv[i + 3]});
      }
    }
    i += count;
  }
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (auto [id, binding] : binding_of) {
    // An id with a binding but no set decoration is reported in set 0. An id that has only a set
    // is left out, because the join starts from the bindings.
    uint32_t set = 0;
    for (auto [sid, s] : set_of) {
      if (sid == id) {
        set = static_cast<uint32_t>(s);
      }
    }
    out.push_back({set, static_cast<uint32_t>(binding)});
  }
  return out;
}

TEST(D3DCompile, RegisterAndSpaceBindingsReachTheShader) {
  // Leaves out the space on a and writes space0 on b, so both spellings must land in set 0. All
  // five resources feed the returned colour, so none is dropped as unused.
  constexpr std::string_view source = R"(
cbuffer a : register(b0) { float4 ca[2]; };
cbuffer b : register(b1, space0) { uint4 cb[2]; };
ByteAddressBuffer memory : register(t0, space1);
Texture2D tex5 : register(t5);
SamplerState smp5 : register(s5);
float4 main(float4 p : SV_Position) : SV_Target0 {
  uint w = memory.Load(cb[0].x & ~3u);
  return ca[1] * asfloat(w) + tex5.Sample(smp5, p.xy);
}
)";
  Result r = Compile(source, "ps_5_1");
  ASSERT_EQ(r.hr, S_OK) << r.errors;
  auto bindings = Bindings(r.code);
  auto has = [&](uint32_t set, uint32_t binding) {
    for (auto b : bindings) {
      if (b.first == set && b.second == binding) {
        return true;
      }
    }
    return false;
  };
  // Space M is set M; the binding is the register plus its class's base (b 0, t 256, s 512,
  // u 768) plus the pixel stage's base 1024, so t5 and s5 do not meet.
  EXPECT_TRUE(has(0, 1024));
  EXPECT_TRUE(has(0, 1025));
  EXPECT_TRUE(has(1, 1280)) << "t0, space1";
  EXPECT_TRUE(has(0, 1285)) << "t5";
  EXPECT_TRUE(has(0, 1541)) << "s5";
}

TEST(D3DCompile, EachStageHasItsOwnBindings) {
  constexpr std::string_view source = R"(
cbuffer a : register(b3) { float4 ca; };
float4 main() : SV_Position { return ca; }
)";
  Result r = Compile(source, "vs_5_1");
  ASSERT_EQ(r.hr, S_OK) << r.errors;
  auto bindings = Bindings(r.code);
  // The vertex stage has base 0, so b3 stays at binding 3; in a pixel shader the same register
  // would be 1027.
  EXPECT_NE(std::find(bindings.begin(), bindings.end(), std::pair<uint32_t, uint32_t>{0, 3}),
            bindings.end());
}

TEST(D3DCompile, UnorderedAccessRegistersTakeTheirOwnBindings) {
  constexpr std::string_view source = R"(
RWByteAddressBuffer out0 : register(u2);
ByteAddressBuffer in0 : register(t2);
float4 main(float4 p : SV_Position) : SV_Target0 {
  out0.Store(0, in0.Load(0));
  return p;
}
)";
  Result r = Compile(source, "ps_5_1");
  ASSERT_EQ(r.hr, S_OK) << r.errors;
  auto bindings = Bindings(r.code);
  // u2 is 768 + 2 = 770 and t2 is 256 + 2 = 258, each on top of the pixel base of 1024. Register 2
  // of both classes therefore gives two separate bindings, 1794 and 1282.
  EXPECT_NE(
      std::find(bindings.begin(), bindings.end(), std::pair<uint32_t, uint32_t>{0, 1024 + 770}),
      bindings.end());
  EXPECT_NE(
      std::find(bindings.begin(), bindings.end(), std::pair<uint32_t, uint32_t>{0, 1024 + 258}),
      bindings.end());
}

// Only acceptance is checked: non-uniform indexing, an unclamped level of detail, coarse
// derivatives and f16tof32 on a whole vector must all compile.
TEST(D3DCompile, IntrinsicsOfShaderModel51) {
  constexpr std::string_view source = R"(
Texture2D tex[4] : register(t0);
SamplerState smp : register(s0);
cbuffer c : register(b0) { uint index; };
float4 main(float4 p : SV_Position) : SV_Target0 {
  float4 v = tex[NonUniformResourceIndex(index & 3u)].Sample(smp, p.xy);
  float l = tex[0].CalculateLevelOfDetailUnclamped(smp, p.xy);
  return v + f16tof32(uint4(1u, 2u, 3u, 4u)) + float4(ddx_coarse(p.x), ddy_coarse(p.y), l, 0.0);
}
)";
  Result r = Compile(source, "ps_5_1");
  EXPECT_EQ(r.hr, S_OK) << r.errors;
}

// Constructs of the renderer's own shaders: multisampled loads per sample, depth output, integer
// textures, a structured buffer in another space and a geometry shader that expands triangles.
TEST(D3DCompile, RendererShaderConstructs) {
  // Register t0 is used twice, in space 0 and in space 1, which is legal because the spaces are
  // separate. Reading SV_SampleIndex makes the shader run per sample, and the mask 2047 keeps the
  // owner index within 2048 entries.
  constexpr std::string_view transfer = R"(
Texture2DMS<float4> src_ms : register(t0);
Texture2D<uint2> stencil : register(t1);
StructuredBuffer<uint> owners : register(t0, space1);
cbuffer c : register(b0) { uint dst_base; uint owner_id; float scale; int dest_x; };
struct Out { float4 color : SV_Target0; float depth : SV_Depth; };
Out main(float4 p : SV_Position, uint k : SV_SampleIndex) {
  Out o = (Out)0;
  int2 q = int2(p.xy) - int2(dest_x, 0);
  if (owners[(dst_base + uint(q.x)) & 2047u] != owner_id) { discard; }
  o.color = src_ms.Load(q, int(k)) * scale;
  o.depth = float(stencil.Load(int3(q, 0)).g & 0xFFu) / 255.0;
  return o;
}
)";
  // Completes a rectangle from three corners as v1 + v2 - v0: with (0,0), (1,0) and (0,1) the
  // fourth corner is (1,1). Only the position is recomputed, so the last vertex keeps the texture
  // coordinate of v[2].
  constexpr std::string_view rect_list = R"(
struct V { float4 position : SV_Position; float4 t : TEXCOORD0; };
[maxvertexcount(4)]
void main(triangle V v[3], inout TriangleStream<V> strip) {
  V a = v[0]; strip.Append(a);
  a = v[1]; strip.Append(a);
  a = v[2]; strip.Append(a);
  a.position = v[1].position + v[2].position - v[0].position;
  strip.Append(a);
  strip.RestartStrip();
}
)";
  D3D_SHADER_MACRO variant[] = {{"SRC_MS", "1"}, {nullptr, nullptr}};
  Result ps = Compile(transfer, "ps_5_1", "main", variant);
  EXPECT_EQ(ps.hr, S_OK) << ps.errors;
  Result gs = Compile(rect_list, "gs_5_1");
  EXPECT_EQ(gs.hr, S_OK) << gs.errors;
}

TEST(D3DCompile, CompilesFromSeveralThreadsAtOnce) {
  // Compiled before the threads start, so they can all read it without a lock.
  Result reference = Compile(kPixel, "ps_5_1");
  ASSERT_EQ(reference.hr, S_OK);
  constexpr int kThreads = 6, kRounds = 8;
  // Each thread writes its own int and the totals are read after the joins, so no lock is needed.
  // A vector<bool> would pack the flags into shared words and break that.
  std::vector<int> ok(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because t changes while the threads run. The
    // remaining captures are references and stay valid until the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The parity of i + t alternates the stages, so neighbouring threads compile different
        // shaders in the same round.
        Result r = Compile((i + t) % 2 ? kPixel : kVertex, (i + t) % 2 ? "ps_5_1" : "vs_5_1");
        // A failing compile follows each good one, so errors left over in shared state would show
        // up in a later round.
        Result bad = Compile("float4 main() : SV_Target0 { return oops; }", "ps_5_1");
        // A round counts only if the good compile passes, the bad one fails with a message, and
        // pixel output equals the reference word for word. Vertex rounds check the status alone.
        if (r.hr == S_OK && FAILED(bad.hr) && bad.has_errors &&
            ((i + t) % 2 == 0 || r.code == reference.code)) {
          ++ok[t];
        }
      }
    });
  }
  // Every thread must be joined before the vector goes away; destroying a joinable std::thread
  // terminates the program.
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(ok[t], kRounds) << "thread " << t;
  }
}

// Follows the count through the calls: 1 after the compile, 2 after AddRef, 3 after the successful
// QueryInterface. The failed query adds nothing, so three releases return 2, 1 and 0.
TEST(D3DCompile, BlobsAreReferenceCounted) {
  ID3DBlob* code = nullptr;
  ASSERT_EQ(D3DCompile(kPixel.data(), kPixel.size(), nullptr, nullptr, nullptr, "main", "ps_5_1", 0,
                       0, &code, nullptr),
            S_OK);
  EXPECT_EQ(code->AddRef(), 2u);
  const GUID blob_iid = {
      0x8BA5FB08, 0x5195, 0x40E2, {0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02}};
  // Differs from the blob's id in the first field only, so a comparison that ignored that field
  // would wrongly accept it.
  const GUID other_iid = {
      0x12345678, 0x5195, 0x40E2, {0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02}};
  void* same = nullptr;
  EXPECT_EQ(code->QueryInterface(blob_iid, &same), S_OK);
  EXPECT_EQ(same, code);
  EXPECT_EQ(code->QueryInterface(other_iid, &same), E_NOINTERFACE);
  // The pointer still held the blob from the query before, so this shows that a failed query
  // clears it.
  EXPECT_EQ(same, nullptr);
  EXPECT_EQ(code->Release(), 2u);
  EXPECT_EQ(code->Release(), 1u);
  EXPECT_EQ(code->Release(), 0u);
}

}  // namespace
