// Texture pages as 8-bit RGBA with new letters pasted in, and the BMP pictures of the rebuild's
// diagnostics.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "text/ue3_fonts_internal.h"

namespace qel::cyrillic {
namespace {

// Writes the low bytes of v, least significant first, whatever the host's byte order: 54 in four
// bytes comes out as 36 00 00 00 in hex.
void PutLe(std::string& out, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k)
    out.push_back(static_cast<char>(v >> (8 * k)));
}

}  // namespace

uint8_t ColourByte(float value) {
  // Written as a negated test so that NaN also gives 0; casting NaN to an integer is undefined.
  if (!(value > 0))
    return 0;
  if (value > 1)
    return 255;
  // Rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
  return static_cast<uint8_t>(value * 255.0f + 0.5f);
}

void ComposePage(const Image& page, const std::vector<CharacterEntry>& entries,
                 const std::vector<LetterPicture>& letters, std::vector<uint8_t>& out) {
  const int32_t w = page.width, h = page.height;
  out.assign(size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * 4, 0);
  for (size_t i = 0; i < out.size() / 4; ++i) {
    const float* p = &page.pixels[i * 4];
    if (!(p[3] > 0))
      continue;
    for (int c = 0; c < 4; ++c)
      out[i * 4 + c] = ColourByte(p[c]);
  }
  for (const CharacterEntry& entry : entries) {
    // Clears the cell and a one-pixel border, clipped to the page: start_u 10 and u_size 5 clear
    // columns 9 to 15. A later entry's border is cleared over earlier letters, so cells need a gap
    // between them.
    const int32_t x0 = std::max(entry.start_u - 1, 0),
                  x1 = std::min(entry.start_u + entry.u_size + 1, w);
    const int32_t y0 = std::max(entry.start_v - 1, 0),
                  y1 = std::min(entry.start_v + entry.v_size + 1, h);
    for (int32_t y = y0; y < y1; ++y) {
      if (x1 > x0)
        std::memset(&out[(size_t(y) * w + x0) * 4], 0, size_t(x1 - x0) * 4);
    }
    if (entry.v_size <= 0 || entry.letter < 0 || size_t(entry.letter) >= letters.size())
      continue;
    const LetterPicture& letter = letters[size_t(entry.letter)];
    for (int32_t r = 0; r < entry.v_size; ++r) {
      // Copies letter.width pixels a row, not u_size, without clipping: the cell must lie inside
      // the page and the letter must hold v_size rows.
      std::memcpy(&out[(size_t(entry.start_v + r) * w + entry.start_u) * 4],
                  &letter.pixels[size_t(r) * letter.width * 4], size_t(letter.width) * 4);
    }
  }
}

void WriteBmp(const std::filesystem::path& path, const std::vector<uint8_t>& rgba, int32_t width,
              int32_t height) {
  std::string head;
  head += "BM";
  PutLe(head, uint32_t(width) * uint32_t(height) * 4u + 54u, 4);
  PutLe(head, 0, 4);
  PutLe(head, 54, 4);
  PutLe(head, 40, 4);
  PutLe(head, uint32_t(width), 4);
  // A negative BMP height means rows run top first, as they do in rgba.
  PutLe(head, 0u - uint32_t(height), 4);
  PutLe(head, 1, 2);
  PutLe(head, 32, 2);
  head.append(24, '\0');
  std::vector<uint8_t> pixels = rgba;
  // 32-bit BMP pixels are stored blue first, so red and blue change places in a copy.
  for (size_t i = 0; i + 3 < pixels.size(); i += 4)
    std::swap(pixels[i], pixels[i + 2]);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file)
    return;
  file.write(head.data(), std::streamsize(head.size()));
  file.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
}

}  // namespace qel::cyrillic
