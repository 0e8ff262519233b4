#pragma once
// The read-only catalogue: a thin SQLite wrapper, the read-only connection
// with its once-per-file schema check, cancellation of running statements,
// and two small reports (row counts for the sidebar, datasets present).
//
// A search, link load or count takes a read-only connection from a small
// pool kept per catalogue file state, with the statements it has compiled;
// a connection is used by one thread at a time.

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

namespace store_detail {
struct ConnectionKept;
struct ConnectionAccess;
struct PoolKey;
}  // namespace store_detail

class Statement {
  public:
    // A statement compiled for this object alone, finalised when it goes.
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
    friend class Connection;
    // A statement of the connection's kept ones, given back (rewound, its
    // bindings cleared) when this object goes.
    Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<store_detail::ConnectionKept> home, std::string sql);
    void release();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::shared_ptr<store_detail::ConnectionKept> home_;
    std::string sql_;  // the key it is kept under, when it has a home
    mutable std::unordered_map<std::string, int> names_;
};

// ---- connections -----------------------------------------------------------------

class Connection {
  public:
    Connection() = default;
    // Takes the handle; its statements are compiled one by one.
    explicit Connection(sqlite3* db) : db_(db) {}
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    // Closes the handle, or gives a pooled connection back to its pool.
    void close();

    // On a read-only connection the statement is one the connection keeps
    // (compiled once per text, up to a bound, least recently used forgotten
    // first) and gets back rewound when the Statement goes; a text in use
    // by another Statement at the time gets a fresh one. Either way it runs
    // as a freshly compiled one would.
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

    // True the first time a name is given for this database handle (also
    // after the connection went back to its pool and was taken again), so
    // that what is set up on a handle once (a function) is set up once.
    bool first_time(std::string_view name) const;

    // Test seam: how many statements this connection keeps compiled.
    std::size_t kept_statements_for_testing() const;

  private:
    friend struct store_detail::ConnectionAccess;

    sqlite3* db_ = nullptr;
    // Heap-held so the handler's pointer survives moves of the connection.
    std::unique_ptr<core::CancelFlag> cancel_;
    // The kept statements and first-time names; absent on a plain handle.
    std::shared_ptr<store_detail::ConnectionKept> kept_;
    // The file state it was opened on, when it goes back to the pool on closing.
    std::shared_ptr<const store_detail::PoolKey> pool_key_;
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
// A connection as open_readonly makes one, taken from the process's pool of
// idle connections to the file in its present state (path, device, inode,
// size and modification time) or opened when there is none; closing it
// gives it back. A connection to a state of the file that is not the present
// one is never given out (a catalogue replaced on disk is read afresh), and
// one is given to one holder at a time. At most a few idle connections are
// kept per file, each with the pages it has cached (never a map of the file).
// A leased connection reads in one transaction until it is given back: its
// statements see the file in one state, and an idle one holds no lock.
Connection lease_readonly(const std::filesystem::path& path);
// Opens (creating) a database for writing: only the demo builder and offline
// tools write databases, never the catalogue.
Connection open_for_writing(const std::filesystem::path& path);

// Leases a connection to the catalogue from database_path() (as
// lease_readonly) and checks its schema once per file signature (path,
// device, inode, size, modification time). Errors after opening close the
// connection before propagating.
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
// Test seams: how many connections lease_readonly opened in this process;
// close every idle pooled connection.
int pooled_opens_for_testing();
void clear_connection_pool_for_testing();

}  // namespace yh::catalogue
