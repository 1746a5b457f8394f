/*
 * Turns the sampler state of a draw's texture slots into one descriptor table. Each slot's state
 * is packed into a key, and the key list is looked up among the recent tables, then in the table
 * cache; on a miss a new table is copied from the CPU heap, which holds one sampler per distinct
 * key. Binding only ever takes new slots, so MaintainSamplerHeap must run before it to make room.
 * That function empties the caches, and does so after a flush, because the next tables overwrite
 * slots that earlier draws refer to.
 */
#include "gpu/renderer/samplers.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"
#include "gpu/xenos/ucode.h"

namespace qel::gpu {
namespace {

// The largest finite float, so MaxLOD sets no limit on the mip chain.
constexpr float kLargestLod = 3.4028235e38f;
constexpr uint32_t kMipBaseLevelOnly = 2;

// A table handed out lately, by its keys: the draws of a run mostly ask for the same one or two
// (one per stage), found so without hashing the keys and looking them up.
struct RecentTable {
  std::array<uint32_t, kSamplersPerTable> keys{};
  uint32_t count = 0;  // 0: none
  // Samplers::table_epoch when the table was handed out; a different value now means its slots may
  // have been given to another table.
  uint64_t epoch = 0;
  const ID3D12DescriptorHeap* heap = nullptr;
  uint64_t heap_start = 0;
  uint64_t gpu = 0;
};

struct Samplers {
  std::unordered_map<uint32_t, uint32_t> sampler_cache;  // key -> cpuSamplerHeap slot
  std::unordered_map<uint64_t, uint32_t> table_cache;    // table id -> first samplerHeap slot
  uint64_t table_epoch = 0;                              // counts the table cache's emptyings
  std::array<RecentTable, 2> recent;
  uint32_t next_recent = 0;
  // The forced anisotropy the cached samplers were created with; 0 leaves the game's own.
  uint32_t applied = 0;
  SamplerStatistics stats;
};

// Allocated once and never deleted, so no destructor runs at process exit.
Samplers& Cache() {
  static Samplers* samplers = new Samplers();
  return *samplers;
}

// The guest's clamp modes 0..7 as host address modes.
constexpr std::array<D3D12_TEXTURE_ADDRESS_MODE, 8> kAddressModes = {
    D3D12_TEXTURE_ADDRESS_MODE_WRAP,   D3D12_TEXTURE_ADDRESS_MODE_MIRROR,
    D3D12_TEXTURE_ADDRESS_MODE_CLAMP,  D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE,
    D3D12_TEXTURE_ADDRESS_MODE_CLAMP,  D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE,
    D3D12_TEXTURE_ADDRESS_MODE_BORDER, D3D12_TEXTURE_ADDRESS_MODE_BORDER,
};

uint32_t FilterOf(uint32_t instruction, uint32_t fetch_field) {
  return instruction == rex::graphics::kTextureFilterUseFetchConst ? fetch_field : instruction;
}

// The caller flushes first. Raising the epoch also disables the recent tables, which are not
// cleared here.
void EmptyCaches(Samplers& c) {
  c.sampler_cache.clear();
  c.table_cache.clear();
  ++c.table_epoch;
  State().next_sampler = 0;
}

}  // namespace

// Rounds down to a supported power of two: 12 gives 8, 5 gives 4, and 1, 0 or a negative setting
// gives 0.
uint32_t ForcedAnisotropy(int32_t setting) {
  if (setting > 15)
    return 16;
  if (setting > 7)
    return 8;
  if (setting > 3)
    return 4;
  if (setting == 2 || setting == 3)
    return 2;
  return 0;
}

// Key layout: bits 0-8 hold three 3-bit clamp modes, 9 the mag filter, 10 the min filter, 11-12
// the mip filter, 13-15 anisotropy, 16 a white border, 17-26 the LOD bias. SamplerDescFromKey must
// read the same positions.
uint32_t SamplerKey(const uint32_t fetch[6],
                    const rex::graphics::DecodedTextureFetch& instruction) {
  uint32_t key = (fetch[0] >> 10) & 0x1FF;
  key |= (FilterOf(instruction.mag_filter, (fetch[3] >> 19) & 3) & 1) << 9;
  key |= (FilterOf(instruction.min_filter, (fetch[3] >> 21) & 3) & 1) << 10;
  key |= (FilterOf(instruction.mip_filter, (fetch[3] >> 23) & 3) & 3) << 11;
  uint32_t aniso = instruction.aniso_filter == rex::graphics::kAnisoFilterUseFetchConst
                       ? (fetch[3] >> 25) & 7
                       : instruction.aniso_filter;
  // Values 6 and 7 count as none, which keeps the shift in SamplerDescFromKey at 16 or less,
  // Direct3D's limit: field 5 gives 1 << 4 = 16.
  if (aniso >= 6)
    aniso = 0;
  key |= (aniso & 7) << 13;
  if ((fetch[5] & 3) == 1)
    key |= 1u << 16;
  key |= ((fetch[4] >> 12) & 0x3FF) << 17;
  return key;
}

D3D12_SAMPLER_DESC SamplerDescFromKey(uint32_t key, uint32_t applied_anisotropy) {
  D3D12_SAMPLER_DESC desc{};
  const bool mag_linear = (key >> 9) & 1;
  const bool min_linear = (key >> 10) & 1;
  const uint32_t mip = (key >> 11) & 3;
  const uint32_t aniso_field = (key >> 13) & 7;
  const bool trilinear = mag_linear && min_linear && (mip & 1) && mip != kMipBaseLevelOnly;
  // A field of 2 or more is the game asking for anisotropy itself. A forced value is otherwise
  // applied to trilinear samplers alone, so point-sampled textures keep their look.
  if (aniso_field >= 2 || (applied_anisotropy > 0 && trilinear)) {
    desc.Filter = D3D12_FILTER_ANISOTROPIC;
    // The larger of both wins, so forcing never lowers the game's choice: field 3 means 4, which
    // stays 4 when 2 is forced and becomes 16 when 16 is forced.
    const uint32_t game = 1u << (std::max(aniso_field, 1u) - 1);
    desc.MaxAnisotropy = std::max(applied_anisotropy, game);
  } else {
    // Direct3D's filter bits: 0x10 linear min, 0x4 linear mag, 0x1 linear mip; all three give
    // 0x15, the trilinear filter.
    desc.Filter = static_cast<D3D12_FILTER>((min_linear ? 0x10 : 0) | (mag_linear ? 0x4 : 0) |
                                            (mip & 1 ? 0x1 : 0));
    desc.MaxAnisotropy = 1;
  }
  desc.AddressU = kAddressModes[key & 7];
  desc.AddressV = kAddressModes[(key >> 3) & 7];
  desc.AddressW = kAddressModes[(key >> 6) & 7];
  // The bias is a signed 10-bit field in 1/32 units.
  const int32_t bias = static_cast<int32_t>(((key >> 17) & 0x3FF) << 22) >> 22;
  // For example, field 0x3F0 sign-extends to -16, a bias of -0.5.
  desc.MipLODBias = static_cast<float>(bias) / 32.0f;
  desc.ComparisonFunc = static_cast<D3D12_COMPARISON_FUNC>(0);
  const float border = (key >> 16) & 1 ? 1.0f : 0.0f;
  for (float& c : desc.BorderColor)
    c = border;
  desc.MinLOD = 0.0f;
  desc.MaxLOD = mip == kMipBaseLevelOnly ? 0.0f : kLargestLod;
  return desc;
}

void MaintainSamplerHeap() {
  RendererState& s = State();
  Samplers& c = Cache();
  const uint32_t forced = ForcedAnisotropy(FLAGS_qel_anisotropy_storage_().Load());
  if (forced != c.applied) {
    // Keys don't include the forced value, so a change makes every cached sampler stale and both
    // caches have to go.
    FlushGpu(c.stats.flushes);
    c.applied = forced;
    EmptyCaches(c);
    if (forced == 0)
      NativeGpuLog("anisotropic filtering: %s\n", "the game's");
    else
      NativeGpuLog("anisotropic filtering: %u\n", forced);
  }
  // The CPU heap holds kCpuSamplerHeapSize samplers; a draw adds at most two tables' worth of
  // new keys. Emptying the key cache before it could overflow keeps every cached key on the
  // slot that holds its own sampler.
  if (c.sampler_cache.size() > kCpuSamplerHeapSize - 2 * kSamplersPerTable) {
    FlushGpu(c.stats.flushes);
    EmptyCaches(c);
    ++c.stats.cache_resets;
  }
  // Only the tables are dropped; the CPU samplers and their keys stay valid. The cursor moves in
  // steps of 16, so the highest value let through is 2016, and two more tables end at slot 2048.
  if (s.next_sampler >= kSamplerHeapRecycleAt) {
    FlushGpu(c.stats.flushes);
    c.table_cache.clear();
    ++c.table_epoch;
    s.next_sampler = 0;
    ++c.stats.heap_recycles;
  }
}

// A null shader is bound as an empty list and still gets a valid table.
D3D12_GPU_DESCRIPTOR_HANDLE BindSamplers(const HostShader* shader,
                                         const GuestRegisters& registers) {
  static const std::vector<rex::graphics::TextureFetchBinding> kNone;
  return BindSamplerBindings(shader && shader->shader ? shader->shader->texture_bindings() : kNone,
                             registers);
}

D3D12_GPU_DESCRIPTOR_HANDLE BindSamplerBindings(
    const std::vector<rex::graphics::TextureFetchBinding>& bindings,
    const GuestRegisters& registers) {
  RendererState& s = State();
  Samplers& c = Cache();
  std::array<uint32_t, kSamplersPerTable> keys{};
  // Starts at 1 so that keys[0] is always part of the table; with no bindings it is key 0, a
  // point-filtered, wrapping sampler.
  uint32_t count = 1;
  for (const rex::graphics::TextureFetchBinding& b : bindings) {
    if (b.binding_index < 0 || b.binding_index >= static_cast<int32_t>(kSamplersPerTable))
      continue;
    const uint32_t k = static_cast<uint32_t>(b.binding_index);
    const uint32_t* fetch = TextureFetchConstant(registers, b.fetch_constant);
    keys[k] = SamplerKey(fetch, b.fetch);
    // One past the highest slot in use: bindings at 0 and 3 give 4, and the gaps at 1 and 2 keep
    // key 0.
    count = std::max(count, k + 1);
  }
  const ID3D12DescriptorHeap* heap = s.samplerHeap.Get();
  D3D12_GPU_DESCRIPTOR_HANDLE gpu = GpuHeapStart(s.samplerHeap.Get());
  const uint64_t heap_start = gpu.ptr;
  // The heap and its start address are compared too, so a handle into a replaced heap is not
  // returned. An unused entry has count 0 and can't match.
  for (const RecentTable& recent : c.recent) {
    if (recent.count != count || recent.epoch != c.table_epoch || recent.heap != heap ||
        recent.heap_start != heap_start)
      continue;
    uint32_t differ = 0;
    for (uint32_t i = 0; i < count; ++i)
      differ |= recent.keys[i] ^ keys[i];
    if (differ == 0)
      return D3D12_GPU_DESCRIPTOR_HANDLE{recent.gpu};
  }
  // Overwrites the two recent entries in turn.
  auto remember = [&](D3D12_GPU_DESCRIPTOR_HANDLE table) {
    RecentTable& recent = c.recent[c.next_recent];
    c.next_recent = (c.next_recent + 1) % c.recent.size();
    recent = {keys, count, c.table_epoch, heap, heap_start, table.ptr};
    return table;
  };
  const uint64_t id = count ^ XXH3_64bits(keys.data(), 4 * size_t{count});
  const uint32_t increment = s.descriptor_increments[kSamplerDescriptor];
  if (auto it = c.table_cache.find(id); it != c.table_cache.end()) {
    gpu.ptr += uint64_t{it->second} * increment;
    return remember(gpu);
  }
  // There is no check for space here; MaintainSamplerHeap has to leave room for the draw's tables.
  const uint32_t first = s.next_sampler;
  s.next_sampler += kSamplersPerTable;
  const D3D12_CPU_DESCRIPTOR_HANDLE cpu_start = CpuHeapStart(s.cpuSamplerHeap.Get());
  const D3D12_CPU_DESCRIPTOR_HANDLE visible_start = CpuHeapStart(s.samplerHeap.Get());
  for (uint32_t i = 0; i < kSamplersPerTable; ++i) {
    // Slots past count repeat the first key, so all 16 descriptors of the table are initialized.
    const uint32_t key = i < count ? keys[i] : keys[0];
    auto it = c.sampler_cache.find(key);
    if (it == c.sampler_cache.end()) {
      // Entries are never removed singly, so the cache's size is the next free slot; the minimum
      // keeps the write inside the heap.
      const auto slot =
          static_cast<uint32_t>(std::min<size_t>(c.sampler_cache.size(), kCpuSamplerHeapSize - 1));
      const D3D12_SAMPLER_DESC desc = SamplerDescFromKey(key, c.applied);
      D3D12_CPU_DESCRIPTOR_HANDLE target = cpu_start;
      target.ptr += size_t{slot} * increment;
      s.device->CreateSampler(&desc, target);
      ++c.stats.samplers_created;
      it = c.sampler_cache.emplace(key, slot).first;
    }
    D3D12_CPU_DESCRIPTOR_HANDLE from = cpu_start;
    from.ptr += size_t{it->second} * increment;
    D3D12_CPU_DESCRIPTOR_HANDLE to = visible_start;
    to.ptr += size_t{first + i} * increment;
    s.device->CopyDescriptorsSimple(1, to, from, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  }
  ++c.stats.tables_written;
  c.table_cache.emplace(id, first);
  gpu.ptr += uint64_t{first} * increment;
  return remember(gpu);
}

// The value MaintainSamplerHeap last put into effect, which can lag behind the setting until the
// next draw.
uint32_t AppliedAnisotropy() {
  return Cache().applied;
}

SamplerStatistics GetSamplerStatistics() {
  return Cache().stats;
}

}  // namespace qel::gpu
