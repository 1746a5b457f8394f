// What the renderer's diagnostics do at the frame end: the frame-number stamp on the picture,
// the captured surfaces and probes written to "capture/", the trace ring of the last frames with
// its "ring_dump/" files, and the start and end of frame traces ("capture.trigger" or the
// frame-number setting). Command thread only.
#pragma once

#include <cstdint>

#include <filesystem>
#include <string>
#include <vector>

#include "gpu/renderer/d3d12_headers.h"
#include "gpu/renderer/renderer_diagnostics.h"

namespace qel::gpu {

// The 24-bit code stamped for a frame: its 20-bit stamp, then the check digit.
uint32_t FrameStampCode(uint64_t frameNumber);
// The band (first) and the set cells (the rest) of the stamp on a back buffer width wide.
std::vector<D3D12_RECT> FrameStampRects(uint32_t width, uint32_t code);
// Clears the stamp of the current frame into the render target view, while the trace ring is on.
void DrawFrameStamp(D3D12_CPU_DESCRIPTOR_HANDLE view);
// Captures the presented back buffer while a frame trace is open; it stays a render target.
void CapturePresentedPicture(ID3D12Resource* back_buffer, D3D12_RESOURCE_STATES& state);
// After the frame number was advanced: the capture output, the trace ring, the frame trace.
void EndFrameCaptures();

// Writes one ring entry's records in the "ring_dump/frame_%llu.txt" form; false when the file
// cannot be opened.
bool WriteRingDumpFile(const std::string& path, const TraceRingEntry& entry);
// The frame stamps asked for by the text of a "ring.dump" file, in order, each once.
std::vector<uint32_t> ParseRingDumpRequest(const std::string& text);
// Removes a folder and everything in it without following symbolic links: a link is removed as
// a link, never the files it points at.
void RemoveFolderWithoutFollowingLinks(const std::filesystem::path& folder);

}  // namespace qel::gpu
