// A renderer with its device and an open list, guest memory for the resolve rectangle's vertices
// and the destinations, and the register values of a resolve, built by name.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "gpu/endian.h"
#include "gpu/registers.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/render_targets.h"
#include "gpu/renderer/resolves.h"
#include "gpu/renderer_settings.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {

// What one resolve asks for; each field is the register field of the same meaning.
struct ResolveSpec {
  float x0 = 0, y0 = 0, x1 = 64, y1 = 64;  // the rectangle's corners (three vertices from them)
  uint32_t pitch = 64;                     // surface pitch
  uint32_t msaa = 0;
  uint32_t color_format = 0;
  uint32_t colorBase = 0;
  bool depth = false;
  uint32_t depth_format = 0;
  uint32_t depthBase = 0;
  uint32_t copy_command = 0;
  uint32_t sample_select = 0;
  bool clearColor = false;
  bool clear_depth = false;
  uint32_t dest_pitch = 64;
  uint32_t dest_height = 64;
  uint32_t destFormat = 6;  // 8_8_8_8
  uint32_t endian = 2;
  uint32_t number_format = 0;
  int32_t exp_bias = 0;
  uint32_t swap = 0;
  uint32_t color_clear = 0;
  uint32_t depth_clear = 0;
};

class ResolveTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    FLAGS_qel_native_gpu_resolution_scale_storage_().Store(resolutionScale_);
    ASSERT_TRUE(InitDevice());
    CompleteFrameSlot();
    virtual_ = env_.AllocPhysical(0x200000);
    ASSERT_NE(virtual_, 0u);
    physical_ = virtual_ & 0x1FFFFFFFu;
    vertices_ = physical_;
    destination_ = physical_ + 0x10000;
  }

  uint8_t* Guest(uint32_t physical) { return env_.memory().HostAddressOfPhysical(physical); }

  // Registers of the resolve; the vertices are written big-endian (endian mode 2) into guest
  // memory.
  GuestRegisters Registers(const ResolveSpec& r, uint32_t destination) {
    const float v[6] = {r.x0, r.y0, r.x1, r.y0, r.x1, r.y1};
    for (int i = 0; i < 6; ++i) {
      const uint32_t be = SwapByEndianMode(std::bit_cast<uint32_t>(v[i]), 2);
      std::memcpy(Guest(vertices_ + i * 4), &be, 4);
    }
    GuestRegisters g{};
    g[reg::RB_SURFACE_INFO] = r.pitch | r.msaa << 16;
    g[reg::RB_COLOR_INFO] = r.colorBase | r.color_format << 16;
    g[reg::RB_DEPTH_INFO] = r.depthBase | r.depth_format << 16;
    g[reg::PA_SC_WINDOW_SCISSOR_TL] = 0;
    g[reg::PA_SC_WINDOW_SCISSOR_BR] = 0x3FFF | 0x3FFFu << 16;
    g[reg::RB_COPY_CONTROL] = (r.depth ? 4u : 0u) | r.sample_select << 4 |
                              (r.clearColor ? 1u << 8 : 0u) | (r.clear_depth ? 1u << 9 : 0u) |
                              r.copy_command << 20;
    g[reg::RB_COPY_DEST_BASE] = destination;
    g[reg::RB_COPY_DEST_PITCH] = r.dest_pitch | r.dest_height << 16;
    g[reg::RB_COPY_DEST_INFO] = r.endian | r.destFormat << 7 | r.number_format << 13 |
                                (static_cast<uint32_t>(r.exp_bias) & 63) << 16 | r.swap << 24;
    g[reg::RB_COLOR_CLEAR] = r.color_clear;
    g[reg::RB_DEPTH_CLEAR] = r.depth_clear;
    g[reg::SHADER_CONSTANT_FETCH_00_0] = vertices_ | 3;
    g[reg::SHADER_CONSTANT_FETCH_00_0 + 1] = 6 << 2 | 2;
    return g;
  }

  void Resolve(const ResolveSpec& r, uint32_t destination) {
    ExecuteResolve(Registers(r, destination));
  }

  ResolvedTexture* Resolved(uint32_t address) {
    auto it = State().resolvedTextures.find(address);
    return it == State().resolvedTextures.end() ? nullptr : it->second.get();
  }

  size_t Calls(const char* name) const {
    const auto calls = d3d12_standin::RecordedCalls(State().commandList.Get());
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
  }

  std::vector<d3d12_standin::DrawRecord> Draws() const {
    return d3d12_standin::RecordedDraws(State().commandList.Get());
  }

  // Ends frames until the slot that recorded the current frame has come round again (three frame
  // ends later its fence is waited for and its write-backs applied).
  void RunThreeFrames() {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(SubmitFrame());
      CompleteFrameSlot();
    }
  }

  // A guest rectangle of the target in its host pixels.
  static D3D12_RECT HostRect(const RenderTarget& target, LONG x0, LONG y0, LONG x1, LONG y1) {
    const LONG q = static_cast<LONG>(target.scaleQuarters);
    return {x0 * q / 4, y0 * q / 4, x1 * q / 4, y1 * q / 4};
  }

  // Clears a rectangle of a render target's host pixels on the open list, in place of a draw.
  void ClearTarget(RenderTarget& target, std::array<float, 4> color, const D3D12_RECT* rect) {
    TransitionResource(target.resource.Get(), target.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
    State().commandList->ClearRenderTargetView(target.rtv, color.data(), rect ? 1 : 0, rect);
  }

  // Host pixels per guest pixel; at 2 the write-backs read a guest-resolution copy.
  double resolutionScale_ = 2.0;
  uint32_t virtual_ = 0;
  uint32_t physical_ = 0;
  uint32_t vertices_ = 0;
  uint32_t destination_ = 0;
};

}  // namespace qel::gpu::test
