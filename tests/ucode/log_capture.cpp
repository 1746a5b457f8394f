/*
 * Keeps the payloads of messages whose logger name is exactly "gpu" in a spdlog sink; queries work
 * on a copy taken under the sink's mutex, so a search holds no lock.
 */
#include "log_capture.h"

#include "app/core_log.h"

#include <spdlog/sinks/base_sink.h>

namespace qel::test {

struct GpuLogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> Snapshot() {
    std::lock_guard lock(mutex_);
    return lines;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines.clear();
  }
  std::vector<std::string> lines;
  std::string logger = "gpu";

 protected:
  // base_sink calls this with mutex_ already held, so locking here would deadlock; Snapshot and
  // Clear come from outside and lock for themselves.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string(msg.logger_name.data(), msg.logger_name.size()) == logger) {
      lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
  }
  void flush_() override {}
};

GpuLogCapture::GpuLogCapture() : sink_(std::make_shared<Sink>()) {
  qel::logs::Gpu();  // make sure the category exists
  rex::AddSink(sink_);
}

std::vector<std::string> GpuLogCapture::Lines() const {
  return sink_->Snapshot();
}

bool GpuLogCapture::Contains(const std::string& text) const {
  for (const std::string& line : Lines()) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void GpuLogCapture::Clear() {
  sink_->Clear();
}

}  // namespace qel::test
