#pragma once
// Shared helpers of the store's tests: a scratch folder, a raw second
// connection, a fake input scan, a dump of a table's rows and the fixtures of a
// fresh store.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarvel/base/json.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"

namespace quarvel {

// Reaches the Storage mutex to poison it the way a failing task would.
struct StorageTestAccess {
  static void poison(Storage& s) {
    try {
      (void)s.db_.with([](sqlite::Db&) -> int { throw std::runtime_error("task failed"); });
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace quarvel

namespace quarvel::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarvel-storage-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string p = file(name);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Inputs named "*.png" scan as 10×20 images; "*.bad" fail to scan; "*.boom"
// throw; anything else scans as nothing.
inline Result<std::vector<quarvel_core::Entry>> fake_scan(std::vector<std::string> paths) {
  std::vector<quarvel_core::Entry> out;
  for (auto& p : paths) {
    if (p.ends_with(".bad")) return fail("not an image");
    if (p.ends_with(".boom")) throw std::runtime_error("scan blew up");
    if (p.ends_with(".png")) out.push_back({p, "x.png", "Png", 1, 10, 20});
  }
  return out;
}

inline std::shared_ptr<Storage> open_store(const std::string& path, bool recover = false, Scanner scanner = fake_scan) {
  auto s = Storage::open_inner(path, recover, std::move(scanner));
  if (!s) throw std::runtime_error("open failed: " + s.error());
  return *s;
}

// A second connection to the same file, as another process would have.
inline sqlite::Db raw(const std::string& path) {
  auto db = sqlite::Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) throw std::runtime_error(db.error());
  (void)db->busy_timeout(5000);
  return std::move(*db);
}

// A value's text as the store writes it (sorted keys).
inline std::string text(const nlohmann::json& v) { return quarvel::json::dump(v); }

inline void exec(sqlite::Db& db, const std::string& sql) {
  auto r = db.exec(sql);
  if (!r) throw std::runtime_error(sql + ": " + r.error());
}

// The first column of every row of a query, as texts: tests write the query so
// that it yields one text per row (quote() shows NULL and types).
inline std::vector<std::string> rows(sqlite::Db& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) throw std::runtime_error(sql + ": " + stmt.error());
  std::vector<std::string> out;
  for (;;) {
    auto more = stmt->step();
    if (!more) throw std::runtime_error(sql + ": " + more.error());
    if (!*more) return out;
    auto t = stmt->text(0);
    if (!t) throw std::runtime_error(sql + ": " + t.error());
    out.push_back(*t);
  }
}

inline std::string one(sqlite::Db& db, const std::string& sql) {
  auto r = rows(db, sql);
  if (r.size() != 1) throw std::runtime_error(sql + ": not one row");
  return r[0];
}

// A store on a fresh database in a scratch folder, and the stored text of a
// saved value read through a second connection.
struct StoreFixture : ::testing::Test {
  TempDir dir;
  std::string path = dir.file(kDatabaseFileName);
  std::shared_ptr<Storage> store = open_store(path);
  std::string stored(const std::string& key) {
    auto db = raw(path);
    auto stmt = db.prepare("SELECT value FROM settings WHERE key=?1");
    EXPECT_TRUE(stmt->bind(1, key));
    EXPECT_TRUE(*stmt->step());
    return *stmt->text(0);
  }
};

// The same with a second, raw connection to the file, as another process would have.
struct RawStoreFixture : StoreFixture {
  sqlite::Db db = raw(path);
};

}  // namespace quarvel::testing
