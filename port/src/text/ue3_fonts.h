// The whole-file compressed UE3 package: a header, a table of 128 KB blocks and each block's LZX
// frames. Reading it back into the plain package, storing plain bytes in it with LZX blocks of
// the uncompressed kind, and the "repack" of the engine's startup font package.
#pragma once

#include <filesystem>
#include <string>

#include "base/cvars.h"
#include "base/shared_settings.h"

QEL_CVAR_DECLARE(std::string, qel_ue3_fonts_store);
QEL_CVAR_SHARED_DECLARE(bool, qel_cyrillic_faces_report);

namespace qel::cyrillic {

// The largest plain package a container may announce; a larger one is refused unread.
inline constexpr uint32_t kMaxPlainPackage = 256u << 20;

// The plain package of a container; false (out holding what was decoded so far) for a damaged
// or oversized one.
bool UnpackWholePackage(const std::string& container, std::string& out);
// The container of a plain package, every frame an uncompressed LZX block.
std::string StoreLzxBlocks(const std::string& plain);
// qel_ue3_fonts_store is exactly "lzx".
bool StoreAsLzx();
// The disc's package stored again, plain or (StoreAsLzx) in LZX blocks; empty when it does not
// unpack.
void RepackEnginePackage(std::string& out, const std::string& disc);
// The disc's package with Russian letters in its fonts, stored as StoreAsLzx says; empty when it
// cannot be rebuilt. Pictures of the work go to the dump folder unless it is empty.
void BuildEngineFontPackage(std::string& out, const std::string& disc,
                            const std::filesystem::path& dump_folder);
// The font workers of a rebuild: the hardware threads (1 for none), at most 8 and the fonts.
uint32_t WorkerCount(uint32_t hardware_threads, size_t fonts);

}  // namespace qel::cyrillic
