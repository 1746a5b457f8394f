// The answers of features whose files do not exist yet, each the behaviour of the feature with
// nothing to do: no frame trace is written, no draw is timed, no shader is on a skip list, no
// surface is captured, no occlusion snapshot is taken, and keyboard pictures are off until the
// input code answers through a prompt source. Each definition moves to its feature's file when
// that feature lands.
#include "gpu/renderer/renderer_seams.h"

#include <cstdarg>
#include <cstdio>

#include "gpu/renderer/prompts_seam.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/texture_cache.h"

namespace qel::gpu {

void WriteDrawTimingReport(const FrameSlot&, const uint64_t*) {}

namespace {

SeamAnswers answers;
const PromptSource* promptSource = nullptr;

}  // namespace

void SetSeamAnswers(SeamAnswers installed) {
  answers = std::move(installed);
}

bool FrameTraceOpen() {
  return static_cast<bool>(answers.traceLine);
}

void SnapshotOcclusionDrawData(const GuestRegisters&,
                               const std::vector<rex::graphics::VertexFetchBinding>&,
                               const DrawPacket&) {}

void CaptureOcclusionBox(const GuestRegisters&, const HostShader*, const DrawPacket&) {}

bool IsShaderSkipped(uint64_t vertexHash, uint64_t pixelHash) {
  return answers.isShaderSkipped && answers.isShaderSkipped(vertexHash, pixelHash);
}

void TraceSkippedDraw(const char* reason, const DrawPacket&, const CommandProcessor&) {
  if (answers.traceSkippedDraw)
    answers.traceSkippedDraw(reason);
}

void TraceDraw(const GuestRegisters&, const DrawPacket&, const HostShader*, const HostShader*) {}

void TraceEvent(const char*, uint32_t, uint64_t, uint64_t) {}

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

void SetPromptSource(const PromptSource* source) {
  promptSource = source;
}

}  // namespace qel::gpu

namespace qel::gpu::prompts {

using qel::gpu::promptSource;

bool IsButtonTextureShape(uint32_t format, uint32_t width, uint32_t height) {
  return promptSource && promptSource->isButtonTextureShape(format, width, height);
}

int32_t MatchButtonTexture(uint32_t format, uint32_t width, uint32_t height, const uint8_t* base,
                           uint32_t size) {
  return promptSource ? promptSource->matchButtonTexture(format, width, height, base, size) : -1;
}

bool BuildPicture(int32_t row, const uint8_t* base, std::vector<uint8_t>& picture, uint32_t& width,
                  uint32_t& height) {
  return promptSource && promptSource->buildPicture(row, base, picture, width, height);
}

uint32_t PictureGeneration() {
  return promptSource ? promptSource->pictureGeneration() : 0;
}

bool KeyboardViewportRects(float first[4], float second[4]) {
  if (qel::gpu::answers.keyboardViewportRects)
    return qel::gpu::answers.keyboardViewportRects(first, second);
  return promptSource && promptSource->keyboardViewportRects(first, second);
}

}  // namespace qel::gpu::prompts
