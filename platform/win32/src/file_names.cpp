#include "file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "host.h"

namespace win32_internal {

namespace {

constexpr wchar_t kLongPathPrefix[] = L"\\\\?\\";
constexpr size_t kLongPathPrefixLength = 4;
constexpr size_t kMaxLongPath = 32767;

bool IsReserved(wchar_t c) {
  return (c > 0 && c < 0x20) || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' ||
         c == L'*';
}

bool IsDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Upper case of every script, not only ASCII's: the "C" locale's tables stop at ASCII.
locale_t UnicodeCase() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

// A name as Windows compares names: each character in upper case.
std::wstring Folded(const std::string& name) {
  std::wstring wide(name.size() + 1, L'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                                   wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<size_t>(length) : 0);
  const locale_t locale = UnicodeCase();
  for (wchar_t& c : wide) {
    const auto unit = static_cast<wint_t>(c);
    c = static_cast<wchar_t>(locale ? ::towupper_l(unit, locale) : std::towupper(unit));
  }
  return wide;
}

// The entry of the folder whose name equals name but for letter case (the first in byte order
// when the host holds several), or empty.
std::string EntryOfAnyCase(const std::string& folder, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                          ::closedir);
  if (!dir)
    return {};
  const std::wstring wanted = Folded(name);
  std::string found;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string candidate = entry->d_name;
    if ((found.empty() || candidate < found) && Folded(candidate) == wanted)
      found = std::move(candidate);
  }
  return found;
}

}  // namespace

std::string ExistingCase(const std::string& path) {
  struct stat info;
  if (path.empty() || ::lstat(path.c_str(), &info) == 0 || errno != ENOENT)
    return path;
  std::string out;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string part = path.substr(start, end - start);
    const std::string folder = out;
    std::string chosen = part;
    if (!part.empty() && part != "." && part != "..") {
      std::string written = out + part;
      if (::lstat(written.c_str(), &info) != 0) {
        if (errno != ENOENT)
          return path;
        chosen = EntryOfAnyCase(folder, part);
        // Nothing of that name: the rest is a name to be made, kept as written.
        if (chosen.empty())
          return out + path.substr(start);
      }
    }
    out += chosen;
    if (end < path.size())
      out += '/';
    start = end + 1;
  }
  return out;
}

namespace {

// The checks of a Windows name that CheckedHostPath describes; the name without the "\\?\"
// prefix and its length.
bool CheckName(LPCWSTR name, LPCWSTR* rest_out, size_t* rest_length_out) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  size_t length = std::wcslen(name);
  // "\\?\" hands the rest to the file system as it stands, up to 32767 characters; without it a
  // name ends before MAX_PATH characters with its terminator.
  bool long_form = std::wcsncmp(name, kLongPathPrefix, kLongPathPrefixLength) == 0;
  LPCWSTR rest = long_form ? name + kLongPathPrefixLength : name;
  size_t rest_length = long_form ? length - kLongPathPrefixLength : length;
  if ((!long_form && length >= MAX_PATH) || rest_length > kMaxLongPath) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  if (rest_length == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  for (size_t i = 0; i < rest_length; ++i) {
    wchar_t c = rest[i];
    // A ":" is a drive's only as "X:" at the start; anywhere else it would name a stream of the
    // file, which this layer does not have.
    bool drive_colon = c == L':' && i == 1 && IsDriveLetter(rest[0]);
    if (IsReserved(c) || (c == L':' && !drive_colon)) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
  }
  *rest_out = rest;
  *rest_length_out = rest_length;
  return true;
}

// The next code point of a UTF-8 name in upper case, as Folded reads it; false at the end.
bool NextFolded(const char*& text, wint_t& unit) {
  if (*text == '\0')
    return false;
  char32_t cp = kReplacement;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int used = DecodeUtf8(s, std::strlen(text), &cp);
  if (used == 0) {
    cp = kReplacement;
    used = 1;
  }
  text += used;
  const locale_t locale = UnicodeCase();
  unit = locale ? ::towupper_l(static_cast<wint_t>(cp), locale)
                : std::towupper(static_cast<wint_t>(cp));
  return true;
}

bool SameButForCase(const char* a, const char* b) {
  wint_t x = 0;
  wint_t y = 0;
  for (;;) {
    const bool more_a = NextFolded(a, x);
    const bool more_b = NextFolded(b, y);
    if (more_a != more_b || (more_a && x != y))
      return false;
    if (!more_a)
      return true;
  }
}

// Whether the folder holds an entry whose name equals name but for letter case, read through a
// fixed buffer.
bool HasEntryOfOtherCase(const char* folder, const char* name) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return true;  // unknown: the caller takes the general way
  alignas(8) char buffer[4096];
  bool found = false;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof(buffer));
    if (got <= 0) {
      found = found || got < 0;
      break;
    }
    for (ssize_t at = 0; at < got && !found;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      found = SameButForCase(entry->d_name, name);
      at += entry->d_reclen;
    }
    if (found)
      break;
  }
  ::close(fd);
  return found;
}

// Loaded while the library is loaded: the first use of the case tables allocates.
[[maybe_unused]] const bool case_tables_loaded = UnicodeCase() != locale_t{};

}  // namespace

bool CheckedHostPath(LPCWSTR name, std::string* path, std::string* as_written) {
  LPCWSTR rest = nullptr;
  size_t rest_length = 0;
  if (!CheckName(name, &rest, &rest_length))
    return false;
  std::string host = HostPath(rest);
  *path = ExistingCase(host);
  if (as_written)
    *as_written = std::move(host);
  return true;
}

HostPathResult FixedHostPath(LPCWSTR name, char (&path)[kHostPathRoom]) {
  LPCWSTR rest = nullptr;
  size_t rest_length = 0;
  if (!CheckName(name, &rest, &rest_length))
    return HostPathResult::kRefused;
  // Path aliases cover only names with a drive.
  if (rest_length >= 2 && rest[1] == L':')
    return HostPathResult::kGeneral;
  size_t used = 0;
  for (size_t i = 0; i < rest_length; ++i) {
    char bytes[4];
    const int n = EncodeUtf8(static_cast<char32_t>(rest[i]), bytes);
    if (used + static_cast<size_t>(n) >= kHostPathRoom)
      return HostPathResult::kGeneral;
    for (int k = 0; k < n; ++k)
      path[used++] = bytes[k] == '\\' ? '/' : bytes[k];
  }
  path[used] = '\0';
  struct stat info;
  if (::lstat(path, &info) == 0 || errno != ENOENT)
    return HostPathResult::kMade;
  // A name to be made in a folder that exists as written stands as written, unless the folder
  // holds it in another letter case.
  char* slash = std::strrchr(path, '/');
  if (slash && slash[1] == '\0')
    return HostPathResult::kGeneral;
  const char* file = slash ? slash + 1 : path;
  bool plain = false;
  if (slash == path) {
    plain = !HasEntryOfOtherCase("/", file);
  } else if (slash) {
    *slash = '\0';
    plain = ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) && !HasEntryOfOtherCase(path, file);
    *slash = '/';
  } else {
    plain = !HasEntryOfOtherCase(".", file);
  }
  return plain ? HostPathResult::kMade : HostPathResult::kGeneral;
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

}  // namespace win32_internal
