// The language installation's one test seam: the two font package builders. Only tests include
// this.
#pragma once

#include <filesystem>
#include <string>

namespace qel::lang::seam {

// Fills out with the rebuilt package from the disc's bytes (out left empty: it cannot be built).
using PackageBuilder = void (*)(std::string& out, const std::string& disc,
                                const std::filesystem::path& dump_folder);

// The builders of "fonts_EFIGS_SF.xxx" and of the engine fonts of "Startup_int.xxx". A null one is
// this build's own (cyrillic::BuildFontPackage, cyrillic::BuildEngineFontPackage).
void SetPackageBuilders(PackageBuilder font_package, PackageBuilder engine_fonts);

}  // namespace qel::lang::seam
