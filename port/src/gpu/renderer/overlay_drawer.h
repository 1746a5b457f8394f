// The overlay frames: the port's ImGui layer records each of its two overlay frames on the UI
// thread as CPU lists through an immediate drawer, and the frame end draws the last published
// frame of each slot over the game picture, uploading each overlay picture to the GPU once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <rex/ui/immediate_drawer.h>

#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

// The renderer state's part, touched only on the renderer's thread.
struct OverlayState {
  ComPtr<ID3D12RootSignature> overlay_root_signature;
  ComPtr<ID3D12PipelineState> overlay_pipeline;
  bool overlay_failed = false;
  std::unordered_map<uint64_t, ComPtr<ID3D12Resource>> overlay_textures;
};

namespace overlay {

struct Vertex {
  float x, y;
  float u, v;
  uint8_t color[4];
};
static_assert(sizeof(Vertex) == 20, "the overlay vertex stride is 20 bytes");

struct DrawCommand {
  uint32_t firstIndex = 0;
  uint32_t index_count = 0;
  int32_t base_vertex = 0;
  uint64_t texture_id = 0;
  float scissor[4] = {0, 0, 0, 0};  // left, top, right, bottom
};

struct Frame {
  float coordinate_width = 0.0f;
  float coordinate_height = 0.0f;
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
  std::vector<DrawCommand> draws;
};

struct Texture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width x height RGBA8, rows top to bottom
};

using TextureMap = std::unordered_map<uint64_t, std::shared_ptr<const Texture>>;
using DrawFrameFunction = std::function<void(const Frame& frame, const TextureMap& textures)>;

// UI thread.
std::unique_ptr<rex::ui::ImmediateDrawer> CreateDrawer(int32_t slot);
void ClearFrame(int32_t slot);

// Renderer thread.
// Calls draw with slot 0's published frame, then slot 1's, under the overlay mutex.
void DrawFrames(const DrawFrameFunction& draw);

// The scissor of a draw command in back-buffer pixels for a per-axis scale; false when empty.
bool ScaleScissor(const float scissor[4], float scale_x, float scale_y, uint32_t back_width,
                  uint32_t back_height, D3D12_RECT* out);

}  // namespace overlay

// Draws both overlay frames into back buffer k (in the render-target state).
void DrawOverlay(uint32_t back_buffer);

}  // namespace qel::gpu
