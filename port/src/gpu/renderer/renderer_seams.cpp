// The answers of features whose files do not exist yet, each the behaviour of the feature with
// nothing to do: no occlusion query is counted on the GPU, no resolve is written back, no readable
// range is cached (each question walks the host regions), no frame trace is written, no draw
// is timed, no occlusion query is open, no FXAA replaces a draw, no shader is on a skip list, no
// surface is captured and no split screen shows keyboard pictures. Each definition moves to its
// feature's file when that feature lands.
#include "gpu/renderer/renderer_seams.h"

#include <cstdarg>
#include <cstdio>

#include "gpu/guest_physical.h"
#include "gpu/renderer/renderer_state.h"
#include "guest/guest_probe.h"

namespace qel::gpu {

void PublishOcclusionResults() {}

bool OcclusionQueriesPending() {
  return false;
}

void HandOverOcclusionQueries(uint64_t, bool) {}

bool OcclusionResultsWaiting() {
  return false;
}

void CompleteWritebacks(FrameSlot& slot) {
  slot.readbackOffset = 0;
}

void ForgetGuestRangeReadable(uint32_t, uint32_t) {}

void WriteDrawTimingReport(const FrameSlot&, const uint64_t*) {}

namespace {

SeamAnswers answers;

}  // namespace

void SetSeamAnswers(SeamAnswers installed) {
  answers = std::move(installed);
}

bool FrameTraceOpen() {
  return static_cast<bool>(answers.traceLine);
}

// Without the texture cache's cache of readable ranges, every question walks the host regions.
bool IsGuestRangeReadable(uint32_t address, uint32_t length) {
  const uint8_t* base = PhysicalMembase();
  if (!base || address >= kPhysicalSize || length > kPhysicalSize - address)
    return false;
  return qel::probe::IsGuestRangeReadable(base, address, length);
}

// The clears and transfer draws that move tile contents are not recorded yet: the target keeps
// its own contents for those tiles. Counted so that the claims can be checked.
void CopyEdramTiles(RenderTarget&, RenderTarget&, uint32_t, const std::vector<uint16_t>&,
                    const TileRect&) {
  ++State().tileCopiesNotMade;
}

bool OcclusionQueryOpen() {
  return answers.occlusionQueryOpen && answers.occlusionQueryOpen();
}

void CountOcclusionQueryDraw() {
  if (answers.countOcclusionQueryDraw)
    answers.countOcclusionQueryDraw();
}

void SnapshotOcclusionDrawData(const GuestRegisters&,
                               const std::vector<rex::graphics::VertexFetchBinding>&,
                               const DrawPacket&) {}

void BoxCapture(const GuestRegisters&, const HostShader*, const DrawPacket&) {}

bool ApplyFxaa(uint64_t pixelShaderHash) {
  return answers.applyFxaa && answers.applyFxaa(pixelShaderHash);
}

bool IsShaderSkipped(uint64_t vertexHash, uint64_t pixelHash) {
  return answers.isShaderSkipped && answers.isShaderSkipped(vertexHash, pixelHash);
}

void TraceSkippedDraw(const char* reason, const DrawPacket&, const CommandProcessor&) {
  if (answers.traceSkippedDraw)
    answers.traceSkippedDraw(reason);
}

void TraceDraw(const GuestRegisters&, const DrawPacket&, const HostShader*, const HostShader*) {}

void TracePrintf(const char* format, ...) {
  if (!answers.traceLine)
    return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  answers.traceLine(text);
}

bool IsCaptureAfterDraw(uint64_t, uint64_t) {
  return false;
}

uint64_t NextCaptureNumber() {
  return 0;
}

void CaptureSurface(ID3D12Resource*, D3D12_RESOURCE_STATES&, DXGI_FORMAT, const char*, uint32_t) {}

void ProbeRenderTargetTexel(RenderTarget&, uint64_t, uint64_t, uint64_t) {}

}  // namespace qel::gpu

namespace qel::prompts {

bool KeyboardViewportRects(float* first, float* second) {
  const auto& rects = qel::gpu::answers.keyboardViewportRects;
  return rects && rects(first, second);
}

}  // namespace qel::prompts
