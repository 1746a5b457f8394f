// The upload ring: a bump pointer in the current slot's mapped upload buffer. Nothing here
// allocates; the ring is recycled when its slot comes round again, after its fence.
#include "gpu/renderer/upload_ring.h"

#include <cstddef>
#include <cstring>

#include <emmintrin.h>

#include "gpu/renderer/renderer_state.h"

namespace qel::gpu {
namespace {

inline constexpr uint64_t kFloatConstantBytes = 4096;  // 256 float4 of one stage

float BitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

// Render-target exponent bias: 2^e of the signed 6-bit field at bits 20..25, 5 less for the
// 16_16 and 16_16_16_16 fixed formats (the host holds their values divided by 32).
float ColorExpBias(uint32_t info) {
  int32_t e = static_cast<int32_t>((info >> 20) & 0x3F);
  if (e & 0x20)
    e -= 0x40;
  if ((info & 0xE0000) == 0x40000)
    e -= 5;
  // -37..31: a normal float, whose exponent field is all of it.
  return BitsToFloat(static_cast<uint32_t>(e + 127) << 23);
}

// Whole 16-byte rows of the system record, copied or cleared by plain vector moves: short copies
// into the ring cost less so than by the string instructions the compiler picks for them.
void CopyRows(void* target, const void* source, size_t bytes) {
  auto* to = static_cast<uint8_t*>(target);
  const auto* from = static_cast<const uint8_t*>(source);
  for (size_t i = 0; i < bytes; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
}

// Cleared rows are copied from zeroes, so that the compiler does not make a string store of
// them either.
void ClearRows(void* target, size_t bytes) {
  alignas(16) static const uint8_t kZeroRows[256] = {};
  CopyRows(target, kZeroRows, bytes);
}

}  // namespace

uint64_t AllocateUpload(const void* source, uint64_t length, uint64_t alignment, uint8_t** cpu) {
  RendererState& s = State();
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  const uint64_t start = (slot.uploadOffset + alignment - 1) & ~(alignment - 1);
  if (start + length > kUploadRingSize)
    return 0;
  slot.uploadOffset = start + length;
  if (source)
    std::memcpy(slot.uploadCpu + start, source, length);
  if (cpu)
    *cpu = slot.uploadCpu + start;
  return slot.uploadBuffer->GetGPUVirtualAddress() + start;
}

void CopyUploadToTexture(ID3D12Resource* texture, uint32_t subresource,
                         const D3D12_SUBRESOURCE_FOOTPRINT& footprint, uint64_t ring_offset) {
  RendererState& s = State();
  D3D12_TEXTURE_COPY_LOCATION dst = {};
  dst.pResource = texture;
  dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  dst.SubresourceIndex = subresource;
  D3D12_TEXTURE_COPY_LOCATION src = {};
  src.pResource = s.frameSlots[s.currentSlot].uploadBuffer.Get();
  src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  src.PlacedFootprint.Offset = ring_offset;
  src.PlacedFootprint.Footprint = footprint;
  s.commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
}

uint64_t UploadFloatConstants(const GuestRegisters& registers,
                              const FloatConstantCounters& counters, uint32_t stage) {
  RendererState& s = State();
  const uint32_t c = registers[reg::SQ_VS_CONST + stage];
  const uint32_t base = (c & 0x100) ? 256 : (c & 0x1FF);
  FloatConstantCacheEntry& entry = s.floatConstantCache[stage];
  if (entry.generation == s.uploadGeneration && entry.base == base &&
      entry.change_counters[0] == counters.values[0] &&
      entry.change_counters[1] == counters.values[1] && entry.gpu_address != 0) {
    return entry.gpu_address;
  }
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  const uint64_t start = (slot.uploadOffset + 255) & ~uint64_t{255};
  uint64_t address = 0;
  if (start + kFloatConstantBytes <= kUploadRingSize) {
    slot.uploadOffset = start + kFloatConstantBytes;
    std::memcpy(slot.uploadCpu + start, &registers[reg::SHADER_CONSTANT_000_X + base * 4],
                kFloatConstantBytes);
    address = slot.uploadBuffer->GetGPUVirtualAddress() + start;
  }
  entry.generation = s.uploadGeneration;
  entry.base = base;
  entry.change_counters[0] = counters.values[0];
  entry.change_counters[1] = counters.values[1];
  entry.gpu_address = address;
  return address;
}

void BuildSystemConstants(const GuestRegisters& r, const NdcTransform& ndc,
                          const uint32_t (*tex_info)[4], const float (*tex_size)[4],
                          const IndexBufferInfo* index_buffer, uint32_t scaleQuarters,
                          XeSystemConstants* out) {
  // The record is usually the upload ring's own memory: every byte is written once, in order,
  // and none is read back (nothing zeroed first to be written again).
  struct Head {
    uint32_t flags;
    uint32_t vertex_index_offset;
    uint32_t alpha_func;
    float alpha_ref;
    float ndc_scale[4];
    float ndc_offset[4];
    float color_exp_bias[4];
    uint32_t vertex_index_range[4];
    float resolution_scale[4];
  };
  static_assert(sizeof(Head) == offsetof(XeSystemConstants, bool_loop));
  Head head;
  const uint32_t vte = r[reg::PA_CL_VTE_CNTL];
  uint32_t flags = 0;
  if (vte & 0x700)
    flags = ((vte >> 10) & 1) | (((vte >> 8) & 1) << 1) | (((vte >> 9) & 1) << 2);
  const uint32_t colorcontrol = r[reg::RB_COLORCONTROL];
  flags |= ((colorcontrol >> 3) & 1) << 3;
  const uint32_t clip = r[reg::PA_CL_CLIP_CNTL];
  const bool clip_planes = !(clip & 0x10000) && (clip & 0x3F);
  if (clip_planes)
    flags |= (clip & 0x3F) << 4;
  head.flags = flags;
  head.vertex_index_offset = r[reg::VGT_INDX_OFFSET];
  head.alpha_func = colorcontrol & 7;
  head.alpha_ref = BitsToFloat(r[reg::RB_ALPHA_REF]);
  for (int i = 0; i < 3; ++i) {
    head.ndc_scale[i] = ndc.scale[i];
    head.ndc_offset[i] = ndc.offset[i];
  }
  head.ndc_scale[3] = 0.0f;
  head.ndc_offset[3] = 0.0f;
  const uint32_t infos[4] = {r[reg::RB_COLOR_INFO], r[reg::RB_COLOR1_INFO], r[reg::RB_COLOR2_INFO],
                             r[reg::RB_COLOR3_INFO]};
  for (int i = 0; i < 4; ++i)
    head.color_exp_bias[i] = ColorExpBias(infos[i]);
  const uint32_t min_index = r[reg::VGT_MIN_VTX_INDX];
  const uint32_t max_index = r[reg::VGT_MAX_VTX_INDX];
  if (max_index < min_index) {
    head.vertex_index_range[0] = 0;
    head.vertex_index_range[1] = 0xFFFFFF;
  } else {
    head.vertex_index_range[0] = min_index;
    head.vertex_index_range[1] = max_index;
  }
  head.vertex_index_range[2] = 0;
  head.vertex_index_range[3] = 0;
  if (index_buffer) {
    head.vertex_index_range[2] = index_buffer->guest_address & 0x1FFFFFFF;
    head.vertex_index_range[3] =
        1 + 2 * (index_buffer->is_32_bit ? 1 : 0) + 4 * (index_buffer->endian_mode & 3);
  }
  head.resolution_scale[0] = scaleQuarters * 0.25f;
  head.resolution_scale[1] = 4.0f / static_cast<float>(scaleQuarters);
  head.resolution_scale[2] = static_cast<float>(scaleQuarters);
  head.resolution_scale[3] = 0.0f;
  CopyRows(out, &head, sizeof(head));
  CopyRows(out->bool_loop, &r[reg::SHADER_CONSTANT_BOOL_000_031], sizeof(out->bool_loop));
  if (tex_info)
    CopyRows(out->tex_info, tex_info, sizeof(out->tex_info));
  else
    ClearRows(out->tex_info, sizeof(out->tex_info));
  CopyRows(out->vfetch, &r[reg::SHADER_CONSTANT_FETCH_00_0], sizeof(out->vfetch));
  if (clip_planes)
    CopyRows(out->user_clip_plane, &r[reg::PA_CL_UCP_0_X], sizeof(out->user_clip_plane));
  else
    ClearRows(out->user_clip_plane, sizeof(out->user_clip_plane));
  if (tex_size)
    CopyRows(out->tex_size, tex_size, sizeof(out->tex_size));
  else
    ClearRows(out->tex_size, sizeof(out->tex_size));
}

void IssueHostDraw(ID3D12GraphicsCommandList* list, uint32_t vertex_count,
                   const std::vector<uint32_t>& host_index_list) {
  if (host_index_list.empty()) {
    list->DrawInstanced(vertex_count, 1, 0, 0);
  } else {
    list->DrawIndexedInstanced(static_cast<UINT>(host_index_list.size()), 1, 0, 0, 0);
  }
}

}  // namespace qel::gpu
