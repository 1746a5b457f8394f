// Present pictures to PNG, as opaque 8-bit RGB (the compositor ignores alpha). The file named
// by SetPresentPictureFile receives every shown picture. The file named by the environment
// variable D3D12_STANDIN_PRESENT_PNG receives the last picture shown, when the program ends:
// encoding a 720p picture costs tens of milliseconds, more than a frame. Asked for with
// D3D12_STANDIN_PRESENT_PNG_EVERY_MS=n, it is also written during the run, at most every n ms.
// A program that ends at once (closing the game window ends it through TerminateProcess, which
// runs no exit handlers) writes it from the Windows layer's process-end handler.
#include "present_png.h"

#include <png.h>
#include <standin/win32_process_end.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "format_table.h"

namespace d3d12_standin {
namespace {

struct PictureFile {
  std::mutex mutex;
  std::string path;  // set by a test; else the environment's
  bool failed = false;
  std::chrono::steady_clock::time_point last{};
  // The environment's file: the last shown picture, written at exit when not written yet.
  PresentRecord kept;
  uint64_t keptRowPitch = 0;
  bool keptUnwritten = false;
  bool exitHook = false;
};
PictureFile& File() {
  static PictureFile& file = *new PictureFile;  // presents may come from destructors at exit
  return file;
}

// One pixel of a back-buffer format as 8-bit RGB; false for a format the writer does not know.
bool ToRgb(DXGI_FORMAT format, const uint8_t* p, uint8_t* rgb) {
  uint32_t v;
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
      std::memcpy(rgb, p, 3);
      return true;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      rgb[0] = p[2];
      rgb[1] = p[1];
      rgb[2] = p[0];
      return true;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
      std::memcpy(&v, p, 4);
      for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<uint8_t>(((v >> (10 * c)) & 0x3FF) >> 2);
      return true;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      for (int c = 0; c < 3; ++c) {
        uint16_t h;
        std::memcpy(&h, p + 2 * c, 2);
        float f = HalfToFloat(h);
        f = f != f ? 0.0f : f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
        rgb[c] = static_cast<uint8_t>(f * 255.0f + 0.5f);
      }
      return true;
    default:
      return false;
  }
}

bool Write(const std::string& path, const PresentRecord& r, uint64_t rowPitch) {
  std::vector<uint8_t> rgb(size_t{r.width} * r.height * 3);
  const uint32_t bytes = GetFormatInfo(r.format).bytesPerBlock;
  if (!bytes || r.picture.size() < rowPitch * r.height)
    return false;
  for (uint32_t y = 0; y < r.height; ++y) {
    for (uint32_t x = 0; x < r.width; ++x) {
      if (!ToRgb(r.format, r.picture.data() + y * rowPitch + x * bytes,
                 &rgb[(size_t{y} * r.width + x) * 3])) {
        return false;
      }
    }
  }
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = r.width;
  image.height = r.height;
  image.format = PNG_FORMAT_RGB;
  const std::string temporary = path + ".tmp";
  // Opened here, close-on-exec ("e"), rather than by libpng: a process started meanwhile does
  // not get the descriptor.
  FILE* out = std::fopen(temporary.c_str(), "wbe");
  if (!out)
    return false;
  const bool written = png_image_write_to_stdio(&image, out, 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (std::fclose(out) != 0 || !written) {
    std::remove(temporary.c_str());
    return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

void SetPresentPictureFile(const std::string& path) {
  PictureFile& f = File();
  std::lock_guard lock(f.mutex);
  f.path = path;
  f.failed = false;
  f.last = {};
}

namespace {

void WriteOrReport(PictureFile& f, const std::string& path, const PresentRecord& record,
                   uint64_t rowPitch) {
  if (!Write(path, record, rowPitch)) {
    f.failed = true;  // once: a program presents sixty times a second
    std::fprintf(stderr, "d3d12: the presented picture could not be written to %s\n", path.c_str());
  }
}

void WriteKeptAtExit() {
  PictureFile& f = File();
  std::lock_guard lock(f.mutex);
  const char* env = std::getenv("D3D12_STANDIN_PRESENT_PNG");
  if (f.keptUnwritten && !f.failed && env && *env)
    WriteOrReport(f, env, f.kept, f.keptRowPitch);
  f.keptUnwritten = false;
}

}  // namespace

void NotePresentedPicture(const PresentRecord& record, uint64_t rowPitch) {
  PictureFile& f = File();
  std::lock_guard lock(f.mutex);
  if (f.failed)
    return;
  if (!f.path.empty()) {
    WriteOrReport(f, f.path, record, rowPitch);
    return;
  }
  const char* env = std::getenv("D3D12_STANDIN_PRESENT_PNG");
  if (!env || !*env)
    return;
  if (!f.exitHook) {
    f.exitHook = true;
    std::atexit(WriteKeptAtExit);
    win32_standin::AddProcessEndHandler(WriteKeptAtExit);
  }
  // The copy reuses the kept picture's buffer: no allocation per present.
  f.kept.width = record.width;
  f.kept.height = record.height;
  f.kept.format = record.format;
  f.kept.picture.assign(record.picture.begin(), record.picture.end());
  f.keptRowPitch = rowPitch;
  f.keptUnwritten = true;
  const char* every = std::getenv("D3D12_STANDIN_PRESENT_PNG_EVERY_MS");
  const long ms = every && *every ? std::strtol(every, nullptr, 10) : 0;
  if (ms <= 0)
    return;
  const auto now = std::chrono::steady_clock::now();
  if (f.last != std::chrono::steady_clock::time_point{} &&
      now - f.last < std::chrono::milliseconds(ms)) {
    return;
  }
  f.last = now;
  WriteOrReport(f, env, f.kept, rowPitch);
  f.keptUnwritten = false;
}

}  // namespace d3d12_standin
