// The reference ALU. Each function is written from the guest GPU's rules, component by
// component, in single precision.
#include "alu_reference.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace qel::test {
namespace {

using rex::graphics::AluScalarOpcode;
using rex::graphics::AluVectorOpcode;

// A zero factor wins: 0 * inf and 0 * NaN are 0.
float Mul(float a, float b) {
  // The zero test runs before the multiply because IEEE would turn 0 * inf into NaN. The zero
  // returned is positive even when a factor is -0.
  return (a == 0.0f || b == 0.0f) ? 0.0f : a * b;
}
// Any NaN makes the comparison false and yields b: Max(NaN, 1) is 1, but Max(1, NaN) is NaN.
// std::fmax would drop the NaN in both orders, so it can't stand in here.
float Max(float a, float b) {
  return a >= b ? a : b;
}
// The comparison is strict, so equal operands yield b, where Max yields a. This shows with signed
// zeros: Min(-0, +0) is +0.
float Min(float a, float b) {
  return a < b ? a : b;
}
float Bool(bool v) {
  return v ? 1.0f : 0.0f;
}
// fmax returns its other argument when one is NaN, so a NaN becomes lo; swapping the fmax and fmin
// calls would make it hi.
float Clamp(float v, float lo, float hi) {
  return std::fmin(std::fmax(v, lo), hi);
}
// An infinite result becomes a zero of its sign.
float Flush(float v) {
  // This gives +0 for 1/+0 and -0 for 1/-0; a NaN passes through unchanged.
  return std::isinf(v) ? std::copysign(0.0f, v) : v;
}
// Flooring keeps the fraction of a negative value non-negative: -1.25 gives -1.25 - (-2) = 0.75.
// An infinity gives NaN.
float Frac(float v) {
  return v - std::floor(v);
}
// The address register from a value already rounded or floored (a NaN clamps to the lower end).
void SetAddress(AluEffects* fx, float v) {
  fx->writes_address = true;
  // The clamp must come before the cast, since converting an out-of-range float or a NaN to int is
  // undefined. 300 becomes 255.
  fx->address = static_cast<int>(Clamp(v, -256.0f, 255.0f));
}

}  // namespace

float MaxFloat() {
  return std::numeric_limits<float>::max();
}

// Computes one vector instruction. Effects are written by the maxa, setp and kill cases alone, and
// the writes_ flags are set but not cleared here, so pass a fresh AluEffects for each instruction.
// An opcode without a case returns the zero-initialised vector and no effects.
Float4 ReferenceVector(AluVectorOpcode op, const Float4& a, const Float4& b, const Float4& c,
                       AluEffects* fx) {
  Float4 r = {};
  auto each = [&](auto f) {
    for (int i = 0; i < 4; ++i)
      r[i] = f(i);
  };
  switch (op) {
    case AluVectorOpcode::kAdd:
      each([&](int i) { return a[i] + b[i]; });
      break;
    case AluVectorOpcode::kMul:
      each([&](int i) { return Mul(a[i], b[i]); });
      break;
    // The address comes from a.w, with halves rounded upwards: 2.5 gives floor(3.0) = 3 and -2.5
    // gives floor(-2.0) = -2. The maximum itself still covers all four components.
    case AluVectorOpcode::kMaxA:
      SetAddress(fx, std::floor(a[3] + 0.5f));
      each([&](int i) { return Max(a[i], b[i]); });
      break;
    case AluVectorOpcode::kMax:
      each([&](int i) { return Max(a[i], b[i]); });
      break;
    case AluVectorOpcode::kMin:
      each([&](int i) { return Min(a[i], b[i]); });
      break;
    case AluVectorOpcode::kSeq:
      each([&](int i) { return Bool(a[i] == b[i]); });
      break;
    case AluVectorOpcode::kSgt:
      each([&](int i) { return Bool(a[i] > b[i]); });
      break;
    case AluVectorOpcode::kSge:
      each([&](int i) { return Bool(a[i] >= b[i]); });
      break;
    // A NaN on either side gives 1 here, while the other three comparisons give 0 for it.
    case AluVectorOpcode::kSne:
      each([&](int i) { return Bool(a[i] != b[i]); });
      break;
    case AluVectorOpcode::kFrc:
      each([&](int i) { return Frac(a[i]); });
      break;
    case AluVectorOpcode::kTrunc:
      each([&](int i) { return std::trunc(a[i]); });
      break;
    case AluVectorOpcode::kFloor:
      each([&](int i) { return std::floor(a[i]); });
      break;
    // The zero rule covers the product but not the sum, so 0 * inf + 2 is 2, while an infinite or
    // NaN c still reaches the result.
    case AluVectorOpcode::kMad:
      each([&](int i) { return Mul(a[i], b[i]) + c[i]; });
      break;
    // In the three conditional moves a NaN in a fails the test and picks c. -0 compares equal to
    // zero, so cndeq and cndge pick b for it and cndgt picks c.
    case AluVectorOpcode::kCndEq:
      each([&](int i) { return a[i] == 0.0f ? b[i] : c[i]; });
      break;
    case AluVectorOpcode::kCndGe:
      each([&](int i) { return a[i] >= 0.0f ? b[i] : c[i]; });
      break;
    case AluVectorOpcode::kCndGt:
      each([&](int i) { return a[i] > 0.0f ? b[i] : c[i]; });
      break;
    case AluVectorOpcode::kDp4: {
      const float v = Mul(a[0], b[0]) + Mul(a[1], b[1]) + Mul(a[2], b[2]) + Mul(a[3], b[3]);
      r = {v, v, v, v};
      break;
    }
    case AluVectorOpcode::kDp3: {
      const float v = Mul(a[0], b[0]) + Mul(a[1], b[1]) + Mul(a[2], b[2]);
      r = {v, v, v, v};
      break;
    }
    // The addend is c.x alone; the sum is copied to all four components, as in the other dot
    // products.
    case AluVectorOpcode::kDp2Add: {
      const float v = Mul(a[0], b[0]) + Mul(a[1], b[1]) + c[0];
      r = {v, v, v, v};
      break;
    }
    case AluVectorOpcode::kCube: {
      // The direction is (z, w, x) of the operand; the major axis picks the face (ties
      // prefer z, then y); z of the result is twice the major component, w the face.
      const float x = a[2], y = a[3], z = a[0];
      if (std::fabs(z) >= std::fabs(x) && std::fabs(z) >= std::fabs(y)) {
        // With a.x = -3, a.z = 1 and a.w = 2, the direction is x = 1, y = 2, z = -3, and the
        // result is (-2, -1, -6, 5). The doubled major component keeps its sign.
        r = {-y, z < 0 ? -x : x, 2 * z, z < 0 ? 5.0f : 4.0f};
      } else if (std::fabs(y) >= std::fabs(x)) {
        r = {y < 0 ? -z : z, x, 2 * y, y < 0 ? 3.0f : 2.0f};
      } else {
        r = {-y, x < 0 ? z : -z, 2 * x, x < 0 ? 1.0f : 0.0f};
      }
      break;
    }
    // fmax skips NaNs, unlike Max, so the result is NaN just when all four components are.
    case AluVectorOpcode::kMax4: {
      const float v = std::fmax(std::fmax(a[0], a[1]), std::fmax(a[2], a[3]));
      r = {v, v, v, v};
      break;
    }
    case AluVectorOpcode::kSetpEqPush:
    case AluVectorOpcode::kSetpNePush:
    case AluVectorOpcode::kSetpGtPush:
    case AluVectorOpcode::kSetpGePush: {
      // Picks the comparison from the opcode, so that the w test (predicate) and the x test
      // (counter) below can't drift apart.
      auto test = [&](float v) {
        switch (op) {
          case AluVectorOpcode::kSetpEqPush:
            return v == 0.0f;
          case AluVectorOpcode::kSetpNePush:
            return v != 0.0f;
          case AluVectorOpcode::kSetpGtPush:
            return v > 0.0f;
          default:
            return v >= 0.0f;
        }
      };
      fx->writes_predicate = true;
      fx->predicate = a[3] == 0.0f && test(b[3]);
      // The result is a nesting counter, where 0 means active. With setp_gt_push, a.x = 0 and b.x
      // = 5 give 0, b.x = -1 gives 1, and a.x = 2 gives 3 whatever b.x is. kSetpPop in
      // ReferenceScalar counts it back down.
      const float v = (a[0] == 0.0f && test(b[0])) ? 0.0f : a[0] + 1.0f;
      r = {v, v, v, v};
      break;
    }
    case AluVectorOpcode::kKillEq:
    case AluVectorOpcode::kKillGt:
    case AluVectorOpcode::kKillGe:
    case AluVectorOpcode::kKillNe: {
      // One passing component is enough to kill the pixel, hence the OR over all four. The result
      // repeats the decision as 1 or 0.
      bool kill = false;
      for (int i = 0; i < 4; ++i) {
        switch (op) {
          case AluVectorOpcode::kKillEq:
            kill |= a[i] == b[i];
            break;
          case AluVectorOpcode::kKillGt:
            kill |= a[i] > b[i];
            break;
          case AluVectorOpcode::kKillGe:
            kill |= a[i] >= b[i];
            break;
          default:
            kill |= a[i] != b[i];
            break;
        }
      }
      fx->kill = kill;
      const float v = Bool(kill);
      r = {v, v, v, v};
      break;
    }
    // Builds a distance vector from two partial operands: a.y = a.z = 16 and b.y = b.w = 0.25 give
    // (1, 4, 16, 0.25).
    case AluVectorOpcode::kDst:
      r = {1.0f, Mul(a[1], b[1]), a[2], b[3]};
      break;
    default:
      break;
  }
  return r;
}

// Computes one scalar instruction. The function keeps no state, so a caller that chains
// instructions must pass the last result back as prev. As with ReferenceVector, the effects should
// start out fresh.
float ReferenceScalar(AluScalarOpcode op, float a, float b, float c, float prev, AluEffects* fx) {
  const float max = MaxFloat();
  auto setp = [&](bool p, float value) {
    fx->writes_predicate = true;
    fx->predicate = p;
    return value;
  };
  auto kill = [&](bool k) {
    fx->kill = k;
    return Bool(k);
  };
  switch (op) {
    case AluScalarOpcode::kAdds:
      return a + b;
    case AluScalarOpcode::kAddsPrev:
      return a + prev;
    case AluScalarOpcode::kMuls:
      return Mul(a, b);
    case AluScalarOpcode::kMulsPrev:
      return Mul(a, prev);
    case AluScalarOpcode::kMulsPrev2:
      // The bounds on prev and b are false for NaN and infinity, so those give -max, as does any b
      // of zero or less. Since prev == -max also gives -max, the marker persists through a chain
      // of these instructions.
      return (prev != -max && std::fabs(prev) <= max && std::fabs(b) <= max && b > 0.0f)
                 ? Mul(a, prev)
                 : -max;
    case AluScalarOpcode::kMaxAs:
      SetAddress(fx, std::floor(a + 0.5f));
      return Max(a, b);
    // Floors where kMaxAs rounds: an operand of 1.75 sets the address to 1 here and to 2 there.
    case AluScalarOpcode::kMaxAsf:
      SetAddress(fx, std::floor(a));
      return Max(a, b);
    case AluScalarOpcode::kMaxs:
      return Max(a, b);
    case AluScalarOpcode::kMins:
      return Min(a, b);
    case AluScalarOpcode::kSeqs:
      return Bool(a == 0.0f);
    case AluScalarOpcode::kSgts:
      return Bool(a > 0.0f);
    case AluScalarOpcode::kSges:
      return Bool(a >= 0.0f);
    case AluScalarOpcode::kSnes:
      return Bool(a != 0.0f);
    case AluScalarOpcode::kFrcs:
      return Frac(a);
    case AluScalarOpcode::kTruncs:
      return std::trunc(a);
    case AluScalarOpcode::kFloors:
      return std::floor(a);
    case AluScalarOpcode::kExp:
      return std::exp2(a);
    // log2(0) is -inf and log2 of a negative is NaN; fmax turns both into -max. A result of +inf
    // is left alone.
    case AluScalarOpcode::kLogc:
      return std::fmax(std::log2(a), -max);
    case AluScalarOpcode::kLog:
      return std::log2(a);
    case AluScalarOpcode::kRcpc:
      return Clamp(1.0f / a, -max, max);
    case AluScalarOpcode::kRcpf:
      return Flush(1.0f / a);
    case AluScalarOpcode::kRcp:
      return 1.0f / a;
    // A negative operand makes the root NaN, which Clamp turns into -max; kRsqf and kRsq return
    // that NaN.
    case AluScalarOpcode::kRsqc:
      return Clamp(1.0f / std::sqrt(a), -max, max);
    case AluScalarOpcode::kRsqf:
      return Flush(1.0f / std::sqrt(a));
    case AluScalarOpcode::kRsq:
      return 1.0f / std::sqrt(a);
    case AluScalarOpcode::kSubs:
      return a - b;
    case AluScalarOpcode::kSubsPrev:
      return a - prev;
    // The scalar setp results are inverted against the predicate: 0 on a pass and 1 on a failure,
    // the same counter convention as the vector push opcodes.
    case AluScalarOpcode::kSetpEq:
      return setp(a == 0.0f, a == 0.0f ? 0.0f : 1.0f);
    case AluScalarOpcode::kSetpNe:
      return setp(a != 0.0f, a != 0.0f ? 0.0f : 1.0f);
    case AluScalarOpcode::kSetpGt:
      return setp(a > 0.0f, a > 0.0f ? 0.0f : 1.0f);
    case AluScalarOpcode::kSetpGe:
      return setp(a >= 0.0f, a >= 0.0f ? 0.0f : 1.0f);
    // Swaps the innermost level: 1 becomes 0 (predicate true) and 0 becomes 1 (false). A deeper
    // counter such as 3 stays 3 with the predicate false.
    case AluScalarOpcode::kSetpInv:
      return setp(a == 1.0f, a == 1.0f ? 0.0f : (a == 0.0f ? 1.0f : a));
    // Leaves one level: 3 gives 2 with the predicate false, and 1 gives 0 with it true. Anything
    // at or below 1 stops at 0.
    case AluScalarOpcode::kSetpPop:
      return setp(a - 1.0f <= 0.0f, a - 1.0f <= 0.0f ? 0.0f : a - 1.0f);
    // In single precision max - 1 rounds back to max, so a later pop can't bring this counter to
    // zero.
    case AluScalarOpcode::kSetpClr:
      return setp(false, max);
    case AluScalarOpcode::kSetpRstr:
      return setp(a == 0.0f, a == 0.0f ? 0.0f : a);
    case AluScalarOpcode::kKillsEq:
      return kill(a == 0.0f);
    case AluScalarOpcode::kKillsGt:
      return kill(a > 0.0f);
    case AluScalarOpcode::kKillsGe:
      return kill(a >= 0.0f);
    case AluScalarOpcode::kKillsNe:
      return kill(a != 0.0f);
    case AluScalarOpcode::kKillsOne:
      return kill(a == 1.0f);
    case AluScalarOpcode::kSqrt:
      return std::sqrt(a);
    // The two variants of each constant opcode compute the same thing, because c arrives as a
    // value already read.
    case AluScalarOpcode::kMulsc0:
    case AluScalarOpcode::kMulsc1:
      return Mul(a, c);
    case AluScalarOpcode::kAddsc0:
    case AluScalarOpcode::kAddsc1:
      return a + c;
    case AluScalarOpcode::kSubsc0:
    case AluScalarOpcode::kSubsc1:
      return a - c;
    case AluScalarOpcode::kSin:
      return std::sin(a);
    case AluScalarOpcode::kCos:
      return std::cos(a);
    case AluScalarOpcode::kRetainPrev:
      return prev;
    default:
      return 0.0f;
  }
}

}  // namespace qel::test
