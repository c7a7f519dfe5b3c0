// Drafts, edits, deleting one job and clearing the history or all user data.
#include <fmt/format.h>

#include "storage/json_text.hpp"
#include "storage/storage.hpp"

namespace quarvel {
namespace {

bool too_long(std::string_view title, std::string_view notes) {
  return title.size() > kMaxTitleBytes || notes.size() > kMaxNotesBytes;
}

// Tables cleared with all user data, children before their parents.
constexpr const char* kUserTables[] = {"files", "jobs", "settings"};

// The status of a job, or none; the statement is finished before the caller writes.
Result<std::optional<std::string>> job_status(sqlite::Db& db, int64_t id) {
  QV_TRY(stmt, db.prepare("SELECT status FROM jobs WHERE id=?1"));
  QV_CHECK(stmt.bind(1, id));
  QV_TRY(row, stmt.step());
  if (!row) return std::optional<std::string>{};
  QV_TRY(status, stmt.text(0));
  return std::optional<std::string>(std::move(status));
}

Result<int64_t> running_jobs(sqlite::Db& db) {
  QV_TRY(stmt, db.prepare("SELECT count(*) FROM jobs WHERE status='running'"));
  QV_TRY(row, stmt.step());
  if (!row) return fail(sqlite::kNoRows);
  return stmt.int64(0);
}

}  // namespace

Result<int64_t> Storage::create(const std::vector<std::string>& paths, const nlohmann::json& pipeline,
                                std::string_view title, std::string_view notes) {
  if (too_long(title, notes)) return fail(kTooLong);
  QV_TRY(id, begin(paths, pipeline));
  // Not one transaction with the recording: between the two the job is briefly
  // "running", and a failure here leaves it so until the next recovery.
  QV_CHECK(locked([&](sqlite::Db& db) {
    return db.run("UPDATE jobs SET status='draft',title=?1,notes=?2 WHERE id=?3", title, notes, id);
  }));
  return id;
}

Status Storage::update(int64_t id, std::string_view title, std::string_view notes, const nlohmann::json& pipeline) {
  if (too_long(title, notes)) return fail(kTooLong);
  return locked([&](sqlite::Db& db) -> Status {
    QV_TRY(text, storage_json::dump(pipeline));
    QV_CHECK(
        db.run("UPDATE jobs SET title=?1,notes=?2,"
               "pipeline=CASE WHEN status='draft' THEN ?3 ELSE pipeline END "
               "WHERE id=?4 AND status<>'running'",
               title, notes, text, id));
    if (db.changes() == 0) return fail(kNoEntryOrRunning);
    return {};
  });
}

// Reads, then writes: IMMEDIATE takes the write lock first, so a writer in
// another process is waited for instead of failing the upgrade at once.
Status Storage::delete_job(int64_t id) {
  return locked([&](sqlite::Db& db) -> Status {
    QV_TRY(tx, sqlite::Tx::begin(db, sqlite::Tx::Mode::immediate));
    QV_TRY(status, job_status(db, id));
    if (!status) return fail(kNoEntry);
    if (*status == "running") return fail(kActiveJob);
    QV_CHECK(db.run("DELETE FROM files WHERE job_id=?1", id));
    QV_CHECK(db.run("DELETE FROM jobs WHERE id=?1", id));
    return tx.commit();
  });
}

Status Storage::clear_history() {
  return locked([&](sqlite::Db& db) -> Status {
    QV_TRY(tx, sqlite::Tx::begin(db, sqlite::Tx::Mode::immediate));
    QV_TRY(running, running_jobs(db));
    if (running > 0) return fail(kStopFirst);
    QV_CHECK(db.run("DELETE FROM files"));
    QV_CHECK(db.run("DELETE FROM jobs"));
    return tx.commit();
  });
}

Status Storage::clear_user_data() {
  return locked([&](sqlite::Db& db) -> Status {
    QV_TRY(tx, sqlite::Tx::begin(db));
    for (const char* table : kUserTables) QV_CHECK(db.run(fmt::format("DELETE FROM {}", table)));
    return tx.commit();
  });
}

}  // namespace quarvel
