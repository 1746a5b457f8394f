// The stand-in's executable image file: what rex::Runtime::LoadXexImage reads in place of a
// console XEX. All numbers are little-endian.
//
//   offset 0   8 bytes  magic "REXIMG01"
//          8   u32      title id
//         12   u32      entry point (guest address of the main thread's function)
//         16   u32      section count S
//         20   u32      achievement count A
//   then S sections:    u32 guest address, u32 size, size bytes copied to that address
//   then A entries:     u32 id, u32 gamerscore, u16 name length, name bytes (UTF-8),
//                       u16 description length, description bytes
//
// Sections are mapped read-write into guest memory (the image range 0x82000000.. of the image
// info is committed whole when a section lies in it). A file that ends early, a section that
// runs past 4 GB or overlaps another is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rex_standin {

struct ImageSection {
  uint32_t address = 0;
  std::vector<uint8_t> data;
};

struct ImageAchievement {
  uint32_t id = 0;
  uint32_t gamerscore = 0;
  std::string name;
  std::string description;
};

struct ImageFile {
  uint32_t title_id = 0;
  uint32_t entry_point = 0;
  std::vector<ImageSection> sections;
  std::vector<ImageAchievement> achievements;
};

inline constexpr char kImageMagic[8] = {'R', 'E', 'X', 'I', 'M', 'G', '0', '1'};

std::vector<uint8_t> EncodeImageFile(const ImageFile& image);
// Empty optional and the reason for a damaged file.
std::optional<ImageFile> DecodeImageFile(const std::vector<uint8_t>& bytes, std::string* error);
bool WriteImageFile(const std::filesystem::path& path, const ImageFile& image);

}  // namespace rex_standin
