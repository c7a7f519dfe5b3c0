// History pages, a watch folder's jobs and the report of one job.
#include "storage/json_text.hpp"
#include "storage/storage.hpp"

namespace quarvel {

using Json = nlohmann::json;

namespace {

using storage_json::string_value;

// Newest jobs first, 50 per page, with ?1 as a row offset: offset 50 gives the 51st to 100th
// newest. The LEFT JOIN keeps jobs that have no file rows; for them count() is 0 but both sum()
// columns are NULL. Each sum counts the file rows whose status is 'done' or 'error'.
constexpr const char* kPageSql =
    "SELECT j.id,j.created_at,j.status,j.pipeline,count(f.path),sum(f.status='done'),"
    "sum(f.status='error'),j.title,j.notes,j.error,j.worker_pid,j.finished_at "
    "FROM jobs j LEFT JOIN files f ON f.job_id=j.id "
    "GROUP BY j.id ORDER BY j.id DESC LIMIT 50 OFFSET ?1";

// A pipeline that is not valid JSON counts as no pipeline here instead of
// failing the whole query ("malformed JSON").
constexpr const char* kWatchSql =
    "SELECT id,created_at,status,error FROM jobs "
    "WHERE CASE WHEN json_valid(pipeline) THEN json_extract(pipeline,'$.runtime.watchId') END=?1 "
    "ORDER BY id DESC LIMIT 50";

// Reads the twelve columns in the order kPageSql selects them. A column of an unexpected kind
// fails the whole page through collect, while a pipeline text that is not JSON only becomes null.
Result<Json> page_row(const sqlite::Stmt& s) {
  QV_TRY(id, s.int64(0));
  QV_TRY(created, s.text(1));
  QV_TRY(status, s.text(2));
  QV_TRY(pipeline, s.text(3));
  QV_TRY(total, s.int64(4));
  QV_TRY(done, s.opt_int64(5));
  QV_TRY(errors, s.opt_int64(6));
  QV_TRY(title, s.text(7));
  QV_TRY(notes, s.text(8));
  QV_TRY(error, s.text(9));
  QV_TRY(pid, s.int64(10));
  QV_TRY(finished, s.text(11));
  Json row = Json::object();
  row["createdAt"] = string_value(std::move(created));
  // NULL here means the job has no file rows, which is shown as 0.
  row["done"] = done.value_or(0);
  row["error"] = string_value(std::move(error));
  row["errors"] = errors.value_or(0);
  row["finishedAt"] = string_value(std::move(finished));
  row["id"] = id;
  row["notes"] = string_value(std::move(notes));
  row["pipeline"] = storage_json::parse_or_null(pipeline);
  row["status"] = string_value(std::move(status));
  row["title"] = string_value(std::move(title));
  row["total"] = total;
  row["workerPid"] = pid;
  return row;
}

Result<Json> watch_row(const sqlite::Stmt& s) {
  QV_TRY(id, s.int64(0));
  QV_TRY(created, s.text(1));
  QV_TRY(status, s.text(2));
  QV_TRY(error, s.text(3));
  Json row = Json::object();
  row["createdAt"] = string_value(std::move(created));
  row["error"] = string_value(std::move(error));
  row["id"] = id;
  row["status"] = string_value(std::move(status));
  return row;
}

// One file of a report. result is NULL until a result is stored for the file, and both stored
// texts become null when they do not parse.
Result<Json> report_file(const sqlite::Stmt& s) {
  QV_TRY(original, s.text(0));
  QV_TRY(result, s.opt_text(1));
  QV_TRY(status, s.text(2));
  Json file = Json::object();
  file["original"] = storage_json::parse_or_null(original);
  file["result"] = result ? storage_json::parse_or_null(*result) : Json();
  file["status"] = string_value(std::move(status));
  return file;
}

// Steps the statement to its end and converts each row with row. No rows give an empty array; the
// first step or conversion that fails returns its error and drops the rows gathered so far.
template <class Row>
Result<Json> collect(sqlite::Stmt& stmt, Row row) {
  Json out = Json::array();
  for (;;) {
    QV_TRY(more, stmt.step());
    if (!more) return out;
    QV_TRY(value, row(stmt));
    out.push_back(std::move(value));
  }
}

}  // namespace

Result<Json> Storage::history_page(int64_t offset) {
  return locked([&](sqlite::Db& db) -> Result<Json> {
    QV_TRY(stmt, db.prepare(kPageSql));
    // A negative offset is read as 0, the first page.
    QV_CHECK(stmt.bind(1, offset > 0 ? offset : int64_t{0}));
    return collect(stmt, page_row);
  });
}

Result<Json> Storage::watch_history(std::string_view watch_id) {
  return locked([&](sqlite::Db& db) -> Result<Json> {
    QV_TRY(stmt, db.prepare(kWatchSql));
    QV_CHECK(stmt.bind(1, watch_id));
    return collect(stmt, watch_row);
  });
}

// The job row is read first, so an unknown id fails with the fixed no-row text before any files
// are read. The files follow, ordered by path, all under one hold of the mutex.
Result<Json> Storage::report(int64_t id) {
  return locked([&](sqlite::Db& db) -> Result<Json> {
    QV_TRY(job, db.prepare("SELECT pipeline,title,notes,status,error,worker_pid,finished_at "
                           "FROM jobs WHERE id=?1"));
    QV_CHECK(job.bind(1, id));
    QV_TRY(found, job.step());
    if (!found) return fail(sqlite::kNoRows);
    QV_TRY(pipeline_text, job.text(0));
    QV_TRY(title, job.text(1));
    QV_TRY(notes, job.text(2));
    QV_TRY(status, job.text(3));
    QV_TRY(error, job.text(4));
    QV_TRY(pid, job.int64(5));
    QV_TRY(finished, job.text(6));

    QV_TRY(files_stmt, db.prepare("SELECT original,result,status FROM files WHERE job_id=?1 "
                                  "ORDER BY path"));
    QV_CHECK(files_stmt.bind(1, id));
    QV_TRY(files, collect(files_stmt, report_file));
    // Unlike history_page, a pipeline that does not parse fails the whole report instead of
    // becoming null.
    QV_TRY(pipeline, storage_json::parse(pipeline_text));

    Json report = Json::object();
    report["error"] = string_value(std::move(error));
    report["files"] = std::move(files);
    report["finishedAt"] = string_value(std::move(finished));
    report["jobId"] = id;
    report["notes"] = string_value(std::move(notes));
    report["pipeline"] = std::move(pipeline);
    report["status"] = string_value(std::move(status));
    report["title"] = string_value(std::move(title));
    report["workerPid"] = pid;
    return report;
  });
}

}  // namespace quarvel
