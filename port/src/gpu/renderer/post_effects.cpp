// FXAA and ambient occlusion. The game resolves its scene colour (8-bit RGBA, most of the render
// size) shortly before its final post-process draw; remembering that resolve's surface lets
// FXAA run over the same picture in place of that draw. Its depth resolve comes right after the
// opaque scene, before translucency, which is where occlusion belongs.
#include "gpu/renderer/post_effects.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/recent_operations.h"
#include "gpu/renderer/render_targets.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/resolves.h"
#include "gpu/renderer/root_signatures.h"
#include "gpu/renderer_settings.h"

namespace qel::gpu {
namespace {

// Runs the two effects on the renderer's command list, driven by resolves. The resolve hook
// filters out small surfaces; a depth resolve applies occlusion to the colour target at once,
// while a colour resolve is only remembered until ApplyFxaa is called with the final shader's hash
// in the same frame. Both paths scale the guest rectangle, check it against the textures, obtain
// textures, pipelines and descriptors, and only then record barriers and passes. Shaders,
// pipelines and work textures live in one shared state and are made on first use.
constexpr uint32_t kInvalidRectLogLimit = 32;
// Reached only by successful applications; a depth resolve that was turned down does not use up
// the allowance.
constexpr uint32_t kOcclusionPerFrame = 2;
// Eight passes share six pixel shaders: the two that write to the scene colour each have a debug
// twin, which differs in blending only.
constexpr uint32_t kPassCount = 8;
// The names must be entry points of PostEffectShaderSource, and their order fixes the indices of
// PostEffectState::pixel_shaders.
constexpr const char* kPixelEntries[6] = {"fxaa",    "ao",      "ao_apply",
                                          "ao_half", "ao_blur", "ao_upsample"};
// Pixel shader of each pass, as an index into kPixelEntries.
constexpr uint32_t kPassShader[kPassCount] = {0, 1, 2, 2, 3, 4, 5, 5};

// The colour resolve that FXAA would work on. The frame number keeps a surface left over from an
// earlier frame from being used, and ~0 matches no real frame.
struct PendingFxaa {
  // Not owned; ForgetPostEffectTarget has to clear it before the target goes away.
  RenderTarget* target = nullptr;
  TileRect rect;
  uint64_t frame = ~0ull;
};

struct PostEffectState {
  // Tried and succeeded are kept apart so that a failed setup is not repeated at each resolve.
  bool setup_tried = false;
  bool setup_result = false;
  ComPtr<ID3D12RootSignature> root_signature;
  std::vector<uint8_t> vertex_shader;
  std::vector<uint8_t> pixel_shaders[6];
  // Keyed by pass and target format together; a null entry marks a combination that failed.
  std::unordered_map<uint32_t, ComPtr<ID3D12PipelineState>> pipelines;
  PostTexture fxaa_copy;
  // Serves both occlusion paths, at full size in one and half size in the other; occlusion_b is
  // needed for the half-size blur alone.
  PostTexture occlusion_a;
  PostTexture occlusion_b;
  PendingFxaa pending;
  uint32_t occlusion_count = 0;
  // The frame that occlusion_count belongs to; the count is stale as soon as the two frame numbers
  // differ.
  uint64_t occlusion_frame = ~0ull;
  uint32_t invalid_rects = 0;
};

PostEffectState post;

// The service is looked up at each call, so a callback installed later takes effect, and a missing
// one gives the default.
int32_t Antialiasing() {
  const auto antialiasing = Neighbours().antialiasing;
  return antialiasing ? antialiasing() : 1;
}
float CameraFov() {
  const auto camera_fov = Neighbours().camera_fov;
  return camera_fov ? camera_fov() : 70.0f;
}

// q is the scale in quarters, so 4 is the guest's size. Adding 1 before the shift rounds three
// quarters up and a half or a quarter down: 101 at q = 3 is 75.75 and gives 76, while 101 at q = 6
// is 151.5 and gives 151. The product is taken in 64 bits so that it cannot overflow.
int32_t ScaleCoordinate(int32_t c, uint32_t q) {
  return static_cast<int32_t>((int64_t{c} * q + 1) >> 2);
}

// Edges are scaled, not sizes, so two guest rectangles that share an edge still share it after
// rounding.
D3D12_RECT ScaleRect(const TileRect& r, uint32_t q) {
  return {ScaleCoordinate(r.x0, q), ScaleCoordinate(r.y0, q), ScaleCoordinate(r.x1, q),
          ScaleCoordinate(r.y1, q)};
}

// Inside a texture of that size (right and bottom exclusive) and not empty; otherwise logged
// (the first 32 in the run) and false.
bool RectInside(const D3D12_RECT& r, uint64_t width, uint32_t height, const char* label,
                ID3D12Resource* texture, bool check_origin) {
  // A negative right or bottom turns into a huge unsigned value and fails the size test, even when
  // check_origin is false.
  const bool inside =
      (!check_origin || (r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom)) &&
      static_cast<uint64_t>(r.right) <= width && static_cast<uint32_t>(r.bottom) <= height;
  if (inside)
    return true;
  if (post.invalid_rects < kInvalidRectLogLimit) {
    NativeGpuLog("skipped invalid %s on %p: %lld %lld %lld %lld (frame %llu)\n", label,
                 static_cast<void*>(texture), static_cast<long long>(r.left),
                 static_cast<long long>(r.top), static_cast<long long>(r.right),
                 static_cast<long long>(r.bottom),
                 static_cast<unsigned long long>(State().frameNumber));
  }
  // Goes on counting past the log limit, so the total covers the unlogged rectangles too.
  ++post.invalid_rects;
  return false;
}

// A shader cannot read through a depth format, so the view names the matching colour-style format
// that exposes the depth part and ignores the stencil bits.
uint32_t DepthViewFormat(const RenderTarget& depth) {
  return depth.hostFormat == DXGI_FORMAT_D32_FLOAT_S8X24_UINT ? DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS
                                                              : DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
}

// Depth read and pixel-shader resource together (0xA0).
constexpr D3D12_RESOURCE_STATES kDepthRead = static_cast<D3D12_RESOURCE_STATES>(
    static_cast<uint32_t>(D3D12_RESOURCE_STATE_DEPTH_READ) |
    static_cast<uint32_t>(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE));

}  // namespace

// The outcome of the first call holds for the whole run. An early return leaves setup_result at
// its initial false, which is also what ApplyFxaa tests.
bool EnsurePostEffects() {
  if (post.setup_tried)
    return post.setup_result;
  post.setup_tried = true;
  RendererState& s = State();
  // The order is the root parameter index that RecordPostPass uses: 0 for the table of t0 and t1,
  // 1 for the constants.
  static constexpr RootParameter kParameters[] = {
      RootTable(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, D3D12_SHADER_VISIBILITY_PIXEL),
      RootConstants(sizeof(PostConstants) / 4, D3D12_SHADER_VISIBILITY_PIXEL),
  };
  std::string error;
  if (!s.device || !CreateRootSignature({kParameters, StaticSampler::kLinearClamp},
                                        post.root_signature, error)) {
    NativeGpuLog("post effects: root signature failed\n");
    return false;
  }
  const std::string_view source = PostEffectShaderSource();
  post.vertex_shader = CompileInternalShader(source, "vs", "vs_5_1");
  // An empty vector stands for a failed compilation. One failure disables all the effects, even if
  // the others compiled.
  bool all = !post.vertex_shader.empty();
  for (uint32_t i = 0; i < 6; ++i) {
    post.pixel_shaders[i] = CompileInternalShader(source, kPixelEntries[i], "ps_5_1");
    all = all && !post.pixel_shaders[i].empty();
  }
  post.setup_result = all;
  return all;
}

// Makes sure the texture has this format and at least this size. A larger one is kept, so callers
// must take the real size from texture.desc. Flags are not compared, so a given texture must be
// requested with the same flags each time.
bool EnsurePostTexture(PostTexture& texture, uint32_t format, uint32_t width, uint32_t height,
                       D3D12_RESOURCE_FLAGS flags) {
  if (texture.resource && texture.desc.Format == static_cast<DXGI_FORMAT>(format) &&
      texture.desc.Width >= width && texture.desc.Height >= height)
    return true;
  RendererState& s = State();
  // Commands already recorded may still use the old texture, so its release has to wait for the
  // GPU.
  ReleaseAfterFence(texture.resource);
  D3D12_HEAP_PROPERTIES props = {};
  props.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = static_cast<DXGI_FORMAT>(format);
  desc.SampleDesc = {1, 0};
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = flags;
  if (FAILED(s.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                               D3D12_RESOURCE_STATE_COMMON, nullptr,
                                               IID_PPV_ARGS(&texture.resource)))) {
    // With the resource null the reuse test fails at the next call, which then tries the creation
    // again.
    texture.resource.Reset();
    NativeGpuLog("post effects: texture creation failed (%llux%u fmt %u)\n",
                 static_cast<unsigned long long>(width), height, format);
    return false;
  }
  // State and description are replaced only after success and have to describe the new resource,
  // because the next barrier starts from this state.
  texture.state = D3D12_RESOURCE_STATE_COMMON;
  texture.desc = desc;
  ++s.created_resources;
  return true;
}

ID3D12PipelineState* GetPostPipeline(uint32_t pass, uint32_t format) {
  // The format takes the low 8 bits and the pass the bits above: pass 1 with format 61 (R8_UNORM)
  // gives 256 + 61 = 317.
  const uint32_t key = format | pass << 8;
  if (auto it = post.pipelines.find(key); it != post.pipelines.end())
    return it->second.Get();
  ComPtr<ID3D12PipelineState> pipeline;
  if (pass < kPassCount) {
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = FullScreenPassDesc(
        post.root_signature.Get(), post.vertex_shader, post.pixel_shaders[kPassShader[pass]]);
    D3D12_RENDER_TARGET_BLEND_DESC& blend = desc.BlendState.RenderTarget[0];
    // These passes draw into the scene colour, whose alpha must survive; the others own their
    // target's contents.
    const bool rgb_only = pass == kPassAoApply || pass == kPassAoApplyDebug ||
                          pass == kPassAoUpsample || pass == kPassAoUpsampleDebug;
    if (rgb_only) {
      blend.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_RED | D3D12_COLOR_WRITE_ENABLE_GREEN |
                                    D3D12_COLOR_WRITE_ENABLE_BLUE;
    }
    if (pass == kPassAoApply || pass == kPassAoUpsample) {
      // The scene colour times the occlusion; alpha as it was.
      blend.BlendEnable = TRUE;
      // Source times zero plus destination times source colour: a scene value of 0.8 under an
      // occlusion of 0.5 becomes 0.4. The debug twins skip this block and overwrite the colour
      // with the occlusion itself.
      blend.SrcBlend = D3D12_BLEND_ZERO;
      blend.DestBlend = D3D12_BLEND_SRC_COLOR;
      blend.BlendOp = D3D12_BLEND_OP_ADD;
      blend.SrcBlendAlpha = D3D12_BLEND_ZERO;
      blend.DestBlendAlpha = D3D12_BLEND_ONE;
      blend.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    }
    desc.NumRenderTargets = 1;
    desc.RTVFormats[0] = static_cast<DXGI_FORMAT>(format);
    if (FAILED(State().device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pipeline))))
      pipeline.Reset();
  }
  if (!pipeline)
    NativeGpuLog("post effects: pipeline %u failed (format %u)\n", pass, format);
  // Read before the move below empties the pointer.
  ID3D12PipelineState* result = pipeline.Get();
  // A failure is stored as well, so it is logged once and not attempted again at each frame.
  post.pipelines.emplace(key, std::move(pipeline));
  return result;
}

// Writes two neighbouring views into the current frame slot's part of the heap and returns the GPU
// address of the first. Both are written even if a pass reads just one, because the root table
// spans two descriptors. The pair stays used if a later step of the caller fails.
bool MakePostDescriptors(ID3D12Resource* t0, uint32_t format0, ID3D12Resource* t1, uint32_t format1,
                         D3D12_GPU_DESCRIPTOR_HANDLE& table) {
  RendererState& s = State();
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  // Going past the limit would overwrite the views of the next slot, which the GPU may still be
  // reading.
  if (slot.viewsUsed + 2 > kViewsPerSlot)
    return false;
  // Each slot owns a run of kViewsPerSlot views. In slot 1 with 10 used, the pair lands at
  // kViewsPerSlot + 10 and + 11.
  const uint32_t index = s.currentSlot * kViewsPerSlot + slot.viewsUsed;
  slot.viewsUsed += 2;
  const UINT increment = s.descriptor_increments[kViewDescriptor];
  D3D12_CPU_DESCRIPTOR_HANDLE cpu = CpuHeapStart(s.viewHeap.Get());
  cpu.ptr += SIZE_T{index} * increment;
  table = GpuHeapStart(s.viewHeap.Get());
  table.ptr += uint64_t{index} * increment;
  const ID3D12Resource* resources[2] = {t0, t1};
  const uint32_t formats[2] = {format0, format1};
  for (uint32_t i = 0; i < 2; ++i) {
    D3D12_SHADER_RESOURCE_VIEW_DESC view = {};
    view.Format = static_cast<DXGI_FORMAT>(formats[i]);
    view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    view.Texture2D.MipLevels = 1;
    // A null resource is allowed in D3D12 when the description gives format and dimension; it
    // makes a null view that reads as zero.
    s.device->CreateShaderResourceView(const_cast<ID3D12Resource*>(resources[i]), &view, cpu);
    cpu.ptr += increment;
  }
  return true;
}

// Records one full-target triangle. The caller must already have put the target and the inputs
// into their states, and the heap that holds the table must be bound on the list, since neither is
// done here.
void RecordPostPass(uint32_t pass, ID3D12PipelineState* pipeline, D3D12_CPU_DESCRIPTOR_HANDLE rtv,
                    uint32_t width, uint32_t height, const D3D12_RECT& scissor,
                    D3D12_GPU_DESCRIPTOR_HANDLE table, const PostConstants& constants) {
  RendererState& s = State();
  ID3D12GraphicsCommandList* list = s.commandList.Get();
  // Cleared because the pass puts its own root signature on the shared command list, so what the
  // draws had bound no longer holds.
  s.drawRootBound = 0;
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  // The viewport spans the whole target rather than the rectangle, so that SV_Position equals the
  // texel coordinate the shaders work with; the scissor does the limiting.
  const D3D12_VIEWPORT viewport = {
      0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  list->RSSetViewports(1, &viewport);
  list->RSSetScissorRects(1, &scissor);
  // Must come before the table and the constants, because changing the root signature discards the
  // root arguments.
  list->SetGraphicsRootSignature(post.root_signature.Get());
  list->SetPipelineState(pipeline);
  list->SetGraphicsRootDescriptorTable(0, table);
  list->SetGraphicsRoot32BitConstants(1, sizeof(PostConstants) / 4, &constants, 0);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  MarkGpuPhase(kPhaseResolve);
  AppendRecentOperation("post effect", pass, reinterpret_cast<uint64_t>(pipeline),
                        static_cast<uint64_t>(scissor.right),
                        static_cast<uint64_t>(scissor.bottom));
  list->DrawInstanced(3, 1, 0, 0);
}

// Writes a new view for each pass, so nothing has to be invalidated when EnsurePostTexture
// replaces the texture.
D3D12_CPU_DESCRIPTOR_HANDLE MakeOcclusionTargetView(ID3D12Resource* texture) {
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = NextCopyRtv();
  D3D12_RENDER_TARGET_VIEW_DESC view = {};
  view.Format = DXGI_FORMAT_R8_UNORM;
  view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
  State().device->CreateRenderTargetView(texture, &view, rtv);
  return rtv;
}

// Takes the guest rectangle for the aspect ratio and the scaled one for pixel positions, so
// rounding in the scale does not distort the field of view.
PostConstants FillOcclusionConstants(const TileRect& guest, const D3D12_RECT& scaled,
                                     float fov_degrees, int32_t strength, double near_z,
                                     double radius, bool debug) {
  PostConstants c;
  // The clamp keeps the tangent finite and above zero; the shaders divide by its vertical part.
  const double fov = std::clamp(static_cast<double>(fov_degrees), 20.0, 150.0);
  // Dividing by 360 halves the angle and converts it to radians in one step: 90 degrees gives 1.0
  // and 70 degrees about 0.70.
  const double tan_half = std::tan(fov * std::numbers::pi / 360.0);
  const double guest_width = std::max(guest.x1 - guest.x0, 1);
  const double guest_height = guest.y1 - guest.y0;
  c.tan_half[0] = static_cast<float>(tan_half);
  // For a guest picture of 1280 by 720 at 70 degrees this is 0.70 * 720 / 1280, about 0.39.
  c.tan_half[1] = static_cast<float>(tan_half * guest_height / guest_width);
  c.rect[0] = static_cast<float>(scaled.left);
  c.rect[1] = static_cast<float>(scaled.top);
  c.rect[2] = static_cast<float>(scaled.right - scaled.left);
  c.rect[3] = static_cast<float>(scaled.bottom - scaled.top);
  c.near_z = static_cast<float>(near_z);
  c.radius = static_cast<float>(radius);
  // Used as an exponent by the last pass: an occlusion of 0.5 stays 0.5 at strength 1 and becomes
  // 0.25 at strength 2 or more.
  c.intensity = strength <= 0 ? 0.0f : strength == 1 ? 1.0f : 2.0f;
  c.debug = debug ? 1.0f : 0.0f;
  return c;
}

// Decides from the resolved rectangle and the registers whether a resolve concerns an effect. Most
// of it is filtering, ordered so that a run with both effects off leaves at the first test.
void PostEffectsResolveHook(const GuestRegisters& r, RenderTarget& source, bool isDepth,
                            const TileRect& rect) {
  const int32_t aa = Antialiasing();
  const int32_t occlusion = FLAGS_qel_ambient_occlusion_storage_().Load();
  if (aa != 2 && occlusion <= 0)
    return;
  const uint32_t surface = r[reg::RB_SURFACE_INFO];
  const uint32_t pitch = surface & 0x3FFF;
  const uint64_t render_width = RenderWidth();
  const uint64_t render_height = RenderHeight();
  const int64_t w = int64_t{rect.x1} - rect.x0;
  const int64_t h = int64_t{rect.y1} - rect.y0;
  // The rectangle must span at least 9/20 of the render size each way, so 576 of 1280 columns. The
  // setup comes last in the condition, so shaders are not compiled until a resolve of that size
  // turns up.
  if (pitch < render_width || w * 20 < static_cast<int64_t>(render_width * 9) ||
      h * 20 < static_cast<int64_t>(render_height * 9) || !EnsurePostEffects())
    return;
  RendererState& s = State();
  // The first qualifying resolve of a new frame resets the count.
  if (post.occlusion_frame != s.frameNumber) {
    post.occlusion_frame = s.frameNumber;
    post.occlusion_count = 0;
  }
  if (isDepth) {
    if (occlusion < 1 || post.occlusion_count >= kOcclusionPerFrame)
      return;
    // The depth resolve does not name the colour surface, so the one currently set in the
    // registers is taken, with the pitch and sample bits of the same surface word.
    const uint32_t color_info = r[reg::RB_COLOR_INFO];
    RenderTarget* color = GetOrCreateRenderTarget(color_info & 0x7FF, (color_info >> 16) & 0xF,
                                                  false, pitch, (surface >> 16) & 3);
    // Occlusion multiplies the half-float scene colour only; another format means that this depth
    // belongs to some other pass.
    if (!color || color == &source || color->hostFormat != DXGI_FORMAT_R16G16B16A16_FLOAT)
      return;
    // The claim gets a copy, so rect reaches ApplyAmbientOcclusion as it came.
    TileRect claimed = rect;
    ClaimEdramTiles(*color, claimed, 0);
    if (ApplyAmbientOcclusion(source, *color, rect, occlusion))
      ++post.occlusion_count;
    return;
  }
  if (source.hostFormat == DXGI_FORMAT_R8G8B8A8_UNORM) {
    // A later colour resolve of the frame replaces an earlier one, so FXAA gets the last. It is
    // noted even when only occlusion is on, and ApplyFxaa checks the setting again.
    post.pending.target = &source;
    post.pending.rect = rect;
    post.pending.frame = s.frameNumber;
  }
}

// To be called before a render target is destroyed; otherwise ApplyFxaa would follow a dangling
// pointer.
void ForgetPostEffectTarget(const RenderTarget* target) {
  if (post.pending.target == target)
    post.pending = PendingFxaa{};
}

// Returns true only once the pass has been recorded. Every false return comes before the first
// barrier and copy of this function, so the source target has not been altered by it.
bool ApplyFxaa(uint64_t pixel_shader_hash) {
  RendererState& s = State();
  if (pixel_shader_hash != kFinalPostProcessShader || Antialiasing() != 2 || !post.pending.target ||
      post.pending.frame != s.frameNumber || !post.setup_result)
    return false;
  RenderTarget& source = *post.pending.target;
  const TileRect rect = post.pending.rect;
  // Used up before the remaining checks, so one resolve gives at most one attempt; the reference
  // and the rectangle were taken out first.
  post.pending = PendingFxaa{};
  CompleteFrameSlot();
  if (source.samples != 1 || source.hostFormat != DXGI_FORMAT_R8G8B8A8_UNORM)
    return false;
  const D3D12_RECT scaled = ScaleRect(rect, source.scaleQuarters);
  const D3D12_RESOURCE_DESC source_desc = DescOf(source.resource.Get());
  if (!RectInside(scaled, source_desc.Width, source_desc.Height, "fxaa", source.resource.Get(),
                  true))
    return false;
  // The pass draws back into the source, and a texture cannot be read and rendered to at once, so
  // it reads a copy.
  if (!EnsurePostTexture(post.fxaa_copy, source.hostFormat,
                         static_cast<uint32_t>(source_desc.Width), source_desc.Height,
                         D3D12_RESOURCE_FLAG_NONE))
    return false;
  ID3D12PipelineState* pipeline = GetPostPipeline(kPassFxaa, source.hostFormat);
  D3D12_GPU_DESCRIPTOR_HANDLE table;
  // fxaa does not read t1, which gets a null view to fill the table.
  if (!pipeline || !MakePostDescriptors(post.fxaa_copy.resource.Get(), source.hostFormat, nullptr,
                                        DXGI_FORMAT_R32_FLOAT, table))
    return false;

  TransitionResource(source.resource.Get(), source.state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  TransitionResource(post.fxaa_copy.resource.Get(), post.fxaa_copy.state,
                     D3D12_RESOURCE_STATE_COPY_DEST);
  D3D12_TEXTURE_COPY_LOCATION dst = {};
  dst.pResource = post.fxaa_copy.resource.Get();
  dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  D3D12_TEXTURE_COPY_LOCATION src = {};
  src.pResource = source.resource.Get();
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  const D3D12_BOX box = {static_cast<UINT>(scaled.left),  static_cast<UINT>(scaled.top),    0,
                         static_cast<UINT>(scaled.right), static_cast<UINT>(scaled.bottom), 1};
  // Copied to the same coordinates, so a pixel position in the source addresses the same texel in
  // the copy.
  s.commandList->CopyTextureRegion(&dst, box.left, box.top, 0, &src, &box);
  TransitionResource(post.fxaa_copy.resource.Get(), post.fxaa_copy.state,
                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  TransitionResource(source.resource.Get(), source.state, D3D12_RESOURCE_STATE_RENDER_TARGET);

  PostConstants c;
  // Taken from the copy, which may be larger than the source after an earlier use; dividing by the
  // source's size would then shift the samples.
  c.rcp_size[0] = 1.0f / static_cast<float>(post.fxaa_copy.desc.Width);
  c.rcp_size[1] = 1.0f / static_cast<float>(post.fxaa_copy.desc.Height);
  c.rect[0] = static_cast<float>(scaled.left);
  c.rect[1] = static_cast<float>(scaled.top);
  c.rect[2] = static_cast<float>(scaled.right - scaled.left);
  c.rect[3] = static_cast<float>(scaled.bottom - scaled.top);
  c.debug = FLAGS_qel_fxaa_debug_storage_().Load() ? 1.0f : 0.0f;
  RecordPostPass(kPassFxaa, pipeline, source.rtv, static_cast<uint32_t>(source_desc.Width),
                 source_desc.Height, scaled, table, c);
  return true;
}

// Multiplies the occlusion computed from depth into color, within rect. Both need one sample per
// pixel, since the shaders load from plain 2D textures, and the same scale, so that one scaled
// rectangle fits both.
bool ApplyAmbientOcclusion(RenderTarget& depth, RenderTarget& color, const TileRect& rect,
                           int32_t strength) {
  if (depth.samples != 1 || color.samples != 1 || depth.scaleQuarters != color.scaleQuarters ||
      color.hostFormat != DXGI_FORMAT_R16G16B16A16_FLOAT)
    return false;
  const D3D12_RECT scaled = ScaleRect(rect, depth.scaleQuarters);
  const D3D12_RESOURCE_DESC depth_desc = DescOf(depth.resource.Get());
  const D3D12_RESOURCE_DESC color_desc = DescOf(color.resource.Get());
  // The origin is checked with the depth texture; for the colour only the far edges are left to
  // compare, as the rectangle is the same.
  if (!RectInside(scaled, depth_desc.Width, depth_desc.Height, "occlusion depth",
                  depth.resource.Get(), true) ||
      !RectInside(scaled, color_desc.Width, color_desc.Height, "occlusion color",
                  color.resource.Get(), false))
    return false;
  const bool debug = FLAGS_qel_ambient_occlusion_debug_storage_().Load();
  if (FLAGS_qel_ambient_occlusion_half_storage_().Load())
    return ApplyAmbientOcclusionHalf(depth, color, rect, strength, scaled, debug);

  const uint32_t depth_view = DepthViewFormat(depth);
  ID3D12PipelineState* occlusion = nullptr;
  ID3D12PipelineState* apply = nullptr;
  D3D12_GPU_DESCRIPTOR_HANDLE first, second;
  // The chain stops at the first failure, before any barrier or draw, so the colour target is
  // either fully processed or untouched. The first pass reads depth only and gets a null view at
  // t0.
  if (!EnsurePostTexture(post.occlusion_a, DXGI_FORMAT_R8_UNORM,
                         static_cast<uint32_t>(color_desc.Width), color_desc.Height,
                         D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) ||
      !(occlusion = GetPostPipeline(kPassAo, DXGI_FORMAT_R8_UNORM)) ||
      !(apply = GetPostPipeline(debug ? kPassAoApplyDebug : kPassAoApply, color.hostFormat)) ||
      !MakePostDescriptors(nullptr, DXGI_FORMAT_R8_UNORM, depth.resource.Get(), depth_view,
                           first) ||
      !MakePostDescriptors(post.occlusion_a.resource.Get(), DXGI_FORMAT_R8_UNORM,
                           depth.resource.Get(), depth_view, second))
    return false;
  const PostConstants c = FillOcclusionConstants(
      rect, scaled, CameraFov(), strength, FLAGS_qel_ambient_occlusion_near_storage_().Load(),
      FLAGS_qel_ambient_occlusion_radius_storage_().Load(), debug);
  // This state also allows read-only depth testing. It is left in place afterwards, and
  // depth.state carries it to the next barrier.
  TransitionResource(depth.resource.Get(), depth.state, kDepthRead);
  TransitionResource(post.occlusion_a.resource.Get(), post.occlusion_a.state,
                     D3D12_RESOURCE_STATE_RENDER_TARGET);
  RecordPostPass(kPassAo, occlusion, MakeOcclusionTargetView(post.occlusion_a.resource.Get()),
                 static_cast<uint32_t>(post.occlusion_a.desc.Width), post.occlusion_a.desc.Height,
                 scaled, first, c);
  // The occlusion was just written as a render target and has to become readable before the second
  // pass loads it.
  TransitionResource(post.occlusion_a.resource.Get(), post.occlusion_a.state,
                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  TransitionResource(color.resource.Get(), color.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  RecordPostPass(debug ? kPassAoApplyDebug : kPassAoApply, apply, color.rtv,
                 static_cast<uint32_t>(color_desc.Width), color_desc.Height, scaled, second, c);
  return true;
}

// The cheaper path: occlusion into occlusion_a at half size, a depth-aware blur into occlusion_b,
// then an upsample that multiplies into the full-size colour. The caller has already checked
// formats, scales and the rectangle.
bool ApplyAmbientOcclusionHalf(RenderTarget& depth, RenderTarget& color, const TileRect& rect,
                               int32_t strength, const D3D12_RECT& scaled, bool debug) {
  const D3D12_RESOURCE_DESC color_desc = DescOf(color.resource.Get());
  // Rounded up so that an odd size keeps its last column: 1281 gives 641.
  const uint32_t half_width = static_cast<uint32_t>((color_desc.Width + 1) / 2);
  const uint32_t half_height = (color_desc.Height + 1) / 2;
  const uint32_t depth_view = DepthViewFormat(depth);
  ID3D12PipelineState* half = nullptr;
  ID3D12PipelineState* blur = nullptr;
  ID3D12PipelineState* upsample = nullptr;
  D3D12_GPU_DESCRIPTOR_HANDLE tables[3];
  if (!EnsurePostTexture(post.occlusion_a, DXGI_FORMAT_R8_UNORM, half_width, half_height,
                         D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) ||
      !EnsurePostTexture(post.occlusion_b, DXGI_FORMAT_R8_UNORM, half_width, half_height,
                         D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) ||
      !(half = GetPostPipeline(kPassAoHalf, DXGI_FORMAT_R8_UNORM)) ||
      !(blur = GetPostPipeline(kPassAoBlur, DXGI_FORMAT_R8_UNORM)) ||
      !(upsample =
            GetPostPipeline(debug ? kPassAoUpsampleDebug : kPassAoUpsample, color.hostFormat)) ||
      !MakePostDescriptors(nullptr, DXGI_FORMAT_R8_UNORM, depth.resource.Get(), depth_view,
                           tables[0]) ||
      !MakePostDescriptors(post.occlusion_a.resource.Get(), DXGI_FORMAT_R8_UNORM,
                           depth.resource.Get(), depth_view, tables[1]) ||
      !MakePostDescriptors(post.occlusion_b.resource.Get(), DXGI_FORMAT_R8_UNORM,
                           depth.resource.Get(), depth_view, tables[2]))
    return false;
  // Built from the full-size rectangle for all three passes; the half-size shaders derive their
  // own bounds from it.
  const PostConstants c = FillOcclusionConstants(
      rect, scaled, CameraFov(), strength, FLAGS_qel_ambient_occlusion_near_storage_().Load(),
      FLAGS_qel_ambient_occlusion_radius_storage_().Load(), debug);
  // The half-size picture starts at 0, 0 wherever the rectangle lies, because the shader adds the
  // origin back: half pixel h stands for full pixel origin + 2h. A width of 1279 gives 640
  // columns.
  const D3D12_RECT half_scissor = {0, 0, (scaled.right - scaled.left + 1) / 2,
                                   (scaled.bottom - scaled.top + 1) / 2};
  TransitionResource(depth.resource.Get(), depth.state, kDepthRead);
  TransitionResource(post.occlusion_a.resource.Get(), post.occlusion_a.state,
                     D3D12_RESOURCE_STATE_RENDER_TARGET);
  RecordPostPass(kPassAoHalf, half, MakeOcclusionTargetView(post.occlusion_a.resource.Get()),
                 static_cast<uint32_t>(post.occlusion_a.desc.Width), post.occlusion_a.desc.Height,
                 half_scissor, tables[0], c);
  TransitionResource(post.occlusion_a.resource.Get(), post.occlusion_a.state,
                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  TransitionResource(post.occlusion_b.resource.Get(), post.occlusion_b.state,
                     D3D12_RESOURCE_STATE_RENDER_TARGET);
  // A second texture is needed because the blur reads neighbours of the pixel it writes.
  RecordPostPass(kPassAoBlur, blur, MakeOcclusionTargetView(post.occlusion_b.resource.Get()),
                 static_cast<uint32_t>(post.occlusion_b.desc.Width), post.occlusion_b.desc.Height,
                 half_scissor, tables[1], c);
  TransitionResource(post.occlusion_b.resource.Get(), post.occlusion_b.state,
                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  TransitionResource(color.resource.Get(), color.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  // The strength takes effect here alone; the two passes before it store the plain occlusion.
  RecordPostPass(debug ? kPassAoUpsampleDebug : kPassAoUpsample, upsample, color.rtv,
                 static_cast<uint32_t>(color_desc.Width), color_desc.Height, scaled, tables[2], c);
  return true;
}

// Compares frames because the counter is reset only by the next qualifying resolve; without the
// test an earlier frame's count would be reported.
uint32_t OcclusionCountThisFrame() {
  return post.occlusion_frame == State().frameNumber ? post.occlusion_count : 0;
}

// Its resource is null until FXAA has first created it.
const PostTexture& FxaaCopyTexture() {
  return post.fxaa_copy;
}

// Any index other than 0 selects occlusion_b, which stays without a resource until the half-size
// path has run.
const PostTexture& OcclusionTexture(uint32_t index) {
  return index == 0 ? post.occlusion_a : post.occlusion_b;
}

}  // namespace qel::gpu
