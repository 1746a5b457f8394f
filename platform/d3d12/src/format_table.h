// DXGI formats as the CPU device stores them: block size, bytes per block, planes (depth and
// stencil are two), and the encoding of clear values in a view's format.
#pragma once

#include <directx/dxgiformat.h>

#include <cstdint>

namespace d3d12_standin {

struct FormatInfo {
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  uint32_t bytesPerBlock = 0;  // 0: unknown format
  uint32_t blockSize = 1;      // 4 for block-compressed formats
  uint32_t planes = 1;
};

// The format's storage, or bytesPerBlock 0 when the device does not know it.
FormatInfo GetFormatInfo(DXGI_FORMAT format);
// The storage of one plane of a format (plane 1 of a depth-stencil format is the stencil).
FormatInfo GetPlaneInfo(DXGI_FORMAT format, uint32_t plane);
bool IsDepthFormat(DXGI_FORMAT format);

// Encodes a clear colour as one texel of a render-target format; returns its size, 0 when the
// format cannot be a render target.
uint32_t EncodeColour(DXGI_FORMAT format, const float rgba[4], uint8_t out[16]);
// Encodes a depth clear value for plane 0 of a depth format; returns its size or 0.
uint32_t EncodeDepth(DXGI_FORMAT format, float depth, uint8_t out[8]);

// Half-precision conversion (round to nearest even).
uint16_t FloatToHalf(float value);
float HalfToFloat(uint16_t half);

}  // namespace d3d12_standin
