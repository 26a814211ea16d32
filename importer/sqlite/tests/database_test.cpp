/*
 * Checks the SQLite wrapper against real databases, on disk in a temporary folder or in memory.
 * The tests cover the open modes, values bound and read back, error texts and codes, and what
 * keeps a connection alive. The expected messages are SQLite's own wording, so they show that its
 * text reaches the caller unchanged.
 */
#include "velm/sqlite/database.h"

#include <gtest/gtest.h>

#include <fstream>

#include "velm/testing/temp_folder.h"

namespace velm::sqlite {
namespace {

namespace fs = std::filesystem;

TEST(Database, OpenModesCreateOnlyWhenAsked) {
  testing::TempFolder folder;
  const fs::path path = folder.path() / "store.sqlite";

  // Neither mode passes the create flag, so a failed open must not leave an empty file behind for
  // the next round.
  for (OpenMode mode : {OpenMode::readOnly, OpenMode::readWrite}) {
    auto missing = Database::open(path, mode);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, kErrorDomain);
    EXPECT_EQ(missing.error().message, "unable to open database file");
    EXPECT_FALSE(fs::exists(path));
  }

  {
    // The inner scope closes this connection before the read-only one opens.
    auto created = Database::open(path, OpenMode::readWriteCreate);
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_TRUE(created->execute("CREATE TABLE t (a INTEGER)"));
  }
  auto readOnly = Database::open(path, OpenMode::readOnly);
  ASSERT_TRUE(readOnly);
  // Opening succeeds; the refusal comes only when the write is run.
  auto refused = readOnly->execute("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "attempt to write a readonly database");
}

TEST(Database, NotADatabaseIsReportedWithSQLitesText) {
  testing::TempFolder folder;
  const fs::path path = folder.path() / "text.sqlite";
  // The stream is a temporary, closed at the end of the statement, so the bytes are written out
  // before SQLite opens the file.
  std::ofstream(path) << "plainly some text, long enough to hold a header of a hundred bytes............."
                         "................................................................";
  auto database = Database::open(path, OpenMode::readOnly);
  ASSERT_TRUE(database);  // SQLite reads the header lazily
  auto statement = database->prepare("SELECT 1 FROM sqlite_master");
  ASSERT_FALSE(statement);
  EXPECT_EQ(statement.error().message, "file is not a database");
  EXPECT_EQ(statement.error().code, 26);  // SQLITE_NOTADB
}

TEST(Statement, BoundValuesComeBackAsTheyWent) {
  auto database = Database::open(":memory:", OpenMode::readWriteCreate);
  ASSERT_TRUE(database);
  ASSERT_TRUE(database->execute("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)"));
  auto insert = database->prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(insert) << insert.error().message;
  // A text that would end an SQL string literal is only ever a value.
  const std::string text = "O'Brien'); DROP TABLE t; --";
  const std::uint8_t bytes[] = {0, 1, 2, 255};
  // 1 << 40 does not fit in 32 bits, so a narrowing anywhere on the way would show.
  ASSERT_TRUE(insert->bind(1, 1LL << 40));
  ASSERT_TRUE(insert->bind(2, 0.25));
  ASSERT_TRUE(insert->bind(3, text));
  ASSERT_TRUE(insert->bind(4, std::span<const std::uint8_t>(bytes)));
  ASSERT_TRUE(insert->bind(5, std::nullopt));
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(database->lastInsertRowid(), 1);
  // run has reset the statement, so the index out of range is the only reason for this bind to
  // fail.
  EXPECT_FALSE(insert->bind(6, 1)) << "there is no sixth parameter";

  auto select = database->prepare("SELECT i, r, s, b, n FROM t");
  ASSERT_TRUE(select);
  auto row = select->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(select->columnCount(), 5);
  EXPECT_EQ(select->columnType(0), ColumnType::integer);
  EXPECT_EQ(select->columnInt64(0), 1LL << 40);
  EXPECT_EQ(select->columnType(1), ColumnType::real);
  EXPECT_EQ(select->columnDouble(1), 0.25);
  EXPECT_EQ(select->columnText(2), text);
  auto blob = select->columnBlob(3);
  EXPECT_EQ(std::vector<std::uint8_t>(blob.begin(), blob.end()), std::vector<std::uint8_t>({0, 1, 2, 255}));
  EXPECT_TRUE(select->isNull(4));
  // A NULL reads as an empty text as well; isNull or columnType shows the difference.
  EXPECT_EQ(select->columnText(4), "");
  auto end = select->step();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(Statement, FailuresCarryTheConnectionsMessageAndTheStatementCanRunAgain) {
  auto database = Database::open(":memory:", OpenMode::readWriteCreate);
  ASSERT_TRUE(database);
  auto bad = database->prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no such table: nowhere");

  ASSERT_TRUE(database->execute("CREATE TABLE t (a INTEGER NOT NULL UNIQUE)"));
  auto insert = database->prepare("INSERT INTO t VALUES (?1)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, 7));
  ASSERT_TRUE(insert->run());
  // The bound 7 survives the reset in run, so this inserts the same value again.
  auto again = insert->run();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "UNIQUE constraint failed: t.a");
  EXPECT_EQ(again.error().code, 19);  // SQLITE_CONSTRAINT
  // SQLite refuses to bind on a statement that was stepped and not reset, so this works only
  // because step resets it after a failure.
  ASSERT_TRUE(insert->bind(1, 8));
  EXPECT_TRUE(insert->run());
}

TEST(Statement, MayOutliveItsConnectionObject) {
  std::optional<Statement> statement;
  {
    auto database = Database::open(":memory:", OpenMode::readWriteCreate);
    ASSERT_TRUE(database);
    auto prepared = database->prepare("SELECT 41 + 1");
    ASSERT_TRUE(prepared);
    statement.emplace(std::move(*prepared));
    // Both Database objects go at the end of this scope; the statement outside is then all that
    // keeps the connection open.
    Database moved = std::move(*database);
  }
  auto row = statement->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(statement->columnInt64(0), 42);
}

}  // namespace
}  // namespace velm::sqlite
