#include "cli/drive.hpp"

#include "worker/child_process.hpp"
#include "worker/driver.hpp"
#include "worker/fd_io.hpp"

namespace quarvel::cli {
namespace {

using worker::EventReader;
using worker::FinishedEvent;
using worker::ResultEvent;

// After a failed request write: the worker may have ended on its own with a
// finished line that says why (its priority, for example). That reason beats the
// broken pipe met on the way in.
std::optional<std::string> early_reason(int fd) {
  EventReader reader(fd);
  for (;;) {
    auto got = reader.next();
    if (got.kind == EventReader::Kind::end || got.kind == EventReader::Kind::read_error) return std::nullopt;
    if (got.kind != EventReader::Kind::event) continue;
    if (auto* f = std::get_if<FinishedEvent>(&got.event.value)) {
      if (f->error) return f->error;
      return std::nullopt;
    }
  }
}

}  // namespace

Result<WorkerCommand> self_worker_command() {
  QV_TRY(exe, io::current_executable());
  // Executing /proc/self/exe runs the very file this process came from, even when
  // an update has replaced the path meanwhile.
  return WorkerCommand{"/proc/self/exe", {exe, "--quarvel-worker"}};
}

void LineOutput::write_line(std::string_view line) {
  if (error) return;
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf += '\n';
  if (auto w = io::write_all(fd, buf); !w) error = w.error();
}

Status drive_worker(const worker::Request& request, const WorkerCommand& command, const StoreResult& store,
                    LineOutput& out, int64_t job_id) {
  QV_TRY(child, io::ChildProcess::spawn(command.program, command.argv));
  return drive_started_worker(child, request, store, out, job_id);
}

Status drive_started_worker(io::ChildProcess& child, const worker::Request& request, const StoreResult& store,
                            LineOutput& out, int64_t job_id) {
  if (child.stdin_fd() < 0) return fail("Worker stdin unavailable");

  if (auto w = worker::write_request(child.stdin_fd(), request); !w) {
    child.close_stdin();
    if (child.stdout_fd() >= 0) {
      if (auto reason = early_reason(child.stdout_fd())) return fail(*reason);
    }
    return fail(w.error());
  }
  if (child.stdout_fd() < 0) return fail("Worker stdout unavailable");

  // The worker's input stays open until its output ends: closing it is a cancel.
  EventReader reader(child.stdout_fd());
  uint64_t failures = 0;
  bool finished = false;
  for (;;) {
    auto got = reader.next();
    if (got.kind == EventReader::Kind::end) break;
    if (got.kind != EventReader::Kind::event) return fail(std::move(got.error));
    if (auto* f = std::get_if<FinishedEvent>(&got.event.value)) {
      if (f->cancelled) return fail("Cancelled");
      if (f->error) return fail(*f->error);
      finished = true;
      out.write_line(got.line);
      continue;
    }
    const auto& entry = std::get<ResultEvent>(got.event.value).entry;
    if (entry.error) ++failures;
    QV_CHECK(store(entry));
    out.write_line(got.line);
  }

  QV_TRY(code, child.wait());
  child.close_stdin();
  if (code == 0 && finished) {
    if (failures == 0) return {};
    return fail(std::to_string(failures) + " files failed; inspect history job " + std::to_string(job_id));
  }
  return fail("Worker exited without completion");
}

}  // namespace quarvel::cli
