// The renderer's debugging aids on the command thread: skip and capture lists, trace records,
// frame-trace lines, surface captures, texel probes and the per-draw timing report.
#include "gpu/renderer/renderer_diagnostics.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <map>

#include "base/file_io.h"
#include "gpu/command_processor.h"
#include "gpu/native_gpu_log.h"
#include "gpu/renderer/cycle_counter.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/recent_operations.h"
#include "gpu/renderer/renderer_diagnostics_seam.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/renderer_settings.h"
#include "gpu/shaders/shader_cache.h"
#include "gpu/xenos/translator/shader.h"

namespace qel::gpu {
namespace {

// Limits the text trace to 48 constants for each shader of a draw. The constant lists in ring
// records are not cut.
constexpr uint32_t kMaxConstantLines = 48;

bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsDecimal(char c) {
  return c >= '0' && c <= '9';
}

// Expects a character that IsHex accepted. Letters are lowered first, so 'C' and 'c' both give 'c'
// - 'a' + 10 = 12.
uint32_t HexValue(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

// Reads the hexadecimal number at text[i] on, as many digits as follow; a value past 64 bits
// keeps its bit 64 set so that it matches no 32-bit prefix.
uint64_t ReadHex(const std::string& text, size_t& i) {
  uint64_t value = 0;
  bool overflow = false;
  while (i < text.size() && IsHex(text[i])) {
    // Tested before the shift: a set top digit would be pushed out by the next one. Sixteen
    // significant digits therefore fit, a seventeenth sets the flag, and leading zeros cost
    // nothing.
    if (value >> 60)
      overflow = true;
    value = (value << 4) | HexValue(text[i]);
    ++i;
  }
  return overflow ? ~0ull : value;
}

// Needs a hexadecimal digit right after the two-letter tag, so ReadHex is sure to consume at least
// one character. The tag's case matters: "VS" is not taken for "vs".
bool StartsWithTag(const std::string& text, size_t i, const char* tag) {
  return i + 2 < text.size() && text[i] == tag[0] && text[i + 1] == tag[1] && IsHex(text[i + 2]);
}

float FloatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// The low nine bits give the stage's first float constant, 0..511, in the register file that both
// stages share.
uint32_t ConstantBase(const GuestRegisters& r, bool pixel) {
  return r[pixel ? reg::SQ_PS_CONST : reg::SQ_VS_CONST] & 0x1FF;
}

// Calls use(i, register_index) for every float constant the shader uses, in index order.
template <class Use>
void ForEachUsedConstant(const rex::graphics::Shader& shader, uint32_t base, Use use) {
  const rex::graphics::ConstantUsage& usage = shader.constant_usage();
  // A shader addresses 256 constants at most, and the second condition stops at the last of the
  // 512 in the register file. With base 256 all 256 can be visited, with base 511 only i = 0.
  for (uint32_t i = 0; i < 256 && base + i <= 511; ++i) {
    // The bitmap holds 64 constants a word: i = 70 is bit 6 of word 1. Each constant takes four
    // registers, so base 256 and i = 3 start 4 * 259 = 1036 registers after the first constant.
    if (usage.float_bitmap[i >> 6] & (1ull << (i & 63)))
      use(i, reg::SHADER_CONSTANT_000_X + 4 * (base + i));
  }
}

// Copies the values out of the registers, since later packets may overwrite them before the record
// is read. The stored index is relative to the shader's base, as the shader itself numbers its
// constants.
void CollectConstants(const GuestRegisters& r, const rex::graphics::Shader& shader, uint32_t base,
                      std::vector<TraceRecord::Constant>& out) {
  ForEachUsedConstant(shader, base, [&](uint32_t i, uint32_t first) {
    TraceRecord::Constant c;
    c.index = i;
    for (uint32_t k = 0; k < 4; ++k)
      c.value[k] = FloatOf(r[first + k]);
    out.push_back(c);
  });
}

// An early test without the lock that spares callers on the command thread from building a record
// nobody keeps. AppendTraceRecord checks the entry again under trace_lock.
bool TraceRingOn() {
  return State().current_trace_entry >= 0;
}

// The fetch constants of a shader's texture bindings, each once, in binding order.
std::vector<const rex::graphics::TextureFetchBinding*> DistinctBindings(
    const rex::graphics::Shader& shader) {
  // The result points into the shader's own binding list, so it must not outlive the shader or a
  // change to that list.
  std::vector<const rex::graphics::TextureFetchBinding*> out;
  for (const rex::graphics::TextureFetchBinding& b : shader.texture_bindings()) {
    bool seen = false;
    // Several fetch instructions can read through one fetch constant; the first binding stands for
    // all of them, and its binding_index is the one printed.
    for (const rex::graphics::TextureFetchBinding* o : out)
      seen = seen || o->fetch_constant == b.fetch_constant;
    if (!seen)
      out.push_back(&b);
  }
  return out;
}

void WriteTextureLines(const GuestRegisters& r, const rex::graphics::Shader& shader,
                       const char* stage) {
  for (const rex::graphics::TextureFetchBinding* b : DistinctBindings(shader)) {
    const uint32_t* w = TextureFetchConstant(r, b->fetch_constant);
    // The low 12 bits of this word hold other fields, among them the format printed from w[1] &
    // 0x3F, so they are masked off to leave a 4 KB aligned address. TraceDraw uses the same mask,
    // which keeps both lookups of resolved textures alike.
    const uint32_t base = w[1] & 0x1FFFF000u;
    // Sign-extends the six bits 13..18: the left shift brings bit 18 to the top and the arithmetic
    // right shift copies it down. A field of 0x3F gives -1, 0x1F gives 31.
    const int32_t exp_adjust = static_cast<int32_t>(w[3] << 13) >> 26;
    TracePrintf(
        "    %s tex%u fetch %u: base %08X fmt %u %ux%u dim %u tiled %u swz %03X signs %u%u%u%u "
        "exp %d filter %u/%u/%u clamp %u/%u%s\n",
        stage, static_cast<unsigned>(b->binding_index), b->fetch_constant, base, w[1] & 0x3F,
        (w[2] & 0x1FFF) + 1, ((w[2] >> 13) & 0x1FFF) + 1, (w[5] >> 9) & 3, w[0] >> 31,
        (w[3] >> 1) & 0xFFF, (w[0] >> 2) & 3, (w[0] >> 4) & 3, (w[0] >> 6) & 3, (w[0] >> 8) & 3,
        exp_adjust, (w[3] >> 19) & 3, (w[3] >> 21) & 3, (w[3] >> 23) & 3, (w[0] >> 10) & 7,
        (w[0] >> 13) & 7, FindResolvedTexture(base) ? " RESOLVED" : "");
  }
}

void WriteConstantLines(const GuestRegisters& r, const rex::graphics::Shader& shader, uint32_t base,
                        const char* stage) {
  uint32_t lines = 0;
  ForEachUsedConstant(shader, base, [&](uint32_t i, uint32_t first) {
    // Returns from the callback only: ForEachUsedConstant still walks the remaining constants, but
    // none of them is printed.
    if (lines++ >= kMaxConstantLines)
      return;
    TracePrintf("    %s c%u = %g %g %g %g\n", stage, i, FloatOf(r[first]), FloatOf(r[first + 1]),
                FloatOf(r[first + 2]), FloatOf(r[first + 3]));
  });
}

void WriteDrawLines(const GuestRegisters& r, const DrawPacket& packet,
                    const rex::graphics::Shader* vs, const rex::graphics::Shader* ps) {
  const RendererState& s = State();
  // A draw can arrive without one of its shaders; its hash is then printed as 0 and its texture
  // and constant lines are left out below.
  TracePrintf(
      "draw %llu: prim %u count %u%s vs %016llX ps %016llX | pitch %u msaa %u mode %u "
      "mask %04X\n",
      static_cast<unsigned long long>(s.draw_number), packet.primitive_type, packet.index_count,
      packet.indexed ? " indexed" : "", static_cast<unsigned long long>(vs ? vs->ucode_hash() : 0),
      static_cast<unsigned long long>(ps ? ps->ucode_hash() : 0), r[reg::RB_SURFACE_INFO] & 0x3FFF,
      (r[reg::RB_SURFACE_INFO] >> 16) & 3, r[reg::RB_MODECONTROL] & 7,
      r[reg::RB_COLOR_MASK] & 0xFFFF);
  TracePrintf(
      "    vertex index offset %u min %u max %u | mode cntl %08X | poly offset front %g/%g "
      "back %g/%g\n",
      r[reg::VGT_INDX_OFFSET], r[reg::VGT_MIN_VTX_INDX], r[reg::VGT_MAX_VTX_INDX],
      r[reg::PA_SU_SC_MODE_CNTL], FloatOf(r[0x2380]), FloatOf(r[0x2381]), FloatOf(r[0x2382]),
      FloatOf(r[0x2383]));
  TracePrintf(
      "    vtx cntl %08X vte cntl %08X clip cntl %08X | vport scale %.9g %.9g offset %.9g "
      "%.9g\n",
      r[0x2302], r[0x2206], r[0x2204], FloatOf(r[0x210F]), FloatOf(r[0x2111]), FloatOf(r[0x2110]),
      FloatOf(r[0x2112]));
  if (ps) {
    // The registers of the four colour targets are not evenly spaced, so both tables are indexed
    // by target number.
    static constexpr uint32_t kInfo[4] = {0x2001, 0x2003, 0x2004, 0x2005};
    static constexpr uint32_t kBlend[4] = {0x2201, 0x2209, 0x220A, 0x220B};
    for (uint32_t i = 0; i < 4; ++i) {
      // The colour mask has four bits for each target. A target is listed only if one of its
      // channels is enabled and the pixel shader writes that output, since otherwise the draw
      // leaves it untouched.
      if (((r[reg::RB_COLOR_MASK] >> (4 * i)) & 0xF) == 0 ||
          !(ps->color_output_mask() & (1u << i))) {
        continue;
      }
      const uint32_t info = r[kInfo[i]];
      // The exponent bias is the signed six-bit field at bits 20..25, extended as in
      // WriteTextureLines: 0x3E prints as -2.
      TracePrintf("    rt%u base %u fmt %u exp_bias %d blend %08X\n", i, info & 0x7FF,
                  (info >> 16) & 0xF, static_cast<int32_t>(info << 6) >> 26, r[kBlend[i]]);
    }
  }
  const uint32_t depth_info = r[reg::RB_DEPTH_INFO];
  const uint32_t dc = r[reg::RB_DEPTHCONTROL];
  TracePrintf(
      "    depth base %u fmt %u z %u write %u func %u stencil %u | alpha test %u ref %g | "
      "depthcontrol %08X stencilrefmask %08X\n",
      depth_info & 0x7FF, (depth_info >> 16) & 1, (dc >> 1) & 1, (dc >> 2) & 1, (dc >> 4) & 7,
      dc & 1, (r[reg::RB_COLORCONTROL] >> 3) & 1, FloatOf(r[0x210E]), dc, r[0x210D]);
  if (vs) {
    WriteTextureLines(r, *vs, "vs");
    WriteConstantLines(r, *vs, ConstantBase(r, false), "vs");
  }
  if (ps) {
    WriteTextureLines(r, *ps, "ps");
    WriteConstantLines(r, *ps, ConstantBase(r, true), "ps");
  }
}

// The headers declare GetDesc with a returned structure for MSVC and with a result pointer for
// other compilers targeting Windows.
D3D12_RESOURCE_DESC DescriptionOf(ID3D12Resource* resource) {
#if defined(_MSC_VER) || !defined(_WIN32)
  return resource->GetDesc();
#else
  D3D12_RESOURCE_DESC desc;
  resource->GetDesc(&desc);
  return desc;
#endif
}

// Readback heap buffers must be created in the copy destination state and stay in it, so no caller
// records a transition for them. The caller handles a failed result.
HRESULT CreateReadbackBuffer(uint64_t size, ComPtr<ID3D12Resource>& buffer) {
  D3D12_HEAP_PROPERTIES heap = {};
  heap.Type = D3D12_HEAP_TYPE_READBACK;
  const D3D12_RESOURCE_DESC desc = BufferDesc(size);
  return State().device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                 D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                 IID_PPV_ARGS(&buffer));
}

// A list setting read at every draw that changes rarely: true when its text differs from the
// one last parsed, looked at again only after a store.
bool ListChanged(const cvars::Shared<std::string>& setting, uint64_t& version_seen,
                 std::string& parsed) {
  // The version is taken before the text. A store that lands between the two reads leaves the
  // older version noted, so the next call looks again; in the opposite order that change could be
  // missed.
  const uint64_t version = setting.Version();
  if (version == version_seen)
    return false;
  version_seen = version;
  const auto text = setting.Snapshot();
  // Storing the same text again raises no change, so the caller keeps its parsed sets. The version
  // is already noted, and later calls return at the cheap comparison above.
  if (*text == parsed)
    return false;
  parsed = *text;
  return true;
}

// Optional callbacks; an unset entry changes nothing. is_shader_skipped replaces the answer from
// the setting, while trace_skipped_draw and trace_line run in addition to the ring and the file.
// Reads and replacement take no lock, so replace them only while no other thread is tracing.
seam::DiagnosticsSinks sinks;

}  // namespace

namespace seam {

void SetDiagnosticsSinks(const DiagnosticsSinks& replacement) {
  sinks = replacement;
}

}  // namespace seam

// Collects the numbers after "vs" and "ps" and steps over other characters one at a time, so any
// separator will do. IsShaderSkipped compares them with the upper 32 bits of a hash: to skip
// vertex shader 1234ABCD00000001, the list needs vs1234ABCD. A shorter number is not a wildcard,
// as vs12 matches only an upper half of 00000012.
void ParseSkipList(const std::string& text, std::unordered_set<uint64_t>& vertex,
                   std::unordered_set<uint64_t>& pixel) {
  vertex.clear();
  pixel.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (StartsWithTag(text, i, "vs") || StartsWithTag(text, i, "ps")) {
      const bool is_vertex = text[i] == 'v';
      i += 2;
      (is_vertex ? vertex : pixel).insert(ReadHex(text, i));
    } else {
      ++i;
    }
  }
}

// Untagged decimal numbers are draw numbers, "vs" numbers are upper hash halves as in
// ParseSkipList. The text "120, vs00AB12CD 7" gives draws 120 and 7 and vertex shader 00AB12CD.
void ParseCaptureList(const std::string& text, std::unordered_set<uint64_t>& draws,
                      std::unordered_set<uint64_t>& vertex) {
  draws.clear();
  vertex.clear();
  size_t i = 0;
  while (i < text.size()) {
    // The tag is tested before the digits, so that ReadHex consumes the whole hash and its decimal
    // digits are not taken for draw numbers.
    if (StartsWithTag(text, i, "vs")) {
      i += 2;
      vertex.insert(ReadHex(text, i));
    } else if (IsDecimal(text[i])) {
      uint64_t value = 0;
      while (i < text.size() && IsDecimal(text[i]))
        value = value * 10 + static_cast<uint64_t>(text[i++] - '0');
      draws.insert(value);
    } else {
      ++i;
    }
  }
}

bool IsShaderSkipped(uint64_t vertexHash, uint64_t pixel_hash) {
  if (const seam::DiagnosticsSinks& a = sinks; a.is_shader_skipped)
    return a.is_shader_skipped(vertexHash, pixel_hash);
  // The parsed sets live across calls and have no lock, so this may run on one thread only. The
  // same holds for IsCaptureAfterDraw.
  static std::string parsed;
  static uint64_t parsed_version = ~0ull;
  static std::unordered_set<uint64_t> vertex;
  static std::unordered_set<uint64_t> pixel;
  if (ListChanged(FLAGS_qel_native_gpu_skip_shaders_storage_(), parsed_version, parsed))
    ParseSkipList(parsed, vertex, pixel);
  if (vertex.count(vertexHash >> 32))
    return true;
  // A pixel hash of 0 stands for no pixel shader. Without the first test an entry of ps0 would
  // match every such draw, because the upper half of 0 is 0 too.
  return pixel_hash != 0 && pixel.count(pixel_hash >> 32) != 0;
}

bool IsCaptureAfterDraw(uint64_t draw_number, uint64_t vertexHash) {
  static std::string parsed;
  static uint64_t parsed_version = ~0ull;
  static std::unordered_set<uint64_t> draws;
  static std::unordered_set<uint64_t> vertex;
  if (ListChanged(FLAGS_qel_native_gpu_capture_after_draws_storage_(), parsed_version, parsed))
    ParseCaptureList(parsed, draws, vertex);
  // Either list is enough: a listed draw number picks a single draw, a listed vertex shader picks
  // each draw that uses it.
  return draws.count(draw_number) != 0 || vertex.count(vertexHash >> 32) != 0;
}

// FNV-1a over the values of the constants the shader uses, so two draws can be compared without
// their full lists. No shader gives 0; a shader that uses no constants gives the starting value.
// Indices are not mixed in, so equal values in other constants hash alike.
uint32_t HashUsedConstants(const GuestRegisters& registers, const rex::graphics::Shader* shader,
                           uint32_t base) {
  if (!shader)
    return 0;
  uint32_t hash = 0x811C9DC5u;
  ForEachUsedConstant(*shader, base, [&](uint32_t, uint32_t first) {
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t word = registers[first + k];
      // Bytes go in from the lowest up, whatever the host's byte order: 0x3F800000 is fed as 00,
      // 00, 80, 3F.
      for (uint32_t b = 0; b < 4; ++b) {
        hash ^= (word >> (8 * b)) & 0xFF;
        hash *= 16777619u;
      }
    }
  });
  return hash;
}

void AppendTraceRecord(TraceRecord record) {
  RendererState& s = State();
  std::lock_guard<std::mutex> lock(s.trace_lock);
  // The index is checked under the same lock that guards the push, because TraceEvent also comes
  // here from the occlusion results thread. A record that finds no current entry is dropped.
  if (s.current_trace_entry < 0 ||
      static_cast<size_t>(s.current_trace_entry) >= s.trace_ring.size())
    return;
  s.trace_ring[static_cast<size_t>(s.current_trace_entry)].records.push_back(std::move(record));
}

void TraceSkippedDraw(const char* reason, const DrawPacket& packet,
                      const CommandProcessor& processor) {
  // The callback runs even while the ring is off, so it must stay ahead of the early return.
  if (const seam::DiagnosticsSinks& a = sinks; a.trace_skipped_draw)
    a.trace_skipped_draw(reason);
  if (!TraceRingOn())
    return;
  TraceRecord record;
  record.label = reason;
  // The hashes come from the command processor, as a draw skipped this early may have no
  // HostShader to ask.
  record.vertex_shader_hash = processor.vertex_shader.hash;
  record.pixel_shader_hash = processor.pixel_shader.hash;
  record.count = packet.index_count;
  record.primitive_type = packet.primitive_type;
  AppendTraceRecord(std::move(record));
}

// Feeds two independent outputs: a record for the trace ring and text lines for an open frame
// trace. Either can be on alone, and both read the registers as they stand at this call, so it
// must run before later packets change them.
void TraceDraw(const GuestRegisters& registers, const DrawPacket& packet,
               const HostShader* vertex_shader, const HostShader* pixel_shader) {
  const rex::graphics::Shader* vs = vertex_shader ? vertex_shader->shader : nullptr;
  const rex::graphics::Shader* ps = pixel_shader ? pixel_shader->shader : nullptr;
  if (TraceRingOn()) {
    const GuestRegisters& r = registers;
    TraceRecord record;
    record.vertex_shader_hash = vs ? vs->ucode_hash() : 0;
    record.pixel_shader_hash = ps ? ps->ucode_hash() : 0;
    record.count = packet.index_count;
    record.primitive_type = packet.primitive_type;
    record.color_mask = r[reg::RB_COLOR_MASK] & 0xFFFF;
    // Keeps the EDRAM base (bits 0..10) and the format (bits 16..19) and drops the exponent bias.
    // The depth mask below keeps the base and the single format bit.
    record.color_info = r[reg::RB_COLOR_INFO] & 0xF07FF;
    record.blend_control = r[reg::RB_BLENDCONTROL0];
    record.depth_info = r[reg::RB_DEPTH_INFO] & 0x107FF;
    record.depth_control = r[reg::RB_DEPTHCONTROL];
    record.vertex_constants_hash = HashUsedConstants(r, vs, ConstantBase(r, false));
    record.pixel_constants_hash = HashUsedConstants(r, ps, ConstantBase(r, true));
    if (ps) {
      uint32_t slot = 0;
      for (const rex::graphics::TextureFetchBinding* b : DistinctBindings(*ps)) {
        // A record has room for four textures. Further bindings are left out here, though
        // WriteTextureLines still prints them.
        if (slot == 4)
          break;
        const uint32_t* w = TextureFetchConstant(r, b->fetch_constant);
        const uint32_t base = w[1] & 0x1FFFF000u;
        record.texture_addresses[slot] = base;
        std::memcpy(record.fetch_words[slot], w, sizeof(record.fetch_words[slot]));
        // Without a resolved texture at this address the resolved fields keep their initial
        // values, while the address and fetch words are stored either way.
        if (const ResolvedTexture* t = FindResolvedTexture(base)) {
          record.resolved_serial[slot] = t->serial;
          record.resolved_generation[slot] = t->generation;
          record.resolved_width[slot] = t->width;
          record.resolved_height[slot] = t->height;
          // Bit 0 says that a resolved texture was found and bit 1 that it holds depth, so colour
          // gives 1 and depth 3.
          record.resolved_flags[slot] = static_cast<uint8_t>(1 | (t->isDepth ? 2 : 0));
        }
        ++slot;
      }
    }
    if (vs)
      CollectConstants(r, *vs, ConstantBase(r, false), record.vertex_constants);
    if (ps)
      CollectConstants(r, *ps, ConstantBase(r, true), record.pixel_constants);
    AppendTraceRecord(std::move(record));
  }
  if (FrameTraceOpen())
    WriteDrawLines(registers, packet, vs, ps);
}

// Also called on the occlusion results thread: the current entry is read under trace_lock only.
void TraceEvent(const char* label, uint32_t address, uint64_t value, uint64_t second) {
  TraceRecord record;
  record.label = label;
  // Events reuse the fields of a draw record, so a reader must go by the label. Both values are
  // cut to 32 bits: 0x100000005 is kept as 5.
  record.texture_addresses[0] = address;
  record.count = static_cast<uint32_t>(value);
  record.primitive_type = static_cast<uint32_t>(second);
  AppendTraceRecord(std::move(record));
}

void TraceResolveRecord(bool depth, uint32_t source, uint32_t command, uint32_t destination,
                        uint32_t first_corner, uint32_t second_corner) {
  if (!TraceRingOn())
    return;
  TraceRecord record;
  record.label = depth ? "resolve depth" : "resolve color";
  // The source goes into color_info for depth resolves as well; only the label tells the two
  // apart. The destination and the two corners take the first three texture addresses.
  record.color_info = source;
  record.count = command;
  record.texture_addresses[0] = destination;
  record.texture_addresses[1] = first_corner;
  record.texture_addresses[2] = second_corner;
  AppendTraceRecord(std::move(record));
}

// Must accept the same outputs as TracePrintf: TraceDraw asks here before it formats a draw's
// lines.
bool FrameTraceOpen() {
  return State().trace_file != nullptr || sinks.trace_line != nullptr;
}

void TracePrintf(const char* format, ...) {
  RendererState& s = State();
  const seam::DiagnosticsSinks& a = sinks;
  if (!s.trace_file && !a.trace_line)
    return;
  // Text beyond 2047 characters is cut, its newline included. It is formatted once and then handed
  // to both outputs, since an argument list cannot be walked twice without a copy.
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (s.trace_file)
    std::fputs(text, s.trace_file.get());
  if (a.trace_line)
    a.trace_line(text);
}

uint64_t NextCaptureNumber() {
  return State().capture_serial++;
}

// Records a copy of one subresource into a new readback buffer. Nothing can be read when this
// returns: the bytes are there only after the GPU has run the command list, and the entry in
// s.captures holds the buffer until then. Does nothing without a trace file or during a
// multi-frame trace.
void CaptureSurface(ID3D12Resource* resource, D3D12_RESOURCE_STATES& tracked_state,
                    DXGI_FORMAT format, const char* name, uint32_t subresource) {
  RendererState& s = State();
  if (!s.trace_file || s.multiFrameTrace || !resource)
    return;
  const D3D12_RESOURCE_DESC desc = DescriptionOf(resource);
  // D3D12 cannot copy a multisampled texture into a buffer; it would have to be resolved first.
  if (desc.SampleDesc.Count != 1)
    return;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint = {};
  UINT rows = 0;
  UINT64 rowBytes = 0;
  UINT64 total = 0;
  s.device->GetCopyableFootprints(&desc, subresource, 1, 0, &footprint, &rows, &rowBytes, &total);
  // The total leaves out the padding after the last row. For 10 rows of 400 bytes at a pitch of
  // 512 it is 9 * 512 + 400 = 5008, while the product is 5120, so a reader may step through whole
  // pitches without leaving the buffer.
  const uint64_t size = std::max<uint64_t>(
      total, uint64_t{footprint.Footprint.RowPitch} * footprint.Footprint.Height);
  CaptureCopy copy;
  const HRESULT hr = CreateReadbackBuffer(size, copy.buffer);
  // Nothing has been recorded yet, so giving up here leaves the command list and the tracked state
  // as they were.
  if (FAILED(hr)) {
    NativeGpuLog("capture %s skipped: readback buffer of %llu bytes failed (0x%08X)\n", name,
                 static_cast<unsigned long long>(size), static_cast<unsigned>(hr));
    return;
  }
  // The surface is not put back afterwards; tracked_state is passed by reference so that the next
  // use can transition from the state left here.
  TransitionResource(resource, tracked_state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  MarkGpuPhase(kPhaseCopy);
  AppendRecentOperation("capture copy", reinterpret_cast<uint64_t>(resource),
                        static_cast<uint64_t>(format), 0, 0);
  footprint.Offset = 0;
  D3D12_TEXTURE_COPY_LOCATION dst = {};
  dst.pResource = copy.buffer.Get();
  dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  dst.PlacedFootprint = footprint;
  D3D12_TEXTURE_COPY_LOCATION src = {};
  src.pResource = resource;
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  src.SubresourceIndex = subresource;
  s.commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  copy.footprint = footprint;
  copy.format = format;
  copy.name = name;
  // The name is inserted before the move on the next line empties the copy.
  s.captured_names.insert(copy.name);
  s.captures.push_back(std::move(copy));
}

// Copies the texel at the probe position, given in guest pixels, into the next block of a shared
// readback buffer and notes which draw and shaders it belongs to. Successive calls thus show how
// that one texel changes from draw to draw.
void ProbeRenderTargetTexel(RenderTarget& target, uint64_t draw_number, uint64_t vertexHash,
                            uint64_t pixel_hash) {
  RendererState& s = State();
  // A negative probe_x means that probing is off. The record limit also bounds the buffer offset,
  // so kProbeBufferBytes has to cover kProbeRecordLimit blocks.
  if (!s.trace_file || s.probe_x < 0 || target.samples > 1 ||
      s.probes.size() >= kProbeRecordLimit || static_cast<uint32_t>(s.probe_x) >= target.pitch ||
      s.probe_y < 0 || static_cast<uint32_t>(s.probe_y) >= target.height || !target.resource) {
    return;
  }
  // The buffer is made at the first probe. If that fails, probe_x is set to -1, so later draws do
  // not try the allocation again.
  if (!s.probe_buffer && FAILED(CreateReadbackBuffer(kProbeBufferBytes, s.probe_buffer))) {
    s.probe_x = -1;
    return;
  }
  const uint32_t n = static_cast<uint32_t>(s.probes.size());
  const uint32_t q = target.scaleQuarters;
  // Takes the host pixel at the centre of the guest pixel, q * (2x + 1) / 8; the -1 picks the
  // lower one when the centre falls on an edge. For x = 10, q = 4 gives 83 >> 3 = 10 and q = 8
  // gives 167 >> 3 = 20, the first of host pixels 20 and 21.
  const uint32_t left = (q * (2 * static_cast<uint32_t>(s.probe_x) + 1) - 1) >> 3;
  const uint32_t top = (q * (2 * static_cast<uint32_t>(s.probe_y) + 1) - 1) >> 3;
  TransitionResource(target.resource.Get(), target.state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  D3D12_TEXTURE_COPY_LOCATION dst = {};
  dst.pResource = s.probe_buffer.Get();
  dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  // D3D12 wants placed offsets in multiples of 512 and row pitches in multiples of 256. The block
  // size serves as both, so it must be a multiple of 512 even though one texel needs only a few
  // bytes.
  dst.PlacedFootprint.Offset = uint64_t{n} * kProbeBlockBytes;
  dst.PlacedFootprint.Footprint = {static_cast<DXGI_FORMAT>(target.hostFormat), 1, 1, 1,
                                   kProbeBlockBytes};
  D3D12_TEXTURE_COPY_LOCATION src = {};
  src.pResource = target.resource.Get();
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  src.SubresourceIndex = 0;
  // The right, bottom and back edges are exclusive, so this box is exactly one texel.
  const D3D12_BOX box = {left, top, 0, left + 1, top + 1, 1};
  s.commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, &box);
  s.probes.push_back({draw_number, vertexHash, pixel_hash, target.edramBase, target.format,
                      target.hostFormat, n * kProbeBlockBytes});
}

// Takes the entries by value because it sorts them. Equal times are ordered by key, which makes
// the output the same for the same input.
void WriteShaderTimingSection(FILE* file, const char* title, std::vector<ShaderTiming> entries) {
  std::fprintf(file, "--- by %s ---\n", title);
  std::sort(entries.begin(), entries.end(), [](const ShaderTiming& a, const ShaderTiming& b) {
    return a.microseconds != b.microseconds ? a.microseconds > b.microseconds : a.key > b.key;
  });
  for (size_t i = 0; i < entries.size() && i < 30; ++i) {
    std::fprintf(file, "%8.0f us  %4u draws  %016llX\n", entries[i].microseconds, entries[i].count,
                 static_cast<unsigned long long>(entries[i].key));
  }
}

// Turns timestamp pairs into microseconds, sums them by pixel and by vertex shader, then writes
// the totals, the 30 costliest shaders of each kind, the 40 slowest draws and finally every draw.
// times[i] belongs to timings[i] throughout.
void WriteDrawTimingReport(const std::vector<DrawTiming>& timings, uint32_t timestampsResolved,
                           const uint64_t* timestamps, uint64_t frequency, const char* path) {
  std::vector<double> times(timings.size(), 0.0);
  double total = 0;
  std::map<uint64_t, ShaderTiming> by_pixel;
  std::map<uint64_t, ShaderTiming> by_vertex;
  for (size_t i = 0; i < timings.size(); ++i) {
    const DrawTiming& t = timings[i];
    // Only the first timestampsResolved values may be read. A draw with an index beyond them, or a
    // frequency of 0, keeps a time of 0 but still counts as a draw in the tables.
    if (t.begin_timestamp < timestampsResolved && t.end_timestamp < timestampsResolved &&
        frequency != 0) {
      const uint64_t begin = timestamps[t.begin_timestamp];
      const uint64_t end = timestamps[t.end_timestamp];
      // The values are unsigned, so an end before the begin would wrap to a huge time; such a pair
      // stays at 0. At 25 MHz, 50000 ticks give 50000 * 1000000 / 25000000 = 2000 us.
      if (end >= begin)
        times[i] = static_cast<double>(end - begin) * 1000000.0 / static_cast<double>(frequency);
    }
    total += times[i];
    // Each draw is added once to both maps, so either table sums to the same total. The map's
    // address decides which hash is the key.
    for (auto* map : {&by_pixel, &by_vertex}) {
      const uint64_t key = map == &by_pixel ? t.pixel_shader_hash : t.vertex_shader_hash;
      ShaderTiming& e = (*map)[key];
      e.key = key;
      e.microseconds += times[i];
      ++e.count;
    }
  }
  // Mode "w" replaces an earlier report. If the file cannot be opened, the report is dropped
  // without a message.
  const fileio::File held = fileio::Open(path, "w");
  FILE* file = held.get();
  if (!file)
    return;
  std::fprintf(file, "%zu draws, %.0f us of GPU time\n", timings.size(), total);
  for (auto [title, map] :
       {std::pair{"pixel shader", &by_pixel}, std::pair{"vertex shader", &by_vertex}}) {
    std::vector<ShaderTiming> entries;
    for (const auto& [key, e] : *map)
      entries.push_back(e);
    WriteShaderTimingSection(file, title, std::move(entries));
  }
  // Sorts indices instead of the timings, so times and timings stay in step and the last section
  // can still list draws in their recorded order. Of two equal times the later draw comes first.
  std::vector<size_t> order(timings.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return times[a] != times[b] ? times[a] > times[b] : a > b; });
  std::fprintf(file, "--- slowest draws ---\n");
  for (size_t k = 0; k < order.size() && k < 40; ++k) {
    const DrawTiming& t = timings[order[k]];
    std::fprintf(file, "%8.0f us  draw %llu vs %016llX ps %016llX viewport %u px\n",
                 times[order[k]], static_cast<unsigned long long>(t.draw_number),
                 static_cast<unsigned long long>(t.vertex_shader_hash),
                 static_cast<unsigned long long>(t.pixel_shader_hash), t.viewport_pixels);
  }
  std::fprintf(file, "--- all draws ---\n");
  for (size_t i = 0; i < timings.size(); ++i) {
    const DrawTiming& t = timings[i];
    // One decimal here, unlike the sections above, so that draws below a microsecond can still be
    // told apart.
    std::fprintf(file, "%8.1f us  draw %llu vs %016llX ps %016llX\n", times[i],
                 static_cast<unsigned long long>(t.draw_number),
                 static_cast<unsigned long long>(t.vertex_shader_hash),
                 static_cast<unsigned long long>(t.pixel_shader_hash));
  }
}

// The timings come from the shared renderer state and only the resolved count from the slot, so
// s.drawTimings must still hold the draws that these timestamps belong to.
void WriteDrawTimingReport(const FrameSlot& slot, const uint64_t* timestamps) {
  const RendererState& s = State();
  WriteDrawTimingReport(s.drawTimings, slot.timestampsResolved, timestamps, s.timestampFrequency,
                        "gpu_draws.txt");
}

uint64_t TscNanosecondsSince(uint64_t start) {
  // The count is read before the period, whose first use measures it for 5 ms.
  const uint64_t now = ReadCycleCounter();
  // start must be an earlier ReadCycleCounter value, since the unsigned difference would wrap
  // otherwise. With a period of 0.25 ns, 3000 cycles give 750 ns; the fraction is cut off.
  return static_cast<uint64_t>(static_cast<double>(now - start) * CycleCounterNanoseconds());
}

}  // namespace qel::gpu
