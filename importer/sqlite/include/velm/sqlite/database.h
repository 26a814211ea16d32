#pragma once
// SQLite connections and prepared statements as owning values. The SQLite
// header stays out of this one: callers see only these classes.
//
// Thread rule: a Database and the Statements prepared on it are used by one
// thread at a time. They may move between threads, but two threads never call
// into the same connection (or its statements) at once without a lock of
// their own; the connection is opened without SQLite's internal mutex.
//
// Values always reach SQL through bind(): the text given to execute() and
// prepare() is fixed by the program, never built from input.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velm/package/expected.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velm::sqlite {

// Errors of this library carry this domain, SQLite's own description as
// `message` ("file is not a database", "no such table: tiles") and its
// primary result code as `code`.
inline constexpr std::string_view kErrorDomain = "SQLite";

enum class OpenMode {
  readOnly,         // never writes the file (nor creates it)
  readWrite,        // the file must exist
  readWriteCreate,  // created empty when missing
};

enum class ColumnType { integer, real, text, blob, null };

class Statement;

class Database {
 public:
  static Expected<Database> open(const std::filesystem::path& path, OpenMode mode);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements of fixed SQL that take no values.
  Expected<void> execute(std::string_view sql);
  // Compiles one statement; its values are bound with Statement::bind.
  Expected<Statement> prepare(std::string_view sql);
  // Waits up to `milliseconds` for a lock held by another connection.
  void setBusyTimeout(int milliseconds);
  std::int64_t lastInsertRowid() const;

  // The connection's latest error text.
  std::string errorMessage() const;
  // The raw connection, for SQLite calls this class does not wrap.
  sqlite3* handle() const { return handle_; }

 private:
  explicit Database(sqlite3* handle) : handle_(handle) {}
  sqlite3* handle_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2, ...). Texts and blobs are copied
  // unless bound with bindStatic, whose bytes must outlive the next step().
  template <std::integral T>
  Expected<void> bind(int index, T value) {
    return bindInteger(index, static_cast<std::int64_t>(value));
  }
  Expected<void> bind(int index, double value);
  Expected<void> bind(int index, std::string_view text);
  Expected<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Expected<void> bind(int index, std::span<const std::uint8_t> blob);
  Expected<void> bind(int index, std::nullopt_t);
  Expected<void> bindStatic(int index, std::span<const std::uint8_t> blob);

  // true: a row is ready to be read; false: the statement is done.
  Expected<bool> step();
  // Runs a statement that returns no rows to its end.
  Expected<void> run();
  // Back to the start, keeping the bound values (clearBindings drops them).
  void reset();
  void clearBindings();

  // Columns of the current row, numbered from 0.
  int columnCount() const;
  ColumnType columnType(int column) const;
  bool isNull(int column) const { return columnType(column) == ColumnType::null; }
  std::int64_t columnInt64(int column) const;
  double columnDouble(int column) const;
  // Valid until the next step(), reset() or column read of the same column as
  // another type.
  std::string_view columnText(int column) const;
  std::span<const std::uint8_t> columnBlob(int column) const;

  sqlite3_stmt* handle() const { return handle_; }

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* handle) : handle_(handle) {}
  Expected<void> bindInteger(int index, std::int64_t value);
  Expected<void> checked(int rc) const;
  sqlite3_stmt* handle_ = nullptr;
};

}  // namespace velm::sqlite
