#include "gpu/renderer/renderer_state.h"

#include "gpu/renderer/init_device.h"

namespace qel::gpu {
namespace {

// Built before main with every default and never destroyed: the device's own bookkeeping (held
// by the Direct3D runtime's statics) may be gone by the time exit-time destructors run, and a
// release then would touch freed memory. The program's normal shutdown ends the process without
// destructors anyway.
struct Record : RendererState {
  Record() { startTime = SteadyNanoseconds(); }
};

Record* const g_state = new Record();

}  // namespace

RendererState& State() {
  return *g_state;
}

}  // namespace qel::gpu
