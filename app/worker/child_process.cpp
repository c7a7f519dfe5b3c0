/*
 * Starts a child with posix_spawn, its standard input and output on pipes whose kept ends are
 * close-on-exec, and reaps it on request. spawn builds both pipes and hands the child's
 * descriptors and environment to posix_spawn as spawn actions. It then closes the child's ends
 * here, so only the child holds them. The ChildProcess owns the other two ends until they are
 * closed, released, moved away or destroyed; reaped_ keeps wait and kill_and_reap from reaping a
 * pid twice.
 */
#include "worker/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "quarvel/base/os_error.hpp"
#include "quarvel/base/spawn_signals.hpp"
#include "worker/fd_io.hpp"

extern char** environ;

namespace quarvel::io {
namespace {

// A pipe whose ends sit above the standard descriptors, both close-on-exec: when
// this process runs with 0 or 1 closed, a fresh pipe could otherwise land there
// and be clobbered by the child's own redirections.
Status make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error());
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > 2) continue;
    // F_DUPFD_CLOEXEC gives the lowest free descriptor at or above 3, with close-on-exec set on
    // the copy; the low original is then closed and replaced.
    int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      std::string e = last_os_error();
      ::close(fds[0]);
      ::close(fds[1]);
      return fail(e);
    }
    ::close(fds[i]);
    fds[i] = moved;
  }
  return {};
}

// The inherited environment with the overrides set, as "NAME=value" texts.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> out;
  // An inherited entry is dropped when it begins with an override's name followed by '='. For
  // override LANG=C, "LANG=en" is dropped and "LANGUAGE=x" is kept, since its fifth byte is not
  // '='. The overrides are appended after all kept entries.
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    bool replaced = false;
    for (const auto& [name, value] : overrides)
      if (kv.size() > name.size() && kv[name.size()] == '=' && kv.starts_with(name)) replaced = true;
    if (!replaced) out.emplace_back(kv);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& argv,
                                         const SpawnOptions& options) {
  int in[2], out[2];
  QV_CHECK(make_pipe(in));
  // When the output pipe fails, the input pipe already made is closed before returning.
  if (auto s = make_pipe(out); !s) {
    ::close(in[0]);
    ::close(in[1]);
    return fail(s.error());
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // dup2 clears close-on-exec on the child's copies only.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (options.discard_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Whatever else this process holds without close-on-exec (a library's files, a
  // launcher's descriptors, another child's pipe end) stays here: the child
  // closes every descriptor above its three standard ones before it runs.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  plain_child_signals(attr);

  std::vector<char*> args;
  // posix_spawn takes non-const char pointers; the strings in argv and env_texts outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  // With no overrides the child gets this process's environ unchanged.
  if (!options.env.empty()) {
    env_texts = child_environment(options.env);
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), envp.empty() ? environ : envp.data());
  // Whether or not the spawn worked, the child's ends are closed here: while this process held
  // out[1], reading out[0] would never see end of input after the child exits.
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    // posix_spawn returns the error number instead of setting errno; a missing program gives "No
    // such file or directory (os error 2)".
    return fail(os_error_text(rc));
  }
  ChildProcess c;
  c.pid_ = pid;
  c.in_ = in[1];
  c.out_ = out[0];
  return c;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_), in_(o.in_), out_(o.out_), reaped_(o.reaped_) {
  o.pid_ = -1;
  o.in_ = o.out_ = -1;
  // A moved-from object counts as reaped, so its wait fails with ECHILD and kill_and_reap does
  // nothing.
  o.reaped_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    // The pipes held so far are closed before taking over the other's; the child they led to is
    // neither killed nor waited for.
    close_stdin();
    close_stdout();
    pid_ = o.pid_;
    in_ = o.in_;
    out_ = o.out_;
    reaped_ = o.reaped_;
    o.pid_ = -1;
    o.in_ = o.out_ = -1;
    o.reaped_ = true;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  close_stdin();
  close_stdout();
}

void ChildProcess::close_stdin() { close_fd(in_); }
void ChildProcess::close_stdout() { close_fd(out_); }
int ChildProcess::release_stdin() { return std::exchange(in_, -1); }

Result<int> ChildProcess::wait() {
  // A moved-from object and an already reaped child both report ECHILD instead of calling waitpid
  // again.
  if (pid_ < 0 || reaped_) return fail(os_error_text(ECHILD));
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(last_os_error());
  }
  reaped_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) reports 137; any other status gives 255.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

void ChildProcess::kill_and_reap() {
  if (pid_ < 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  (void)wait();
}

Result<std::string> current_executable() {
  std::string buf(256, '\0');
  for (;;) {
    // readlink does not terminate the text, and a result that fills the whole buffer may be cut,
    // so the buffer doubles (256, 512, ...) until the length is strictly smaller.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(last_os_error());
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace quarvel::io
