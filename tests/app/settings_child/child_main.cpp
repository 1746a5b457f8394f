// A program whose settings are registered by several source files during static initialisation.
//   settings_child dump                      prints "name=value" for every setting below, the
//                                            value with "\\" for a backslash, "\n" for a line feed
//   settings_child save <file> <name> <value> ...   saves the pairs, prints "saved=1" or "saved=0"
//   settings_child hold [abandon]            owns the settings mutex, prints "held", waits for the
//                                            end of its input, then releases it (or exits without)
//   settings_child open <file>               opens the settings file for reading, sharing read
//                                            and write but not delete (as an editor or another
//                                            reader does), prints "open", keeps it until its
//                                            input ends
// At exit it prints "still_registered=" and the names of the settings still registered.
#include <rex/cvar.h>
#include <rex/logging.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/settings_files.h"
#include "base/settings_store.h"

namespace {

const char* const kNames[] = {
    "qel_fps_target", "qel_fps_unlock",    "qel_present_interval", "graphics_backend",
    "qel_dump_image", "child_video_scale", "child_vsync",          "child_mode",
    "child_volume",   "child_device",      "child_both",           "child_trace",
};

// A name is free again when the registry takes a new setting under it.
void ReportStillRegistered() {
  std::string still;
  for (const char* name : kNames) {
    rex::cvar::FlagEntry probe;
    probe.name = name;
    probe.parse = [](std::string_view) { return true; };
    probe.format = [] { return std::string(); };
    if (rex::cvar::RegisterFlag(probe)) {
      rex::cvar::UnregisterFlag(name);
    } else {
      still += still.empty() ? "" : ",";
      still += name;
    }
  }
  std::printf("still_registered=%s\n", still.c_str());
  std::fflush(stdout);
}

// Constructed before every other static of the program, so its exit handler runs after every
// registrar of the program is destroyed.
struct ExitCheck {
  ExitCheck() { std::atexit(ReportStillRegistered); }
};
__attribute__((init_priority(101))) ExitCheck exit_check;

int Hold(bool abandon) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\TARNGameSettings");
  if (!mutex || WaitForSingleObject(mutex, INFINITE) == WAIT_FAILED)
    return 2;
  std::printf("held\n");
  std::fflush(stdout);
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
  }
  if (abandon)
    _exit(0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}

int Open(const std::string& file_name) {
  std::filesystem::path path = qel::settings::SettingsFolder() / file_name;
  HANDLE file =
      CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("error=%u\n", GetLastError());
    return 2;
  }
  std::printf("open\n");
  std::fflush(stdout);
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
  }
  CloseHandle(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = rex::cvar::Init(argc, argv);
  rex::cvar::ApplyEnvironment();
  rex::InitLoggingEarly();
  if (args.empty())
    return 2;
  if (args[0] == "hold")
    return Hold(args.size() > 1 && args[1] == "abandon");

  if (args[0] == "open" && args.size() == 2)
    return Open(args[1]);

  qel::settings::LoadSettingsFiles();
  if (args[0] == "dump") {
    for (const char* name : kNames) {
      std::string value;
      for (char c : rex::cvar::GetFlagByName(name)) {
        value += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
      }
      std::printf("%s=%s\n", name, value.c_str());
    }
    return 0;
  }
  if (args[0] == "save" && args.size() >= 2 && args.size() % 2 == 0) {
    qel::menusettings::SettingPairs pairs;
    for (size_t i = 2; i + 1 < args.size(); i += 2)
      pairs.emplace_back(args[i], args[i + 1]);
    std::printf("saved=%d\n", qel::menusettings::SaveSettings(args[1], {}, pairs) ? 1 : 0);
    return 0;
  }
  return 2;
}
