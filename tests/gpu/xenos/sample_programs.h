// The sample shaders the golden tests of this folder share.
#pragma once

#include "support/ucode_assembler.h"

#include <cstdint>
#include <vector>

namespace qel::test::ucode {

// A vertex shader: full and mini vertex fetch, a loop, a conditional exec, a position export.
std::vector<uint32_t> SampleVertexShader();
// A pixel shader: texture fetches through two fetch constants, a kill, a colour export.
std::vector<uint32_t> SamplePixelShader();

}  // namespace qel::test::ucode
