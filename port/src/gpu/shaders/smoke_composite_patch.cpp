// The patch works on the translator's own text: the composite samples the half-resolution depth
// four times and the full-resolution depth once before its first kill test, then the two smoke
// textures after the second, and its second kill guards the fetch whose coordinate is moved.
#include "gpu/shaders/smoke_composite_patch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace qel::gpu {
namespace {

constexpr std::string_view kKill = "bool xe_kill = any((xe_c[255].xxxx) > (";
constexpr std::string_view kDiscard = "      if (xe_kill) {\n        discard;\n      }\n";
constexpr std::string_view kResultLine = "  XePixelOut xe_result = (XePixelOut)0;\n";
// Ors into the flag, so a pixel that fails the first test stays marked when it passes the second.
// The pixel lives on to be shaded, and the block inserted later moves its coordinate.
constexpr std::string_view kEdgeLine = "      xe_qel_edge = xe_qel_edge || xe_kill;\n";
constexpr std::string_view kEdgeDeclaration = "  bool xe_qel_edge = false;\n";
constexpr std::string_view kTexCoord = "float4 xe_tc = (xe_r[";
constexpr std::string_view kBlockStart = "     {\n";
// The length of kKill: shorter text cannot hold a kill test.
constexpr size_t kMinimumLength = 39;
constexpr size_t npos = std::string::npos;

// The searches match exactly, so a changed space or line break in either text stops the build
// here.
static_assert(kDiscard.size() == 46 && kResultLine.size() == 40);

// Used for reporting alone; whether a shader is patched depends on its text.
constexpr uint64_t kKnownHashes[] = {0xD2119A8BC0131E15ull, 0x77367CE8B9DE1A63ull,
                                     0x54D68CBE314E9701ull, 0xBA8C9B775BF75A77ull};

// Texture numbers d of every "xe_tex<d>.Sample(" starting in [begin, end), in text order.
std::vector<int> SampleList(std::string_view text, size_t begin, size_t end) {
  std::vector<int> list;
  constexpr std::string_view kTex = "xe_tex", kSample = ".Sample(";
  for (size_t p = text.find(kTex, begin); p != npos && p < end; p = text.find(kTex, p + 1)) {
    const size_t digit = p + kTex.size();
    // One digit directly before ".Sample(" is accepted: "xe_tex3.Sample(" gives 3, while
    // "xe_tex12.Sample(" and "xe_tex_info" are passed over.
    if (digit < text.size() && text[digit] >= '0' && text[digit] <= '9' &&
        text.substr(digit + 1, kSample.size()) == kSample) {
      list.push_back(text[digit] - '0');
    }
  }
  return list;
}

bool IsComponent(char c) {
  return c == 'x' || c == 'y' || c == 'z' || c == 'w';
}

}  // namespace

bool IsKnownSmokeCompositeShader(uint64_t ucode_hash) {
  return std::find(std::begin(kKnownHashes), std::end(kKnownHashes), ucode_hash) !=
         std::end(kKnownHashes);
}

// The checks read a view of hlsl and the edits go to a copy, so a failed return at any point
// leaves the caller's string as it was.
SmokePatchResult ApplySmokeCompositePatch(std::string& hlsl) {
  const std::string_view text = hlsl;
  if (text.size() < kMinimumLength || text.find(kKill) == npos) {
    return SmokePatchResult::kNotCandidate;
  }
  const size_t o = text.find(kKill);
  const size_t v = text.find(kKill, o + 1);
  // Exactly two kill tests are required, at o and v; they split the text into the three ranges
  // searched below.
  if (v == npos || text.find(kKill, v + 1) != npos) {
    return SmokePatchResult::kFailed;
  }
  const size_t first_discard = text.find("discard;");
  if (first_discard != npos && first_discard < o) {
    return SmokePatchResult::kFailed;
  }

  // Textures: E, the half-resolution depth, sampled four times before the first kill; G, the
  // full-resolution depth, the one other texture before the second kill; X and H after it.
  const std::vector<int> s0 = SampleList(text, 0, o);
  const std::vector<int> s1 = SampleList(text, o, v);
  const std::vector<int> s2 = SampleList(text, v, text.size());
  int e = -1;
  for (auto it = s0.rbegin(); it != s0.rend(); ++it) {
    if (std::count(s0.begin(), s0.end(), *it) == 4) {
      e = *it;
      break;
    }
  }
  if (e < 0) {
    return SmokePatchResult::kFailed;
  }
  std::vector<int> t;
  std::copy_if(s0.begin(), s0.end(), std::back_inserter(t), [e](int d) { return d != e; });
  t.insert(t.end(), s1.begin(), s1.end());
  // For example, samples 1 1 1 1 0 before the first kill and none before the second give e = 1 and
  // t = {0}. The full-resolution sample may also lie between the kills.
  if (t.size() != 1 || t[0] == e || s2.size() != 2) {
    return SmokePatchResult::kFailed;
  }
  const int g = t[0], x = s2[0], h = s2[1];
  if (x == h || x == g || x == e || h == g || h == e) {
    return SmokePatchResult::kFailed;
  }

  const size_t y = text.find(kDiscard, o);
  const size_t z = text.find(kDiscard, v);
  const size_t r = text.find(kResultLine);

  // The texture coordinate of the fetch after the second kill, and the start of its block.
  bool coordinate_ok = false;
  std::string reg;
  char c0 = 0, c1 = 0;
  size_t block = npos;
  const size_t b = text.find(kTexCoord, v);
  if (b != npos) {
    // Skips "float4 xe_tc = (" to reach the register name. "xe_r[3].xy" then gives reg "xe_r[3]",
    // c0 'x' and c1 'y'; the limit of 8 leaves room for a three-digit index.
    const size_t reg_begin = b + 16;
    const size_t q = text.find("].", reg_begin);
    if (q != npos && q - reg_begin <= 8 && q + 3 < text.size()) {
      reg.assign(text.substr(reg_begin, q + 1 - reg_begin));
      c0 = text[q + 2];
      c1 = text[q + 3];
      block = text.rfind(kBlockStart, b);
      coordinate_ok = block != npos && block > v && IsComponent(c0) && IsComponent(c1) && c0 != c1;
    }
  }
  // The edits need the order r < o < y < v < z < block: the flag declared before both kills, a
  // discard belonging to each, and the new block after the second.
  if (y == npos || y > v || z == npos || z > block || r == npos || r > o || !coordinate_ok) {
    return SmokePatchResult::kFailed;
  }

  std::string lines;
  lines += "     {\n";
  lines += "      // qel: nearest-depth upsampling instead of the discards (shader_cache)\n";
  lines += "      if (xe_qel_edge) {\n";
  lines +=
      fmt::format("        float2 xe_fs = xe_tex_size[{}].xy, xe_hs = xe_tex_size[{}].xy;\n", g, e);
  lines += "        float2 xe_fp = min(floor(xe_in.position.xy), xe_fs - 1.0);\n";
  lines += fmt::format(
      "        float xe_full = xe_tex_post(xe_tex{0}.Load(int3(int2(xe_fp), 0)), "
      "xe_tex_info[{0}]).x;\n",
      g);
  // The upper left of the four half-resolution texels around the pixel centre. At half scale pixel
  // 5 gives 5.5 * 0.5 - 0.5 = 2.25, so texels 2 and 3; pixel 0 gives -1, which the clamps bring
  // back to 0.
  lines += "        int2 xe_i0 = int2(floor((xe_fp + 0.5) * (xe_hs / xe_fs) - 0.5));\n";
  lines += "        float xe_best = 3.0e38;\n";
  lines += "        int2 xe_bt = clamp(xe_i0, int2(0, 0), int2(xe_hs) - 1);\n";
  lines += "        [unroll] for (int xe_k = 0; xe_k < 4; ++xe_k) {\n";
  lines +=
      "          int2 xe_t = clamp(xe_i0 + int2(xe_k & 1, xe_k >> 1), int2(0, 0), int2(xe_hs) - "
      "1);\n";
  lines += fmt::format(
      "          float xe_d = abs(xe_tex_post(xe_tex{0}.Load(int3(xe_t, 0)), xe_tex_info[{0}]).x - "
      "xe_full);\n",
      e);
  // Strictly less, so on equal depths the earlier texel is kept.
  lines += "          if (xe_d < xe_best) {\n";
  lines += "            xe_best = xe_d;\n";
  lines += "            xe_bt = xe_t;\n";
  lines += "          }\n";
  lines += "        }\n";
  // The centre of the chosen texel, where linear filtering gives its neighbours no weight.
  lines += "        float2 xe_buv = (float2(xe_bt) + 0.5) / xe_hs;\n";
  // Two separate writes, as the components may come in any order; equal ones were refused above,
  // since the second write would overwrite the first.
  lines += fmt::format("        {}.{} = xe_buv.x;\n", reg, c0);
  lines += fmt::format("        {}.{} = xe_buv.y;\n", reg, c1);
  lines += "      }\n";
  lines += "    }\n";

  // From the highest position down, so that every position is still valid when used.
  std::string patched = hlsl;
  patched.insert(block, lines);
  patched.replace(z, kDiscard.size(), kEdgeLine);
  patched.replace(y, kDiscard.size(), kEdgeLine);
  // Placed right after the result line, ahead of both kills that set the flag.
  patched.insert(r + kResultLine.size(), kEdgeDeclaration);
  hlsl = std::move(patched);
  return SmokePatchResult::kApplied;
}

SmokePatchResult PatchSmokeCompositeShader(std::string& hlsl, uint64_t ucode_hash) {
  // Runs for any hash. An unknown shader that fails is returned without a message, since other
  // shaders may hold the same kill text.
  const SmokePatchResult result = ApplySmokeCompositePatch(hlsl);
  const bool known = IsKnownSmokeCompositeShader(ucode_hash);
  if (result == SmokePatchResult::kApplied && !known) {
    std::fprintf(stderr, "qel: smoke composite edges patched in another variant, ps %016llX\n",
                 static_cast<unsigned long long>(ucode_hash));
  } else if (result == SmokePatchResult::kFailed && known) {
    std::fprintf(stderr, "qel: smoke composite shader patch did not apply, ps %016llX\n",
                 static_cast<unsigned long long>(ucode_hash));
  }
  return result;
}

}  // namespace qel::gpu
