// What every presented frame and every guest draw draws with: the draw root signature of all
// guest draws, the present root signature and blit pipeline, and the rect-list geometry shader
// that pipelines of rectangle-list draws include.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

struct PresentState {
  ComPtr<IDXGISwapChain3> swapChain;
  void* swapChainWindow = nullptr;
  uint32_t swapChainWidth = 0;
  uint32_t swapChainHeight = 0;
  ComPtr<ID3D12DescriptorHeap> swapChainRtvHeap;
  ComPtr<ID3D12Resource> backBuffers[3];
  D3D12_CPU_DESCRIPTOR_HANDLE backBufferRtvs[3] = {{0}, {0}, {0}};
  ComPtr<ID3D12RootSignature> drawRootSignature;
  ComPtr<ID3D12RootSignature> presentRootSignature;
  ComPtr<ID3D12PipelineState> blitPipeline;
  std::vector<uint8_t> rectListGeometryShader;
  uint32_t lastLargeResolve = 0;
  bool frontBufferMissLogged = false;
  std::atomic<uint32_t> pendingScaleQuarters{0};
};

bool CreatePresentPipelines();
std::string_view PresentShaderSource();
std::string_view RectListGeometryShaderSource();

}  // namespace qel::gpu
