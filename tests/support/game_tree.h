// A small game tree of our own for the language tests: the content folder "vmrGame" with its
// localisation container, table of contents and the two font packages (the font movie package
// of support/font_package.h, the engine's compressed whole, through the test LZX encoder), the
// Russian sources "localization\rus" with "dlc", and downloadable-content packages with ".int"
// texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

// One string of a localisation container as stored: 8-bit text (NUL added) or UTF-16.
struct ContainerString {
  std::string bytes;  // 8-bit text without the NUL, or UTF-16 code units' bytes
  bool utf16 = false;
};
// The container bytes of name/text pairs of 8-bit strings.
std::string BuildContainer(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string BuildContainer(const std::vector<ContainerString>& strings);

// A whole-file compressed package of plain bytes, each 128 KB block an LZX stream of the test
// encoder (verbatim and aligned blocks in turn), frames of 32 KB with their heads.
std::string BuildWholePackage(const std::string& plain);

struct GameTree {
  std::filesystem::path game_data;  // holds "vmrGame"
  std::filesystem::path disc;       // game_data / "vmrGame"
  std::filesystem::path sources;    // the Russian sources folder
  std::filesystem::path user_data;  // holds "0000000000000000"
  std::string engine_plain;         // Startup_int.xxx unpacked
  std::string container;            // the disc's Coalesced.int
};

// Writes the tree below root: game data in root/"assets", the sources in
// root/"localization"/"rus", the user data in root/"user". The engine's package is a stand-in of
// plain filler bytes, or with engine_fonts the four fonts of StartupFontsSpec
// (support/engine_fonts.h).
GameTree WriteGameTree(const std::filesystem::path& root, bool engine_fonts = false);

}  // namespace qel::test
