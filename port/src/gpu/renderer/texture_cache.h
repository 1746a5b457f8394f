// The texture cache: one host texture per guest texture identity, kept for the process, made on
// first use and checked against the guest CPU's page writes at most once per frame; a known
// pad-button picture is shown as a picture of the bound keyboard keys instead. Also the two
// questions the whole renderer asks of guest memory: whether a range may be read (a 64 KB page
// bitmap in front of VirtualQuery) and whether a resolved render-target copy is still current.
// Command thread only, except ForgetGuestRangeReadable (the runtime's write callback).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/renderer/host_textures.h"
#include "gpu/textures/texture_formats.h"
#include "gpu/textures/texture_layout.h"

namespace qel::gpu {

struct ResolvedTexture;

inline constexpr uint64_t kNeverValidated = ~0ull;
// The row of the format table a keyboard-key picture is shown with (R8G8B8A8).
inline constexpr uint32_t kPictureFormatRow = 6;

// texture, state, levelCount, arraySize and depthSlices come from the host texture.
struct TextureEntry : HostTexture {
  TextureEntry() = default;
  TextureEntry(const TextureEntry&) = delete;
  TextureEntry& operator=(const TextureEntry&) = delete;
  ~TextureEntry();

  TextureLayout layout{};
  const TextureFormatInfo* formatInfo = nullptr;
  uint32_t uploadStamp = 0;
  uint32_t checkedStamp = 0;
  uint64_t validatedFrame = kNeverValidated;
  bool uploaded = false;
  bool failed = false;
  bool cube = false;
  bool replaced = false;
  uint32_t promptGeneration = 0;
  std::unique_ptr<TextureEntry> gameTexture;  // a replaced texture's own picture (split-screen)
};

struct TextureCacheStatistics {
  size_t textures = 0;
  uint64_t check_ns = 0;
  uint64_t upload_ns = 0;
};

// The uploaded entry of the fetch constant, or null when it cannot be shown now.
TextureEntry* UploadTexture(const uint32_t fetch[6]);
// Some 4 KB page of the range was written by the CPU after the stamp.
bool AnyPageWrittenSince(uint32_t address, uint32_t size, uint32_t stamp);
// The resolved copy at the guest address while no CPU write has touched it since; null when
// there is none (one that was written is dropped).
ResolvedTexture* FindResolvedTexture(uint32_t address);
// The layout's base level is a known pad-button picture; with picture set, its replacement
// (width x height texels of R, G, B, A bytes).
bool ReplaceWithPromptPicture(const TextureLayout& layout, std::vector<uint8_t>* picture,
                              uint32_t* width, uint32_t* height);
// A new host texture for the entry holding the picture and its alpha-weighted mips.
bool CopyTextureData(TextureEntry& entry, const std::vector<uint8_t>& picture, uint32_t width,
                     uint32_t height);
// The mip chain of a picture, level 0 first: each level halves the one above (at least 1), its
// colours weighted by alpha.
std::vector<std::vector<uint8_t>> PictureLevels(const std::vector<uint8_t>& picture, uint32_t width,
                                                uint32_t height);
// The entry's host texture was filled by the command list being recorded; should that list fail to
// close, the entry is uploaded again at its next use (ForgetUploadsOfFailedList).
void NoteListUpload(TextureEntry& entry);
TextureCacheStatistics GetTextureCacheStatistics();

// The list being recorded failed to close: the host textures it uploaded do not hold the guest
// texture, and the texture cache must convert them again.
void ForgetUploadsOfFailedList();
// Drops what the readable-range cache knows of a guest range. Runs inside a guest write's fault:
// atomics and plain stores only.
void ForgetGuestRangeReadable(uint32_t start, uint32_t length);
// Guest physical memory from the address on, for length bytes, may be read.
bool IsGuestRangeReadable(uint32_t address, uint32_t length);

}  // namespace qel::gpu
