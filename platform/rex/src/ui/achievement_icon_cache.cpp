/*
 * Turns an achievement's icon into a texture once and hands out the same one afterwards. The PNG
 * bytes come from the icon's file if it has a path, otherwise from the image section of the
 * title's database. Results are kept by path and image id, failures included, and the cache owns
 * the textures it returns.
 */
#include "rex/ui/achievement_icon_cache.h"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "rex/filesystem.h"
#include "rex/kernel_state.h"
#include "rex/system/xdbf.h"

namespace rex::ui {

namespace {

std::vector<uint8_t> ReadFile(const std::string& utf8_path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(utf8_path.c_str(), "rb");
  if (!file)
    return bytes;
  uint8_t chunk[16384];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return bytes;
}

}  // namespace

AchievementIconCache::AchievementIconCache(ImmediateDrawer* drawer, Runtime* runtime)
    : drawer_(drawer), runtime_(runtime) {}

ImmediateTexture* AchievementIconCache::GetIcon(const system::AchievementInfo& achievement) {
  auto key = std::make_pair(achievement.icon_path, achievement.image_id);
  auto found = icons_.find(key);
  if (found != icons_.end())
    return found->second.get();
  // The empty slot is made before any work, so each early return below leaves a null that later
  // calls get without trying again.
  std::unique_ptr<ImmediateTexture>& slot = icons_[key];
  if (!drawer_)
    return nullptr;
  std::vector<uint8_t> bytes;
  if (!achievement.icon_path.empty()) {
    bytes = ReadFile(achievement.icon_path);
  } else if (system::KernelState* kernel = system::kernel_state()) {
    system::util::XdbfGameData xdbf = kernel->title_xdbf();
    system::util::XdbfBlock block =
        xdbf.GetEntry(system::util::kXdbfSectionImage, achievement.image_id);
    // Copied here because the block points into data held through the local xdbf object, which
    // ends with this branch.
    if (block.buffer)
      bytes.assign(block.buffer, block.buffer + block.size);
  }
  if (bytes.empty())
    return nullptr;
  // libpng wants the structure zeroed and the version set before the first call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return nullptr;
  // Must be set before PNG_IMAGE_SIZE, which works out the bytes per pixel from the format.
  image.format = PNG_FORMAT_RGBA;
  // The limit bounds the buffer below: 4096 x 4096 RGBA pixels take 64 MiB. The header has been
  // read by now but no pixels, so an oversized image costs little.
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
    png_image_free(&image);
    return nullptr;
  }
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return nullptr;
  }
  slot = drawer_->CreateTexture(image.width, image.height, ImmediateTextureFilter::kLinear, false,
                                pixels.data());
  return slot.get();
}

}  // namespace rex::ui
