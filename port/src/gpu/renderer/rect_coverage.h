// What the EDRAM bookkeeping of a draw wants to know before the draw is recorded, read from the
// draw's vertices in guest memory on the CPU: the pixel rectangle a small rectangle-list draw
// covers, and whether the draw is one of the game's clear draws with its clear depth and colour.
// Command thread only; guest threads may be writing the vertices meanwhile.
#pragma once

#include <cstdint>

#include "gpu/registers.h"

namespace qel::gpu {

struct DrawPacket;
struct DrawViewport;
struct HostShader;

// Guest pixels, right and bottom exclusive.
struct CoveredRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct ClearProbe {
  uint8_t stencil_clear = 0;
  uint8_t depth_clear = 0;
  uint8_t color_clear = 0;
  float depth = 0.0f;
  float color[4] = {0, 0, 0, 0};
};

// True when measured: the rectangle (preset to the viewport's scissor) then becomes the covered
// one, clipped to the preset. False leaves it as it was.
bool MeasureRectListCoverage(const GuestRegisters& registers, const HostShader* vertex_shader,
                             const DrawPacket& packet, const DrawViewport& viewport,
                             CoveredRect& rect);
void ProbeClearDraw(const GuestRegisters& registers, const HostShader* vertex_shader,
                    const HostShader* pixel_shader, const DrawPacket& packet, ClearProbe& out);

}  // namespace qel::gpu
