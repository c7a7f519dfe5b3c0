#pragma once
// The local store: one SQLite file with the job history (`jobs`, `files`) and the
// saved values (`settings`). One connection, owned by the Storage and used only
// under its mutex, so all database work of a process is serialised; every
// operation returns its value or an error text (SQLite's own message for what
// SQLite reports).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarvel/base/poison_mutex.hpp"
#include "quarvel/base/result.hpp"
#include "quarvel/core/records.hpp"
#include "storage/sqlite.hpp"

namespace quarvel {

// The engine's input scan, handed in so the store needs no image code: the
// executable passes quarvel_core::scan, tests pass fakes.
using Scanner = std::function<Result<std::vector<quarvel_core::Entry>>(std::vector<std::string>)>;

inline constexpr const char* kDatabaseFileName = "quarvelon.sqlite3";

// Refusal texts.
inline constexpr const char* kTooLong = "Zbyt długi opis";
inline constexpr const char* kNoEntryOrRunning = "Brak wpisu lub zadanie nadal działa";
inline constexpr const char* kNoEntry = "Brak wpisu";
inline constexpr const char* kActiveJob = "Nie można usunąć aktywnego zadania";
inline constexpr const char* kStopFirst = "Stop processing before clearing history";
inline constexpr const char* kSearchTooLong = "Search is too long";

inline constexpr size_t kMaxTitleBytes = 500;
inline constexpr size_t kMaxNotesBytes = 20000;
inline constexpr size_t kMaxSearchBytes = 512;

class Storage {
 public:
  // Opens or creates the file at `path` (a data folder joined with
  // kDatabaseFileName) and brings its schema up to date. With `recover`, jobs
  // left "running" and their unfinished files become "interrupted" (the desktop
  // application at start-up; the command line opens without). `scanner` gives
  // the dimensions of the inputs that job recording stores.
  static Result<std::shared_ptr<Storage>> open_inner(const std::string& path, bool recover, Scanner scanner);

  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Saved values: a JSON value per text key; none when the key was never set.
  Result<std::optional<nlohmann::json>> get(std::string_view key);
  Status set(std::string_view key, const nlohmann::json& value);

  // Job recording. `begin` records a "running" job with one "queued" row per
  // distinct path; the others take a job id that need not exist.
  Result<int64_t> begin(const std::vector<std::string>& paths, const nlohmann::json& pipeline);
  Status worker(int64_t id, uint32_t pid);
  Status result(int64_t id, const quarvel_core::ResultEntry& entry);
  Status failure(int64_t id, std::string_view error);
  Status finish(int64_t id, std::string_view status);

  // Editing and clearing. delete_job is the single-job delete.
  Result<int64_t> create(const std::vector<std::string>& paths, const nlohmann::json& pipeline, std::string_view title,
                         std::string_view notes);
  Status update(int64_t id, std::string_view title, std::string_view notes, const nlohmann::json& pipeline);
  Status delete_job(int64_t id);
  Status clear_history();
  Status clear_user_data();

  // History readers; results are JSON values whose objects keep sorted keys.
  Result<nlohmann::json> history_page(int64_t offset);
  Result<nlohmann::json> watch_history(std::string_view watch_id);
  Result<nlohmann::json> report(int64_t id);
  Result<nlohmann::json> history_dashboard(std::string_view search, int64_t days, std::string_view preset,
                                           std::string_view status, int64_t offset, int64_t limit);

 private:
  friend struct StorageTestAccess;
  Storage(sqlite::Db db, Scanner scanner) : db_(std::move(db)), scanner_(std::move(scanner)) {}

  // Runs f(Db&) under the mutex; the poisoned-lock text once poisoned.
  template <class F>
  auto locked(F&& f) -> std::invoke_result_t<F, sqlite::Db&> {
    auto r = db_.with(std::forward<F>(f));
    if (!r) return fail(std::move(r.error()));
    return std::move(*r);
  }

  PoisonMutex<sqlite::Db> db_;
  Scanner scanner_;
};

}  // namespace quarvel
