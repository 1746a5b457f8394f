// One texture fetch constant of the guest GPU, parsed: the texture's sizes, levels, where its
// base and mip levels lie in guest memory and the runtime's description of their layout; the
// composition of the fetch swizzle with a host format's channel mapping; and the 64-bit identity
// under which the host copy of the texture is kept. Pure computation.
#pragma once

#include <cstdint>

#include "rex/graphics/texture_util.h"

namespace qel::gpu {

struct TextureLayout {
  uint32_t fetch[6];
  uint32_t dimension;  // 0 one-dimensional, 1 two-dimensional, 2 three-dimensional, 3 cube
  uint32_t format;
  uint32_t width;
  uint32_t height;
  uint32_t depth;  // depth of a volume, else array layers
  uint32_t basePage;
  uint32_t mipPage;
  uint32_t mipMin;
  uint32_t mipMax;
  rex::graphics::texture_util::TextureGuestLayout guestLayout;
  uint32_t baseAddress;
  uint32_t baseSize;
  uint32_t mipAddress;
  uint32_t mipSize;

  uint32_t LevelWidth(uint32_t level) const;
  uint32_t LevelHeight(uint32_t level) const;
  bool Tiled() const { return (fetch[0] >> 31) != 0; }
  uint32_t EndianMode() const { return (fetch[1] >> 6) & 3; }
};

inline constexpr uint32_t kMaxTextureSize = 16384;
inline constexpr uint32_t kMaxTextureDepth = 2048;

// False when the constant is no texture, its format has no host form, or it has no data.
bool ParseTextureFetch(const uint32_t fetch[6], TextureLayout& layout);
// s: the fetch swizzle (3 bits per destination component); h: a host swizzle.
uint32_t ComposeSwizzle(uint32_t fetch_swizzle, uint32_t host_swizzle);
uint64_t TextureIdentityKey(const TextureLayout& layout);

}  // namespace qel::gpu
