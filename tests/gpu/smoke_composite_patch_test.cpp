// The smoke-composite patch over text shaped like the translator's output for the composite.
#include "gpu/shaders/smoke_composite_patch.h"

#include <gtest/gtest.h>

#include <string>

namespace qel::gpu {
namespace {

// The two hashes drive the reporting tests. With kKnownHash a successful patch is quiet and a
// failed one is reported; with kOtherHash it is the other way round.
constexpr uint64_t kKnownHash = 0x77367CE8B9DE1A63ull;
constexpr uint64_t kOtherHash = 0x0123456789ABCDEFull;

// One texture-fetch block. The texture number goes into three places, the texture, its sampler and
// its info entry, so a block stays consistent for any number. xe_uv takes xe_tc.xy, so the first
// two swizzle letters name the components that hold the coordinate: "zxxx" reads u from z and v
// from x.
std::string Fetch(int texture, const std::string& reg = "xe_r[1]",
                  const std::string& swizzle = "xyyy", const char* method = ".Sample(") {
  return "     {\n"
         "      float4 xe_tc = (" +
         reg + "." + swizzle +
         ");\n"
         "      float2 xe_uv = xe_tc.xy;\n"
         "       {\n"
         "        float4 xe_store0 = xe_tex_post(xe_tex" +
         std::to_string(texture) + method + "xe_smp" + std::to_string(texture) +
         ", xe_uv), xe_tex_info[" + std::to_string(texture) +
         "]);\n"
         "        xe_r[2].x = xe_store0.x;\n"
         "      }\n"
         "    }\n";
}

// One kill block. The literal before the operand already ends in an opening parenthesis, so
// substr(1) drops the one that `other` begins with and the braces and parentheses stay balanced.
// `other` must not be empty, since substr(1) would throw.
std::string Kill(const std::string& other = "(xe_r[2].xxxx)") {
  return "     {\n"
         "      bool xe_kill = any((xe_c[255].xxxx) > (" +
         other.substr(1) +
         ");\n"
         "      if (xe_kill) {\n"
         "        discard;\n"
         "      }\n"
         "      float4 xe_vec = float(xe_kill).xxxx;\n"
         "    }\n";
}

// Leaves two braces open, those of main and of the xe_pc test, which kEpilogue closes. It also
// holds the xe_result line after which the patch declares its flag.
constexpr const char* kPrologue =
    "struct XePixelOut {\n  float4 c0 : SV_Target0;\n};\n"
    "XePixelOut main(XeVertexOut xe_in, bool xe_front_face : SV_IsFrontFace) {\n"
    "  XePixelOut xe_result = (XePixelOut)0;\n"
    "  if (xe_pc <= 0u) {\n";
constexpr const char* kEpilogue = "  }\n  return xe_result;\n}\n";

// E = 3 (half-resolution depth, four samples), G = 5, then X = 1 and H = 2 after the second kill.
struct Composite {
  // Texture 3 has to appear four times and exactly one other texture may join it here; several of
  // the mismatch cases below break this count.
  std::string before = Fetch(3) + Fetch(3) + Fetch(5) + Fetch(3) + Fetch(3);
  std::string kill1 = Kill();
  // Empty in the good shape. It exists so that a case can slip a fetch in between the two kills.
  std::string between;
  std::string kill2 = Kill("(xe_r[3].xxxx)");
  // The first fetch reads its coordinate from z and x rather than x and y, so a patch that wrote
  // to fixed components would fail the test for the moved coordinate.
  std::string after = Fetch(1, "xe_r[4]", "zxxx") + Fetch(2);

  std::string Text() const {
    return kPrologue + before + kill1 + between + kill2 + after + kEpilogue;
  }
};

TEST(SmokeCompositePatch, AppliesToTheCompositeShape) {
  std::string text = Composite().Text();
  // The patch edits the string in place, so the checks below read the same variable that was
  // passed in.
  ASSERT_EQ(ApplySmokeCompositePatch(text), SmokePatchResult::kApplied);
  EXPECT_EQ(text.find("discard;"), std::string::npos) << "both discards are replaced";
  EXPECT_NE(text.find("  XePixelOut xe_result = (XePixelOut)0;\n  bool xe_qel_edge = false;\n"),
            std::string::npos);
  // One flag line is expected for each kill. The second search starts one character past the first
  // hit, so it can't find the same line again.
  size_t first = text.find("      xe_qel_edge = xe_qel_edge || xe_kill;\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("      xe_qel_edge = xe_qel_edge || xe_kill;\n", first + 1),
            std::string::npos);
  EXPECT_NE(text.find("float2 xe_fs = xe_tex_size[5].xy, xe_hs = xe_tex_size[3].xy;"),
            std::string::npos);
  EXPECT_NE(text.find("xe_tex_post(xe_tex5.Load(int3(int2(xe_fp), 0)), xe_tex_info[5]).x;"),
            std::string::npos);
  EXPECT_NE(text.find("xe_tex_post(xe_tex3.Load(int3(xe_t, 0)), xe_tex_info[3]).x - xe_full"),
            std::string::npos);
  // The coordinate of the fetch after the second kill is moved: register 4, components z, x.
  const size_t moved = text.find("        xe_r[4].z = xe_buv.x;\n        xe_r[4].x = xe_buv.y;\n");
  ASSERT_NE(moved, std::string::npos);
  const size_t fetch = text.find("float4 xe_tc = (xe_r[4].zxxx);");
  EXPECT_LT(moved, fetch) << "the new block comes right before that fetch";
  // Position fetch - 7 is the newline after the fetch block's own opening brace, so rfind gives
  // the closing brace line just before that block. Both searches agreeing means nothing stands
  // between the inserted block and the fetch.
  EXPECT_EQ(text.find("    }\n     {\n      float4 xe_tc = (xe_r[4].zxxx);"),
            text.rfind("    }\n", fetch - 7));
  // Braces stay balanced.
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::count(text.begin(), text.end(), '}'));
}

TEST(SmokeCompositePatch, NotACandidateIsLeftAloneSilently) {
  // None of these texts has a kill block. They must come back as kNotCandidate rather than
  // kFailed, and without a message even under the known hash, which does report failures.
  for (std::string text :
       {std::string(), std::string("short"), std::string(kPrologue) + Fetch(1) + kEpilogue}) {
    const std::string before = text;
    testing::internal::CaptureStderr();
    EXPECT_EQ(PatchSmokeCompositeShader(text, kKnownHash), SmokePatchResult::kNotCandidate);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(text, before);
  }
}

TEST(SmokeCompositePatch, EveryMismatchLeavesTheTextUnchanged) {
  struct Case {
    const char* name;
    Composite shape;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh good Composite and applies one edit, so a failure points to that
  // edit alone. The whole text is compared afterwards, because a patch that gives up halfway must
  // not leave part of its work behind.
  auto add = [&](const char* name, auto edit) {
    Composite c;
    edit(c);
    cases.push_back({name, c});
  };
  add("one kill only", [](Composite& c) { c.kill2 = ""; });
  add("three kills", [](Composite& c) { c.after += Kill(); });
  add("discard before the first kill",
      [](Composite& c) { c.before += "      if (xe_r[0].x > 0.0) { discard; }\n"; });
  add("no texture sampled four times", [](Composite& c) { c.before = Fetch(3) + Fetch(5); });
  add("two other textures before the kills", [](Composite& c) { c.before += Fetch(6); });
  add("other texture between the kills", [](Composite& c) { c.between = Fetch(6); });
  add("three fetches after", [](Composite& c) { c.after += Fetch(7); });
  // Texture 5 is already the one sampled once before the kills, so it can't also serve as the
  // first texture after them.
  add("smoke texture equals the full-resolution one",
      [](Composite& c) { c.after = Fetch(5, "xe_r[4]", "zxxx") + Fetch(2); });
  add("two-digit texture", [](Composite& c) { c.after = Fetch(1, "xe_r[4]", "zxxx") + Fetch(12); });
  add("no discard after the second kill", [](Composite& c) {
    c.kill2 = "     {\n      bool xe_kill = any((xe_c[255].xxxx) > (xe_r[3].xxxx));\n    }\n";
  });
  // With "zz" both coordinate parts would be written to component z, and the second write would
  // overwrite the first.
  add("same component twice",
      [](Composite& c) { c.after = Fetch(1, "xe_r[4]", "zzxx") + Fetch(2); });
  add("component that is not one", [](Composite& c) {
    c.after = "     {\n      float4 xe_tc = (xe_r[4]);\n    }\n" + Fetch(1) + Fetch(2);
  });
  add("coordinate not from a register",
      [](Composite& c) { c.after = Fetch(1, "xe_c[4]", "zxxx") + Fetch(2, "xe_c[5]"); });
  add("relative register too long", [](Composite& c) {
    c.after = Fetch(1, "xe_r[clamp(4 + xe_aL.x, 0, 63)]", "zxxx") + Fetch(2);
  });
  for (Case& c : cases) {
    std::string text = c.shape.Text();
    const std::string before = text;
    EXPECT_EQ(ApplySmokeCompositePatch(text), SmokePatchResult::kFailed) << c.name;
    EXPECT_EQ(text, before) << c.name;
  }
  // Without the pixel shader's result line there is nowhere to declare the flag.
  std::string text = Composite().Text();
  // Only the two spaces of indentation are removed. That is enough to make the patch fail, so the
  // line is matched together with its indentation.
  text.replace(text.find("  XePixelOut xe_result"), 2, "");
  const std::string before = text;
  EXPECT_EQ(ApplySmokeCompositePatch(text), SmokePatchResult::kFailed);
  EXPECT_EQ(text, before);
}

TEST(SmokeCompositePatch, ReportsOnTheErrorStream) {
  std::string text = Composite().Text();
  testing::internal::CaptureStderr();
  EXPECT_EQ(PatchSmokeCompositeShader(text, kKnownHash), SmokePatchResult::kApplied);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the known shader patches quietly";

  // The text is built anew because the previous call has already patched it.
  text = Composite().Text();
  testing::internal::CaptureStderr();
  EXPECT_EQ(PatchSmokeCompositeShader(text, kOtherHash), SmokePatchResult::kApplied);
  // The hash is printed as 16 upper-case hex digits with its leading zero kept.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qel: smoke composite edges patched in another variant, ps 0123456789ABCDEF\n");

  Composite broken;
  broken.kill2 = "";
  text = broken.Text();
  testing::internal::CaptureStderr();
  EXPECT_EQ(PatchSmokeCompositeShader(text, kKnownHash), SmokePatchResult::kFailed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qel: smoke composite shader patch did not apply, ps 77367CE8B9DE1A63\n");

  text = broken.Text();
  testing::internal::CaptureStderr();
  EXPECT_EQ(PatchSmokeCompositeShader(text, kOtherHash), SmokePatchResult::kFailed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "other shaders fail quietly";
}

}  // namespace
}  // namespace qel::gpu
