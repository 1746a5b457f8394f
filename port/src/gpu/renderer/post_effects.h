// The renderer's own post effects, drawn into the host render targets at the internal
// resolution: FXAA in place of the game's final edge anti-aliasing draw, and screen-space
// ambient occlusion multiplied into the scene colour when the game resolves its depth buffer.
// Full-screen-triangle passes of one root signature, one constant block, one vertex shader and
// six pixel shaders of one HLSL source, made on first use. Command thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "gpu/registers.h"
#include "gpu/renderer/d3d12_headers.h"
#include "gpu/renderer/edram_tiles.h"

namespace qel::gpu {

struct RenderTarget;

// The pixel shader hash of the game's final post-process draw, which FXAA replaces.
inline constexpr uint64_t kFinalPostProcessShader = 0x425A6125AC763A2Cull;

// The root constants of every pass.
struct PostConstants {
  float rcp_size[2] = {0.0f, 0.0f};
  float tan_half[2] = {0.0f, 0.0f};
  float rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float near_z = 0.0f;
  float radius = 0.0f;
  float intensity = 0.0f;
  float debug = 0.0f;
};
static_assert(sizeof(PostConstants) == 48);

enum PostPass : uint32_t {
  kPassFxaa = 0,
  kPassAo = 1,
  kPassAoApply = 2,
  kPassAoApplyDebug = 3,
  kPassAoHalf = 4,
  kPassAoBlur = 5,
  kPassAoUpsample = 6,
  kPassAoUpsampleDebug = 7,
};

// One post-effect texture: the resource, its description and tracked state.
struct PostTexture {
  ComPtr<ID3D12Resource> resource;
  D3D12_RESOURCE_DESC desc{};
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
};

// The anti-aliasing setting and the camera's field of view come from the simulation through
// the renderer's neighbours (renderer_neighbours.h); the render size is the frame end's
// (RenderWidth, RenderHeight), the one the draw path uses too.

// Called by the resolve path for every resolve that copies, before its copy is recorded:
// remembers the FXAA source, or applies ambient occlusion at a depth resolve.
void PostEffectsResolveHook(const GuestRegisters& registers, RenderTarget& source, bool isDepth,
                            const TileRect& rect);
// Called by the draw path once a draw's shaders are ready and not skipped (0 without a pixel
// shader): true when FXAA was recorded in place of the draw, which is then dropped.
bool ApplyFxaa(uint64_t pixel_shader_hash);
// A render target about to be freed: a pending FXAA pass on it is given up.
void ForgetPostEffectTarget(const RenderTarget* target);
bool ApplyAmbientOcclusion(RenderTarget& depth, RenderTarget& color, const TileRect& rect,
                           int32_t strength);
bool ApplyAmbientOcclusionHalf(RenderTarget& depth, RenderTarget& color, const TileRect& rect,
                               int32_t strength, const D3D12_RECT& scaled, bool debug);
// The constant block of the occlusion passes for a guest rectangle and its host rectangle.
PostConstants FillOcclusionConstants(const TileRect& guest, const D3D12_RECT& scaled,
                                     float fov_degrees, int32_t strength, double near_z,
                                     double radius, bool debug);

bool EnsurePostEffects();
bool EnsurePostTexture(PostTexture& texture, uint32_t format, uint32_t width, uint32_t height,
                       D3D12_RESOURCE_FLAGS flags);
ID3D12PipelineState* GetPostPipeline(uint32_t pass, uint32_t format);
// Two views (t0, t1) in consecutive descriptors of the current slot's range; a missing resource
// gives a null view of its format. False when fewer than two descriptors are left.
bool MakePostDescriptors(ID3D12Resource* t0, uint32_t format0, ID3D12Resource* t1, uint32_t format1,
                         D3D12_GPU_DESCRIPTOR_HANDLE& table);
void RecordPostPass(uint32_t pass, ID3D12PipelineState* pipeline, D3D12_CPU_DESCRIPTOR_HANDLE rtv,
                    uint32_t width, uint32_t height, const D3D12_RECT& scissor,
                    D3D12_GPU_DESCRIPTOR_HANDLE table, const PostConstants& constants);
D3D12_CPU_DESCRIPTOR_HANDLE MakeOcclusionTargetView(ID3D12Resource* texture);

// The HLSL text of every post-effect entry point ("vs", "fxaa", "ao", "ao_apply", "ao_half",
// "ao_blur", "ao_upsample").
std::string_view PostEffectShaderSource();

// What tests look at: the occlusion passes applied this frame and the textures.
uint32_t OcclusionCountThisFrame();
const PostTexture& FxaaCopyTexture();
const PostTexture& OcclusionTexture(uint32_t index);

}  // namespace qel::gpu
