// The row routines' test seam: their AVX2 paths switched off, so that a processor with AVX2 also
// runs the SSE2 paths that processors without it take. Only tests include this.
#pragma once

namespace qel::gpu::seam {

// False keeps the row routines to SSE2; true uses AVX2 again where the processor has it. Called
// between jobs, never while one runs.
void UseAvx2(bool on);

}  // namespace qel::gpu::seam
