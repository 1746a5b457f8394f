// The memory budget of the host render targets and resolved textures
// (qel_native_gpu_memory_budget_mb). What they hold is charged when each is made; once the charge
// passes the budget, what is really held is counted again, and beyond the budget the least recently
// used are freed (after the fence, as everything the GPU may still read) down to nine tenths of it,
// with a log line, as a driver pages video memory out. Hostile or runaway surfaces then cost a
// picture that is drawn again, never the host's memory. Command thread only.
#pragma once

#include <cstdint>

#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

struct RenderTarget;
struct ResolvedTexture;

struct MemoryBudgetState {
  // Bytes charged since the last count: those counted then plus every creation since.
  uint64_t budget_charged = 0;
  // Bytes let go (freed here or by the renderer's own rules) since the GPU last finished for it.
  uint64_t budget_let_go = 0;
  // Stamps of use, so that the least recently used go first.
  uint64_t budget_use_clock = 0;
  uint64_t budget_freed_targets = 0;
  uint64_t budget_freed_resolves = 0;
  uint64_t budget_flushes = 0;
  uint32_t budget_lines = 0;
};

// Bytes the device gives a resource (its allocation size); 0 for none.
uint64_t ResourceBytes(ID3D12Resource* resource);
// A resource just made for a render target or a resolved texture.
void ChargeBudget(ID3D12Resource* resource);
void NoteUse(RenderTarget& target);
void NoteUse(ResolvedTexture& texture);
// At the start of each draw, resolve and frame end, while no render target or resolved texture
// is held by the caller: frees the least recently used ones when more than the budget is held.
void KeepWithinMemoryBudget();
// Bytes that the render targets and resolved textures (spares included) hold now.
uint64_t HeldSurfaceBytes();

}  // namespace qel::gpu
