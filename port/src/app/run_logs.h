// Run-log rotation: at start-up, before any module opens its log, the previous run's logs (the
// working folder's files ending exactly in ".log", and the runtime's log) move into a run folder of
// "logs" named "run_%Y%m%d_%H%M%S" from the newest one's local modification time, "_2", "_3", ...
// appended on a clash; then at most 30 run folders are kept, the oldest removed with their
// contents. Only folders with exactly that form of name count as run folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qel::logs {

inline constexpr size_t kRunFoldersKept = 30;

// Moves the working folder's logs, and the runtime's own log file when one is named and there,
// into a new run folder and prunes old run folders. Reports nothing; every step that fails is
// skipped.
void RotateRunLogs(const std::filesystem::path& runtime_log = {});

// "run_%Y%m%d_%H%M%S" of the file time in the computer's local time.
std::string RunFolderName(std::filesystem::file_time_type time);

// True for the names the rotation makes: "run_" + 8 digits + "_" + 6 digits, optionally "_" and a
// number from 2 up.
bool IsRunFolderName(std::string_view name);

}  // namespace qel::logs
