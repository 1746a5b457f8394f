/*
 * Fills a draw's texture table: for each slot a resource with its view, or a null descriptor, plus
 * the values the shader needs to interpret it. A 2D slot is first matched against resolved
 * textures, where depth formats may go through an atlas pieced together from several resolves;
 * otherwise the texture is uploaded from guest memory, with a lookup that lasts one frame. Slots
 * already marked in the table are skipped, so several calls can share one table. The lookup, the
 * atlases and the statistics live in one process-wide object.
 */
#include "gpu/renderer/texture_bindings.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/depth_atlas.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/resolves.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/renderer/texture_upload.h"
#include "gpu/textures/texture_layout.h"
#include "gpu/xenos/ucode.h"
#include "rex/graphics/texture_util.h"

namespace qel::gpu {
namespace {

constexpr uint32_t kTextureConstantType = 2;
// Past this many entries the whole lookup is cleared; it refills from UploadTexture.
constexpr size_t kFetchLookupLimit = 16384;
constexpr uint32_t kSwizzleDefault = 0x1000;  // D3D12's "always" bit of a component mapping
constexpr uint32_t kSignedMode = 1;
constexpr uint32_t kGuestAddressMask = 0x1FFFF000;
// The mask ignores the lowest format bit, so 0x16 and 0x17 both compare equal to kDepthFormats.
constexpr uint32_t kDepthFormatMask = 0x3E;  // guest formats 22 and 23: the 24-bit depth formats
constexpr uint32_t kDepthFormats = 0x16;
// Scales are counted in quarters of a host texel per guest texel: 4 is the guest's own resolution,
// 6 is one and a half times it.
constexpr uint32_t kGuestScaleQuarters = 4;
// The pixel (0x80) and non-pixel (0x40) shader resource states together, so any shader stage may
// read.
constexpr auto kShaderResourceState = static_cast<D3D12_RESOURCE_STATES>(192);

// Usable only in the frame it was stored in. The fetch words are kept so that a hash collision is
// not taken for a hit.
struct FetchLookupEntry {
  std::array<uint32_t, kTextureFetchWords> bytes{};
  TextureEntry* entry = nullptr;
  uint64_t frame = 0;
};

// The depth atlas of a guest depth texture address, and the resolve it copied last.
struct DepthAtlasEntry {
  std::unique_ptr<ResolvedTexture> atlas;
  DepthAtlasSource source;
};

struct Bindings {
  std::unordered_map<uint64_t, FetchLookupEntry> fetch_lookup;
  std::unordered_map<uint32_t, DepthAtlasEntry> depth_atlases;
  TextureBindStatistics stats;
};

Bindings& Lookup() {
  static Bindings* bindings = new Bindings();
  return *bindings;
}

// Each component has a 2-bit sign mode, component c at bit 2c; for example, 0x04 marks component 1
// as signed.
bool AnySigned(uint32_t info) {
  for (uint32_t c = 0; c < 4; ++c) {
    if (((info >> (2 * c)) & 3) == kSignedMode)
      return true;
  }
  return false;
}

// Used once a signed view format delivers signed values itself, so that the shader isn't told to
// convert them again. Other modes are kept: 0x86 becomes 0x82.
uint32_t ClearSigned(uint32_t info) {
  for (uint32_t c = 0; c < 4; ++c) {
    if (((info >> (2 * c)) & 3) == kSignedMode)
      info &= ~(3u << (2 * c));
  }
  return info;
}

// The texture the constant describes has the dimension the fetch instruction asks for.
bool DimensionMatches(const uint32_t fetch[6], uint32_t binding_dimension) {
  const uint32_t dimension = (fetch[5] >> 9) & 3;
  switch (binding_dimension) {
    case 0:
    case 1:
      // With bit 10 of fetch[5] clear the field is 0 or 1, and both are accepted for either
      // instruction dimension. Bit 10 of fetch[1] must be clear as well.
      return !((fetch[5] >> 10) & 1) && !((fetch[1] >> 10) & 1);
    case 2:
      return dimension == 2;
    case 3:
      return dimension == 3;
    default:
      return false;
  }
}

// The mip count sits in a union member picked by ViewDimension, so ViewDimension must be set
// before this is called.
void SetMipLevels(D3D12_SHADER_RESOURCE_VIEW_DESC& view, uint32_t levels) {
  switch (view.ViewDimension) {
    case D3D12_SRV_DIMENSION_TEXTURE3D:
      view.Texture3D.MipLevels = levels;
      break;
    case D3D12_SRV_DIMENSION_TEXTURECUBE:
      view.TextureCube.MipLevels = levels;
      break;
    default:
      view.Texture2D.MipLevels = levels;
      break;
  }
}

// Sizes are stored minus one in 13 bits: 0x4FF means 1280.
uint32_t FetchWidth(const uint32_t fetch[6]) {
  return (fetch[2] & 0x1FFF) + 1;
}

uint32_t FetchHeight(const uint32_t fetch[6]) {
  return ((fetch[2] >> 13) & 0x1FFF) + 1;
}

DepthAtlasCandidate CandidateOf(uint32_t address, const ResolvedTexture& t) {
  DepthAtlasCandidate c;
  c.address = address;
  c.width = t.width;
  c.format = t.format;
  c.has_texture = t.texture != nullptr;
  c.isDepth = t.isDepth != 0;
  c.serial = t.serial;
  return c;
}

// A new atlas of fw x fh guest texels shaped like the source resolve; null when it cannot be made.
std::unique_ptr<ResolvedTexture> MakeDepthAtlas(const ResolvedTexture& source, uint32_t fw,
                                                uint32_t fh) {
  RendererState& s = State();
  // Starting from the source's own description carries over its format and sample layout, which
  // the later region copy needs to match.
  D3D12_RESOURCE_DESC desc = DescOf(source.texture.Get());
  // Rounded up to whole host texels: 1025 guest texels at 6 quarters are 1537.5, so 1538.
  desc.Width = (uint64_t{source.scaleQuarters} * fw + 3) >> 2;
  desc.Height = (source.scaleQuarters * fh + 3) >> 2;
  desc.Flags = D3D12_RESOURCE_FLAG_NONE;
  D3D12_HEAP_PROPERTIES heap = {};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  auto atlas = std::make_unique<ResolvedTexture>();
  // Must equal the state the resource is created in, since later transitions start from this
  // tracked value.
  atlas->state = D3D12_RESOURCE_STATE_COPY_DEST;
  ++s.created_resources;
  if (FAILED(s.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, atlas->state,
                                               nullptr, IID_PPV_ARGS(&atlas->texture)))) {
    return nullptr;
  }
  atlas->format = source.format;
  atlas->signedFormat = source.signedFormat;
  atlas->swizzle = source.swizzle;
  atlas->scaleQuarters = source.scaleQuarters;
  atlas->width = fw;
  atlas->height = fh;
  // Marks it as depth, so BindResolvedSlot reads it at host scale and not through a
  // guest-resolution copy.
  atlas->isDepth = 1;
  return atlas;
}

// The game samples one large depth texture whose parts it resolved separately, each above the
// texture's own address: the newest such resolve is copied into an atlas at its place, which
// then stands for the texture. own is the resolve at the texture's own address, if any.
ResolvedTexture* DepthAtlasFor(Bindings& b, uint32_t address, const uint32_t fetch[6],
                               ResolvedTexture* own) {
  RendererState& s = State();
  const uint32_t fw = FetchWidth(fetch);
  const uint32_t fh = FetchHeight(fetch);
  std::vector<DepthAtlasCandidate> candidates;
  candidates.reserve(s.resolvedTextures.size());
  // Candidates hold plain values and an address, not pointers; the chosen one is looked up again
  // by address below.
  for (const auto& [at, texture] : s.resolvedTextures) {
    if (texture)
      candidates.push_back(CandidateOf(at, *texture));
  }
  DepthAtlasCandidate own_candidate;
  if (own)
    own_candidate = CandidateOf(address, *own);
  DepthAtlasPlace place;
  const int32_t chosen = ChooseDepthAtlasSource(candidates, address, fw, fh, fetch[2],
                                                own ? &own_candidate : nullptr, place);
  // Nothing suitable was found, so the resolve at the texture's own address, possibly null, is
  // used as it is.
  if (chosen < 0)
    return own;
  ResolvedTexture* source = FindResolvedTexture(candidates[static_cast<size_t>(chosen)].address);
  if (!source || !source->texture)
    return own;

  DepthAtlasEntry& entry = b.depth_atlases[address];
  ResolvedTexture* atlas = entry.atlas.get();
  // An atlas is reused only while size, format and scale all agree; otherwise it is rebuilt and
  // its earlier parts are lost.
  if (!atlas || atlas->width != fw || atlas->height != fh || atlas->format != source->format ||
      atlas->scaleQuarters != source->scaleQuarters) {
    // Submitted work may still read the old texture, so its release waits for the fence.
    if (entry.atlas)
      ReleaseAfterFence(entry.atlas->texture);
    std::unique_ptr<ResolvedTexture> made = MakeDepthAtlas(*source, fw, fh);
    if (!made) {
      NativeGpuLog("depth atlas creation failed (%ux%u)\n", fw, fh);
      // Removes the entry, which operator[] may just have added empty, so the next bind tries
      // again from scratch.
      b.depth_atlases.erase(address);
      return own;
    }
    entry.atlas = std::move(made);
    // The new texture holds none of what was copied before, so the record of the last copy is
    // cleared.
    entry.source = {};
    atlas = entry.atlas.get();
  }

  // Compares the last copy's serial, generation and place with the current ones, so an unchanged
  // resolve is not copied at every bind.
  const DepthAtlasCopy copy =
      DepthAtlasCopyNeeded(entry.source, source->serial, source->generation, place);
  if (copy != DepthAtlasCopy::kNone) {
    if (copy == DepthAtlasCopy::kNewSource) {
      NativeGpuLog("depth atlas %08X (%ux%u): depth resolve %08X at %u,%u\n", address, fw, fh,
                   candidates[static_cast<size_t>(chosen)].address, place.x, place.y);
    }
    const uint32_t q = source->scaleQuarters;
    // Both states are tracked in their objects; BindResolvedSlot later moves the atlas from here
    // to the shader resource state.
    TransitionResource(source->texture.Get(), source->state, D3D12_RESOURCE_STATE_COPY_SOURCE);
    TransitionResource(atlas->texture.Get(), atlas->state, D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_TEXTURE_COPY_LOCATION dst = {};
    dst.pResource = atlas->texture.Get();
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    D3D12_TEXTURE_COPY_LOCATION src = dst;
    src.pResource = source->texture.Get();
    // The place is in guest texels and is scaled to host texels: y 100 at 6 quarters lands on row
    // 150.
    const uint32_t dx = (q * place.x) >> 2;
    const uint32_t dy = (q * place.y) >> 2;
    const D3D12_RESOURCE_DESC atlas_desc = DescOf(atlas->texture.Get());
    D3D12_BOX box = {0, 0, 0, 0, 0, 1};
    // The copied part is cut to what fits between its place and the atlas's edge, then scaled and
    // rounded up.
    box.right = (std::min(fw - place.x, source->width) * q + 3) >> 2;
    box.bottom = (std::min(fh - place.y, source->height) * q + 3) >> 2;
    // Rounding up at both ends may reach one texel past the atlas.
    box.right = std::min<UINT>(box.right, static_cast<UINT>(atlas_desc.Width) - dx);
    box.bottom = std::min<UINT>(box.bottom, atlas_desc.Height - dy);
    // Only this box is overwritten, so parts copied from earlier resolves stay in the atlas and it
    // fills up piece by piece.
    s.commandList->CopyTextureRegion(&dst, dx, dy, 0, &src, &box);
    entry.source = {source->serial, source->generation, place.x, place.y};
    ++atlas->generation;
  }
  atlas->lastFrame = s.frameNumber;
  return atlas;
}

TextureEntry* LookUpTexture(Bindings& b, const uint32_t fetch[6]) {
  const uint64_t frame = State().frameNumber;
  const uint64_t hash = XXH3_64bits(fetch, kTextureFetchWords * 4);
  // All three must hold: the hash is known, the entry is from this frame, and the words really are
  // equal. An older entry goes through UploadTexture again.
  if (auto it = b.fetch_lookup.find(hash);
      it != b.fetch_lookup.end() && it->second.frame == frame &&
      std::memcmp(it->second.bytes.data(), fetch, kTextureFetchWords * 4) == 0) {
    ++b.stats.lookup_hits;
    return it->second.entry;
  }
  TextureEntry* entry = UploadTexture(fetch);
  // An entry not validated in this frame is returned but not remembered, so the next draw asks
  // UploadTexture again.
  if (entry && entry->validatedFrame == frame) {
    if (b.fetch_lookup.size() > kFetchLookupLimit)
      b.fetch_lookup.clear();
    // Replaces whatever had this hash, whether an entry from an older frame or a colliding one.
    FetchLookupEntry& stored = b.fetch_lookup[hash];
    std::memcpy(stored.bytes.data(), fetch, kTextureFetchWords * 4);
    stored.entry = entry;
    stored.frame = frame;
  }
  return entry;
}

// The game's own picture of a keyboard-key texture, kept current with guest memory; null when
// it cannot be shown.
TextureEntry* GamePicture(TextureEntry& entry) {
  if (!entry.gameTexture) {
    auto game = std::make_unique<TextureEntry>();
    game->layout = entry.layout;
    game->formatInfo = &GetTextureFormatInfo(entry.layout.format);
    game->cube = entry.cube;
    if (!CreateHostTexture(game->layout, *game->formatInfo, *game))
      return nullptr;
    // One behind the entry's stamp, so the comparison below sees a difference and the first upload
    // takes place.
    game->uploadStamp = entry.uploadStamp - 1;
    entry.gameTexture = std::move(game);
  }
  TextureEntry& game = *entry.gameTexture;
  // Refreshed on every call so that the conversion works from the entry's current fetch words.
  std::memcpy(game.layout.fetch, entry.layout.fetch, sizeof(game.layout.fetch));
  if (!game.uploaded || game.uploadStamp != entry.uploadStamp) {
    // Both the base and the mip range must be readable. If they are not, a picture uploaded
    // earlier stays in use, and null is returned only when there is none.
    if (IsGuestRangeReadable(game.layout.baseAddress, game.layout.baseSize) &&
        IsGuestRangeReadable(game.layout.mipAddress, game.layout.mipSize)) {
      game.uploaded = ConvertAndUpload(game.layout, game);
      if (game.uploaded)
        NoteListUpload(game);
      // Recorded after a failure too; the cleared uploaded flag is what makes the next call try
      // again.
      game.uploadStamp = entry.uploadStamp;
      if (!game.uploaded)
        return nullptr;
    } else if (!game.uploaded) {
      return nullptr;
    }
  }
  return &game;
}

}  // namespace

// Without a shader the table and the output arrays are left untouched.
void BindTextures(const HostShader* shader, const GuestRegisters& registers,
                  TextureBindingTable& table, uint32_t (*tex_info)[4], float (*tex_size)[4],
                  uint32_t& written_mask, bool small_target) {
  if (!shader || !shader->shader)
    return;
  BindTextureBindings(shader->shader->texture_bindings(), registers, table, tex_info, tex_size,
                      written_mask, small_target);
}

void BindTextureBindings(const std::vector<rex::graphics::TextureFetchBinding>& bindings,
                         const GuestRegisters& registers, TextureBindingTable& table,
                         uint32_t (*tex_info)[4], float (*tex_size)[4], uint32_t& written_mask,
                         bool small_target) {
  RendererState& s = State();
  Bindings& b = Lookup();
  for (const rex::graphics::TextureFetchBinding& binding : bindings) {
    const int32_t slot = binding.binding_index;
    if (slot < 0 || slot >= static_cast<int32_t>(kTextureSlots))
      continue;
    const auto k = static_cast<uint32_t>(slot);
    // The first binding of a slot decides it for the whole table. Gradient instructions get no
    // binding of their own and don't claim the slot.
    if ((table.slot_mask >> k) & 1 ||
        binding.fetch.opcode == rex::graphics::FetchOpcode::kGetTextureGradients)
      continue;
    // Claimed before anything is bound: if no texture can be used, the slot gets a null descriptor
    // below.
    table.slot_mask |= 1u << k;
    table.used = true;
    const uint32_t* fetch = TextureFetchConstant(registers, binding.fetch_constant);
    const auto dimension = static_cast<uint32_t>(binding.fetch.dimension);

    uint32_t info = rex::graphics::texture_util::SwizzleSigns(fetch);
    // The exponent adjust is a signed 6-bit field.
    const int32_t exponent = static_cast<int32_t>(((fetch[3] >> 13) & 0x3F) << 26) >> 26;
    // Two to the power of the adjust: field 0x3F is -1 and gives 0.5.
    const float multiplier = std::ldexp(1.0f, exponent);
    float scale[2] = {1.0f, 1.0f};

    if ((fetch[0] & 3) == kTextureConstantType) {
      // A resolved texture takes precedence over guest memory at the same address. When the call
      // returns false, the slot goes on to the upload path.
      if (dimension == 1 && BindResolvedSlot(fetch, small_target, k, table, info, scale)) {
        ++b.stats.resolved_binds;
      } else if (DimensionMatches(fetch, dimension)) {
        if (TextureEntry* entry = LookUpTexture(b, fetch)) {
          const TextureFormatInfo& row = *entry->formatInfo;
          D3D12_SHADER_RESOURCE_VIEW_DESC& view = table.views[k];
          view = {};
          // One signed component is enough to choose the signed format if the row has one. Without
          // one, the sign modes stay in info for the shader.
          if (AnySigned(info) && row.signed_view_format != 0) {
            view.Format = static_cast<DXGI_FORMAT>(row.signed_view_format);
            info = ClearSigned(info);
          } else {
            view.Format = static_cast<DXGI_FORMAT>(row.unsigned_view_format);
          }
          view.ViewDimension = dimension == 2   ? D3D12_SRV_DIMENSION_TEXTURE3D
                               : dimension == 3 ? D3D12_SRV_DIMENSION_TEXTURECUBE
                                                : D3D12_SRV_DIMENSION_TEXTURE2D;
          SetMipLevels(view, entry->levelCount);
          // Combines the guest's 12-bit swizzle, three bits per component, with the order in which
          // the host format stores the channels.
          view.Shader4ComponentMapping =
              ComposeSwizzle((fetch[3] >> 1) & 0xFFF, row.host_swizzle) | kSwizzleDefault;
          table.resources[k] = entry->texture.Get();
          ++b.stats.guest_binds;

          float first[4];
          float second[4];
          // A replaced 2D texture gets a second view showing the game's own picture while the
          // keyboard rectangles are available. If that picture can't be made, the slot keeps just
          // the replacement.
          if (dimension == 1 && entry->replaced && prompts::KeyboardViewportRects(first, second)) {
            if (TextureEntry* game = GamePicture(*entry)) {
              const TextureFormatInfo& game_row = *game->formatInfo;
              D3D12_SHADER_RESOURCE_VIEW_DESC& game_view = table.game_views[k];
              // Starts as a copy of the main view; format, swizzle and mip count are then
              // replaced, as the two textures may differ in them.
              game_view = view;
              game_view.Format = static_cast<DXGI_FORMAT>(game_row.unsigned_view_format);
              game_view.Shader4ComponentMapping =
                  ComposeSwizzle((fetch[3] >> 1) & 0xFFF, game_row.host_swizzle) | kSwizzleDefault;
              SetMipLevels(game_view, game->levelCount);
              table.game_resources[k] = game->texture.Get();
              table.replaced_mask |= 1u << k;
            }
          }
        }
      }
    }

    // Reached for a wrong constant type, a dimension mismatch or a failed upload. The null
    // descriptor is chosen by the instruction's dimension, which is what the shader declares.
    if (!table.resources[k]) {
      table.prepared[k] = dimension == 2   ? s.nullSrv3D
                          : dimension == 3 ? s.nullSrvCube
                                           : s.nullSrv2D;
      ++b.stats.null_binds;
    }
    // This mask is the caller's and separate from the table's, so values already written for a
    // slot are kept even when a different table is being filled.
    if (!((written_mask >> k) & 1)) {
      written_mask |= 1u << k;
      uint32_t multiplier_bits;
      uint32_t scale_bits[2];
      // The array holds integers, so the float's bits are copied unchanged: 1.0 is stored as
      // 0x3F800000.
      std::memcpy(&multiplier_bits, &multiplier, 4);
      std::memcpy(scale_bits, scale, 8);
      tex_info[k][0] = info;
      tex_info[k][1] = multiplier_bits;
      tex_info[k][2] = scale_bits[0];
      tex_info[k][3] = scale_bits[1];
      // Sizes are those of the host resource, including any raised scale. A null slot leaves
      // tex_size as it was.
      if (ID3D12Resource* resource = table.resources[k]) {
        const D3D12_RESOURCE_DESC desc = DescOf(resource);
        tex_size[k][0] = static_cast<float>(desc.Width);
        tex_size[k][1] = static_cast<float>(desc.Height);
        tex_size[k][2] = static_cast<float>(desc.DepthOrArraySize);
      }
    }
  }
}

bool BindResolvedSlot(const uint32_t fetch[6], bool small_target, uint32_t k,
                      TextureBindingTable& table, uint32_t& info, float scale[2]) {
  RendererState& s = State();
  const uint32_t address = fetch[1] & kGuestAddressMask;
  ResolvedTexture* r = FindResolvedTexture(address);
  // Tried even when nothing was resolved at this exact address, since the parts may lie above it.
  if ((fetch[1] & kDepthFormatMask) == kDepthFormats && !s.resolvedTextures.empty())
    r = DepthAtlasFor(Lookup(), address, fetch, r);
  if (!r || !r->texture)
    return false;

  const bool signed_view = AnySigned(info) && r->signedFormat != 0;
  const bool small = small_target || r->small;
  ID3D12Resource* chosen = r->texture.Get();
  // Points at the state belonging to the chosen resource; the two must change together, or the
  // transition below would start from the wrong state.
  D3D12_RESOURCE_STATES* tracked = &r->state;
  uint32_t format = signed_view ? r->signedFormat : r->format;
  uint32_t quarters = r->scaleQuarters;
  // A small target drawn at a raised scale samples the copy at the guest's own resolution, as the
  // game's filters expect one texel per guest pixel; depth is always read at the host scale.
  if (!signed_view && small && !r->isDepth && CopyToGuestResolution(*r)) {
    chosen = r->guestCopy.Get();
    tracked = &r->guestCopyState;
    format = r->format;
    quarters = kGuestScaleQuarters;
  }

  D3D12_SHADER_RESOURCE_VIEW_DESC& view = table.views[k];
  view = {};
  view.Format = static_cast<DXGI_FORMAT>(format);
  view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  view.Texture2D.MipLevels = 1;
  view.Shader4ComponentMapping =
      ComposeSwizzle((fetch[3] >> 1) & 0xFFF, r->swizzle) | kSwizzleDefault;
  // Must precede the next line's packing only in meaning: the sign modes occupy the low byte, the
  // scale the bits from 16 up, so 4 quarters add 0x40000.
  if (signed_view)
    info = ClearSigned(info);
  info |= quarters << 16;
  TransitionResource(chosen, *tracked, kShaderResourceState);
  table.resources[k] = chosen;

  // The resolve's size in quarters, rounded up to whole host texels: 1025 at 6 quarters is 6150,
  // rounded to 6152, which is 1538 texels.
  const uint32_t width_quarters = (r->width * quarters + 3) & ~3u;
  const uint32_t height_quarters = (r->height * quarters + 3) & ~3u;
  // The share of the resolve that the fetch covers: 1024 wide on a 1280 wide resolve at 6 quarters
  // is 6144 / 7680 = 0.8. A larger fetch is capped at 1, and a zero size gives 1 instead of
  // dividing by zero.
  scale[0] = width_quarters ? std::min(1.0f, static_cast<float>(quarters * FetchWidth(fetch)) /
                                                 static_cast<float>(width_quarters))
                            : 1.0f;
  scale[1] = height_quarters ? std::min(1.0f, static_cast<float>(quarters * FetchHeight(fetch)) /
                                                  static_cast<float>(height_quarters))
                             : 1.0f;
  return true;
}

// Returns a copy of the running totals; they are not reset.
TextureBindStatistics GetTextureBindStatistics() {
  return Lookup().stats;
}

}  // namespace qel::gpu
