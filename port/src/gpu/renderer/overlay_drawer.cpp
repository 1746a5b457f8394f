// The overlay drawers on the UI thread and the drawing of their frames at the frame end.
#include "gpu/renderer/overlay_drawer.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/recent_operations.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/root_signatures.h"
#include "gpu/renderer/upload_ring.h"

namespace qel::gpu {
namespace overlay {
namespace {

// The UI thread's recordings meet the renderer's thread here.
struct Published {
  // Guards the frames and the texture map together. DrawFrames holds it while both frames are
  // turned into GPU commands, so End, ClearFrame, CreateTexture and the texture destructor can
  // wait that long.
  std::mutex mutex;
  // One frame per slot. A frame stays here until the next End or ClearFrame for its slot, so the
  // renderer can draw the same one several times.
  Frame frames[2];
  TextureMap textures;
};
Published published;
// Ids count up from 1 and are not handed out again when a texture dies, so a stale id in a
// published frame cannot pick up a newer texture. 0 remains the id of a default DrawCommand.
std::atomic<uint64_t> next_texture_id{1};

// The handle the UI layer holds: it carries only an id, while the pixels live in
// published.textures. Its lifetime decides how long that map entry exists.
class OverlayTexture final : public rex::ui::ImmediateTexture {
 public:
  OverlayTexture(uint32_t width, uint32_t height, uint64_t id)
      : rex::ui::ImmediateTexture(width, height), id_(id) {}
  ~OverlayTexture() override {
    // Takes the overlay mutex, which is not recursive, so a handle must not be destroyed inside a
    // DrawFrames callback. The GPU copy outlives this call; DrawOverlayFrame retires it once it
    // finds the id gone from the map.
    std::lock_guard lock(published.mutex);
    published.textures.erase(id_);
  }
  uint64_t Id() const { return id_; }

 private:
  uint64_t id_;
};

// Records one slot's frame into a private Frame without locking and publishes it whole in End. The
// expected order is Begin, then for each batch BeginDrawBatch, its Draw calls and EndDrawBatch,
// then End.
class Drawer final : public rex::ui::ImmediateDrawer {
 public:
  explicit Drawer(int32_t slot) : slot_(slot) {}

  std::unique_ptr<rex::ui::ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                           rex::ui::ImmediateTextureFilter, bool,
                                                           const uint8_t* pixels) override {
    // The filter and the flag after it are ignored, because the overlay pipeline has one fixed
    // sampler. The pixels must be tightly packed, four bytes each.
    if (width == 0 || height == 0 || !pixels)
      return nullptr;
    auto texture = std::make_shared<Texture>();
    texture->width = width;
    texture->height = height;
    // Widened to size_t before multiplying, so large dimensions do not wrap in 32 bits. The copy
    // is made before the lock is taken, which keeps the renderer's wait down to the map insertion.
    texture->pixels.assign(pixels, pixels + size_t{width} * height * 4);
    const uint64_t id = next_texture_id.fetch_add(1);
    {
      std::lock_guard lock(published.mutex);
      published.textures[id] = std::move(texture);
    }
    return std::make_unique<OverlayTexture>(width, height, id);
  }

  void Begin(rex::ui::ImmediateDrawContext& context, float width, float height) override {
    rex::ui::ImmediateDrawer::Begin(context, width, height);
    frame_.coordinate_width = coordinate_width();
    frame_.coordinate_height = coordinate_height();
    // After a swap in End, frame_ holds an older published frame, so its contents must go before
    // recording starts. clear() keeps the vectors' capacity, and the two frames' buffers get
    // reused.
    frame_.vertices.clear();
    frame_.indices.clear();
    frame_.draws.clear();
  }

  void BeginDrawBatch(const rex::ui::ImmediateDrawBatch& batch) override {
    // All batches share one vertex and one index list, so the sizes before appending are this
    // batch's offsets. If the first batch brought 4 vertices and 6 indices, the second gets bases
    // 4 and 6.
    vertex_base_ = static_cast<uint32_t>(frame_.vertices.size());
    index_base_ = static_cast<uint32_t>(frame_.indices.size());
    batch_has_indices_ = batch.indices && batch.index_count > 0;
    if (batch.vertices && batch.vertex_count > 0) {
      // The vertices are copied as raw 20-byte records, so the UI library's vertex must keep the
      // same layout as Vertex.
      const auto* first = reinterpret_cast<const Vertex*>(batch.vertices);
      frame_.vertices.insert(frame_.vertices.end(), first, first + batch.vertex_count);
    }
    if (batch_has_indices_)
      frame_.indices.insert(frame_.indices.end(), batch.indices, batch.indices + batch.index_count);
  }

  void Draw(const rex::ui::ImmediateDraw& draw) override {
    // Only indexed, textured triangle lists are recorded; anything else is dropped silently. The
    // texture check also protects the cast below, which expects a texture made by CreateTexture.
    if (draw.primitive_type != rex::ui::ImmediatePrimitiveType::kTriangles || !draw.texture ||
        draw.count <= 0 || !batch_has_indices_) {
      return;
    }
    DrawCommand command;
    // Moves the draw from batch offsets to frame offsets. With bases 4 and 6, a draw at index 3
    // with base vertex 0 becomes first index 9 and base vertex 4. The 16-bit indices stay as
    // recorded, so a frame can hold more than 65536 vertices.
    command.firstIndex = static_cast<uint32_t>(draw.index_offset) + index_base_;
    command.index_count = static_cast<uint32_t>(draw.count);
    command.base_vertex = draw.base_vertex + static_cast<int32_t>(vertex_base_);
    command.texture_id = static_cast<OverlayTexture*>(draw.texture)->Id();
    if (draw.scissor) {
      std::copy(draw.scissor_rect, draw.scissor_rect + 4, command.scissor);
    } else {
      // Without a scissor the rectangle covers the whole coordinate space; left and top keep their
      // default of 0.
      command.scissor[2] = frame_.coordinate_width;
      command.scissor[3] = frame_.coordinate_height;
    }
    frame_.draws.push_back(command);
  }

  void EndDrawBatch() override {}

  void End() override {
    {
      std::lock_guard lock(published.mutex);
      // Swapping rather than copying keeps the locked section short, and the renderer sees either
      // the old frame or the complete new one.
      std::swap(frame_, published.frames[slot_]);
    }
    rex::ui::ImmediateDrawer::End();
  }

 private:
  int32_t slot_;
  Frame frame_;
  uint32_t vertex_base_ = 0;
  uint32_t index_base_ = 0;
  bool batch_has_indices_ = false;
};

bool ValidSlot(int32_t slot) {
  return slot == 0 || slot == 1;
}

}  // namespace

std::unique_ptr<rex::ui::ImmediateDrawer> CreateDrawer(int32_t slot) {
  if (!ValidSlot(slot)) {
    NativeGpuLog("overlay drawer for slot %d refused\n", slot);
    return nullptr;
  }
  return std::make_unique<Drawer>(slot);
}

// Empties the published frame so that nothing of this slot is drawn until its drawer's next End.
// The coordinate size is left alone, since the empty draw list already makes DrawOverlayFrame
// return.
void ClearFrame(int32_t slot) {
  if (!ValidSlot(slot))
    return;
  std::lock_guard lock(published.mutex);
  Frame& frame = published.frames[slot];
  frame.vertices.clear();
  frame.indices.clear();
  frame.draws.clear();
}

void DrawFrames(const DrawFrameFunction& draw) {
  if (!draw)
    return;
  // The lock covers both callbacks because they receive references into the shared state. The
  // callback must not call anything that takes this mutex again, such as ClearFrame.
  std::lock_guard lock(published.mutex);
  draw(published.frames[0], published.textures);
  draw(published.frames[1], published.textures);
}

// Writes all four edges of out even when it returns false.
bool ScaleScissor(const float scissor[4], float scale_x, float scale_y, uint32_t back_width,
                  uint32_t back_height, D3D12_RECT* out) {
  auto clamp_to = [](float v, uint32_t limit) {
    return static_cast<LONG>(std::clamp(v, 0.0f, static_cast<float>(limit)));
  };
  // Left and top round down and right and bottom round up, so partly covered pixels stay inside.
  // At scale 1.5, edges 10.5 and 20.5 become 15.75 and 30.75, hence 15 and 31. A rectangle wholly
  // off screen clamps to zero width or height and reports empty.
  out->left = clamp_to(std::floor(scale_x * scissor[0]), back_width);
  out->top = clamp_to(std::floor(scale_y * scissor[1]), back_height);
  out->right = clamp_to(std::ceil(scale_x * scissor[2]), back_width);
  out->bottom = clamp_to(std::ceil(scale_y * scissor[3]), back_height);
  return out->right > out->left && out->bottom > out->top;
}

}  // namespace overlay

namespace {

// One source for both stages, compiled with entry points vs and ps. Its constants, t0 and s0 must
// match the root signature built in CreateOverlayPipeline.
constexpr char kOverlaySource[] = R"hlsl(
cbuffer OverlayConstants : register(b0) {
  float2 scale;
  float2 offset;
};
Texture2D<float4> tex : register(t0);
SamplerState smp : register(s0);

struct VsIn {
  float2 p : POSITION;
  float2 uv : TEXCOORD0;
  float4 color : COLOR0;
};
struct VsOut {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
  float4 color : COLOR0;
};

VsOut vs(VsIn input) {
  VsOut o;
  o.position = float4(input.p * scale + offset, 0.0, 1.0);
  o.uv = input.uv;
  o.color = input.color;
  return o;
}

float4 ps(VsOut input) : SV_Target {
  return input.color * tex.Sample(smp, input.uv);
}
)hlsl";

// Called on the first frame that has something to draw. A false return makes DrawOverlayFrame set
// overlay_failed, which stops further attempts.
bool CreateOverlayPipeline() {
  RendererState& s = State();
  // The vertex shader's scale and offset, and the pixel shader's one texture.
  static constexpr RootParameter kParameters[] = {
      RootConstants(4, D3D12_SHADER_VISIBILITY_VERTEX),
      RootTable(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, D3D12_SHADER_VISIBILITY_PIXEL),
  };
  std::string error;
  if (!CreateRootSignature({kParameters, StaticSampler::kLinearWrap,
                            D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT},
                           s.overlay_root_signature, error)) {
    NativeGpuLog("overlay root signature failed\n");
    return false;
  }
  const std::vector<uint8_t> vs = CompileInternalShader(kOverlaySource, "vs", "vs_5_1");
  const std::vector<uint8_t> ps = CompileInternalShader(kOverlaySource, "ps", "ps_5_1");
  if (vs.empty() || ps.empty())
    return false;
  // Offsets 0, 8 and 16 follow Vertex. The UNORM format turns the color bytes into 0..1 for the
  // shader, so 255 reads as 1.0.
  const D3D12_INPUT_ELEMENT_DESC elements[3] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
       0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
       0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
       0},
  };
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pso = {};
  pso.pRootSignature = s.overlay_root_signature.Get();
  pso.VS = {vs.data(), vs.size()};
  pso.PS = {ps.data(), ps.size()};
  D3D12_RENDER_TARGET_BLEND_DESC& blend = pso.BlendState.RenderTarget[0];
  blend.BlendEnable = TRUE;
  // Color uses straight alpha, while alpha itself takes the source at full weight. Alpha 0.5 over
  // an opaque target thus stays opaque: 0.5 + 1.0 * (1 - 0.5) = 1.0.
  blend.SrcBlend = D3D12_BLEND_SRC_ALPHA;
  blend.DestBlend = D3D12_BLEND_INV_SRC_ALPHA;
  blend.BlendOp = D3D12_BLEND_OP_ADD;
  blend.SrcBlendAlpha = D3D12_BLEND_ONE;
  blend.DestBlendAlpha = D3D12_BLEND_INV_SRC_ALPHA;
  blend.BlendOpAlpha = D3D12_BLEND_OP_ADD;
  blend.LogicOp = D3D12_LOGIC_OP_NOOP;
  blend.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  pso.SampleMask = 0xFFFFFFFFu;
  pso.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  // Triangles of either winding are drawn, so the flipped y axis in the constants cannot cull
  // them.
  pso.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  pso.RasterizerState.DepthClipEnable = TRUE;
  pso.DepthStencilState.DepthEnable = FALSE;
  pso.DepthStencilState.StencilEnable = FALSE;
  pso.InputLayout = {elements, 3};
  pso.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pso.NumRenderTargets = 1;
  pso.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  pso.DSVFormat = DXGI_FORMAT_UNKNOWN;
  pso.SampleDesc = {1, 0};
  if (FAILED(s.device->CreateGraphicsPipelineState(&pso, IID_PPV_ARGS(&s.overlay_pipeline)))) {
    NativeGpuLog("overlay pipeline failed\n");
    return false;
  }
  return true;
}

// Creates the GPU copy and records its upload on the current command list. On failure nothing
// enters overlay_textures, so a later draw with this id tries again.
bool UploadOverlayTexture(uint64_t id, const overlay::Texture& texture) {
  RendererState& s = State();
  D3D12_HEAP_PROPERTIES heap = {};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = texture.width;
  desc.Height = texture.height;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc = {1, 0};
  ComPtr<ID3D12Resource> resource;
  if (FAILED(s.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                               D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                               IID_PPV_ARGS(&resource)))) {
    return false;
  }
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  const uint64_t rowBytes = uint64_t{texture.width} * 4;
  // D3D12 wants the rows of a buffer copy aligned to 256 bytes and the start to 512. A texture 100
  // pixels wide has 400-byte rows and a pitch of 512, which is why the rows are copied one at a
  // time.
  const uint64_t pitch = (rowBytes + 255) & ~uint64_t{255};
  uint8_t* cpu = nullptr;
  const uint64_t gpu = AllocateUpload(nullptr, uint64_t{texture.height} * pitch, 512, &cpu);
  if (!gpu)
    return false;
  for (uint32_t row = 0; row < texture.height; ++row)
    std::memcpy(cpu + row * pitch, texture.pixels.data() + row * rowBytes, rowBytes);
  // The copy takes an offset into the current slot's upload buffer, not an address.
  const uint64_t start = static_cast<uint64_t>(cpu - slot.uploadCpu);
  CopyUploadToTexture(
      resource.Get(), 0,
      {DXGI_FORMAT_R8G8B8A8_UNORM, texture.width, texture.height, 1, static_cast<UINT>(pitch)},
      start);
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COPY_DEST;
  TransitionResource(resource.Get(), state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  s.overlay_textures[id] = std::move(resource);
  return true;
}

void DrawOverlayFrame(uint32_t back_buffer, const overlay::Frame& frame,
                      const overlay::TextureMap& textures) {
  RendererState& s = State();
  // Runs before the early return, so dropped textures are released even when nothing is drawn.
  // Release waits for the fence because the GPU may still be reading them from earlier work.
  for (auto it = s.overlay_textures.begin(); it != s.overlay_textures.end();) {
    if (textures.count(it->first) == 0) {
      ReleaseAfterFence(it->second);
      it = s.overlay_textures.erase(it);
    } else {
      ++it;
    }
  }
  // The negated comparisons also reject NaN, and they keep the divisions by the coordinate size
  // below from dividing by zero.
  if (frame.draws.empty() || frame.vertices.empty() || frame.indices.empty() ||
      !(frame.coordinate_width > 0.0f) || !(frame.coordinate_height > 0.0f) || s.overlay_failed) {
    return;
  }
  if (!s.overlay_pipeline && !CreateOverlayPipeline()) {
    s.overlay_failed = true;
    return;
  }
  const uint64_t vertex_bytes = frame.vertices.size() * sizeof(overlay::Vertex);
  const uint64_t index_bytes = frame.indices.size() * sizeof(uint16_t);
  const uint64_t vertices = AllocateUpload(frame.vertices.data(), vertex_bytes, 16);
  const uint64_t indices = vertices ? AllocateUpload(frame.indices.data(), index_bytes, 16) : 0;
  if (!vertices || !indices)
    return;

  ID3D12GraphicsCommandList* list = s.commandList.Get();
  s.drawRootBound = 0;
  list->OMSetRenderTargets(1, &s.backBufferRtvs[back_buffer], FALSE, nullptr);
  const D3D12_VIEWPORT viewport = {
      0.0f, 0.0f, static_cast<float>(s.swapChainWidth), static_cast<float>(s.swapChainHeight),
      0.0f, 1.0f};
  list->RSSetViewports(1, &viewport);
  list->SetGraphicsRootSignature(s.overlay_root_signature.Get());
  list->SetPipelineState(s.overlay_pipeline.Get());
  // Maps overlay coordinates, with y down, to clip space, with y up. In a 1280 x 720 space, (0, 0)
  // becomes (-1, 1) and (640, 360) becomes (0, 0).
  const float constants[4] = {2.0f / frame.coordinate_width, -2.0f / frame.coordinate_height, -1.0f,
                              1.0f};
  list->SetGraphicsRoot32BitConstants(0, 4, constants, 0);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  const D3D12_VERTEX_BUFFER_VIEW vbv = {vertices, static_cast<UINT>(vertex_bytes),
                                        sizeof(overlay::Vertex)};
  list->IASetVertexBuffers(0, 1, &vbv);
  const D3D12_INDEX_BUFFER_VIEW ibv = {indices, static_cast<UINT>(index_bytes),
                                       DXGI_FORMAT_R16_UINT};
  list->IASetIndexBuffer(&ibv);

  const float scale_x = s.swapChainWidth / frame.coordinate_width;
  const float scale_y = s.swapChainHeight / frame.coordinate_height;
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  const UINT increment = s.descriptor_increments[kViewDescriptor];
  // Remembers the descriptor made for each texture, so a frame with many draws of one texture uses
  // a single view.
  std::unordered_map<uint64_t, D3D12_GPU_DESCRIPTOR_HANDLE> views;
  for (const overlay::DrawCommand& command : frame.draws) {
    // Added in 64 bits so that a large first index cannot wrap past the check.
    if (uint64_t{command.firstIndex} + command.index_count > frame.indices.size())
      continue;
    auto view = views.find(command.texture_id);
    if (view == views.end()) {
      auto texture = textures.find(command.texture_id);
      // The handle may have been destroyed after the frame was published; such a draw is skipped.
      if (texture == textures.end())
        continue;
      auto cached = s.overlay_textures.find(command.texture_id);
      if (cached == s.overlay_textures.end()) {
        if (!UploadOverlayTexture(command.texture_id, *texture->second))
          continue;
        cached = s.overlay_textures.find(command.texture_id);
      }
      if (slot.viewsUsed > kViewsPerSlot - 1)
        continue;
      // Each frame slot owns kViewsPerSlot consecutive descriptors, so slot 1 with 5 views used
      // takes index kViewsPerSlot + 5. When the slot is full, draws needing a new view are skipped
      // and those with a known view still run.
      const uint32_t index = s.currentSlot * kViewsPerSlot + slot.viewsUsed;
      ++slot.viewsUsed;
      D3D12_CPU_DESCRIPTOR_HANDLE cpu = CpuHeapStart(s.viewHeap.Get());
      cpu.ptr += SIZE_T{index} * increment;
      D3D12_GPU_DESCRIPTOR_HANDLE gpu = GpuHeapStart(s.viewHeap.Get());
      gpu.ptr += uint64_t{index} * increment;
      D3D12_SHADER_RESOURCE_VIEW_DESC desc = {};
      desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
      desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
      desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
      desc.Texture2D.MipLevels = 1;
      s.device->CreateShaderResourceView(cached->second.Get(), &desc, cpu);
      view = views.emplace(command.texture_id, gpu).first;
    }
    D3D12_RECT scissor;
    if (!overlay::ScaleScissor(command.scissor, scale_x, scale_y, s.swapChainWidth,
                               s.swapChainHeight, &scissor)) {
      continue;
    }
    list->RSSetScissorRects(1, &scissor);
    list->SetGraphicsRootDescriptorTable(1, view->second);
    list->DrawIndexedInstanced(command.index_count, 1, command.firstIndex, command.base_vertex, 0);
  }
  s.drawRootBound = 0;
}

}  // namespace

void DrawOverlay(uint32_t back_buffer) {
  overlay::DrawFrames(
      [back_buffer](const overlay::Frame& frame, const overlay::TextureMap& textures) {
        DrawOverlayFrame(back_buffer, frame, textures);
      });
}

}  // namespace qel::gpu
