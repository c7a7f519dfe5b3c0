/*
 * Implements the sqlite3 wrappers. Db::prepare hands out Stmt objects that keep the raw connection
 * pointer for error messages, binding and stepping report the connection's message, and column
 * reads check the stored kind before converting. Tx issues BEGIN, COMMIT and a guarded ROLLBACK
 * through Db::exec.
 */
#include "storage/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace quarvel::sqlite {
namespace {

// Wording for a column type in kind_error; any code other than the four listed, which leaves
// SQLITE_NULL, reads as "NULL".
const char* kind_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "NULL";
  }
}

std::string message_of(sqlite3* db, int code) {
  // errmsg describes the last failure on the connection; fall back to the code's
  // own text when the connection could not be created at all.
  if (db) return sqlite3_errmsg(db);
  return sqlite3_errstr(code);
}

}  // namespace

void Stmt::Finalize::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
void Db::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::string Stmt::error() const { return sqlite3_errmsg(db_); }

// A NULL title in column 7, for example, gives "column 7 (title) holds NULL where text was
// expected".
std::string Stmt::kind_error(int column, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_.get(), column);
  return fmt::format("column {} ({}) holds {} where {} was expected", column, name ? name : "?",
                     kind_name(sqlite3_column_type(stmt_.get(), column)), wanted);
}

Status Stmt::bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(error());
  return {};
}

Status Stmt::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) return fail(error());
  return {};
}

Status Stmt::bind_null(int index) {
  if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK) return fail(error());
  return {};
}

// Any result other than a row or the end, such as SQLITE_BUSY, becomes an error carrying the
// connection's message.
Result<bool> Stmt::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error());
}

Status Stmt::run() {
  for (;;) {
    QV_TRY(row, step());
    if (!row) return {};
  }
}

// Clearing the bindings leaves every parameter NULL, so a reused statement must bind all its
// parameters again, as begin does for each file row.
void Stmt::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

Result<std::string> Stmt::text(int column) const {
  // The kind is checked before sqlite3_column_text, which would otherwise convert an integer or
  // real to text without complaint.
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) return fail(kind_error(column, "text"));
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  int n = sqlite3_column_bytes(stmt_.get(), column);
  if (!p) return fail(error());  // out of memory while converting
  return std::string(p, static_cast<size_t>(n));
}

Result<std::optional<std::string>> Stmt::opt_text(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) return std::optional<std::string>{};
  QV_TRY(t, text(column));
  return std::optional<std::string>(std::move(t));
}

Status Stmt::expect_text(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) return fail(kind_error(column, "text"));
  return {};
}

Result<int64_t> Stmt::int64(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) return fail(kind_error(column, "an integer"));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

Result<std::optional<int64_t>> Stmt::opt_int64(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) return std::optional<int64_t>{};
  QV_TRY(v, int64(column));
  return std::optional<int64_t>(v);
}

Result<double> Stmt::real(int column) const {
  int type = sqlite3_column_type(stmt_.get(), column);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail(kind_error(column, "a number"));
  return sqlite3_column_double(stmt_.get(), column);
}

Result<Db> Db::open(std::string_view path, int flags) {
  if (path.find('\0') != std::string_view::npos) return fail("database path contains a NUL byte");
  std::string name(path);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // sqlite3_open_v2 may return a handle even when it fails. Owning it first closes it on every
  // path, after message_of has read its message.
  Db db(raw);  // owns the handle even when the open failed
  if (rc != SQLITE_OK) return fail(message_of(raw, rc));
  // Primary result codes only, so sqlite3_errcode reports SQLITE_BUSY itself, which is what
  // set_connection_modes compares against.
  sqlite3_extended_result_codes(raw, 0);
  return db;
}

Status Db::busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_.get(), milliseconds) != SQLITE_OK) return fail(errmsg());
  return {};
}

Status Db::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return {};
  std::string message = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  return fail(std::move(message));
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The explicit length lets a view without a terminating NUL be prepared. Only the first
  // statement is compiled, and any text after it is ignored.
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Stmt stmt(db_.get(), raw);
  if (rc != SQLITE_OK) return fail(errmsg());
  // SQLite succeeds without a statement when the text holds only whitespace or comments.
  if (!raw) return fail("empty SQL statement");
  return stmt;
}

int64_t Db::changes() const { return sqlite3_changes64(db_.get()); }
int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
bool Db::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }
std::string Db::errmsg() const { return sqlite3_errmsg(db_.get()); }

Result<Tx> Tx::begin(Db& db, Mode mode) {
  // IMMEDIATE takes the write lock at once, waiting under the busy timeout; DEFERRED waits until
  // the first read or write.
  QV_CHECK(db.exec(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Tx(db);
}

Tx::~Tx() {
  if (open_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

// open_ stays set when COMMIT fails, so the destructor still rolls back if the connection remains
// inside the transaction.
Status Tx::commit() {
  QV_CHECK(db_->exec("COMMIT"));
  open_ = false;
  return {};
}

}  // namespace quarvel::sqlite
