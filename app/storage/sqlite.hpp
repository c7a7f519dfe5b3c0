#pragma once
// A thin RAII layer over the sqlite3 C API: an owned connection, owned
// statements, explicit-length text binding, column reads that refuse a value of
// the wrong kind, and a transaction guard. Errors come back as values carrying
// SQLite's own message, or a message of this layer for what it refuses itself.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quarvel/base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quarvel::sqlite {

class Db;

class Stmt {
 public:
  Stmt(Stmt&&) noexcept = default;
  Stmt& operator=(Stmt&&) noexcept = default;

  // Parameters are 1-based, as in "?1". Text is copied by SQLite, so the view
  // only has to live for the call; a NUL inside it is kept.
  Status bind(int index, std::string_view text);
  Status bind(int index, int64_t value);
  Status bind_null(int index);

  // true while a row is ready, false once the statement is done.
  Result<bool> step();
  // Steps a statement that returns no rows (or whose rows do not matter).
  Status run();
  // Makes the statement ready to run again with new values.
  void reset();

  // Strict column reads (0-based): text needs TEXT, int64 needs INTEGER; the
  // optional forms accept NULL as well; real accepts INTEGER or FLOAT.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> opt_text(int column) const;
  Result<int64_t> int64(int column) const;
  Result<std::optional<int64_t>> opt_int64(int column) const;
  Result<double> real(int column) const;
  // Checks a column's kind without converting it (for rows that are only counted).
  Status expect_text(int column) const;

 private:
  friend class Db;
  struct Finalize {
    void operator()(sqlite3_stmt* s) const;
  };
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  std::string error() const;
  std::string kind_error(int column, const char* wanted) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

class Db {
 public:
  Db(Db&&) noexcept = default;
  Db& operator=(Db&&) noexcept = default;

  // Opens with the given sqlite3_open_v2 flags. A path holding a NUL byte is
  // refused here: handed over as a C string it would name another file.
  static Result<Db> open(std::string_view path, int flags);

  Status busy_timeout(int milliseconds);
  // Runs a batch of statements separated by semicolons; no parameters.
  Status exec(std::string_view sql);
  Result<Stmt> prepare(std::string_view sql);
  // Prepares, binds the values as ?1, ?2, ... and runs a statement without rows.
  template <class... A>
  Status run(std::string_view sql, const A&... values) {
    QV_TRY(stmt, prepare(sql));
    [[maybe_unused]] int i = 0;
    Status bound;
    [[maybe_unused]] auto one = [&](const auto& v) {
      if (bound) bound = stmt.bind(++i, v);
    };
    (one(values), ...);
    QV_CHECK(bound);
    return stmt.run();
  }

  int64_t changes() const;
  int64_t last_insert_rowid() const;
  bool in_transaction() const;
  std::string errmsg() const;
  sqlite3* raw() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  explicit Db(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Close> db_;
};

// A transaction that is rolled back unless commit() succeeds. Errors that end a
// transaction by themselves (out of memory, I/O) are respected: ROLLBACK is only
// issued while the connection is still inside one.
class Tx {
 public:
  enum class Mode { deferred, immediate };
  static Result<Tx> begin(Db& db, Mode mode = Mode::deferred);
  Tx(Tx&& other) noexcept : db_(other.db_), open_(other.open_) { other.open_ = false; }
  Tx& operator=(Tx&&) = delete;
  ~Tx();
  Status commit();

 private:
  explicit Tx(Db& db) : db_(&db) {}
  Db* db_;
  bool open_ = true;
};

// The text of the one fixed "no row" error.
inline constexpr const char* kNoRows = "Query returned no rows";

}  // namespace quarvel::sqlite
