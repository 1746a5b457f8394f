#include "base/port_taken.h"

#include <mutex>
#include <set>
#include <string>

#include "base/core_log.h"

namespace qel::logs {

void ReportPortTaken(std::string_view port, std::string_view consequence) {
  // Network threads may report until the end of the process.
  static auto* mutex = new std::mutex();
  static auto* reported = new std::set<std::string, std::less<>>();
  {
    std::lock_guard lock(*mutex);
    if (!reported->emplace(port).second)
      return;
  }
  QEL_WARN("network: {} is taken, most likely by another copy of the program on this computer; {}",
           port, consequence);
}

}  // namespace qel::logs
