// Every vector and scalar ALU opcode, translated and run on the rasteriser, against the
// reference ALU over a table of inputs that holds the values the opcodes treat specially.
// The host rasteriser may flush denormals: a result is also accepted when it matches the
// reference computed with denormal inputs and results flushed to zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "alu_reference.h"
#include "shader_run.h"

namespace qel::test {
namespace {

using namespace ucode;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDenormal = 1.0e-40f;

// The input table: zeros of both signs, infinities, NaN, denormals, the largest finite float,
// 1.0 (the reciprocal and log family) and ordinary values of both signs.
const float kInputs[] = {
    0.0f,           -0.0f, 1.0f,  -1.0f, kInf, -kInf, NAN,  kDenormal, -kDenormal, 3.4028235e38f,
    -3.4028235e38f, 0.5f,  -2.5f, 3.75f, 4.0f, 0.25f, 1.5f, -0.75f,    100.0f,     -33.125f};
constexpr int kInputCount = sizeof(kInputs) / sizeof(kInputs[0]);

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float FlushDenormal(float f) {
  return std::fpclassify(f) == FP_SUBNORMAL ? std::copysign(0.0f, f) : f;
}
Float4 FlushDenormals(Float4 v) {
  for (float& f : v)
    f = FlushDenormal(f);
  return v;
}

enum class Precision {
  kExact,  // bit for bit (NaNs of any payload)
  kSum,    // sums of products: the host may fuse a multiplication into an addition
  kUlps,   // reciprocal square roots, exponentials, logarithms: a few units in the last place
  kTrigonometric  // sine and cosine: absolute error; huge arguments only need a value in -1 ... 1
};

bool Matches(float expected, float actual, Precision precision, float scale, float argument) {
  if (Bits(expected) == Bits(actual))
    return true;
  if (std::isnan(expected) || std::isnan(actual))
    return std::isnan(expected) && std::isnan(actual);
  if (std::isinf(expected) || std::isinf(actual))
    return expected == actual;
  switch (precision) {
    case Precision::kExact:
      return Bits(expected) == Bits(actual);
    case Precision::kSum:
      return std::fabs(expected - actual) <= scale * 4.0f * std::numeric_limits<float>::epsilon();
    case Precision::kUlps:
      return std::fabs(expected - actual) <=
             std::fabs(expected) * 8.0f * std::numeric_limits<float>::epsilon();
    case Precision::kTrigonometric:
      if (std::fabs(argument) > 1.0e4f)
        return actual >= -1.0f && actual <= 1.0f;
      return std::fabs(expected - actual) <= 2.0e-5f;
  }
  return false;
}

std::string Text(const Float4& v) {
  char s[160];
  std::snprintf(s, sizeof(s), "(%.9g, %.9g, %.9g, %.9g)", v[0], v[1], v[2], v[3]);
  return s;
}

ShaderRunInput PixelInput(std::initializer_list<Float4> constants) {
  ShaderRunInput in;
  AddFullScreenTriangle(&in);
  in.ps_constants = constants;
  return in;
}

// What a pixel shader that ends in colour export 0 gives for the constants; killed pixels keep
// the clear value of the kit.
Float4 RunPixel(const ProgramBuilder& ps, const ShaderRunInput& in) {
  ShaderRunResult r = RunShaders(FullScreenVertexShader(), ps, in);
  EXPECT_TRUE(r.ok) << r.error;
  return r.ok ? r.pixels[0] : Float4{NAN, NAN, NAN, NAN};
}

constexpr float kUnwrittenPixel = -12345.0f;

// Draws a pixel shader for an input: its translation, or a deliberately altered one.
using PixelRun = std::function<Float4(const ProgramBuilder& ps, const ShaderRunInput& in)>;

class ExecTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!ShaderRunsExecute())
      GTEST_SKIP() << "no Vulkan device on this machine: translated shaders cannot run";
  }
};

// --- Vector opcodes -----------------------------------------------------------------------

class VectorOpcodeTest : public ExecTest, public ::testing::WithParamInterface<AluVectorOpcode> {};

Precision PrecisionOf(AluVectorOpcode op) {
  switch (op) {
    case AluVectorOpcode::kMad:
    case AluVectorOpcode::kDp4:
    case AluVectorOpcode::kDp3:
    case AluVectorOpcode::kDp2Add:
      return Precision::kSum;
    default:
      return Precision::kExact;
  }
}

bool IsSetpPush(AluVectorOpcode op) {
  return op >= AluVectorOpcode::kSetpEqPush && op <= AluVectorOpcode::kSetpGePush;
}

// The rows of the input table on which a vector opcode, as drawn by run, differs from the
// reference (reported as failures when report is set; the count stops at 8).
int VectorTableMismatches(AluVectorOpcode op, const PixelRun& run, bool report) {
  // The result goes to colour 0; a predicate writer leaves z and w to two predicated moves of
  // c3 = 1.0 (z when the predicate is true, w when it is false).
  ProgramBuilder ps(ShaderType::kPixel);
  if (IsSetpPush(op)) {
    ps.Exec({Alu(op, Export(ResultTarget::kColorOutput, 0, "xy__"), {C(0), C(1), C(2)}),
             Predicated(Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0, "__z_"),
                            {C(3), C(3)}),
                        true),
             Predicated(Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0, "___w"),
                            {C(3), C(3)}),
                        false)},
            {.end = true});
  } else {
    ps.Exec({Alu(op, Export(ResultTarget::kColorOutput, 0), {C(0), C(1), C(2)})}, {.end = true});
  }
  int failures = 0;
  // Every ordered pair of table values meets in one component of a and b; c takes a third.
  for (int first = 0; first < kInputCount * kInputCount && failures < 8; first += 4) {
    Float4 a, b, c;
    for (int k = 0; k < 4; ++k) {
      const int pair = (first + k) % (kInputCount * kInputCount);
      a[k] = kInputs[pair / kInputCount];
      b[k] = kInputs[pair % kInputCount];
      c[k] = kInputs[(pair * 7 + 3) % kInputCount];
    }
    if (op == AluVectorOpcode::kCube) {
      // The face choice needs a direction: a.z, a.w and a.x, finite.
      for (float& v : a)
        v = std::isfinite(v) && std::fabs(v) < 1e30f ? v : 2.0f;
    }
    const Float4 actual = run(ps, PixelInput({a, b, c, {1, 1, 1, 1}}));
    auto expect = [&](const Float4& ea, const Float4& eb, const Float4& ec, bool flush) {
      AluEffects fx;
      Float4 e = ReferenceVector(op, ea, eb, ec, &fx);
      if (flush)
        e = FlushDenormals(e);
      if (fx.kill)
        return Float4{kUnwrittenPixel, kUnwrittenPixel, kUnwrittenPixel, kUnwrittenPixel};
      if (fx.writes_predicate) {
        e[2] = fx.predicate ? 1.0f : 0.0f;
        e[3] = fx.predicate ? 0.0f : 1.0f;
      }
      return e;
    };
    const Float4 exact = expect(a, b, c, false);
    const Float4 flushed = expect(FlushDenormals(a), FlushDenormals(b), FlushDenormals(c), true);
    // The size of the terms of a sum bounds the error of fusing them.
    auto term = [](float v) { return std::isfinite(v) ? std::fabs(v) : 0.0f; };
    float scale = 0.0f;
    for (int k = 0; k < 4; ++k)
      scale += term(a[k] * b[k]) + term(c[k]);
    for (const Float4* e : {&exact, &flushed}) {
      bool all = true;
      for (int k = 0; k < 4; ++k) {
        const float s = op == AluVectorOpcode::kMad ? term(a[k] * b[k]) + term(c[k]) : scale;
        all &= Matches((*e)[k], actual[k], PrecisionOf(op), s, 0.0f);
      }
      if (all)
        goto next;
    }
    ++failures;
    if (report) {
      ADD_FAILURE() << "vector opcode " << uint32_t(op) << " a=" << Text(a) << " b=" << Text(b)
                    << " c=" << Text(c) << ": expected " << Text(exact) << ", got " << Text(actual);
    }
  next:;
  }
  return failures;
}

TEST_P(VectorOpcodeTest, MatchesTheReferenceOverTheInputTable) {
  VectorTableMismatches(GetParam(), RunPixel, true);
}

INSTANTIATE_TEST_SUITE_P(
    EveryVectorOpcode, VectorOpcodeTest,
    ::testing::Values(AluVectorOpcode::kAdd, AluVectorOpcode::kMul, AluVectorOpcode::kMax,
                      AluVectorOpcode::kMin, AluVectorOpcode::kSeq, AluVectorOpcode::kSgt,
                      AluVectorOpcode::kSge, AluVectorOpcode::kSne, AluVectorOpcode::kFrc,
                      AluVectorOpcode::kTrunc, AluVectorOpcode::kFloor, AluVectorOpcode::kMad,
                      AluVectorOpcode::kCndEq, AluVectorOpcode::kCndGe, AluVectorOpcode::kCndGt,
                      AluVectorOpcode::kDp4, AluVectorOpcode::kDp3, AluVectorOpcode::kDp2Add,
                      AluVectorOpcode::kCube, AluVectorOpcode::kMax4, AluVectorOpcode::kSetpEqPush,
                      AluVectorOpcode::kSetpNePush, AluVectorOpcode::kSetpGtPush,
                      AluVectorOpcode::kSetpGePush, AluVectorOpcode::kKillEq,
                      AluVectorOpcode::kKillGt, AluVectorOpcode::kKillGe, AluVectorOpcode::kKillNe,
                      AluVectorOpcode::kDst, AluVectorOpcode::kMaxA),
    [](const auto& info) { return "Opcode" + std::to_string(uint32_t(info.param)); });

// --- Scalar opcodes -----------------------------------------------------------------------

class ScalarOpcodeTest : public ExecTest, public ::testing::WithParamInterface<AluScalarOpcode> {};

Precision PrecisionOf(AluScalarOpcode op) {
  switch (op) {
    case AluScalarOpcode::kExp:
    case AluScalarOpcode::kLog:
    case AluScalarOpcode::kLogc:
    case AluScalarOpcode::kRsq:
    case AluScalarOpcode::kRsqc:
    case AluScalarOpcode::kRsqf:
    case AluScalarOpcode::kSqrt:
      return Precision::kUlps;
    case AluScalarOpcode::kSin:
    case AluScalarOpcode::kCos:
      return Precision::kTrigonometric;
    default:
      return Precision::kExact;
  }
}

bool IsScalarSetp(AluScalarOpcode op) {
  return op >= AluScalarOpcode::kSetpEq && op <= AluScalarOpcode::kSetpRstr;
}
bool TakesSecondOperand(AluScalarOpcode op) {
  return op >= AluScalarOpcode::kMulsc0 && op <= AluScalarOpcode::kSubsc1;
}

// The rows of the input table on which a scalar opcode, as drawn by run, differs from the
// reference (reported as failures when report is set; the count stops at 8).
int ScalarTableMismatches(AluScalarOpcode op, const PixelRun& run, bool report) {
  // c0.xy: a and b; c1.x: the previous scalar result; c2.x: operand c (in r2 or r3, by the
  // opcode's low bit). The result lands in r4.x and goes to colour x; a predicate writer's
  // effect shows in y (true) and z (false) through predicated moves of c3 = 1.0.
  const uint32_t c_register = 2 + (uint32_t(op) & 1);
  ProgramBuilder ps(ShaderType::kPixel);
  std::vector<Instruction> body = {
      Alu(AluVectorOpcode::kMax, Reg(c_register), {C(2), C(2)}),
      ScalarAlu(AluScalarOpcode::kMaxs, Reg(5, "x___"), {C(1, "xx")}),
      TakesSecondOperand(op) ? ScalarAlu(op, Reg(4, "x___"), {C(0, "x"), R(c_register, "x")})
                             : ScalarAlu(op, Reg(4, "x___"), {C(0, "xy")}),
      Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0, "x___"), {R(4), R(4)})};
  if (IsScalarSetp(op)) {
    body.push_back(Predicated(
        Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0, "_y__"), {C(3), C(3)}),
        true));
    body.push_back(Predicated(
        Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0, "__z_"), {C(3), C(3)}),
        false));
  }
  ps.Exec(body, {.end = true});
  int failures = 0;
  for (int i = 0; i < kInputCount * kInputCount && failures < 8; ++i) {
    const float a = kInputs[i / kInputCount];
    const float b = kInputs[i % kInputCount];
    const float prev = kInputs[(i * 7 + 1) % kInputCount];
    const float c = b;
    // One-operand opcodes need each value of a once; the rest run over every pair.
    const bool pairs = TakesSecondOperand(op) || op == AluScalarOpcode::kAdds ||
                       op == AluScalarOpcode::kMuls || op == AluScalarOpcode::kMulsPrev2 ||
                       op == AluScalarOpcode::kMaxs || op == AluScalarOpcode::kMins ||
                       op == AluScalarOpcode::kSubs || op == AluScalarOpcode::kAddsPrev ||
                       op == AluScalarOpcode::kMulsPrev || op == AluScalarOpcode::kSubsPrev ||
                       op == AluScalarOpcode::kMaxAs || op == AluScalarOpcode::kMaxAsf;
    if (!pairs && i % kInputCount != 0)
      continue;
    const Float4 actual =
        run(ps, PixelInput({{a, b, 0, 0}, {prev, 0, 0, 0}, {c, 0, 0, 0}, {1, 1, 1, 1}}));
    auto expect = [&](float ea, float eb, float ec, float eprev, bool flush) {
      AluEffects fx;
      float v = ReferenceScalar(op, ea, eb, ec, eprev, &fx);
      if (flush)
        v = FlushDenormal(v);
      if (fx.kill)
        return Float4{kUnwrittenPixel, kUnwrittenPixel, kUnwrittenPixel, kUnwrittenPixel};
      Float4 e = {v, 0, 0, 0};
      if (fx.writes_predicate) {
        e[1] = fx.predicate ? 1.0f : 0.0f;
        e[2] = fx.predicate ? 0.0f : 1.0f;
      }
      return e;
    };
    const Float4 exact = expect(a, b, c, prev, false);
    const Float4 flushed =
        expect(FlushDenormal(a), FlushDenormal(b), FlushDenormal(c), FlushDenormal(prev), true);
    bool ok = false;
    for (const Float4* e : {&exact, &flushed}) {
      bool all = true;
      for (int k = 0; k < 4; ++k)
        all &= Matches((*e)[k], actual[k], PrecisionOf(op), 0.0f, a);
      ok |= all;
    }
    if (!ok) {
      ++failures;
      if (report) {
        ADD_FAILURE() << "scalar opcode " << uint32_t(op) << " a=" << a << " b=" << b << " c=" << c
                      << " prev=" << prev << ": expected " << Text(exact) << ", got "
                      << Text(actual);
      }
    }
  }
  return failures;
}

TEST_P(ScalarOpcodeTest, MatchesTheReferenceOverTheInputTable) {
  ScalarTableMismatches(GetParam(), RunPixel, true);
}

INSTANTIATE_TEST_SUITE_P(
    EveryScalarOpcode, ScalarOpcodeTest,
    ::testing::Values(AluScalarOpcode::kAdds, AluScalarOpcode::kAddsPrev, AluScalarOpcode::kMuls,
                      AluScalarOpcode::kMulsPrev, AluScalarOpcode::kMulsPrev2,
                      AluScalarOpcode::kMaxs, AluScalarOpcode::kMins, AluScalarOpcode::kSeqs,
                      AluScalarOpcode::kSgts, AluScalarOpcode::kSges, AluScalarOpcode::kSnes,
                      AluScalarOpcode::kFrcs, AluScalarOpcode::kTruncs, AluScalarOpcode::kFloors,
                      AluScalarOpcode::kExp, AluScalarOpcode::kLogc, AluScalarOpcode::kLog,
                      AluScalarOpcode::kRcpc, AluScalarOpcode::kRcpf, AluScalarOpcode::kRcp,
                      AluScalarOpcode::kRsqc, AluScalarOpcode::kRsqf, AluScalarOpcode::kRsq,
                      AluScalarOpcode::kMaxAs, AluScalarOpcode::kMaxAsf, AluScalarOpcode::kSubs,
                      AluScalarOpcode::kSubsPrev, AluScalarOpcode::kSetpEq,
                      AluScalarOpcode::kSetpNe, AluScalarOpcode::kSetpGt, AluScalarOpcode::kSetpGe,
                      AluScalarOpcode::kSetpInv, AluScalarOpcode::kSetpPop,
                      AluScalarOpcode::kSetpClr, AluScalarOpcode::kSetpRstr,
                      AluScalarOpcode::kKillsEq, AluScalarOpcode::kKillsGt,
                      AluScalarOpcode::kKillsGe, AluScalarOpcode::kKillsNe,
                      AluScalarOpcode::kKillsOne, AluScalarOpcode::kSqrt, AluScalarOpcode::kMulsc0,
                      AluScalarOpcode::kMulsc1, AluScalarOpcode::kAddsc0, AluScalarOpcode::kAddsc1,
                      AluScalarOpcode::kSubsc0, AluScalarOpcode::kSubsc1, AluScalarOpcode::kSin,
                      AluScalarOpcode::kCos, AluScalarOpcode::kRetainPrev),
    [](const auto& info) { return "Opcode" + std::to_string(uint32_t(info.param)); });

// --- The address register -----------------------------------------------------------------

// maxa, maxas and maxasf set a0, which a relative constant read adds to its index (modulo 256).
// Constant i holds i in x, so the read shows the address; ties and halves show the rounding.
TEST_F(ExecTest, AddressRegisterWritersRoundClampAndIndexConstants) {
  const float values[] = {0.0f,  -0.0f,  0.49f,   0.5f,   1.5f,   -0.5f, -0.51f, -1.5f, 2.49f,
                          7.99f, 300.0f, -300.0f, 255.4f, 255.6f, kInf,  -kInf,  NAN};
  struct Writer {
    const char* name;
    bool vector;
    AluVectorOpcode vector_op;
    AluScalarOpcode scalar_op;
  };
  const Writer writers[] = {
      {"maxa", true, AluVectorOpcode::kMaxA, AluScalarOpcode::kRetainPrev},
      {"maxas", false, AluVectorOpcode::kMax, AluScalarOpcode::kMaxAs},
      {"maxasf", false, AluVectorOpcode::kMax, AluScalarOpcode::kMaxAsf},
  };
  constexpr uint32_t kBase = 8;  // the index the relative read adds a0 to
  for (const Writer& w : writers) {
    ProgramBuilder ps(ShaderType::kPixel);
    ps.Exec({w.vector ? Alu(w.vector_op, Reg(4), {C(0), C(0)})
                      : ScalarAlu(w.scalar_op, Reg(4, "x___"), {C(0, "xx")}),
             Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0),
                 {Rel(C(kBase), IndexMode::kA0), Rel(C(kBase), IndexMode::kA0)})},
            {.end = true});
    for (float v : values) {
      ShaderRunInput in;
      AddFullScreenTriangle(&in);
      in.ps_constants.resize(256);
      for (uint32_t i = 0; i < 256; ++i)
        in.ps_constants[i] = {float(i), 0.0f, 0.0f, 1.0f};
      in.ps_constants[0] = {v, v, v, v};
      AluEffects fx;
      if (w.vector)
        ReferenceVector(w.vector_op, in.ps_constants[0], in.ps_constants[0], {}, &fx);
      else
        ReferenceScalar(w.scalar_op, v, v, 0.0f, 0.0f, &fx);
      ASSERT_TRUE(fx.writes_address) << w.name;
      const Float4 expected = in.ps_constants[(kBase + fx.address) & 255u];
      const Float4 actual = RunPixel(ps, in);
      EXPECT_EQ(Bits(actual[0]), Bits(expected[0]))
          << w.name << " of " << v << ": a0 " << fx.address << ", got " << Text(actual);
    }
  }
}

// The tables catch a mistranslation: each row alters the translation of one opcode the way a
// slip in the translator would, and the same table check that passes the translation above
// must find rows where the altered one differs from the reference.
TEST_F(ExecTest, AMistranslatedOpcodeFailsTheTable) {
  struct Slip {
    const char* what;
    bool vector;
    AluVectorOpcode vector_op;
    AluScalarOpcode scalar_op;
    std::string from, to;
  };
  const Slip slips[] = {
      {"sgt compares with >=", true, AluVectorOpcode::kSgt, {}, ") > (", ") >= ("},
      // A plain product: 0 * inf and 0 * NaN become NaN where the guest gives 0.
      {"mul without the zero rule", true, AluVectorOpcode::kMul, {}, "= xe_mul(", "= xe_ieee_mul("},
      {"rcpf keeps infinities", false, {}, AluScalarOpcode::kRcpf, "isinf(xe_rcp) ?", "false ?"},
  };
  const std::string ieee_mul = "float4 xe_ieee_mul(float4 a, float4 b) { return a * b; }\n";
  for (const Slip& slip : slips) {
    bool altered = false;
    const PixelRun run = [&](const ProgramBuilder& ps, const ShaderRunInput& in) {
      std::string vs_hlsl, ps_hlsl, error;
      const Float4 none = {NAN, NAN, NAN, NAN};
      if (!TranslatePair(FullScreenVertexShader(), ps, &vs_hlsl, &ps_hlsl, &error))
        return none;
      const size_t at = ps_hlsl.find(slip.from);
      if (at == std::string::npos)
        return none;
      altered = true;
      ps_hlsl.replace(at, slip.from.size(), slip.to);
      const ShaderRunResult r = RunHlsl(vs_hlsl, ieee_mul + ps_hlsl, in);
      EXPECT_TRUE(r.ok) << slip.what << ": " << r.error;
      return r.ok ? r.pixels[0] : none;
    };
    const int mismatches = slip.vector ? VectorTableMismatches(slip.vector_op, run, false)
                                       : ScalarTableMismatches(slip.scalar_op, run, false);
    EXPECT_TRUE(altered) << slip.what << ": the translation has no \"" << slip.from << "\"";
    EXPECT_GT(mismatches, 0) << slip.what;
  }
}

}  // namespace
}  // namespace qel::test
