// The command processor's test seam: its AVX2 walk switched off, so that a processor with AVX2
// also runs the SSE2 walk that processors without it take. Only tests and benches include this.
#pragma once

namespace qel::gpu::seam {

// False keeps the walk to SSE2; true uses AVX2 again where the processor has it. Called between
// walks, never during one.
void WalkWithAvx2(bool on);

}  // namespace qel::gpu::seam
