/*
 * Tests the log commands: choosing the newest log file in a folder, reading its tail with lossy
 * UTF-8 decoding, finding the application log folder through XDG_DATA_HOME, mapping the logLevel
 * preference, and opening local folders and fixed links through a recording opener. Most tests
 * build files in a TempDir and set each modification time with set_mtime, so the newest-file
 * choice does not depend on the order of writes. One test forks a child so that it can read a
 * /proc environ file, whose reported size does not match its contents.
 */
#include "maintenance/logs.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "maint_support.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::maintenance {
namespace {

namespace fs = std::filesystem;
using testing::MaintApp;
using testing::RecordingOpener;
using testing::set_mtime;
using testing::TempDir;

// Copies the map into the lambda. A name not in the map gives nullopt, as an unset variable would.
context::GetEnv env_with(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Logs, NewestLogFileChoice) {
  struct File {
    std::string name;
    int64_t mtime;
    bool dir = false;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::optional<std::string> want;
  };
  // The second case shows which names count: only a lower-case .log extension with a name before
  // it. app.LOG, app.log.1, .log and notes.txt are skipped even at time 300, so app.log at 100
  // wins.
  const Case cases[] = {
      {"newer file wins", {{"app.log", 100}, {"app_2025-01-01.log", 200}}, "app_2025-01-01.log"},
      {"only lower-case extension log",
       {{"app.log", 100}, {"app.LOG", 300}, {"app.log.1", 300}, {".log", 300}, {"notes.txt", 300}},
       "app.log"},
      {"no log file", {{"app.txt", 1}, {".log", 1}}, std::nullopt},
      {"a folder with the extension is not excluded", {{"a.log", 100}, {"sub.log", 200, true}}, "sub.log"},
      {"empty folder", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) {
      const std::string p = dir.file(f.name);
      // Folders get a time too, because one case expects a folder named sub.log to win with its
      // later time.
      if (f.dir)
        fs::create_directory(p);
      else
        std::ofstream(p) << "x";
      set_mtime(p, f.mtime);
    }
    // The outer result is for I/O errors; the optional inside it is empty when the folder has no
    // log file.
    auto got = newest_log_file(dir.path().string());
    ASSERT_TRUE(got) << c.what;
    if (c.want)
      EXPECT_EQ(*got, dir.file(*c.want)) << c.what;
    else
      EXPECT_FALSE(*got) << c.what;
  }
  // A link counts by its own time, not its target's.
  TempDir dir;
  // target.txt is newest at 900, but set_mtime does not follow links, so link.log keeps 50 and
  // plain.log at 100 is chosen.
  std::ofstream(dir.file("target.txt")) << "x";
  set_mtime(dir.file("target.txt"), 900);
  fs::create_symlink(dir.file("target.txt"), dir.file("link.log"));
  set_mtime(dir.file("link.log"), 50);
  std::ofstream(dir.file("plain.log")) << "x";
  set_mtime(dir.file("plain.log"), 100);
  EXPECT_EQ(*newest_log_file(dir.path().string()), dir.file("plain.log"));
}

TEST(Logs, TailOfTheNewestFile) {
  TempDir dir;
  const std::string folder = dir.path().string();
  std::string big;
  // From 100,000 bytes only the last 64,000 come back, which is the substring starting at offset
  // 36,000.
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>('a' + i % 26));
  std::ofstream(dir.file("big.log")) << big;
  set_mtime(dir.file("big.log"), 10);
  EXPECT_EQ(*read_logs_in(folder), big.substr(100000 - 64000));

  // Each later file gets a later time, so every read switches to it. A file shorter than the limit
  // comes back whole, and an empty one as an empty string.
  std::ofstream(dir.file("small.log")) << std::string(500, 'q');
  set_mtime(dir.file("small.log"), 20);
  EXPECT_EQ(*read_logs_in(folder), std::string(500, 'q'));

  std::ofstream(dir.file("empty.log"));
  set_mtime(dir.file("empty.log"), 30);
  EXPECT_EQ(*read_logs_in(folder), "");

  // The cut falls inside a three-byte character: its two continuation bytes
  // become one replacement character each.
  std::string cut = std::string(10, 'x') + "\xE2\x82\xAC" + std::string(63998, 'y');
  std::ofstream(dir.file("cut.log")) << cut;
  set_mtime(dir.file("cut.log"), 40);
  EXPECT_EQ(*read_logs_in(folder), "\xEF\xBF\xBD\xEF\xBF\xBD" + std::string(63998, 'y'));

  // A folder named newest.log with the latest time is chosen as the newest log, and reading it
  // fails with the OS error text.
  fs::create_directory(dir.file("newest.log"));
  set_mtime(dir.file("newest.log"), 50);
  EXPECT_EQ(read_logs_in(folder).error(), "Is a directory (os error 21)");

  // A missing folder surfaces the OS error from the listing instead of an empty result.
  EXPECT_EQ(read_logs_in(dir.file("missing")).error(), "No such file or directory (os error 2)");
}

// A file that holds more than its size said when the read began, as a log that
// grows meanwhile does: a process's environment under /proc reports size 0 and
// reads 100,000 bytes.
TEST(Logs, TailNeverPassesItsLengthWhileTheFileGrows) {
  // The child's only environment variable is this 100,000-byte value plus its name, more than the
  // tail can hold.
  const std::string big(100000, 'g');
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // If execve fails, the child exits with 127 at once, GROWING never shows up, and the assertion
  // below fails.
  if (child == 0) {
    std::string var = "GROWING=" + big;
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    char* envp[] = {var.data(), nullptr};
    ::execve("/bin/sleep", argv, envp);
    ::_exit(127);
  }
  const std::string environ_file = "/proc/" + std::to_string(child) + "/environ";
  // The environment is there once the child has replaced its image.
  std::string seen;
  // Polls up to 2,000 times, 1 ms apart, until the environment after the exec holds the variable.
  for (int i = 0; i < 2000 && seen.find("GROWING=") == std::string::npos; ++i) {
    std::ifstream in(environ_file);
    seen.assign(std::istreambuf_iterator<char>(in), {});
    if (seen.find("GROWING=") == std::string::npos) ::usleep(1000);
  }
  // The read comes before the kill because the environ file goes away with the process. The
  // assertions come after the cleanup, so a failure does not leave the child running.
  auto tail = read_tail(environ_file);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_NE(seen.find("GROWING="), std::string::npos);
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(tail->size(), kLogTailBytes);
  // The expected value is the first kLogTailBytes bytes of the environment, not the last ones.
  // With a reported size of 0, the tail starts at offset 0 and stops at the limit.
  EXPECT_TRUE(*tail == ("GROWING=" + big).substr(0, kLogTailBytes));
}

// Each ill-formed stretch becomes one three-byte replacement character for each maximal subpart. A
// truncated prefix that is still valid gives one, while bytes that cannot continue any valid
// sequence give one each.
TEST(Logs, LossyDecoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"z\xC3\xA9", "z\xC3\xA9"},
      {"\x80", "\xEF\xBF\xBD"},      // lone continuation byte
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated: one maximal subpart
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // F0 80 is no prefix of a valid sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(utf8_lossy(in), want) << ::testing::PrintToString(in);
}

TEST(Logs, ReadApplicationLogsFromTheDataFolder) {
  TempDir dir;
  auto env = env_with({{"XDG_DATA_HOME", dir.path().string()}});
  // Before the log folder exists, the read fails with the OS error text.
  EXPECT_EQ(read_application_logs(env).error(), "No such file or directory (os error 2)");
  const std::string logs = dir.file("pl.corvantis.quarvel/logs");
  fs::create_directories(logs);
  // An existing folder with no log file reads as an empty string, not as an error.
  EXPECT_EQ(*read_application_logs(env), "");
  std::ofstream(logs + "/Quarvel.log") << "line\n";
  EXPECT_EQ(*read_application_logs(env), "line\n");
  EXPECT_FALSE(read_application_logs(env_with({})));  // no home: the resolver's error
}

TEST(Logs, LogLevelFromPreferences) {
  using nlohmann::json;
  using context::LogLevel;
  // Only the four exact lower-case names map to a level. trace, a different case, an empty string,
  // a number or a non-object record all fall back to info.
  const std::pair<json, LogLevel> cases[] = {
      {json::object(), LogLevel::info},
      {json{{"logLevel", "error"}}, LogLevel::error},
      {json{{"logLevel", "warn"}}, LogLevel::warn},
      {json{{"logLevel", "debug"}}, LogLevel::debug},
      {json{{"logLevel", "trace"}}, LogLevel::info},
      {json{{"logLevel", "Debug"}}, LogLevel::info},
      {json{{"logLevel", ""}}, LogLevel::info},
      {json{{"logLevel", 4}}, LogLevel::info},
      {json::array(), LogLevel::info},
  };
  for (const auto& [record, want] : cases) EXPECT_EQ(log_level(record), want) << record.dump();
  // apply_log_level changes the process-wide maximum, so the test leaves it at info when done.
  apply_log_level(json{{"logLevel", "warn"}});
  EXPECT_EQ(context::max_log_level(), LogLevel::warn);
  apply_log_level(json::object());
  EXPECT_EQ(context::max_log_level(), LogLevel::info);
}

TEST(OpenLocalFolder, Table) {
  TempDir dir;
  const std::string logs = dir.file("pl.corvantis.quarvel/logs");
  auto env = env_with({{"XDG_DATA_HOME", dir.path().string()}});
  std::ofstream(dir.file("file.txt")) << "x";
  fs::create_directories(dir.file("out"));
  struct Case {
    std::optional<std::string> path, kind;
    std::optional<std::string> want_opened;
    std::optional<std::string> want_error;
  };
  const std::string out = dir.file("out");
  // The kind decides the target: logs means the log folder, and no kind or any other kind uses the
  // path. Logs is not logs, so with no path it reports a missing folder. Anything that is not an
  // existing folder, including a file, an empty string or a path with a NUL, gives
  // kFolderDoesNotExist and opens nothing.
  const Case before_logs[] = {
      {std::nullopt, "logs", std::nullopt, kFolderDoesNotExist},  // no log written yet
      {std::nullopt, std::nullopt, std::nullopt, kMissingFolder},
      {std::nullopt, "Logs", std::nullopt, kMissingFolder},
      {dir.file("file.txt"), std::nullopt, std::nullopt, kFolderDoesNotExist},
      {dir.file("nope"), std::nullopt, std::nullopt, kFolderDoesNotExist},
      {std::string(), std::nullopt, std::nullopt, kFolderDoesNotExist},
      // Cut at its NUL, the path names another folder, which is not opened.
      {out + std::string(1, '\0') + "/elsewhere", std::nullopt, std::nullopt, kFolderDoesNotExist},
      {out, std::nullopt, out, std::nullopt},
      {out, "output", out, std::nullopt},
  };
  for (const auto& c : before_logs) {
    RecordingOpener opener;
    auto r = open_local_folder(opener, c.path, c.kind, env);
    if (c.want_error) {
      ASSERT_FALSE(r) << c.path.value_or("null");
      EXPECT_EQ(r.error(), *c.want_error);
      EXPECT_TRUE(opener.opened.empty());
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(opener.opened, std::vector<std::string>{*c.want_opened});
    }
  }
  fs::create_directories(logs);
  RecordingOpener opener;
  // With kind logs the path is ignored: file.txt would otherwise be refused, but here the log
  // folder opens.
  ASSERT_TRUE(open_local_folder(opener, dir.file("file.txt"), "logs", env));
  EXPECT_EQ(opener.opened, std::vector<std::string>{logs});

  // A relative folder, even one named like an option, is handed over absolute.
  const std::string cwd = fs::current_path().string();
  // Changing the working directory lets -x resolve inside the scratch folder. It is restored
  // before any assertion, so a failure cannot leave it changed.
  fs::current_path(dir.path());
  fs::create_directories("-x");
  RecordingOpener relative;
  auto r = open_local_folder(relative, std::string("-x"), std::nullopt, env);
  fs::current_path(cwd);
  ASSERT_TRUE(r);
  EXPECT_EQ(relative.opened, std::vector<std::string>{dir.file("-x")});

  // An error from the opener itself is passed back unchanged.
  RecordingOpener failing;
  failing.error = "No such file or directory (os error 2)";
  EXPECT_EQ(open_local_folder(failing, out, std::nullopt, env).error(), *failing.error);
}

TEST(OpenAppLink, Table) {
  // Only the four exact kinds open a link. A capitalised kind, an empty one or an unknown one
  // gives kUnsupportedLink and opens nothing.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"website", "https://www.corvantis.invalid"},
      {"product", "https://www.corvantis.invalid/apps/quarvel"},
      {"terms", "https://www.corvantis.invalid/apps/quarvel/terms"},
      {"privacy", "https://www.corvantis.invalid/apps/quarvel/privacy"},
      {"Terms", std::nullopt},
      {"", std::nullopt},
      {"help", std::nullopt},
  };
  for (const auto& [kind, want] : cases) {
    RecordingOpener opener;
    auto r = open_app_link(opener, kind);
    if (want) {
      ASSERT_TRUE(r) << kind;
      EXPECT_EQ(opener.opened, std::vector<std::string>{*want});
    } else {
      EXPECT_EQ(r.error(), kUnsupportedLink) << kind;
      EXPECT_TRUE(opener.opened.empty());
    }
  }
}

// Both commands find the Opener that MaintApp manages, which records the link first and then the
// folder.
TEST(OpenCommands, ThroughTheApplication) {
  MaintApp a;
  ASSERT_TRUE(open_app_link(a.app, "website"));
  ASSERT_TRUE(open_local_folder(a.app, a.dir.path().string(), std::nullopt));
  EXPECT_EQ(a.opener->opened, (std::vector<std::string>{"https://www.corvantis.invalid", a.dir.path().string()}));
}

}  // namespace
}  // namespace quarvel::maintenance
