#include "worker/worker.hpp"

#include <cerrno>
#include <memory>
#include <sys/resource.h>
#include <system_error>
#include <thread>

#include "quarvel/base/os_error.hpp"
#include "quarvel/base/poison_mutex.hpp"
#include "worker/fd_io.hpp"
#include "worker/line_reader.hpp"
#include "worker/protocol.hpp"

namespace quarvel::worker {
namespace {

using quarvel_core::Control;
using quarvel_core::ResultEntry;
using io::LineReader;

// What the control thread shares with the run; it outlives run() when the
// thread is still waiting for input at the end of the job.
struct ControlChannel {
  explicit ControlChannel(int fd) : reader(fd) {}
  LineReader reader;
  Control control;
};

void read_control_commands(std::shared_ptr<ControlChannel> ch) {
  for (;;) {
    auto got = ch->reader.next();
    switch (got.kind) {
      case LineReader::Kind::line:
        apply_control_line(got.text, ch->control);
        break;
      case LineReader::Kind::invalid_text:
        break;  // that line is skipped; the next one may be a word
      case LineReader::Kind::end:
      case LineReader::Kind::io_error:
        // A descriptor that keeps failing would otherwise be polled forever; losing
        // the driver's channel means the same as the driver closing it.
        ch->control.cancelled.store(true);
        ch->control.paused.store(false);
        return;
    }
  }
}

}  // namespace

std::optional<int> niceness_for(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  if (*value == "high") return -5;
  if (*value == "low") return 10;
  return std::nullopt;
}

bool apply_control_line(std::string_view line, Control& control) {
  auto word = match_control_word(line);
  if (!word) return false;
  switch (*word) {
    case ControlWord::pause:
      control.paused.store(true);
      break;
    case ControlWord::resume:
      control.paused.store(false);
      break;
    case ControlWord::cancel:
      control.cancelled.store(true);
      control.paused.store(false);
      break;
  }
  return true;
}

Status run(Options options) {
  // 1. Priority, before any other thread exists so that all of them inherit it.
  if (auto nice = niceness_for(options.priority)) {
    errno = 0;
    if (::setpriority(PRIO_PROCESS, 0, *nice) != 0) return fail("Cannot set processing priority: " + last_os_error());
  }

  // 2. Request. The same buffered reader goes on to the control thread, so words
  // that arrived in the same read as the request are not lost.
  auto channel = std::make_shared<ControlChannel>(options.input_fd);
  auto first = channel->reader.next();
  switch (first.kind) {
    case LineReader::Kind::end:
      return fail("Brak żądania");
    case LineReader::Kind::invalid_text:
    case LineReader::Kind::io_error:
      return fail(first.text);
    case LineReader::Kind::line:
      break;
  }
  QV_TRY(request, Request::deserialize(first.text));
  // Words that came with the request (queued by the driver before it was
  // written) hold before the first input starts, not whenever the control
  // thread gets to them.
  while (channel->reader.has_line()) {
    auto got = channel->reader.next();
    if (got.kind == LineReader::Kind::line) apply_control_line(got.text, channel->control);
  }

  // 3. Control thread; never joined, it ends with the process.
  try {
    std::thread(read_control_commands, channel).detach();
  } catch (const std::system_error& e) {
    return fail("Cannot start the control thread: " + os_error_text(e.code().value()));
  }

  // 4. Output state.
  PoisonMutex<int> stdout_lock(options.output_fd);
  PoisonMutex<std::optional<std::string>> write_error;
  Control& control = channel->control;

  auto emit_result = [&](ResultEntry entry) {
    std::string line = result_line(entry);
    line += '\n';
    auto written = stdout_lock.with([&](int& fd) { return io::write_all(fd, line); });
    std::optional<std::string> failure;
    if (!written)
      failure = written.error();
    else if (!*written)
      failure = written->error();
    if (failure) {
      (void)write_error.with([&](std::optional<std::string>& e) { e = std::move(failure); });
      control.cancelled.store(true);
    }
  };

  // 5. Run.
  Status ran = options.engine(std::move(request.paths), request.pipeline, control, emit_result);

  // 6. Final error: the engine's, else the last write failure.
  std::optional<std::string> final_error;
  if (!ran) {
    final_error = ran.error();
  } else {
    auto kept = write_error.with([](std::optional<std::string>& e) { return e; });
    if (!kept) return fail(kept.error());
    final_error = *kept;
  }

  // 7. Final line, under the same lock, so it is always the last one.
  auto done = stdout_lock.with([&](int& fd) {
    std::string line = finished_line(final_error, control.cancelled.load());
    line += '\n';
    return io::write_all(fd, line);
  });
  if (!done) return fail(done.error());
  return *done;
}

}  // namespace quarvel::worker
