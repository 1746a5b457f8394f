// The title's achievement database (XDBF) as the runtime reads it: achievements, the string
// tables of each language and the images. The stand-in's files use a small format of its own,
// big-endian throughout:
//
//   header, 24 bytes: "XDBS", u32 version (1), u32 entry count N, u32 data offset
//                     (24 + 20 N), u32 data size, u32 reserved
//   N entries, 20 bytes each: u16 section, u16 reserved, u64 id, u32 offset (from the data
//                     offset), u32 size
//   section 1 (metadata), id 1: the achievement table, one 36-byte entry per achievement
//   section 2 (image), id = image id: the image's bytes (a PNG file)
//   section 3 (string table), id = language: u16 count, then per string u16 id, u16 length and
//                     that many bytes of UTF-8
//
// Entries that reach past the data are ignored; a reader over bytes that are no such file
// reports is_valid() false and gives nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rex::system {

enum class XLanguage : uint32_t {
  kInvalid = 0,
  kEnglish = 1,
  kGerman = 3,
  kFrench = 4,
  kSpanish = 5,
  kItalian = 6,
};

namespace util {

inline constexpr uint16_t kXdbfSectionMetadata = 1;
inline constexpr uint16_t kXdbfSectionImage = 2;
inline constexpr uint16_t kXdbfSectionStringTable = 3;
inline constexpr uint64_t kXdbfIdAchievements = 1;
inline constexpr size_t kXdbfHeaderSize = 24;
inline constexpr size_t kXdbfEntrySize = 20;

// One achievement as the table stores it: 36 bytes, big-endian, kept as they are.
struct XdbfAchievementTableEntry {
  uint8_t bytes[36] = {};

  uint16_t id() const { return U16(0); }
  uint16_t label_id() const { return U16(2); }
  uint16_t description_id() const { return U16(4); }
  uint16_t unachieved_id() const { return U16(6); }
  uint32_t image_id() const { return U32(8); }
  uint16_t gamerscore() const { return U16(12); }
  uint32_t flags() const { return U32(16); }

 private:
  uint16_t U16(size_t at) const { return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]); }
  uint32_t U32(size_t at) const {
    return (static_cast<uint32_t>(bytes[at]) << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) |
           bytes[at + 3];
  }
};
static_assert(sizeof(XdbfAchievementTableEntry) == 36, "an achievement entry is 36 bytes");

struct XdbfBlock {
  const uint8_t* buffer = nullptr;
  size_t size = 0;
};

// A reader over bytes that stay alive as long as it is used; copies read the same bytes.
class XdbfWrapper {
 public:
  XdbfWrapper() = default;
  XdbfWrapper(const uint8_t* data, size_t size);

  // Whether the bytes start with the header (a reader over nothing is not valid).
  bool is_valid() const { return valid_; }

  // The entry of that section and id; {null, 0} when there is none.
  XdbfBlock GetEntry(uint16_t section, uint64_t id) const;
  // The string of that id in the language's table; empty when absent.
  std::string GetStringTableEntry(XLanguage language, uint16_t string_id) const;
  // The achievement table in file order.
  std::vector<XdbfAchievementTableEntry> GetAchievements() const;
  // A language the file has strings for: the one asked for, else English, else the first table
  // in the file; the one asked for when there are none.
  XLanguage GetExistingLanguage(XLanguage language) const;

 private:
  struct Entry {
    uint16_t section;
    uint64_t id;
    const uint8_t* data;
    size_t size;
  };
  std::vector<Entry> entries_;
  bool valid_ = false;
};

// The running title's database.
class XdbfGameData : public XdbfWrapper {
 public:
  XdbfGameData() = default;
  XdbfGameData(const uint8_t* data, size_t size) : XdbfWrapper(data, size) {}
};

}  // namespace util
}  // namespace rex::system
