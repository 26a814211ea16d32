/*
 * Wraps a SQLite connection and its prepared statements in two movable owners that turn result
 * codes into Expected values. Database::open makes the connection, prepare hands out a Statement
 * tied to it, and the usual round is bind, then step or run, then reset. Failures pass through
 * errorOf, which copies SQLite's text at once, because the next call on the connection may replace
 * it. Parameters are numbered from 1 and columns from 0.
 */
#include "velm/sqlite/database.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

namespace velm::sqlite {

namespace {

Error errorOf(sqlite3* connection, int rc) {
  std::string message = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc);
  // The mask keeps the primary code: an extended 2067 (a failed UNIQUE constraint) becomes 19,
  // SQLITE_CONSTRAINT.
  return Error{std::move(message), std::string(kErrorDomain), rc & 0xff};
}

int openFlags(OpenMode mode) {
  // With this flag SQLite takes no lock around the connection, so two threads must not use it, or
  // its statements, at the same time.
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::readOnly: return flags | SQLITE_OPEN_READONLY;
    case OpenMode::readWrite: return flags | SQLITE_OPEN_READWRITE;
    case OpenMode::readWriteCreate: return flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  }
  return flags | SQLITE_OPEN_READONLY;
}

int sqlLength(std::string_view sql) {
  return sql.size() > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(sql.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// Database

Expected<Database> Database::open(const std::filesystem::path& path, OpenMode mode) {
  sqlite3* connection = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &connection, openFlags(mode), nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. It holds the message, so the
    // text is copied before the close, which is still owed.
    Error error = errorOf(connection, rc);
    sqlite3_close_v2(connection);
    return Unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(connection, 0);
  return Database(connection);
}

Database::Database(Database&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  // Without this check a self-move would close the connection and then keep the dead handle.
  if (this != &other) {
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Database::~Database() {
  // A statement that outlives its connection keeps it open until the
  // statement is finalised (sqlite3_close_v2), so the order of destruction
  // does not matter.
  if (handle_) sqlite3_close_v2(handle_);
}

Expected<void> Database::execute(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a view does not promise.
  const std::string text(sql);
  const int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Unexpected(errorOf(handle_, rc));
  return {};
}

// Compiles the first statement of the text; what follows it is ignored, since no tail pointer is
// passed.
Expected<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(handle_, sql.data(), sqlLength(sql), &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return Unexpected(errorOf(handle_, rc));
  }
  // Blank text or a bare comment compiles without an error to no statement at all.
  if (!statement) return Unexpected(Error{"the statement is empty", std::string(kErrorDomain), SQLITE_MISUSE});
  return Statement(statement);
}

void Database::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(handle_, milliseconds); }

std::int64_t Database::lastInsertRowid() const { return sqlite3_last_insert_rowid(handle_); }

std::string Database::errorMessage() const { return handle_ ? sqlite3_errmsg(handle_) : "no connection"; }

// ---------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (handle_) sqlite3_finalize(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (handle_) sqlite3_finalize(handle_);
}

Expected<void> Statement::checked(int rc) const {
  if (rc != SQLITE_OK) return Unexpected(errorOf(sqlite3_db_handle(handle_), rc));
  return {};
}

Expected<void> Statement::bindInteger(int index, std::int64_t value) {
  return checked(sqlite3_bind_int64(handle_, index, value));
}

Expected<void> Statement::bind(int index, double value) { return checked(sqlite3_bind_double(handle_, index, value)); }

Expected<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, so the caller's text may go
  // away at once.
  return checked(sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Expected<void> Statement::bind(int index, std::span<const std::uint8_t> blob) {
  return checked(sqlite3_bind_blob64(handle_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
}

// Makes no copy: the bytes must stay alive and unchanged until the parameter is bound again or the
// statement is finalised.
Expected<void> Statement::bindStatic(int index, std::span<const std::uint8_t> blob) {
  return checked(sqlite3_bind_blob64(handle_, index, blob.data(), blob.size(), SQLITE_STATIC));
}

Expected<void> Statement::bind(int index, std::nullopt_t) { return checked(sqlite3_bind_null(handle_, index)); }

Expected<bool> Statement::step() {
  const int rc = sqlite3_step(handle_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // sqlite3_step keeps the error on the connection; reset clears the
  // statement so that it can run again.
  Error error = errorOf(sqlite3_db_handle(handle_), rc);
  sqlite3_reset(handle_);
  return Unexpected(std::move(error));
}

// Steps to the end and drops the rows. After a failure step has already reset the statement;
// either way the bindings stay for the next run.
Expected<void> Statement::run() {
  for (;;) {
    VELM_TRY(const bool row, step());
    if (!row) break;
  }
  reset();
  return {};
}

void Statement::reset() { sqlite3_reset(handle_); }

void Statement::clearBindings() { sqlite3_clear_bindings(handle_); }

int Statement::columnCount() const { return sqlite3_column_count(handle_); }

ColumnType Statement::columnType(int column) const {
  switch (sqlite3_column_type(handle_, column)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

std::int64_t Statement::columnInt64(int column) const { return sqlite3_column_int64(handle_, column); }

double Statement::columnDouble(int column) const { return sqlite3_column_double(handle_, column); }

std::string_view Statement::columnText(int column) const {
  // The text is asked for before its length, because this call may convert the value to UTF-8 and
  // so change the byte count. The view lasts until the next step, reset or finalisation.
  const unsigned char* text = sqlite3_column_text(handle_, column);
  if (!text) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(handle_, column))};
}

std::span<const std::uint8_t> Statement::columnBlob(int column) const {
  const void* data = sqlite3_column_blob(handle_, column);
  // NULL and a blob of zero length both give a null pointer, so they look the same here;
  // columnType tells them apart.
  if (!data) return {};
  return {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(sqlite3_column_bytes(handle_, column))};
}

}  // namespace velm::sqlite
