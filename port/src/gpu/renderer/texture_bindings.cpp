#include "gpu/renderer/texture_bindings.h"

#include <xxhash.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "gpu/renderer/prompts_seam.h"
#include "gpu/renderer/renderer_seams.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/renderer/texture_upload.h"
#include "gpu/textures/texture_layout.h"
#include "gpu/xenos/ucode.h"
#include "rex/graphics/texture_util.h"

namespace qel::gpu {
namespace {

constexpr uint32_t kTextureConstantType = 2;
constexpr size_t kFetchLookupLimit = 16384;
constexpr uint32_t kSwizzleDefault = 0x1000;  // D3D12's "always" bit of a component mapping
constexpr uint32_t kSignedMode = 1;

struct FetchLookupEntry {
  std::array<uint32_t, kTextureFetchWords> bytes{};
  TextureEntry* entry = nullptr;
  uint64_t frame = 0;
};

struct Bindings {
  std::unordered_map<uint64_t, FetchLookupEntry> fetchLookup;
  TextureBindStatistics stats;
};

Bindings& Lookup() {
  static Bindings* bindings = new Bindings();
  return *bindings;
}

bool AnySigned(uint32_t info) {
  for (uint32_t c = 0; c < 4; ++c) {
    if (((info >> (2 * c)) & 3) == kSignedMode)
      return true;
  }
  return false;
}

uint32_t ClearSigned(uint32_t info) {
  for (uint32_t c = 0; c < 4; ++c) {
    if (((info >> (2 * c)) & 3) == kSignedMode)
      info &= ~(3u << (2 * c));
  }
  return info;
}

// The texture the constant describes has the dimension the fetch instruction asks for.
bool DimensionMatches(const uint32_t fetch[6], uint32_t bindingDimension) {
  const uint32_t dimension = (fetch[5] >> 9) & 3;
  switch (bindingDimension) {
    case 0:
    case 1:
      return !((fetch[5] >> 10) & 1) && !((fetch[1] >> 10) & 1);
    case 2:
      return dimension == 2;
    case 3:
      return dimension == 3;
    default:
      return false;
  }
}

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

TextureEntry* LookUpTexture(Bindings& b, const uint32_t fetch[6]) {
  const uint64_t frame = State().frameNumber;
  const uint64_t hash = XXH3_64bits(fetch, kTextureFetchWords * 4);
  if (auto it = b.fetchLookup.find(hash);
      it != b.fetchLookup.end() && it->second.frame == frame &&
      std::memcmp(it->second.bytes.data(), fetch, kTextureFetchWords * 4) == 0) {
    ++b.stats.lookupHits;
    return it->second.entry;
  }
  TextureEntry* entry = UploadTexture(fetch);
  if (entry && entry->validatedFrame == frame) {
    if (b.fetchLookup.size() > kFetchLookupLimit)
      b.fetchLookup.clear();
    FetchLookupEntry& stored = b.fetchLookup[hash];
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
    game->uploadStamp = entry.uploadStamp - 1;
    entry.gameTexture = std::move(game);
  }
  TextureEntry& game = *entry.gameTexture;
  std::memcpy(game.layout.fetch, entry.layout.fetch, sizeof(game.layout.fetch));
  if (!game.uploaded || game.uploadStamp != entry.uploadStamp) {
    if (IsGuestRangeReadable(game.layout.baseAddress, game.layout.baseSize) &&
        IsGuestRangeReadable(game.layout.mipAddress, game.layout.mipSize)) {
      game.uploaded = ConvertAndUpload(game.layout, game);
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

void BindTextures(const HostShader* shader, const GuestRegisters& registers,
                  TextureBindingTable& table, uint32_t (*texInfo)[4], float (*texSize)[4],
                  uint32_t& writtenMask, bool smallTarget) {
  if (!shader || !shader->shader)
    return;
  BindTextureBindings(shader->shader->texture_bindings(), registers, table, texInfo, texSize,
                      writtenMask, smallTarget);
}

void BindTextureBindings(const std::vector<rex::graphics::TextureFetchBinding>& bindings,
                         const GuestRegisters& registers, TextureBindingTable& table,
                         uint32_t (*texInfo)[4], float (*texSize)[4], uint32_t& writtenMask,
                         bool smallTarget) {
  RendererState& s = State();
  Bindings& b = Lookup();
  for (const rex::graphics::TextureFetchBinding& binding : bindings) {
    const int32_t slot = binding.binding_index;
    if (slot < 0 || slot >= static_cast<int32_t>(kTextureSlots))
      continue;
    const auto k = static_cast<uint32_t>(slot);
    if ((table.slotMask >> k) & 1 ||
        binding.fetch.opcode == rex::graphics::FetchOpcode::kGetTextureGradients)
      continue;
    table.slotMask |= 1u << k;
    table.used = true;
    const uint32_t* fetch = TextureFetchConstant(registers, binding.fetch_constant);
    const auto dimension = static_cast<uint32_t>(binding.fetch.dimension);

    uint32_t info = rex::graphics::texture_util::SwizzleSigns(fetch);
    // The exponent adjust is a signed 6-bit field.
    const int32_t exponent = static_cast<int32_t>(((fetch[3] >> 13) & 0x3F) << 26) >> 26;
    const float multiplier = std::ldexp(1.0f, exponent);
    float scale[2] = {1.0f, 1.0f};

    if ((fetch[0] & 3) == kTextureConstantType) {
      if (dimension == 1 && BindResolvedSlot(fetch, smallTarget, k, table, info, scale)) {
        ++b.stats.resolvedBinds;
      } else if (DimensionMatches(fetch, dimension)) {
        if (TextureEntry* entry = LookUpTexture(b, fetch)) {
          const TextureFormatInfo& row = *entry->formatInfo;
          D3D12_SHADER_RESOURCE_VIEW_DESC& view = table.views[k];
          view = {};
          if (AnySigned(info) && row.signedViewFormat != 0) {
            view.Format = static_cast<DXGI_FORMAT>(row.signedViewFormat);
            info = ClearSigned(info);
          } else {
            view.Format = static_cast<DXGI_FORMAT>(row.unsignedViewFormat);
          }
          view.ViewDimension = dimension == 2   ? D3D12_SRV_DIMENSION_TEXTURE3D
                               : dimension == 3 ? D3D12_SRV_DIMENSION_TEXTURECUBE
                                                : D3D12_SRV_DIMENSION_TEXTURE2D;
          SetMipLevels(view, entry->levelCount);
          view.Shader4ComponentMapping =
              ComposeSwizzle((fetch[3] >> 1) & 0xFFF, row.hostSwizzle) | kSwizzleDefault;
          table.resources[k] = entry->texture.Get();
          ++b.stats.guestBinds;

          float first[4];
          float second[4];
          if (dimension == 1 && entry->replaced && prompts::KeyboardViewportRects(first, second)) {
            if (TextureEntry* game = GamePicture(*entry)) {
              const TextureFormatInfo& gameRow = *game->formatInfo;
              D3D12_SHADER_RESOURCE_VIEW_DESC& gameView = table.gameViews[k];
              gameView = view;
              gameView.Format = static_cast<DXGI_FORMAT>(gameRow.unsignedViewFormat);
              gameView.Shader4ComponentMapping =
                  ComposeSwizzle((fetch[3] >> 1) & 0xFFF, gameRow.hostSwizzle) | kSwizzleDefault;
              SetMipLevels(gameView, game->levelCount);
              table.gameResources[k] = game->texture.Get();
              table.replacedMask |= 1u << k;
            }
          }
        }
      }
    }

    if (!table.resources[k]) {
      table.prepared[k] = dimension == 2   ? s.nullSrv3D
                          : dimension == 3 ? s.nullSrvCube
                                           : s.nullSrv2D;
      ++b.stats.nullBinds;
    }
    if (!((writtenMask >> k) & 1)) {
      writtenMask |= 1u << k;
      uint32_t multiplierBits;
      uint32_t scaleBits[2];
      std::memcpy(&multiplierBits, &multiplier, 4);
      std::memcpy(scaleBits, scale, 8);
      texInfo[k][0] = info;
      texInfo[k][1] = multiplierBits;
      texInfo[k][2] = scaleBits[0];
      texInfo[k][3] = scaleBits[1];
      if (ID3D12Resource* resource = table.resources[k]) {
        const D3D12_RESOURCE_DESC desc = DescOf(resource);
        texSize[k][0] = static_cast<float>(desc.Width);
        texSize[k][1] = static_cast<float>(desc.Height);
        texSize[k][2] = static_cast<float>(desc.DepthOrArraySize);
      }
    }
  }
}

TextureBindStatistics GetTextureBindStatistics() {
  return Lookup().stats;
}

}  // namespace qel::gpu
