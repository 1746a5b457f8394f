/*
 * Keeps one spdlog logger per named category and sends them all to the same list of sinks.
 * Categories can be registered before InitLogging(), which then swaps the sinks and levels inside
 * the existing loggers, so pointers already handed out follow the new configuration. A category's
 * own level wins over the global one. Everything shared sits in one LoggingState behind one mutex;
 * helpers ending in "Locked" expect the caller to hold it.
 */
#include "rex/logging.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "config_text.h"
#include "rex/cvar.h"
#include "rex/flags.h"
#include "runtime_log.h"

namespace rex {

namespace {

// The log file. spdlog's own file sink opens it so that every child process would get the
// descriptor; this one opens it close-on-exec.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // "w" empties a log left by an earlier run. When the open fails the constructor throws, so the
  // destructor never runs on a null file; InitLogging() catches the exception.
  explicit LogFileSink(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "wbe")) {
    if (!file_)
      throw spdlog::spdlog_ex("cannot open " + path.string(), errno);
  }
  ~LogFileSink() override { std::fclose(file_); }
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

 protected:
  // base_sink holds its own mutex around this call, so lines from several threads do not mix.
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), file_);
  }
  void flush_() override { std::fflush(file_); }

 private:
  std::FILE* file_;
};

struct Category {
  std::string name;
  std::shared_ptr<spdlog::logger> logger;
};

// Loggers live in a deque so that the pointers handed out stay valid while categories are added.
// Base sinks are the console and the file of the current configuration; extra sinks are those
// added with AddSink and survive a new configuration.
struct LoggingState {
  std::mutex mutex;
  std::deque<Category> categories;
  std::vector<spdlog::sink_ptr> base_sinks{std::make_shared<spdlog::sinks::stderr_sink_mt>()};
  std::vector<spdlog::sink_ptr> extra_sinks;
  LogLevel level = spdlog::level::info;
  std::map<std::string, LogLevel> category_levels;
  bool level_callback_registered = false;
};

LoggingState& State() {
  static auto* state = new LoggingState();  // never destroyed: loggers are used until exit
  return *state;
}

std::vector<spdlog::sink_ptr> AllSinks(const LoggingState& state) {
  std::vector<spdlog::sink_ptr> sinks = state.base_sinks;
  sinks.insert(sinks.end(), state.extra_sinks.begin(), state.extra_sinks.end());
  return sinks;
}

LogLevel LevelOf(const LoggingState& state, const std::string& name) {
  auto it = state.category_levels.find(name);
  return it == state.category_levels.end() ? state.level : it->second;
}

void ApplyLevelsLocked(LoggingState& state) {
  for (auto& category : state.categories) {
    category.logger->set_level(LevelOf(state, category.name));
  }
}

// The id is the index in the deque. Categories are only ever appended, so an id stays valid, and
// registering a name twice gives the same id. A new logger starts with the sinks and level in
// force now.
LogCategoryId FindOrAddLocked(LoggingState& state, std::string_view name) {
  for (size_t i = 0; i < state.categories.size(); ++i) {
    if (state.categories[i].name == name)
      return static_cast<LogCategoryId>(i);
  }
  std::vector<spdlog::sink_ptr> sinks = AllSinks(state);
  auto logger = std::make_shared<spdlog::logger>(std::string(name), sinks.begin(), sinks.end());
  logger->set_level(LevelOf(state, std::string(name)));
  // Warnings and worse reach the file at once; lesser messages may stay buffered until
  // FlushLogging().
  logger->flush_on(spdlog::level::warn);
  state.categories.push_back({std::string(name), std::move(logger)});
  return static_cast<LogCategoryId>(state.categories.size() - 1);
}

bool EqualsIgnoringCase(std::string_view a, const char* b) {
  // The lengths are compared first because a string_view need not end in a zero; strncasecmp then
  // reads no further than both texts reach.
  return a.size() == std::char_traits<char>::length(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

LogCategoryId RegisterLogCategory(std::string_view name) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  return FindOrAddLocked(state, name);
}

// The lock covers the lookup alone. The raw pointer can be used after it, since the state owns the
// logger and never removes it. An unknown id gives null.
spdlog::logger* GetLoggerRaw(LogCategoryId id) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (id >= state.categories.size())
    return nullptr;
  return state.categories[id].logger.get();
}

void InitLoggingEarly() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  FindOrAddLocked(state, "core");
  FindOrAddLocked(state, "gpu");
}

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  static constexpr struct {
    const char* name;
    LogLevel level;
  } kNames[] = {
      {"trace", spdlog::level::trace},  {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},    {"warn", spdlog::level::warn},
      {"warning", spdlog::level::warn}, {"error", spdlog::level::err},
      {"err", spdlog::level::err},      {"critical", spdlog::level::critical},
      {"off", spdlog::level::off},
  };
  for (const auto& entry : kNames) {
    if (EqualsIgnoringCase(text, entry.name))
      return entry.level;
  }
  // A single digit is taken as spdlog's own level number: "2" is info and "6" is off, while "7"
  // and "10" are rejected.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '6') {
    return static_cast<LogLevel>(text[0] - '0');
  }
  return std::nullopt;
}

std::map<std::string, LogLevel> ParseCategoryLevelsFromConfig(const std::filesystem::path& path) {
  constexpr std::string_view kPrefix = "log_level_";
  std::map<std::string, LogLevel> levels;
  std::string text;
  if (path.empty() || !config::ReadTextFile(path, text))
    return levels;
  std::vector<config::ConfigLine> lines;
  std::vector<config::ConfigError> errors;  // reported by the settings loader
  config::ParseConfigText(text, lines, errors);
  for (const config::ConfigLine& line : lines) {
    // A bare "log_level_" is skipped too, as it names no category. "log_level_gpu" with the value
    // "debug" yields "gpu" at debug; if a name is repeated, the last valid value stays.
    if (line.name.size() <= kPrefix.size() || line.name.compare(0, kPrefix.size(), kPrefix) != 0) {
      continue;
    }
    std::string category = line.name.substr(kPrefix.size());
    if (auto level = ParseLogLevel(line.value)) {
      levels[category] = *level;
    } else {
      internal::Log(spdlog::level::warn, "logging: {}:{}: unknown level '{}' for category '{}'",
                    path.string(), line.line_number, line.value, category);
    }
  }
  return levels;
}

LogConfig BuildLogConfig(std::string_view level,
                         const std::map<std::string, LogLevel>& category_levels) {
  LogConfig config;
  // An unknown name leaves the level that LogConfig starts with.
  if (auto parsed = ParseLogLevel(level)) {
    config.level = *parsed;
  } else {
    internal::Log(spdlog::level::warn, "logging: unknown log level '{}', using info", level);
  }
  config.category_levels = category_levels;
  return config;
}

void ApplyLogCvarOverrides(LogConfig& config) {
  config.log_to_files = FLAGS_log_to_files_storage_();
}

// Returns false when the log file can't be opened, but still installs the console sink and the
// levels, so logging works either way.
bool InitLogging(const LogConfig& config) {
  std::vector<spdlog::sink_ptr> base{std::make_shared<spdlog::sinks::stderr_sink_mt>()};
  bool ok = true;
  std::string file_error;
  if (config.log_to_files) {
    std::filesystem::path file = config.log_folder / (config.app_name + ".log");
    try {
      std::error_code ec;
      // A failure here is left in ec, since opening the file below then fails and reports the
      // reason.
      std::filesystem::create_directories(config.log_folder, ec);
      base.push_back(std::make_shared<LogFileSink>(file));
    } catch (const std::exception& e) {
      file_error = file.string() + ": " + e.what();
      ok = false;
    }
  }
  {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.base_sinks = std::move(base);
    state.level = config.level;
    state.category_levels = config.category_levels;
    std::vector<spdlog::sink_ptr> sinks = AllSinks(state);
    // The sinks are replaced inside each logger instead of making new loggers, which keeps
    // pointers from GetLoggerRaw() valid.
    for (auto& category : state.categories)
      category.logger->sinks() = sinks;
    FindOrAddLocked(state, "core");
    FindOrAddLocked(state, "gpu");
    ApplyLevelsLocked(state);
  }
  // Reported after the lock is released, because the mutex is not recursive and a logger lookup
  // under it would deadlock. The message also goes to the new sinks this way.
  if (!ok)
    internal::Log(spdlog::level::err, "logging: cannot open the log file {}", file_error);
  return ok;
}

void RegisterLogLevelCallback() {
  {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // Later calls return here, so one change of the setting runs a single callback. The mutex is
    // released before registering, as the callback locks it too.
    if (state.level_callback_registered)
      return;
    state.level_callback_registered = true;
  }
  cvar::RegisterChangeCallback("log_level", [](std::string_view, std::string_view value) {
    auto level = ParseLogLevel(value);
    if (!level) {
      internal::Log(spdlog::level::warn, "logging: unknown log level '{}', level unchanged", value);
      return;
    }
    // With the verbose flag set, info turns into trace; a level such as warn is kept as asked.
    if (*level == spdlog::level::info && FLAGS_log_verbose_storage_())
      level = spdlog::level::trace;
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.level = *level;
    // Categories with a level of their own keep it; the rest take the new one.
    ApplyLevelsLocked(state);
  });
}

void AddSink(spdlog::sink_ptr sink) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  // Remembered for loggers made later and for the next InitLogging(); the loop below serves the
  // loggers that already exist. Adding the same sink twice would write each message to it twice.
  state.extra_sinks.push_back(sink);
  for (auto& category : state.categories)
    category.logger->sinks().push_back(sink);
}

void FlushLogging() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  for (auto& category : state.categories)
    category.logger->flush();
}

}  // namespace rex
