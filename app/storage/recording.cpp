// Job recording: a job and its file rows while the job runs.
#include <unordered_set>

#include "quarvel/base/utf8.hpp"
#include "storage/json_text.hpp"
#include "storage/original.hpp"
#include "storage/storage.hpp"

namespace quarvel {

Result<int64_t> Storage::begin(const std::vector<std::string>& paths, const nlohmann::json& pipeline) {
  return locked([&](sqlite::Db& db) -> Result<int64_t> {
    QV_TRY(pipeline_text, storage_json::dump(pipeline));
    // Scanning comes before the transaction: a long scan then never holds
    // SQLite's write lock, which another process's writers would otherwise wait
    // on past the busy timeout. A repeated path keeps its first row, so it is
    // measured only once.
    std::vector<std::pair<const std::string*, std::string>> rows;
    std::unordered_set<std::string_view> seen;
    for (const auto& path : paths) {
      if (!is_valid_utf8(path)) return fail("input path is not valid UTF-8: " + utf8_lossy(path));
      if (!seen.insert(path).second) continue;
      QV_TRY(text, storage_json::dump(storage_detail::original_of(path, scanner_)));
      rows.emplace_back(&path, std::move(text));
    }

    QV_TRY(tx, sqlite::Tx::begin(db));
    QV_CHECK(db.run("INSERT INTO jobs(status,pipeline) VALUES('running',?1)", pipeline_text));
    int64_t id = db.last_insert_rowid();
    QV_TRY(insert, db.prepare("INSERT OR IGNORE INTO files(job_id,path,original,status) "
                              "VALUES(?1,?2,?3,'queued')"));
    for (const auto& [path, original] : rows) {
      insert.reset();
      QV_CHECK(insert.bind(1, id));
      QV_CHECK(insert.bind(2, *path));
      QV_CHECK(insert.bind(3, original));
      QV_CHECK(insert.run());
    }
    QV_CHECK(tx.commit());
    return id;
  });
}

Status Storage::worker(int64_t id, uint32_t pid) {
  return locked([&](sqlite::Db& db) {
    return db.run("UPDATE jobs SET worker_pid=?1 WHERE id=?2", static_cast<int64_t>(pid), id);
  });
}

Status Storage::failure(int64_t id, std::string_view error) {
  return locked([&](sqlite::Db& db) { return db.run("UPDATE jobs SET error=?1 WHERE id=?2", error, id); });
}

Status Storage::finish(int64_t id, std::string_view status) {
  return locked([&](sqlite::Db& db) -> Status {
    QV_TRY(tx, sqlite::Tx::begin(db));
    QV_CHECK(
        db.run("UPDATE jobs SET status=?1,finished_at=strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id=?2", status, id));
    QV_CHECK(
        db.run("UPDATE files SET status='cancelled' WHERE job_id=?1 AND "
               "status IN ('queued','processing')",
               id));
    return tx.commit();
  });
}

}  // namespace quarvel
