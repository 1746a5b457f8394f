// Collects what one logger category logs while a test runs: each message with its level, source
// file and function name.
#pragma once

#include <spdlog/common.h>

#include <memory>
#include <string>
#include <vector>

namespace qel::test {

struct LoggedLine {
  spdlog::level::level_enum level;
  std::string text;
  std::string file;
  std::string function;
};

class LogLines {
 public:
  explicit LogLines(std::string category);
  std::vector<LoggedLine> Lines() const;
  // Lines whose text contains the fragment.
  std::vector<LoggedLine> Matching(const std::string& fragment) const;
  bool Contains(const std::string& fragment) const { return !Matching(fragment).empty(); }
  // Forgets what was logged so far.
  void Clear();

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace qel::test
