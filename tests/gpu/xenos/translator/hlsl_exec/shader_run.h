// Runs a translated pair of guest shaders on the Direct3D 12 device: microcode from the test
// assembler, the HLSL translator, the shader compiler, and one full-screen draw into a 32-bit
// float target, with the float constants, bool and loop constants, vertex fetch constants,
// guest memory and textures a test chooses. The pixels come back as floats.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/ucode_assembler.h"

namespace qel::test {

using Float4 = std::array<float, 4>;

struct RunTexture {
  uint32_t width = 1;
  uint32_t height = 1;
  std::vector<Float4> texels;  // rows of width
  // Further mip levels, each of half the size of the one before (rounded down, at least 1).
  std::vector<std::vector<Float4>> mips;
  bool linear = false;  // filter of the sampler (the mip filter stays point)
};

struct ShaderRunInput {
  std::vector<Float4> vs_constants;  // c0, c1, ... of the vertex shader
  std::vector<Float4> ps_constants;  // of the pixel shader
  uint32_t bool_constants[8] = {};   // 256 bits
  uint32_t loop_constants[32] = {};
  uint32_t vertex_fetch[96][2] = {};
  std::vector<uint8_t> guest_memory;  // guest physical address 0 onwards
  std::vector<RunTexture> textures;   // by binding index
  uint32_t width = 1;
  uint32_t height = 1;
};

struct ShaderRunResult {
  bool ok = false;
  std::string error;  // what failed: translation, compilation, execution
  std::vector<Float4> pixels;
};

// Whether draws execute on this machine (no Vulkan device: they are only recorded).
bool ShaderRunsExecute();

// The fetch constant and guest address the full-screen vertex shader reads its positions from.
constexpr uint32_t kPositionFetchConstant = 95;
constexpr uint32_t kPositionAddress = 0x100;

// A vertex shader that fetches the position of the full-screen triangle (four floats per
// vertex at kPositionAddress, big-endian) and exports it; interpolators 0-3 get c0-c3.
ucode::ProgramBuilder FullScreenVertexShader();
// Puts the full-screen triangle's positions into the input's guest memory and fetch constant.
void AddFullScreenTriangle(ShaderRunInput* input);
// Stores a 32-bit word big-endian (as guest memory holds it) at a guest address, growing it.
void PutGuestWord(ShaderRunInput* input, uint32_t address, uint32_t value);

// Translates, compiles (pipelines are kept per pair of translations) and draws.
ShaderRunResult RunShaders(const ucode::ProgramBuilder& vertex, const ucode::ProgramBuilder& pixel,
                           const ShaderRunInput& input);
// The HLSL texts the translator makes of a pair, and a draw of given texts (a test may alter
// a translation to see that the checks catch it).
bool TranslatePair(const ucode::ProgramBuilder& vertex, const ucode::ProgramBuilder& pixel,
                   std::string* vertex_hlsl, std::string* pixel_hlsl, std::string* error);
ShaderRunResult RunHlsl(const std::string& vertex_hlsl, const std::string& pixel_hlsl,
                        const ShaderRunInput& input);

}  // namespace qel::test
