#include "catalogue/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <tuple>

#include "core/posix_file.h"
#include "core/text.h"
#include "foundation/paths.h"

namespace yh::catalogue {

namespace fs = std::filesystem;

// ---- errors ---------------------------------------------------------------------

[[noreturn]] void throw_sqlite_error(sqlite3* db, int rc, std::string_view context) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (message.empty()) message = sqlite3_errstr(rc);
    (void)context;
    const int primary = rc & 0xff;
    switch (primary) {
        case SQLITE_CONSTRAINT:
            throw IntegrityError(message, rc);
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT:
        case SQLITE_MISMATCH:
        case SQLITE_MISUSE:
        case SQLITE_RANGE:
        case SQLITE_INTERNAL:
            throw DatabaseError(message, rc);
        default:
            throw OperationalError(message, rc);
    }
}

// ---- kept statements -------------------------------------------------------------

namespace store_detail {

// Looks a std::string key up by a string_view without making a string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// What a read-only connection keeps across its statements and its leases:
// the statements it compiled that no Statement holds now, by their text, and
// the names first_time has seen. Compiling a statement costs more than
// running most of the catalogue's (a lookup by key, a short full-text
// match), and a search asks the same few dozen texts again and again. The
// lock only makes a Statement given back late (on another thread, after its
// connection closed) harmless: a connection is used by one thread at a time.
struct ConnectionKept {
    // Texts with a variable number of values (IN lists) make many texts;
    // the least recently given back are forgotten beyond this many.
    static constexpr std::size_t MAX_IDLE = 128;

    struct Idle {
        sqlite3_stmt* stmt = nullptr;
        std::uint64_t used = 0;
    };

    std::mutex lock;
    bool closed = false;
    int leased = 0;  // statements out, kept or not
    std::uint64_t clock = 0;
    std::unordered_map<std::string, Idle, TextHash, std::equal_to<>> idle;
    std::vector<std::string> names;

    // The idle statement of the text, or null when there is none.
    sqlite3_stmt* take(std::string_view sql) {
        std::lock_guard<std::mutex> guard(lock);
        ++leased;
        const auto it = idle.find(sql);
        if (it == idle.end()) return nullptr;
        sqlite3_stmt* stmt = it->second.stmt;
        idle.erase(it);
        return stmt;
    }

    // A take whose statement could not be compiled.
    void untake() {
        std::lock_guard<std::mutex> guard(lock);
        --leased;
    }

    void give_back(std::string&& sql, sqlite3_stmt* stmt) {
        if (stmt != nullptr) {
            // Rewound, and rid of its values: a bound pointer may die with its caller.
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
        sqlite3_stmt* dropped = nullptr;
        sqlite3_stmt* forgotten = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            --leased;
            if (stmt == nullptr) return;
            if (closed || idle.find(std::string_view(sql)) != idle.end()) {
                dropped = stmt;
            } else {
                if (idle.size() >= MAX_IDLE) {
                    auto oldest = idle.begin();
                    for (auto it = idle.begin(); it != idle.end(); ++it) {
                        if (it->second.used < oldest->second.used) oldest = it;
                    }
                    forgotten = oldest->second.stmt;
                    idle.erase(oldest);
                }
                idle.emplace(std::move(sql), Idle{stmt, ++clock});
            }
        }
        sqlite3_finalize(dropped);
        sqlite3_finalize(forgotten);
    }

    // Before the handle closes: every idle statement is finalised, and those
    // given back later are too.
    void finalize_all() {
        std::unordered_map<std::string, Idle, TextHash, std::equal_to<>> gone;
        {
            std::lock_guard<std::mutex> guard(lock);
            closed = true;
            gone.swap(idle);
        }
        for (auto& [sql, entry] : gone) sqlite3_finalize(entry.stmt);
    }

    bool first_time(std::string_view name) {
        std::lock_guard<std::mutex> guard(lock);
        if (std::find(names.begin(), names.end(), name) != names.end()) return false;
        names.emplace_back(name);
        return true;
    }

    bool in_use() {
        std::lock_guard<std::mutex> guard(lock);
        return leased > 0;
    }

    std::size_t idle_count() {
        std::lock_guard<std::mutex> guard(lock);
        return idle.size();
    }
};

}  // namespace store_detail

// ---- statements -----------------------------------------------------------------

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw_sqlite_error(db, rc);
    }
}

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<store_detail::ConnectionKept> home,
                     std::string sql)
    : db_(db), stmt_(stmt), home_(std::move(home)), sql_(std::move(sql)) {}

Statement::~Statement() { release(); }

void Statement::release() {
    if (home_) {
        home_->give_back(std::move(sql_), stmt_);
        home_.reset();
    } else if (stmt_ != nullptr) {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    names_.clear();
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(other.stmt_),
      home_(std::move(other.home_)),
      sql_(std::move(other.sql_)),
      names_(std::move(other.names_)) {
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        db_ = other.db_;
        stmt_ = other.stmt_;
        home_ = std::move(other.home_);
        sql_ = std::move(other.sql_);
        names_ = std::move(other.names_);
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
    return *this;
}

Statement& Statement::bind(int index, long long value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    const int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
    return *this;
}

Statement& Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
    return *this;
}

Statement& Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_sqlite_error(db_, rc);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int i) const {
    const char* n = sqlite3_column_name(stmt_, i);
    return n != nullptr ? n : "";
}

int Statement::column_index(std::string_view name) const {
    if (names_.empty()) {
        const int n = column_count();
        for (int i = 0; i < n; ++i) names_.emplace(column_name(i), i);
    }
    auto it = names_.find(std::string(name));
    return it == names_.end() ? -1 : it->second;
}

bool Statement::is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

std::string Statement::text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    if (p == nullptr) return {};
    std::string_view raw(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
    if (core::is_valid_utf8(raw)) return std::string(raw);
    return core::sanitize_utf8(raw);
}

std::string Statement::text(std::string_view name) const {
    const int i = column_index(name);
    return i < 0 ? std::string() : text(i);
}

long long Statement::integer(int i) const { return sqlite3_column_int64(stmt_, i); }

long long Statement::integer(std::string_view name) const {
    const int i = column_index(name);
    return i < 0 ? 0 : integer(i);
}

double Statement::real(int i) const { return sqlite3_column_double(stmt_, i); }

Json Statement::value(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
            return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)));
        case SQLITE_FLOAT:
            return Json(sqlite3_column_double(stmt_, i));
        case SQLITE_NULL:
            return Json(nullptr);
        default:
            return Json(text(i));
    }
}

Json Statement::value(std::string_view name) const {
    const int i = column_index(name);
    return i < 0 ? Json(nullptr) : value(i);
}

Json Statement::row() const {
    Json out = Json::object();
    const int n = column_count();
    for (int i = 0; i < n; ++i) out[column_name(i)] = value(i);
    return out;
}

// ---- the pool of idle connections ------------------------------------------------

namespace {

constexpr const char* READ_PRAGMAS = "PRAGMA mmap_size = 0";

}  // namespace

namespace store_detail {

// A file as a connection saw it when opened: its path, and its device,
// inode, size and modification time, which change when the file is replaced
// or rewritten.
struct PoolKey {
    std::string path;
    std::string state;
    bool operator==(const PoolKey& o) const = default;
};

namespace {

// Idle connections per file: an analysis runs a search on every helper of
// the thread pool, and a search opens a few more side by side for its first
// builds of a scope.
constexpr std::size_t MAX_IDLE_PER_FILE = 16;

struct Pooled {
    std::shared_ptr<const PoolKey> key;
    sqlite3* db = nullptr;
    std::shared_ptr<ConnectionKept> kept;
};

struct Pool {
    std::mutex lock;
    std::vector<Pooled> idle;
};

// Never destroyed: a connection given back while the process ends finds it.
Pool& pool() {
    static Pool* const instance = new Pool();
    return *instance;
}

std::atomic<int> g_pooled_opens{0};

void close_pooled(Pooled& pooled) {
    if (pooled.kept) pooled.kept->finalize_all();
    if (pooled.db != nullptr) sqlite3_close_v2(pooled.db);
    pooled.db = nullptr;
}

// Whether nothing runs on the handle: no statement is out, none is mid-way
// and no transaction is open.
bool at_rest(sqlite3* db, ConnectionKept& kept) {
    if (kept.in_use() || sqlite3_get_autocommit(db) == 0) return false;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st != nullptr; st = sqlite3_next_stmt(db, st)) {
        if (sqlite3_stmt_busy(st) != 0) return false;
    }
    return true;
}

}  // namespace

struct ConnectionAccess {
    static void keep_statements(Connection& connection) { connection.kept_ = std::make_shared<ConnectionKept>(); }

    // Takes an idle connection to the file in this state, closing those to
    // other states of it; an empty connection when there is none.
    static Connection take(const std::shared_ptr<const PoolKey>& key) {
        std::vector<Pooled> stale;
        Connection out;
        {
            Pool& p = pool();
            std::lock_guard<std::mutex> guard(p.lock);
            for (auto it = p.idle.begin(); it != p.idle.end();) {
                if (it->key->path != key->path) {
                    ++it;
                } else if (!(*it->key == *key)) {
                    stale.push_back(std::move(*it));
                    it = p.idle.erase(it);
                } else if (!out) {
                    out.db_ = it->db;
                    out.kept_ = std::move(it->kept);
                    out.pool_key_ = std::move(it->key);
                    it = p.idle.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (Pooled& pooled : stale) close_pooled(pooled);
        return out;
    }

    static void mark_pooled(Connection& connection, std::shared_ptr<const PoolKey> key) {
        connection.pool_key_ = std::move(key);
    }

    // A leased connection reads in one transaction, from its first read
    // until it goes back: every statement of a search sees the file in one
    // state, and the file is locked, and checked for a change, once for all
    // of them rather than once per statement (a search runs hundreds).
    static void begin_reading(const Connection& connection) {
        Statement begin = connection.prepare("BEGIN");
        begin.step();
    }

    // Ends the reading transaction of a connection on which nothing runs
    // any more; one that cannot end (a statement still out) keeps it, and
    // the connection is then not at rest.
    static void end_reading(Connection& connection) {
        if (!connection.kept_ || connection.kept_->in_use() || sqlite3_get_autocommit(connection.db_) != 0) return;
        for (sqlite3_stmt* st = sqlite3_next_stmt(connection.db_, nullptr); st != nullptr;
             st = sqlite3_next_stmt(connection.db_, st)) {
            if (sqlite3_stmt_busy(st) != 0) return;
        }
        try {
            Statement commit = connection.prepare("COMMIT");
            commit.step();
        } catch (const DatabaseError&) {
        }
    }

    // Gives a pooled connection at rest back to the pool, its cached pages
    // with it; false when it is to be closed instead.
    static bool give_to_pool(Connection& connection) {
        if (connection.pool_key_) end_reading(connection);
        if (!connection.pool_key_ || !connection.kept_ || !at_rest(connection.db_, *connection.kept_)) return false;
        Pool& p = pool();
        std::lock_guard<std::mutex> guard(p.lock);
        const std::size_t same_file = static_cast<std::size_t>(std::count_if(
            p.idle.begin(), p.idle.end(), [&](const Pooled& o) { return o.key->path == connection.pool_key_->path; }));
        if (same_file >= MAX_IDLE_PER_FILE) return false;
        p.idle.push_back({std::move(connection.pool_key_), connection.db_, std::move(connection.kept_)});
        return true;
    }
};

}  // namespace store_detail

// ---- connections -----------------------------------------------------------------

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : db_(other.db_),
      cancel_(std::move(other.cancel_)),
      kept_(std::move(other.kept_)),
      pool_key_(std::move(other.pool_key_)) {
    other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = other.db_;
        cancel_ = std::move(other.cancel_);
        kept_ = std::move(other.kept_);
        pool_key_ = std::move(other.pool_key_);
        other.db_ = nullptr;
    }
    return *this;
}

void Connection::close() {
    if (db_ != nullptr) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        if (!store_detail::ConnectionAccess::give_to_pool(*this)) {
            if (kept_) kept_->finalize_all();
            sqlite3_close_v2(db_);
        }
        db_ = nullptr;
    }
    kept_.reset();
    pool_key_.reset();
    cancel_.reset();
}

Statement Connection::prepare(std::string_view sql) const {
    if (!kept_) return Statement(db_, sql);
    sqlite3_stmt* stmt = kept_->take(sql);
    if (stmt == nullptr) {
        const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            kept_->untake();
            throw_sqlite_error(db_, rc);
        }
    }
    return Statement(db_, stmt, kept_, std::string(sql));
}

bool Connection::first_time(std::string_view name) const { return !kept_ || kept_->first_time(name); }

std::size_t Connection::kept_statements_for_testing() const { return kept_ ? kept_->idle_count() : 0; }

void Connection::exec(std::string_view sql) const {
    char* err = nullptr;
    const std::string text(sql);
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (err != nullptr) sqlite3_free(err);
    if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
}

std::optional<Json> Connection::scalar(std::string_view sql) const {
    Statement st = prepare(sql);
    if (!st.step()) return std::nullopt;
    return st.value(0);
}

std::vector<Json> Connection::rows(std::string_view sql) const {
    Statement st = prepare(sql);
    std::vector<Json> out;
    while (st.step()) out.push_back(st.row());
    return out;
}

std::vector<std::string> Connection::table_columns(std::string_view table) const {
    // The table name is bound through the table-valued pragma, never spliced.
    Statement st = prepare("SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.text(0));
    return out;
}

bool Connection::has_object(std::string_view name) const {
    Statement st = prepare("SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name = ?");
    st.bind(1, name);
    return st.step();
}

namespace {

int progress_callback(void* data) {
    const auto* flag = static_cast<const core::CancelFlag*>(data);
    return flag != nullptr && flag->is_set() ? 1 : 0;
}

}  // namespace

void Connection::set_cancel_flag(const core::CancelFlag& flag) {
    if (db_ == nullptr) return;
    if (!flag.present()) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        cancel_.reset();
        return;
    }
    cancel_ = std::make_unique<core::CancelFlag>(flag);
    sqlite3_progress_handler(db_, 5000, &progress_callback, cancel_.get());
}

// ---- opening and the schema check ------------------------------------------------

namespace {

// The file is read page by page into each connection's own page cache
// (SQLite's default of about 2 MiB), which a pooled connection keeps between
// leases: the searches of an analysis read much the same pages, and SQLite
// drops the cache by itself when the file has changed. A memory map would
// spare the copy of each page, but every map counts the pages it touched in
// the process's resident size (a dozen connections, a dozen times the pages
// read), and a map let go with each lease to spare that is faulted in again,
// page by page, by the next: that cost more than the copies.
void apply_read_pragmas(sqlite3* db) {
    // A pragma the library refuses leaves the plain reads, which serve as well.
    sqlite3_exec(db, READ_PRAGMAS, nullptr, nullptr, nullptr);
}

}  // namespace

std::string readonly_uri(const fs::path& path, bool immutable) {
    // Every byte with a meaning in URIs ("?", "#", "%", ...) is escaped so the
    // path can never add query parameters that widen the open mode.
    std::string out = "file:" + core::percent_encode_path(path.string());
    out += "?mode=ro";
    if (immutable) out += "&immutable=1";
    return out;
}

namespace {

Connection open_uri(const std::string& uri) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        Connection guard(db);  // closes whatever was allocated
        if (db == nullptr) throw OperationalError(sqlite3_errstr(rc), rc);
        throw_sqlite_error(db, rc);
    }
    apply_read_pragmas(db);
    // A catalogue that another program holds locked is waited for briefly.
    sqlite3_busy_timeout(db, CATALOGUE_BUSY_TIMEOUT_MS);
    Connection connection(db);
    store_detail::ConnectionAccess::keep_statements(connection);
    return connection;
}

// Whether the file's header says write-ahead mode (its two format bytes are 2).
bool in_write_ahead_mode(const fs::path& path) {
    unsigned char header[20] = {};
    core::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return fd.get() >= 0 && ::pread(fd.get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
           header[18] == 2 && header[19] == 2;
}

}  // namespace

Connection open_readonly(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw core::OsError("资料库路径不是普通文件（是文件夹、设备或管道）：" + path.string() +
                                "。请把资料库文件 henglan_quota.sqlite 放在这里，或让 HENGLAN_QUOTA_DB 指向它。",
                            EINVAL, path.string());
    // A reader of a write-ahead catalogue needs an index file beside it. Where
    // that cannot be made (a folder this process cannot write, a damaged
    // index), the file is read as immutable: nobody is writing it there.
    if (!in_write_ahead_mode(path)) return open_uri(readonly_uri(path));
    std::error_code ec;
    const fs::path folder = fs::absolute(path, ec).parent_path();
    if (!folder.empty() && ::access(folder.c_str(), W_OK) != 0) return open_uri(readonly_uri(path, true));
    Connection connection = open_uri(readonly_uri(path));
    try {
        connection.scalar("PRAGMA schema_version");
        return connection;
    } catch (const DatabaseError& error) {
        const int primary = error.code() & 0xff;
        if (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY && primary != SQLITE_IOERR) throw;
    }
    connection.close();
    return open_uri(readonly_uri(path, true));
}

namespace {

// The pool key of the file, or absent when it cannot be read as a regular
// file (open_readonly then meets the error).
std::optional<store_detail::PoolKey> pool_key_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    store_detail::PoolKey key;
    key.path = path.string();
    key.state = std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
                std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
    return key;
}

}  // namespace

Connection lease_readonly(const fs::path& path) {
    std::optional<store_detail::PoolKey> key = pool_key_of(path);
    if (!key) return open_readonly(path);
    auto shared = std::make_shared<const store_detail::PoolKey>(std::move(*key));
    Connection connection = store_detail::ConnectionAccess::take(shared);
    if (!connection) {
        connection = open_readonly(path);
        ++store_detail::g_pooled_opens;
        store_detail::ConnectionAccess::mark_pooled(connection, std::move(shared));
    }
    store_detail::ConnectionAccess::begin_reading(connection);
    return connection;
}

Connection open_for_writing(const fs::path& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Connection connection(db);
    if (rc != SQLITE_OK) {
        if (db == nullptr) throw OperationalError(sqlite3_errstr(rc), rc);
        throw_sqlite_error(db, rc);
    }
    return connection;
}

namespace {

struct SchemaSignature {
    std::string path;
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    std::uintmax_t size = 0;
    long long mtime_ns = 0;
    bool operator==(const SchemaSignature& o) const = default;
};

std::mutex g_schema_lock;
std::optional<SchemaSignature> g_signature;
std::atomic<int> g_schema_checks{0};

SchemaSignature file_signature(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw core::OsError("无法读取资料库文件信息：" + path.string());
    SchemaSignature sig;
    sig.path = path.string();
    sig.device = static_cast<std::uintmax_t>(st.st_dev);
    sig.inode = static_cast<std::uintmax_t>(st.st_ino);
    sig.size = static_cast<std::uintmax_t>(st.st_size);
    sig.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return sig;
}

}  // namespace

Connection connect_database() {
    std::error_code ec;
    fs::path path = fs::absolute(foundation::database_path(), ec);
    if (ec) path = foundation::database_path();
    const SchemaSignature sig = file_signature(path);
    Connection connection = lease_readonly(path);
    // On failure the connection's destructor closes it before the error leaves.
    std::lock_guard<std::mutex> lock(g_schema_lock);
    if (!g_signature || !(*g_signature == sig)) {
        validate_catalog_schema(connection);
        g_signature = sig;
    }
    return connection;
}

void validate_catalog_schema(const Connection& connection) {
    ++g_schema_checks;
    const auto version = connection.scalar("PRAGMA user_version");
    const long long actual = version ? core::to_int(*version) : 0;
    if (actual != foundation::CATALOG_SCHEMA_VERSION) {
        throw CatalogSchemaError("资料库 schema 不兼容：需要 " + std::to_string(foundation::CATALOG_SCHEMA_VERSION) +
                                     "，实际 " + std::to_string(actual),
                                 actual, {});
    }
    static const std::vector<std::string> REQUIRED = {"bill_items", "bill_quota_links", "chunks", "quota_items"};
    Statement st = connection.prepare(
        "SELECT name FROM sqlite_master WHERE type IN ('table','view') "
        "AND name IN ('chunks','bill_items','quota_items','bill_quota_links')");
    std::vector<std::string> present;
    while (st.step()) present.push_back(st.text(0));
    std::vector<std::string> missing;
    for (const auto& name : REQUIRED)  // already in code-point order
        if (std::find(present.begin(), present.end(), name) == present.end()) missing.push_back(name);
    if (!missing.empty()) throw CatalogSchemaError("资料库缺少必需对象：" + core::join(missing, "、"), actual, missing);
}

void raise_if_cancelled(const core::CancelFlag& cancel_event) {
    if (cancel_event.is_set()) throw CatalogSearchCancelled();
}

bool is_cancellation(const DatabaseError& error, const core::CancelFlag& cancel_event) {
    if (dynamic_cast<const OperationalError*>(&error) == nullptr) return false;
    if (!cancel_event.is_set()) return false;
    return core::contains(core::ascii_lower(error.what()), "interrupted");
}

// ---- reports ----------------------------------------------------------------------

Json library_stats() {
    Json stats = Json::object();
    stats["quotas"] = nullptr;
    stats["bills"] = nullptr;
    stats["resources"] = nullptr;
    try {
        Connection connection = connect_database();
        for (const auto& [key, table] : {std::pair<const char*, const char*>{"quotas", "quota_items"},
                                         {"bills", "bill_items"},
                                         {"resources", "consumptions"}}) {
            const auto count = connection.scalar(std::string("SELECT COUNT(*) FROM ") + table);
            stats[key] = count ? Json(core::to_int(*count)) : Json(nullptr);
        }
    } catch (const core::OsError&) {
        // no catalogue file: counts stay null
    } catch (const DatabaseError&) {
        // unreadable part: counts read so far stay
    }
    return stats;
}

Json library_editions() {
    Json editions = Json::object();
    editions["quota"] = Json::array();
    editions["standard"] = Json::array();
    try {
        Connection connection = connect_database();
        for (const auto& [key, sql] :
             {std::pair<const char*, const char*>{"quota", "SELECT DISTINCT edition FROM quota_items ORDER BY 1"},
              {"standard", "SELECT DISTINCT standard_edition FROM bill_items ORDER BY 1"}}) {
            Statement st = connection.prepare(sql);
            while (st.step()) {
                if (std::string edition = core::strip(st.text(0)); !edition.empty()) editions[key].push_back(edition);
            }
        }
    } catch (const core::OsError&) {
        // no catalogue file: nothing is known
    } catch (const DatabaseError&) {
        // an unreadable catalogue: what was read stays
    }
    return editions;
}

Json catalog_capabilities() {
    Connection connection = connect_database();
    Json scopes = Json::array();
    std::vector<std::string> editions;
    bool repair = false;
    {
        Statement st = connection.prepare(
            "SELECT edition, discipline, COUNT(*) AS count FROM quota_items "
            "GROUP BY edition, discipline ORDER BY edition, discipline");
        while (st.step()) {
            Json scope = Json::object();
            scope["edition"] = st.text(0);
            scope["discipline"] = st.text(1);
            scope["count"] = st.integer(2);
            if (st.text(0) == "2020") repair = true;
            editions.push_back(st.text(0));
            scopes.push_back(std::move(scope));
        }
    }
    editions = core::dedupe(editions);
    std::sort(editions.begin(), editions.end());
    auto counts_by = [&](const char* sql) {
        Json out = Json::object();
        Statement st = connection.prepare(sql);
        while (st.step()) out[st.text(0)] = st.integer(1);
        return out;
    };
    Json bill_editions = counts_by(
        "SELECT standard_edition, COUNT(*) FROM bill_items GROUP BY standard_edition ORDER BY standard_edition");
    Json link_editions =
        counts_by("SELECT link_edition, COUNT(*) FROM bill_quota_links GROUP BY link_edition ORDER BY link_edition");
    // A catalogue without master data (the demo) simply has no independent rows.
    long long independent = 0;
    const auto columns = connection.table_columns("quota_items");
    if (std::find(columns.begin(), columns.end(), "master_json") != columns.end()) {
        const auto n = connection.scalar(
            "SELECT COUNT(*) FROM quota_items WHERE master_json LIKE '%\"independent_source\"%true%'");
        independent = n ? core::to_int(*n) : 0;
    }
    Json out = Json::object();
    out["quota_scopes"] = scopes;
    out["quota_editions"] = core::to_json_list(editions);
    out["bill_editions"] = bill_editions;
    out["link_editions"] = link_editions;
    out["has_repair_2020"] = repair;
    out["has_independent_metadata"] = independent > 0;
    out["catalog_flavor"] = independent > 0 ? "independent" : "reference_compatible";
    return out;
}

std::string catalogue_failure_text(const std::exception& error) {
    // The schema check's own texts name versions and table names: the user
    // reads what they mean and what to do (the text itself goes to the log).
    if (const auto* schema = dynamic_cast<const CatalogSchemaError*>(&error)) {
        if (!schema->missing().empty())
            return "资料库文件不完整，缺少本程序需要的数据；请换用与本程序配套的完整 henglan_quota.sqlite。";
        if (schema->version() == 0)
            return "所选文件不是本程序的资料库（没有资料库版本标记）；请换用与本程序配套的 henglan_quota.sqlite。";
        return "资料库的版本与本程序不符（本程序需要第 " + std::to_string(foundation::CATALOG_SCHEMA_VERSION) +
               " 版，这个文件是第 " + std::to_string(schema->version()) +
               " 版）；请换用与本程序配套的 henglan_quota.sqlite。";
    }
    const auto* database = dynamic_cast<const DatabaseError*>(&error);
    if (database == nullptr) {
        // Our own texts (a missing file, a wrong schema) are Chinese already.
        const std::string text = error.what();
        if (core::contains_cjk(text)) return text;
        return "处理过程中出现意外错误；请重试，详情已写入日志。";
    }
    const std::string detail = core::ascii_lower(database->what());
    switch (database->code() & 0xff) {
        case SQLITE_NOTADB:
            return "资料库文件不是有效的资料库（可能下载不完整或被其他文件替换）；请重新放置 henglan_quota.sqlite。";
        case SQLITE_CORRUPT:
            return "资料库文件已损坏；请用安装包中的 henglan_quota.sqlite 替换它后重新打开程序。";
        case SQLITE_IOERR:
            return "读取资料库文件时磁盘出错；请检查资料库所在的磁盘或移动存储后重试。";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "资料库文件正被其他程序占用；请关闭正在写入它的程序后重试。";
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return "无法打开资料库文件；请确认文件存在且当前用户可以读取它。";
        case SQLITE_READONLY:
            return "资料库文件所在的位置只能读取，资料库无法按它的写入方式打开；请把资料库复制到可写的文件夹后再试。";
        case SQLITE_FULL:
            return "磁盘空间已满，资料库无法读取；请腾出空间后重试。";
        case SQLITE_NOMEM:
            return "内存不足，资料检索没有完成；请关闭其他程序后重试。";
        default:
            break;
    }
    if (core::contains(detail, "no such column") || core::contains(detail, "no such table"))
        return "资料库的结构与本程序不符（缺少所需的表或字段）；请换用与本程序配套的资料库版本。";
    return "读取本地资料库时发生错误；请检查资料库文件后重试，详情已写入日志。";
}

void reset_schema_signature_for_testing() {
    std::lock_guard<std::mutex> lock(g_schema_lock);
    g_signature.reset();
}

int schema_check_count_for_testing() { return g_schema_checks.load(); }

int pooled_opens_for_testing() { return store_detail::g_pooled_opens.load(); }

void clear_connection_pool_for_testing() {
    std::vector<store_detail::Pooled> idle;
    {
        store_detail::Pool& p = store_detail::pool();
        std::lock_guard<std::mutex> guard(p.lock);
        idle.swap(p.idle);
    }
    for (store_detail::Pooled& pooled : idle) store_detail::close_pooled(pooled);
}

}  // namespace yh::catalogue
