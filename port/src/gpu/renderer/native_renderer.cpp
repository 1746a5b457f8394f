// The renderer table's entries of the Direct3D 12 renderer.
#include "gpu/renderer/native_renderer.h"

#include "gpu/renderer/draw_execution.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/occlusion_queries.h"
#include "gpu/renderer/present_shader.h"
#include "gpu/renderer/resolves.h"

namespace qel::gpu {

// Fills the front end's call table with this renderer's functions, so a call through an entry goes
// straight to the function that does the work. The table is returned by value and no renderer
// state is touched, so it can be built before the device exists.
RendererCalls NativeRendererCalls() {
  RendererCalls calls;
  calls.end_native_frame = EndNativeFrame;
  calls.execute_native_draw = ExecuteNativeDraw;
  calls.execute_resolve = ExecuteResolve;
  calls.submit_and_poll_queries = SubmitAndPollQueries;
  calls.native_occlusion_query_event = NativeOcclusionQueryEvent;
  calls.signal_native_occlusion_published = SignalNativeOcclusionPublished;
  calls.update_native_gamma_ramp = UpdateNativeGammaRamp;
  calls.finish_gpu_work = FinishNativeGpuWork;
  return calls;
}

}  // namespace qel::gpu
