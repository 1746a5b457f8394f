// The frame end's diagnostics: stamp, capture output, trace ring and frame traces.
#include "gpu/renderer/frame_captures.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "base/file_io.h"
#include "gpu/native_gpu_log.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/renderer_diagnostics.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"

namespace qel::gpu {
namespace {

namespace fs = std::filesystem;

// Frame number of a ring entry that holds no frame. DumpAskedFrames has to test for it, since its
// low 20 bits would match a request for stamp 1048575.
constexpr uint64_t kEmptyFrame = ~0ull;
// The stamp is the low 20 bits of the frame number, so it repeats after 1048576 frames, far beyond
// what the ring holds.
constexpr uint32_t kStampMask = 0xFFFFF;
// Upper bound for a "frames N" trigger, as each traced frame writes its own file.
constexpr uint32_t kLongestTrace = 600;
// The most frames the trace ring keeps, whatever the setting asks for.
constexpr int32_t kLongestRing = 3600;

// Blocks until the GPU has passed a new fence value. The signal covers just the work already
// submitted to the queue, so the command list with the copies must have been executed before this
// call; mapping the readback buffers earlier could read unfinished data.
void DrainForReadback() {
  RendererState& s = State();
  const uint64_t value = s.lastSignaledFence + 1;
  s.lastSignaledFence = value;
  s.queue->Signal(s.fence.Get(), value);
  WaitForFence(value);
}

// Relies on the caller having drained the GPU. The records are dropped on every path, even when
// mapping fails, so that a later frame does not write them again.
void WriteProbes() {
  RendererState& s = State();
  if (s.probes.empty() || !s.probe_buffer) {
    s.probes.clear();
    return;
  }
  // The read range tells D3D12 which bytes the CPU is about to read.
  const D3D12_RANGE range = {0, s.probes.size() * kProbeBlockBytes};
  void* mapped = nullptr;
  if (SUCCEEDED(s.probe_buffer->Map(0, &range, &mapped))) {
    std::error_code ec;
    fs::create_directories("capture", ec);
    if (fileio::File held = fileio::Open("capture/probe.txt", "w")) {
      FILE* file = held.get();
      std::fprintf(file,
                   "pixel %d %d of render target 0 after each draw (raw bytes of the host "
                   "format)\n",
                   s.probe_x, s.probe_y);
      for (const ProbeRecord& p : s.probes) {
        std::fprintf(file, "draw %llu vs %016llX ps %016llX rt %u fmt %u dxgi %u:",
                     static_cast<unsigned long long>(p.draw_number),
                     static_cast<unsigned long long>(p.vertex_shader_hash),
                     static_cast<unsigned long long>(p.pixel_shader_hash), p.edramBase,
                     p.guest_format, p.hostFormat);
        const uint8_t* bytes = static_cast<const uint8_t*>(mapped) + p.offset;
        // The same 16 bytes are printed whatever the host format is; the format numbers on the
        // line tell how to read them.
        for (uint32_t i = 0; i < 16; ++i)
          std::fprintf(file, " %02X", bytes[i]);
        std::fprintf(file, "\n");
      }
    }
    // An empty written range: the CPU changed nothing in the buffer.
    const D3D12_RANGE none = {0, 0};
    s.probe_buffer->Unmap(0, &none);
  }
  s.probes.clear();
}

void WriteCaptureOutput() {
  RendererState& s = State();
  // Leaves before the drain, so frames without captures do not stall on the GPU.
  if (s.captures.empty() && s.probes.empty())
    return;
  DrainForReadback();
  WriteProbes();
  std::error_code ec;
  fs::create_directories("capture", ec);
  fileio::File index = fileio::Open("capture/index.txt", "w");
  for (const CaptureCopy& c : s.captures) {
    const D3D12_SUBRESOURCE_FOOTPRINT& f = c.footprint.Footprint;
    // Whole rows with their padding, so a reader must step by the row pitch given in the index and
    // not by the width.
    const uint64_t bytes = uint64_t{f.Height} * f.RowPitch;
    const D3D12_RANGE range = {0, static_cast<SIZE_T>(bytes)};
    void* mapped = nullptr;
    const HRESULT hr = c.buffer->Map(0, &range, &mapped);
    if (FAILED(hr)) {
      NativeGpuLog("capture %s not written: Map failed (0x%08X)\n", c.name.c_str(),
                   static_cast<unsigned>(hr));
      // A capture that could not be mapped gets no index line, and the others are still written.
      continue;
    }
    const std::string path = "capture/" + c.name + ".raw";
    if (fileio::File raw = fileio::Open(path, "wb"))
      std::fwrite(mapped, 1, static_cast<size_t>(bytes), raw.get());
    const D3D12_RANGE none = {0, 0};
    c.buffer->Unmap(0, &none);
    if (index) {
      std::fprintf(index.get(), "%s %u %u %u %u %u\n", c.name.c_str(), f.Width, f.Height,
                   f.RowPitch, static_cast<unsigned>(c.format),
                   static_cast<unsigned>(c.swapRedBlue));
    }
  }
  index.reset();  // the index is whole when the line names the folder
  NativeGpuLog("%zu textures captured to capture/\n", s.captures.size());
  s.captures.clear();
}

// A regular file and not a link: a pipe, a device or a link named like a request file is never
// opened, so that reading it can neither block the frame nor reach another file.
bool IsPlainFile(const char* path) {
  // A failed query yields a status that is not a regular file, so an error counts as no.
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The longest request a "ring.dump" file is read for: a few thousand frame stamps. Whatever
// follows is left unread, however large the file is.
constexpr size_t kRingDumpRequestBytes = 64u << 10;

std::string ReadRequestPrefix(FILE* file) {
  std::string text(kRingDumpRequestBytes, '\0');
  const size_t n = std::fread(text.data(), 1, text.size(), file);
  text.resize(n);
  // A full buffer cannot tell a file of exactly 65536 bytes from a longer one, so both are cut
  // back to the last white space. Without any white space nothing is kept.
  if (n == kRingDumpRequestBytes) {
    // The last token may be cut: it is left out.
    const size_t last_space = text.find_last_of(" \t\r\n\v\f");
    text.resize(last_space == std::string::npos ? 0 : last_space);
  }
  return text;
}

// Called by RotateTraceRing with trace_lock held, after the current entry was chosen. The file is
// looked for on every eighth frame to keep the cost low.
void DumpAskedFrames(uint64_t frame) {
  RendererState& s = State();
  if (frame % 8 != 0)
    return;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status("ring.dump", ec)))
    return;
  // Stays empty when the request is a link or another special file; that is then removed without
  // being read.
  std::vector<uint32_t> asked;
  if (IsPlainFile("ring.dump")) {
    fileio::File file = fileio::Open("ring.dump", "r");
    // The request stays in place and is tried again eight frames later.
    if (!file)
      return;
    asked = ParseRingDumpRequest(ReadRequestPrefix(file.get()));
  }  // closed before the removal, which Windows refuses for an open file
  fs::remove("ring.dump", ec);
  size_t written = 0;
  for (uint32_t stamp : asked) {
    for (size_t i = 0; i < s.trace_ring.size(); ++i) {
      const TraceRingEntry& entry = s.trace_ring[i];
      // The current entry was just emptied for the frame about to be recorded, so it has nothing
      // to dump yet.
      if (static_cast<int32_t>(i) == s.current_trace_entry || entry.frameNumber == kEmptyFrame ||
          (entry.frameNumber & kStampMask) != stamp) {
        continue;
      }
      fs::create_directories("ring_dump", ec);
      char path[64];
      // Named by the full frame number, not the stamp, so frames that share a stamp get separate
      // files.
      std::snprintf(path, sizeof(path), "ring_dump/frame_%llu.txt",
                    static_cast<unsigned long long>(entry.frameNumber));
      if (WriteRingDumpFile(path, entry))
        ++written;
    }
  }
  NativeGpuLog("trace ring: %zu frames asked for, %zu written to ring_dump\n", asked.size(),
               written);
}

// Picks the ring entry that records the new frame and empties it. With the ring off this returns
// before DumpAskedFrames, so a waiting "ring.dump" is not touched until the ring is on again.
void RotateTraceRing() {
  RendererState& s = State();
  const int32_t asked = FLAGS_qel_native_gpu_trace_ring_storage_().Load();
  const int32_t n = std::min(asked, kLongestRing);
  // Once the ring has been resized to the limit the sizes agree, so the message is not repeated
  // every frame.
  if (asked > kLongestRing && s.trace_ring.size() != static_cast<size_t>(n)) {
    NativeGpuLog("qel_native_gpu_trace_ring %d is more than %d frames: keeping %d\n", asked,
                 kLongestRing, kLongestRing);
  }
  const uint64_t f = s.frameNumber;
  std::lock_guard<std::mutex> lock(s.trace_lock);
  if (n < 1) {
    // -1 marks the ring as off; DrawFrameStamp then draws no stamp. The entries recorded so far
    // are kept.
    s.current_trace_entry = -1;
    return;
  }
  // A changed length moves frames to other slots, so the old contents are thrown away instead of
  // being rearranged.
  if (s.trace_ring.size() != static_cast<size_t>(n)) {
    s.trace_ring.clear();
    s.trace_ring.resize(static_cast<size_t>(n));
  }
  // Frame f takes the slot of frame f - n: with 60 entries frame 125 goes to slot 5 and replaces
  // frame 65.
  const size_t current = static_cast<size_t>(f % static_cast<uint64_t>(n));
  s.trace_ring[current].frameNumber = f;
  s.trace_ring[current].records.clear();
  s.current_trace_entry = static_cast<int32_t>(current);
  DumpAskedFrames(f);
}

void OpenTraceFile(const char* path, uint64_t frame) {
  RendererState& s = State();
  s.trace_file = fileio::Open(path, "w");
  TracePrintf("frame %llu\n", static_cast<unsigned long long>(frame));
}

// Reads "capture.trigger"; true when it was there and is gone now.
bool ReadTrigger(uint32_t& frames) {
  RendererState& s = State();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status("capture.trigger", ec)))
    return false;
  // Reset first, so that a trigger without a probe does not inherit the pixel of an earlier one.
  s.probe_x = -1;
  s.probe_y = -1;
  if (fileio::File file =
          IsPlainFile("capture.trigger") ? fileio::Open("capture.trigger", "r") : nullptr) {
    int x = 0;
    int y = 0;
    // If the word is not "probe", the scan stops at its first letter and leaves it unread, so the
    // "frames" scan below starts at the same place. A probe request therefore traces a single
    // frame.
    if (std::fscanf(file.get(), " probe %d %d", &x, &y) == 2) {
      s.probe_x = x;
      s.probe_y = y;
    } else {
      unsigned value = 0;
      // 0 and 1 leave the caller's default of one frame; 1000 is cut to 600.
      if (std::fscanf(file.get(), " frames %u", &value) == 1 && value >= 2)
        frames = std::min<uint32_t>(value, kLongestTrace);
    }
  }  // closed before the removal, which Windows refuses for an open file
  // A trigger that cannot be removed does not fire, as it would otherwise start a new trace at
  // every check.
  return fs::remove("capture.trigger", ec);
}

// Closes the trace of the finished frame, then continues a running series or looks for a reason to
// start a new one. "frames 3" read at frame 300 leaves two to go, so frames 300, 301 and 302 are
// traced and the series ends at 303.
void AdvanceFrameTrace() {
  RendererState& s = State();
  const uint64_t f = s.frameNumber;
  if (s.trace_file) {
    s.trace_file.reset();
    // The frame number has already been advanced, so the closed file belongs to the frame before.
    NativeGpuLog("frame %llu traced\n", static_cast<unsigned long long>(f - 1));
  }
  s.multiFrameTrace = s.traceFramesLeft != 0 ? 1 : 0;
  char path[64];
  // A running series returns here: triggers wait until it is over, and the capture numbering goes
  // on across its frames.
  if (s.traceFramesLeft != 0) {
    --s.traceFramesLeft;
    std::snprintf(path, sizeof(path), "frame_trace_%llu.txt", static_cast<unsigned long long>(f));
    OpenTraceFile(path, f);
    return;
  }
  uint32_t frames = 1;
  // The modulo is tested first, so the disk is looked at on every thirtieth frame at most.
  const bool fired = f % 30 == 0 && ReadTrigger(frames);
  const int32_t setting = FLAGS_qel_native_gpu_capture_frame_storage_().Load();
  if (!fired && !(setting >= 1 && static_cast<uint64_t>(setting) == f))
    return;
  // A new trace starts from a clean slate: numbering, known names and the folder of the previous
  // capture.
  s.capture_serial = 0;
  s.captured_names.clear();
  RemoveFolderWithoutFollowingLinks("capture");
  if (frames >= 2) {
    s.traceFramesLeft = frames - 1;
    s.multiFrameTrace = 1;
    std::snprintf(path, sizeof(path), "frame_trace_%llu.txt", static_cast<unsigned long long>(f));
  } else {
    std::snprintf(path, sizeof(path), "frame_trace.txt");
  }
  OpenTraceFile(path, f);
}

}  // namespace

// The check digit is the sum of the five hex digits modulo 16, so a misread digit can be noticed:
// frame 0x12345 adds up to 15 and gives 0x12345F.
uint32_t FrameStampCode(uint64_t frameNumber) {
  uint32_t sum = 0;
  for (uint32_t d = 0; d < 5; ++d)
    sum += static_cast<uint32_t>(frameNumber >> (4 * d)) & 0xF;
  return ((static_cast<uint32_t>(frameNumber) & kStampMask) << 4) | (sum & 0xF);
}

// The width is divided into 80 cells and the stamp takes the rightmost 26: 24 for the bits,
// highest first, and a margin of one on each side. At width 1280 a cell is 16 pixels, the band
// runs from 864 to 1280 and is 40 high, and the top bit covers 880 to 896.
std::vector<D3D12_RECT> FrameStampRects(uint32_t width, uint32_t code) {
  const float w = static_cast<float>(width);
  const float c = w / 80.0f;
  const auto edge = [](float v) { return static_cast<LONG>(std::lroundf(v)); };
  std::vector<D3D12_RECT> rects;
  rects.push_back({edge(w - 26 * c), 0, edge(w), edge(2.5f * c)});
  for (int i = 0; i < 24; ++i) {
    if (code & (1u << (23 - i))) {
      // The right edge of one cell and the left edge of the next come from the same product, so
      // rounding leaves no gap between them.
      rects.push_back({edge(w - static_cast<float>(25 - i) * c), 0,
                       edge(w - static_cast<float>(24 - i) * c), edge(2 * c)});
    }
  }
  return rects;
}

void DrawFrameStamp(D3D12_CPU_DESCRIPTOR_HANDLE view) {
  RendererState& s = State();
  if (s.current_trace_entry < 0)
    return;
  const std::vector<D3D12_RECT> rects =
      FrameStampRects(s.swapChainWidth, FrameStampCode(s.frameNumber));
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  // The band goes first, as the white cells are drawn over it.
  s.commandList->ClearRenderTargetView(view, black, 1, rects.data());
  // Code 0, as for frame 0, has no set cells. A clear with no rectangles would cover the whole
  // view, so it must not be issued.
  if (rects.size() > 1) {
    s.commandList->ClearRenderTargetView(view, white, static_cast<UINT>(rects.size() - 1),
                                         rects.data() + 1);
  }
}

void CapturePresentedPicture(ID3D12Resource* back_buffer, D3D12_RESOURCE_STATES& state) {
  if (!State().trace_file)
    return;
  char name[32];
  std::snprintf(name, sizeof(name), "%03llu_presented",
                static_cast<unsigned long long>(NextCaptureNumber()));
  CaptureSurface(back_buffer, state, DXGI_FORMAT_R8G8B8A8_UNORM, name, 0);
  // The state is passed by reference, so this starts from whatever state the capture left and
  // returns the buffer to the one its caller expects.
  TransitionResource(back_buffer, state, D3D12_RESOURCE_STATE_RENDER_TARGET);
}

// The order matters: the finished frame's captures are written before AdvanceFrameTrace may delete
// the folder and reset the names for a new trace.
void EndFrameCaptures() {
  WriteCaptureOutput();
  RotateTraceRing();
  AdvanceFrameTrace();
}

std::vector<uint32_t> ParseRingDumpRequest(const std::string& text) {
  // Tokens are runs of at most 31 characters between white space; a longer run is read as
  // several tokens. One pass over the text, whatever its length.
  constexpr size_t kTokenLimit = 31;
  // The vector keeps the order of the request, while the set makes the duplicate check cheap.
  std::vector<uint32_t> asked;
  std::unordered_set<uint32_t> seen;
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0;
  while (i < text.size()) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    char token[kTokenLimit + 1];
    size_t length = 0;
    while (i < text.size() && !is_space(text[i]) && length < kTokenLimit)
      token[length++] = text[i++];
    token[length] = '\0';
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(token, &end, 10);
    // The whole token has to be a number: "12a" is ignored.
    if (end != token && *end == '\0') {
      // Each frame once per request, however often its stamp is repeated.
      const uint32_t stamp = static_cast<uint32_t>(value) & kStampMask;
      if (seen.insert(stamp).second)
        asked.push_back(stamp);
    }
  }
  return asked;
}

bool WriteRingDumpFile(const std::string& path, const TraceRingEntry& entry) {
  const fileio::File held = fileio::Open(path, "w");
  FILE* file = held.get();
  if (!file)
    return false;
  std::fprintf(file, "frame %llu (stamp %llu): %zu entries\n",
               static_cast<unsigned long long>(entry.frameNumber),
               static_cast<unsigned long long>(entry.frameNumber & kStampMask),
               entry.records.size());
  for (size_t n = 0; n < entry.records.size(); ++n) {
    const TraceRecord& r = entry.records[n];
    const unsigned long long vs = r.vertex_shader_hash;
    const unsigned long long ps = r.pixel_shader_hash;
    // A record without a label is a draw. The labels of the others decide how their shared fields
    // are to be read.
    if (!r.label) {
      std::fprintf(file,
                   "%zu draw: prim %u count %u vs %016llX ps %016llX | rt0 %u/%u mask %04X blend "
                   "%08X depth %u/%u dc %08X | consts vs %08X ps %08X | tex %08X %08X %08X %08X\n",
                   n, r.primitive_type, r.count, vs, ps, r.color_info & 0xFFFF, r.color_info >> 16,
                   r.color_mask, r.blend_control, r.depth_info & 0xFFFF, r.depth_info >> 16,
                   r.depth_control, r.vertex_constants_hash, r.pixel_constants_hash,
                   r.texture_addresses[0], r.texture_addresses[1], r.texture_addresses[2],
                   r.texture_addresses[3]);
      // Details stop at the first zero address, although the line above lists all four.
      for (uint32_t t = 0; t < 4 && r.texture_addresses[t] != 0; ++t) {
        const uint32_t* w = r.fetch_words[t];
        std::fprintf(file, "    fetch t%u %u %u %u %u %u %u\n", t, w[0], w[1], w[2], w[3], w[4],
                     w[5]);
        // Bit 0 says that the texture came from a resolve and that these fields are filled; bit 1
        // tells depth from colour.
        if (r.resolved_flags[t] & 1) {
          std::fprintf(file, "    resolved t%u serial %llu generation %llu %s %ux%u\n", t,
                       static_cast<unsigned long long>(r.resolved_serial[t]),
                       static_cast<unsigned long long>(r.resolved_generation[t]),
                       (r.resolved_flags[t] & 2) ? "depth" : "color", r.resolved_width[t],
                       r.resolved_height[t]);
        }
      }
      for (const TraceRecord::Constant& c : r.vertex_constants) {
        std::fprintf(file, "    vs c%u %g %g %g %g\n", c.index, c.value[0], c.value[1], c.value[2],
                     c.value[3]);
      }
      for (const TraceRecord::Constant& c : r.pixel_constants) {
        std::fprintf(file, "    ps c%u %g %g %g %g\n", c.index, c.value[0], c.value[1], c.value[2],
                     c.value[3]);
      }
    } else if (std::strncmp(r.label, "resolve", 7) == 0) {
      // A resolve keeps its source word in color_info, its corners in the second and third
      // texture addresses and its destination in the first.
      const uint32_t a = r.texture_addresses[1];
      // Each corner holds x in the low and y in the high 16 bits: 0x00100020 prints as 32,16.
      const uint32_t b = r.texture_addresses[2];
      std::fprintf(file, "%zu %s: src %u fmt %u rect %u,%u-%u,%u -> %08X cmd %u\n", n, r.label,
                   r.color_info & 0xFFFF, r.color_info >> 16, a & 0xFFFF, a >> 16, b & 0xFFFF,
                   b >> 16, r.texture_addresses[0], r.count);
    } else if (std::strncmp(r.label, "occlusion", 9) == 0 ||
               std::strncmp(r.label, "texture", 7) == 0) {
      // These records carry an address and two plain numbers, kept in count and primitive_type.
      std::fprintf(file, "%zu %s %08X: %u %u\n", n, r.label, r.texture_addresses[0], r.count,
                   r.primitive_type);
    } else {
      // Any other label is the reason why a draw was skipped.
      std::fprintf(file, "%zu skipped (%s): prim %u count %u vs %016llX ps %016llX\n", n, r.label,
                   r.primitive_type, r.count, vs, ps);
    }
  }
  return true;
}

void RemoveFolderWithoutFollowingLinks(const fs::path& folder) {
  std::error_code ec;
  // Describes the link itself, so a link to a folder is not taken for a directory and goes
  // straight to the removal below.
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(status))
    return;
  if (fs::is_directory(status)) {
    // The children are listed in full first, so the iteration is over, and its handle closed,
    // before entries start to disappear.
    std::vector<fs::path> children;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(it->path());
    for (const fs::path& child : children)
      RemoveFolderWithoutFollowingLinks(child);
  }
  // Removes a file, a link or the now empty folder. False without an error means that it was
  // already gone, which is not worth a message.
  if (!fs::remove(folder, ec) && ec)
    NativeGpuLog("could not remove %s (%s)\n", folder.string().c_str(), ec.message().c_str());
}

}  // namespace qel::gpu
