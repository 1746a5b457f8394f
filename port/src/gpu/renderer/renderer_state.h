// The renderer's one state record. Every renderer and texture file works on the single
// instance, built with its defaults before main runs; there is no renderer object handed
// around. The record is the sum of one part per feature, each declared in that feature's header,
// so a feature adds its members to its own part. Command thread only, except where a part says
// otherwise (the page write stamps of the guest memory part).
#pragma once

#include "gpu/renderer/descriptor_tables.h"
#include "gpu/renderer/draw_execution.h"
#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/edram_tiles.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/frame_statistics.h"
#include "gpu/renderer/guest_memory_gpu.h"
#include "gpu/renderer/memory_budget.h"
#include "gpu/renderer/overlay_drawer.h"
#include "gpu/renderer/pipeline_store.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/present_pipelines.h"
#include "gpu/renderer/present_shader.h"
#include "gpu/renderer/present_thread.h"
#include "gpu/renderer/render_targets.h"
#include "gpu/renderer/renderer_diagnostics.h"
#include "gpu/renderer/renderer_state_device.h"
#include "gpu/renderer/resolve_writeback.h"
#include "gpu/renderer/resolves.h"
#include "gpu/renderer/upload_ring.h"

namespace qel::gpu {

struct RendererState : DeviceState,
                       SubmissionState,
                       UploadState,
                       GuestMemoryState,
                       RenderTargetState,
                       EdramShaderState,
                       EdramTileState,
                       PresentState,
                       PipelineState,
                       PipelineStoreState,
                       DescriptorTableState,
                       DrawExecutionState,
                       ResolveState,
                       MemoryBudgetState,
                       WritebackState,

                       StoredRampState,
                       PresentThreadState,
                       OverlayState,
                       FrameStatisticsState,
                       DiagnosticsState {};

// The record, for the renderer's own files only.
RendererState& State();

}  // namespace qel::gpu
