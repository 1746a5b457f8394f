/*
 * Draws sets of letters with GDI and packs them into a big-endian font package in memory, keeping
 * the measurements a test compares with what a reader finds. Letters become cells on an RGBA page,
 * and the page becomes tiled DXT5 blocks. Serialising the font and page objects adds names to one
 * shared table, so the objects are built before the header and that table are written. Offsets
 * unknown at the time of writing go out as zero and are patched once the target's position is
 * known.
 */
#include "support/engine_fonts.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include "support/game_tree.h"
#include "text/ue3_fonts_pages.h"

namespace qel::test {
namespace {

void Be32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// Overwrites four bytes in place. Indexing does not grow the string, so the field must have been
// written already.
void SetBe32(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v >> 24);
  s[at + 1] = static_cast<char>(v >> 16);
  s[at + 2] = static_cast<char>(v >> 8);
  s[at + 3] = static_cast<char>(v);
}

// The name table as it grows.
struct Names {
  std::vector<std::string> list;
  std::map<std::string, uint32_t> index;
  // Returns the index of a name and adds the name on first use. The index is taken from the list
  // size before the push, so it is the slot the name will fill; a known name keeps its first
  // index. Entries are never moved, so an index can be written out at once.
  uint32_t operator()(const std::string& name) {
    auto [it, added] = index.emplace(name, static_cast<uint32_t>(list.size()));
    if (added)
      list.push_back(name);
    return it->second;
  }
};

// One tag: name, type, value size, and (for a struct) the struct's name; the value follows.
void Tag(std::string& out, Names& names, const std::string& name, const std::string& type,
         uint32_t size, const std::string& struct_name = {}) {
  Be32(out, names(name));
  // A name reference takes two words, the index and a number, which is zero throughout the tags.
  Be32(out, 0);
  Be32(out, names(type));
  Be32(out, 0);
  Be32(out, size);
  Be32(out, 0);
  // The struct's name stands between the tag's head and the value and is not counted in the size:
  // "Kerning" states 4 although eight more bytes come before its value.
  if (type == "StructProperty") {
    Be32(out, names(struct_name));
    Be32(out, 0);
  }
}

// Ends a property list. The closing name has neither type nor size after it.
void None(std::string& out, Names& names) {
  Be32(out, names("None"));
  Be32(out, 0);
}

// A letter of Arial (Liberation Sans on the stand-in): coverage 0..1 of its black box.
struct Glyph {
  int32_t width = 0, height = 0, origin_x = 0, origin_y = 0, advance = 0;
  std::vector<float> coverage;
};

// Asks GDI twice, first for the buffer size and then for the bitmap. On failure the glyph stays
// all zero, its advance included.
Glyph DrawGlyph(HDC dc, uint8_t code) {
  Glyph g;
  MAT2 identity = {};
  // MAT2 holds fixed-point numbers whose value member is the whole part, so ones on the diagonal
  // leave the outline unscaled.
  identity.eM11.value = 1;
  identity.eM22.value = 1;
  GLYPHMETRICS metrics = {};
  const DWORD size = GetGlyphOutlineW(dc, code, GGO_GRAY8_BITMAP, &metrics, 0, nullptr, &identity);
  if (size == GDI_ERROR)
    return g;
  std::vector<uint8_t> levels(std::max<DWORD>(size, 1));
  GetGlyphOutlineW(dc, code, GGO_GRAY8_BITMAP, &metrics, static_cast<DWORD>(levels.size()),
                   levels.data(), &identity);
  g.advance = metrics.gmCellIncX;
  // A blank such as the space has an advance but no bitmap. Its box stays 0 by 0, and the loops
  // that copy coverage then do nothing.
  if (size == 0)
    return g;
  g.width = static_cast<int32_t>(metrics.gmBlackBoxX);
  g.height = static_cast<int32_t>(metrics.gmBlackBoxY);
  g.origin_x = metrics.gmptGlyphOrigin.x;
  g.origin_y = metrics.gmptGlyphOrigin.y;
  // GDI pads each bitmap row to four bytes, so a box 5 pixels wide has rows of 8. GGO_GRAY8_BITMAP
  // gives levels 0 to 64, hence the division by 64: level 32 is coverage 0.5.
  const int32_t pitch = (g.width + 3) & ~3;
  g.coverage.resize(size_t(g.width) * g.height);
  for (int32_t y = 0; y < g.height; ++y) {
    for (int32_t x = 0; x < g.width; ++x)
      g.coverage[size_t(y) * g.width + x] = std::min(64, int(levels[y * pitch + x])) / 64.0f;
  }
  return g;
}

// A letter in its look: fill and effect alpha of a canvas as tall as the cell.
struct Letter {
  int32_t width = 0, height = 0;
  std::vector<float> fill, effect;
  // Coverage of the fill laid over the effect: fill 0.5 over effect 0.5 gives 0.75.
  float Alpha(size_t i) const { return fill[i] + effect[i] * (1 - fill[i]); }
};

// Puts the glyph on a canvas of cell height and derives the effect from the fill. The three spare
// columns on either side leave room for an outline or shadow that reaches one pixel past the ink.
Letter LookOf(const Glyph& g, const EngineFontSpec& spec, int32_t cell_height, int32_t baseline) {
  Letter l;
  l.width = g.width + 6;
  l.height = cell_height;
  l.fill.assign(size_t(l.width) * l.height, 0);
  for (int32_t y = 0; y < g.height; ++y) {
    // origin_y is the height of the box's top above the baseline: with baseline 20 and origin_y 14
    // the first row lands on canvas row 6. Rows outside the cell are dropped.
    const int32_t cy = baseline - g.origin_y + y;
    if (cy < 0 || cy >= l.height)
      continue;
    for (int32_t x = 0; x < g.width; ++x) {
      float c = g.coverage[size_t(y) * g.width + x];
      if (spec.hard_edges)
        c = c > 0.5f ? 1.0f : 0.0f;
      l.fill[size_t(cy) * l.width + x + 3] = c;
    }
  }
  l.effect.assign(l.fill.size(), 0);
  // Reads beyond the canvas count as empty, so the neighbour lookups below need no bounds checks
  // of their own.
  const auto at = [&](int32_t x, int32_t y) {
    return x < 0 || y < 0 || x >= l.width || y >= l.height ? 0.0f : l.fill[size_t(y) * l.width + x];
  };
  for (int32_t y = 0; y < l.height; ++y) {
    for (int32_t x = 0; x < l.width; ++x) {
      float e = 0;
      // The outline is the largest fill in the 3 by 3 neighbourhood. The pixel itself is included,
      // so the effect also lies beneath the fill. For the flat look e stays 0.
      if (spec.look == EngineLook::kOutline) {
        for (int32_t j = -1; j <= 1; ++j) {
          for (int32_t i = -1; i <= 1; ++i)
            e = std::max(e, at(x + i, y + j));
        }
      } else if (spec.look == EngineLook::kShadow) {
        // Taking the fill of the upper left neighbour moves the copy one pixel right and one down.
        e = at(x - 1, y - 1);
      }
      l.effect[size_t(y) * l.width + x] = e;
    }
  }
  return l;
}

// One colour channel of the fill over the effect, divided by the combined alpha so that the colour
// is not premultiplied. Fill 0.5 of 255 over a full effect of 0 gives 127.5, stored as 128. A
// transparent pixel returns 0 before the division.
uint8_t Mix(float fill, float effect, uint8_t f, uint8_t e) {
  const float a = fill + effect * (1 - fill);
  if (a <= 0)
    return 0;
  const float v = (fill * f + (1 - fill) * effect * e) / a;
  return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

struct FontBuild {
  GeneratedEngineFont out;
  std::string page;  // stored bytes
  int32_t size_x = 0, size_y = 0;
};

// Draws the letters in the spec's order into rows of cells, measures them, then encodes the
// finished page. Cells of codes that were not drawn stay zero.
FontBuild DrawFont(const EngineFontSpec& spec) {
  FontBuild b;
  b.size_x = spec.page_width;
  b.size_y = spec.page_height;
  // A negative page size draws as an empty page here, while PageObject still writes the spec's own
  // value.
  const int32_t pw = std::max(spec.page_width, 0), ph = std::max(spec.page_height, 0);
  b.out.page_rgba.assign(size_t(pw) * ph * 4, 0);
  HDC dc = CreateCompatibleDC(HDC{});
  // A negative height makes GDI take em as the character height, without the internal leading.
  HFONT font =
      CreateFontW(-spec.em, 0, 0, 0, spec.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                  OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Arial");
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm = {};
  GetTextMetricsW(dc, &tm);
  const int32_t margin = 2;
  // The baseline is counted from the cell's top: ascent 18 gives 20, and with descent 4 the cell
  // is 26 rows high. All cells of a font share this height.
  const int32_t baseline = margin + tm.tmAscent;
  const int32_t cell_height = baseline + tm.tmDescent + margin;
  b.out.cell_height = cell_height;
  int32_t x = 1, y = 1;
  for (char ch : spec.letters) {
    const auto code = static_cast<uint8_t>(ch);
    const Glyph g = DrawGlyph(dc, code);
    const Letter l = LookOf(g, spec, cell_height, baseline);
    // The ink's columns (alpha above 0.3), framed by the bearings of its kind of letter.
    int32_t first = l.width, last = -1;
    for (int32_t r = 0; r < l.height; ++r) {
      for (int32_t c = 0; c < l.width; ++c) {
        if (l.Alpha(size_t(r) * l.width + c) > 0.3f) {
          first = std::min(first, c);
          last = std::max(last, c);
        }
      }
    }
    // Capitals get one more empty column on the left, small letters one more on the right, and
    // other characters one on each side.
    const bool capital = code >= 'A' && code <= 'Z', small = code >= 'a' && code <= 'z';
    const std::array<int32_t, 2> bearings = capital ? std::array<int32_t, 2>{2, 1}
                                            : small ? std::array<int32_t, 2>{1, 2}
                                                    : std::array<int32_t, 2>{1, 1};
    // Without ink the cell is as wide as the advance, at least 1. Otherwise a capital with 10
    // columns of ink gets 2 + 10 + 1 = 13.
    const int32_t ink = last < 0 ? 0 : last - first + 1;
    const int32_t width = last < 0 ? std::max(g.advance, 1) : bearings[0] + ink + bearings[1];
    // A cell that would leave no free column at the right edge starts a new row. Cells lie two
    // pixels apart, across and down.
    if (x + width + 1 > pw) {
      x = 1;
      y += cell_height + 2;
    }
    // A full page ends the drawing, so this letter and those after it get neither cells nor
    // measures.
    if (y + cell_height + 1 > ph)
      break;
    b.out.cells[code] = {x, y, width, cell_height, 0};
    for (int32_t r = 0; r < l.height && last >= 0; ++r) {
      for (int32_t c = first; c <= last; ++c) {
        const size_t i = size_t(r) * l.width + c;
        // The first ink column lands bearings[0] past the cell's left edge: for a capital with x =
        // 1 and first = 3, canvas column 3 goes to page column 3.
        uint8_t* p = &b.out.page_rgba[(size_t(y + r) * pw + x + bearings[0] + c - first) * 4];
        for (int k = 0; k < 3; ++k)
          p[k] = Mix(l.fill[i], l.effect[i], spec.fill[k], spec.effect[k]);
        p[3] = static_cast<uint8_t>(std::clamp(l.Alpha(i) * 255.0f + 0.5f, 0.0f, 255.0f));
      }
    }
    // The measures of the fill, in the cell.
    int32_t top = l.height, bottom = -1, left = l.width, right = -1;
    // Only the fill counts here, so an outline or shadow does not change the measures.
    for (int32_t r = 0; r < l.height; ++r) {
      for (int32_t c = 0; c < l.width; ++c) {
        if (l.fill[size_t(r) * l.width + c] > 0.5f) {
          top = std::min(top, r);
          bottom = std::max(bottom, r);
          left = std::min(left, c);
          right = std::max(right, c);
        }
      }
    }
    if (code == 'H' && bottom >= 0) {
      b.out.cap_top = top;
      b.out.baseline = bottom + 1;
      b.out.cap_width = right - left + 1;
    }
    if (code == 'x' && bottom >= 0)
      b.out.x_height = top;  // made relative to the baseline below
    if (code == 'n' && bottom >= 0)
      b.out.n_width = right - left + 1;
    if (capital)
      b.out.capital_bearings = bearings;
    if (small)
      b.out.small_bearings = bearings;
    x += width + 2;
  }
  // Done after the loop because x may be drawn before H: a top of 12 with baseline 20 gives 8.
  if (b.out.x_height > 0)
    b.out.x_height = b.out.baseline - b.out.x_height;
  // The font must be deselected before it is deleted, since GDI objects may not be deleted while
  // selected into a DC.
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);

  // The page's blocks in the console's tiled order.
  const uint32_t bw = uint32_t(pw / 4), bh = uint32_t(ph / 4);
  // A tile is 32 by 32 blocks of 16 bytes, 16384 bytes. A page of 256 by 256 pixels has 64 by 64
  // blocks and takes four tiles, 65536 bytes.
  const uint32_t whole = ((bh + 31) / 32) * ((bw + 31) / 32) * 16384;
  // Only an empty page_bytes means whole tiles; a given value, zero included, is used as the
  // stored size.
  b.page.assign(spec.page_bytes.value_or(whole), '\0');
  for (uint32_t by = 0; by < bh; ++by) {
    for (uint32_t bx = 0; bx < bw; ++bx) {
      uint8_t pixels[64];
      for (int k = 0; k < 16; ++k) {
        // k walks the block row by row: k = 6 is column 2 of row 1.
        const size_t px = 4 * bx + (k & 3), py = 4 * by + k / 4;
        std::copy_n(&b.out.page_rgba[(py * pw + px) * 4], 4, &pixels[k * 4]);
      }
      const auto block = qel::cyrillic::EncodeBlock(pixels);
      const uint32_t at = qel::cyrillic::TiledBlockOffset(bx, by, bw);
      // With a shortened page only the blocks that fit whole are stored.
      if (at + 16 <= b.page.size())
        std::copy(block.begin(), block.end(), b.page.begin() + at);
    }
  }
  return b;
}

// Serialises the font's tagged properties and, if asked for, the untagged second copy of the
// cells. page_export counts from 1.
std::string FontObject(const EngineFontSpec& spec, const GeneratedEngineFont& font, Names& names,
                       uint32_t page_export) {
  std::string out;
  Be32(out, 0);
  Tag(out, names, "bIsRemapped", "BoolProperty", 0);
  Be32(out, 1);
  Tag(out, names, "Kerning", "StructProperty", 4, "FontKerning");
  Be32(out, 0);
  // The structs are collected apart because the array's tag, which comes first, states their size
  // in bytes.
  std::string structs;
  for (int code = 0; code < 256; ++code) {
    const auto& c = font.cells[code];
    static const char* kFields[4] = {"StartU", "StartV", "USize", "VSize"};
    for (int k = 0; k < 4; ++k) {
      // Leaves out the USize tag of one code; the default -1 matches none.
      if (k == 2 && code == spec.missing_usize_code)
        continue;
      Tag(structs, names, kFields[k], "IntProperty", 4);
      Be32(structs, static_cast<uint32_t>(c[k]));
    }
    Tag(structs, names, "TextureIndex", "ByteProperty", 1);
    structs.push_back(static_cast<char>(c[4]));
    None(structs, names);
  }
  Tag(out, names, "Characters", "ArrayProperty", static_cast<uint32_t>(4 + structs.size()));
  // Only the stated count follows the spec; 256 structs are written whatever it says.
  Be32(out, spec.characters_count);
  out += structs;
  Tag(out, names, "Textures", "ArrayProperty", 4 + 4 * spec.page_references);
  Be32(out, spec.page_references);
  for (uint32_t k = 0; k < spec.page_references; ++k)
    Be32(out, static_cast<uint32_t>(spec.texture_reference.value_or(int32_t(page_export))));
  None(out, names);
  // The copy holds four words and one byte for a code, 17 bytes without tags. A mismatch changes
  // StartU here only, so the two copies disagree.
  if (spec.native_copy) {
    Be32(out, 256);
    for (int code = 0; code < 256; ++code) {
      auto c = font.cells[code];
      if (code == spec.native_mismatch_code)
        c[0] += 1;
      for (int k = 0; k < 4; ++k)
        Be32(out, static_cast<uint32_t>(c[k]));
      out.push_back(static_cast<char>(c[4]));
    }
  }
  return out;
}

// Serialises the page's properties and mip header without its pixels. offset_field receives the
// position of the data offset within the returned string, for the caller to patch.
std::string PageObject(const EngineFontSpec& spec, Names& names, uint32_t bytes,
                       size_t& offset_field) {
  std::string out;
  Be32(out, 0);
  Tag(out, names, "SizeX", "IntProperty", 4);
  Be32(out, static_cast<uint32_t>(spec.page_width));
  Tag(out, names, "SizeY", "IntProperty", 4);
  Be32(out, static_cast<uint32_t>(spec.page_height));
  Tag(out, names, "Format", "NameProperty", 8);
  Be32(out, names(spec.format));
  Be32(out, 0);
  None(out, names);
  // The first mip's bulk data header: flags 0, sizes, then the absolute offset (patched).
  Be32(out, 1);
  for (int k = 0; k < 4; ++k)
    Be32(out, 0);
  Be32(out, 0);  // flags: stored in the package
  Be32(out, bytes);
  Be32(out, bytes);
  offset_field = out.size();
  Be32(out, 0);
  return out;
}

}  // namespace

std::string PrintableLetters() {
  std::string s;
  for (int c = 0x20; c < 0x7F; ++c)
    s.push_back(static_cast<char>(c));
  return s;
}

EnginePackageSpec ThreeLooksSpec() {
  EnginePackageSpec spec;
  const std::pair<const char*, EngineLook> looks[] = {{"Flat_Font", EngineLook::kFlat},
                                                      {"Outline_Font", EngineLook::kOutline},
                                                      {"Shadow_Font", EngineLook::kShadow}};
  for (const auto& [name, look] : looks) {
    EngineFontSpec font;
    font.name = name;
    font.look = look;
    font.letters = PrintableLetters();
    spec.fonts.push_back(font);
  }
  return spec;
}

EnginePackageSpec StartupFontsSpec() {
  EnginePackageSpec spec;
  const std::pair<const char*, EngineLook> fonts[] = {{"mp_small", EngineLook::kFlat},
                                                      {"SmallFont", EngineLook::kFlat},
                                                      {"Outlined_Title", EngineLook::kOutline},
                                                      {"Shadowed_Title", EngineLook::kShadow}};
  for (const auto& [name, look] : fonts) {
    EngineFontSpec font;
    font.name = name;
    font.look = look;
    font.letters = PrintableLetters();
    spec.fonts.push_back(font);
  }
  return spec;
}

EnginePackageFile BuildEnginePackage(const EnginePackageSpec& spec) {
  EnginePackageFile result;
  Names names;
  // Taken first, so "None" has index 0.
  names("None");
  const uint32_t engine = names("Engine"), font_class = names("Font"), texture = names("Texture2D");
  const uint32_t core = names("Core"), class_name = names("Class");

  std::vector<FontBuild> builds;
  for (const EngineFontSpec& f : spec.fonts)
    builds.push_back(DrawFont(f));

  // Exports: the font, then its page (export numbers count from 1).
  struct Export {
    int32_t class_ref;
    uint32_t name, number, k, m;
    std::string data;
    size_t offset_field = 0;  // the page's data offset, within data
    size_t font = 0;
    bool page = false;
  };
  std::vector<Export> exports;
  for (size_t i = 0; i < spec.fonts.size(); ++i) {
    const EngineFontSpec& f = spec.fonts[i];
    // The font itself will be export size + 1 and its page the one after: 2 for the first font, 4
    // for the second.
    const uint32_t page_export = static_cast<uint32_t>(exports.size()) + 2;
    // Negative class references count imports from -1, so -2 is "Font" and -3 below is
    // "Texture2D". They depend on the order of import_names.
    Export fe{-2, names(f.name), f.name_number, 1, 1, {}, 0, i, false};
    fe.data = FontObject(f, builds[i].out, names, page_export);
    exports.push_back(std::move(fe));
    Export pe{-3, names(f.name + "_Page"), 0, 0, 0, {}, 0, i, true};
    pe.data = PageObject(f, names, static_cast<uint32_t>(builds[i].page.size()), pe.offset_field);
    exports.push_back(std::move(pe));
  }

  std::string& out = result.plain;
  out = "\x9E\x2A\x83\xC1";
  Be32(out, 0x02D0006B);  // version and licensee, not read
  Be32(out, 0);
  if (spec.utf16_folder) {
    // A negative length counts UTF-16 units with the terminator: -5 announces ten bytes.
    Be32(out, static_cast<uint32_t>(-5));
    for (char c : std::string("None"))
      out += std::string{c, '\0'};
    out += std::string(2, '\0');
  } else {
    Be32(out, 5);
    out += std::string("None", 5);
  }
  Be32(out, 0);  // package flags
  // Six words for the counts and offsets of names, exports and imports, filled in at the end.
  const size_t counts = out.size();
  out.append(24, '\0');
  out.append(24, '\0');  // the rest of the summary, not read

  const size_t name_offset = out.size();
  // The table must be complete here; a name first used after this loop would have an index but no
  // entry.
  for (const std::string& name : names.list) {
    Be32(out, static_cast<uint32_t>(name.size() + 1));
    out += name;
    out.push_back('\0');
    Be32(out, 0);
    Be32(out, 0x70010);
  }
  const size_t import_offset = out.size();
  const uint32_t import_names[3] = {engine, spec.font_class_unnamed ? 0xFFFFu : font_class,
                                    texture};
  for (uint32_t name : import_names) {
    Be32(out, core);
    Be32(out, 0);
    Be32(out, class_name);
    Be32(out, 0);
    Be32(out, 0);
    Be32(out, name);
    Be32(out, 0);
  }
  const size_t export_offset = out.size();
  std::vector<size_t> export_fields;
  for (const Export& e : exports) {
    Be32(out, static_cast<uint32_t>(e.class_ref));
    Be32(out, 0);
    Be32(out, 0);
    Be32(out, e.name);
    Be32(out, e.number);
    out.append(12, '\0');
    export_fields.push_back(out.size());
    Be32(out, static_cast<uint32_t>(e.data.size()));
    Be32(out, 0);  // data offset, patched
    // k and m lengthen the entry by 12 and 4 bytes each, so a font's entry takes 84 bytes and a
    // page's 68. A reader has to step by these counts.
    Be32(out, e.k);
    out.append(12 * e.k, '\x01');
    Be32(out, 0);
    Be32(out, e.m);
    out.append(4 * e.m, '\x02');
    out.append(16, '\0');
  }
  result.fonts.resize(spec.fonts.size());
  std::vector<size_t> page_fields(spec.fonts.size());
  for (size_t i = 0; i < exports.size(); ++i) {
    // Patched before the data is appended, while the package's size is still the object's start.
    // The offset word follows the size word by four bytes.
    SetBe32(out, export_fields[i] + 4, static_cast<uint32_t>(out.size()));
    if (exports[i].page)
      page_fields[exports[i].font] = out.size() + exports[i].offset_field;
    else
      result.fonts[exports[i].font].data_offset = static_cast<uint32_t>(out.size());
    out += exports[i].data;
  }
  for (size_t i = 0; i < builds.size(); ++i) {
    // Page bytes come after all objects, so the absolute offset in the mip header is known only
    // now.
    SetBe32(out, page_fields[i], static_cast<uint32_t>(out.size()));
    // The assignment below replaces the whole struct, so the offset recorded earlier is kept aside
    // and put back.
    const uint32_t data_offset = result.fonts[i].data_offset;
    result.fonts[i] = builds[i].out;
    result.fonts[i].data_offset = data_offset;
    result.fonts[i].page_offset = static_cast<uint32_t>(out.size());
    result.fonts[i].name = spec.fonts[i].name;
    // The stored number is one above the one shown: 1 reads as "_0", and 0 means no suffix.
    if (spec.fonts[i].name_number != 0)
      result.fonts[i].name += "_" + std::to_string(spec.fonts[i].name_number - 1);
    out += builds[i].page;
  }
  SetBe32(out, counts + 0, static_cast<uint32_t>(names.list.size()));
  SetBe32(out, counts + 4, static_cast<uint32_t>(name_offset));
  SetBe32(out, counts + 8, static_cast<uint32_t>(exports.size()));
  SetBe32(out, counts + 12, static_cast<uint32_t>(export_offset));
  SetBe32(out, counts + 16, 3);
  SetBe32(out, counts + 20, static_cast<uint32_t>(import_offset));
  if (spec.stored_whole)
    result.file = BuildWholePackage(out);
  return result;
}

}  // namespace qel::test
