// Translated programs run on the rasteriser: operand swizzles and modifiers, result selectors
// and saturation, bool-constant branches, loops with the loop index, vertex fetch formats and
// endian modes, texture fetches with point and linear filtering and a level-of-detail bias,
// and the position and interpolator exports of a vertex shader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "alu_reference.h"
#include "shader_run.h"

namespace qel::test {
namespace {

using namespace ucode;

// Must equal what the target holds where no triangle was drawn, since the export test compares it
// exactly. It lies far from every expected colour.
constexpr float kUnwrittenPixel = -12345.0f;

class ProgramExecTest : public ::testing::Test {
 public:
  // A skip inside SetUp keeps the test body from running, so the tests need no device check of
  // their own.
  void SetUp() override {
    if (!ShaderRunsExecute())
      GTEST_SKIP() << "no Vulkan device on this machine: translated shaders cannot run";
  }
};

std::string Text(const Float4& v) {
  char s[160];
  // Nine significant digits tell any two floats apart, so a mismatch in the last bit shows in the
  // message.
  std::snprintf(s, sizeof(s), "(%.9g, %.9g, %.9g, %.9g)", v[0], v[1], v[2], v[3]);
  return s;
}

// A tolerance of 0 asks for equal values. A NaN on either side fails, which the vertex fetch test
// has to work around for formats that yield NaN.
void ExpectNear(const Float4& expected, const Float4& actual, float tolerance,
                const std::string& what) {
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(actual[k], expected[k], tolerance)
        << what << ": expected " << Text(expected) << ", got " << Text(actual);
  }
}

// Runs both shaders and reports a failed run without stopping the test. The NaN fill keeps
// pixels[0] valid for callers that index it at once, and makes their comparisons fail too.
ShaderRunResult Draw(const ProgramBuilder& vs, const ProgramBuilder& ps, const ShaderRunInput& in) {
  ShaderRunResult r = RunShaders(vs, ps, in);
  EXPECT_TRUE(r.ok) << r.error;
  if (!r.ok)
    r.pixels.assign(size_t{in.width} * in.height, Float4{NAN, NAN, NAN, NAN});
  return r;
}

// Wraps the instructions in a single exec that ends the program, so the body must hold the colour
// export itself.
ProgramBuilder ExportPixel(std::vector<Instruction> body) {
  ProgramBuilder ps(ShaderType::kPixel);
  ps.Exec(std::move(body), {.end = true});
  return ps;
}

// Component i of an operand read with a swizzle of 1 to 4 letters, negate and absolute.
Float4 Operand(const Float4& v, const char* swizzle, bool negate, bool absolute) {
  // The swizzle needs at least one letter, because n - 1 would wrap around for an empty one.
  const size_t n = std::strlen(swizzle);
  Float4 r;
  for (size_t i = 0; i < 4; ++i) {
    // A short swizzle repeats its last letter: "x" reads xxxx and "xy" reads xyyy.
    const char letter = swizzle[std::min(i, n - 1)];
    float f = v[letter == 'x' ? 0 : letter == 'y' ? 1 : letter == 'z' ? 2 : 3];
    // The absolute value is taken before the sign flip, so both flags together give -|f|: -2
    // becomes 2 and then -2.
    if (absolute)
      f = std::fabs(f);
    r[i] = negate ? -f : f;
  }
  return r;
}

// Copies two constants into r2 and r3 with max(c, c), which returns its operand, then adds them
// under each case's modifiers. Operand works out the same reads on the CPU.
TEST_F(ProgramExecTest, SwizzlesNegationAbsoluteValueAndSaturation) {
  const Float4 c0 = {1.5f, -2.0f, 3.25f, -0.5f};
  const Float4 c1 = {-4.0f, 0.75f, -8.0f, 2.0f};
  struct Case {
    const char* swizzle0;
    bool neg0, abs0;
    const char* swizzle1;
    bool neg1, abs1;
    bool saturate;
  } cases[] = {
      {"xyzw", false, false, "xyzw", false, false, false},
      {"wzyx", true, false, "yyxx", false, true, false},
      {"zzzz", false, true, "xwww", true, true, false},
      {"yxxx", true, true, "wwww", false, false, true},
      {"xxzw", false, false, "zyxw", true, false, true},
  };
  for (const Case& c : cases) {
    // Registers carry their own absolute bit (constants share one per instruction).
    DecodedOperand a = R(2, c.swizzle0), b = R(3, c.swizzle1);
    if (c.abs0)
      a = Abs(a);
    if (c.neg0)
      a = Neg(a);
    if (c.abs1)
      b = Abs(b);
    if (c.neg1)
      b = Neg(b);
    DecodedResult dest = Export(ResultTarget::kColorOutput, 0);
    if (c.saturate)
      dest = Sat(dest);
    ShaderRunInput in;
    AddFullScreenTriangle(&in);
    in.ps_constants = {c0, c1};
    // The modifiers sit on the add alone; the copies before it are plain, so a mismatch points to
    // the operand reads or the saturation.
    Float4 got = Draw(FullScreenVertexShader(),
                      ExportPixel({Alu(AluVectorOpcode::kMax, Reg(2), {C(0), C(0)}),
                                   Alu(AluVectorOpcode::kMax, Reg(3), {C(1), C(1)}),
                                   Alu(AluVectorOpcode::kAdd, dest, {a, b})}),
                      in)
                     .pixels[0];
    // For the second case, -c0.wzyx is (0.5, -3.25, 2, -1.5) and |c1.yyxx| is (0.75, 0.75, 4, 4),
    // so the sum is (1.25, -2.5, 6, 2.5).
    const Float4 oa = Operand(c0, c.swizzle0, c.neg0, c.abs0);
    const Float4 ob = Operand(c1, c.swizzle1, c.neg1, c.abs1);
    Float4 expected;
    for (int k = 0; k < 4; ++k) {
      expected[k] = oa[k] + ob[k];
      // The last case exercises both ends: (9.5, 0.75, 7.25, -2.5) saturates to (1, 0.75, 1, 0).
      if (c.saturate)
        expected[k] = std::fmin(std::fmax(expected[k], 0.0f), 1.0f);
    }
    // The inputs are small binary fractions whose sums are exact in a float, so no tolerance is
    // needed.
    ExpectNear(expected, got, 0.0f, std::string(c.swizzle0) + " + " + c.swizzle1);
  }
}

TEST_F(ProgramExecTest, ExportSelectorsWriteConstantsAndMasksKeepComponents) {
  ShaderRunInput in;
  AddFullScreenTriangle(&in);
  in.ps_constants = {{2.0f, 3.0f, 4.0f, 5.0f}, {7.0f, 7.0f, 7.0f, 7.0f}};
  // Colour starts as c1; then an export writes the value or the constants 1 and 0 into some
  // components (a zero among them zeroes every component the export does not write).
  struct Case {
    // In a mask a letter takes that component of the result, 1 or 0 writes the constant, and _
    // leaves the component alone.
    const char* mask;
    Float4 expected;
  } cases[] = {{"xy10", {2.0f, 3.0f, 1.0f, 0.0f}},
               {"x1__", {2.0f, 1.0f, 7.0f, 7.0f}},
               {"_y_w", {7.0f, 3.0f, 7.0f, 5.0f}}};
  for (const Case& c : cases) {
    // The first export fills the colour with 7, a value c0 doesn't contain, so a 7 in the result
    // marks a component that the second export kept.
    auto ps = ExportPixel(
        {Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0), {C(1), C(1)}),
         Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0, c.mask), {C(0), C(0)})});
    ExpectNear(c.expected, Draw(FullScreenVertexShader(), ps, in).pixels[0], 0.0f, c.mask);
  }
}

TEST_F(ProgramExecTest, BoolConstantsChooseTheBranches) {
  // Bool 37 (element 0, word 1, bit 5) and bool 200 (element 1, word 2, bit 8).
  for (int set37 = 0; set37 < 2; ++set37) {
    for (int set200 = 0; set200 < 2; ++set200) {
      ProgramBuilder ps(ShaderType::kPixel);
      // This block runs when bool 37 is set and the next one when bool 200 is clear, so both
      // polarities of the condition are covered. Each block writes a component of its own.
      ps.CondExec(37, true,
                  {Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0, "x___"),
                       {C(0), C(0)})});
      ps.CondExec(200, false,
                  {Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0, "_y__"),
                       {C(0), C(0)})});
      // The unconditional w export shows that control reached the end of the program whichever
      // blocks were skipped.
      ps.Exec(
          {Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0, "___w"), {C(0), C(0)})},
          {.end = true});
      ShaderRunInput in;
      AddFullScreenTriangle(&in);
      in.ps_constants = {{1.0f, 2.0f, 3.0f, 4.0f}};
      // The constants are packed 32 to a word: 37 = 1 * 32 + 5 and 200 = 6 * 32 + 8, hence words 1
      // and 6.
      in.bool_constants[1] = set37 ? 1u << 5 : 0u;
      in.bool_constants[6] = set200 ? 1u << 8 : 0u;
      // No export writes z, and a skipped block leaves its component unwritten; both are expected
      // to read 0.
      const Float4 expected = {set37 ? 1.0f : 0.0f, set200 ? 0.0f : 2.0f, 0.0f, 4.0f};
      ExpectNear(expected, Draw(FullScreenVertexShader(), ps, in).pixels[0], 0.0f,
                 "bools " + std::to_string(set37) + std::to_string(set200));
    }
  }
}

TEST_F(ProgramExecTest, LoopsRunTheirCountAndStepTheLoopIndex) {
  // r1 = 0; loop i0 { r1 += c[10 + aL] }; colour = r1. The loop constant: count, start, step.
  ProgramBuilder ps(ShaderType::kPixel);
  // c0 is zero in every case below, so this clears the accumulator.
  ps.Exec({Alu(AluVectorOpcode::kMax, Reg(1), {C(0), C(0)})});
  // 4 is the position of the last Exec, counting the calls from 0: Exec, Loop, Exec, EndLoop,
  // Exec. A loop with a count of 0 has to jump there, so adding or removing a call means changing
  // this number.
  const uint32_t loop = ps.Loop(0, 4);
  const uint32_t body =
      ps.Exec({Alu(AluVectorOpcode::kAdd, Reg(1), {R(1), Rel(C(10), IndexMode::kAL)})});
  ps.EndLoop(0, body);
  ps.Exec({Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0), {R(1), R(1)})},
          {.end = true});
  // Checks that the loop sits at position 1, which the fixed target 4 relies on.
  ASSERT_EQ(loop, 1u);
  struct Case {
    uint32_t count, start;
    int32_t step;
  } cases[] = {{0, 0, 1}, {1, 0, 1}, {3, 0, 1}, {4, 2, 2}, {3, 6, -3}};
  for (const Case& c : cases) {
    ShaderRunInput in;
    AddFullScreenTriangle(&in);
    in.ps_constants.assign(32, Float4{0, 0, 0, 0});
    // x holds the constant's own index and y holds 1, so the sum shows which constants were read
    // in x and how many passes ran in y.
    for (int i = 10; i < 32; ++i)
      in.ps_constants[i] = {float(i), 1.0f, 0.0f, 0.0f};
    // Count, start and step take one byte each from the low end, the step in two's complement.
    // Count 3, start 6, step -3 pack to 0xFD0603.
    in.loop_constants[0] = c.count | (c.start << 8) | ((uint32_t(c.step) & 0xFF) << 16);
    Float4 expected = {0, 0, 0, 0};
    int32_t index = static_cast<int32_t>(c.start);
    // For start 6 and step -3 the index runs 6, 3, 0, reading c16, c13 and c10: x is 39 and y is
    // 3. New cases must keep 10 + index within the 32 constants, and at 10 or above for this
    // formula to hold.
    for (uint32_t i = 0; i < c.count; ++i, index += c.step) {
      expected[0] += float(10 + index);
      expected[1] += 1.0f;
    }
    ExpectNear(expected, Draw(FullScreenVertexShader(), ps, in).pixels[0], 0.0f,
               "loop of " + std::to_string(c.count));
  }
}

// --- Vertex fetch -------------------------------------------------------------------------

uint32_t Swap(uint32_t v, uint32_t endian) {
  // Mode 1 swaps the bytes in each half, 3 swaps the halves and 2 does both. 0x80FF7F01 becomes
  // 0xFF80017F, 0x7F0180FF and 0x017FFF80 respectively. Each mode undoes itself, so the test can
  // use this function to store what the fetch will swap back.
  if (endian == 1 || endian == 2)
    v = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
  if (endian == 2 || endian == 3)
    v = (v << 16) | (v >> 16);
  return v;
}

float Half(uint16_t h) {
  // A normal value is (1024 + mantissa) * 2^(exponent - 25): 0x3C00 has exponent 15 and mantissa
  // 0, giving 1024 / 1024 = 1. Exponent 0 has no implied 1024 and uses the fixed scale 2^-24.
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float v;
  if (exponent == 0)
    v = std::ldexp(float(mantissa), -24);
  else if (exponent == 31)
    v = mantissa ? NAN : INFINITY;
  else
    v = std::ldexp(float(mantissa | 1024), int(exponent) - 25);
  return sign ? -v : v;
}

struct FieldLayout {
  // The word index, the field's lowest bit in that word, and its width.
  uint32_t word, shift, bits;
};

// What the guest's vertex fetch gives for a format, from the words as the host reads them.
Float4 ReferenceFetch(uint32_t format, const uint32_t words[4], bool is_signed, bool integer,
                      bool rf) {
  // Packed formats list their fields in x, y, z, w order from the low bits up and share the
  // decoding loop below; float formats return early.
  std::vector<FieldLayout> fields;
  switch (format) {
    case kFmt8_8_8_8:
      fields = {{0, 0, 8}, {0, 8, 8}, {0, 16, 8}, {0, 24, 8}};
      break;
    case kFmt2_10_10_10:
      fields = {{0, 0, 10}, {0, 10, 10}, {0, 20, 10}, {0, 30, 2}};
      break;
    case kFmt16_16:
      fields = {{0, 0, 16}, {0, 16, 16}};
      break;
    case kFmt16_16_16_16:
      fields = {{0, 0, 16}, {0, 16, 16}, {1, 0, 16}, {1, 16, 16}};
      break;
    case kFmt16_16Float:
      return {Half(words[0] & 0xFFFF), Half(words[0] >> 16), 0.0f, 0.0f};
    case kFmt32Float:
    case kFmt32_32Float:
    case kFmt32_32_32Float:
    case kFmt32_32_32_32Float: {
      const int n = format == kFmt32Float         ? 1
                    : format == kFmt32_32Float    ? 2
                    : format == kFmt32_32_32Float ? 3
                                                  : 4;
      Float4 r = {0, 0, 0, 0};
      // The bits are copied, not converted, and components beyond n stay 0.
      for (int i = 0; i < n; ++i)
        std::memcpy(&r[i], &words[i], 4);
      return r;
    }
    default:
      return {NAN, NAN, NAN, NAN};
  }
  Float4 r = {0, 0, 0, 0};
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldLayout& f = fields[i];
    // The mask relies on fields narrower than 32 bits; the widest here has 16.
    const uint32_t raw = (words[f.word] >> f.shift) & ((1u << f.bits) - 1);
    const double range = std::ldexp(1.0, int(f.bits)) - 1.0;
    if (is_signed) {
      // Moves the field's top bit to bit 31 and shifts back arithmetically to extend the sign: an
      // 8-bit 0x80 becomes -128.
      const int32_t s = int32_t(raw << (32 - f.bits)) >> (32 - f.bits);
      // For 8 bits the rf mode gives (2s + 1) / 255, so -128 maps to -1, 127 to 1 and 0 to 1/255.
      // The other mode gives s / 127, where -128 would fall just below -1 and is clamped.
      if (integer)
        r[i] = float(s);
      else if (rf)
        r[i] = float(s * (2.0 / range) + 1.0 / range);
      else
        r[i] = float(std::max(s / (std::ldexp(1.0, int(f.bits) - 1) - 1.0), -1.0));
    } else {
      r[i] = integer ? float(raw) : float(raw / range);
    }
  }
  return r;
}

TEST_F(ProgramExecTest, VertexFetchFormatsAndEndianModes) {
  // The first word has sign bits set in several fields. Read as two halves it gives a NaN (0x7F01)
  // and a negative denormal (0x80FF).
  const uint32_t words[4] = {0x80FF7F01u, 0x3FC00000u, 0xC0490FDBu, 0x7BFF8001u};
  const uint32_t formats[] = {kFmt8_8_8_8,     kFmt2_10_10_10,    kFmt16_16,
                              kFmt16_16_16_16, kFmt16_16Float,    kFmt32Float,
                              kFmt32_32Float,  kFmt32_32_32Float, kFmt32_32_32_32Float};
  struct Mode {
    bool is_signed, integer, rf;
  } modes[] = {{false, false, false},
               {true, false, false},
               {true, false, true},
               {false, true, false},
               {true, true, false}};
  constexpr uint32_t kDataAddress = 0x400;
  for (uint32_t format : formats) {
    const bool packed = format != kFmt16_16Float && format != kFmt32Float &&
                        format != kFmt32_32Float && format != kFmt32_32_32Float &&
                        format != kFmt32_32_32_32Float;
    for (const Mode& m : modes) {
      // ReferenceFetch ignores the mode for float formats, so they run in the first mode alone.
      // That makes 4 * 5 * 4 + 5 * 4 = 100 draws.
      if (!packed && (m.is_signed || m.integer))
        continue;
      for (uint32_t endian = 0; endian < 4; ++endian) {
        // The vertex shader fetches through constant 0 (stride 0: every vertex reads the same
        // words) into interpolator 0; the pixel shader writes it out.
        DecodedVertexFetch fetch = VFetch(Reg(2), R(0, "x"), 0, format, 0);
        fetch.is_signed = m.is_signed;
        fetch.is_integer = m.integer;
        fetch.signed_rf_mode = m.rf;
        ProgramBuilder vs(ShaderType::kVertex);
        vs.Exec({VFetch(Reg(1), R(0, "x"), kPositionFetchConstant, kFmt32_32_32_32Float, 4), fetch,
                 Alu(AluVectorOpcode::kMax, Export(ResultTarget::kClipPosition), {R(1), R(1)}),
                 Alu(AluVectorOpcode::kMax, Export(ResultTarget::kInterpolant, 0), {R(2), R(2)})},
                {.end = true});
        ProgramBuilder ps = ExportPixel(
            {Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0), {R(0), R(0)})});
        ShaderRunInput in;
        AddFullScreenTriangle(&in);
        for (uint32_t w = 0; w < 4; ++w) {
          // Storing the words already swapped lets the fetch undo it, so the expected value is the
          // same in all four endian modes.
          const uint32_t stored = Swap(words[w], endian);
          // Grows the memory without cutting off anything that already lies beyond the data.
          in.guest_memory.resize(std::max<size_t>(in.guest_memory.size(), kDataAddress + 16));
          std::memcpy(&in.guest_memory[kDataAddress + w * 4], &stored, 4);
        }
        // The address is a multiple of 4, which leaves the two low bits free for the 3.
        in.vertex_fetch[0][0] = kDataAddress | 3;
        // The endian mode takes the two low bits; the 4 above them matches the four words stored.
        in.vertex_fetch[0][1] = endian | (4 << 2);
        const Float4 expected = ReferenceFetch(format, words, m.is_signed, m.integer, m.rf);
        const Float4 got = Draw(vs, ps, in).pixels[0];
        // The value reaches the pixel through interpolation of three equal values.
        for (int k = 0; k < 4; ++k) {
          // EXPECT_NEAR fails when both values are NaN, so a matching pair is accepted here.
          if (std::isnan(expected[k]) && std::isnan(got[k]))
            continue;
          // The relative part serves large values such as the last word read as a float (about
          // 2.7e36); the absolute part serves values at or near zero.
          EXPECT_NEAR(got[k], expected[k], std::fabs(expected[k]) * 1e-6f + 1e-7f)
              << "format " << format << " signed " << m.is_signed << " integer " << m.integer
              << " rf " << m.rf << " endian " << endian << ": expected " << Text(expected)
              << ", got " << Text(got);
        }
      }
    }
  }
}

// --- Texture fetch ------------------------------------------------------------------------

// The guest samples 3/2048 of a texel past where the host would.
constexpr float kNudge = 3.0f / 2048.0f;

TEST_F(ProgramExecTest, TextureFetchesFilterAKnownTexture) {
  // A 4x2 texture of distinct texels; coordinates from c0.
  RunTexture tex;
  tex.width = 4;
  tex.height = 2;
  for (uint32_t y = 0; y < 2; ++y) {
    // The third component, 10x + y, differs for each texel, so a wrong pick shows up.
    for (uint32_t x = 0; x < 4; ++x)
      tex.texels.push_back({float(x), float(y), float(x * 10 + y), 1.0f});
  }
  auto ps = [](float lod_bias) {
    DecodedTextureFetch f =
        TFetch(FetchOpcode::kTextureFetch, TextureDimension::k2D, Reg(2), R(1, "xy"), 0);
    f.use_computed_lod = false;  // level 0 plus the bias
    f.lod_bias = lod_bias;
    return ExportPixel(
        {Alu(AluVectorOpcode::kMax, Reg(1), {C(0), C(0)}), f,
         Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0), {R(2), R(2)})});
  };
  // Coordinates past an edge repeat the edge texel. At v = 0.75 the linear case needs this: its
  // lower row is 1, and row 2 falls back to 1.
  auto texel = [&](const RunTexture& t, int x, int y) {
    x = std::clamp(x, 0, int(t.width) - 1);
    y = std::clamp(y, 0, int(t.height) - 1);
    return t.texels[y * t.width + x];
  };
  // The first two points are texel centres. The third lies exactly on a texel border, where the
  // nudge decides: u is just above 2 and v just above 1, so point sampling takes texel (2, 1).
  const float coords[][2] = {{0.125f, 0.25f}, {0.375f, 0.75f}, {0.5f, 0.5f}, {0.8f, 0.3f}};
  for (bool linear : {false, true}) {
    tex.linear = linear;
    for (const auto& uv : coords) {
      ShaderRunInput in;
      AddFullScreenTriangle(&in);
      in.ps_constants = {{uv[0], uv[1], 0.0f, 0.0f}};
      in.textures = {tex};
      const float u = uv[0] * 4 + kNudge, v = uv[1] * 2 + kNudge;
      Float4 expected;
      if (!linear) {
        expected = texel(tex, int(std::floor(u)), int(std::floor(v)));
      } else {
        // Texel centres lie at half positions, hence the shift by 0.5. For u = 2.0015 it gives
        // 1.5015, so texels 1 and 2 are blended with a weight of about 0.5015 on the second.
        const float fu = u - 0.5f, fv = v - 0.5f;
        const int x0 = int(std::floor(fu)), y0 = int(std::floor(fv));
        const float wu = fu - x0, wv = fv - y0;
        // Neighbours in x differ by 10 in the third component, so a weight off by 1/256 moves it
        // by 10/256, the tolerance used below for linear filtering.
        for (int k = 0; k < 4; ++k) {
          expected[k] =
              (texel(tex, x0, y0)[k] * (1 - wu) + texel(tex, x0 + 1, y0)[k] * wu) * (1 - wv) +
              (texel(tex, x0, y0 + 1)[k] * (1 - wu) + texel(tex, x0 + 1, y0 + 1)[k] * wu) * wv;
        }
      }
      // Filtering weights have 8 bits below the texel on the host rasteriser.
      ExpectNear(expected, Draw(FullScreenVertexShader(), ps(0.0f), in).pixels[0],
                 linear ? 10.0f / 256.0f : 0.0f,
                 std::string(linear ? "linear" : "point") + " at " + std::to_string(uv[0]) + "," +
                     std::to_string(uv[1]));
    }
  }
  // The level-of-detail bias picks a smaller mip level: each level is one colour.
  RunTexture mipped;
  mipped.width = mipped.height = 4;
  mipped.texels.assign(16, {0.0f, 0.0f, 0.0f, 1.0f});
  // The levels shrink from 4x4 to 2x2 and 1x1, hence 16, 4 and 1 texels. Red holds the level
  // number, so the expected red equals the bias.
  mipped.mips = {std::vector<Float4>(4, {1.0f, 0.0f, 0.0f, 1.0f}),
                 std::vector<Float4>(1, {2.0f, 0.0f, 0.0f, 1.0f})};
  for (float bias : {0.0f, 1.0f, 2.0f}) {
    ShaderRunInput in;
    AddFullScreenTriangle(&in);
    in.ps_constants = {{0.3f, 0.6f, 0.0f, 0.0f}};
    in.textures = {mipped};
    ExpectNear({bias, 0.0f, 0.0f, 1.0f}, Draw(FullScreenVertexShader(), ps(bias), in).pixels[0],
               0.0f, "bias " + std::to_string(bias));
  }
}

// --- Vertex shader exports ----------------------------------------------------------------

TEST_F(ProgramExecTest, VertexShaderExportsPositionAndInterpolators) {
  // The position moves right by c4.x (half the target); interpolators 0-3 carry ALU results.
  ProgramBuilder vs(ShaderType::kVertex);
  vs.Exec(
      {VFetch(Reg(1), R(0, "x"), kPositionFetchConstant, kFmt32_32_32_32Float, 4),
       Alu(AluVectorOpcode::kAdd, Export(ResultTarget::kClipPosition), {R(1), C(4)}),
       Alu(AluVectorOpcode::kMul, Export(ResultTarget::kInterpolant, 0), {C(0), C(1)}),
       Alu(AluVectorOpcode::kAdd, Export(ResultTarget::kInterpolant, 1, "xy__"), {C(0), Neg(C(1))}),
       Alu(AluVectorOpcode::kMax, Export(ResultTarget::kInterpolant, 2, "xy10"),
           {C(1, "wzyx"), C(1, "wzyx")})},
      {.end = true});
  ProgramBuilder ps(ShaderType::kPixel);
  ps.Exec({Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0), {R(0), R(0)})},
          {.end = true});
  // Draws once per interpolator, since the pixel shader has a single colour to export; register n
  // of the pixel shader receives interpolator n.
  for (int interpolator = 0; interpolator < 3; ++interpolator) {
    ProgramBuilder p(ShaderType::kPixel);
    p.Exec({Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0),
                {R(interpolator), R(interpolator)})},
           {.end = true});
    ShaderRunInput in;
    AddFullScreenTriangle(&in);
    in.width = 4;
    in.height = 4;
    in.vs_constants = {{1.5f, -2.0f, 4.0f, 0.25f},
                       {2.0f, 0.5f, -1.0f, 8.0f},
                       {0, 0, 0, 0},
                       {0, 0, 0, 0},
                       {1.0f, 0.0f, 0.0f, 0.0f}};
    const ShaderRunResult r = Draw(vs, p, in);
    // These are c0 * c1, then c0 - c1 in x and y with the unwritten z and w read as 0, then
    // c1.wzyx = (8, -1, 0.5, 2) with z and w replaced by the constants 1 and 0.
    const Float4 expected[] = {
        {3.0f, -1.0f, -4.0f, 2.0f}, {-0.5f, -2.5f, 0.0f, 0.0f}, {8.0f, -1.0f, 1.0f, 0.0f}};
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 4; ++x) {
        const Float4& p = r.pixels[y * 4 + x];
        // Clip space is 2 units wide, so a shift by 1 moves the triangle 2 of the 4 pixels:
        // columns 0 and 1 stay uncovered, while 2 and 3 are drawn.
        if (x < 2) {
          EXPECT_EQ(p[0], kUnwrittenPixel) << "pixel " << x << "," << y << " is left of the "
                                           << "moved triangle";
        } else {
          for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(p[k], expected[interpolator][k], 1e-5f)
                << "interpolator " << interpolator << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qel::test
