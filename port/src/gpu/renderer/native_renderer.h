// The Direct3D 12 renderer behind the renderer interface that the command processor calls.
#pragma once

namespace qel::gpu {

// Makes the Direct3D 12 renderer the one the front end's calls reach. The device itself is
// created at the first draw, resolve or swap.
void InstallNativeRenderer();

}  // namespace qel::gpu
