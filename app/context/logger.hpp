#pragma once
// The desktop application's log: one line per record to standard output and to
// one file in the log folder. When a record would take a non-empty file past its
// limit, the file is deleted and started anew, so only the newest log remains.
// Records above the process-wide maximum level (info until the preferences say
// otherwise) or at trace level are dropped.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quarvel/base/result.hpp"

namespace quarvel::context {

enum class LogLevel : int { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(LogLevel level);
// The texts "error", "warn" and "debug" select those levels; anything else,
// nothing included, selects info.
LogLevel log_level_named(std::optional<std::string_view> text);

// The process-wide maximum level.
void set_max_log_level(LogLevel level);
LogLevel max_log_level();

inline constexpr const char* kLogFileName = "Quarvel.log";
inline constexpr uint64_t kMaxLogFileBytes = 1'000'000;

struct LogConfig {
  std::string folder;  // created when missing
  std::string file_name = kLogFileName;
  uint64_t max_bytes = kMaxLogFileBytes;
  bool to_stdout = true;
};

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" and a line feed, the time in UTC.
std::string log_line(std::chrono::system_clock::time_point when, std::string_view target, LogLevel level,
                     std::string_view message);

class Logger {
 public:
  // Creates the folder and opens the file for appending. When that fails the
  // logger still writes to standard output and the error is returned beside it.
  static std::pair<std::shared_ptr<Logger>, Status> open(LogConfig config);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool enabled(LogLevel level) const;
  void log(LogLevel level, std::string_view target, std::string_view message);
  const std::string& file_path() const { return path_; }

 private:
  explicit Logger(LogConfig config);
  Status reopen(bool truncate);

  LogConfig config_;
  std::string path_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// The logger the application's records go to; none until the shell installs one
// (records are then dropped).
void install_logger(std::shared_ptr<Logger> logger);
void log(LogLevel level, std::string_view target, std::string_view message);
inline void log_error(std::string_view target, std::string_view m) { log(LogLevel::error, target, m); }
inline void log_warn(std::string_view target, std::string_view m) { log(LogLevel::warn, target, m); }
inline void log_info(std::string_view target, std::string_view m) { log(LogLevel::info, target, m); }
inline void log_debug(std::string_view target, std::string_view m) { log(LogLevel::debug, target, m); }

}  // namespace quarvel::context
