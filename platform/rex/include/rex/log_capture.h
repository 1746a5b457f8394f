// The in-memory capture of the last 2048 log lines that the console dialog pages through. The
// application framework creates it, adds it to the loggers and defines its store operation; the
// console dialog only reads it, under its mutex.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace rex {

class LogCaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr size_t kCapacity = 2048;

  struct Entry {
    spdlog::level::level_enum level = spdlog::level::off;
    std::string logger;
    std::string text;
  };

  // Calls f(entry) for every valid line, oldest first, under the ring's mutex.
  template <typename F>
  void ForEachLine(F&& f) const {
    std::lock_guard lock(ring_mutex_);
    size_t first = (write_index_ - valid_count_) & (kCapacity - 1);
    for (size_t i = 0; i < valid_count_; ++i)
      f(ring_[(first + i) & (kCapacity - 1)]);
  }
  uint64_t valid_count() const {
    std::lock_guard lock(ring_mutex_);
    return valid_count_;
  }
  uint64_t total_count() const {
    std::lock_guard lock(ring_mutex_);
    return total_count_;
  }
  uint64_t write_index() const {
    std::lock_guard lock(ring_mutex_);
    return write_index_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override;

 private:
  std::array<Entry, kCapacity> ring_{};
  uint64_t write_index_ = 0;
  uint64_t valid_count_ = 0;
  uint64_t total_count_ = 0;
  mutable std::mutex ring_mutex_;
};

}  // namespace rex
