/*
 * Runs the single-image commands. Each entry reads its arguments, gives a comparison pipeline
 * runtime options when it has none, then hands the work to the blocking pool. There, gated() holds
 * the analysis gate for the whole work. The sample comparison writes its bytes into the cache
 * folder as a file, compares that file and removes it again. The other commands pass the given
 * path straight to the engine or to the inspection cache. Every result becomes text before the
 * gate is released.
 */
#include "commands/analysis.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "maintenance/cache.hpp"
#include "context/folders.hpp"
#include "maintenance/analysis_gate.hpp"
#include "preferences/preferences.hpp"
#include "preferences/runtime.hpp"
#include "quarvel/base/os_error.hpp"
#include "quarvel/base/utf8.hpp"
#include "quarvel/core/analysis.hpp"
#include "storage/storage.hpp"
#include "worker/fd_io.hpp"

namespace quarvel::commands {
namespace {

// Holds the gate around the work. A fault that escapes the work breaks the gate
// for the rest of the process; an error text does not.
template <class F>
Result<std::string> gated(F&& work) {
  // The gate's own value is an unused monostate. r has two layers: the gate's failure (a broken
  // gate, where the work is not run), and inside it the work's own Result, which is returned as it
  // is.
  auto r = maintenance::analysis_gate().with([&](std::monostate&) { return work(); });
  if (!r) return fail(std::move(r.error()));
  return std::move(*r);
}

Status write_sample(const std::string& path, std::span<const uint8_t> bytes) {
  // O_TRUNC overwrites any sample file left from an earlier call instead of appending to it, and
  // O_CLOEXEC keeps the descriptor out of child processes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_os_error());
  auto s = io::write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The descriptor is closed whether or not the write succeeded. Only the write's status is
  // answered.
  io::close_fd(fd);
  return s;
}

Result<std::string> compare_sample(const context::App& app, const quarvel_core::Pipeline& pipeline) {
  auto* sample = app.try_state<SamplePhoto>();
  // Managed SamplePhoto bytes take precedence; without them the compiled-in photograph is used.
  const std::span<const uint8_t> bytes = sample ? sample->bytes : builtin_sample_photo();
  QV_TRY(folder, context::app_folder(context::FolderKind::cache));
  std::error_code ec;
  // create_directories leaves ec clear when the folder already exists, so only a real failure
  // stops here.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec));
  std::filesystem::path file = std::filesystem::path(folder) / kSampleFile;
  // A failed write leaves the partial file; the next comparison replaces it.
  QV_CHECK(write_sample(file.string(), bytes));
  auto result = quarvel_core::compare(utf8_lossy(file.string()), pipeline);
  // The file is removed before the result is checked, so a failed comparison does not leave it
  // behind. A failure to remove is not checked.
  std::filesystem::remove(file, ec);
  if (!result) return fail(std::move(result.error()));
  return result->to_text();
}

}  // namespace

void prepare_comparison(const context::App& app, quarvel_core::Pipeline& pipeline) {
  // Runtime options sent by the caller win; only a pipeline without them gets the saved
  // preferences.
  if (pipeline.runtime) return;
  auto* storage = app.try_state<Storage>();
  // Without a managed Storage, runtime() is given an empty object instead of a saved record.
  nlohmann::json record = storage ? preferences::read(*storage) : nlohmann::json::object();
  pipeline.runtime = preferences::runtime(record);
}

Result<std::string> inspect_image(Storage& storage, const std::string& path, uint32_t max_edge) {
  return gated([&]() -> Result<std::string> {
    QV_TRY(details, maintenance::cached_inspect(storage, path, max_edge));
    return details.to_text();
  });
}

Result<std::string> compare_image(const std::string& path, const quarvel_core::Pipeline& pipeline) {
  return gated([&]() -> Result<std::string> {
    QV_TRY(comparison, quarvel_core::compare(path, pipeline));
    return comparison.to_text();
  });
}

Result<std::string> estimate_image(const std::string& path, const quarvel_core::Pipeline& pipeline) {
  return gated([&]() -> Result<std::string> {
    QV_TRY(bytes, quarvel_core::estimate(path, pipeline));
    return std::to_string(bytes);
  });
}

Result<std::string> compare_sample_image(const context::App& app, const quarvel_core::Pipeline& pipeline) {
  return gated([&] { return compare_sample(app, pipeline); });
}

Answer inspect_image_entry(Call& c) {
  QV_TRY(path, c.args.text("path"));
  QV_TRY(max_edge, c.args.u32("maxEdge"));
  QV_TRY(storage, c.state<Storage>("storage"));
  // storage, path and max_edge are captured by reference. This holds only because blocking waits
  // for the lambda to finish before returning.
  return c.blocking([&] { return inspect_image(*storage, path, max_edge); });
}

Answer compare_image_entry(Call& c) {
  QV_TRY(path, c.args.text("path"));
  QV_TRY(pipeline, c.args.pipeline());
  prepare_comparison(c.app, pipeline);
  return c.blocking([&] { return compare_image(path, pipeline); });
}

Answer estimate_image_entry(Call& c) {
  QV_TRY(path, c.args.text("path"));
  // Estimation skips prepare_comparison, so its pipeline keeps exactly the runtime options that
  // were sent, including none.
  QV_TRY(pipeline, c.args.pipeline());
  return c.blocking([&] { return estimate_image(path, pipeline); });
}

Answer compare_sample_image_entry(Call& c) {
  QV_TRY(pipeline, c.args.pipeline());
  prepare_comparison(c.app, pipeline);
  return c.blocking([&] { return compare_sample_image(c.app, pipeline); });
}

}  // namespace quarvel::commands
