/*
 * Builds a big-endian package holding two font movies, each with its atlas texture, and looks up
 * exports in such packages. Letters drawn with GDI go into an alpha atlas, and a little-endian
 * movie describes the fonts and their places in it. Both are wrapped as exports, after which sizes
 * fix the layout and absolute offsets are filled in. The result is given plain and, if asked for,
 * with its body cut into compressed chunks; both forms share the same head.
 */
#include "support/font_package.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "gpu/textures/texture_rows.h"
#include "support/game_tree.h"

namespace qel::test {
namespace {

void Be32(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; --i)
    out.push_back(static_cast<char>(v >> (8 * i)));
}
void SetBe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// Gives 0 for a word that would cross the end of the package.
uint32_t GetBe32(const std::string& s, size_t at) {
  if (at + 4 > s.size())
    return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
// Keeps the low 16 bits only. The movie's numbers are little-endian, unlike the package's words
// around it.
void Le16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}
void Le32(std::string& out, uint32_t v) {
  Le16(out, v & 0xFFFF);
  Le16(out, v >> 16);
}
// Copies the float's bit pattern, so the value is stored exactly.
void LeFloat(std::string& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  Le32(out, bits);
}

struct Glyph {
  int32_t width = 0, height = 0;  // the black box
  int32_t origin_x = 0, origin_y = 0;
  int32_t advance = 0;
  std::vector<uint8_t> alpha;
};

// A letter of Liberation Sans (GDI's "Arial") at em pixels, alpha 0..255.
Glyph DrawLetter(HDC dc, char16_t code) {
  Glyph g;
  MAT2 identity = {};
  identity.eM11.value = 1;
  identity.eM22.value = 1;
  GLYPHMETRICS metrics = {};
  // The first call only asks for the size. On failure the glyph stays empty, with advance 0.
  const DWORD size = GetGlyphOutlineW(dc, code, GGO_GRAY8_BITMAP, &metrics, 0, nullptr, &identity);
  if (size == GDI_ERROR)
    return g;
  std::vector<uint8_t> levels(std::max<DWORD>(size, 1));
  GetGlyphOutlineW(dc, code, GGO_GRAY8_BITMAP, &metrics, static_cast<DWORD>(levels.size()),
                   levels.data(), &identity);
  // Set before the return for blanks, so that a space keeps its width.
  g.advance = metrics.gmCellIncX;
  if (size == 0)
    return g;
  g.width = static_cast<int32_t>(metrics.gmBlackBoxX);
  g.height = static_cast<int32_t>(metrics.gmBlackBoxY);
  g.origin_x = metrics.gmptGlyphOrigin.x;
  g.origin_y = metrics.gmptGlyphOrigin.y;
  // Bitmap rows are padded to four bytes: 5 pixels take 8. The levels run from 0 to 64 and are
  // scaled to 255 below, level 32 becoming 127.
  const int32_t pitch = (g.width + 3) & ~3;
  g.alpha.resize(static_cast<size_t>(g.width) * g.height);
  for (int32_t y = 0; y < g.height; ++y) {
    for (int32_t x = 0; x < g.width; ++x)
      g.alpha[y * g.width + x] =
          static_cast<uint8_t>(std::min(255, levels[y * pitch + x] * 255 / 64));
  }
  return g;
}

// One DXT5 alpha block of our own: the two extremes as endpoints, each pixel the nearest of the
// eight-value palette; the colour half white.
void AlphaBlock(const uint8_t alpha[16], uint8_t out[16]) {
  // The larger endpoint comes first because DXT5 uses the palette of eight interpolated values
  // only when the first exceeds the second.
  const int a0 = *std::max_element(alpha, alpha + 16);
  const int a1 = *std::min_element(alpha, alpha + 16);
  int palette[8] = {a0, a1};
  // Integer steps from a0 towards a1: for 255 and 0 the first is 6 * 255 / 7 = 218.
  for (int j = 1; j <= 6; ++j)
    palette[j + 1] = ((7 - j) * a0 + j * a1) / 7;
  uint64_t bits = 0;
  // A block of one value skips the search; its zero indices all pick a0.
  for (int k = 0; k < 16 && a0 != a1; ++k) {
    int best = 0;
    for (int j = 1; j < 8; ++j) {
      // The strict comparison leaves a tie with the lower index.
      if (std::abs(palette[j] - alpha[k]) < std::abs(palette[best] - alpha[k]))
        best = j;
    }
    // Three bits a pixel, the first pixel lowest, so pixel 5 starts at bit 15. The 48 bits go out
    // as six bytes, low byte first.
    bits |= uint64_t(best) << (3 * k);
  }
  out[0] = static_cast<uint8_t>(a0);
  out[1] = static_cast<uint8_t>(a1);
  for (int i = 0; i < 6; ++i)
    out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
  // Both colour endpoints are white and the indices zero, so the letter's shape lives in the alpha
  // alone.
  std::memset(out + 8, 0xFF, 4);
  std::memset(out + 12, 0, 4);
}

// The atlas stored as the console had it: tiled order, every 16-bit word byte-swapped.
std::string StoreAtlas(const std::vector<uint8_t>& alpha, uint32_t size) {
  const uint32_t blocks = size / 4;
  std::string out(size_t{blocks} * blocks * 16, '\0');
  // Rounded up to whole tiles of 32 blocks: 20 blocks would give a pitch of 32.
  const uint32_t pitch = (blocks + 31) & ~31u;
  for (uint32_t by = 0; by < blocks; ++by) {
    for (uint32_t bx = 0; bx < blocks; ++bx) {
      uint8_t pixels[16], block[16];
      // k counts the block's pixels row by row: k = 6 is column 2 of row 1.
      for (int k = 0; k < 16; ++k)
        pixels[k] = alpha[(4 * by + k / 4) * size + 4 * bx + (k & 3)];
      AlphaBlock(pixels, block);
      const uint32_t at = qel::gpu::TiledOffset2D(bx, by, pitch, 4);
      for (int i = 0; i < 16; i += 2) {
        out[at + i] = static_cast<char>(block[i + 1]);
        out[at + i + 1] = static_cast<char>(block[i]);
      }
    }
  }
  return out;
}

struct Names {
  std::vector<std::string> list;
  // Returns the name's position, appending it on first use. Positions never change, so an index
  // may be written before the table is complete.
  uint32_t operator()(const std::string& name) {
    auto it = std::find(list.begin(), list.end(), name);
    if (it != list.end())
      return static_cast<uint32_t>(it - list.begin());
    list.push_back(name);
    return static_cast<uint32_t>(list.size() - 1);
  }
};

struct Movie {
  std::string gfx;
  std::string atlas;  // stored texture bytes
};

// A movie's fonts drawn into one atlas; equal codes of the movie's fonts share an atlas glyph.
Movie BuildMovie(const std::vector<MovieFontSpec>& fonts, int32_t em, const FontPackageSpec& spec) {
  const uint32_t size = spec.atlas_size;
  const int32_t p = spec.pad_pixels;
  HDC dc = CreateCompatibleDC(HDC{});
  HFONT font =
      CreateFontW(-em, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                  CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Arial");
  HGDIOBJ old = SelectObject(dc, font);
  // The atlas is addressed as size rows of size bytes. The spec must choose it large enough for
  // all the shelves of letters at this em.
  std::vector<uint8_t> alpha(size_t{size} * size, 0);
  std::string glyphs;
  uint32_t glyph_count = 0;
  // Both maps are filled at a code's first appearance. The movie's fonts are drawn with one GDI
  // font at one em, so a later font can use the same glyph and advance.
  std::map<char16_t, uint16_t> atlas_of;
  std::map<char16_t, int32_t> advance_of;
  int32_t x = 0, y = 0, shelf = 0;
  for (const MovieFontSpec& f : fonts) {
    for (char16_t code : f.codes) {
      if (atlas_of.count(code))
        continue;
      const Glyph g = DrawLetter(dc, code);
      // Advances are stored in 1024ths of the em: 16 pixels at em 32 give 512.
      advance_of[code] = g.advance * 1024 / em;
      // The padding goes on both sides: ink 10 wide with a padding of 4 takes 18. A blank counts
      // as one pixel, so it still gets a rectangle.
      const int32_t w = std::max(g.width, 1) + 2 * p, h = std::max(g.height, 1) + 2 * p;
      // Starts a new shelf below the tallest letter of the last one, with four rows between.
      if (x + w > static_cast<int32_t>(size)) {
        x = 0;
        y += shelf + 4;
        shelf = 0;
      }
      for (int32_t r = 0; r < g.height; ++r) {
        for (int32_t c = 0; c < g.width; ++c)
          alpha[(y + p + r) * size + x + p + c] = g.alpha[r * g.width + c];
      }
      const float W = static_cast<float>(size);
      // Six floats a glyph, as fractions of the atlas size: the padded rectangle, then the pen's
      // origin on the baseline. With x = 0, padding 4 and origin_x 1 the origin lies at column 3.
      LeFloat(glyphs, x / W);
      LeFloat(glyphs, y / W);
      LeFloat(glyphs, (x + w) / W);
      LeFloat(glyphs, (y + h) / W);
      LeFloat(glyphs, (x + p - g.origin_x) / W);
      LeFloat(glyphs, (y + p + g.origin_y) / W);
      // The index is the place of the six floats just written, so the two must advance together.
      atlas_of[code] = static_cast<uint16_t>(glyph_count++);
      // Moves to the next multiple of four beyond the letter: width 18 advances 20, and width 20
      // advances 24. Neighbours on a shelf therefore never share a 4 by 4 block.
      x += (w + 4) & ~3;
      shelf = std::max(shelf, h);
    }
  }
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);

  std::string tags;
  // A tag's head holds the code above six bits of length: code 9 with 3 bytes is 0x243. Length 63
  // marks the long form, where a 32-bit length follows; bodies of 63 bytes or more need it, and
  // long_head forces it for shorter ones.
  auto tag = [&](uint32_t code, const std::string& body, bool long_head) {
    if (long_head || body.size() >= 63) {
      Le16(tags, (code << 6) | 63);
      Le32(tags, static_cast<uint32_t>(body.size()));
    } else {
      Le16(tags, (code << 6) | static_cast<uint32_t>(body.size()));
    }
    tags += body;
  };
  tag(9, std::string("\x10\x20\x30", 3), false);  // a background colour, carried through
  for (const MovieFontSpec& f : fonts) {
    std::string body;
    Le16(body, f.font_id);
    // The flags announce layout data and two-byte codes, both written below; 0x08 must agree with
    // the offset width chosen further down.
    body.push_back(static_cast<char>(0x84 | (f.wide_offsets ? 0x08 : 0)));
    body.push_back(1);  // language
    body.push_back(static_cast<char>(f.name.size() + 1));
    body += f.name;
    body.push_back('\0');
    Le16(body, static_cast<uint32_t>(f.codes.size()));
    const uint32_t w = f.wide_offsets ? 4 : 2;
    // Two offset words are written however many codes there are: 0, then the size of the two
    // words, 4 bytes or 8 when wide. No outlines follow, as the letters' shapes are in the atlas.
    for (uint32_t word : {0u, 2 * w}) {
      if (w == 4)
        Le32(body, word);
      else
        Le16(body, word);
    }
    // A code's place in this list is its glyph index. The advances, the bounds and the atlas tag's
    // pairs follow the same order.
    for (char16_t code : f.codes)
      Le16(body, code);
    Le16(body, 900);  // ascent
    Le16(body, 220);  // descent
    Le16(body, 40);   // leading
    for (char16_t code : f.codes)
      Le16(body, static_cast<uint32_t>(advance_of[code]));
    // Bounds: RECTs of field width 0 (one byte) and 2 (two bytes) in turn.
    for (size_t i = 0; i < f.codes.size(); ++i)
      body += i % 2 ? std::string("\x10\x00", 2) : std::string(1, '\0');
    Le16(body, 0);  // no kerning
    tag(75, body, true);
  }
  std::string atlas_tag("\x01\x00\x02\x00\x00\x00", 6);
  atlas_tag.push_back(3);
  atlas_tag += "tex";
  Le16(atlas_tag, size);
  Le16(atlas_tag, size);
  atlas_tag.push_back(static_cast<char>(p));
  Le16(atlas_tag, 0x1234);
  Le16(atlas_tag, glyph_count);
  atlas_tag += glyphs;
  Le16(atlas_tag, static_cast<uint32_t>(fonts.size()));
  for (const MovieFontSpec& f : fonts) {
    Le16(atlas_tag, f.font_id);
    Le16(atlas_tag, static_cast<uint32_t>(f.codes.size()));
    // Pairs each glyph index of the font with its atlas glyph; fonts with the same code name the
    // same atlas glyph.
    for (size_t i = 0; i < f.codes.size(); ++i) {
      Le16(atlas_tag, static_cast<uint32_t>(i));
      Le16(atlas_tag, atlas_of[f.codes[i]]);
    }
  }
  tag(1002, atlas_tag, true);
  tag(1, "", false);  // show frame
  // Tag 0 ends the movie.
  tag(0, "", false);

  Movie movie;
  movie.gfx = "GFX";
  movie.gfx.push_back(8);
  // Holds the place of the movie's length, which counts the head too and is written at byte 4 once
  // the tags are in.
  Le32(movie.gfx, 0);
  movie.gfx += std::string("\x78\x00\x05\x5F\x00\x00\x0F\xA0\x00", 9);  // a 9-byte RECT
  Le16(movie.gfx, 0x1E00);                                              // 30 frames a second
  Le16(movie.gfx, 1);
  movie.gfx += tags;
  const uint32_t length = static_cast<uint32_t>(movie.gfx.size());
  for (int i = 0; i < 4; ++i)
    movie.gfx[4 + i] = static_cast<char>(length >> (8 * i));
  movie.atlas = StoreAtlas(alpha, size);
  return movie;
}

// Both ends are included. last must lie below 0xFFFF, the greatest char16_t, for the loop to end.
std::u16string Range(char16_t first, char16_t last) {
  std::u16string s;
  for (char16_t c = first; c <= last; ++c)
    s += c;
  return s;
}

}  // namespace

FontPackageSpec DefaultFontPackageSpec() {
  FontPackageSpec spec;
  const std::u16string capitals = Range(u'A', u'Z') + Range(u'0', u'9') + u" .,!?-";
  spec.submit.push_back({"Submit", 3, capitals + u"\u00CB\u00C0", false});
  // The two united fonts have the same codes, so their movie's atlas holds each letter once; only
  // the second uses wide offsets.
  const std::u16string both = Range(u' ', u'~') + u"\u00CB\u00EB\u00C0";
  spec.united.push_back({"United Sans Cd Bd", 1, both, false});
  spec.united.push_back({"United Sans Cd Bd Shadow", 2, both, true});
  return spec;
}

FontPackageFile BuildFontPackageFile(const FontPackageSpec& spec) {
  Names names;
  // Entered first, so these names have fixed indices, with "None" at 0.
  for (const char* n : {"None", "IntProperty", "BoolProperty", "ArrayProperty", "SizeX", "SizeY",
                        "SRGB", "RawData", "Other"}) {
    names(n);
  }
  struct Export {
    std::string name;
    std::string data;  // serial data; offsets inside filled once placed
    bool texture = false;
    uint32_t bulk = 0;  // h of a texture
  };
  std::vector<Export> exports;
  exports.push_back({"Other", std::string(40, '\x5A')});
  // Adds two exports for a movie, the texture and then the movie itself. The texture's absolute
  // data offset stays zero until the layout is known.
  auto add_movie = [&](const std::string& name, const std::vector<MovieFontSpec>& fonts,
                       int32_t em) {
    const Movie movie = BuildMovie(fonts, em, spec);
    Export texture{name + "_F0", {}, true};
    std::string& t = texture.data;
    Be32(t, 0);
    for (const char* property : {"SizeX", "SizeY"}) {
      Be32(t, names(property));
      Be32(t, 0);
      Be32(t, names("IntProperty"));
      Be32(t, 0);
      Be32(t, 4);
      Be32(t, 0);
      Be32(t, spec.atlas_size);
    }
    Be32(t, names("SRGB"));
    Be32(t, 0);
    Be32(t, names("BoolProperty"));
    Be32(t, 0);
    Be32(t, 0);  // a bool's size field says 0; its value takes 4 bytes
    Be32(t, 0);
    Be32(t, 1);
    Be32(t, names("None"));
    Be32(t, 0);
    // Marks the start of the bulk header: its fourth word, at bulk + 12, is the offset, and the
    // atlas begins at bulk + 16.
    texture.bulk = static_cast<uint32_t>(t.size());
    Be32(t, 0);  // bulk flags
    Be32(t, static_cast<uint32_t>(movie.atlas.size()));
    Be32(t, static_cast<uint32_t>(movie.atlas.size()));
    Be32(t, 0);  // offset in file: set once placed
    t += movie.atlas;
    Be32(t, 1);  // mip count and such, carried through
    Be32(t, 0);
    Be32(t, spec.atlas_size);
    Be32(t, spec.atlas_size);
    exports.push_back(std::move(texture));

    Export m{name, {}};
    Be32(m.data, 0);
    Be32(m.data, names("RawData"));
    Be32(m.data, 0);
    Be32(m.data, names("ArrayProperty"));
    Be32(m.data, 0);
    // The array's size covers its four-byte count as well as the movie's bytes.
    Be32(m.data, static_cast<uint32_t>(movie.gfx.size() + 4));
    Be32(m.data, 0);
    Be32(m.data, static_cast<uint32_t>(movie.gfx.size()));
    m.data += movie.gfx;
    Be32(m.data, names("None"));
    Be32(m.data, 0);
    exports.push_back(std::move(m));
  };
  add_movie("Shared_Font_Submit", spec.submit, spec.submit_em);
  add_movie("Shared_Font_UnitedSans", spec.united, spec.united_em);
  // The exports' own names must be in the list before the table and its size are computed below.
  for (Export& e : exports)
    names(e.name);

  // The summary, chunk table, names and exports, then the exports' data (the chunked body).
  const std::string folder = "None";
  // The folder's size in bytes with its terminator: 5 for "None", or 10 as UTF-16.
  const uint32_t f = spec.utf16_folder ? 2 * static_cast<uint32_t>(folder.size() + 1)
                                       : static_cast<uint32_t>(folder.size() + 1);
  uint64_t body_size = 0;
  for (const Export& e : exports)
    body_size += e.data.size();
  // Rounds up: a body of 100000 bytes in chunks of 32768 makes 4. A package that is not compressed
  // has no chunk table entries.
  const uint32_t chunks =
      spec.compressed ? static_cast<uint32_t>((body_size + spec.chunk_bytes - 1) / spec.chunk_bytes)
                      : 0;
  std::string name_table;
  for (const std::string& n : names.list) {
    Be32(name_table, static_cast<uint32_t>(n.size() + 1));
    name_table += n;
    name_table.push_back('\0');
    Be32(name_table, 0);
    Be32(name_table, 0x00070010);
  }
  const uint32_t generations = 1;
  // The summary's fixed fields add up to 84 bytes. This sum must match what is appended to plain
  // below, because the name, export and body offsets all follow from it.
  const uint32_t summary = 84 + f + 12 * generations + 16 * chunks;
  const uint32_t name_offset = summary;
  const uint32_t export_offset = name_offset + static_cast<uint32_t>(name_table.size());
  const uint32_t body_offset = export_offset + 68 * static_cast<uint32_t>(exports.size());

  std::string plain;
  plain += "\x9E\x2A\x83\xC1";
  Be32(plain, 0x02C70024);  // versions
  Be32(plain, body_offset);
  if (spec.utf16_folder) {
    // Minus the number of characters with the terminator, -5 here; the sign marks UTF-16.
    Be32(plain, static_cast<uint32_t>(-static_cast<int32_t>(folder.size() + 1)));
    for (char c : folder) {
      plain.push_back(c);
      plain.push_back('\0');
    }
    plain.append(2, '\0');
  } else {
    Be32(plain, f);
    plain += folder;
    plain.push_back('\0');
  }
  Be32(plain, 0x06080009);  // flags: the two compression bits and others
  Be32(plain, static_cast<uint32_t>(names.list.size()));
  Be32(plain, name_offset);
  Be32(plain, static_cast<uint32_t>(exports.size()));
  Be32(plain, export_offset);
  plain.append(28, '\x11');
  Be32(plain, generations);
  Be32(plain, static_cast<uint32_t>(exports.size()));
  Be32(plain, static_cast<uint32_t>(names.list.size()));
  Be32(plain, 0);
  plain.append(8, '\x22');
  Be32(plain, 4);  // LZX
  Be32(plain, chunks);
  const size_t chunk_table = plain.size();
  plain.append(16 * size_t{chunks}, '\0');
  plain += name_table;
  uint32_t offset = body_offset;
  FontPackageFile result;
  // Places the exports one after another in list order, the order in which their data is appended
  // afterwards.
  for (Export& e : exports) {
    std::string entry(68, '\0');
    SetBe32(entry, 12, names(e.name));
    SetBe32(entry, 32, static_cast<uint32_t>(e.data.size()));
    SetBe32(entry, 36, offset);
    plain += entry;
    // Points at the atlas bytes within the whole package. It has to be set before the data is
    // copied into plain.
    if (e.texture)
      SetBe32(e.data, e.bulk + 12, offset + e.bulk + 16);
    result.export_offsets.emplace_back(e.name, offset);
    offset += static_cast<uint32_t>(e.data.size());
  }
  for (const Export& e : exports)
    plain += e.data;

  std::string file = plain.substr(0, body_offset);
  for (uint32_t c = 0; c < chunks; ++c) {
    const uint32_t start = body_offset + c * spec.chunk_bytes;
    // substr shortens the last part: with 100000 bytes in chunks of 32768 the fourth holds 1696.
    const std::string part = plain.substr(start, spec.chunk_bytes);
    const std::string container = BuildWholePackage(part);
    // An entry gives the part's offset and size in the plain package, then the container's in the
    // file. The file's size is read before the container is appended, so it is the container's
    // start.
    SetBe32(file, chunk_table + 16 * c, start);
    SetBe32(file, chunk_table + 16 * c + 4, static_cast<uint32_t>(part.size()));
    SetBe32(file, chunk_table + 16 * c + 8, static_cast<uint32_t>(file.size()));
    SetBe32(file, chunk_table + 16 * c + 12, static_cast<uint32_t>(container.size()));
    file += container;
  }
  if (!spec.compressed)
    file = plain;
  // The chunk table's values are part of the head that the reader copies.
  std::copy(file.begin(), file.begin() + body_offset, plain.begin());
  result.file = std::move(file);
  result.plain = std::move(plain);
  return result;
}

// Looks the export up by name in the plain head and returns the first match. When none is found,
// size and offset are left as they were.
bool FindPackageExport(const std::string& package, const std::string& name, uint32_t& size,
                       uint32_t& offset) {
  int32_t l = static_cast<int32_t>(GetBe32(package, 12));
  // A negative length counts two-byte units, so -5 means ten bytes; the fields after the folder
  // name shift by this amount.
  const uint32_t f = l >= 0 ? static_cast<uint32_t>(l) : static_cast<uint32_t>(-2 * l);
  const uint32_t name_count = GetBe32(package, 20 + f);
  uint32_t at = GetBe32(package, 24 + f);
  std::vector<std::string> names;
  // Stops when a length word would cross the package's end, which also keeps the start given to
  // substr in range.
  for (uint32_t i = 0; i < name_count && at + 4 <= package.size(); ++i) {
    const uint32_t n = GetBe32(package, at);
    // The stored length includes the terminator, which is dropped; a length of 0 gives an empty
    // name. Eight more bytes follow each name.
    names.push_back(package.substr(at + 4, n ? n - 1 : 0));
    at += 4 + n + 8;
  }
  const uint32_t export_count = GetBe32(package, 28 + f);
  at = GetBe32(package, 32 + f);
  // Steps by the fixed 68 bytes that BuildFontPackageFile writes for an entry.
  for (uint32_t i = 0; i < export_count; ++i, at += 68) {
    const uint32_t index = GetBe32(package, at + 12);
    if (index < names.size() && names[index] == name) {
      size = GetBe32(package, at + 32);
      offset = GetBe32(package, at + 36);
      return true;
    }
  }
  return false;
}

}  // namespace qel::test
