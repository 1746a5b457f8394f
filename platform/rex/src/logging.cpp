#include "rex/logging.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace rex {

namespace {

struct Category {
  std::string name;
  std::shared_ptr<spdlog::logger> logger;
};

// Loggers live in a deque so that the pointers handed out stay valid while categories are added.
struct LoggingState {
  std::mutex mutex;
  std::deque<Category> categories;
  std::vector<spdlog::sink_ptr> sinks;
  spdlog::level::level_enum level = spdlog::level::info;
};

LoggingState& State() {
  static auto* state = new LoggingState();  // never destroyed: loggers are used until exit
  return *state;
}

LogCategoryId FindOrAddLocked(LoggingState& state, std::string_view name) {
  for (size_t i = 0; i < state.categories.size(); ++i) {
    if (state.categories[i].name == name) return static_cast<LogCategoryId>(i);
  }
  auto logger = std::make_shared<spdlog::logger>(std::string(name), state.sinks.begin(),
                                                 state.sinks.end());
  logger->set_level(state.level);
  state.categories.push_back({std::string(name), std::move(logger)});
  return static_cast<LogCategoryId>(state.categories.size() - 1);
}

}  // namespace

LogCategoryId RegisterLogCategory(std::string_view name) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  return FindOrAddLocked(state, name);
}

spdlog::logger* GetLoggerRaw(LogCategoryId id) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (id >= state.categories.size()) return nullptr;
  return state.categories[id].logger.get();
}

void InitLoggingEarly() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (state.sinks.empty()) {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    state.sinks.push_back(sink);
    for (auto& category : state.categories) category.logger->sinks().push_back(sink);
  }
  FindOrAddLocked(state, "core");
  FindOrAddLocked(state, "gpu");
}

void AddSink(spdlog::sink_ptr sink) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.sinks.push_back(sink);
  for (auto& category : state.categories) category.logger->sinks().push_back(sink);
}

void FlushLogging() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  for (auto& category : state.categories) category.logger->flush();
}

}  // namespace rex
