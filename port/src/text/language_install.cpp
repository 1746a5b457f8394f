// The language installation at start-up: the console language, and for Russian the overlay of
// the game's files in the cache (translated container, font packages kept by their stamps, the
// patched table of contents), its mount over the game folder and the downloadable content's texts.
#include <rex/cvar.h>
#include <rex/filesystem.h>
#include <rex/runtime.h>
#include <rex/vfs.h>
#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

#include "base/core_log.h"
#include "base/file_io.h"
#include "base/settings_files.h"
#include "guest/runtime_exports.h"
#include "text/cyrillic_fonts.h"
#include "text/game_language.h"
#include "text/game_language_internal.h"
#include "text/install_seam.h"
#include "text/ue3_fonts.h"

namespace qel::lang {
namespace {

namespace fs = std::filesystem;
using internal::OverlayRecords;
using seam::PackageBuilder;

// The runtime's optional overlay export, by its decorated name.
#if defined(_MSC_VER)
constexpr const char* kSetHostPathOverlayName =
    "?SetHostPathOverlay@filesystem@rex@@YAXPEBVHostPathDevice@12@AEBVpath@filesystem@std@@@Z";
#else
constexpr const char* kSetHostPathOverlayName =
    "_ZN3rex10filesystem18SetHostPathOverlayEPKNS0_14HostPathDeviceERKNSt10filesystem7__"
    "cxx114pathE";
#endif
using SetHostPathOverlayFn = void (*)(const rex::filesystem::HostPathDevice*, const fs::path&);

// The font movie package is rebuilt with Cyrillic glyphs, the engine fonts with Russian letters.
PackageBuilder font_package_builder = cyrillic::BuildFontPackage;
PackageBuilder engine_font_builder = cyrillic::BuildEngineFontPackage;

// Gives RepackEnginePackage the signature of a PackageBuilder; the dump folder goes unused.
void Repack(std::string& out, const std::string& disc, const fs::path&) {
  cyrillic::RepackEnginePackage(out, disc);
}

// The running program's file. A name that does not fit is asked again with room for the longest
// path Windows has: a cut name would give every start the same unreadable stamp, and a new
// program would then keep the packages the old one built.
fs::path ExecutableFile() {
  std::wstring name(260, L'\0');
  DWORD n = 0;
  for (;;) {
    n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0)
      return {};
    // A result equal to the buffer's size means the name was cut, so only a smaller one is
    // accepted. The retry happens once at most, as the second buffer already has the limit's size.
    if (n < name.size())
      break;
    if (name.size() >= 32768)
      return {};
    name.resize(32768);
  }
  // The first call only measures. With n passed in, no terminator is counted, and the u8string
  // makes the path read the bytes as UTF-8 instead of the system code page.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(n), nullptr, 0,
                                        nullptr, nullptr);
  if (bytes <= 0)
    return {};
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(n), utf8.data(), bytes, nullptr,
                      nullptr);
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Lowers ASCII letters only, just as PatchTableOfContents does with the names it looks up; keys
// lowered differently would not be found.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct Package {
  const char* name;
  PackageBuilder builder;
};

// Builds (or keeps) every package; false after the warning of the first that fails.
bool BuildPackages(const fs::path& disc_folder, const fs::path& overlay_folder,
                   const fs::path& dump_folder, OverlayRecords& records) {
  const std::string fonts_mode = FLAGS_qel_ue3_fonts_storage_();
  std::vector<Package> packages = {{"fonts_EFIGS_SF.xxx", font_package_builder}};
  // When off, the package gets no record and the copy of an earlier start is deleted, so that the
  // overlay does not go on covering the disc's file. A stamp left behind does no harm, since a
  // package is kept only if its own file exists.
  if (fonts_mode == "off") {
    std::error_code ec;
    fs::remove(overlay_folder / "CookedXenon" / "Startup_int.xxx", ec);
  } else {
    packages.push_back({"Startup_int.xxx", fonts_mode == "repack" ? Repack : engine_font_builder});
  }
  const std::string executable_stamp = fileio::FileStamp(ExecutableFile());
  for (const Package& package : packages) {
    const std::string name = package.name;
    const bool engine = name == "Startup_int.xxx";
    const fs::path out_path = overlay_folder / "CookedXenon" / name;
    const fs::path disc_path = disc_folder / "CookedXenon" / name;
    fs::path stamp_path = out_path;
    stamp_path.replace_extension(".stamp");
    // The font setting and the storage form enter only the engine package's stamp, so changing
    // them does not rebuild the font movie package.
    const std::string mode =
        engine ? fonts_mode + (cyrillic::StoreAsLzx() ? " lzx" : " raw") : std::string("on");
    const std::string stamp = fileio::FileStamp(disc_path) + " " + executable_stamp + " " + mode;
    std::error_code ec;
    std::string kept;
    // A package is kept only when it exists and its stamp equals the one for this disc file,
    // program and mode. A dump folder forces a build, because only the builder receives it.
    bool done = dump_folder.empty() && fs::exists(out_path, ec) &&
                internal::ReadWholeFile(stamp_path, kept) && kept == stamp;
    if (!done) {
      std::string disc, built;
      if (internal::ReadWholeFile(disc_path, disc) && package.builder) {
        package.builder(built, disc, dump_folder);
        // Through a temporary file: a write that fails half-way leaves the earlier package whole.
        done = !built.empty() && fileio::WriteFileIfChanged(out_path, built);
        // The stamp follows the package, so a new stamp does not end up beside an old package. A
        // failed stamp write is let pass and costs at most another build at the next start.
        if (done)
          fileio::WriteFileIfChanged(stamp_path, stamp);
      }
    }
    if (!done) {
      QEL_WARN("game_language: no Cyrillic fonts in {}, English", name);
      return false;
    }
    internal::OverlayRecord record;
    // A size that cannot be read leaves the file's line unpatched, which makes Install stop before
    // the mount.
    const uintmax_t size = fs::file_size(out_path, ec);
    record.size = ec ? UINT64_MAX : static_cast<uint64_t>(size);
    // With lzx set, the patch keeps the second number of the file's line; without it, that number
    // becomes 0.
    record.lzx = engine && cyrillic::StoreAsLzx();
    records[Lower("cookedxenon\\" + name)] = record;
  }
  return true;
}

}  // namespace

namespace seam {

// The two pointers have no lock and are read when BuildPackages makes its list, so they have to be
// set before Install runs.
void SetPackageBuilders(PackageBuilder font_package, PackageBuilder engine_fonts) {
  font_package_builder = font_package ? font_package : cyrillic::BuildFontPackage;
  engine_font_builder = engine_fonts ? engine_fonts : cyrillic::BuildEngineFontPackage;
}

}  // namespace seam

// The overlay's files are all written before the mount, and a failure on the way there returns
// without mounting, so the game does not see a half-built overlay. Downloadable content comes
// after the mount, and a failure there undoes nothing.
void Install(rex::Runtime* runtime) {
  const char* code = Code();
  const int console = ConsoleLanguage(code);
  // Set for every language and before the runtime is checked; what follows is for Russian alone.
  rex::cvar::SetFlagByName("user_language", std::to_string(console));
  QEL_INFO("game_language: {} (console language {})", code, console);
  if (std::string_view(code) != "ru" || !runtime || !runtime->file_system())
    return;

  auto set_overlay = exports::Find<SetHostPathOverlayFn>(kSetHostPathOverlayName);
  if (!set_overlay) {
    QEL_WARN(
        "game_language: rexruntime.dll has no SetHostPathOverlay (the stock runtime?), "
        "English");
    return;
  }
  const fs::path disc_folder = runtime->game_data_root() / "vmrGame";
  const fs::path localization = runtime->cache_root() / "localization";
  const fs::path overlay_folder = localization / "vmrGame";
  const fs::path executable_folder = rex::filesystem::GetExecutableFolder();
  fs::path sources = executable_folder / "localization" / "rus";
  if (!IsDirectory(sources))
    sources = settings::FindContentRoot() / "localization" / "rus";
  if (!IsDirectory(sources)) {
    QEL_WARN("game_language: no localization\\rus, English");
    return;
  }

  // Every replaced file needs a record here. The patch succeeds only if it changes as many lines
  // as there are records, so a file the disc's table does not list stops the installation.
  OverlayRecords records;
  const std::string container = internal::RussianCoalesced(disc_folder, sources);
  if (container.empty() ||
      !fileio::WriteFileIfChanged(overlay_folder / "Localization" / "Coalesced.int", container)) {
    QEL_WARN("game_language: Coalesced.int not translated, English");
    return;
  }
  records["localization\\coalesced.int"] = {container.size(), false};

  const fs::path dump_folder =
      FLAGS_qel_cyrillic_dump_storage_() ? localization / "fonts_dump" : fs::path();
  if (!BuildPackages(disc_folder, overlay_folder, dump_folder, records))
    return;

  // Has to follow the container and the packages, because it writes their final sizes.
  const internal::TocResult toc =
      internal::PatchTableOfContents(disc_folder, overlay_folder, records);
  if (!toc.ok) {
    QEL_WARN("game_language: Xbox360TOC.txt not patched ({} of {}), English", toc.patched,
             records.size());
    return;
  }

  rex::filesystem::VirtualFileSystem* vfs = runtime->file_system();
  std::string target = vfs->FindSymbolicLink("game:").value_or("");
  if (target.empty())
    target = "\\Device\\Harddisk0\\Partition1";
  // Trailing separators go so that adding "\vmrGame" leaves exactly one between the parts.
  while (!target.empty() && (target.back() == '\\' || target.back() == '/'))
    target.pop_back();
  auto device = std::make_unique<rex::filesystem::HostPathDevice>(target + "\\vmrGame", disc_folder,
                                                                  true, false);
  // The overlay is attached while this function still owns the device: the move into
  // RegisterDevice leaves the pointer null. If Initialize fails, nothing is registered and the
  // device is destroyed on return.
  set_overlay(device.get(), overlay_folder);
  if (!device->Initialize() || !vfs->RegisterDevice(std::move(device))) {
    QEL_WARN("game_language: cannot mount {}\\vmrGame", target);
    return;
  }
  QEL_INFO("game_language: Russian text and fonts over {}\\vmrGame ({})", target,
           rex::path_to_utf8(overlay_folder));

  const fs::path content_overlay = localization / "content";
  std::error_code ec;
  // Cleared at each start, so that translations of content removed since then do not linger.
  fs::remove_all(content_overlay, ec);
  const fs::path content_root = runtime->user_data_root() / "0000000000000000";
  // A missing folder sets ec and yields the end iterator, so the loop is skipped; an error while
  // stepping ends it without an exception.
  for (fs::directory_iterator it(content_root, ec), end; !ec && it != end; it.increment(ec)) {
    // The flag is set only after some file was written, so without translated content the setting
    // stays as it was.
    if (internal::RussianContent(it->path() / "00000002", content_overlay, sources) != 0)
      rex::cvar::SetFlagByName("content_overlay_root", rex::path_to_utf8(content_overlay));
  }
}

}  // namespace qel::lang
