// Vertex and index pages for the mirror. A page's mirror bit is set before its copy is recorded,
// and the runtime's write callback clears it with an atomic AND: a CPU write that lands while
// the copy is being recorded leaves the page stale, never wrongly current.
#include "gpu/renderer/vertex_pages.h"

#include <algorithm>

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guest_memory_gpu.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/renderer_settings.h"
#include "gpu/shaders/shader_cache.h"

namespace qel::gpu {
namespace {

bool PageCurrent(const RendererState& s, uint32_t page) {
  return (s.mirrorCurrentBits[page >> 6].load(std::memory_order_acquire) >> (page & 63)) & 1;
}

// Sets or clears the bits of pages first .. end - 1.
void MarkPages(RendererState& s, uint32_t first, uint32_t end, bool current) {
  for (uint32_t p = first; p < end;) {
    const uint32_t word = p >> 6;
    const uint32_t to = std::min(end, (word + 1) * 64);
    const uint32_t count = to - p;
    const uint64_t bits = (count == 64 ? ~0ull : ((1ull << count) - 1)) << (p & 63);
    if (current)
      s.mirrorCurrentBits[word].fetch_or(bits, std::memory_order_acq_rel);
    else
      s.mirrorCurrentBits[word].fetch_and(~bits, std::memory_order_acq_rel);
    p = to;
  }
}

void UploadRange(RendererState& s, bool& barrier_done, uint32_t address, uint32_t size,
                 bool every_page) {
  if (size == 0 || uint64_t{address} + size > kGuestPhysicalBytes)
    return;
  const uint32_t first = address >> 12;
  const uint32_t last = (address + size - 1) >> 12;
  const uint64_t range_end = uint64_t{address} + size;
  for (uint32_t p = first; p <= last;) {
    if (!every_page && PageCurrent(s, p)) {
      ++p;
      continue;
    }
    uint32_t e = p + 1;
    if (every_page) {
      e = last + 1;
    } else {
      while (e <= last && !PageCurrent(s, e))
        ++e;
    }
    const uint32_t run_address = p << 12;
    const uint32_t run_length = (e - p) << 12;
    if (IsGuestRangeReadable(run_address, run_length)) {
      MarkPages(s, p, e, true);
      WatchGuestRange(run_address, run_length);
      if (!UploadGuestRange(barrier_done, run_address, run_length))
        MarkPages(s, p, e, false);
    } else {
      // Part of the run is not mapped: copy what the draw can read, from its own start, and
      // leave the pages stale so the next draw looks again.
      const uint32_t start = std::max(run_address, address);
      if (IsGuestRangeReadable(start, 1)) {
        const uint32_t length =
            static_cast<uint32_t>(std::min(uint64_t{e} << 12, range_end) - start);
        if (IsGuestRangeReadable(start, length))
          UploadGuestRange(barrier_done, start, length);
      }
    }
    p = e;
  }
}

}  // namespace

VertexFetch ReadVertexFetch(const GuestRegisters& registers, uint32_t index) {
  const uint32_t word0 = registers[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * index];
  const uint32_t word1 = registers[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * index + 1];
  return {word0 & 0x1FFFFFFCu, word1 & 0x3FFFFFCu, word1 & 3};
}

void UploadVertexPages(const HostShader* vertex_shader, const GuestRegisters& registers,
                       uint32_t index_base, uint32_t index_bytes) {
  RendererState& s = State();
  if (!s.mirrorMode)
    return;
  const bool every_page = FLAGS_qel_native_gpu_debug_upload_vertices_storage_().Load();
  bool barrier_done = false;
  if (vertex_shader && vertex_shader->shader) {
    for (const auto& binding : vertex_shader->shader->vertex_bindings()) {
      const VertexFetch fetch = ReadVertexFetch(registers, binding.fetch_constant % 96);
      UploadRange(s, barrier_done, fetch.address, fetch.size, every_page);
    }
  }
  UploadRange(s, barrier_done, index_base, index_bytes, every_page);
  TransitionResource(s.guestMemoryBuffer.Get(), s.guestMemoryState,
                     D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
}

}  // namespace qel::gpu
