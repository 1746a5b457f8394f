// The UE3 package as the engine font rebuild reads it: the summary, the name, import and export
// tables, tagged property lists, the Font objects with their character cells and DXT5 pages, and
// the write-back of character cells in place. Every field that lies past the end reads as 0, and
// every range copied or decoded is compared with the package's length first.
#include <string_view>

#include "base/core_log.h"
#include "text/ue3_fonts_internal.h"

namespace qel::cyrillic {
namespace {

constexpr uint8_t kTag[4] = {0x9E, 0x2A, 0x83, 0xC1};
constexpr uint64_t kMaxCount = 1000000;
// The console GPU's largest texture side: a page claiming more is damaged.
constexpr int32_t kMaxPageSide = 8192;
// The pages of all fonts together: a package naming one page many times cannot make the reader
// ask for more memory than this, decoded (1 GiB of floats) and as stored (DXT5 keeps a byte a
// pixel); the game's fonts hold a few million pixels.
constexpr uint64_t kMaxPagePixels = uint64_t{1} << 26;
constexpr uint64_t kMaxPageBytes = uint64_t{1} << 26;
constexpr int kCellCount = 256;
// Four 32-bit values and one byte. The whole copy is 4 + 17 * 256 = 4356 bytes with its leading
// count.
constexpr uint64_t kNativeEntry = 17;
constexpr uint64_t kNativeCopy = 4 + kNativeEntry * kCellCount;

uint32_t Be32(const std::string& s, uint64_t at) {
  // Subtracting from the size, rather than adding to the offset, keeps a huge offset from wrapping
  // round and passing the test.
  if (at > s.size() || s.size() - at < 4)
    return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint8_t Byte(const std::string& s, uint64_t at) {
  return at < s.size() ? static_cast<uint8_t>(s[at]) : 0;
}

bool Fits(const std::string& s, uint64_t at, uint64_t size) {
  return at <= s.size() && s.size() - at >= size;
}

// Writes all four bytes or none and never changes the string's length, so offsets gathered earlier
// stay valid.
void PutBe32(std::string& s, uint64_t at, uint32_t v) {
  if (!Fits(s, at, 4))
    return;
  s[at] = static_cast<char>(v >> 24);
  s[at + 1] = static_cast<char>(v >> 16);
  s[at + 2] = static_cast<char>(v >> 8);
  s[at + 3] = static_cast<char>(v);
}

const std::string& NameAt(const EnginePackage& package, uint32_t index) {
  // One lasting empty string, so that the returned reference is valid for an index out of range
  // too.
  static const std::string kEmpty;
  return index < package.names.size() ? package.names[index] : kEmpty;
}

// The result points into the map and must not outlive it; null means the property is absent.
const TaggedProperty* Find(const PropertyMap& map, const char* name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

// A cell value: 32 bits when its size says so, else one byte.
int32_t CellValue(const std::string& bytes, const TaggedProperty& p) {
  return p.value_size == 4 ? static_cast<int32_t>(Be32(bytes, p.value_offset))
                           : int32_t{Byte(bytes, p.value_offset)};
}

bool IsFontClass(const EnginePackage& package, const ExportEntry& entry) {
  if (entry.class_ref >= 0)
    return false;
  // A negative class reference counts imports from -1: -1 is import 0 and -3 is import 2.
  const int64_t import = -1 - int64_t{entry.class_ref};
  return import < static_cast<int64_t>(package.imports.size()) &&
         package.imports[static_cast<size_t>(import)] == "Font";
}

// The character cells of the "Characters" array; false when the font cannot be read.
bool ReadCells(const EnginePackage& package, const TaggedProperty& characters, Font& font,
               FontLocation& location) {
  // The array is a 32-bit count, which must be 256, followed by one property list per character
  // code. ReadTaggedProperties moves position past each list, so the cells can only be read in
  // order.
  const std::string& bytes = package.bytes;
  if (!Fits(bytes, characters.value_offset, 4) || Be32(bytes, characters.value_offset) != 256)
    return false;
  static constexpr const char* kFields[5] = {"StartU", "StartV", "USize", "VSize", "TextureIndex"};
  uint64_t position = characters.value_offset + 4;
  font.characters.assign(kCellCount, CharacterCell{});
  location.cell_offsets.assign(kCellCount, {});
  for (int code = 0; code < kCellCount; ++code) {
    PropertyMap cell;
    if (!ReadTaggedProperties(package, position, cell))
      return false;
    int32_t values[5] = {};
    for (int k = 0; k < 5; ++k) {
      // A field missing from the list reads as 0 and its offset stays 0, which WriteCharacterCell
      // takes as nothing to write.
      if (const TaggedProperty* p = Find(cell, kFields[k])) {
        values[k] = CellValue(bytes, *p);
        location.cell_offsets[code][k] = p->value_offset;
      }
    }
    font.characters[code] = {values[0], values[1], values[2], values[3], values[4]};
  }
  return true;
}

// The second copy of the cells behind the property list, when it is there and agrees.
uint64_t NativeCells(const EnginePackage& package, const ExportEntry& entry, uint64_t end,
                     const Font& font) {
  // Returns the offset of the first entry, behind the count, or 0 when there is no usable copy.
  // The font's characters must have been read already, as they are what the bytes are compared
  // with.
  const std::string& bytes = package.bytes;
  const uint32_t data_end = entry.data_offset + entry.data_size;  // as the engine adds them
  if (end + kNativeCopy > data_end || !Fits(bytes, end, kNativeCopy) || Be32(bytes, end) != 256)
    return 0;
  for (int code = 0; code < kCellCount; ++code) {
    const uint64_t at = end + 4 + kNativeEntry * code;
    const CharacterCell native = {
        static_cast<int32_t>(Be32(bytes, at)), static_cast<int32_t>(Be32(bytes, at + 4)),
        static_cast<int32_t>(Be32(bytes, at + 8)), static_cast<int32_t>(Be32(bytes, at + 12)),
        int32_t{Byte(bytes, at + 16)}};
    // One differing cell rejects the whole copy, so that WriteCharacterCell does not overwrite
    // bytes that may be something else.
    if (!(native == font.characters[code]))
      return 0;
  }
  return end + 4;
}

// What the pages read so far take.
struct PageBudget {
  uint64_t pixels = 0;
  uint64_t bytes = 0;
};

// One texture page; false when the font cannot be read.
bool ReadPage(const EnginePackage& package, uint32_t reference, PageBudget& budget, Font& font,
              FontLocation& location) {
  // Reads the texture export's property list, then the fixed fields behind it, and appends to the
  // font only once the checks have passed, so a refused page leaves no half entry in the lists.
  const std::string& bytes = package.bytes;
  // References to exports count from 1, so 1 is exports[0]. 0 names nothing, and a value above
  // 0x7FFFFFFF is negative as a signed number and so no export.
  if (reference == 0 || reference > package.exports.size() || reference > 0x7FFFFFFFu)
    return false;
  const ExportEntry& texture = package.exports[reference - 1];
  uint64_t position = static_cast<uint32_t>(texture.data_offset + 4);
  PropertyMap map;
  if (!ReadTaggedProperties(package, position, map))
    return false;
  const TaggedProperty* size_x = Find(map, "SizeX");
  const TaggedProperty* size_y = Find(map, "SizeY");
  const TaggedProperty* format = Find(map, "Format");
  // The value of Format is an index into the name table, so it is compared by its text; any other
  // format fails the font.
  if (!size_x || !size_y || !format ||
      NameAt(package, Be32(bytes, format->value_offset)) != "PF_DXT5")
    return false;
  if (Be32(bytes, position + 20) != 0)
    return false;
  // position now stands just behind the property list. z is the byte size of the stored pixels and
  // o their offset from the start of the package, not of the export.
  const uint64_t z = Be32(bytes, position + 28), o = Be32(bytes, position + 32);
  const int32_t w = static_cast<int32_t>(Be32(bytes, size_x->value_offset));
  const int32_t h = static_cast<int32_t>(Be32(bytes, size_y->value_offset));
  // No image of a negative size can be made, and none larger than the console's textures.
  if (w < 0 || h < 0 || w > kMaxPageSide || h > kMaxPageSide)
    return false;
  // Both are 32-bit values held in 64 bits, so the sum cannot wrap.
  if (o + z > bytes.size())
    return false;
  // Blocks are stored in tiles of 32 by 32, 16 bytes each, so 16384 bytes a tile, and a part tile
  // takes up a whole one. A 512 by 512 page has 128 blocks a side, which is 4 tiles a side and at
  // least 262144 bytes.
  const uint64_t tiles_x = (uint64_t(w / 4) + 31) / 32, tiles_y = (uint64_t(h / 4) + 31) / 32;
  if (z < tiles_x * tiles_y * 16384)
    return false;
  // Charged before the check and not given back when the page or its font fails. A single page of
  // 8192 by 8192 takes exactly the pixel limit and still passes.
  budget.pixels += uint64_t(w) * uint64_t(h);
  budget.bytes += z;
  if (budget.pixels > kMaxPagePixels || budget.bytes > kMaxPageBytes)
    return false;
  // The stored bytes, the decoded page, its sizes and its offset are appended together, so one
  // page number indexes these lists alike.
  font.page_data.emplace_back(bytes, o, z);
  font.pages.push_back(DecodePage(font.page_data.back(), w, h));
  font.page_widths.push_back(w);
  font.page_heights.push_back(h);
  location.page_offsets.push_back(o);
  return true;
}

// One Font object; false when it must be logged as not read.
bool ReadFont(const EnginePackage& package, const ExportEntry& entry, const PropertyMap& map,
              uint64_t end, PageBudget& budget, Font& font, FontLocation& location) {
  // The caller must have found both "Characters" and "Textures" in the map, since they are
  // dereferenced here without a test. end is the offset just behind the font's property list.
  const std::string& bytes = package.bytes;
  if (!ReadCells(package, *Find(map, "Characters"), font, location))
    return false;
  location.native_cells = NativeCells(package, entry, end, font);
  const TaggedProperty& textures = *Find(map, "Textures");
  // A negative count skips the loop, and the font then fails below for having no pages.
  const int32_t count = static_cast<int32_t>(Be32(bytes, textures.value_offset));
  for (int32_t page = 0; page < count; ++page) {
    const uint64_t at = textures.value_offset + 4 + 4 * uint64_t(page);
    // One unreadable page fails the whole font, as skipping it would shift the numbers of the
    // pages after it.
    if (!Fits(bytes, at, 4) || !ReadPage(package, Be32(bytes, at), budget, font, location))
      return false;
  }
  return !font.pages.empty();
}

}  // namespace

// Takes over the bytes and fills the tables in the order names, imports, exports, because the
// later two look up their names in the first. After a false return the package may hold part of
// the tables.
bool ReadPackageTables(std::string bytes, EnginePackage& package) {
  package = EnginePackage{};
  package.bytes = std::move(bytes);
  const std::string& b = package.bytes;
  if (b.size() < 4 ||
      std::string_view(b.data(), 4) != std::string_view(reinterpret_cast<const char*>(kTag), 4))
    return false;
  const int64_t length = static_cast<int32_t>(Be32(b, 12));
  // A string of variable length sits in the summary and shifts the fields behind it. A negative
  // length counts two-byte characters: 5 takes 5 bytes, -5 takes 10.
  const uint64_t f = b.size() < 16 ? 0 : static_cast<uint64_t>(length >= 0 ? length : -2 * length);
  const uint64_t name_count = Be32(b, 20 + f), name_offset = Be32(b, 24 + f);
  const uint64_t export_count = Be32(b, 28 + f), export_offset = Be32(b, 32 + f);
  const uint64_t import_count = Be32(b, 36 + f), import_offset = Be32(b, 40 + f);
  // Checked before the loops and the reserve, so that a damaged count cannot ask for a huge table.
  if (name_count > kMaxCount || export_count > kMaxCount || import_count > kMaxCount)
    return false;

  uint64_t p = name_offset;
  for (uint64_t i = 0; i < name_count; ++i) {
    // A name table that runs off the end keeps the names read so far; later indexes beyond them
    // give an empty name.
    if (!Fits(b, p, 4))
      break;
    // The length includes the closing zero, which is not kept, and 8 more bytes follow the text.
    // For "None" n is 5, 4 characters are stored and p moves on by 17.
    const uint64_t n = Be32(b, p);
    if (n == 0 || !Fits(b, p + 4, n))
      return false;
    package.names.emplace_back(b, p + 4, n - 1);
    p += 4 + n + 8;
  }

  package.imports.reserve(import_count);
  for (uint64_t i = 0; i < import_count; ++i)
    package.imports.push_back(NameAt(package, Be32(b, import_offset + 28 * i + 20)));

  p = export_offset;
  for (uint64_t i = 0; i < export_count; ++i) {
    ExportEntry entry;
    entry.class_ref = static_cast<int32_t>(Be32(b, p));
    entry.name = NameAt(package, Be32(b, p + 12));
    // The number is stored one higher than it is shown: 0 adds no suffix and 3 adds "_2".
    if (const uint32_t number = Be32(b, p + 16); number != 0)
      entry.name += "_" + std::to_string(uint64_t{number} - 1);
    entry.data_size = Be32(b, p + 32);
    entry.data_offset = Be32(b, p + 36);
    // An entry has two counted lists inside it, so its length must be worked out before the next
    // can be found. With k = 1 and m = 2 it is 68 + 12 + 8 = 88 bytes.
    const uint64_t k = p + 44 > b.size() ? 0 : Be32(b, p + 40);
    const uint64_t m = Be32(b, p + 48 + 12 * k);
    p += 68 + 12 * k + 4 * m;
    if (p > b.size())
      return false;
    package.exports.push_back(std::move(entry));
  }
  return true;
}

// Reads tags up to the one named "None". position moves only on success, to the byte behind that
// closing name; on failure the map may still hold the tags read before. The map is not cleared
// first.
bool ReadTaggedProperties(const EnginePackage& package, uint64_t& position, PropertyMap& map) {
  const std::string& b = package.bytes;
  uint64_t p = position;
  // Limits a damaged list that never reaches its end; the closing "None" must be among these 256
  // tags.
  for (int tag = 0; tag < 256; ++tag) {
    if (!Fits(b, p, 8))
      return false;
    const std::string& name = NameAt(package, Be32(b, p));
    // The closing tag is only a name of 8 bytes, with no type, size or value, so it must be
    // recognised before those are read.
    if (name == "None") {
      position = p + 8;
      return true;
    }
    TaggedProperty property;
    property.type = NameAt(package, Be32(b, p + 8));
    // A bool is taken as four bytes whatever its size field says.
    property.value_size = property.type == "BoolProperty" ? 4 : Be32(b, p + 16);
    // A struct has 8 more bytes ahead of its value. A struct tag at 100 with size 12 has its value
    // at 132 and the next tag at 144.
    property.value_offset = p + (property.type == "StructProperty" ? 32 : 24);
    const uint64_t next = property.value_offset + property.value_size;
    if (next > b.size())
      return false;
    // A name that comes up twice keeps its last value.
    map[name] = std::move(property);
    p = next;
  }
  return false;
}

// fonts and locations grow together, so the same index in both means the same font. An export
// without the two needed properties is passed over silently; one that has them but cannot be read
// is logged.
void ReadFonts(const EnginePackage& package, std::vector<Font>& fonts,
               std::vector<FontLocation>& locations) {
  fonts.clear();
  locations.clear();
  // One budget for the whole package, so its limits hold across fonts.
  PageBudget budget;
  for (const ExportEntry& entry : package.exports) {
    if (!IsFontClass(package, entry) || entry.name == "ps3buttons_18pt" ||
        entry.name == "Xbox360_18pt") {
      continue;
    }
    uint64_t position = static_cast<uint32_t>(entry.data_offset + 4);
    PropertyMap map;
    if (!ReadTaggedProperties(package, position, map) || !Find(map, "Characters") ||
        !Find(map, "Textures")) {
      continue;
    }
    Font font;
    font.name = entry.name;
    FontLocation location;
    // position has been moved behind the property list by now, which is where ReadFont looks for
    // the second copy of the cells.
    if (!ReadFont(package, entry, map, position, budget, font, location)) {
      QEL_WARN("ue3_fonts: {} not read", entry.name);
      continue;
    }
    fonts.push_back(std::move(font));
    locations.push_back(std::move(location));
  }
}

// Overwrites values at the offsets ReadFonts recorded, so bytes must still have the layout of the
// package they were read from.
void WriteCharacterCell(const FontLocation& location, std::string& bytes, int32_t code,
                        const CharacterCell& cell) {
  if (code < 0 || static_cast<size_t>(code) >= location.cell_offsets.size())
    return;
  const std::array<uint64_t, 5>& at = location.cell_offsets[code];
  const int32_t values[4] = {cell.start_u, cell.start_v, cell.u_size, cell.v_size};
  for (int k = 0; k < 4; ++k) {
    // No value can lie at offset 0, where the package's tag is, so 0 can mark a field that was
    // absent.
    if (at[k] != 0)
      PutBe32(bytes, at[k], static_cast<uint32_t>(values[k]));
  }
  if (at[4] != 0 && at[4] < bytes.size())
    bytes[at[4]] = static_cast<char>(cell.texture_index);
  // The second copy gets the same values as the list. Entries are 17 bytes apart, so code 65
  // starts 1105 bytes behind the first.
  if (location.native_cells != 0) {
    const uint64_t entry = location.native_cells + kNativeEntry * static_cast<uint64_t>(code);
    if (Fits(bytes, entry, kNativeEntry)) {
      for (int k = 0; k < 4; ++k)
        PutBe32(bytes, entry + 4 * k, static_cast<uint32_t>(values[k]));
      bytes[entry + 16] = static_cast<char>(cell.texture_index);
    }
  }
}

}  // namespace qel::cyrillic
