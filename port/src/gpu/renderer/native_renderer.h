// The Direct3D 12 renderer's entries of the front end's renderer table.
#pragma once

#include "gpu/renderer_interface.h"

namespace qel::gpu {

// Every entry filled: the front end's calls reach the Direct3D 12 renderer. The device itself is
// created at the first draw, resolve or swap.
RendererCalls NativeRendererCalls();

}  // namespace qel::gpu
