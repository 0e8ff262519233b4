#pragma once
// The read-only catalogue: a thin SQLite wrapper, the read-only connection
// with its once-per-file schema check, cancellation of running statements,
// and two small reports (row counts for the sidebar, datasets present).
//
// Every search, link load and count opens its own connection; a connection
// is used only by the thread that opened it.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace yh::catalogue {

using core::Json;

// ---- errors -------------------------------------------------------------------

// A database failure with SQLite's message. Operational errors (a failed
// statement: missing table, syntax, interrupt, I/O) are a refinement, as the
// search treats them apart from other database errors.
class DatabaseError : public core::Error {
  public:
    DatabaseError(const std::string& message, int code) : core::Error(message), code_(code) {}
    int code() const { return code_; }
    std::string name() const override { return "DatabaseError"; }

  private:
    int code_;
};

class OperationalError : public DatabaseError {
  public:
    using DatabaseError::DatabaseError;
    std::string name() const override { return "OperationalError"; }
};

class IntegrityError : public DatabaseError {
  public:
    using DatabaseError::DatabaseError;
    std::string name() const override { return "IntegrityError"; }
};

// Ends a cancelled catalogue search; always "catalogue search cancelled".
class CatalogSearchCancelled : public core::RuntimeError {
  public:
    CatalogSearchCancelled() : core::RuntimeError("catalogue search cancelled") {}
    std::string name() const override { return "CatalogSearchCancelled"; }
};

// A catalogue file of another schema: the version it carries is not the one
// this program reads, or required tables are missing. The message is the
// fixed technical text; what the user reads is catalogue_failure_text's.
class CatalogSchemaError : public core::RuntimeError {
  public:
    CatalogSchemaError(const std::string& message, long long version, std::vector<std::string> missing)
        : core::RuntimeError(message), version_(version), missing_(std::move(missing)) {}
    long long version() const { return version_; }
    // The required objects it lacks; empty when the version is wrong.
    const std::vector<std::string>& missing() const { return missing_; }

  private:
    long long version_;
    std::vector<std::string> missing_;
};

[[noreturn]] void throw_sqlite_error(sqlite3* db, int rc, std::string_view context = {});

// ---- statements -----------------------------------------------------------------

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are 1-based, as in SQLite.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, long long value);
    Statement& bind(int index, int value) { return bind(index, static_cast<long long>(value)); }
    Statement& bind(int index, double value);
    Statement& bind_null(int index);
    // Binds every value in order from index 1.
    template <typename... Args>
    Statement& bind_all(const Args&... args) {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }
    Statement& reset();  // rewinds and clears bindings

    // Advances to the next row; false when done. Throws on failure.
    bool step();

    int column_count() const;
    std::string column_name(int i) const;
    // Column index by name, -1 when absent.
    int column_index(std::string_view name) const;
    bool is_null(int i) const;
    // Text columns are checked for valid UTF-8 (bad bytes become U+FFFD).
    std::string text(int i) const;
    std::string text(std::string_view name) const;
    long long integer(int i) const;
    long long integer(std::string_view name) const;
    double real(int i) const;
    // The column as a JSON value: integer, real, text or null (blobs as text).
    Json value(int i) const;
    Json value(std::string_view name) const;
    // The current row as a map of column name to value, in column order.
    Json row() const;

    sqlite3_stmt* handle() const { return stmt_; }

  private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    mutable std::unordered_map<std::string, int> names_;
};

// ---- connections -----------------------------------------------------------------

class Connection {
  public:
    Connection() = default;
    explicit Connection(sqlite3* db) : db_(db) {}
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    void close();

    Statement prepare(std::string_view sql) const;
    // Runs statements that return no rows.
    void exec(std::string_view sql) const;
    // First column of the first row, or absent when there is no row.
    std::optional<Json> scalar(std::string_view sql) const;
    // All rows as maps.
    std::vector<Json> rows(std::string_view sql) const;
    // Column names of a table (PRAGMA table_info); empty when no such table.
    std::vector<std::string> table_columns(std::string_view table) const;
    bool has_object(std::string_view name) const;  // table or view

    // Calls back every 5000 virtual-machine instructions and aborts the
    // running statement when the flag is set. An absent flag removes the
    // handler. The connection keeps the flag alive while installed.
    void set_cancel_flag(const core::CancelFlag& flag);
    core::CancelFlag cancel_flag() const { return cancel_ ? *cancel_ : core::CancelFlag(); }

  private:
    sqlite3* db_ = nullptr;
    // Heap-held so the handler's pointer survives moves of the connection.
    std::unique_ptr<core::CancelFlag> cancel_;
};

// Removes the progress handler when the scope ends (before the connection
// closes), whatever the outcome.
class CancelScope {
  public:
    CancelScope(Connection& connection, const core::CancelFlag& flag) : connection_(connection) {
        if (flag.present()) connection_.set_cancel_flag(flag);
    }
    ~CancelScope() { connection_.set_cancel_flag(core::CancelFlag()); }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

  private:
    Connection& connection_;
};

// "file:" + percent-encoded absolute path + "?mode=ro" (and "&immutable=1"
// when asked: a file that nothing can be writing, read without locks or a
// write-ahead index).
std::string readonly_uri(const std::filesystem::path& path, bool immutable = false);

// How long a connection waits for a lock another process holds before a
// statement fails as busy.
inline constexpr int CATALOGUE_BUSY_TIMEOUT_MS = 3000;

// Opens any file read-only through its URI (no schema check). Only a regular
// file is opened (a pipe or a device would block or never end: OsError with
// a Chinese text). A catalogue in write-ahead mode needs an index file beside
// it that a reader creates; where that cannot be made (a folder this process
// cannot write, a damaged index) it is opened immutable, which reads it all
// the same. Statements wait CATALOGUE_BUSY_TIMEOUT_MS for a lock.
Connection open_readonly(const std::filesystem::path& path);
// Opens (creating) a database for writing: only the demo builder and offline
// tools write databases, never the catalogue.
Connection open_for_writing(const std::filesystem::path& path);

// Opens the catalogue from database_path() read-only and checks its schema
// once per file signature (path, size, modification time). Errors after
// opening close the connection before propagating.
Connection connect_database();

// user_version must be 3 and the objects chunks, bill_items, quota_items and
// bill_quota_links must exist (tables or views). Throws CatalogSchemaError
// (a core::RuntimeError) with the fixed texts.
void validate_catalog_schema(const Connection& connection);

// Raises CatalogSearchCancelled when the flag is present and set.
void raise_if_cancelled(const core::CancelFlag& cancel_event);

// True when a database error is the interrupt of a set cancel flag: an
// operational error whose text contains "interrupted" in any letter case.
bool is_cancellation(const DatabaseError& error, const core::CancelFlag& cancel_event);

// {"quotas", "bills", "resources"}: whole numbers or null when unreadable.
Json library_stats();

// The editions the catalogue holds: {"quota": quota editions, "standard":
// bill editions}, each a sorted list of texts; lists stay empty for a
// catalogue that is missing or cannot be read.
Json library_editions();

// Datasets present (a utility report).
Json catalog_capabilities();

// The Chinese sentence for a failure of the catalogue (or of a search on
// it) that the user sees: what is wrong with the catalogue and what to do.
// SQLite's English text belongs in the log, never here. A failure that is
// already told in Chinese keeps its text.
std::string catalogue_failure_text(const std::exception& error);

// Test seam: forget the remembered schema signature.
void reset_schema_signature_for_testing();
// How many schema checks ran in this process (for tests).
int schema_check_count_for_testing();

}  // namespace yh::catalogue
