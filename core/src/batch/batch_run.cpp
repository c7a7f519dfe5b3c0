// The batch run: checks, the output folder, the pool, and the per-input step.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "batch/cpu_quota.hpp"
#include "batch/paths.hpp"
#include "codec/formats.hpp"
#include "batch/run_internal.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/publish.hpp"

namespace quarvel_core {

using quarvel::fail;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPausePoll = std::chrono::milliseconds(100);
constexpr auto kIdleStep = std::chrono::milliseconds(25);

struct RunState {
  const std::vector<std::string>& inputs;
  const Pipeline& pipeline;
  const RuntimeOptions& options;
  uint64_t threads;
  std::optional<std::string> root;  // for preserved folders
  Control& control;
  const ResultCallback& callback;
  const InputStep& step;
  const std::vector<char>& stand_ins;  // per input: it stands for a file it cannot name
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The scan lists a file whose name is not valid UTF-8 under the text of a
// neighbour's own valid name, so one text can come twice for two files. Its first
// occurrence is the file of that exact name; each later one stands for the file
// no text can name, and is refused as such.
std::vector<char> stand_in_occurrences(const std::vector<std::string>& inputs) {
  std::vector<char> out(inputs.size(), 0);
  // Texts met once (nullopt) or more often (whether they are shared).
  std::unordered_map<std::string_view, std::optional<bool>> met;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& path = inputs[i];
    if (path.find(codec::kReplacementChar) == std::string::npos) continue;
    auto [it, first] = met.try_emplace(path);
    if (first) continue;
    if (!it->second) it->second = codec::name_shared_with_stand_in(path);
    out[i] = *it->second;
  }
  return out;
}

// Every path the pipeline names reaches the system as a C string, where a NUL
// would cut it short and name another file or folder.
bool names_nul_path(const Pipeline& p) {
  return has_nul(p.output) || has_nul(p.watermarkPath) || has_nul(p.aiMarkerPath) ||
         (p.runtime && has_nul(p.runtime->inputRoot));
}

ResultEntry start_entry(const std::string& path) { return ResultEntry{path, std::nullopt, 0, std::nullopt, {}}; }

ResultEntry failure_entry(const std::string& path, std::string error) {
  return ResultEntry{path, std::nullopt, 0, std::move(error), {}};
}

Result<ProcessResult> call_step(const RunState& s, const std::string& path, const Pipeline& copy) {
  // A throwing library (an allocation that fails on a huge image) fails this
  // input, not the whole process.
  try {
    return s.step(path, copy);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown error");
  }
}

// Where the outputs of `path` go when folders are preserved; nothing to change
// (std::nullopt inside) or the unsafe-path failure.
Result<std::optional<std::string>> preserved_output(const RunState& s, const std::string& path) {
  if (!s.root) return std::nullopt;
  auto parent = paths::parent(path);
  if (!parent) return std::nullopt;
  auto rel = paths::strip_prefix(*parent, *s.root);
  if (!rel) return std::nullopt;
  for (auto c : *rel)
    if (!paths::is_plain(c)) return fail("Unsafe relative output path");
  if (rel->empty()) return std::optional<std::string>(s.pipeline.output);
  return std::optional<std::string>(paths::join(s.pipeline.output, paths::from_components(*rel)));
}

void idle_for_cpu_limit(const RunState& s, Clock::time_point started) {
  const unsigned limit = s.options.cpuLimit;
  if (limit > 99 || limit == 0) return;
  double busy = std::chrono::duration<double>(Clock::now() - started).count();
  double wait = busy * double(100 - limit) / double(limit);
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
  while (Clock::now() < deadline && !s.control.cancelled.load()) std::this_thread::sleep_for(kIdleStep);
}

// A failed input stops a run that stops on errors before its entry is
// reported, and its thread then keeps the CPU limit as after any input.
void end_failed(const RunState& s, const std::string& path, std::string error, Clock::time_point started) {
  if (s.options.stopOnError) s.control.cancelled.store(true);
  s.callback(failure_entry(path, std::move(error)));
  idle_for_cpu_limit(s, started);
}

void run_input(const RunState& s, size_t index) {
  Control& control = s.control;
  while (control.paused.load() && !control.cancelled.load()) std::this_thread::sleep_for(kPausePoll);
  if (control.cancelled.load()) return;

  const std::string& path = s.inputs[index];
  s.callback(start_entry(path));
  const auto started = Clock::now();
  // Refused before anything reads the path, yet ended like any other failure.
  if (has_nul(path)) return end_failed(s, path, std::string(kNulInPath), started);

  Pipeline copy = s.pipeline;
  copy.workers = s.threads;
  if (!copy.filename.empty()) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, uint64_t(index) + s.options.counterOffset + 1);
    copy.filename = replace_all(std::move(copy.filename), "{counter}", std::string_view(digits, end - digits));
    copy.filename = replace_all(std::move(copy.filename), "{date}", utc_date());
  }
  if (s.options.preserveFolders) {
    auto out = preserved_output(s, path);
    if (!out) {
      s.callback(failure_entry(path, std::move(out.error())));
      return;
    }
    if (*out) copy.output = std::move(**out);
  }
  if (s.options.createDirectories) (void)paths::create_dir_all(copy.output);

  auto attempt = [&]() -> Result<ProcessResult> {
    if (s.stand_ins[index]) return fail(codec::kInexactNameText);
    return call_step(s, path, copy);
  };
  auto result = attempt();
  if (!s.pipeline.deleteOriginal && s.pipeline.outputFormats.empty()) {
    for (unsigned tries = 0; tries < s.options.retries && !result && !control.cancelled.load(); ++tries)
      result = attempt();
  }

  if (!result) return end_failed(s, path, std::move(result.error()), started);
  s.callback(ResultEntry{path, result->output, result->size, std::nullopt, std::move(result->outputs)});
  idle_for_cpu_limit(s, started);
}

}  // namespace

std::string replace_all(std::string text, std::string_view token, std::string_view value) {
  if (token.empty()) return text;
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(token, from)) != std::string::npos; from = at + token.size()) {
    out.append(text, from, at - from);
    out += value;
  }
  if (from == 0) return text;
  out.append(text, from);
  return out;
}

uint64_t base_thread_count(uint64_t available, uint64_t cpu_threads, uint64_t workers) {
  uint64_t base = cpu_threads ? cpu_threads : available;
  uint64_t cap = workers ? std::min<uint64_t>(workers, 16) : std::min<uint64_t>(available, 4);
  return std::max<uint64_t>(1, std::min(base, cap));
}

uint64_t memory_estimate(uint32_t width, uint32_t height) {
  uint64_t pixels = uint64_t(width) * height;
  uint64_t bytes;
  if (__builtin_mul_overflow(pixels, uint64_t(16), &bytes)) return UINT64_MAX;
  return bytes;
}

uint64_t memory_capped_threads(uint64_t threads, uint64_t memory_mb, uint64_t largest_estimate) {
  if (memory_mb == 0) return threads;
  uint64_t budget;
  if (__builtin_mul_overflow(memory_mb, uint64_t(1048576), &budget)) budget = UINT64_MAX;
  uint64_t fit = budget / std::max<uint64_t>(1, largest_estimate);
  return std::min(threads, std::max<uint64_t>(1, fit));
}

size_t reuse_bytes(uint64_t memory_mb) {
  constexpr uint64_t kDefault = uint64_t(256) << 20;
  // A memory budget leaves most of itself to the rasters in flight.
  if (memory_mb == 0 || memory_mb >= 1024) return size_t(kDefault);
  return size_t((memory_mb << 20) / 4);
}

uint64_t available_cpus() {
  uint64_t n = 0;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) n = uint64_t(CPU_COUNT(&set));
  if (n == 0) {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    n = online > 0 ? uint64_t(online) : 1;
  }
  // A CPU quota over this process (a container's, a service's) bounds what the scheduler will give us.
  if (auto quota = cpu_quota_limit()) n = std::min(n, *quota);
  return std::max<uint64_t>(1, n);
}

std::string civil_date(uint64_t days_since_epoch) {
  // Days counted from 0000-03-01, so that the leap day ends each year.
  const uint64_t z = days_since_epoch + 719468;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::string utc_date_at(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return civil_date(secs > 0 ? uint64_t(secs) / 86400 : 0);
}

std::string utc_date() { return utc_date_at(std::chrono::system_clock::now()); }

std::optional<std::string> common_parent(const std::vector<std::string>& paths_in) {
  if (paths_in.empty()) return std::nullopt;
  auto first = paths::parent(paths_in.front());
  if (!first) return std::nullopt;
  auto candidate = paths::components(*first);
  for (const auto& p : paths_in) {
    while (!paths::starts_with(p, paths::from_components(candidate))) {
      // Neither the empty path nor the bare root has a parent to fall back to:
      // "/x.jpg" and "y.jpg" share no folder.
      if (candidate.empty() || (candidate.size() == 1 && candidate[0] == "/")) return std::nullopt;
      candidate.pop_back();
    }
  }
  return paths::from_components(candidate);
}

Status run_with_step(std::vector<std::string> inputs, const Pipeline& pipeline, Control& control,
                     const ResultCallback& callback, const InputStep& step) {
  if (pipeline.maxWidth == 0 || pipeline.maxHeight == 0 || pipeline.quality == 0 || pipeline.quality > 100 ||
      pipeline.output.empty())
    return fail("Nieprawidłowe parametry eksportu");
  if (names_nul_path(pipeline)) return fail(std::string(kNulInPath));

  if (!pipeline.runtime || pipeline.runtime->createDirectories) {
    QV_CHECK(paths::create_dir_all(pipeline.output));
  } else if (!paths::is_dir(pipeline.output)) {
    return fail("Output directory does not exist");
  }

  const RuntimeOptions options = pipeline.runtime_or_default();
  QV_CHECK(options.validate());

  uint64_t threads = base_thread_count(available_cpus(), options.cpuThreads, pipeline.workers);
  if (options.memoryMb != 0) {
    uint64_t largest = 1;
    for (const auto& input : inputs)
      if (auto facts = input_facts(input)) largest = std::max(largest, thread_estimate(*facts, pipeline));
    threads = memory_capped_threads(threads, options.memoryMb, largest);
  }

  std::optional<std::string> root;
  if (options.preserveFolders) root = options.inputRoot.empty() ? common_parent(inputs) : options.inputRoot;

  const std::vector<char> stand_ins = stand_in_occurrences(inputs);
  const RunState state{inputs, pipeline, options, threads, std::move(root), control, callback, step, stand_ins};
  // Each running input holds at most a source and a result raster at a time.
  // Lossless inputs keep none here: their buffers come in several sizes, so each
  // thread keeps its own (below) within its largest input's need.
  const PixelReuse reuse(pipeline.losslessOptimize ? 0 : reuse_bytes(options.memoryMb), size_t(2 * threads));

  // Every thread waits at the gate until the whole pool exists, so a pool that
  // cannot be built has processed nothing.
  std::atomic<int> gate{0};  // 0 wait, 1 go, 2 abandon
  std::atomic<size_t> next{0};
  auto worker = [&] {
    gate.wait(0);
    if (gate.load() != 1) return;
    std::optional<ThreadBufferReuse> kept;
    if (pipeline.losslessOptimize) kept.emplace();
    for (size_t i; (i = next.fetch_add(1)) < state.inputs.size();) run_input(state, i);
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  try {
    for (uint64_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  } catch (const std::system_error& e) {
    gate.store(2);
    gate.notify_all();
    for (auto& th : pool) th.join();
    return fail(e.what());
  }
  gate.store(1);
  gate.notify_all();
  for (auto& th : pool) th.join();
  return {};
}

}  // namespace quarvel_core
