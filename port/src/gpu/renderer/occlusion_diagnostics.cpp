// Zero-burst detection of occlusion results, box captures, depth snapshots and box replays.
#include "gpu/renderer/occlusion_diagnostics.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "base/file_io.h"
#include "gpu/command_processor.h"
#include "gpu/guest_physical.h"
#include "gpu/native_gpu_log.h"
#include "gpu/renderer/occlusion_queries.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/renderer_settings.h"
#include "gpu/shaders/shader_cache.h"
#include "gpu/xenos/translator/shader.h"

namespace qel::gpu {
namespace {

// Gathers evidence when occlusion results that were large suddenly fall to zero. At draw time the
// open query record receives hashes of its guest geometry and a capture of the draw. When the
// result is counted, NoteCountedOcclusionResult hashes the same memory again, compares the result
// with the last one of that report address and adds it to the burst of the record's end frame. A
// result from a different frame closes that burst, and CloseBurst then logs it and, if the
// settings ask, writes depth snapshots and a box replay. A burst is therefore reported only once a
// result of another frame arrives.
constexpr uint32_t kGuestSpace = 0x20000000u;
// Fewer drops than this within one frame are not reported.
constexpr uint32_t kBurstDrops = 16;
// This limit and the next hold for the whole run, because their counters are not cleared with each
// frame.
constexpr uint32_t kBurstReports = 40;
constexpr uint32_t kBurstSnaps = 8;
// A zero counts as a drop only if the same address last had at least this many samples.
constexpr uint32_t kDropFrom = 500;
constexpr size_t kDetailLines = 12;
constexpr size_t kZeroEntries = 6;
constexpr size_t kOtherEntries = 4;
constexpr uint32_t kBoxIndices = 36;

// The shared pointer keeps the capture alive after the query record has been reused.
struct BurstEntry {
  uint32_t reportAddress = 0;
  uint64_t samples = 0;
  uint32_t previous = 0;
  std::shared_ptr<BoxCapture> capture;
};

// The counts, details and lists belong to one frame and are cleared when it changes, while
// reported, snapped and previous last for the run. The initial frame matches no real one, so the
// first result closes an empty burst, which reports nothing.
struct Burst {
  uint64_t frame = ~0ull;
  uint32_t published = 0;
  uint32_t zeros = 0;
  uint32_t zeros_total = 0;
  uint32_t zeros_changed = 0;
  uint32_t others_total = 0;
  uint32_t others_changed = 0;
  std::vector<std::string> details;
  std::vector<BurstEntry> zero_list;
  std::vector<BurstEntry> other_list;
  uint32_t reported = 0;
  uint32_t snapped = 0;
  std::unordered_map<uint32_t, uint32_t> previous;
};

// Guarded by the occlusion mutex, held by every caller of the bookkeeping.
Burst burst;

// Command thread only: the guest bytes captured in the current frame, shared by size and address.
struct CapturedBytes {
  uint64_t frame = ~0ull;
  // Captures share ownership of these bytes, so clearing the map at a new frame leaves older
  // captures intact.
  std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const std::vector<uint8_t>>> bytes;
};
CapturedBytes captured;

// The subtraction is done only once the address is known to be inside, so nothing wraps: at
// 0x1FFFFFF0 a size of 0x10 fits and 0x11 does not. Adding address and size could overflow 32
// bits.
bool InsideGuestSpace(uint32_t address, uint32_t size) {
  return address < kGuestSpace && size <= kGuestSpace - address;
}

float FloatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// Each entry must have a capture, since it is used without a test; NoteCountedOcclusionResult
// lists only such entries.
void WriteBoxReplay(uint64_t frame, const std::vector<BurstEntry>& entries) {
  char name[64];
  std::snprintf(name, sizeof(name), "box_replay_%llu.txt", static_cast<unsigned long long>(frame));
  fileio::File held = fileio::Open(name, "w");
  FILE* file = held.get();
  if (!file)
    return;
  std::fprintf(file, "frame %llu\n", static_cast<unsigned long long>(frame));
  std::vector<const std::vector<uint8_t>*> printed;
  const HostShader* last_shader = nullptr;
  for (const BurstEntry& e : entries) {
    const BoxCapture& c = *e.capture;
    std::fprintf(file, "\nquery %08X samples %llu had %u\n", e.reportAddress,
                 static_cast<unsigned long long>(e.samples), e.previous);
    std::fprintf(file, "draw prim %u count %u first_vertex %u vs %016llX\n", c.primitive, c.count,
                 c.first_vertex, static_cast<unsigned long long>(c.vertex_shader_hash));
    for (const StreamCapture& s : c.streams) {
      std::fprintf(file, "vf%u address %08X size %u stride %u endian %u\n", s.fetch_constant,
                   s.address, s.size, s.stride, s.endian);
    }
    std::fprintf(file, "viewport %g %g %g %g depth %g %g | scissor %ld %ld %ld %ld | scale4 %u\n",
                 c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3], c.depth_range[0],
                 c.depth_range[1], static_cast<long>(c.scissor[0]), static_cast<long>(c.scissor[1]),
                 static_cast<long>(c.scissor[2]), static_cast<long>(c.scissor[3]), c.scale);
    std::fprintf(file, "ndc scale %g %g %g offset %g %g %g\n", c.ndc_scale[0], c.ndc_scale[1],
                 c.ndc_scale[2], c.ndc_offset[0], c.ndc_offset[1], c.ndc_offset[2]);
    uint32_t stencil = 0;
    // Reads the stencil fields as one word by their byte offset, so a change to the layout of
    // PipelineKey before or at byte 48 must be followed here.
    std::memcpy(&stencil, reinterpret_cast<const uint8_t*>(&c.key) + 48, 4);
    std::fprintf(file,
                 "regs clip_cntl %08X mode_cntl %08X vte_cntl %08X depth_info %08X | key raster "
                 "%08X depth_control %08X stencil %08X topology %u ds_format %u samples %u "
                 "bias_slope %g\n",
                 c.registers[0], c.registers[1], c.registers[2], c.registers[3], c.key.raster_flags,
                 c.key.depth_control, stencil, static_cast<unsigned>(c.key.topology_type),
                 static_cast<unsigned>(c.key.depth_format),
                 static_cast<unsigned>(c.key.sample_count), c.key.slope_scaled_depth_bias);
    for (const ConstantCapture& k : c.constants) {
      std::fprintf(file, "c%u %.9g %.9g %.9g %.9g\n", k.index, k.value[0], k.value[1], k.value[2],
                   k.value[3]);
    }
    for (const StreamCapture& s : c.streams) {
      // Captures of one frame share the vector of an identical range, so comparing pointers is
      // enough to print its bytes once. A stream whose memory could not be read has only its vf
      // line.
      if (!s.bytes || std::find(printed.begin(), printed.end(), s.bytes.get()) != printed.end()) {
        continue;
      }
      printed.push_back(s.bytes.get());
      std::fprintf(file, "bytes %08X", s.address);
      const std::vector<uint8_t>& b = *s.bytes;
      // Bytes are grouped in fours: 01 02 03 04 05 prints as 01020304 05.
      for (size_t i = 0; i < b.size(); ++i)
        std::fprintf(file, "%s%02X", i % 4 == 0 ? " " : "", b[i]);
      std::fprintf(file, "\n");
    }
    // Only the previous entry's shader is remembered, so a shader is printed again if another one
    // came between.
    if (c.vertex_shader != last_shader) {
      last_shader = c.vertex_shader;
      std::fprintf(file, "disassembly begin\n%s\ndisassembly end\n", c.disassembly.c_str());
    }
  }
  held.reset();  // the file is whole when the line names it
  NativeGpuLog("box replay of frame %llu: %zu queries -> %s\n",
               static_cast<unsigned long long>(frame), entries.size(), name);
}

// The burst is the finished frame; p comes with the later result that closed it, so its frame
// number and fences show how far things had moved on by then.
void CloseBurst(const OcclusionPublication& p) {
  if (burst.zeros < kBurstDrops || burst.reported >= kBurstReports)
    return;
  ++burst.reported;
  NativeGpuLog(
      "occlusion zero burst: frame %llu, %u of %u published results dropped to 0 (now "
      "frame %llu, flushes %llu, fence %llu, completed %llu, epoch %llu) | geometry "
      "changed since the draw: zeros %u of %u, others %u of %u\n",
      static_cast<unsigned long long>(burst.frame), burst.zeros, burst.published,
      static_cast<unsigned long long>(p.frameNumber),
      static_cast<unsigned long long>(p.flush_epoch),
      static_cast<unsigned long long>(p.lastSignaledFence),
      static_cast<unsigned long long>(p.completed_fence),
      static_cast<unsigned long long>(p.generation), burst.zeros_changed, burst.zeros_total,
      burst.others_changed, burst.others_total);
  for (const std::string& line : burst.details)
    NativeGpuLog("%s", line.c_str());
  if (FLAGS_qel_native_gpu_occlusion_depth_snap_storage_().Load() && burst.snapped < kBurstSnaps) {
    ++burst.snapped;
    // The frame before the burst is written as well, so the depth on both sides of the drop can be
    // compared.
    WriteDepthSnap(burst.frame - 1);
    WriteDepthSnap(burst.frame);
    // Dropped queries come first, then the non-zero ones for comparison: at most 6 + 4 entries.
    std::vector<BurstEntry> entries = burst.zero_list;
    entries.insert(entries.end(), burst.other_list.begin(), burst.other_list.end());
    if (!entries.empty())
      WriteBoxReplay(burst.frame, entries);
  }
  if (FLAGS_qel_native_gpu_trace_ring_storage_().Load() > 0) {
    // Append mode collects the frames of all bursts in one file: a burst in frame 120 adds the
    // line "frames 119 120 121".
    if (fileio::File file = fileio::Open("ring.dump", "a")) {
      std::fprintf(file.get(), "frames %llu %llu %llu\n",
                   static_cast<unsigned long long>(burst.frame - 1),
                   static_cast<unsigned long long>(burst.frame),
                   static_cast<unsigned long long>(burst.frame + 1));
    }
  }
}

}  // namespace

// Returns 0 for an empty, outside or unreadable range. Such a range compares as unchanged if it
// also gave 0 at the draw. The range checks come before the pointer is formed or read.
uint64_t HashGuestRange(uint32_t address, uint32_t size) {
  const uint8_t* base = PhysicalMembase();
  if (size == 0 || !base || !InsideGuestSpace(address, size) ||
      !IsGuestRangeReadable(address, size)) {
    return 0;
  }
  return XXH3_64bits(base + address, size);
}

void CaptureUsedConstants(const GuestRegisters& registers, const HostShader* shader, uint32_t stage,
                          std::vector<ConstantCapture>& list) {
  if (!shader || !shader->shader)
    return;
  // The low nine bits give the first of the stage's constants in the shared file of 512.
  const uint32_t base = registers[stage == 0 ? reg::SQ_VS_CONST : reg::SQ_PS_CONST] & 0x1FF;
  const rex::graphics::ConstantUsage& usage = shader->shader->constant_usage();
  // Stops at the end of the constant file: a base of 300 leaves room for indices 0 to 211 only.
  for (uint32_t i = 0; base + i < 512 && i <= 255; ++i) {
    // One bit per constant, 64 to a word: constant 70 is bit 6 of word 1.
    if (!(usage.float_bitmap[i >> 6] & (1ull << (i & 63))))
      continue;
    ConstantCapture c;
    // The index is the shader's own, relative to the base; only the register lookup below adds the
    // base. With base 256, constant 2 starts 4 * 258 = 1032 registers into the file.
    c.index = i;
    for (uint32_t k = 0; k < 4; ++k)
      c.value[k] = FloatOf(registers[reg::SHADER_CONSTANT_000_X + 4 * (base + i) + k]);
    list.push_back(c);
  }
}

void SnapshotOcclusionDrawData(const GuestRegisters& registers,
                               const std::vector<rex::graphics::VertexFetchBinding>& bindings,
                               const DrawPacket& packet) {
  // Draws outside an open query leave nothing behind. Within one query, a later call overwrites
  // the ranges and hashes of an earlier one.
  OcclusionQueryRecord* open = OpenOcclusionQueryRecord();
  if (!open)
    return;
  // Only the first binding is watched, so a change in another stream goes unnoticed.
  if (!bindings.empty()) {
    const uint32_t* fetch =
        &registers[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * bindings[0].fetch_constant];
    // The masks drop the low two bits, leaving a 4-byte aligned address and size. The size is
    // capped to bound the hashing cost, so changes past the first 16384 bytes are not seen.
    open->vertexAddress = fetch[0] & 0x1FFFFFFC;
    open->vertexSize = std::min<uint32_t>(fetch[1] & 0x3FFFFFC, 16384);
    open->vertexHash = HashGuestRange(open->vertexAddress, open->vertexSize);
  }
  if (packet.indexed) {
    open->indexAddress = packet.index_base & kPhysicalMask;
    // Counts four bytes an index: 36 indices give 144 bytes, and from 1024 indices on the cap
    // applies.
    open->indexSize = std::min<uint32_t>(4 * packet.index_count, 4096);
    open->indexHash = HashGuestRange(open->indexAddress, open->indexSize);
  }
}

std::shared_ptr<BoxCapture> MakeBoxCapture(const GuestRegisters& registers,
                                           const HostShader* vertex_shader, uint32_t primitive,
                                           uint32_t count, bool indexed, const PipelineKey& key,
                                           const DrawViewport& viewport, uint32_t scaleQuarters) {
  auto capture = std::make_shared<BoxCapture>();
  const uint64_t frame = State().frameNumber;
  // The shared copies are valid for one frame, since the guest may rewrite the memory afterwards.
  if (captured.frame != frame) {
    captured.frame = frame;
    captured.bytes.clear();
  }
  const uint8_t* base = PhysicalMembase();
  if (vertex_shader && vertex_shader->shader) {
    for (const rex::graphics::VertexFetchBinding& b : vertex_shader->shader->vertex_bindings()) {
      const uint32_t* fetch = &registers[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * b.fetch_constant];
      StreamCapture s;
      s.fetch_constant = b.fetch_constant;
      s.address = fetch[0] & 0x1FFFFFFC;
      s.size = std::min<uint32_t>(fetch[1] & 0x3FFFFFC, 65536);
      s.stride = b.stride_words * 4;
      s.endian = fetch[1] & 3;
      if (s.size != 0 && base && InsideGuestSpace(s.address, s.size) &&
          IsGuestRangeReadable(s.address, s.size)) {
        // The lookup inserts an empty pointer for a new range, which is then filled. A second draw
        // with the same range reuses the first copy, so a guest write between the two draws does
        // not show in the capture.
        auto& shared = captured.bytes[{s.size, s.address}];
        if (!shared)
          shared = std::make_shared<const std::vector<uint8_t>>(base + s.address,
                                                                base + s.address + s.size);
        s.bytes = shared;
      }
      capture->streams.push_back(std::move(s));
    }
    // Hash and disassembly are copied, so the replay can print them without using the shader
    // pointer, which it merely compares.
    capture->vertex_shader_hash = vertex_shader->shader->ucode_hash();
    capture->disassembly = vertex_shader->shader->ucode_disassembly();
  }
  capture->first_vertex = indexed ? 0 : registers[reg::VGT_INDX_OFFSET];
  capture->count = count;
  capture->primitive = primitive;
  capture->vertex_shader = vertex_shader;
  CaptureUsedConstants(registers, vertex_shader, 0, capture->constants);
  capture->key = key;
  capture->viewport[0] = viewport.x;
  capture->viewport[1] = viewport.y;
  capture->viewport[2] = viewport.width;
  capture->viewport[3] = viewport.height;
  capture->depth_range[0] = viewport.min_depth;
  capture->depth_range[1] = viewport.max_depth;
  capture->scissor[0] = viewport.scissor_left;
  capture->scissor[1] = viewport.scissor_top;
  capture->scissor[2] = viewport.scissor_right;
  capture->scissor[3] = viewport.scissor_bottom;
  std::memcpy(capture->ndc_scale, viewport.ndc_scale, sizeof(capture->ndc_scale));
  std::memcpy(capture->ndc_offset, viewport.ndc_offset, sizeof(capture->ndc_offset));
  // A scale of 0 is stored as 4 quarters, that is 1.0.
  capture->scale = scaleQuarters ? scaleQuarters : 4;
  // The replay prints these four by position as clip_cntl, mode_cntl, vte_cntl and depth_info, so
  // the order must stay the same in both places.
  capture->registers[0] = registers[0x2204];
  capture->registers[1] = registers[0x2205];
  capture->registers[2] = registers[0x2206];
  capture->registers[3] = registers[0x2002];
  return capture;
}

// Replaces any capture that the open record already has, so the last captured draw of a query is
// the one reported.
void CaptureOcclusionBox(const GuestRegisters& registers, const HostShader* vertex_shader,
                         const DrawPacket& packet, const PipelineKey& key,
                         const DrawViewport& viewport) {
  OcclusionQueryRecord* open = OpenOcclusionQueryRecord();
  if (!open)
    return;
  open->capture =
      MakeBoxCapture(registers, vertex_shader, packet.primitive_type, packet.index_count,
                     packet.indexed, key, viewport, State().scaleQuarters);
}

void NoteCountedOcclusionResult(const OcclusionQueryRecord& r, uint64_t samples, uint64_t host_sum,
                                const uint64_t* host_results,
                                const OcclusionPublication& publication) {
  if (r.frameEnd != burst.frame) {
    // The old burst has to be reported before the lines below clear it.
    CloseBurst(publication);
    burst.frame = r.frameEnd;
    burst.published = 0;
    burst.zeros = 0;
    burst.zeros_total = burst.zeros_changed = burst.others_total = burst.others_changed = 0;
    burst.details.clear();
    burst.zero_list.clear();
    burst.other_list.clear();
  }
  ++burst.published;
  // An address seen for the first time starts at 0, so its first zero result can't count as a
  // drop. The old value is read before the new one replaces it.
  uint32_t& kept = burst.previous[r.reportAddress];
  const uint32_t previous = kept;
  // Saturates, because a plain cast would turn a count of 2^32 into 0 and hide a later drop.
  kept = static_cast<uint32_t>(std::min<uint64_t>(samples, 0xFFFFFFFFu));

  // Hashes the ranges stored at the draw; a difference means the guest has rewritten its geometry
  // since.
  const uint64_t vertex_now = HashGuestRange(r.vertexAddress, r.vertexSize);
  const uint64_t index_now = HashGuestRange(r.indexAddress, r.indexSize);
  // Without either range both hashes would compare equal and count as unchanged, so such results
  // stay out of the totals.
  const bool known = r.vertexSize != 0 || r.indexSize != 0;
  const bool vertex_changed = vertex_now != r.vertexHash;
  const bool index_changed = index_now != r.indexHash;
  const bool changed = vertex_changed || index_changed;
  // The drop is judged by the raw host sum: with a sum of 0, a previous count of 500 qualifies and
  // 499 does not.
  const bool drop = host_sum == 0 && previous >= kDropFrom;
  if (known) {
    ++(drop ? burst.zeros_total : burst.others_total);
    if (changed)
      ++(drop ? burst.zeros_changed : burst.others_changed);
  }
  if (r.capture && !r.capture->streams.empty()) {
    const BurstEntry entry{r.reportAddress, samples, previous, r.capture};
    if (drop && burst.zero_list.size() < kZeroEntries)
      burst.zero_list.push_back(entry);
    else if (!drop && burst.other_list.size() < kOtherEntries && samples != 0 &&
             r.capture->count == kBoxIndices)
      burst.other_list.push_back(entry);
  }
  if (!drop)
    return;
  // Every drop is counted, even when the list of detail lines is already full.
  ++burst.zeros;
  if (burst.details.size() >= kDetailLines)
    return;
  char line[512];
  int n = std::snprintf(
      line, sizeof(line),
      "  %08X: had %u | slot %u first %u count %u epoch %llu | fence %llu (first segment at "
      "fence %llu) | frames first %llu end %llu | flushes first %llu end %llu | depth %p | raw",
      r.reportAddress, previous, r.slot, r.firstIndex, r.queryCount,
      static_cast<unsigned long long>(r.generation), static_cast<unsigned long long>(r.fence),
      static_cast<unsigned long long>(r.fenceFirst), static_cast<unsigned long long>(r.frameFirst),
      static_cast<unsigned long long>(r.frameEnd), static_cast<unsigned long long>(r.flushFirst),
      static_cast<unsigned long long>(r.flushEnd), static_cast<const void*>(r.depthTarget));
  // snprintf returns the length it wanted, which may exceed the buffer, or a negative number on
  // error; the clamp keeps n a valid position.
  n = std::clamp(n, 0, static_cast<int>(sizeof(line) - 1));
  // Below 488 at least 25 bytes remain, enough for a space, the 20 digits of the largest 64-bit
  // value and the terminator, so no number is cut short.
  for (uint32_t i = 0; host_results && i < r.queryCount && i < 4 && n < 488; ++i) {
    n += std::snprintf(line + n, sizeof(line) - static_cast<size_t>(n), " %llu",
                       static_cast<unsigned long long>(host_results[i]));
    n = std::min(n, static_cast<int>(sizeof(line) - 1));
  }
  // Below 432 at least 81 bytes remain; with the size caps set at the draw this part needs at most
  // 53 characters and the terminator.
  if (n < 432) {
    n += std::snprintf(line + n, sizeof(line) - static_cast<size_t>(n),
                       " | vb %08X+%u %s ib %08X+%u %s", r.vertexAddress, r.vertexSize,
                       vertex_changed ? "CHANGED" : "same", r.indexAddress, r.indexSize,
                       index_changed ? "CHANGED" : "same");
    n = std::min(n, static_cast<int>(sizeof(line) - 1));
  }
  // The newline needs a byte for itself and one for the terminator; a completely full line goes
  // without it.
  if (n + 1 < static_cast<int>(sizeof(line))) {
    line[n++] = '\n';
    line[n] = '\0';
  }
  burst.details.emplace_back(line);
}

void WriteDepthSnap(uint64_t frame) {
  RendererState& s = State();
  // Held until the file is written, because snap points into the guarded list and its mapped
  // memory.
  std::lock_guard<std::mutex> lock(s.depth_snapshot_lock);
  const DepthSnapshot* snap = nullptr;
  // Entries without mapped memory are skipped, and the last match wins.
  for (const DepthSnapshot& d : s.depth_snapshots) {
    if (d.frameNumber == frame && d.cpu)
      snap = &d;
  }
  if (!snap) {
    NativeGpuLog("depth snap of frame %llu: no longer held\n",
                 static_cast<unsigned long long>(frame));
    return;
  }
  char name[64];
  std::snprintf(name, sizeof(name), "depth_snap_%llu.raw", static_cast<unsigned long long>(frame));
  fileio::File file = fileio::Open(name, "wb");
  if (!file)
    return;
  const D3D12_SUBRESOURCE_FOOTPRINT& f = snap->footprint.Footprint;
  // Rows are written with their padding, so a reader must step by the logged row pitch: 1290
  // texels of 4 bytes are 5160 bytes, but the pitch, a multiple of 256, is 5376.
  std::fwrite(snap->cpu + snap->footprint.Offset, 1, size_t{f.RowPitch} * f.Height, file.get());
  file.reset();  // the file is whole when the line names it
  NativeGpuLog("depth snap of frame %llu: %ux%u row pitch %u, DXGI format %u (%s) -> %s\n",
               static_cast<unsigned long long>(frame), f.Width, f.Height, f.RowPitch,
               static_cast<unsigned>(f.Format),
               snap->hostFormat == 20 ? "float depth" : "24-bit unorm depth", name);
}

}  // namespace qel::gpu
