/*
 * Writes timestamped log records to standard output and to one private file, and routes the
 * application's free log calls to whichever Logger is installed. Logger::open makes the folder,
 * then reopen opens the file. Logger::log filters by level, formats the line with log_line, and
 * under the logger's own mutex writes it, first deleting and recreating the file when the line
 * would take it past max_bytes. The maximum level is an atomic shared by every logger, so
 * set_max_log_level takes effect without a lock. The free log copies the installed pointer under
 * g_logger_mutex and writes only after releasing it, so install_logger may replace the logger
 * while another thread still writes through the old one.
 */
#include "context/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "quarvel/base/os_error.hpp"
#include "quarvel/base/private_files.hpp"

namespace quarvel::context {
namespace {

// Held as an int so any thread can read or change it without a lock; enabled compares it
// numerically, a smaller number being more severe.
std::atomic<int> g_max_level{static_cast<int>(LogLevel::info)};
std::mutex g_logger_mutex;
std::shared_ptr<Logger> g_logger;

// Every record up to debug passes the facility; trace never does.
constexpr LogLevel kFacilityFilter = LogLevel::debug;

// A log that cannot be written is not worth failing over.
void put(std::FILE* f, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return "ERROR";
    case LogLevel::warn:
      return "WARN";
    case LogLevel::info:
      return "INFO";
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::trace:
      return "TRACE";
  }
  // Reached only by a value outside the five cases, such as an int cast to LogLevel.
  return "INFO";
}

LogLevel log_level_named(std::optional<std::string_view> text) {
  // An empty optional compares unequal to every text, so no text selects info; "trace" and "info"
  // also fall through to info.
  if (text == "error") return LogLevel::error;
  if (text == "warn") return LogLevel::warn;
  if (text == "debug") return LogLevel::debug;
  return LogLevel::info;
}

void set_max_log_level(LogLevel level) { g_max_level.store(static_cast<int>(level)); }
LogLevel max_log_level() { return static_cast<LogLevel>(g_max_level.load()); }

std::string log_line(std::chrono::system_clock::time_point when, std::string_view target, LogLevel level,
                     std::string_view message) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from zero, hence the two corrections; gmtime_r fills tm in
  // UTC without a shared static buffer.
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), message);
}

Logger::Logger(LogConfig config) : config_(std::move(config)) {
  path_ = (std::filesystem::path(config_.folder) / config_.file_name).string();
}

Logger::~Logger() {
  if (file_) std::fclose(file_);
}

std::pair<std::shared_ptr<Logger>, Status> Logger::open(LogConfig config) {
  // The constructor is private, so the object is built with new rather than make_shared.
  std::shared_ptr<Logger> logger(new Logger(std::move(config)));
  // The records name the user's files: the folder and the file are the account's alone.
  if (auto made = make_private_folder(logger->config_.folder); !made) return {logger, made};
  return {logger, logger->reopen(false)};
}

Status Logger::reopen(bool truncate) {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  tighten_own(path_);  // a file kept from a version that made it readable to all
  // The mode 0600 applies only when the file is created; O_APPEND puts every write at the end, and
  // O_TRUNC empties the file when log has just rotated it.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
  if (fd < 0) return fail(last_os_error());
  file_ = ::fdopen(fd, "a");
  if (!file_) {
    // The error text is taken before close, which may change errno.
    const std::string error = last_os_error();
    ::close(fd);
    return fail(error);
  }
  return {};
}

bool Logger::enabled(LogLevel level) const {
  // With the maximum at info (3), a debug record (4) passes the facility filter but not the
  // maximum; trace (5) fails the first test whatever the maximum is.
  return static_cast<int>(level) <= static_cast<int>(kFacilityFilter) && static_cast<int>(level) <= g_max_level.load();
}

void Logger::log(LogLevel level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  // Formatted before taking the lock, so the mutex covers only the writes and the rotation.
  const std::string line = log_line(std::chrono::system_clock::now(), target, level, message);
  std::lock_guard lock(mutex_);
  if (config_.to_stdout) put(stdout, line);
  if (!file_) return;
  struct stat st;
  // Example: with max_bytes 1,000,000, a file of 999,990 bytes and a 20-byte line total 1,000,010,
  // so the file is rotated first. An empty file never rotates, so a single line longer than the
  // limit is still written whole.
  if (::fstat(::fileno(file_), &st) == 0 && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) + line.size() > config_.max_bytes) {
    // Deleted rather than emptied, so a reader holding the old file keeps it whole.
    ::unlink(path_.c_str());
    // If the new file cannot be opened, file_ stays null and later records go to standard output
    // only.
    if (!reopen(true)) return;
  }
  put(file_, line);
}

void install_logger(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_logger_mutex);
  g_logger = std::move(logger);
}

void log(LogLevel level, std::string_view target, std::string_view message) {
  std::shared_ptr<Logger> logger;
  {
    std::lock_guard lock(g_logger_mutex);
    // The copy keeps this logger alive for the whole call even if install_logger swaps it out
    // meanwhile.
    logger = g_logger;
  }
  if (logger) logger->log(level, target, message);
}

}  // namespace quarvel::context
