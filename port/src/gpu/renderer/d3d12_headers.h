// The Direct3D 12, DXGI and COM headers every renderer file includes, in the one order they need.
#pragma once

#include <windows.h>

#include <d3d12.h>
#include <d3d12sdklayers.h>
#include <dxgi1_6.h>
#include <dxguids/dxguids.h>
#include <wrl/client.h>

namespace qel::gpu {
using Microsoft::WRL::ComPtr;
}  // namespace qel::gpu
