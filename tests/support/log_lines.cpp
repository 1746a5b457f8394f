/*
 * Keeps the messages of one logger category in memory. The sink receives what is logged and stores
 * the entries whose logger name matches; the query methods work on copies taken under the sink's
 * mutex, so a test can read lines while other threads are still logging.
 */
#include "support/log_lines.h"

#include <rex/logging.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace qel::test {

struct LogLines::Sink : spdlog::sinks::base_sink<std::mutex> {
  explicit Sink(std::string name) : category(std::move(name)) {}
  std::vector<LoggedLine> Snapshot() {
    std::lock_guard lock(mutex_);
    return lines;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines.clear();
  }
  std::string category;
  std::vector<LoggedLine> lines;

 protected:
  // base_sink calls this with mutex_ already held, so it must not lock again. The message only
  // views the logger's buffers, hence the string copies.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != category)
      return;
    lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size()),
                     msg.source.filename ? msg.source.filename : "",
                     msg.source.funcname ? msg.source.funcname : ""});
  }
  void flush_() override {}
};

LogLines::LogLines(std::string category) : sink_(std::make_shared<Sink>(category)) {
  rex::RegisterLogCategory(category);
  rex::AddSink(sink_);
}

std::vector<LoggedLine> LogLines::Lines() const {
  return sink_->Snapshot();
}

std::vector<LoggedLine> LogLines::Matching(const std::string& fragment) const {
  std::vector<LoggedLine> found;
  for (auto& line : Lines()) {
    if (line.text.find(fragment) != std::string::npos)
      found.push_back(line);
  }
  return found;
}

void LogLines::Clear() {
  sink_->Clear();
}

}  // namespace qel::test
