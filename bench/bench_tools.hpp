#pragma once
// What the benchmarks share: the reference tools they compare against, found on
// the usual folders; processes started from an argument list (no shell) with
// their output discarded or sent to a descriptor, and their CPU time and peak memory from wait4; the
// whole-run benchmarks' options and the executable they run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace bench_tools {

// The distribution's tool, not a stand-in earlier on PATH.
inline std::optional<std::string> find(const char* tool) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::string p = std::string(dir) + tool;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

inline bool have(const char* tool) { return find(tool).has_value(); }

struct Command {
  // args[0] is a path, or with search_path a name looked up on PATH.
  std::vector<std::string> args;
  // Each "NAME=value" replaces that variable of ours for the child; a bare
  // "NAME" leaves it out.
  std::vector<std::string> environment = {};
  bool search_path = false;
  // Standard error is discarded unless this is set.
  bool keep_errors = false;
  // Standard output goes to this descriptor; -1 discards it.
  int output_fd = -1;
};

// Starts the command; -1 when it could not be started.
inline pid_t start(Command c) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    bool replaced = false;
    for (const auto& o : c.environment) replaced |= v.starts_with(o.substr(0, o.find('=')) + "=");
    if (!replaced) env.push_back(std::move(v));
  }
  for (const auto& o : c.environment)
    if (o.find('=') != std::string::npos) env.push_back(o);
  std::vector<char*> argv, envp;
  for (auto& a : c.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (c.output_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, c.output_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (!c.keep_errors) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = (c.search_path ? posix_spawnp : posix_spawn)(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// User and system time of a usage record, in seconds.
inline double cpu_seconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Exit {
  bool ok = false;    // exited with status 0
  double cpu = 0;     // CPU seconds, its reaped children's included
  long peak_kib = 0;  // peak resident memory, the largest of it and its reaped children
};

// Waits for a started process (nothing to wait for after a failed start).
inline Exit wait(pid_t pid) {
  Exit x;
  if (pid < 0) return x;
  int status = 0;
  rusage ru{};
  while (::wait4(pid, &status, 0, &ru) < 0)
    if (errno != EINTR) return x;
  x.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  x.cpu = cpu_seconds(ru);
  x.peak_kib = ru.ru_maxrss;
  return x;
}

// Runs a tool found on PATH and waits; true when it exits with 0.
inline bool run(std::vector<std::string> args, const std::vector<std::string>& environment = {}) {
  return wait(start({std::move(args), environment, true})).ok;
}

// A whole-run benchmark's options, one at a time:
//   for (bench_tools::Args a(argc, argv); a.next();)
//     if (a.is("--rounds")) rounds = std::stoi(a.value()); else ... else a.unknown();
class Args {
 public:
  Args(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool next() {
    if (++i_ >= argc_) return false;
    name_ = argv_[i_];
    return true;
  }
  bool is(std::string_view name) const { return name_ == name; }
  // The argument after the option; the program ends with status 2 without one.
  std::string value() {
    if (i_ + 1 >= argc_) {
      std::fprintf(stderr, "%s needs a value\n", name_.c_str());
      std::exit(2);
    }
    return argv_[++i_];
  }
  [[noreturn]] void unknown() const {
    std::fprintf(stderr, "unknown option %s\n", name_.c_str());
    std::exit(2);
  }

 private:
  int argc_;
  char** argv_;
  int i_ = 0;
  std::string name_;
};

// "a,b,c" as its words.
inline std::vector<std::string> word_list(const std::string& list) {
  std::vector<std::string> v;
  for (size_t from = 0; from < list.size();) {
    size_t to = list.find(',', from);
    if (to == std::string::npos) to = list.size();
    v.push_back(list.substr(from, to - from));
    from = to + 1;
  }
  return v;
}

// "1,2,4" as numbers.
inline std::vector<int> int_list(const std::string& list) {
  std::vector<int> v;
  for (const auto& word : word_list(list)) v.push_back(std::stoi(word));
  return v;
}

// The executable of this build: ../app/quarvel beside the benchmark.
inline std::string built_quarvel() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "quarvel").string();
}

// Ends the program (status 1) when the executable is not there.
inline void require_quarvel(const std::string& path) {
  if (std::filesystem::exists(path)) return;
  std::fprintf(stderr, "no executable at %s (pass --quarvel PATH)\n", path.c_str());
  std::exit(1);
}

// The data folder (XDG_DATA_HOME) for runs of the executable, made inside `work`
// with the application's own folder in it.
inline std::string data_home(const std::filesystem::path& work) {
  const std::string data = (work / "data").string();
  std::filesystem::create_directories(data + "/pl.corvantis.quarvel");
  return data;
}

}  // namespace bench_tools
