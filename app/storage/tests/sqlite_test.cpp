/*
 * Tests the sqlite wrapper on in-memory databases. It covers binding text that contains a NUL,
 * typed column reads, error messages taken from SQLite, transaction guards and reuse of a prepared
 * statement.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "storage/sqlite.hpp"

using namespace quarvel;
using namespace quarvel::testing;

namespace {

// Each call gives a fresh, empty in-memory database.
sqlite::Db memory() {
  auto db = sqlite::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

}  // namespace

TEST(Sqlite, TextIsBoundWithItsLengthAndReadBackWhole) {
  auto db = memory();
  exec(db, "CREATE TABLE t(v)");
  // Five bytes with a NUL second would be cut to one byte by a bind without a length. The blob
  // length of 5 proves all five were stored.
  std::string value("a\0b\xC5\x82", 5);
  ASSERT_TRUE(db.run("INSERT INTO t VALUES(?1)", value));
  auto stmt = db.prepare("SELECT v,length(CAST(v AS BLOB)) FROM t");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->text(0), value);
  EXPECT_EQ(*stmt->int64(1), 5);
}

TEST(Sqlite, ColumnReadsRefuseAnotherKind) {
  auto db = memory();
  auto stmt = db.prepare("SELECT 1, 'x', NULL, 2.5");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->text(0).error(), "column 0 (1) holds an integer where text was expected");
  EXPECT_EQ(stmt->int64(1).error(), "column 1 ('x') holds text where an integer was expected");
  // NULL fails the plain text and int64 reads, while the opt_ reads give nullopt for it. int64
  // also refuses a real value.
  EXPECT_FALSE(stmt->text(2));
  EXPECT_FALSE(stmt->int64(2));
  EXPECT_FALSE(stmt->int64(3));
  EXPECT_FALSE(stmt->real(1));
  EXPECT_EQ(*stmt->opt_text(2), std::nullopt);
  EXPECT_EQ(*stmt->opt_int64(2), std::nullopt);
  EXPECT_EQ(*stmt->opt_int64(0), 1);
  EXPECT_EQ(*stmt->real(0), 1.0);  // integers are accepted where a number is read
  EXPECT_EQ(*stmt->real(3), 2.5);
  // opt_text still refuses an integer, since only NULL is optional.
  EXPECT_FALSE(stmt->opt_text(0));
}

TEST(Sqlite, ErrorsCarrySqliteMessages) {
  auto db = memory();
  EXPECT_EQ(db.prepare("SELEC 1").error(), "near \"SELEC\": syntax error");
  EXPECT_EQ(db.exec("SELECT * FROM missing").error(), "no such table: missing");
  exec(db, "CREATE TABLE t(v NOT NULL)");
  EXPECT_EQ(db.run("INSERT INTO t VALUES(NULL)").error(), "NOT NULL constraint failed: t.v");
  std::string nul("a\0b", 3);
  EXPECT_EQ(sqlite::Db::open(nul, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).error(),
            "database path contains a NUL byte");
}

TEST(Sqlite, TransactionRollsBackWhatItDidNotCommit) {
  auto db = memory();
  // The deferred reference lets the bad child row in until COMMIT, where the foreign key check
  // then fails.
  exec(db,
       "CREATE TABLE p(id INTEGER PRIMARY KEY);"
       "CREATE TABLE c(p REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"
       "PRAGMA foreign_keys=ON");
  {
    auto tx = sqlite::Tx::begin(db);
    ASSERT_TRUE(tx);
    exec(db, "INSERT INTO p VALUES(1)");
    EXPECT_TRUE(db.in_transaction());
  }  // dropped without commit
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(one(db, "SELECT CAST(count(*) AS TEXT) FROM p"), "0");

  // A COMMIT that fails leaves the transaction open; the guard still ends it.
  {
    // The immediate mode is named here, while the other guards use the default of begin.
    auto tx = sqlite::Tx::begin(db, sqlite::Tx::Mode::immediate);
    ASSERT_TRUE(tx);
    exec(db, "INSERT INTO p VALUES(2); INSERT INTO c VALUES(7)");
    EXPECT_EQ(tx->commit().error(), "FOREIGN KEY constraint failed");
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(one(db, "SELECT CAST(count(*) AS TEXT) FROM p"), "0");

  {
    auto tx = sqlite::Tx::begin(db);
    exec(db, "INSERT INTO p VALUES(3)");
    // Here commit succeeds, so dropping the guard keeps row 3.
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(one(db, "SELECT CAST(count(*) AS TEXT) FROM p"), "1");
}

TEST(Sqlite, StatementRunsAgainAfterReset) {
  auto db = memory();
  exec(db, "CREATE TABLE t(v)");
  auto stmt = db.prepare("INSERT INTO t VALUES(?1)");
  for (int64_t i = 0; i < 3; ++i) {
    // A reset before each bind lets one statement run three times, giving rowids 1 to 3.
    stmt->reset();
    ASSERT_TRUE(stmt->bind(1, i));
    ASSERT_TRUE(stmt->run());
  }
  EXPECT_EQ(one(db, "SELECT group_concat(v) FROM t"), "0,1,2");
  EXPECT_EQ(db.last_insert_rowid(), 3);
}
