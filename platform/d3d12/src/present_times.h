// The times of the program's Present calls, for a harness that measures frame pacing: with the
// environment variable D3D12_STANDIN_PRESENT_TIMES naming a file, the steady-clock nanoseconds
// of every Present call (one a line) are written there when the program ends.
#pragma once

namespace d3d12_standin {

// Called by every swap chain's Present that is not a test present.
void NotePresentCall();

}  // namespace d3d12_standin
