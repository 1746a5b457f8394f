/*
 * Converts texture pages between rows of RGBA pixels and DXT5 blocks that are stored in tiled
 * order with the bytes of their 16-bit words swapped. Decoding walks the page in blocks of 4 by 4
 * pixels, works out where each is stored and unpacks it to floats from 0 to 1. Patching makes the
 * same walk over an edited 8-bit copy, compares it with the decoded page and encodes only the
 * blocks that differ. Both directions share one address calculation that depends on the page
 * width, so a page must be patched at the width it was decoded with.
 */
#include "text/ue3_fonts_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qel::cyrillic {
namespace {

// A 16-bit word of a stored block: its two bytes are swapped, so the high byte comes first.
uint32_t Swapped16(const uint8_t* b, int at) {
  return (uint32_t{b[at]} << 8) | uint32_t{b[at + 1]};
}

// The 48 alpha index bits of a stored block.
uint64_t AlphaBits(const uint8_t* b) {
  return uint64_t{Swapped16(b, 2)} | (uint64_t{Swapped16(b, 4)} << 16) |
         (uint64_t{Swapped16(b, 6)} << 32);
}

// out holds one target per pixel, row by row; a null target is skipped.
void DecodeBlock(const uint8_t* b, float* out[16]) {
  // The swap puts the first alpha end point in byte 1 and the second in byte 0.
  const uint32_t e0 = b[1], e1 = b[0];
  uint32_t a[8] = {e0, e1};
  // The order of the end points picks the table. 255 and 0 give six steps between them, the first
  // (6 * 255) / 7 = 218; 0 and 255 give four steps, the first 51, plus fixed entries of 0 and 255.
  if (e0 > e1) {
    for (uint32_t j = 2; j < 8; ++j)
      a[j] = ((8 - j) * e0 + (j - 1) * e1) / 7;
  } else {
    for (uint32_t j = 2; j < 6; ++j)
      a[j] = ((6 - j) * e0 + (j - 1) * e1) / 5;
    a[6] = 0;
    a[7] = 255;
  }
  const uint32_t c0 = (uint32_t{b[8]} << 8) | b[9];
  const uint32_t c1 = (uint32_t{b[10]} << 8) | b[11];
  auto expand = [](uint32_t c, float* rgb) {
    rgb[0] = static_cast<float>(c >> 11) / 31.0f;
    rgb[1] = static_cast<float>((c >> 5) & 63) / 63.0f;
    rgb[2] = static_cast<float>(c & 31) / 31.0f;
  };
  float p[4][3];
  expand(c0, p[0]);
  expand(c1, p[1]);
  for (int c = 0; c < 3; ++c) {
    // DXT5 has four colours whichever end point is larger, so the two are not compared here.
    p[2][c] = (2.0f * p[0][c] + p[1][c]) / 3.0f;
    p[3][c] = (p[0][c] + 2.0f * p[1][c]) / 3.0f;
  }
  const uint64_t alpha_bits = AlphaBits(b);
  const uint32_t colour_bits = Swapped16(b, 12) | (Swapped16(b, 14) << 16);
  for (int k = 0; k < 16; ++k) {
    if (!out[k])
      continue;
    const uint32_t ci = (colour_bits >> (2 * k)) & 3;
    out[k][0] = p[ci][0];
    out[k][1] = p[ci][1];
    out[k][2] = p[ci][2];
    out[k][3] = static_cast<float>(a[(alpha_bits >> (3 * k)) & 7]) / 255.0f;
  }
}

// Adding 127 rounds to the nearest step instead of down: a red of 128 gives 4095 / 255 = 16 of 31.
uint32_t To565(const uint8_t* p) {
  return (((31u * p[0] + 127) / 255) << 11) | (((63u * p[1] + 127) / 255) << 5) |
         ((31u * p[2] + 127) / 255);
}

void Put16Swapped(uint8_t* b, int at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

}  // namespace

// Gives the byte offset of block (x, y). The width is rounded up to whole tiles of 32 blocks, each
// 16384 bytes; within a tile the low bits of x and y are interleaved. Block (1, 0) is at 32, (0,
// 1) at 16 and (32, 0) at 16384.
uint32_t TiledBlockOffset(uint32_t x, uint32_t y, uint32_t width_blocks) {
  const uint32_t tiles = (width_blocks + 31) >> 5;
  const uint32_t macro = ((y >> 5) * tiles + (x >> 5)) << 11;
  return ((macro | ((y & 12) << 7)) << 3) | ((y & 16) << 7) |
         ((((x >> 3) + ((y >> 2) & 2)) & 3) << 6) | ((y & 2) << 9) | ((x & 6) << 7) |
         ((y & 1) << 4) | ((x & 1) << 5);
}

Image DecodePage(std::string_view data, int32_t size_x, int32_t size_y) {
  Image image;
  if (size_x <= 0 || size_y <= 0)
    return image;
  image.width = size_x;
  image.height = size_y;
  image.pixels.assign(static_cast<size_t>(size_x) * static_cast<size_t>(size_y) * 4, 0.0f);
  if (size_x < 4 || size_y < 4)
    return image;
  // Only whole blocks are decoded: a page 10 pixels wide fills 8 columns and leaves the last two
  // transparent.
  const uint32_t bw = static_cast<uint32_t>(size_x) / 4, bh = static_cast<uint32_t>(size_y) / 4;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (uint32_t y = 0; y < bh; ++y) {
    for (uint32_t x = 0; x < bw; ++x) {
      const uint64_t at = TiledBlockOffset(x, y, bw);
      // A block beyond the data is left transparent and the rest of the page still decodes.
      if (at + 16 > data.size())
        continue;
      float* out[16];
      for (int k = 0; k < 16; ++k) {
        const size_t px = 4 * x + (k & 3), py = 4 * y + k / 4;
        out[k] = &image.pixels[(py * static_cast<size_t>(size_x) + px) * 4];
      }
      DecodeBlock(bytes + at, out);
    }
  }
  return image;
}

std::array<uint8_t, 16> EncodeBlock(const uint8_t* rgba) {
  std::array<uint8_t, 16> b = {};
  uint32_t amax = 0, amin = 255;
  for (int k = 0; k < 16; ++k) {
    amax = std::max<uint32_t>(amax, rgba[4 * k + 3]);
    amin = std::min<uint32_t>(amin, rgba[4 * k + 3]);
  }
  // With the larger alpha as first end point, DecodeBlock uses its table of eight levels. When the
  // two are equal it uses the other table, but the index search then gives 0 for each pixel, which
  // is the right alpha in both.
  b[0] = static_cast<uint8_t>(amin);
  b[1] = static_cast<uint8_t>(amax);
  int32_t a[8] = {static_cast<int32_t>(amax), static_cast<int32_t>(amin)};
  for (uint32_t j = 2; j < 8; ++j)
    a[j] = static_cast<int32_t>(((8 - j) * amax + (j - 1) * amin) / 7);
  uint64_t alpha_bits = 0;
  for (int k = 0; k < 16; ++k) {
    const int32_t v = rgba[4 * k + 3];
    uint32_t index = std::abs(a[1] - v) < std::abs(a[0] - v) ? 1 : 0;
    for (uint32_t j = 2; j < 8; ++j) {
      if (std::abs(a[j] - v) < std::abs(a[index] - v))
        index = j;
    }
    alpha_bits |= uint64_t{index} << (3 * k);
  }
  Put16Swapped(b.data(), 2, static_cast<uint32_t>(alpha_bits));
  Put16Swapped(b.data(), 4, static_cast<uint32_t>(alpha_bits >> 16));
  Put16Swapped(b.data(), 6, static_cast<uint32_t>(alpha_bits >> 32));

  // The colour end points are the darkest and brightest pixels by a weighted sum that favours
  // green. Fully transparent pixels are left out, since their colour does not show and would widen
  // the range.
  int lo = -1, hi = -1;
  uint32_t lo_key = 0, hi_key = 0;
  for (int k = 0; k < 16; ++k) {
    const uint8_t* p = rgba + 4 * k;
    if (p[3] == 0)
      continue;
    const uint32_t key = 2u * p[0] + 5u * p[1] + p[2];
    if (lo < 0 || key < lo_key) {
      lo = k;
      lo_key = key;
    }
    if (hi < 0 || key > hi_key) {
      hi = k;
      hi_key = key;
    }
  }
  uint32_t e0 = lo < 0 ? 0 : To565(rgba + 4 * lo);
  uint32_t e1 = hi < 0 ? 0 : To565(rgba + 4 * hi);
  uint32_t c0 = std::max(e0, e1), c1 = std::min(e0, e1);
  // Keeps c0 above c1 even in a block of one colour. Black, or a block with no visible pixel, gets
  // 1 and 0, and black pixels then pick index 1, which is exact.
  if (c0 == c1) {
    if (c0 == 0) {
      c0 = 1;
      c1 = 0;
    } else {
      c1 = c0 - 1;
    }
  }
  b[8] = static_cast<uint8_t>(c0 >> 8);
  b[9] = static_cast<uint8_t>(c0);
  b[10] = static_cast<uint8_t>(c1 >> 8);
  b[11] = static_cast<uint8_t>(c1);
  auto expand = [](uint32_t c, int32_t* rgb) {
    rgb[0] = static_cast<int32_t>(255 * (c >> 11) / 31);
    rgb[1] = static_cast<int32_t>(255 * ((c >> 5) & 63) / 63);
    rgb[2] = static_cast<int32_t>(255 * (c & 31) / 31);
  };
  int32_t P[4][3];
  expand(c0, P[0]);
  expand(c1, P[1]);
  for (int c = 0; c < 3; ++c) {
    P[2][c] = (2 * P[0][c] + P[1][c]) / 3;
    P[3][c] = (P[0][c] + 2 * P[1][c]) / 3;
  }
  uint32_t colour_bits = 0;
  for (int k = 0; k < 16; ++k) {
    int32_t d[4];
    for (int i = 0; i < 4; ++i) {
      d[i] = 0;
      for (int c = 0; c < 3; ++c) {
        const int32_t e = P[i][c] - rgba[4 * k + c];
        d[i] += e * e;
      }
    }
    uint32_t index = 0;
    // The comparisons are strict, so equal distances go to the lowest index.
    if (d[3] < std::min({d[0], d[1], d[2]}))
      index = 3;
    else if (d[2] < std::min(d[0], d[1]))
      index = 2;
    else if (d[1] < d[0])
      index = 1;
    colour_bits |= index << (2 * k);
  }
  Put16Swapped(b.data(), 12, colour_bits);
  Put16Swapped(b.data(), 14, colour_bits >> 16);
  return b;
}

// page is the page as decoded and rgba the wanted pixels at the same size; data_offset is where
// the page's bytes start in the package. Returns the number of blocks rewritten.
uint32_t PatchPage(std::string& package, const Image& page, const std::vector<uint8_t>& rgba,
                   uint64_t data_offset, uint64_t data_size) {
  const int32_t w = page.width, h = page.height;
  if (w < 4 || h < 4 || page.pixels.size() < static_cast<size_t>(w) * h * 4 ||
      rgba.size() < static_cast<size_t>(w) * h * 4) {
    return 0;
  }
  const uint32_t bw = static_cast<uint32_t>(w) / 4, bh = static_cast<uint32_t>(h) / 4;
  uint32_t written = 0;
  uint8_t block[64];
  for (uint32_t y = 0; y < bh; ++y) {
    for (uint32_t x = 0; x < bw; ++x) {
      bool changed = false;
      for (int k = 0; k < 16; ++k) {
        const size_t i = ((4 * y + k / 4) * static_cast<size_t>(w) + 4 * x + (k & 3)) * 4;
        const float* old = &page.pixels[i];
        const uint8_t* now = &rgba[i];
        std::copy(now, now + 4, block + 4 * k);
        // The margin of 1.5 steps out of 255 keeps rounding from counting as a change: an old
        // 127.5 against a new 128 differs by only 0.5.
        if (std::fabs(255.0f * old[3] - now[3]) > 1.5f) {
          // Colour is compared only where the old pixel was visible, as a change under zero alpha
          // cannot be seen.
          changed = true;
        } else if (old[3] > 0.0f) {
          for (int c = 0; c < 3; ++c)
            changed = changed || std::fabs(255.0f * old[c] - now[c]) > 1.5f;
        }
      }
      // Encoding loses detail, so an unchanged block keeps its stored bytes instead of being
      // encoded again.
      if (!changed)
        continue;
      const uint64_t at = TiledBlockOffset(x, y, bw);
      // A block that would end outside the page's data or the package is skipped and not counted.
      if (at + 16 > data_size || data_offset + at + 16 > package.size())
        continue;
      const std::array<uint8_t, 16> encoded = EncodeBlock(block);
      // Replaces 16 bytes with 16, so no other offset in the package moves.
      std::copy(encoded.begin(), encoded.end(), package.begin() + (data_offset + at));
      ++written;
    }
  }
  return written;
}

}  // namespace qel::cyrillic
