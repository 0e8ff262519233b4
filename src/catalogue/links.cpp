#include "catalogue/links.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "catalogue/display_format.h"
#include "catalogue/knowledge.h"
#include "catalogue/ranking.h"
#include "catalogue/scans/file_stamp.h"
#include "catalogue/scans/link_scan.h"
#include "catalogue/scans/rowid_filter.h"
#include "core/number_format.h"
#include "core/text.h"
#include "foundation/logging.h"

namespace yh::catalogue {

namespace {

const foundation::Logger& links_log() {
    static const foundation::Logger log("catalogue.links");
    return log;
}

// How a link or quota statement finds its rows: as it is written, with the
// rowid pre-filter (scans/rowid_filter.h) as its last parameter, or by the
// rowids of the candidate rows themselves, bound last as one list.
enum class RowSource { PLAIN, FILTERED, BY_ROWID };

// The values of a list bound as one JSON array (json_list below), in an IN
// term.
constexpr const char* JSON_LIST = "(SELECT value FROM json_each(?))";

// The rowid terms that close a statement's WHERE clause.
std::string row_source_terms(RowSource source, const char* rowid) {
    if (source == RowSource::FILTERED)
        return std::string(" AND ") + detail::ROWID_FILTER_FUNCTION + "(" + rowid + ", ?)";
    if (source != RowSource::BY_ROWID) return "";
    return std::string(" AND ") + rowid + " IN " + JSON_LIST;
}

// A list of values bound as one JSON array: the statement's text is then the
// same whatever the number of values, so it is compiled once per connection
// (a list of one parameter per value is a new statement for every count, and
// the rowids of a load's candidate rows are a new count nearly every time).
template <typename Integer>
std::string json_list(const std::vector<Integer>& values) {
    std::string text = "[";
    for (const Integer value : values) {
        if (text.size() > 1) text += ',';
        text += std::to_string(value);
    }
    return text + "]";
}
std::string json_list(const std::vector<std::string>& values) { return Json(values).dump(); }

// The catalogue may or may not carry the links' source records; without the
// column every link reads "{}" in its place. The statement differs only in
// that one fixed column expression, the number of bill item ids and how it
// finds its rows. Found by rowid it uses no index of the table (the planner
// would rather walk the edition's links), and the bill item ids and the
// rowids are each bound as one JSON list.
std::string link_query(bool has_raw_json, std::size_t bill_count, RowSource source) {
    std::string sql =
        "SELECT l.link_edition, l.link_id, l.quota_kind_id, l.quota_code, l.quota_title, l.unit, l.factor, "
        "l.condition_text, ";
    sql += has_raw_json ? "l.raw_json" : "'{}'";
    sql += ", l.bill_item_id FROM bill_quota_links l";
    if (source == RowSource::BY_ROWID) sql += " NOT INDEXED";
    sql += " WHERE l.link_edition = ? AND l.bill_item_id IN ";
    if (source == RowSource::BY_ROWID) {
        sql += JSON_LIST;
    } else {
        sql += "(";
        for (std::size_t i = 0; i < bill_count; ++i) sql += i == 0 ? "?" : ", ?";
        sql += ")";
    }
    sql += row_source_terms(source, "l.rowid");
    sql += " ORDER BY l.bill_item_id, l.factor ASC, l.link_id ASC";
    return sql;
}

// The quota items of the quota edition (and discipline) among the kinds and
// codes the links name, found as `source` says. Found by rowid, the kinds,
// the codes and the rowids are each bound as one JSON list.
std::string quota_query(std::size_t kind_count, std::size_t code_count, bool with_discipline, RowSource source) {
    std::string sql =
        "SELECT quota_kind_id, code, edition, discipline, name, unit, pdf_page, source_path, alignment_status, "
        "resource_count, ordinal FROM quota_items";
    const bool listed = source == RowSource::BY_ROWID;
    if (listed) sql += " NOT INDEXED";
    const auto values = [&sql, listed](std::size_t count) {
        if (listed) {
            sql += JSON_LIST;
            return;
        }
        sql += "(";
        for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
        sql += ")";
    };
    sql += " WHERE quota_kind_id IN ";
    values(kind_count);
    sql += " AND code IN ";
    values(code_count);
    sql += " AND edition = ?";
    if (with_discipline) sql += " AND discipline = ?";
    sql += row_source_terms(source, "rowid");
    sql += " ORDER BY quota_kind_id, ordinal";
    return sql;
}

// Whether the table has a unique index, without a condition, on exactly these
// columns in the binary collation. A statement ordered by a key that such an
// index makes unique gives its rows in one order whatever its plan, so it
// may then be run by the rowids of its candidate rows: a few lookups instead
// of a walk through every row of an edition.
bool unique_on(const Connection& connection, const char* table, std::vector<std::string> columns) {
    std::sort(columns.begin(), columns.end());
    Statement indexes =
        connection.prepare("SELECT name FROM pragma_index_list(?) WHERE \"unique\" = 1 AND partial = 0");
    indexes.bind(1, std::string(table));
    std::vector<std::string> names;
    while (indexes.step()) names.push_back(indexes.text(0));
    for (const std::string& name : names) {
        Statement keys = connection.prepare("SELECT name, coll FROM pragma_index_xinfo(?) WHERE key = 1");
        keys.bind(1, name);
        std::vector<std::string> held;
        bool binary = true;
        while (keys.step()) {
            held.push_back(keys.value(0).is_string() ? keys.text(0) : std::string());
            binary = binary && keys.text(1) == "BINARY";
        }
        std::sort(held.begin(), held.end());
        if (binary && held == columns) return true;
    }
    return false;
}

// What the link load needs to know of the two tables' shapes: whether the
// links carry their source records, and whether each table's order key is
// unique (see unique_on). The answers depend on the file's schema alone, so
// they are asked once per state of a catalogue file and kept for the process,
// not with three pragma reads for every load.
struct TableFacts {
    bool has_raw_json = false;
    bool links_by_rowid = false;
    bool quotas_by_rowid = false;
};

TableFacts read_table_facts(const Connection& connection) {
    TableFacts facts;
    const std::vector<std::string> columns = connection.table_columns("bill_quota_links");
    facts.has_raw_json = std::find(columns.begin(), columns.end(), "raw_json") != columns.end();
    // Within one edition a link's id is unique, so the links' order is one.
    facts.links_by_rowid = unique_on(connection, "bill_quota_links", {"link_edition", "link_id"});
    // A quota's ordinal is unique within its kind, so the quotas' order is one.
    facts.quotas_by_rowid = unique_on(connection, "quota_items", {"quota_kind_id", "ordinal"});
    return facts;
}

std::mutex g_facts_lock;
std::optional<std::pair<detail::FileStamp, TableFacts>> g_facts;

TableFacts table_facts(const Connection& connection) {
    const detail::FileStamp file = detail::file_stamp(connection);
    const bool keep = !file.path.empty() && file.size >= 0;
    if (keep) {
        std::lock_guard<std::mutex> lock(g_facts_lock);
        if (g_facts && g_facts->first == file) return g_facts->second;
    }
    const TableFacts facts = read_table_facts(connection);
    if (keep) {
        std::lock_guard<std::mutex> lock(g_facts_lock);
        g_facts.emplace(file, facts);
    }
    return facts;
}

// Candidate rows beyond this many are found the way the statement is written.
constexpr std::size_t ROWIDS_PER_STATEMENT = 2000;

std::atomic<int> g_rowid_lookup_runs{0};

// SQLite's default bound on the parameters of one statement is 32766; stay
// well below it.
constexpr std::size_t VALUES_PER_STATEMENT = 500;

// The bill item id of a bill candidate's chunk id "bill:<edition>:<id>", or
// absent when the id has another form.
std::optional<long long> bill_item_id(const std::string& chunk_id) {
    if (!core::starts_with(chunk_id, "bill:")) return std::nullopt;
    const std::string_view rest = std::string_view(chunk_id).substr(5);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return core::parse_int(rest.substr(colon + 1));
}

Json first_truthy(const Json& a, const Json& b) { return core::truthy(a) ? a : b; }

// Columns of the link statement, in its order.
enum LinkColumn : int {
    LINK_EDITION,
    LINK_ID,
    KIND_ID,
    LINK_CODE,
    LINK_TITLE,
    LINK_UNIT,
    FACTOR,
    CONDITION,
    RAW_JSON,
    BILL_ITEM
};
constexpr int LINK_COLUMNS = BILL_ITEM + 1;

// Columns of the quota statement, in its order.
enum QuotaColumn : int {
    Q_KIND_ID,
    Q_CODE,
    Q_EDITION,
    Q_DISCIPLINE,
    Q_NAME,
    Q_UNIT,
    Q_PDF_PAGE,
    Q_SOURCE_PATH,
    Q_ALIGNMENT,
    Q_RESOURCES,
    Q_ORDINAL,
};
constexpr int QUOTA_COLUMNS = Q_ORDINAL + 1;

struct Row {
    std::vector<Json> values;
    const Json& operator[](int column) const { return values[static_cast<std::size_t>(column)]; }
};

Row read_row(const Statement& st, int columns) {
    Row row;
    row.values.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) row.values.push_back(st.value(c));
    return row;
}

// A link joined with its quota: the link names its quota by kind and code.
using QuotaKey = std::pair<long long, std::string>;

Json link_from_row(const Row& l, const Row& q, const Json& bill) {
    const Json& edition = l[LINK_EDITION];
    const std::string record_id = "link:" + core::as_text(edition) + ":" + core::as_text(l[LINK_ID]);
    const Json& ordinal = q[Q_ORDINAL];

    // Room for every key a link gets on its way (a growth copies them all).
    Json link = Json::object();
    core::reserve_members(link, 56);
    link["type"] = "bill_quota_link";
    link["record_id"] = record_id;
    link["link_record_id"] = record_id;
    link["edition"] = edition;
    link["standard_edition"] = edition;
    link["quota_edition"] = q[Q_EDITION];
    link["discipline"] = q[Q_DISCIPLINE];
    link["code"] = first_truthy(l[LINK_CODE], q[Q_CODE]);
    const Json title = first_truthy(l[LINK_TITLE], q[Q_NAME]);
    link["title"] = core::truthy(title) ? title : Json("");
    link["unit"] = first_truthy(q[Q_UNIT], l[LINK_UNIT]);
    const Json& factor = l[FACTOR];
    link["factor"] = factor.is_null() ? Json(nullptr) : Json(core::to_real(factor));
    link["condition_text"] = l[CONDITION];
    link["pdf_page"] = q[Q_PDF_PAGE];
    link["source_path"] = q[Q_SOURCE_PATH];
    link["alignment_status"] = q[Q_ALIGNMENT];
    link["resource_count"] = q[Q_RESOURCES];
    link["data_basis"] = "structured_catalog";
    link["bill_record_id"] = first_truthy(core::get(bill, "record_id"), core::get(bill, "chunk_id"));
    link["quota_record_id"] =
        ordinal.is_null() ? Json(nullptr) : Json("quota:" + core::as_text(l[KIND_ID]) + ":" + core::as_text(ordinal));
    link["bill_code"] = core::get(bill, "code");
    link["bill_title"] = core::get(bill, "title");
    link["relation_raw_json"] = l[RAW_JSON];
    return enrich_item(std::move(link));
}

}  // namespace

namespace detail {

std::vector<std::vector<Json>> load_links_batch(const Connection& connection, const std::vector<BillList>& lists,
                                                std::string_view quota_edition, std::string_view standard_edition,
                                                const std::optional<std::string>& discipline) {
    std::vector<std::vector<Json>> out(lists.size());

    // The bill item id of every usable bill candidate, in bill order.
    std::vector<std::vector<std::optional<long long>>> item_ids(lists.size());
    std::vector<long long> distinct;
    for (std::size_t l = 0; l < lists.size(); ++l) {
        for (const Json& bill : *lists[l].bills) {
            const std::string chunk_id = core::get_text_truthy(bill, "chunk_id");
            std::optional<long long> item_id = bill_item_id(chunk_id);
            if (!item_id) {
                links_log().warning(chunk_id.empty() ? std::string("bill candidate without chunk id has no links")
                                                     : "bill candidate " + chunk_id + " has no bill item id; no links");
            } else if (std::find(distinct.begin(), distinct.end(), *item_id) == distinct.end()) {
                distinct.push_back(*item_id);
            }
            item_ids[l].push_back(item_id);
        }
    }
    if (distinct.empty()) return out;

    // The link table has no index on the bill item and the quota table none
    // on the code: one statement reads the links of all bills (each bill's in
    // factor order, null first, then by link id), one more their quotas, and
    // the join on kind and code is made here.
    const TableFacts facts = table_facts(connection);
    const bool has_raw_json = facts.has_raw_json;
    std::unordered_map<long long, std::vector<Row>> links_of;
    std::vector<long long> kinds;
    std::vector<std::string> codes;
    const bool links_by_rowid = facts.links_by_rowid;
    for (std::size_t first = 0; first < distinct.size(); first += VALUES_PER_STATEMENT) {
        const std::size_t count = std::min(VALUES_PER_STATEMENT, distinct.size() - first);
        const std::vector<long long> ids(distinct.begin() + static_cast<std::ptrdiff_t>(first),
                                         distinct.begin() + static_cast<std::ptrdiff_t>(first + count));
        // Only the links of these bills are read from the table.
        const auto candidates = link_rows_of_bills(connection, ids);
        const auto bind_links = [&](Statement& s, bool filtered) {
            int i = 0;
            s.bind(++i, standard_edition);
            for (const long long id : ids) s.bind(++i, id);
            if (filtered) bind_rowid_set(s, ++i, *candidates);
        };
        const bool by_rowid = links_by_rowid && candidates && candidates->size() <= ROWIDS_PER_STATEMENT;
        if (by_rowid && candidates->empty()) continue;
        Statement st = by_rowid ? connection.prepare(link_query(has_raw_json, count, RowSource::BY_ROWID))
                                : prepare_with_rowid_filter(
                                      connection, link_query(has_raw_json, count, RowSource::PLAIN),
                                      link_query(has_raw_json, count, RowSource::FILTERED), candidates, bind_links);
        if (by_rowid) {
            ++g_rowid_lookup_runs;
            st.bind(1, standard_edition).bind(2, json_list(ids)).bind(3, json_list(*candidates));
        }
        while (st.step()) {
            Row row = read_row(st, LINK_COLUMNS);
            if (row[KIND_ID].is_null() || row[LINK_CODE].is_null()) continue;  // joins no quota
            const long long kind = core::to_int(row[KIND_ID]);
            const std::string code = core::as_text(row[LINK_CODE]);
            if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
            if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
            links_of[core::to_int(row[BILL_ITEM])].push_back(std::move(row));
        }
    }
    std::map<QuotaKey, std::vector<Row>> quotas_of;
    const bool quotas_by_rowid = !codes.empty() && facts.quotas_by_rowid;
    for (std::size_t first = 0; first < codes.size() && !kinds.empty(); first += VALUES_PER_STATEMENT) {
        const std::size_t count = std::min(VALUES_PER_STATEMENT, codes.size() - first);
        const std::vector<std::string> some(codes.begin() + static_cast<std::ptrdiff_t>(first),
                                            codes.begin() + static_cast<std::ptrdiff_t>(first + count));
        // Only the quotas of these kinds and codes are read from the table.
        const auto candidates = quota_rows_of(connection, kinds, some);
        const auto bind_quotas = [&](Statement& s, bool filtered) {
            int i = 0;
            for (const long long kind : kinds) s.bind(++i, kind);
            for (const std::string& code : some) s.bind(++i, code);
            s.bind(++i, quota_edition);
            if (discipline) s.bind(++i, *discipline);
            if (filtered) bind_rowid_set(s, ++i, *candidates);
        };
        const bool by_rowid = quotas_by_rowid && candidates && candidates->size() <= ROWIDS_PER_STATEMENT;
        if (by_rowid && candidates->empty()) continue;
        const bool scoped = discipline.has_value();
        Statement st =
            by_rowid ? connection.prepare(quota_query(kinds.size(), count, scoped, RowSource::BY_ROWID))
                     : prepare_with_rowid_filter(connection, quota_query(kinds.size(), count, scoped, RowSource::PLAIN),
                                                 quota_query(kinds.size(), count, scoped, RowSource::FILTERED),
                                                 candidates, bind_quotas);
        if (by_rowid) {
            ++g_rowid_lookup_runs;
            st.bind(1, json_list(kinds)).bind(2, json_list(some)).bind(3, quota_edition);
            int i = 3;
            if (scoped) st.bind(++i, *discipline);
            st.bind(++i, json_list(*candidates));
        }
        while (st.step()) {
            Row row = read_row(st, QUOTA_COLUMNS);
            QuotaKey key{core::to_int(row[Q_KIND_ID]), core::as_text(row[Q_CODE])};
            quotas_of[std::move(key)].push_back(std::move(row));
        }
    }

    // Every link of the load is marked against one reading of the verified
    // knowledge, made when the first one needs it.
    std::optional<KnowledgeLookup> knowledge;
    // The codes of records a verified relation names besides the link's own
    // (records of one kind may share a code), asked of the catalogue once each.
    std::optional<Statement> quota_code, bill_code_of;
    std::unordered_map<std::string, std::optional<std::string>> record_code_cache;
    const RecordCodes record_codes = [&](const std::string& record_id) -> std::optional<std::string> {
        if (const auto known = record_code_cache.find(record_id); known != record_code_cache.end())
            return known->second;
        std::optional<std::string> code;
        const std::vector<std::string> parts = core::split(record_id, ":");
        const std::optional<long long> number = parts.size() == 3 ? core::parse_int(parts[2]) : std::nullopt;
        if (number && parts[0] == "quota" && core::parse_int(parts[1])) {
            if (!quota_code)
                quota_code.emplace(
                    connection.prepare("SELECT code FROM quota_items WHERE quota_kind_id = ? AND ordinal = ?"));
            quota_code->reset().bind(1, *core::parse_int(parts[1])).bind(2, *number);
            if (quota_code->step()) code = quota_code->text(0);
        } else if (number && parts[0] == "bill") {
            if (!bill_code_of)
                bill_code_of.emplace(
                    connection.prepare("SELECT code FROM bill_items WHERE standard_edition = ? AND item_id = ?"));
            bill_code_of->reset().bind(1, parts[1]).bind(2, *number);
            if (bill_code_of->step()) code = bill_code_of->text(0);
        }
        record_code_cache.emplace(record_id, code);
        return code;
    };
    for (std::size_t l = 0; l < lists.size(); ++l) {
        const std::vector<Json>& bills = *lists[l].bills;
        std::vector<Json>& links = out[l];
        const std::size_t per_bill = static_cast<std::size_t>(std::max(1, lists[l].limit));
        for (std::size_t b = 0; b < bills.size(); ++b) {
            if (!item_ids[l][b]) continue;
            const auto found = links_of.find(*item_ids[l][b]);
            if (found == links_of.end()) continue;
            const Json& bill = bills[b];
            const Json& bill_code = core::get(bill, "code");
            std::size_t taken = 0;
            for (const Row& row : found->second) {
                const auto quotas = quotas_of.find({core::to_int(row[KIND_ID]), core::as_text(row[LINK_CODE])});
                if (quotas == quotas_of.end()) continue;  // the quota edition lacks it
                for (const Row& quota : quotas->second) {
                    if (taken == per_bill) break;
                    Json link = link_from_row(row, quota, bill);
                    if (!knowledge) knowledge.emplace();
                    knowledge->attach(link, bill_code, record_codes);
                    links.push_back(std::move(link));
                    ++taken;
                }
                if (taken == per_bill) break;
            }
        }
        hydrate_quota_work_content(connection, links);
    }
    return out;
}

int rowid_lookup_runs_for_testing() { return g_rowid_lookup_runs.load(); }

std::vector<Json> load_links(const Connection& connection, const std::vector<Json>& bills,
                             std::string_view quota_edition, std::string_view standard_edition,
                             const std::optional<std::string>& discipline, int limit) {
    if (bills.empty()) return {};
    std::vector<std::vector<Json>> lists =
        load_links_batch(connection, {{&bills, limit}}, quota_edition, standard_edition, discipline);
    return std::move(lists.front());
}

}  // namespace detail

std::vector<Json> load_bill_links(const std::vector<Json>& bills, std::string_view quota_edition,
                                  std::string_view standard_edition, const std::optional<std::string>& discipline,
                                  int limit) {
    if (bills.empty()) return {};
    const int per_bill = std::clamp(limit, 1, MAX_BILL_LINK_LIMIT);
    Connection connection = connect_database();
    return detail::load_links(connection, bills, quota_edition, standard_edition, discipline, per_bill);
}

}  // namespace yh::catalogue
