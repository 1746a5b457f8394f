// The smoke-composite patch: one of the game's pixel shaders composites half-resolution smoke
// and discards the edge pixels where full-resolution and half-resolution depth disagree, which
// leaves holes along every edge. The patch rewrites the translated HLSL so that those pixels take
// the half-resolution texel whose depth is nearest to the full-resolution depth instead. It
// either applies completely or leaves the text unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace qel::gpu {

enum class SmokePatchResult {
  kNotCandidate,  // the text has no kill test of the composite's shape
  kApplied,
  kFailed,  // a candidate whose shape does not match; the text is unchanged
};

SmokePatchResult ApplySmokeCompositePatch(std::string& hlsl);

// The microcode hashes of the game's variants of the composite shader.
bool IsKnownSmokeCompositeShader(uint64_t ucode_hash);

// Applies the patch to a pixel shader's HLSL and reports on the process's error stream when it
// patched a shader that is not one of the known variants, or when it did not apply to one that
// is.
SmokePatchResult PatchSmokeCompositeShader(std::string& hlsl, uint64_t ucode_hash);

}  // namespace qel::gpu
