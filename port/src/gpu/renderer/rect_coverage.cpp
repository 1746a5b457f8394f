// Rectangle coverage and clear recognition. Only the position stream the translator found is
// read, at most 12 vertices of it.
#include "gpu/renderer/rect_coverage.h"

#include <rex/memory.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "gpu/command_processor.h"
#include "gpu/endian.h"
#include "gpu/renderer/draw_viewport.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/shaders/shader_cache.h"

namespace qel::gpu {
namespace {

constexpr uint32_t kRectanglePrimitive = 8;
constexpr uint32_t kMaxMeasuredVertices = 12;
constexpr float kMaxCoordinate = 65536.0f;

// The game's clear shaders, by microcode hash.
constexpr uint64_t kClearVertexShaders[] = {0xEE89AEA4D8D9836Cull, 0xA6266DE8A68D98CCull};
constexpr uint64_t kClearPixelShaders[] = {0x5C92B939D26FC5C0ull, 0x5BE83A44992757E0ull};
constexpr uint32_t kClearVertexDwords = 7;  // x, y, depth, colour

// Where a draw's position stream lies and how its words are ordered.
struct PositionStream {
  // Still carries the low bits of the fetch constant's first word; ReadWord masks them off after
  // adding the offsets.
  uint32_t base;
  uint32_t stride_bytes;
  uint32_t offset_bytes;
  uint32_t endian;
};

// The draw's vertices, or false when they cannot be read.
bool FindPositionStream(const GuestRegisters& r, const HostShader* vs, const DrawPacket& packet,
                        PositionStream& out) {
  if (!vs)
    return false;
  const HostShader::PassThrough& summary = vs->position_pass_through;
  // Only short, non-indexed draws qualify, because the vertices are read one after another from
  // the start of the stream.
  if (!summary.found || summary.stride == 0 || packet.indexed || packet.index_count == 0 ||
      packet.index_count > kMaxMeasuredVertices)
    return false;
  // The remainder keeps the read within the 96 two-word vertex fetch constants.
  const uint32_t constant = summary.fetch_constant % 96;
  const uint32_t word0 = r[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * constant];
  const uint32_t word1 = r[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * constant + 1];
  const uint32_t stride_bytes = summary.stride * 4;
  // The index offset moves the first vertex: an offset of 4 at a stride of 6 words skips 96 bytes.
  const uint32_t skipped = r[reg::VGT_INDX_OFFSET] * stride_bytes;
  // Checks whole vertices from the first to the last, so later reads that stay within a stride
  // need no check of their own.
  if (!IsGuestRangeReadable((word0 & 0x1FFFFFFCu) + skipped, packet.index_count * stride_bytes))
    return false;
  // Stride and offset go from words to bytes; the low two bits of the second word choose the byte
  // order.
  out = {word0 + skipped, stride_bytes, summary.offset * 4, word1 & 3};
  return true;
}

uint32_t ReadWord(const PositionStream& stream, uint32_t vertex, uint32_t word) {
  rex::memory::Memory* memory = GuestPhysicalMemory();
  const uint8_t* base = memory ? memory->physical_membase() : nullptr;
  // Without guest memory the word reads as 0.
  if (!base)
    return 0;
  // The mask comes after the sum, so the address stays word-aligned and within 512 MB of physical
  // memory.
  const uint32_t address =
      (stream.base + vertex * stream.stride_bytes + stream.offset_bytes + word * 4) & 0x1FFFFFFCu;
  uint32_t raw;
  std::memcpy(&raw, base + address, 4);
  return SwapByEndianMode(raw, stream.endian);
}

bool Contains(const uint64_t (&list)[2], uint64_t hash) {
  return list[0] == hash || list[1] == hash;
}

uint64_t UcodeHashOf(const HostShader* shader) {
  // A missing shader gives 0, which is in neither list of clear shaders.
  return shader && shader->shader ? shader->shader->ucode_hash() : 0;
}

}  // namespace

bool MeasureRectListCoverage(const GuestRegisters& r, const HostShader* vs,
                             const DrawPacket& packet, const DrawViewport& viewport,
                             CoveredRect& rect) {
  if (packet.primitive_type != kRectanglePrimitive)
    return false;
  PositionStream stream;
  if (!FindPositionStream(r, vs, packet, stream))
    return false;
  // The bounds start crossed, so the first vertex with ordinary coordinates sets both ends.
  float min_x = std::numeric_limits<float>::max();
  float min_y = std::numeric_limits<float>::max();
  float max_x = std::numeric_limits<float>::lowest();
  float max_y = std::numeric_limits<float>::lowest();
  for (uint32_t i = 0; i < packet.index_count; ++i) {
    const float x = std::bit_cast<float>(ReadWord(stream, i, 0));
    const float y = std::bit_cast<float>(ReadWord(stream, i, 1));
    const float nx = viewport.ndc_scale[0] * x + viewport.ndc_offset[0];
    const float ny = viewport.ndc_scale[1] * y + viewport.ndc_offset[1];
    // Maps -1..1 onto the viewport: at x = 0 and width 1280, nx = -1 gives 0 and nx = 0 gives 640.
    // The y axis is flipped, so ny = 1 is the top edge.
    const float sx = viewport.x + (0.5f + 0.5f * nx) * viewport.width;
    const float sy = viewport.y + (0.5f - 0.5f * ny) * viewport.height;
    min_x = std::min(min_x, sx);
    max_x = std::max(max_x, sx);
    min_y = std::min(min_y, sy);
    max_y = std::max(max_y, sy);
  }
  // NaN loses every comparison in min and max, so bounds that are still crossed mean that no
  // vertex gave a usable coordinate.
  if (min_x > max_x || min_y > max_y || std::fabs(max_y) > kMaxCoordinate ||
      std::fabs(min_x) > kMaxCoordinate)
    return false;
  // Clamped as floats, so that a far corner never overflows the integer conversion.
  rect.left = static_cast<int32_t>(std::max(std::floor(min_x), static_cast<float>(rect.left)));
  // Edges are rounded outwards, so a partly covered pixel counts as covered: 10.3 to 20.2 becomes
  // 10 to 21. A rectangle wholly outside the preset comes out with its edges crossed, which means
  // empty.
  rect.top = static_cast<int32_t>(std::max(std::floor(min_y), static_cast<float>(rect.top)));
  rect.right = static_cast<int32_t>(std::min(std::ceil(max_x), static_cast<float>(rect.right)));
  rect.bottom = static_cast<int32_t>(std::min(std::ceil(max_y), static_cast<float>(rect.bottom)));
  return true;
}

void ProbeClearDraw(const GuestRegisters& r, const HostShader* vs, const HostShader* ps,
                    const DrawPacket& packet, ClearProbe& out) {
  // Reset first, so that every early return reports no clear.
  out = ClearProbe{};
  // The stride must hold all seven words, since they are read for each vertex.
  if (!vs || !Contains(kClearVertexShaders, UcodeHashOf(vs)) ||
      vs->position_pass_through.stride < kClearVertexDwords)
    return;
  // A draw without a pixel shader still qualifies, but then never as a colour clear.
  if (ps && !Contains(kClearPixelShaders, UcodeHashOf(ps)))
    return;
  PositionStream stream;
  if (!FindPositionStream(r, vs, packet, stream))
    return;
  // The clear vertex is read from its start, whatever the position's offset.
  stream.offset_bytes = 0;
  // The first vertex is the reference the others are compared with, word by word as raw bits.
  uint32_t first[kClearVertexDwords];
  for (uint32_t w = 0; w < kClearVertexDwords; ++w)
    first[w] = ReadWord(stream, 0, w);
  bool same_depth = true;
  bool same_color = true;
  for (uint32_t i = 1; i < packet.index_count; ++i) {
    // Starts at word 2, because x and y naturally differ between corners; word 2 is the depth and
    // words 3 to 6 are the colour.
    for (uint32_t w = 2; w < kClearVertexDwords; ++w) {
      const bool same = ReadWord(stream, i, w) == first[w];
      if (w == 2)
        same_depth = same_depth && same;
      else
        same_color = same_color && same;
    }
  }
  // Set for each recognised clear shader, whatever the vertices hold.
  out.stencil_clear = 1;
  out.depth_clear = same_depth ? 1 : 0;
  out.color_clear = same_color && ps ? 1 : 0;
  // Depth and colour are filled in even when their flag is 0; they are then just the first
  // vertex's values.
  out.depth = std::bit_cast<float>(first[2]);
  for (uint32_t c = 0; c < 4; ++c)
    out.color[c] = std::bit_cast<float>(first[3 + c]);
}

}  // namespace qel::gpu
