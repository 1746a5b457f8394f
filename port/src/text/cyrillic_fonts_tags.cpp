// The Scaleform font movie split into tags, and its font tags (75) and atlas tag (1002) read and
// written back; everything else is carried through unchanged.
#include <cstring>

#include "text/cyrillic_fonts_internal.h"

namespace qel::cyrillic {
namespace {

// Puts the value together low byte first, so p may have any alignment. Neither this nor U32 checks
// bounds: callers compare sizes beforehand.
uint32_t U16(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}
uint32_t U32(const uint8_t* p) {
  return U16(p) | (U16(p + 2) << 16);
}
void AppendU16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Bytes taken by a packed SWF rectangle, told from its first byte alone: the top five bits are a
// field width n, and 5 + 4n bits are rounded up to whole bytes. The shift by one yields 4n plus at
// most 3, too little to change the result. For 0x78, n is 15 and 65 bits take (60 + 12) >> 3 = 9
// bytes; for 0 the answer is 1.
size_t RectBytes(uint8_t first) {
  return static_cast<size_t>(((first >> 1) + 12) >> 3);
}

}  // namespace

void AppendU32(Bytes& out, uint32_t value) {
  AppendU16(out, value & 0xFFFF);
  AppendU16(out, value >> 16);
}

std::optional<FontMovie> ReadMovie(const uint8_t* data, size_t size) {
  if (!data || size < 16 || std::memcmp(data, "GFX", 3) != 0)
    return std::nullopt;
  // The frame rectangle starts at byte 8, with eight fixed bytes before it and four after. The
  // size test above makes data[8] readable.
  const size_t header = 12 + RectBytes(data[8]);
  if (header > size)
    return std::nullopt;
  FontMovie movie;
  movie.header.assign(data, data + header);
  size_t at = header;
  while (size - at >= 2) {
    const uint32_t word = U16(data + at);
    uint64_t length = word & 63;
    size_t head = 2;
    // The word holds the tag code above six bits of length, and 63 in those bits means that the
    // real length follows in four bytes. 0x12FF is thus code 75 in the long form.
    if (length == 63) {
      if (size - at < 6)
        return std::nullopt;
      length = U32(data + at + 2);
      head = 6;
    }
    if (length > size - at - head)
      return std::nullopt;
    MovieTag tag;
    tag.code = static_cast<uint16_t>(word >> 6);
    tag.body.assign(data + at + head, data + at + head + length);
    at += head + static_cast<size_t>(length);
    movie.tags.push_back(std::move(tag));
    // The end tag, code 0, is stored before the loop stops, so WriteMovie puts it out again. A
    // movie that runs out without one is accepted too.
    if (movie.tags.back().code == 0)
      break;
  }
  return movie;
}

std::optional<MovieFont> ReadFontTag(const MovieTag& tag, size_t index) {
  const Bytes& b = tag.body;
  const size_t n_body = b.size();
  if (n_body < 7)
    return std::nullopt;
  MovieFont font;
  font.tag_index = index;
  font.font_id = static_cast<uint16_t>(U16(&b[0]));
  font.flags = b[2];
  const size_t name_length = b[4];
  // Only fonts with layout data (0x80) and two-byte character codes (0x04) are taken. The 7 is the
  // five bytes before the name and the two of the glyph count after it.
  if (n_body < name_length + 7 || (font.flags & 0x80) == 0 || (font.flags & 0x04) == 0)
    return std::nullopt;
  if (name_length > 0)
    font.name.assign(reinterpret_cast<const char*>(&b[5]), name_length - 1);
  font.prefix.assign(b.begin(), b.begin() + static_cast<ptrdiff_t>(5 + name_length));
  const size_t count = U16(&b[5 + name_length]);
  const size_t w = (font.flags & 0x08) ? 4 : 2;
  const size_t offsets = 7 + name_length;
  if (n_body < offsets + 2 * w)
    return std::nullopt;
  const uint32_t first = w == 4 ? U32(&b[offsets]) : U16(&b[offsets]);
  const uint32_t second = w == 4 ? U32(&b[offsets + w]) : U16(&b[offsets + w]);
  // The offset table has to be just two entries, 0 and its own size: 4 with two-byte offsets, 8
  // with four-byte ones. The codes then follow at once; after a 6-byte name and two-byte offsets
  // they begin at 13 + 4 = 17.
  if (first != 0 || second != 2 * w)
    return std::nullopt;
  font.offsets.assign(b.begin() + static_cast<ptrdiff_t>(offsets),
                      b.begin() + static_cast<ptrdiff_t>(offsets + 2 * w));
  const size_t table = offsets + 2 * w;
  if (n_body < table + 4 * count + 6)
    return std::nullopt;
  size_t at = table;
  font.codes.reserve(count);
  for (size_t i = 0; i < count; ++i, at += 2)
    font.codes.push_back(static_cast<uint16_t>(U16(&b[at])));
  font.ascent = static_cast<uint16_t>(U16(&b[at]));
  font.descent = static_cast<uint16_t>(U16(&b[at + 2]));
  font.leading = static_cast<uint16_t>(U16(&b[at + 4]));
  at += 6;
  font.advances.reserve(count);
  for (size_t i = 0; i < count; ++i, at += 2)
    font.advances.push_back(static_cast<int16_t>(U16(&b[at])));
  const size_t bounds = at;
  // Rectangles vary in size, so the start of the tail is found only by walking them one by one.
  for (size_t i = 0; i < count; ++i) {
    if (at >= n_body)
      return std::nullopt;
    const size_t rect = RectBytes(b[at]);
    if (rect > n_body - at)
      return std::nullopt;
    at += rect;
  }
  font.bounds.assign(b.begin() + static_cast<ptrdiff_t>(bounds),
                     b.begin() + static_cast<ptrdiff_t>(at));
  font.tail.assign(b.begin() + static_cast<ptrdiff_t>(at), b.end());
  return font;
}

std::optional<TextureTag> ReadTextureTag(const MovieTag& tag, size_t index) {
  const Bytes& b = tag.body;
  const size_t n_body = b.size();
  if (n_body < 7)
    return std::nullopt;
  const size_t f = b[6];
  if (n_body < f + 16)
    return std::nullopt;
  TextureTag texture;
  texture.tag_index = index;
  texture.prefix.assign(b.begin(), b.begin() + static_cast<ptrdiff_t>(7 + f));
  texture.width = static_cast<uint16_t>(U16(&b[7 + f]));
  texture.height = static_cast<uint16_t>(U16(&b[9 + f]));
  texture.pad_pixels = b[11 + f];
  texture.extra16 = static_cast<uint16_t>(U16(&b[12 + f]));
  const size_t g = U16(&b[14 + f]);
  // Each glyph takes six floats, 24 bytes, and the font count two more, on top of the 16 + f bytes
  // before them.
  if (n_body < f + 24 * g + 18)
    return std::nullopt;
  size_t at = 16 + f;
  texture.glyphs.resize(g);
  for (AtlasGlyph& glyph : texture.glyphs) {
    float* fields[6] = {&glyph.left,   &glyph.top,      &glyph.right,
                        &glyph.bottom, &glyph.origin_u, &glyph.origin_v};
    for (float* field : fields) {
      const uint32_t bits = U32(&b[at]);
      std::memcpy(field, &bits, 4);
      at += 4;
    }
  }
  const size_t m = U16(&b[at]);
  at += 2;
  texture.fonts.resize(m);
  for (FontLinks& links : texture.fonts) {
    if (n_body - at < 4)
      return std::nullopt;
    links.font_id = static_cast<uint16_t>(U16(&b[at]));
    const size_t k = U16(&b[at + 2]);
    at += 4;
    if ((n_body - at) / 4 < k)
      return std::nullopt;
    links.links.resize(k);
    for (GlyphLink& link : links.links) {
      link.glyph = static_cast<uint16_t>(U16(&b[at]));
      link.atlas_glyph = static_cast<uint16_t>(U16(&b[at + 2]));
      at += 4;
    }
  }
  // Leftover bytes are refused because WriteTextureTag has nothing to write them from, and they
  // would be lost.
  if (at != n_body)
    return std::nullopt;
  return texture;
}

Bytes WriteFontTag(const MovieFont& font) {
  Bytes out = font.prefix;
  // The one count serves both codes and advances when the tag is read again, so the two lists must
  // be equally long.
  AppendU16(out, static_cast<uint32_t>(font.codes.size()));
  out.insert(out.end(), font.offsets.begin(), font.offsets.end());
  for (uint16_t code : font.codes)
    AppendU16(out, code);
  AppendU16(out, font.ascent);
  AppendU16(out, font.descent);
  AppendU16(out, font.leading);
  for (int16_t advance : font.advances)
    AppendU16(out, static_cast<uint16_t>(advance));
  out.insert(out.end(), font.bounds.begin(), font.bounds.end());
  // One zero byte for each added glyph: RectBytes(0) is 1, so a single zero byte is a whole, empty
  // rectangle. They go after the existing rectangles and before the tail, because a reader walks
  // one rectangle per code and takes the rest as tail.
  out.insert(out.end(), font.added, 0);
  out.insert(out.end(), font.tail.begin(), font.tail.end());
  return out;
}

Bytes WriteTextureTag(const TextureTag& tag) {
  Bytes out = tag.prefix;
  AppendU16(out, tag.width);
  AppendU16(out, tag.height);
  out.push_back(tag.pad_pixels);
  AppendU16(out, tag.extra16);
  AppendU16(out, static_cast<uint32_t>(tag.glyphs.size()));
  for (const AtlasGlyph& glyph : tag.glyphs) {
    for (float field :
         {glyph.left, glyph.top, glyph.right, glyph.bottom, glyph.origin_u, glyph.origin_v}) {
      uint32_t bits;
      std::memcpy(&bits, &field, 4);
      AppendU32(out, bits);
    }
  }
  AppendU16(out, static_cast<uint32_t>(tag.fonts.size()));
  for (const FontLinks& links : tag.fonts) {
    AppendU16(out, links.font_id);
    AppendU16(out, static_cast<uint32_t>(links.links.size()));
    for (const GlyphLink& link : links.links) {
      AppendU16(out, link.glyph);
      AppendU16(out, link.atlas_glyph);
    }
  }
  return out;
}

Bytes WriteMovie(const FontMovie& movie) {
  Bytes out = movie.header;
  for (const MovieTag& tag : movie.tags) {
    const size_t length = tag.body.size();
    // 63 marks the long form, so the short form ends at 62. Font and atlas tags get the long form
    // at any length.
    if (length > 62 || tag.code == kFontTagCode || tag.code == kAtlasTagCode) {
      AppendU16(out, (uint32_t{tag.code} << 6) | 63);
      AppendU32(out, static_cast<uint32_t>(length));
    } else {
      AppendU16(out, (uint32_t{tag.code} << 6) | static_cast<uint32_t>(length));
    }
    out.insert(out.end(), tag.body.begin(), tag.body.end());
  }
  // Bytes 4 to 7 hold the length of the whole movie, low byte first. It is known only once the
  // tags are out, so it is filled in last.
  if (out.size() >= 8) {
    const uint32_t total = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
      out[4 + i] = static_cast<uint8_t>(total >> (8 * i));
  }
  return out;
}

}  // namespace qel::cyrillic
