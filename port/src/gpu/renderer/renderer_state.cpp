#include "gpu/renderer/renderer_state.h"

#include "gpu/renderer/init_device.h"

namespace qel::gpu {
namespace {

// Built before main with every default; the process ends without running its destructor on a
// normal shutdown, so nothing relies on the teardown order of its COM members.
struct Record : RendererState {
  Record() { startTime = SteadyNanoseconds(); }
};

Record g_state;

}  // namespace

RendererState& State() {
  return g_state;
}

}  // namespace qel::gpu
