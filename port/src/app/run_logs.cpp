#include "app/run_logs.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>
#include <tuple>
#include <vector>

#include "base/local_time.h"

namespace qel::logs {

namespace {

namespace fs = std::filesystem;

constexpr size_t kStampLength = 19;  // "run_20261217_193005"
// A folder of logs that holds this many runs of one second is not a rotation's.
constexpr int kMaxClashNumber = 100000;

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Run folders in age order: by their time stamp, then by the clash number ("_10" after "_9").
std::tuple<std::string_view, uint64_t> AgeKey(std::string_view name) {
  std::string_view stamp = name.substr(0, kStampLength);
  uint64_t number = 1;
  if (name.size() > kStampLength) {
    number = 0;
    for (char c : name.substr(kStampLength + 1)) {
      number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
    }
  }
  return {stamp, number};
}

// Keeps kRunFoldersKept run folders, the one this start made among them: after the clock was
// set back, the newest logs sort first by name, and must not be the ones removed.
void PruneRunFolders(const fs::path& logs, const std::string& made) {
  std::error_code ec;
  std::vector<std::string> runs;
  bool made_listed = false;
  fs::directory_iterator it(logs, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (IsRunFolderName(name) && it->is_directory(type_ec)) {
      if (name == made) {
        made_listed = true;
        continue;
      }
      runs.push_back(std::move(name));
    }
  }
  const size_t kept_others = made_listed ? kRunFoldersKept - 1 : kRunFoldersKept;
  if (runs.size() <= kept_others)
    return;
  std::sort(runs.begin(), runs.end(),
            [](const std::string& a, const std::string& b) { return AgeKey(a) < AgeKey(b); });
  for (size_t i = 0; i < runs.size() - kept_others; ++i)
    fs::remove_all(logs / runs[i], ec);
}

// Moves the file without replacing anything: another copy of the program starting at the same
// moment may have moved a file of the same name there first.
bool MoveWithoutReplacing(const fs::path& from, const fs::path& to) {
  return MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), 0) != FALSE;
}

}  // namespace

bool IsRunFolderName(std::string_view name) {
  if (name.size() < kStampLength || name.substr(0, 4) != "run_" || name[12] != '_' ||
      !AllDigits(name.substr(4, 8)) || !AllDigits(name.substr(13, 6))) {
    return false;
  }
  if (name.size() == kStampLength)
    return true;
  std::string_view suffix = name.substr(kStampLength);
  if (suffix.size() < 2 || suffix[0] != '_' || suffix[1] == '0')
    return false;
  std::string_view number = suffix.substr(1);
  return AllDigits(number) && number != "1";
}

std::string RunFolderName(fs::file_time_type time) {
  std::time_t seconds = 0;
  // A file whose time could not be read counts with the earliest time, which the calendar cannot
  // hold; it is named after the clock's epoch instead.
  if (time != fs::file_time_type::min()) {
    auto system_time = std::chrono::file_clock::to_sys(time);
    seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(system_time));
  }
  std::tm local_time{};
  if (!calendar::LocalTime(seconds, local_time)) {
    seconds = 0;
    calendar::LocalTime(seconds, local_time);
  }
  char buffer[64];
  std::strftime(buffer, sizeof(buffer), "run_%Y%m%d_%H%M%S", &local_time);
  return buffer;
}

void RotateRunLogs(const fs::path& runtime_log) {
  std::error_code ec;
  fs::path work = fs::current_path(ec);
  if (ec)
    return;

  std::vector<fs::path> logs;
  fs::file_time_type newest = fs::file_time_type::min();
  auto collect = [&](const fs::path& path, fs::file_time_type time) {
    newest = std::max(newest, time);
    logs.push_back(path);
  };
  fs::directory_iterator it(work, ec), end;
  if (ec)
    return;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->path().extension() != ".log")
      continue;
    fs::file_time_type time = it->last_write_time(entry_ec);
    collect(it->path(), entry_ec ? fs::file_time_type::min() : time);
  }
  // The runtime opens its log afresh at every start: the previous run's goes with the others.
  std::error_code runtime_ec;
  if (!runtime_log.empty() && fs::is_regular_file(runtime_log, runtime_ec)) {
    fs::file_time_type time = fs::last_write_time(runtime_log, runtime_ec);
    collect(runtime_log, runtime_ec ? fs::file_time_type::min() : time);
  }
  if (logs.empty())
    return;

  fs::path logs_folder = work / "logs";
  fs::create_directories(logs_folder, ec);
  if (ec)
    return;
  // The folder that this start creates is its own: creating it is the test that the name is
  // free, so two copies starting at once on one content root never share a run folder.
  const std::string stamp = RunFolderName(newest);
  std::string name = stamp;
  fs::path target = logs_folder / name;
  for (int suffix = 2;; ++suffix) {
    if (fs::create_directory(target, ec))
      break;
    std::error_code exists_ec;
    if ((ec && !fs::exists(target, exists_ec)) || suffix > kMaxClashNumber)
      return;
    name = stamp + "_" + std::to_string(suffix);
    target = logs_folder / name;
  }

  for (const fs::path& log : logs)
    MoveWithoutReplacing(log, target / log.filename());
  if (fs::is_empty(target, ec) && !ec) {
    fs::remove(target, ec);
    name.clear();
  }
  PruneRunFolders(logs_folder, name);
}

}  // namespace qel::logs
