// The Windows fonts that ImGui font callbacks name by their path in "C:\Windows\Fonts\", as the
// Debian fonts installed here (scripts/packages.txt): the Windows layer's file functions see the
// path through a path alias, and ImGui's own file opening (fopen inside the ImGui library linked
// into this runtime) through the linker's wrap of fopen.
#include <standin/win32_paths.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kFontFolder = "c:/windows/fonts/";
constexpr const char* kDebianFonts = "/usr/share/fonts/truetype/";

// Each Windows file, and the Debian files that stand in for it, the first one present wins: the
// same weight, and a condensed face where the Windows face is narrow.
struct FontFile {
  const char* windows_name;
  const char* candidates[3];
};
constexpr FontFile kFontFiles[] = {
    {"segoeui.ttf", {"dejavu/DejaVuSans.ttf", nullptr, nullptr}},
    {"seguisb.ttf", {"dejavu/DejaVuSans-Bold.ttf", nullptr, nullptr}},
    {"arial.ttf", {"liberation2/LiberationSans-Regular.ttf", "dejavu/DejaVuSans.ttf", nullptr}},
    {"arialbd.ttf", {"liberation2/LiberationSans-Bold.ttf", "dejavu/DejaVuSans-Bold.ttf", nullptr}},
    {"ariblk.ttf", {"dejavu/DejaVuSans-Bold.ttf", nullptr, nullptr}},
    {"impact.ttf", {"dejavu/DejaVuSansCondensed-Bold.ttf", "dejavu/DejaVuSans-Bold.ttf", nullptr}},
    {"bahnschrift.ttf", {"dejavu/DejaVuSansCondensed.ttf", "dejavu/DejaVuSans.ttf", nullptr}},
};

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The Debian file for a Windows font path, or empty.
std::string FontHostPath(const std::string& windows_path) {
  std::string lower;
  lower.reserve(windows_path.size());
  for (char c : windows_path)
    lower.push_back(c == '\\' ? '/'
                              : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower.size() <= kFontFolder.size() || lower.compare(0, kFontFolder.size(), kFontFolder) != 0)
    return {};
  std::string_view name = std::string_view(lower).substr(kFontFolder.size());
  for (const FontFile& file : kFontFiles) {
    if (name != file.windows_name)
      continue;
    for (const char* candidate : file.candidates) {
      if (!candidate)
        break;
      std::string host = std::string(kDebianFonts) + candidate;
      if (Exists(host))
        return host;
    }
    return {};
  }
  return {};
}

struct RegisterAlias {
  RegisterAlias() { win32_standin::AddPathAlias(&FontHostPath); }
} register_alias;

}  // namespace

extern "C" FILE* __real_fopen(const char* name, const char* mode);

// Every file the runtime opens with fopen (ImGui's among them) is opened close-on-exec ("e"), so
// that no child process gets its descriptor.
extern "C" FILE* __wrap_fopen(const char* name, const char* mode) {
  std::string close_on_exec = mode ? mode : "";
  if (close_on_exec.find('e') == std::string::npos)
    close_on_exec += 'e';
  if (name) {
    std::string host = FontHostPath(name);
    if (!host.empty())
      return __real_fopen(host.c_str(), close_on_exec.c_str());
  }
  return __real_fopen(name, close_on_exec.c_str());
}
