// The Scaleform font package "fonts_EFIGS_SF.xxx" with Cyrillic glyphs: its two shared font
// movies gain the Russian alphabet in their glyph atlases, and the package is written back
// uncompressed.
#pragma once

#include <filesystem>
#include <string>

namespace qel::cyrillic {

// Fills out with the rebuilt package from the disc's bytes; out is left empty when it cannot be
// built (a warning says why).
void BuildFontPackage(std::string& out, const std::string& disc,
                      const std::filesystem::path& dump_folder);

}  // namespace qel::cyrillic
