// A C++ reference of the guest GPU's ALU: what each vector and scalar opcode computes, with the
// guest's rules where they differ from IEEE arithmetic (a zero factor wins over infinity and
// NaN, max and min take the second operand when the comparison fails, clamped and flushed
// reciprocals, comparisons giving 1.0 or 0.0) and the predicate and kill effects.
#pragma once

#include "gpu/xenos/ucode.h"
#include "shader_run.h"

namespace qel::test {

struct AluEffects {
  bool predicate = false;  // the value written to the predicate (when writes_predicate)
  bool writes_predicate = false;
  bool kill = false;  // the pixel is discarded
  // The address register a0 that relative constant reads add to their index (maxa, maxas,
  // maxasf): the rounded or floored operand, clamped to -256 ... 255.
  bool writes_address = false;
  int address = 0;
};

Float4 ReferenceVector(rex::graphics::AluVectorOpcode op, const Float4& a, const Float4& b,
                       const Float4& c, AluEffects* effects);
// a and b: components x and y of scalar operand 0; c: scalar operand 1 (mulsc, addsc, subsc);
// prev: the previous scalar result.
float ReferenceScalar(rex::graphics::AluScalarOpcode op, float a, float b, float c, float prev,
                      AluEffects* effects);

// The largest finite float and its bit pattern.
float MaxFloat();

}  // namespace qel::test
