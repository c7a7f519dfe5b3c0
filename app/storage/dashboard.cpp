// The history dashboard: one page of matching jobs with their file totals, and
// totals over every matching job.
#include <algorithm>

#include "storage/json_text.hpp"
#include "storage/storage.hpp"

namespace quarvel {

using Json = nlohmann::json;

namespace {

using storage_json::string_value;

// JSON texts that do not parse count as absent instead of failing the whole
// query with "malformed JSON". The CASE keeps json_extract from ever seeing them.
#define QV_PIPELINE "(CASE WHEN json_valid(j.pipeline) THEN j.pipeline END)"
#define QV_ORIGINAL "(CASE WHEN json_valid(f.original) THEN f.original END)"
#define QV_RESULT "(CASE WHEN json_valid(f.result) THEN f.result END)"
#define QV_LABEL(p) "coalesce(nullif(json_extract(" p ",'$.presetName'),''),json_extract(" p ",'$.format'),'')"

constexpr const char* kMainSql =
    "SELECT j.id,j.created_at,j.status,j.pipeline,j.title,j.notes,j.finished_at,"
    "count(f.path),"
    "coalesce(sum(f.status='done'),0),"
    "coalesce(sum(f.status='error'),0),"
    "coalesce(sum(json_extract(" QV_ORIGINAL ",'$.size')),0),"
    "coalesce(sum(CASE WHEN f.status='done' THEN json_extract(" QV_RESULT ",'$.size') ELSE 0 END),0),"
    "coalesce(sum(CASE WHEN f.status='done' THEN json_extract(" QV_ORIGINAL ",'$.size')"
    "-json_extract(" QV_RESULT ",'$.size') ELSE 0 END),0),"
    "max(0,coalesce((julianday(nullif(j.finished_at,''))-julianday(j.created_at))*86400,0)) "
    "FROM jobs j LEFT JOIN files f ON f.job_id=j.id "
    "WHERE (?1='' OR j.title LIKE ?2 OR j.notes LIKE ?2 OR j.pipeline LIKE ?2"
    " OR EXISTS(SELECT 1 FROM files s WHERE s.job_id=j.id AND s.path LIKE ?2))"
    " AND (?3=0 OR julianday(j.created_at)>=julianday('now')-?3)"
    " AND (?4='' OR " QV_LABEL(QV_PIPELINE) "=?4)"
    " AND (?5='' OR j.status=?5"
    " OR (?5='errors' AND EXISTS(SELECT 1 FROM files e WHERE e.job_id=j.id AND e.status='error')))"
    " GROUP BY j.id ORDER BY j.id DESC";

// The thumbnail of one job: the smallest of its files' texts, where a file
// with an output gives a new {path,name,width,height} object and any other its
// stored original. Building those objects is most of the dashboard's cost, so
// it is done only for the jobs on the page, inside the same read transaction.
// One SQL clause a line, as the statement reads.
// clang-format off
constexpr const char* kThumbnailSql =
    "SELECT coalesce(min(CASE WHEN f.result IS NOT NULL AND json_extract(" QV_RESULT ",'$.output') IS NOT NULL"
    " THEN json_object('path',json_extract(" QV_RESULT ",'$.output'),"
    "'name',json_extract(" QV_ORIGINAL ",'$.name'),"
    "'width',json_extract(" QV_ORIGINAL ",'$.width'),"
    "'height',json_extract(" QV_ORIGINAL ",'$.height')) ELSE f.original END),'null') "
    "FROM files f WHERE f.job_id=?1";
// clang-format on

constexpr const char* kPresetSql =
    "SELECT DISTINCT " QV_LABEL("(CASE WHEN json_valid(pipeline) THEN pipeline END)") " FROM jobs ORDER BY 1";

#undef QV_LABEL
#undef QV_RESULT
#undef QV_ORIGINAL
#undef QV_PIPELINE

struct Totals {
  int64_t processed = 0, errors = 0, saved = 0;
  double duration = 0;
};

enum Col {
  kId,
  kCreated,
  kStatus,
  kPipeline,
  kTitle,
  kNotes,
  kFinished,
  kTotal,
  kDone,
  kErrors,
  kInput,
  kOutput,
  kSaved,
  kDuration
};

Result<Json> thumbnail(sqlite::Stmt& stmt, int64_t id) {
  stmt.reset();
  QV_CHECK(stmt.bind(1, id));
  QV_TRY(row, stmt.step());
  if (!row) return fail(sqlite::kNoRows);
  QV_TRY(text, stmt.text(0));
  return storage_json::parse_or_null(text);
}

// Every row is read strictly and counted; only rows on the page become items.
Result<std::optional<Json>> walk_row(const sqlite::Stmt& s, bool keep, Totals& totals) {
  QV_TRY(done, s.int64(kDone));
  QV_TRY(errors, s.int64(kErrors));
  QV_TRY(saved, s.int64(kSaved));
  QV_TRY(duration, s.real(kDuration));
  // SQLite's own sums fail on overflow; the totals over all jobs do the same.
  if (__builtin_add_overflow(totals.processed, done, &totals.processed) ||
      __builtin_add_overflow(totals.errors, errors, &totals.errors) ||
      __builtin_add_overflow(totals.saved, saved, &totals.saved))
    return fail("integer overflow");
  totals.duration += duration;
  if (!keep) {
    QV_CHECK(s.int64(kId));
    for (int c : {kCreated, kStatus, kPipeline, kTitle, kNotes, kFinished}) QV_CHECK(s.expect_text(c));
    for (int c : {kTotal, kInput, kOutput}) QV_CHECK(s.int64(c));
    return std::optional<Json>{};
  }
  QV_TRY(id, s.int64(kId));
  QV_TRY(created, s.text(kCreated));
  QV_TRY(status, s.text(kStatus));
  QV_TRY(pipeline, s.text(kPipeline));
  QV_TRY(title, s.text(kTitle));
  QV_TRY(notes, s.text(kNotes));
  QV_TRY(finished, s.text(kFinished));
  QV_TRY(total, s.int64(kTotal));
  QV_TRY(input, s.int64(kInput));
  QV_TRY(output, s.int64(kOutput));
  Json item = Json::object();
  item["createdAt"] = string_value(std::move(created));
  item["done"] = done;
  item["duration"] = duration;
  item["errors"] = errors;
  item["finishedAt"] = string_value(std::move(finished));
  item["id"] = id;
  item["inputSize"] = input;
  item["notes"] = string_value(std::move(notes));
  item["outputSize"] = output;
  item["pipeline"] = storage_json::parse_or_null(pipeline);
  item["saved"] = saved;
  item["status"] = string_value(std::move(status));
  item["thumbnail"] = nullptr;  // filled in once the page is known
  item["title"] = string_value(std::move(title));
  item["total"] = total;
  return std::optional<Json>(std::move(item));
}

}  // namespace

Result<Json> Storage::history_dashboard(std::string_view search, int64_t days, std::string_view preset,
                                        std::string_view status, int64_t offset, int64_t limit) {
  if (search.size() > kMaxSearchBytes) return fail(kSearchTooLong);
  return locked([&](sqlite::Db& db) -> Result<Json> {
    days = std::clamp<int64_t>(days, 0, 36500);
    offset = std::max<int64_t>(offset, 0);
    limit = std::clamp<int64_t>(limit, 1, 100);

    // One snapshot for the page, its thumbnails and the labels, whatever another
    // process writes meanwhile.
    QV_TRY(tx, sqlite::Tx::begin(db));
    QV_TRY(stmt, db.prepare(kMainSql));
    std::string pattern = "%";
    pattern.append(search);
    pattern += '%';
    QV_CHECK(stmt.bind(1, search));
    QV_CHECK(stmt.bind(2, pattern));
    QV_CHECK(stmt.bind(3, days));
    QV_CHECK(stmt.bind(4, preset));
    QV_CHECK(stmt.bind(5, status));

    Json items = Json::array();
    Totals totals;
    int64_t walked = 0;
    for (;; ++walked) {
      QV_TRY(more, stmt.step());
      if (!more) break;
      bool keep = walked >= offset && static_cast<int64_t>(items.size()) < limit;
      QV_TRY(item, walk_row(stmt, keep, totals));
      if (item) items.push_back(std::move(*item));
    }

    QV_TRY(thumbs, db.prepare(kThumbnailSql));
    for (auto& item : items) {
      QV_TRY(thumb, thumbnail(thumbs, item["id"].get<int64_t>()));
      item["thumbnail"] = std::move(thumb);
    }
    thumbs.reset();

    QV_TRY(presets_stmt, db.prepare(kPresetSql));
    Json presets = Json::array();
    for (;;) {
      QV_TRY(more, presets_stmt.step());
      if (!more) break;
      QV_TRY(label, presets_stmt.text(0));
      presets.push_back(string_value(std::move(label)));
    }
    QV_CHECK(tx.commit());

    Json stats = Json::object();
    stats["duration"] = totals.duration;
    stats["errors"] = totals.errors;
    stats["processed"] = totals.processed;
    stats["saved"] = totals.saved;
    int64_t counted = totals.processed + totals.errors;
    stats["successRate"] =
        counted > 0 ? Json(static_cast<double>(totals.processed) / static_cast<double>(counted) * 100.0) : Json();
    Json out = Json::object();
    out["items"] = std::move(items);
    out["presets"] = std::move(presets);
    out["stats"] = std::move(stats);
    out["total"] = walked;
    return out;
  });
}

}  // namespace quarvel
