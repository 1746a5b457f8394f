// The process's command line in Windows' form. Windows keeps one text and lets each program split
// it; here the kernel keeps the argument vector, so the text is built once from it with the
// quoting that CommandLineToArgvW undoes.
#include <fcntl.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host.h"

namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty())
    return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument quoted so that the splitting rules give it back unchanged.
void AppendQuoted(std::wstring& out, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
}

std::wstring BuildCommandLine() {
  std::string raw;
  // Close-on-exec, as every descriptor of this layer's own: a child started meanwhile does not
  // get it.
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof(buffer))) > 0)
      raw.append(buffer, static_cast<size_t>(got));
    ::close(fd);
  }
  std::wstring line;
  size_t start = 0;
  bool first = true;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos)
      end = raw.size();
    if (!first)
      line += L' ';
    AppendQuoted(line, Widen(raw.substr(start, end - start)));
    first = false;
    start = end + 1;
  }
  return line;
}

std::wstring ProgramPath() {
  wchar_t path[4096];
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  return std::wstring(path, n);
}

}  // namespace

EXTERN_C LPWSTR WINAPI GetCommandLineW() {
  static std::once_flag once;
  static std::wstring* line = nullptr;
  std::call_once(once, [] { line = new std::wstring(BuildCommandLine()); });
  return line->data();
}

EXTERN_C LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR command_line, int* argument_count) {
  if (!argument_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> args;
  if (!command_line || !*command_line) {
    args.push_back(ProgramPath());
  } else {
    const wchar_t* p = command_line;
    // The program's name: no backslash rules, quotes only delimit.
    std::wstring program;
    if (*p == L'"') {
      ++p;
      while (*p && *p != L'"')
        program += *p++;
      if (*p == L'"')
        ++p;
    } else {
      while (*p && *p != L' ' && *p != L'\t')
        program += *p++;
    }
    args.push_back(program);
    for (;;) {
      while (*p == L' ' || *p == L'\t')
        ++p;
      if (!*p)
        break;
      std::wstring arg;
      bool quoted = false;
      while (*p) {
        if (!quoted && (*p == L' ' || *p == L'\t'))
          break;
        if (*p == L'\\') {
          size_t n = 0;
          while (*p == L'\\') {
            ++n;
            ++p;
          }
          if (*p == L'"') {
            arg.append(n / 2, L'\\');
            if (n % 2) {
              arg += L'"';
              ++p;
            }
          } else {
            arg.append(n, L'\\');
          }
          continue;
        }
        if (*p == L'"') {
          if (quoted && p[1] == L'"') {
            arg += L'"';
            p += 2;
            continue;
          }
          quoted = !quoted;
          ++p;
          continue;
        }
        arg += *p++;
      }
      args.push_back(std::move(arg));
    }
  }
  // One block: the pointer array (with a null at its end), then the texts.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (const auto& a : args)
    bytes += (a.size() + 1) * sizeof(wchar_t);
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** table = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<wchar_t*>(block + (args.size() + 1) * sizeof(LPWSTR));
  for (size_t i = 0; i < args.size(); ++i) {
    table[i] = text;
    std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(wchar_t));
    text += args[i].size() + 1;
  }
  table[args.size()] = nullptr;
  *argument_count = static_cast<int>(args.size());
  return table;
}

EXTERN_C HLOCAL WINAPI LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}
