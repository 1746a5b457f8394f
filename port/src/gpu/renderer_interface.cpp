#include "gpu/renderer_interface.h"

namespace qel::gpu {
namespace {

// Stands where the Direct3D 12 renderer will be: it keeps the front end's contract (no query is
// taken, nothing is outstanding) and counts what arrives.
class CountingRenderer final : public Renderer {
 public:
  void EndFrame(uint32_t, uint32_t, uint32_t) override { Bump(counts_.end_frames); }
  void ExecuteDraw(CommandProcessor&, const DrawPacket&, ShaderCache&) override {
    Bump(counts_.draws);
  }
  void ExecuteResolve(CommandProcessor&, const DrawPacket&) override { Bump(counts_.resolves); }
  bool FlushAndPollQueries() override {
    Bump(counts_.query_polls);
    return false;
  }
  bool OcclusionQueryEvent(uint32_t, bool, uint32_t) override {
    Bump(counts_.occlusion_events);
    return false;
  }
  void SignalOcclusionPublished() override { Bump(counts_.occlusion_published); }
  void UpdateGammaRamp(const std::array<uint32_t, 256>&,
                       const std::array<std::array<uint32_t, 3>, 128>&, uint32_t) override {
    Bump(counts_.gamma_updates);
  }

  RendererCallCounts counts_;

 private:
  static void Bump(std::atomic<uint64_t>& counter) {
    counter.fetch_add(1, std::memory_order_relaxed);
  }
};

CountingRenderer& Default() {
  static CountingRenderer renderer;
  return renderer;
}

std::atomic<Renderer*> g_renderer{nullptr};

}  // namespace

const RendererCallCounts& DefaultRendererCalls() {
  return Default().counts_;
}

void SetRenderer(Renderer* renderer) {
  g_renderer.store(renderer, std::memory_order_release);
}

Renderer& CurrentRenderer() {
  Renderer* renderer = g_renderer.load(std::memory_order_acquire);
  return renderer ? *renderer : Default();
}

}  // namespace qel::gpu
