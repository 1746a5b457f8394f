// The threads of this process by the name they gave themselves, as the host keeps it (its first
// 15 characters): a thread that has gone no longer counts.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace qel::test {

inline size_t ThreadsNamed(const std::string& name) {
  const std::string comm = name.substr(0, 15) + "\n";
  size_t count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    if (ReadFile(task.path() / "comm") == comm)
      ++count;
  }
  return count;
}

// Waits until exactly `count` threads carry the name, at most ten seconds.
inline bool WaitForThreadsNamed(const std::string& name, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadsNamed(name) != count) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qel::test
