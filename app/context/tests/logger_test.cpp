/*
 * Tests the file logger: the fixed line layout, how level names map to levels, filtering against
 * the process-wide maximum level, starting the file anew past its size limit, private modes on the
 * folder and file, and appending to or failing on an existing path. Each test opens its logger on
 * a fresh temporary folder and reads the written file back as bytes.
 */
#include "context/logger.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

namespace quarvel::context {
namespace {

namespace fs = std::filesystem;

struct LoggerTest : ::testing::Test {
  fs::path dir;
  // mkdtemp replaces the XXXXXX in place, hence the mutable string passed by data(); the maximum
  // level is process-wide, so it is reset here and in TearDown to keep one test's level out of the
  // next.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quarvel-logger-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    dir = tmpl;
    set_max_log_level(LogLevel::info);
  }
  void TearDown() override {
    fs::remove_all(dir);
    set_max_log_level(LogLevel::info);
  }
  // Opens with the default file name and the given size limit; the status is only checked, and the
  // logger is returned either way.
  std::shared_ptr<Logger> open(uint64_t max = kMaxLogFileBytes) {
    auto [logger, status] = Logger::open({(dir / "logs").string(), kLogFileName, max, false});
    EXPECT_TRUE(status) << status.error();
    return logger;
  }
  std::string content() {
    std::ifstream in(dir / "logs" / "Quarvel.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST(LogLine, Layout) {
  using namespace std::chrono;
  // The 870 milliseconds are dropped: 04:05:09.870 prints as [04:05:09].
  const auto t = sys_days(year(2026) / 3 / 7) + hours(4) + minutes(5) + seconds(9) + milliseconds(870);
  EXPECT_EQ(log_line(t, "quarvel", LogLevel::warn, "disk is full"),
            "[2026-03-07][04:05:09][quarvel][WARN] disk is full\n");
}

TEST(LogLevelNames, OnlyThreeTextsChangeTheLevel) {
  EXPECT_EQ(log_level_named("error"), LogLevel::error);
  EXPECT_EQ(log_level_named("warn"), LogLevel::warn);
  EXPECT_EQ(log_level_named("debug"), LogLevel::debug);
  // Matching is exact and case-sensitive: "DEBUG", "warning" and "trace" fall back to info, just
  // like a missing value.
  for (auto t : {"info", "trace", "", "DEBUG", "warning"}) EXPECT_EQ(log_level_named(t), LogLevel::info) << t;
  EXPECT_EQ(log_level_named(std::nullopt), LogLevel::info);
}

TEST_F(LoggerTest, LevelsFollowTheGlobalMaximumButNeverTrace) {
  auto logger = open();
  EXPECT_TRUE(fs::exists(dir / "logs" / "Quarvel.log"));
  logger->log(LogLevel::info, "t", "i1");
  // debug is above the starting maximum of info, so d1 is dropped.
  logger->log(LogLevel::debug, "t", "d1");
  set_max_log_level(LogLevel::debug);
  logger->log(LogLevel::debug, "t", "d2");
  // Even with the maximum at trace, a trace record is not written.
  set_max_log_level(LogLevel::trace);
  logger->log(LogLevel::trace, "t", "never");
  // With error as the maximum, w1 is dropped.
  set_max_log_level(LogLevel::error);
  logger->log(LogLevel::warn, "t", "w1");
  logger->log(LogLevel::error, "t", "e1");
  const std::regex line(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[t\]\[(INFO|DEBUG|ERROR)\] (i1|d2|e1)\n)");
  std::string text = content();
  std::vector<std::string> messages;
  // Group 2 is the message, so only records that fully match the layout are collected.
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) messages.push_back((*it)[2]);
  EXPECT_EQ(messages, (std::vector<std::string>{"i1", "d2", "e1"})) << text;
  EXPECT_EQ(text.find("never"), std::string::npos);

  // The process-wide entry drops records until a logger is installed.
  log_error("t", "before");
  install_logger(logger);
  log_error("t", "after");
  install_logger(nullptr);
  EXPECT_EQ(content().find("before"), std::string::npos);
  EXPECT_NE(content().find("after"), std::string::npos);
}

TEST_F(LoggerTest, StartsAnewPastTheLimit) {
  auto logger = open();
  // The line length without its message is the same at any instant, since date and time have fixed
  // widths, so now() serves as well as any time.
  const size_t overhead = log_line(std::chrono::system_clock::now(), "t", LogLevel::info, "").size();
  const std::string half(500000 - overhead, 'a');
  logger->log(LogLevel::info, "t", half);
  logger->log(LogLevel::info, "t", half);
  // Two lines of (500000 - overhead) + overhead bytes make 1000000, the default limit.
  EXPECT_EQ(content().size(), 1000000u);  // exactly at the limit is still within it
  // One more byte would pass the limit, so the file restarts and holds only this line.
  logger->log(LogLevel::info, "t", "x");
  EXPECT_EQ(content().size(), overhead + 1);

  // A record larger than the limit goes whole into the fresh file; an empty
  // file is never started anew.
  const std::string huge(1200000, 'h');
  logger->log(LogLevel::info, "t", huge);
  EXPECT_EQ(content().size(), overhead + huge.size());
  // The file now holds more than the limit, so it restarts again and keeps only "y".
  logger->log(LogLevel::info, "t", "y");
  EXPECT_EQ(content().size(), overhead + 1);
  EXPECT_EQ(content().back(), '\n');
  EXPECT_NE(content().find("] y"), std::string::npos);
}

// The records name the user's files and jobs: only this account reads them.
TEST_F(LoggerTest, FolderAndFilesArePrivate) {
  // Under umask 022 a plain create gives 0755 and 0644, so the 0700 and 0600 checks show the
  // logger sets the modes itself.
  const mode_t umask_before = ::umask(022);
  auto mode_of = [](const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  const fs::path folder = dir / "logs", file = folder / kLogFileName;
  {
    // A 100-byte limit, so the second record below already passes it.
    auto logger = open(100);
    logger->log(LogLevel::info, "t", "first");
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    logger->log(LogLevel::info, "t", std::string(100, 'x'));  // past the limit: a file started anew
    EXPECT_TRUE(content().ends_with(std::string(100, 'x') + "\n"));
    EXPECT_EQ(mode_of(file), 0600u);
  }
  // Left readable to all by an earlier version: closed again when opened.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // Reopening tightens the widened 0755 and 0644 back to 0700 and 0600.
  auto logger = open();
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  ::umask(umask_before);
}

TEST_F(LoggerTest, AppendsToAnExistingFileAndReportsAnUnusableFolder) {
  fs::create_directories(dir / "logs");
  std::ofstream(dir / "logs" / "Quarvel.log") << "old\n";
  auto logger = open();
  logger->log(LogLevel::info, "t", "new");
  EXPECT_TRUE(content().starts_with("old\n[")) << content();

  std::ofstream(dir / "file") << "x";
  // The folder path runs through a regular file, so creating it fails with a not-a-directory error
  // in this text form; open still returns a logger, which the test then logs to.
  auto [broken, status] = Logger::open({(dir / "file" / "logs").string(), kLogFileName, kMaxLogFileBytes, false});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Not a directory (os error 20)");
  broken->log(LogLevel::info, "t", "to standard output only");
}

}  // namespace
}  // namespace quarvel::context
