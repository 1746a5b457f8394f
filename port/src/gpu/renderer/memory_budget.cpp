#include "gpu/renderer/memory_budget.h"

#include <algorithm>
#include <vector>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"

namespace qel::gpu {
namespace {

constexpr uint64_t kMiB = 1048576;
// Lines about freed surfaces: the first ones, then none (a runaway game would fill the log).
constexpr uint32_t kBudgetLines = 32;

uint64_t BudgetBytes() {
  return uint64_t{static_cast<uint32_t>(
             std::max(FLAGS_qel_native_gpu_memory_budget_mb_storage_().Load(), 64))} *
         kMiB;
}

uint64_t ResolvedBytes(const ResolvedTexture& t) {
  return ResourceBytes(t.texture.Get()) + ResourceBytes(t.guestCopy.Get());
}

// One surface that may be freed, by its last use.
struct Candidate {
  uint64_t last_use = 0;
  uint64_t bytes = 0;
  const RenderTarget* target = nullptr;
  const ResolvedTexture* resolved = nullptr;
  uint32_t address = 0;
};

}  // namespace

uint64_t ResourceBytes(ID3D12Resource* resource) {
  if (!resource)
    return 0;
  const D3D12_RESOURCE_DESC desc = DescOf(resource);
  const D3D12_RESOURCE_ALLOCATION_INFO info = AllocationInfoOf(State().device.Get(), desc);
  return info.SizeInBytes == UINT64_MAX ? 0 : info.SizeInBytes;
}

void ChargeBudget(ID3D12Resource* resource) {
  State().budget_charged += ResourceBytes(resource);
}

void NoteUse(RenderTarget& target) {
  target.lastUse = ++State().budget_use_clock;
}

void NoteUse(ResolvedTexture& texture) {
  texture.lastUse = ++State().budget_use_clock;
}

uint64_t HeldSurfaceBytes() {
  const RendererState& s = State();
  uint64_t bytes = 0;
  for (const auto& [key, target] : s.renderTargets)
    bytes += ResourceBytes(target->resource.Get());
  for (const auto& [address, texture] : s.resolvedTextures)
    bytes += ResolvedBytes(*texture);
  for (const auto& [address, texture] : s.spareResolvedTextures)
    bytes += ResolvedBytes(*texture);
  return bytes;
}

void KeepWithinMemoryBudget() {
  RendererState& s = State();
  const uint64_t budget = BudgetBytes();
  if (s.budget_charged <= budget)
    return;
  // The charge only grows between counts: what was freed meanwhile (by the Parts' own rules)
  // still counts in it. What it holds beyond the real count was let go since the last count
  // and may still wait for the fence.
  const uint64_t charged = s.budget_charged;
  std::vector<Candidate> candidates;
  candidates.reserve(s.renderTargets.size() + s.resolvedTextures.size() +
                     s.spareResolvedTextures.size());
  uint64_t held = 0;
  for (const auto& [key, target] : s.renderTargets) {
    const uint64_t bytes = ResourceBytes(target->resource.Get());
    held += bytes;
    candidates.push_back({target->lastUse, bytes, target.get(), nullptr, 0});
  }
  for (const auto& [address, texture] : s.resolvedTextures) {
    const uint64_t bytes = ResolvedBytes(*texture);
    held += bytes;
    candidates.push_back({texture->lastUse, bytes, nullptr, texture.get(), address});
  }
  for (const auto& [address, texture] : s.spareResolvedTextures) {
    const uint64_t bytes = ResolvedBytes(*texture);
    held += bytes;
    // A spare waits for a resolve that fits it: it goes before anything in use.
    candidates.push_back({0, bytes, nullptr, texture.get(), address});
  }
  uint64_t freed = 0;
  uint32_t targets = 0;
  uint32_t resolves = 0;
  if (held > budget) {
    const uint64_t goal = budget / 10 * 9;
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.last_use < b.last_use; });
    for (const Candidate& c : candidates) {
      if (held - freed <= goal)
        break;
      freed += c.bytes;
      if (c.target) {
        FreeRenderTarget(*c.target);
        ++targets;
      } else {
        FreeResolvedTexture(c.address, *c.resolved);
        ++resolves;
      }
    }
    if (targets != 0) {
      // A view slot given back may come to another target: the next draw sets its targets anew.
      ResetDrawStateRecord();
      s.drawRootBound = 0;
    }
    s.budget_freed_targets += targets;
    s.budget_freed_resolves += resolves;
    if (s.budget_lines < kBudgetLines) {
      ++s.budget_lines;
      NativeGpuLog(
          "memory budget: %llu MiB held, more than %llu MiB: freed the %u render targets and %u "
          "resolved textures used least recently (%llu MiB, frame %llu)\n",
          static_cast<unsigned long long>(held / kMiB),
          static_cast<unsigned long long>(budget / kMiB), targets, resolves,
          static_cast<unsigned long long>(freed / kMiB),
          static_cast<unsigned long long>(s.frameNumber));
    }
  }
  s.budget_charged = held - freed;
  // What was let go waits for its fence; once that is much, the GPU finishes now so that it
  // goes, rather than a frame of floods holding it all.
  s.budget_let_go += charged - s.budget_charged;
  if (s.budget_let_go > budget / 2) {
    s.budget_let_go = 0;
    if (!s.deferredReleases.empty())
      FlushGpu(s.budget_flushes);
  }
}

}  // namespace qel::gpu
