// The Scaleform font package: unpacked from its LZX chunks, its two shared font movies given the
// Russian alphabet (look-alike Latin glyphs, mirrored ones, and letters drawn with the Windows
// face that best imitates each font), their atlases grown where asked, and the changed exports
// appended to the uncompressed package.
#include "text/cyrillic_fonts.h"

#include <rex/lzx.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <system_error>

#include "base/core_log.h"
#include "text/cyrillic_fonts_internal.h"
#include "text/ue3_fonts.h"

namespace qel::cyrillic {
namespace {

namespace fs = std::filesystem;

// Rebuilds the font package so that its shared movies can show Russian text. BuildFontPackage has
// Unpack produce plain bytes with name and export lists, then calls BuildFontMovie for each row of
// kMovies to get new movie and texture bytes. These go at the end of the package and the export
// table is pointed at them, so the old data stays where it was and other exports need no new
// offsets. Package fields are big-endian, but the movie's own length is little-endian. The output
// stays empty unless both movies succeed.
constexpr uint8_t kTag[4] = {0x9E, 0x2A, 0x83, 0xC1};
constexpr uint32_t kWindowSize = 0x20000;
// The largest unpacked package a chunk table may announce.
constexpr uint64_t kMaxUnpacked = kMaxPlainPackage;

// A big-endian value; 0 when it lies, even in part, beyond the end.
uint32_t Be32(const std::string& s, uint64_t at) {
  // Checking at first and then subtracting avoids a sum that could wrap for a huge position.
  if (at > s.size() || s.size() - at < 4)
    return 0;
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(s[at + 3])};
}
uint32_t Be16(const std::string& s, uint64_t at) {
  if (at > s.size() || s.size() - at < 2)
    return 0;
  return (uint32_t{static_cast<uint8_t>(s[at])} << 8) | uint32_t{static_cast<uint8_t>(s[at + 1])};
}
// Writes nothing when the four bytes do not all lie inside the string.
void SetBe32(std::string& s, uint64_t at, uint32_t v) {
  if (at > s.size() || s.size() - at < 4)
    return;
  for (int i = 0; i < 4; ++i)
    s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
uint32_t Le32(const std::string& s, uint64_t at) {
  if (at > s.size() || s.size() - at < 4)
    return 0;
  return uint32_t{static_cast<uint8_t>(s[at])} | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 8) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 3])} << 24);
}

}  // namespace

namespace {

// How a letter gets its glyph: by sharing a Latin one, by flipping one, by flipping one and adding
// a breve, or by drawing it with a Windows face.
enum class LetterKind { kAlias = 0, kMirror = 1, kMirrorBreve = 2, kDraw = 3 };

struct PlannedLetter {
  uint16_t code;
  LetterKind kind;
  uint16_t source;
};

const std::map<uint16_t, uint16_t>& LookAlikes() {
  static const std::map<uint16_t, uint16_t> table = {
      {0x0410, 'A'}, {0x0412, 'B'}, {0x0415, 'E'}, {0x041A, 'K'},    {0x041C, 'M'},
      {0x041D, 'H'}, {0x041E, 'O'}, {0x0420, 'P'}, {0x0421, 'C'},    {0x0422, 'T'},
      {0x0425, 'X'}, {0x0430, 'a'}, {0x0435, 'e'}, {0x043E, 'o'},    {0x0440, 'p'},
      {0x0441, 'c'}, {0x0443, 'y'}, {0x0445, 'x'}, {0x0401, 0x00CB}, {0x0451, 0x00EB},
  };
  return table;
}

PlannedLetter PlanLetter(uint16_t code) {
  const auto& look = LookAlikes();
  if (auto found = look.find(code); found != look.end())
    return {code, LetterKind::kAlias, found->second};
  if (code == 0x042F)
    return {code, LetterKind::kMirror, 'R'};
  if (code == 0x0418)
    return {code, LetterKind::kMirror, 'N'};
  if (code == 0x0419)
    return {code, LetterKind::kMirrorBreve, 'N'};
  return {code, LetterKind::kDraw, 0};
}

// Capitals come before their small letters. BuildFontMovie relies on this order, because a font
// without lowercase takes each small letter's glyph from the capital added earlier.
std::vector<PlannedLetter> CyrillicPlan() {
  std::vector<PlannedLetter> plan;
  for (uint16_t c = 0x0410; c <= 0x042F; ++c)
    plan.push_back(PlanLetter(c));
  plan.push_back(PlanLetter(0x0401));
  for (uint16_t c = 0x0430; c <= 0x044F; ++c)
    plan.push_back(PlanLetter(c));
  plan.push_back(PlanLetter(0x0451));
  return plan;
}

// The Latin-1 slot the text remapping writes a Cyrillic letter under; 0 for none.
uint16_t LetterSlot(uint16_t code) {
  // Slots are normally the code minus 0x350, so 0x0410 goes to 0xC0 and 0x044F to 0xFF. This
  // letter would land on 0xC3 but has its own slot, which must agree with the one the remapped
  // text uses.
  if (code == 0x0413)
    return 0x0083;
  if (code == 0x0401 || code == 0x0412 || code == 0x0415 || code == 0x0451)
    return 0;
  if (code >= 0x0410 && code <= 0x044F)
    return static_cast<uint16_t>(code - 0x350);
  return 0;
}

// The first call measures and the second fills the string; a failed measurement gives an empty
// result.
std::string Utf8(const std::wstring& text) {
  if (text.empty())
    return {};
  const int n = WideCharToMultiByte(65001, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  if (n <= 0)
    return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(65001, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// Letters with equal keys share one drawing, even between fonts of a movie. A mirrored letter
// depends on its Latin atlas glyph, so 0x042F made from glyph 57 has the key "1071:latin:57"; a
// drawn one depends on the face, weight, size and width.
std::string GlyphKey(const PlannedLetter& letter, bool source_found, uint16_t source_glyph,
                     const FaceChoice& choice) {
  std::string key = std::to_string(letter.code) + ":";
  if (letter.kind == LetterKind::kMirror || letter.kind == LetterKind::kMirrorBreve) {
    key += "latin:";
    if (source_found)
      key += std::to_string(source_glyph);
  } else {
    key += Utf8(choice.chosen_face.name) + ":" + std::to_string(choice.chosen_face.weight) + ":" +
           std::to_string(choice.size) + ":" + std::to_string(choice.width);
  }
  return key;
}

int FirstCode(const MovieFont& font, uint16_t code) {
  const auto found = std::find(font.codes.begin(), font.codes.end(), code);
  return found == font.codes.end() ? -1 : static_cast<int>(found - font.codes.begin());
}

// The last two fields are positions counted from the start of the export, not of the package; size
// is the byte count of the pixel data.
struct TextureLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t size = 0;  // D
  uint64_t size_y = 0;
  uint64_t bulk = 0;  // h
};

// Finds SizeY by walking the property list, then finds the pixel header by its contents. The
// layout may be partly filled when this returns false.
bool FindTexture(const FontPackage& package, const FontPackageExport& texture,
                 TextureLayout& layout) {
  const std::string& data = package.data;
  const std::string tex = data.substr(texture.serial_offset, texture.serial_size);
  const uint64_t t = tex.size();
  if (t < 24)
    return false;
  layout.width = Be32(tex, t - 8);
  layout.height = Be32(tex, t - 4);
  // Sixteen bytes for each block of 4 by 4 pixels: 1024 by 512 gives 4096 * 128 = 524288.
  layout.size = ((layout.width * 4) & ~15u) * (layout.height / 4);
  auto name = [&](uint32_t index) -> std::string {
    return index < package.names.size() ? package.names[index] : std::string();
  };
  uint64_t pos = 4;
  bool size_y = false;
  while (pos + 24 <= t) {
    const std::string property = name(Be32(tex, pos));
    if (property == "None") {
      pos += 8;
      break;
    }
    const std::string type = name(Be32(tex, pos + 8));
    if (property == "SizeY" && type == "IntProperty") {
      layout.size_y = pos + 24;
      size_y = true;
    }
    // A property has a 24-byte header with its value size at offset 16, so an integer with a
    // 4-byte value takes 28 bytes. A BoolProperty is stepped over as a fixed 28 bytes without
    // using its size field.
    pos += type == "BoolProperty" ? 28 : 24 + uint64_t{Be32(tex, pos + 16)};
  }
  // The header sought is four 32-bit values: one not checked, the pixel size twice, and the
  // package offset of the byte just after the header. Requiring that self-referring offset makes a
  // chance match unlikely.
  for (uint64_t k = pos; k < t && t - k >= 21; ++k) {
    if (Be32(tex, k + 4) == layout.size && Be32(tex, k + 8) == layout.size &&
        Be32(tex, k + 12) == static_cast<uint32_t>(texture.serial_offset + k + 16)) {
      layout.bulk = k;
      break;
    }
  }
  // The sizes must describe the data exactly: an overflowed block count would decode far more
  // than the export holds.
  const uint64_t blocks = uint64_t{layout.width / 4} * (layout.height / 4);
  return size_y && layout.size_y + 4 <= t && layout.bulk != 0 &&
         t >= layout.bulk + layout.size + 24 && blocks * 16 == layout.size;
}

const FontPackageExport* FindExport(const FontPackage& package, const std::string& name) {
  for (const FontPackageExport& e : package.exports) {
    if (e.name == name)
      return &e;
  }
  return nullptr;
}

// Makes the new bytes of one movie and its texture without changing the package. It checks the
// layout, decodes the atlas, picks a Windows face for each font, adds the letters, and then writes
// the tags and pixels back. False means that the output must not be used.
bool BuildFontMovie(const FontPackage& package, const std::string& movie_name,
                    const std::string& texture_name, uint8_t has_lowercase, uint8_t grow_atlas,
                    const fs::path& dump_folder, FontMovieOutput& output,
                    std::vector<std::string>& report) {
  const FontPackageExport* movie_export = FindExport(package, movie_name);
  const FontPackageExport* texture_export = FindExport(package, texture_name);
  auto unexpected = [&] {
    QEL_WARN("cyrillic_fonts: {} is not as expected", movie_name);
    return false;
  };
  if (!movie_export || !texture_export)
    return unexpected();
  const std::string movie_data =
      package.data.substr(movie_export->serial_offset, movie_export->serial_size);
  const uint64_t length = movie_data.size();
  if (length < 25)
    return unexpected();
  uint64_t s = 0;
  // Starting at 16 leaves room for the two length fields read at 12 and 4 bytes before the movie,
  // and lets 0 mean that nothing was found.
  for (uint64_t at = 16; at + 9 <= length; ++at) {
    if (movie_data.compare(at, 3, "GFX") == 0) {
      s = at;
      break;
    }
  }
  if (s == 0)
    return unexpected();
  // Three stored lengths must agree: for a movie of 1000 bytes, 1000 just before it, 1004 twelve
  // bytes before it, and 1000 in little-endian form at its offset 4.
  const uint32_t n = Be32(movie_data, s - 4);
  if (Be32(movie_data, s - 12) != n + 4u || s + n > length || Le32(movie_data, s + 4) != n)
    return unexpected();
  TextureLayout layout;
  if (!FindTexture(package, *texture_export, layout))
    return unexpected();
  const std::string texture_data =
      package.data.substr(texture_export->serial_offset, texture_export->serial_size);

  std::optional<FontMovie> movie =
      ReadMovie(reinterpret_cast<const uint8_t*>(movie_data.data()) + s, n);
  if (!movie)
    return false;
  std::optional<TextureTag> tag;
  std::vector<MovieFont> fonts;
  for (size_t i = 0; i < movie->tags.size(); ++i) {
    const MovieTag& t = movie->tags[i];
    if (t.code == kAtlasTagCode) {
      // A second atlas tag is refused, since the glyph indices below refer to a single one.
      if (tag)
        return false;
      tag = ReadTextureTag(t, i);
      if (!tag)
        return false;
    } else if (t.code == kFontTagCode) {
      std::optional<MovieFont> font = ReadFontTag(t, i);
      if (!font) {
        QEL_WARN("cyrillic_fonts: {}: a font not as expected", movie_name);
        return false;
      }
      fonts.push_back(std::move(*font));
    }
  }
  if (fonts.empty() || !tag || tag->width != layout.width || tag->height != layout.height)
    return false;

  const auto* texels = reinterpret_cast<const uint8_t*>(texture_data.data()) + layout.bulk + 16;
  Atlas atlas = DecodeAtlas(texels, layout.size, static_cast<int32_t>(layout.width),
                            static_cast<int32_t>(layout.height));
  int32_t first_row = 0;
  if (grow_atlas) {
    if (layout.height > 0x7FFF)
      return false;
    first_row = GrowAtlas(atlas, *tag);
  }
  CellGrid grid = MakeCellGrid(atlas.width, atlas.height, first_row);
  MarkGlyphs(grid, *tag, atlas.width, atlas.height);

  // The destructor releases the drawing context on each of the early returns below.
  struct ContextGuard {
    DrawContext context = MakeDrawContext();
    ~ContextGuard() { ReleaseDrawContext(context); }
  } guard;
  DrawContext& draw = guard.context;
  // Kept outside the font loop so that a later font can reuse a glyph already placed in the shared
  // atlas.
  std::map<std::string, uint16_t> keys;
  std::vector<RememberedFace> remembered;
  const std::string references = has_lowercase ? "HOEKMPCTXABDNRaeopcx" : "HOEKMPCTXABDNRSUL";
  const std::vector<PlannedLetter> plan = CyrillicPlan();

  for (MovieFont& font : fonts) {
    std::vector<ReferenceGlyph> refs;
    // Reference letters the font lacks are passed over, but at least five must remain for choosing
    // a face.
    for (char c : references) {
      size_t g = 0;
      uint16_t atlas_glyph = 0;
      if (!FindLatinGlyph(font, *tag, static_cast<uint8_t>(c), g, atlas_glyph) ||
          atlas_glyph >= tag->glyphs.size() || g >= font.advances.size()) {
        continue;
      }
      refs.push_back({static_cast<uint16_t>(static_cast<uint8_t>(c)),
                      CutAtlasGlyph(atlas, tag->glyphs[atlas_glyph], 0.0f), font.advances[g]});
    }
    if (refs.size() < 5) {
      QEL_WARN("cyrillic_fonts: {}: too few Latin glyphs", font.name);
      return false;
    }
    std::optional<FaceChoice> choice = MatchFace(draw, font.name, refs, remembered);
    if (!choice) {
      QEL_WARN("cyrillic_fonts: {}: no Windows face to draw with", font.name);
      return false;
    }
    remembered.push_back({font.name, choice->chosen_face});
    char score[64];
    std::snprintf(score, sizeof(score), "%f", choice->score);
    report.push_back(font.name + ": " + Utf8(choice->chosen_face.name) + " " +
                     std::to_string(choice->chosen_face.weight) + ", " +
                     std::to_string(choice->size) + " px, width " + std::to_string(choice->width) +
                     ", unlike " + score);
    size_t links_index = tag->fonts.size();
    // The links from a font's glyphs to atlas glyphs live in the atlas tag, matched by font ID.
    // Without such a record, added codes would have no picture.
    for (size_t i = 0; i < tag->fonts.size(); ++i) {
      if (tag->fonts[i].font_id == font.font_id) {
        links_index = i;
        break;
      }
    }
    if (links_index == tag->fonts.size())
      return false;

    // A copy of an atlas glyph for a new letter; false when the tag has no room for its index.
    auto copy_glyph = [&](uint16_t from, uint16_t& index) {
      if (from >= tag->glyphs.size() || tag->glyphs.size() >= 0xFFFF)
        return false;
      // Only the glyph record is duplicated; no pixels are copied and no atlas cell is used.
      tag->glyphs.push_back(tag->glyphs[from]);
      index = static_cast<uint16_t>(tag->glyphs.size() - 1);
      return true;
    };
    // Counts are stored in 16 bits: a font whose codes or links are full gains no more letters.
    auto full = [&] {
      return font.codes.size() >= 0xFFFF || tag->fonts[links_index].links.size() >= 0xFFFF;
    };
    for (const PlannedLetter& letter : plan) {
      // A letter the font already has keeps its glyph and advance.
      if (FirstCode(font, letter.code) >= 0 || full())
        continue;
      int32_t units = 0;
      uint16_t atlas_index = 0;
      const bool lowercase =
          (letter.code >= 0x0430 && letter.code <= 0x044F) || letter.code == 0x0451;
      // A font without lowercase shows small letters as capitals: 0x0430 takes the glyph and
      // advance of 0x0410, and 0x0451 those of 0x0401.
      if (!has_lowercase && lowercase) {
        const uint16_t capital = letter.code == 0x0451 ? 0x0401 : letter.code - 0x20;
        size_t g = 0;
        uint16_t from = 0;
        if (!FindLatinGlyph(font, *tag, capital, g, from) || g >= font.advances.size() ||
            !copy_glyph(from, atlas_index)) {
          continue;
        }
        units = font.advances[g];
      } else if (letter.kind == LetterKind::kAlias) {
        size_t g = 0;
        uint16_t from = 0;
        if (!FindLatinGlyph(font, *tag, letter.source, g, from) || g >= font.advances.size() ||
            !copy_glyph(from, atlas_index)) {
          continue;
        }
        units = font.advances[g];
      } else {
        const bool mirror =
            letter.kind == LetterKind::kMirror || letter.kind == LetterKind::kMirrorBreve;
        size_t source_index = 0;
        uint16_t source_glyph = 0;
        const bool source_found =
            mirror && FindLatinGlyph(font, *tag, letter.source, source_index, source_glyph);
        const std::string key = GlyphKey(letter, source_found, source_glyph, *choice);
        // The picture is already in the atlas, so only the advance is worked out again, with this
        // font's own scale. For a mirrored letter, the Latin source's advance replaces the drawn
        // one.
        if (auto known = keys.find(key); known != keys.end()) {
          if (!copy_glyph(known->second, atlas_index))
            continue;
          GlyphBitmap drawn;
          units = DrawGlyph(draw, letter.code, drawn) ? Nearest(drawn.advance * choice->scale) : 0;
          int32_t source_units = 0;
          GlyphBitmap source;
          if (mirror && CutLatinGlyph(font, *tag, atlas, choice->scale, letter.source, source_units,
                                      source)) {
            units = source_units;
          }
        } else {
          GlyphBitmap bitmap;
          bool made = false;
          if (mirror) {
            GlyphBitmap source;
            made = CutLatinGlyph(font, *tag, atlas, choice->scale, letter.source, units, source);
            if (made) {
              bitmap = MirrorGlyph(source);
              if (letter.kind == LetterKind::kMirrorBreve)
                bitmap = AddBreve(draw, bitmap);
            }
          } else {
            made = DrawGlyph(draw, letter.code, bitmap);
            if (made)
              units = Nearest(bitmap.advance * choice->scale);
          }
          // A letter that cannot be made is left out and the font carries on, whereas a full atlas
          // below fails the whole movie.
          if (!made || bitmap.width < 1 || bitmap.height < 1) {
            QEL_WARN("cyrillic_fonts: {}: cannot make U+{:04X}", font.name, letter.code);
            continue;
          }
          if (!PlaceGlyph(atlas, grid, *tag, bitmap, atlas_index)) {
            QEL_WARN("cyrillic_fonts: {}: the atlas is full", font.name);
            return false;
          }
          keys[key] = atlas_index;
        }
      }
      // Codes and advances are parallel lists, so both must grow together. The link then names the
      // new last position, and the clamp keeps the advance within a signed 16-bit field.
      font.codes.push_back(letter.code);
      font.advances.push_back(static_cast<int16_t>(std::clamp<int32_t>(units, 0, 32767)));
      ++font.added;
      tag->fonts[links_index].links.push_back(
          {static_cast<uint16_t>(font.codes.size() - 1), atlas_index});
    }

    // Gives each letter's glyph to its Latin-1 slot too, so 0xC0 shows 0x0410. This must follow
    // the loop above: 0x0401 borrows its shape from 0xCB, which is also the slot of 0x041B.
    // Filling slots first would give 0x0401 the wrong picture.
    for (const PlannedLetter& letter : plan) {
      const uint16_t slot = LetterSlot(letter.code);
      size_t j = 0;
      uint16_t t = 0;
      if (slot == 0 || !FindLatinGlyph(font, *tag, letter.code, j, t) || j >= font.advances.size())
        continue;
      std::vector<GlyphLink>& links = tag->fonts[links_index].links;
      const int k = FirstCode(font, slot);
      // A slot the font already has loses its Latin picture: its advance is replaced and each link
      // for it is pointed at the Cyrillic glyph. A slot it lacks is added as a new code.
      if (k >= 0) {
        font.advances[static_cast<size_t>(k)] = font.advances[j];
        bool linked = false;
        for (GlyphLink& link : links) {
          if (link.glyph == k) {
            link.atlas_glyph = t;
            linked = true;
          }
        }
        if (!linked && links.size() < 0xFFFF)
          links.push_back({static_cast<uint16_t>(k), t});
      } else if (!full()) {
        font.codes.push_back(slot);
        font.advances.push_back(font.advances[j]);
        ++font.added;
        links.push_back({static_cast<uint16_t>(font.codes.size() - 1), t});
      }
    }
    // Each font tag is written once its own letters are in, but the atlas tag is shared and has to
    // wait until the last font is done.
    movie->tags[font.tag_index].body = WriteFontTag(font);
  }

  movie->tags[tag->tag_index].body = WriteTextureTag(*tag);
  const Bytes file = WriteMovie(*movie);
  const uint32_t new_length = static_cast<uint32_t>(file.size());
  // The export's bytes before and after the movie are kept. The part before has the same length as
  // on input, so s still locates both length fields.
  output.movie = movie_data.substr(0, s);
  output.movie.append(reinterpret_cast<const char*>(file.data()), file.size());
  output.movie.append(movie_data, s + n, std::string::npos);
  SetBe32(output.movie, s - 4, new_length);
  SetBe32(output.movie, s - 12, new_length + 4);

  const Bytes encoded = EncodeAtlas(atlas);
  // Growing should only add rows, so the old pixel data is expected to encode to the same bytes at
  // the front. A difference is logged but does not stop the build.
  if (grow_atlas && (encoded.size() < layout.size ||
                     !std::equal(texels, texels + layout.size, encoded.begin()))) {
    QEL_WARN("cyrillic_fonts: {}: the old rows changed", texture_name);
  }
  const uint32_t new_size = static_cast<uint32_t>(encoded.size());
  // The pixel header is kept with its old package offset. BuildFontPackage corrects that later,
  // once it knows where the texture is appended.
  output.texture = texture_data.substr(0, layout.bulk + 16);
  SetBe32(output.texture, layout.size_y, static_cast<uint32_t>(atlas.height));
  SetBe32(output.texture, layout.bulk + 4, new_size);
  SetBe32(output.texture, layout.bulk + 8, new_size);
  output.texture.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  output.texture.append(texture_data, layout.bulk + 16 + layout.size, std::string::npos);
  // The height is stored twice, as the SizeY property and in the export's last four bytes, and
  // FindTexture reads the latter.
  SetBe32(output.texture, output.texture.size() - 4, static_cast<uint32_t>(atlas.height));

  if (!dump_folder.empty()) {
    std::error_code ec;
    fs::create_directories(dump_folder, ec);
    // Decoded from the encoded bytes, so the picture shows what the package will hold, including
    // any loss from encoding.
    const Atlas picture = DecodeAtlas(encoded.data(), encoded.size(), atlas.width, atlas.height);
    WriteAtlasBmp(picture, dump_folder / fs::u8path(texture_name + ".bmp"));
  }
  return true;
}

// --- Unpacking ---

bool CannotRead() {
  QEL_WARN("cyrillic_fonts: the font package cannot be read");
  return false;
}

bool HasTag(const std::string& s, uint64_t at) {
  if (at > s.size() || s.size() - at < 4)
    return false;
  return std::equal(kTag, kTag + 4, s.begin() + static_cast<ptrdiff_t>(at),
                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

// Positions of three header fields, not their values. BuildFontPackage uses them to mark its
// result as uncompressed.
struct Summary {
  uint64_t flags = 0;
  uint64_t compression = 0;
  uint64_t chunk_count = 0;
};

// Fills package.data with plain bytes and then reads the name and export tables from it. Positions
// come from the input, so they are checked before use; on failure the package may be partly
// filled.
bool Unpack(const std::string& input, FontPackage& package, Summary& summary) {
  if (input.size() < 64 || !HasTag(input, 0))
    return CannotRead();
  const int32_t folder = static_cast<int32_t>(Be32(input, 12));
  // As in the localisation container, a negative length means two-byte characters. Each header
  // field after this string moves by f: with a length of 5, the name count is at 25 instead of 20.
  const uint64_t f = folder >= 0 ? uint64_t(folder) : uint64_t{2} * (uint64_t(-int64_t{folder}));
  summary.flags = 16 + f;
  const uint32_t name_count = Be32(input, 20 + f);
  const uint32_t name_offset = Be32(input, 24 + f);
  const uint32_t export_count = Be32(input, 28 + f);
  const uint32_t export_offset = Be32(input, 32 + f);
  // The compression field follows g records of 12 bytes, so two records move it by 24.
  const uint64_t g = Be32(input, 64 + f);
  summary.compression = 76 + f + 12 * g;
  summary.chunk_count = 80 + f + 12 * g;
  const uint64_t c = Be32(input, summary.chunk_count);
  const uint64_t table = 84 + f + 12 * g;
  if (table + 16 * c > input.size())
    return CannotRead();
  if (c != 0 && Be32(input, summary.compression) != 4)
    return CannotRead();
  std::string& data = package.data;
  if (c == 0) {
    data = input;
  } else {
    // The unpacked size is the furthest end of a chunk's output, since each 16-byte row starts
    // with an output offset and size. Chunks at 1000 and 5000, each 4000 long, give 9000. The
    // limit is applied before the memory is allocated.
    uint64_t total = 0;
    for (uint64_t i = 0; i < c; ++i) {
      total =
          std::max(total, uint64_t{Be32(input, table + 16 * i)} + Be32(input, table + 16 * i + 4));
    }
    if (total > kMaxUnpacked)
      return CannotRead();
    data.assign(static_cast<size_t>(total), '\0');
    // The bytes before the first chunk's output are stored plain and copied to the same positions,
    // which keeps the header offsets valid in the unpacked data.
    const uint64_t head = std::min<uint64_t>({Be32(input, table), input.size(), total});
    std::copy(input.begin(), input.begin() + static_cast<ptrdiff_t>(head), data.begin());
    std::string gathered;
    for (uint64_t i = 0; i < c; ++i) {
      const uint64_t write_start = Be32(input, table + 16 * i);
      const uint64_t at = Be32(input, table + 16 * i + 8);
      if (at + 16 > input.size() || !HasTag(input, at))
        return CannotRead();
      const uint32_t block_size = Be32(input, at + 4);
      if (block_size == 0)
        return CannotRead();
      const uint32_t u = Be32(input, at + 12);
      if (u == 0)
        continue;
      // Rounded up, so the last block may be short: 0x50000 bytes in blocks of 0x20000 make 3.
      // Their pairs of packed and unpacked sizes stand before the packed data.
      const uint64_t blocks = static_cast<uint32_t>(block_size + u - 1) / block_size;
      if (at + 16 + 8 * blocks > input.size())
        return CannotRead();
      uint64_t read = at + 16 + 8 * blocks;
      uint64_t write = write_start;
      for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t compressed = Be32(input, at + 16 + 8 * b);
        const uint64_t size = Be32(input, at + 20 + 8 * b);
        if (read + compressed > input.size() || write + size > data.size())
          return CannotRead();
        gathered.clear();
        uint64_t o = 0;
        // The block is split into frames, each with a size header that must be removed, because
        // the decoder gets the frames as one joined stream. The header is two bytes, or five when
        // the first is 0xFF, with the packed size in the last two. Bytes 12 34 announce 0x1234
        // bytes starting at offset 2. A zero or overlong size ends the gathering.
        while (o + 2 <= compressed) {
          uint64_t start;
          uint32_t frame;
          if (static_cast<uint8_t>(input[read + o]) == 0xFF) {
            if (o + 5 > compressed)
              break;
            frame = Be16(input, read + o + 3);
            start = o + 5;
          } else {
            frame = Be16(input, read + o);
            start = o + 2;
          }
          if (frame == 0 || start + frame > compressed)
            break;
          gathered.append(input, read + start, frame);
          o = start + frame;
        }
        if (lzx_decompress(gathered.data(), gathered.size(), data.data() + write, size, kWindowSize,
                           nullptr, 0) != 0) {
          return CannotRead();
        }
        read += compressed;
        write += size;
      }
    }
  }

  uint64_t pos = name_offset;
  package.names.reserve(std::min<uint32_t>(name_count, 1u << 16));
  for (uint32_t i = 0; i < name_count; ++i) {
    if (pos + 4 > data.size())
      return CannotRead();
    // The length includes the NUL and eight more bytes follow the characters, so "None" has length
    // 5 and takes 4 + 5 + 8 = 17 bytes. Negative lengths are refused here.
    const int32_t length = static_cast<int32_t>(Be32(data, pos));
    if (length < 0 || pos + 4 + uint64_t(length) + 8 > data.size())
      return CannotRead();
    package.names.push_back(length == 0 ? std::string() : data.substr(pos + 4, length - 1));
    pos += 4 + uint64_t(length) + 8;
  }
  pos = export_offset;
  for (uint32_t i = 0; i < export_count; ++i) {
    if (pos + 44 > data.size())
      return CannotRead();
    const uint64_t k = Be32(data, pos + 40);
    if (pos + 52 + 12 * k > data.size())
      return CannotRead();
    const uint64_t m = Be32(data, pos + 48 + 12 * k);
    // A record is 68 bytes plus two variable lists: k = 1 and m = 2 give 68 + 12 + 8 = 88. Each
    // count is read only after its position is known to be inside the data.
    const uint64_t next = pos + 68 + 12 * k + 4 * m;
    if (next > data.size())
      return CannotRead();
    FontPackageExport e;
    const uint32_t name_index = Be32(data, pos + 12);
    const uint32_t number = Be32(data, pos + 16);
    e.name = name_index < package.names.size() ? package.names[name_index] : "?";
    // The stored number is one more than the suffix: 3 gives "_2", and 0 gives no suffix.
    if (number != 0)
      e.name += "_" + std::to_string(number - 1);
    e.serial_size = Be32(data, pos + 32);
    e.serial_offset = Be32(data, pos + 36);
    e.size_field_position = pos + 32;
    // FindTexture and BuildFontMovie cut exports out with substr, which throws for a start beyond
    // the end, so the range is settled here.
    if (uint64_t{e.serial_offset} + e.serial_size > data.size())
      return CannotRead();
    package.exports.push_back(std::move(e));
    pos = next;
  }
  return true;
}

struct MovieRow {
  const char* movie;
  const char* texture;
  uint8_t has_lowercase;
  uint8_t grow_atlas;
};
constexpr MovieRow kMovies[] = {
    {"Shared_Font_Submit", "Shared_Font_Submit_F0", 0, 0},
    {"Shared_Font_UnitedSans", "Shared_Font_UnitedSans_F0", 1, 1},
};

}  // namespace

void BuildFontPackage(std::string& out, const std::string& disc, const fs::path& dump_folder) {
  out.clear();
  FontPackage package;
  Summary summary;
  if (!Unpack(disc, package, summary))
    return;
  // Changes go into this copy. package.data stays as unpacked, so the second movie is read from
  // original bytes and offsets.
  std::string result = package.data;
  SetBe32(result, summary.flags, Be32(result, summary.flags) & ~0x06000000u);
  SetBe32(result, summary.compression, 0);
  SetBe32(result, summary.chunk_count, 0);
  std::vector<std::string> report;
  for (const MovieRow& row : kMovies) {
    FontMovieOutput output;
    if (!BuildFontMovie(package, row.movie, row.texture, row.has_lowercase, row.grow_atlas,
                        dump_folder, output, report)) {
      return;
    }
    const FontPackageExport* movie = FindExport(package, row.movie);
    const FontPackageExport* texture = FindExport(package, row.texture);
    if (!movie || !texture)
      return;
    auto append = [&](const FontPackageExport& e, const std::string& bytes) {
      const uint64_t offset = result.size();
      // The size and offset fields are neighbours in the export record, so both are patched from
      // one position. The offset is taken before the bytes are appended.
      SetBe32(result, e.size_field_position, static_cast<uint32_t>(bytes.size()));
      SetBe32(result, e.size_field_position + 4, static_cast<uint32_t>(offset));
      result += bytes;
      return offset;
    };
    append(*movie, output.movie);
    const uint64_t texture_offset = append(*texture, output.texture);
    const std::string& t = output.texture;
    // Finds the pixel header again in the new texture, with k just past its end. BuildFontMovie
    // has already updated the sizes and height, so the new pixel size is what to look for, beside
    // the still old offset.
    if (t.size() >= 16) {
      const uint32_t w = Be32(t, t.size() - 8), h = Be32(t, t.size() - 4);
      const uint32_t e = ((w << 2) & ~15u) * (h >> 2);
      for (uint64_t k = 16; k <= t.size(); ++k) {
        if (Be32(t, k - 12) == e && Be32(t, k - 8) == e &&
            Be32(t, k - 4) == static_cast<uint32_t>(texture->serial_offset + k)) {
          // The pixel offset counts from the start of the package and must follow the move: with k
          // = 200, a texture moved from 1000 to 90000 changes it from 1200 to 90200.
          SetBe32(result, texture_offset + k - 4, static_cast<uint32_t>(texture_offset + k));
          break;
        }
      }
    }
  }
  for (const std::string& line : report)
    QEL_INFO("cyrillic_fonts: {}", line);
  out = std::move(result);
}

}  // namespace qel::cyrillic
