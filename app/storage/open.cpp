// Opening: connection, schema, recovery of jobs left running, column migration.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "quarvel/base/private_files.hpp"
#include "storage/storage.hpp"

namespace quarvel {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int64_t kUserVersion = 2;

// Neither pragma takes effect inside a transaction, so both come first.
constexpr const char* kConnection =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA foreign_keys=ON;";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY,value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS jobs(id INTEGER PRIMARY KEY,"
    "created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),"
    "status TEXT NOT NULL,pipeline TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS files(job_id INTEGER NOT NULL REFERENCES jobs(id),"
    "path TEXT NOT NULL,original TEXT NOT NULL,result TEXT,status TEXT NOT NULL,"
    "PRIMARY KEY(job_id,path));";

// Only columns every file version has.
constexpr const char* kRecovery =
    "UPDATE jobs SET status='interrupted' WHERE status='running';"
    "UPDATE files SET status='interrupted' WHERE status IN ('queued','processing')"
    " AND job_id IN (SELECT id FROM jobs WHERE status='interrupted');";

// Columns added after the first version of the file, in the order they are added.
constexpr const char* kTextColumns[] = {"title", "notes", "error", "finished_at"};

Result<std::vector<std::string>> job_columns(sqlite::Db& db) {
  QV_TRY(stmt, db.prepare("SELECT name FROM pragma_table_info('jobs')"));
  std::vector<std::string> names;
  for (;;) {
    QV_TRY(row, stmt.step());
    if (!row) return names;
    QV_TRY(name, stmt.text(0));
    names.push_back(std::move(name));
  }
}

Status migrate(sqlite::Db& db) {
  QV_TRY(names, job_columns(db));
  auto has = [&](std::string_view n) { return std::ranges::find(names, n) != names.end(); };
  for (const char* name : kTextColumns) {
    if (!has(name)) QV_CHECK(db.exec(fmt::format("ALTER TABLE jobs ADD COLUMN {} TEXT NOT NULL DEFAULT ''", name)));
  }
  if (!has("worker_pid")) QV_CHECK(db.exec("ALTER TABLE jobs ADD COLUMN worker_pid INTEGER NOT NULL DEFAULT 0"));
  // Written only when it changes: setting the same value rewrites the first page,
  // a commit and a sync on every open of a current file.
  QV_TRY(version, db.prepare("PRAGMA user_version"));
  QV_TRY(row, version.step());
  if (row) {
    QV_TRY(current, version.int64(0));
    if (current == kUserVersion) return {};
  }
  return db.exec(fmt::format("PRAGMA user_version={}", kUserVersion));
}

// Switching a new file to WAL reads it before it writes, and SQLite refuses that
// upgrade at once, without the busy handler, while another connection holds the
// write lock (another process opening the same new file): the switch is tried
// again for as long as the busy timeout would have waited.
Status set_connection_modes(sqlite::Db& db) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    Status r = db.exec(kConnection);
    if (r || sqlite3_errcode(db.raw()) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The file holds every job's paths, titles and notes. SQLite gives the journal,
// the WAL and the shared-memory file it creates the database file's mode, so a
// database file made 0600 here keeps them private too; files an earlier version
// made readable to all are closed again. A path SQLite reads as something other
// than a file name (a URI, memory) is left to it, as is every failure here:
// SQLite then reports the file's fault in its own words.
void make_database_private(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:") || path.find('\0') != std::string::npos) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) tighten_own(path + suffix);
}

}  // namespace

Result<std::shared_ptr<Storage>> Storage::open_inner(const std::string& path, bool recover, Scanner scanner) {
  make_database_private(path);
  // The connection has no mutex of its own: the Storage mutex serialises it.
  QV_TRY(db,
         sqlite::Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  QV_CHECK(db.busy_timeout(kBusyTimeoutMs));
  QV_CHECK(set_connection_modes(db));
  {
    // One write transaction from the first look at the columns to the last
    // change: a process opening the same new file at the same moment waits, then
    // finds the columns this one added instead of adding them a second time.
    QV_TRY(tx, sqlite::Tx::begin(db, sqlite::Tx::Mode::immediate));
    QV_CHECK(db.exec(kSchema));
    if (recover) QV_CHECK(db.exec(kRecovery));
    QV_CHECK(migrate(db));
    QV_CHECK(tx.commit());
  }
  return std::shared_ptr<Storage>(new Storage(std::move(db), std::move(scanner)));
}

}  // namespace quarvel
