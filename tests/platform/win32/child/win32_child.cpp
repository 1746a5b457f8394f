// A second process for the Windows layer's tests.
//   win32_child open <path> <access> <share>   opens the file with CreateFileW (access and share
//                                              in hex), prints "open" or "error=<code>", keeps
//                                              the handle until its input ends
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring Wide(const char* text) {
  std::string narrow = text;
  return std::wstring(narrow.begin(), narrow.end());
}

void WaitForEndOfInput() {
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
  }
}

int Open(const char* path, const char* access, const char* share) {
  HANDLE file = CreateFileW(Wide(path).c_str(), std::strtoul(access, nullptr, 16),
                            std::strtoul(share, nullptr, 16), nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("error=%u\n", GetLastError());
    return 1;
  }
  std::printf("open\n");
  std::fflush(stdout);
  WaitForEndOfInput();
  CloseHandle(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "open" && argc == 5)
    return Open(argv[2], argv[3], argv[4]);
  return 2;
}
