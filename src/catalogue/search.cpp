#include "catalogue/search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalogue/assessment.h"
#include "catalogue/links.h"
#include "catalogue/query_conditions.h"
#include "catalogue/ranking.h"
#include "catalogue/recall.h"
#include "catalogue/scans/code_scan.h"
#include "catalogue/scans/file_stamp.h"
#include "catalogue/scans/fts_scan.h"
#include "catalogue/scans/like_scan.h"
#include "catalogue/scans/link_scan.h"
#include "catalogue/scans/rowid_filter.h"
#include "catalogue/segmenter.h"
#include "catalogue/semantic_normalization.h"
#include "catalogue/store.h"
#include "core/clock.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/workers.h"

namespace yh::catalogue {

namespace {

using Edition = std::optional<std::string>;

constexpr const char* CHUNK_COLUMNS =
    "chunk_id, chunk_type, edition, discipline, code, title, source_path, pdf_page, text, metadata_json";

// Per-bill link limits: a few for every bill candidate, more for the bills
// reached through their quotas and for a pasted bill code.
constexpr int CANDIDATE_LINKS_PER_BILL = 4;
constexpr int LINK_BACKED_LINKS_PER_BILL = 8;
constexpr int CODE_FORM_LINKS_PER_BILL = 8;
constexpr int BILL_LIMIT = 10;
constexpr std::size_t MAX_BILLS = 12;
constexpr int SEMANTIC_BILL_LIMIT = 10;
constexpr int SEMANTIC_QUOTA_LIMIT = 20;

const std::vector<std::string>& quota_types() {
    static const std::vector<std::string> types = {"quota_item"};
    return types;
}
const std::vector<std::string>& bill_types() {
    static const std::vector<std::string> types = {"bill_item"};
    return types;
}
const std::vector<std::string>& guidance_types() {
    static const std::vector<std::string> types = {"work_content", "conversion", "chapter_guidance"};
    return types;
}

double round_ms(double ms) { return core::round_half_even(ms, 1); }

// SEARCH_BACKEND in lower case; "fts" when unset.
std::string search_backend() {
    const char* value = std::getenv("SEARCH_BACKEND");
    if (value == nullptr || *value == '\0') return "fts";
    return core::to_lower(value);
}

// ---- the first search of a scope -------------------------------------------------------
//
// The first search of a scope builds, one after another, the in-memory helps
// the search keeps: the word dictionary, the full-text rows of the file and
// of the scope, the texts the LIKE recall scans, the copies of the link and
// quota tables and the title indexes of the scope's bills and quotas. Built
// side by side, each on a connection of its own, that first search waits for
// the longest of them rather than for their sum. Each help is kept, under its
// own lock, by its own module, so the search's stages then find them made (or
// wait for the build under way); a build that fails here is simply made again
// where the search needs it, which meets its error. The builds stop with the
// search when its cancel flag is set.

std::mutex g_prepared_lock;
std::unordered_set<std::string> g_prepared_scopes;

void prepare_scope(const Connection& connection, const std::string& quota_edition, const std::string& standard_edition,
                   const Edition& discipline, const core::CancelFlag& cancel_event) {
    const detail::FileStamp file = detail::file_stamp(connection);
    if (file.path.empty()) return;
    const std::string backend = search_backend();
    std::string key = file.path + '\n' + std::to_string(file.size) + '\n' + std::to_string(file.mtime_ns) + '\n' +
                      quota_edition + '\n' + standard_edition + '\n' + discipline.value_or("\x01") + '\n' + backend;
    {
        std::lock_guard<std::mutex> lock(g_prepared_lock);
        if (!g_prepared_scopes.insert(std::move(key)).second) return;
    }
    const Edition quota_scope(quota_edition);
    const Edition bill_scope(standard_edition);
    const auto on_own_connection = [&](const std::function<void(const Connection&)>& build) {
        return [&, build] {
            try {
                Connection own = lease_readonly(file.path);
                CancelScope cancel(own, cancel_event);
                build(own);
            } catch (...) {
                // Made again, and its error met, where the search needs it.
            }
        };
    };
    std::vector<std::function<void()>> builds = {
        [] {
            try {
                segment_words("屋面防水");
            } catch (...) {
            }
        },
        on_own_connection([&](const Connection& c) {
            for (const auto* types : {&quota_types(), &bill_types(), &guidance_types()}) {
                const detail::LikeScope scope{types == &bill_types() ? bill_scope : quota_scope, discipline, *types};
                (void)detail::like_title_ids(c, scope, "", {"\x01"}, 1);
            }
        }),
        on_own_connection([&](const Connection& c) {
            (void)detail::link_rows_of_bills(c, {0});  // copies the link and the quota table
        }),
        on_own_connection([&](const Connection& c) {
            (void)detail::semantic_vector_recall(c, "屋面防水", bill_scope, discipline, bill_types(), 1);
            (void)detail::semantic_vector_recall(c, "屋面防水", quota_scope, discipline, quota_types(), 1);
        }),
    };
    if (backend != "like") {
        builds.push_back(on_own_connection([&](const Connection& c) {
            for (const auto* types : {&quota_types(), &bill_types(), &guidance_types()}) {
                detail::FulltextScan scan(c, {types == &bill_types() ? bill_scope : quota_scope, discipline, *types});
            }
        }));
    }
    core::run_side_by_side(builds.size(), builds.size(), [&](std::size_t i) { builds[i](); });
}

template <std::size_t N>
bool edition_listed(const std::array<std::string_view, N>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The text the recall searches for: plastic water pipes are catalogued as
// "塑料管", and a concealed fitting ("暗装") as an embedded one ("嵌入式").
std::string retrieval_query(std::string_view query) {
    std::string out(query);
    const std::string upper = core::ascii_upper(query);
    if (core::contains_any(upper, {"PPR", "PVC", "PE"}) && core::contains_any(out, {"给水", "排水"})) out += " 塑料管";
    if (core::contains(out, "暗装") && !core::contains(out, "嵌入式")) out += " 嵌入式";
    return out;
}

// ---- the code form --------------------------------------------------------------------

// A pasted bill code: the whole description (blanks aside), or the one
// distinct nine- to twelve-digit number of a text that says it is a code.
std::optional<std::string> bill_code_of(const std::string& trimmed) {
    static const core::Regex whole(R"(\d{9,12}(?:-\d{3})?)");
    static const core::Regex number(R"((?<!\d)\d{9,12}(?!\d))");
    const std::string compact = core::remove_spaces(trimmed);
    if (whole.fullmatch(compact)) return compact;
    if (!core::contains_any(trimmed, {"清单", "编码", "编号", "代码", "只知道"})) return std::nullopt;
    const std::vector<std::string> numbers = core::dedupe(number.findall(trimmed));
    if (numbers.size() == 1) return numbers.front();
    return std::nullopt;
}

// A pasted quota code such as "2-1-24" (blanks around the dashes allowed).
std::optional<std::string> quota_code_of(const std::string& trimmed) {
    static const core::Regex code(R"(\d{1,2}(?:\s*-\s*\d{1,3}){1,4})");
    if (code.fullmatch(trimmed)) return core::remove_spaces(trimmed);
    return std::nullopt;
}

std::vector<Json> rows_of(Statement& st) {
    std::vector<Json> rows;
    while (st.step()) rows.push_back(st.row());
    return rows;
}

std::vector<Json> bills_with_code(const Connection& connection, const std::string& code,
                                  const std::string& standard_edition, const Edition& discipline, int limit) {
    const std::string prefix = code + "-";
    // No index covers the code: when the few chunks that may match are known
    // (scans/code_scan.h), only they are read, under every term of the statement.
    const auto candidates = detail::bill_code_rows(connection, code, prefix, standard_edition, discipline);
    std::string sql = std::string("SELECT ") + CHUNK_COLUMNS + " FROM chunks WHERE ";
    if (candidates) {
        if (candidates->empty()) return {};
        sql += "rowid IN (";
        for (std::size_t k = 0; k < candidates->size(); ++k) sql += k == 0 ? "?" : ", ?";
        sql += ") AND ";
    }
    sql += "chunk_type = 'bill_item' AND edition = ? AND (code = ? OR substr(code, 1, ?) = ?)";
    if (discipline) sql += " AND discipline = ?";
    sql += " ORDER BY chunk_id LIMIT ?";
    Statement st = connection.prepare(sql);
    int i = 0;
    if (candidates) {
        for (const std::int64_t rowid : *candidates) st.bind(++i, static_cast<long long>(rowid));
    }
    st.bind(++i, standard_edition);
    st.bind(++i, code);
    st.bind(++i, static_cast<long long>(prefix.size()));
    st.bind(++i, prefix);
    if (discipline) st.bind(++i, *discipline);
    st.bind(++i, limit);
    return detail::rank_rows(rows_of(st), {code}, code, limit);
}

std::vector<Json> quotas_with_code(const Connection& connection, const std::string& code,
                                   const std::string& quota_edition, const Edition& discipline, int limit) {
    std::string sql = std::string("SELECT ") + CHUNK_COLUMNS +
                      " FROM chunks WHERE chunk_type = 'quota_item' AND edition = ? AND code = ?";
    if (discipline) sql += " AND discipline = ?";
    sql += " LIMIT ?";
    Statement st = connection.prepare(sql);
    int i = 0;
    st.bind(++i, quota_edition);
    st.bind(++i, code);
    if (discipline) st.bind(++i, *discipline);
    st.bind(++i, limit);
    std::vector<Json> quotas = detail::rank_rows(rows_of(st), {code}, code, limit);
    detail::hydrate_quota_work_content(connection, quotas);
    return quotas;
}

struct CodeHit {
    std::vector<Json> quotas;
    std::vector<Json> bills;
    std::vector<Json> links;
};

std::optional<CodeHit> lookup_code(const Connection& connection, const std::string& trimmed,
                                   const std::string& quota_edition, const std::string& standard_edition,
                                   const Edition& discipline, int limit) {
    if (const auto code = bill_code_of(trimmed)) {
        CodeHit hit;
        hit.bills = bills_with_code(connection, *code, standard_edition, discipline, limit);
        hit.links = detail::load_links(connection, hit.bills, quota_edition, standard_edition, discipline,
                                       CODE_FORM_LINKS_PER_BILL);
        return hit;
    }
    if (const auto code = quota_code_of(trimmed)) {
        CodeHit hit;
        hit.quotas = quotas_with_code(connection, *code, quota_edition, discipline, limit);
        return hit;
    }
    return std::nullopt;
}

// ---- workflow quotas of a cement-stabilised base ------------------------------------------

bool names_cement_stabilised_base(std::string_view query) {
    static const core::Regex material(R"(水泥稳定(?:碎石|碎砾石|碎\(砾\)石))");
    const std::string normalized = normalize_query(query);
    return material.test(normalized) && core::contains(normalized, "基层");
}

// The workflow quotas not yet among the quotas, in the fixed code order,
// each ranked alone. They are quota records only and prove no relation.
std::vector<Json> workflow_quotas(const Connection& connection, const std::vector<Json>& quotas,
                                  const std::string& quota_edition, const Edition& discipline) {
    std::string sql = std::string("SELECT ") + CHUNK_COLUMNS +
                      " FROM chunks WHERE chunk_type = 'quota_item' AND edition = ? AND code IN (?, ?, ?, ?, ?)";
    if (discipline) sql += " AND discipline = ?";
    sql += " ORDER BY code";
    Statement st = connection.prepare(sql);
    int i = 0;
    st.bind(++i, quota_edition);
    for (std::string_view code : WORKFLOW_QUOTA_CODES) st.bind(++i, code);
    if (discipline) st.bind(++i, *discipline);

    std::unordered_map<std::string, Json> by_code;  // a later row of a code wins
    while (st.step()) {
        const Json row = st.row();
        const std::string code = core::get_text(row, "code");
        std::vector<Json> ranked = detail::rank_rows({row}, {code}, code, 1);
        if (!ranked.empty()) by_code[code] = std::move(ranked.front());
    }
    std::unordered_set<std::string> present;
    for (const Json& quota : quotas) present.insert(core::get_text(quota, "code"));
    std::vector<Json> out;
    for (std::string_view code : WORKFLOW_QUOTA_CODES) {
        const std::string key(code);
        if (present.count(key) > 0) continue;
        if (auto it = by_code.find(key); it != by_code.end()) out.push_back(std::move(it->second));
    }
    detail::hydrate_quota_work_content(connection, out);
    return out;
}

// ---- bills reached through the links of the quota candidates -------------------------------

// Candidate links beyond this many are found the way the statement is written.
constexpr std::size_t LINK_ROWIDS_PER_STATEMENT = 2000;

// Whether the index is unique, without a condition, on exactly
// (link_edition, link_id) in that order, ascending, in the binary collation:
// a walk of one edition through it meets the links in link id order.
bool orders_links_by_id(const Connection& connection, const std::string& index) {
    Statement listed = connection.prepare(
        "SELECT 1 FROM pragma_index_list('bill_quota_links') WHERE name = ? AND \"unique\" = 1 AND partial = 0");
    listed.bind(1, index);
    if (!listed.step()) return false;
    Statement keys =
        connection.prepare("SELECT name, coll, desc FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno");
    keys.bind(1, index);
    std::vector<std::string> columns;
    while (keys.step()) {
        if (keys.is_null(0) || keys.text(1) != "BINARY" || keys.integer(2) != 0) return false;
        columns.push_back(keys.text(0));
    }
    return columns == std::vector<std::string>{"link_edition", "link_id"};
}

// Whether the statement's outer loop walks the links of the edition through
// such an index: its rows then come in link id order (the first of each
// distinct row kept, whatever the later loops find), so the same rows come
// from the candidate links ordered by link id. Asked once per catalogue
// file state and statement text.
std::atomic<int> g_link_walks_by_rowid{0};
detail::FileStateMemo<bool> g_link_walks(256);

bool walks_links_by_id(const Connection& connection, const std::string& sql,
                       const std::function<void(Statement&)>& bind) {
    const detail::FileStamp file = detail::file_stamp(connection);
    const bool keep = !file.path.empty() && file.size >= 0;
    if (keep) {
        if (const std::optional<bool> known = g_link_walks.find(file, sql)) return *known;
    }
    bool by_id = false;
    {
        Statement plan = connection.prepare("EXPLAIN QUERY PLAN " + sql);
        bind(plan);
        while (plan.step()) {
            if (plan.integer(1) != 0) continue;
            const std::string step = plan.text(3);
            if (!core::starts_with(step, "SEARCH ") && !core::starts_with(step, "SCAN ")) continue;
            static const std::string head = "SEARCH l USING INDEX ";
            static const std::string tail = " (link_edition=?)";
            if (core::starts_with(step, head) && core::ends_with(step, tail) && step.size() > head.size() + tail.size())
                by_id = orders_links_by_id(connection, step.substr(head.size(), step.size() - head.size() - tail.size()));
            break;  // only the outer loop decides
        }
    }
    if (keep) g_link_walks.keep(file, sql, by_id);
    return by_id;
}

struct LinkBacked {
    std::vector<Json> bills;
    std::vector<Json> links;
};

// The bills whose links lead to one of the first quota candidates, each with
// the codes of those quotas; their links are loaded with the others.
LinkBacked link_backed_bills(const Connection& connection, const std::vector<Json>& quotas,
                             const std::string& standard_edition, const Edition& discipline, int limit) {
    static const core::Regex quota_record(R"(quota:(\d+):\d+)");
    LinkBacked out;

    std::vector<std::pair<long long, std::string>> pairs;
    const std::size_t considered = std::min(quotas.size(), static_cast<std::size_t>(std::max(8, 2 * limit)));
    for (std::size_t i = 0; i < considered; ++i) {
        const Json& quota = quotas[i];
        const std::string record_id = core::get_text(quota, "record_id");
        const auto m = quota_record.match(record_id);
        const std::string code = core::get_text_truthy(quota, "code");
        if (!m || code.empty()) continue;
        const auto kind = core::parse_int(m->str(1));
        if (!kind) continue;
        std::pair<long long, std::string> pair{*kind, code};
        if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(std::move(pair));
    }
    if (pairs.empty()) return out;

    const auto body = [&](const char* columns, const char* links) {
        std::string sql = std::string("SELECT ") + columns + " FROM bill_quota_links l" + links +
                          " JOIN bill_items b ON b.standard_edition = l.link_edition AND b.item_id = l.bill_item_id "
                          "WHERE l.link_edition = ?";
        if (discipline) sql += " AND b.discipline = ?";
        // A row-value list is probed per link; a chain of OR terms would be
        // tried one by one for each of them.
        sql += " AND (l.quota_kind_id, l.quota_code) IN (VALUES ";
        for (std::size_t i = 0; i < pairs.size(); ++i) sql += i == 0 ? "(?, ?)" : ", (?, ?)";
        return sql + ")";
    };
    const char* const distinct_columns = "DISTINCT l.bill_item_id, l.quota_kind_id, l.quota_code";
    std::string sql = body(distinct_columns, "");
    // Only the links of these quotas are read from the table (scans/rowid_filter.h).
    const std::string filtered_sql = sql + " AND " + detail::ROWID_FILTER_FUNCTION + "(l.rowid, ?) LIMIT ?";
    sql += " LIMIT ?";
    const long long row_limit = std::max(4 * limit, 24);
    const auto bind_head = [&](Statement& s) {
        int i = 0;
        s.bind(++i, standard_edition);
        if (discipline) s.bind(++i, *discipline);
        for (const auto& [kind, code] : pairs) {
            s.bind(++i, kind);
            s.bind(++i, code);
        }
        return i;
    };
    const auto candidates = detail::link_rows_of_quotas(connection, pairs);

    std::vector<long long> bill_ids;  // first-seen row order
    std::unordered_map<long long, std::vector<std::string>> codes_of;
    const auto take = [&](const Statement& row) {
        const long long bill_id = row.integer(0);
        auto [it, inserted] = codes_of.try_emplace(bill_id);
        if (inserted) bill_ids.push_back(bill_id);
        const std::string code = row.text(2);
        if (std::find(it->second.begin(), it->second.end(), code) == it->second.end()) it->second.push_back(code);
    };
    const bool by_rowid = candidates && candidates->size() <= LINK_ROWIDS_PER_STATEMENT &&
                          walks_links_by_id(connection, sql, [&](Statement& s) {
                              s.bind(bind_head(s) + 1, row_limit);
                          });
    if (by_rowid && !candidates->empty()) {
        // The walk's rows, from the candidate links alone: in link id order,
        // the first of each distinct row, up to the limit.
        std::string rows_sql = body("l.bill_item_id, l.quota_kind_id, l.quota_code", " NOT INDEXED");
        rows_sql += " AND l.rowid IN (";
        for (std::size_t k = 0; k < candidates->size(); ++k) rows_sql += k == 0 ? "?" : ", ?";
        rows_sql += ") ORDER BY l.link_id COLLATE BINARY";
        ++g_link_walks_by_rowid;
        Statement st = connection.prepare(rows_sql);
        int i = bind_head(st);
        for (const std::int64_t rowid : *candidates) st.bind(++i, static_cast<long long>(rowid));
        std::vector<std::array<Json, 3>> seen;
        while (static_cast<long long>(seen.size()) < row_limit && st.step()) {
            std::array<Json, 3> row{st.value(0), st.value(1), st.value(2)};
            if (std::find(seen.begin(), seen.end(), row) != seen.end()) continue;
            seen.push_back(std::move(row));
            take(st);
        }
    } else if (!by_rowid) {
        Statement st = detail::prepare_with_rowid_filter(connection, sql, filtered_sql, candidates,
                                                         [&](Statement& s, bool filtered) {
                                                             int i = bind_head(s);
                                                             if (filtered) detail::bind_rowid_set(s, ++i, *candidates);
                                                             s.bind(++i, row_limit);
                                                         });
        while (st.step()) take(st);
    }
    if (bill_ids.empty()) return out;

    // The bills come in the order their links were met.
    Statement chunk =
        connection.prepare(std::string("SELECT ") + CHUNK_COLUMNS +
                           " FROM chunks WHERE chunk_id = ? AND chunk_type = 'bill_item' AND edition = ?");
    for (const long long bill_id : bill_ids) {
        chunk.reset().bind_all("bill:" + standard_edition + ":" + std::to_string(bill_id), standard_edition);
        while (chunk.step()) {
            Json bill = detail::row_to_item(chunk.row(), 0.0);
            bill["relation_preferred"] = true;
            bill["retrieved_quota_codes"] = core::to_json_list(codes_of[bill_id]);
            out.bills.push_back(std::move(bill));
        }
    }
    return out;
}

// Marks the bills already found that their quotas also reach, appends the
// others (at most twelve bills in all) and puts their links first.
void merge_link_backed(std::vector<Json>& bills, std::vector<Json>& links, LinkBacked&& backed) {
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < bills.size(); ++i) position.try_emplace(core::get_text(bills[i], "record_id"), i);
    for (Json& bill : backed.bills) {
        const auto it = position.find(core::get_text(bill, "record_id"));
        if (it != position.end()) {
            Json& kept = bills[it->second];
            kept["relation_preferred"] = true;
            kept["retrieved_quota_codes"] = core::get(bill, "retrieved_quota_codes");
        } else {
            position.emplace(core::get_text(bill, "record_id"), bills.size());
            bills.push_back(std::move(bill));
        }
    }
    if (bills.size() > MAX_BILLS) bills.resize(MAX_BILLS);

    std::vector<Json> merged;
    merged.reserve(backed.links.size() + links.size());
    std::unordered_set<std::string> seen;
    for (std::vector<Json>* source : {&backed.links, &links}) {
        for (Json& link : *source) {
            if (seen.insert(core::get_text(link, "record_id")).second) merged.push_back(std::move(link));
        }
    }
    links = std::move(merged);
}

// The recall of every retrieval channel. A text that two channels share is
// searched under both, but the recall of one text in one scope on one
// connection is the same list, so it is run once and copied.
template <typename Recall>
std::vector<detail::RetrievalChannel> recall_channels(
    const std::vector<std::pair<std::string, std::string>>& retrievals, Recall&& recall) {
    std::vector<detail::RetrievalChannel> channels;
    channels.reserve(retrievals.size());
    for (std::size_t i = 0; i < retrievals.size(); ++i) {
        const auto& [channel, text] = retrievals[i];
        std::size_t earlier = 0;
        while (earlier < i && retrievals[earlier].second != text) ++earlier;
        if (earlier < i) {
            channels.emplace_back(channel, channels[earlier].second);
        } else {
            channels.emplace_back(channel, recall(text));
        }
    }
    return channels;
}

Json to_list(std::vector<Json>&& items) {
    Json list = Json::array();
    for (Json& item : items) list.push_back(std::move(item));
    return list;
}

// ---- warm-up -------------------------------------------------------------------------------

std::atomic<bool> g_warm_done{false};
std::mutex g_warm_lock;

}  // namespace

void check_query_length(std::string_view query) {
    if (core::length(core::strip(query)) > MAX_QUERY_CHARS)
        throw core::ValueError("施工描述过长，请控制在 " + std::to_string(MAX_QUERY_CHARS) + " 字以内");
}

Json search_catalog(std::string_view query, std::string_view quota_edition_in,
                    const std::optional<std::string>& standard_edition_in,
                    const std::optional<std::string>& discipline_in, int limit_in,
                    const core::CancelFlag& cancel_event) {
    raise_if_cancelled(cancel_event);

    const std::string trimmed = core::strip(query);
    if (trimmed.empty()) throw core::ValueError("施工描述不能为空");
    check_query_length(trimmed);
    if (!edition_listed(VALID_QUOTA_EDITIONS, quota_edition_in))
        throw core::ValueError("quota_edition must be 2016, 2020 or 2025");
    const std::string standard_edition = standard_edition_in.value_or("2024");
    if (!edition_listed(VALID_STANDARD_EDITIONS, standard_edition))
        throw core::ValueError("standard_edition must be 2013 or 2024");
    const std::string quota_edition(quota_edition_in);
    const Edition discipline = discipline_in && !discipline_in->empty() ? discipline_in : std::optional<std::string>();
    const int limit = std::clamp(limit_in, MIN_RESULT_LIMIT, MAX_RESULT_LIMIT);
    const Json discipline_value = discipline ? Json(*discipline) : Json(nullptr);

    const SemanticNormalization semantic = normalize_pre_retrieval(query);
    const std::string retrieval = retrieval_query(query);
    const Json conditions = parse_query_conditions(query).to_dict();

    const double started = core::monotonic_ms();
    Connection connection = connect_database();
    Json timing = Json::object();
    std::vector<Json> quotas, bills, links, guidance, semantic_candidates;
    try {
        CancelScope cancel_scope(connection, cancel_event);

        raise_if_cancelled(cancel_event);
        if (auto hit = lookup_code(connection, trimmed, quota_edition, standard_edition, discipline, limit)) {
            raise_if_cancelled(cancel_event);
            timing["local_ms"] = round_ms(core::monotonic_ms() - started);
            Json result = Json::object();
            core::reserve_members(result, 16);
            result["query"] = trimmed;
            result["quota_edition"] = quota_edition;
            result["standard_edition"] = standard_edition;
            result["discipline"] = discipline_value;
            result["conditions"] = conditions;
            result["timing"] = std::move(timing);
            result["search_backend"] = "code";
            result["quotas"] = to_list(std::move(hit->quotas));
            result["bills"] = to_list(std::move(hit->bills));
            result["links"] = to_list(std::move(hit->links));
            result["guidance"] = Json::array();
            detail::enforce_discipline_scope(result);
            detail::attach_references(result);
            return result;
        }

        // The same text under two channels is searched twice: each channel
        // keeps its own name on the items it recalled.
        std::vector<std::pair<std::string, std::string>> retrievals;
        auto add_retrieval = [&](const char* channel, const std::string& text) {
            if (core::strip(text).empty()) return;
            std::pair<std::string, std::string> entry{channel, text};
            if (std::find(retrievals.begin(), retrievals.end(), entry) == retrievals.end())
                retrievals.push_back(std::move(entry));
        };
        add_retrieval(CHANNEL_FTS_LIKE, retrieval);
        add_retrieval(CHANNEL_STRUCTURED_CONCEPT, semantic.canonical_query);
        for (const std::string& rewrite : semantic.semantic_rewrites) add_retrieval(CHANNEL_QUERY_REWRITE, rewrite);

        prepare_scope(connection, quota_edition, standard_edition, discipline, cancel_event);
        raise_if_cancelled(cancel_event);
        const Edition quota_scope(quota_edition);
        const Edition bill_scope(standard_edition);
        // The channels and stages name many of the same chunks: each is read once.
        detail::ChunkRowCache chunk_rows(connection);

        double stage = core::monotonic_ms();
        {
            std::vector<detail::RetrievalChannel> channels = recall_channels(retrievals, [&](const std::string& text) {
                return detail::search_chunks(connection, text, quota_scope, discipline, quota_types(),
                                             std::max(limit, 10), false, &chunk_rows);
            });
            quotas = detail::merge_retrieval_items(std::move(channels), std::max(limit, 20));
            detail::hydrate_quota_work_content(connection, quotas);
            if (names_cement_stabilised_base(query)) {
                std::vector<Json> workflow = workflow_quotas(connection, quotas, quota_edition, discipline);
                for (Json& quota : workflow) quotas.push_back(std::move(quota));
            }
        }
        raise_if_cancelled(cancel_event);
        timing["quotas_ms"] = round_ms(core::monotonic_ms() - stage);

        stage = core::monotonic_ms();
        {
            std::vector<detail::RetrievalChannel> channels = recall_channels(retrievals, [&](const std::string& text) {
                return detail::search_chunks(connection, text, bill_scope, discipline, bill_types(), BILL_LIMIT, true,
                                             &chunk_rows);
            });
            bills = detail::merge_retrieval_items(std::move(channels), BILL_LIMIT);
        }
        raise_if_cancelled(cancel_event);
        timing["bills_ms"] = round_ms(core::monotonic_ms() - stage);

        stage = core::monotonic_ms();
        guidance = detail::search_chunks(connection, query, quota_scope, discipline, guidance_types(),
                                         std::max(3, std::min(limit, 8)), false, &chunk_rows);
        raise_if_cancelled(cancel_event);
        timing["guidance_ms"] = round_ms(core::monotonic_ms() - stage);

        stage = core::monotonic_ms();
        // The links of the bill candidates and of the bills their quotas reach
        // come from one read of the link table.
        LinkBacked backed;
        if (!quotas.empty()) backed = link_backed_bills(connection, quotas, standard_edition, discipline, limit);
        std::vector<std::vector<Json>> loaded = detail::load_links_batch(
            connection, {{&bills, CANDIDATE_LINKS_PER_BILL}, {&backed.bills, LINK_BACKED_LINKS_PER_BILL}},
            quota_edition, standard_edition, discipline);
        links = std::move(loaded[0]);
        backed.links = std::move(loaded[1]);
        if (!backed.links.empty()) merge_link_backed(bills, links, std::move(backed));
        semantic_candidates =
            detail::semantic_vector_recall(connection, semantic.canonical_query, bill_scope, discipline, bill_types(),
                                           SEMANTIC_BILL_LIMIT, &chunk_rows);
        std::vector<Json> semantic_quotas =
            detail::semantic_vector_recall(connection, semantic.canonical_query, quota_scope, discipline, quota_types(),
                                           SEMANTIC_QUOTA_LIMIT, &chunk_rows);
        for (Json& item : semantic_quotas) semantic_candidates.push_back(std::move(item));
        raise_if_cancelled(cancel_event);
        timing["links_ms"] = round_ms(core::monotonic_ms() - stage);
    } catch (const OperationalError& error) {
        if (is_cancellation(error, cancel_event)) throw CatalogSearchCancelled();
        throw;
    }
    connection.close();
    timing["local_ms"] = round_ms(core::monotonic_ms() - started);

    // Room for every key: a growth of the map would copy the lists in it.
    Json result = Json::object();
    core::reserve_members(result, 32);
    result["query"] = std::string(query);
    result["original_query"] = std::string(query);
    result["canonical_query"] = semantic.canonical_query;
    result["semantic_rewrites"] = core::to_json_list(semantic.semantic_rewrites);
    result["semantic_normalization"] = semantic.to_dict();
    result["quota_edition"] = quota_edition;
    result["standard_edition"] = standard_edition;
    result["discipline"] = discipline_value;
    result["conditions"] = conditions;
    result["timing"] = std::move(timing);
    result["search_backend"] = search_backend();
    result["quotas"] = to_list(std::move(quotas));
    result["bills"] = to_list(std::move(bills));
    result["links"] = to_list(std::move(links));
    result["guidance"] = to_list(std::move(guidance));
    result["semantic_candidates"] = to_list(std::move(semantic_candidates));
    detail::enforce_discipline_scope(result);
    result["hints"] = core::to_json_list(missing_info_hints(result));
    // Returned by name, so that the result is moved out: returning the
    // reference attach_references gives back would copy all of it.
    detail::attach_references(result);
    return result;
}

void warm_search() {
    if (g_warm_done.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(g_warm_lock);
    if (g_warm_done.load(std::memory_order_acquire)) return;
    // Done in every case, also when an error below reaches the caller.
    struct MarkDone {
        ~MarkDone() { g_warm_done.store(true, std::memory_order_release); }
    } mark_done;

    segment_words("屋面防水电气配管沟槽土方");
    if (!segmenter_available()) return;
    try {
        search_catalog("屋面卷材防水热熔", "2025", std::string("2024"), std::string("building"), 3);
        search_catalog("JDG20电气配管暗配", "2025", std::string("2024"), std::string("installation"), 3);
    } catch (const core::OsError&) {
    } catch (const std::filesystem::filesystem_error&) {
    } catch (const DatabaseError&) {
    } catch (const core::RuntimeError&) {
    }
}

int link_walks_by_rowid_for_testing() { return g_link_walks_by_rowid.load(); }

bool warm_search_done() { return g_warm_done.load(std::memory_order_acquire); }

void reset_warm_search_for_testing() {
    std::lock_guard<std::mutex> lock(g_warm_lock);
    g_warm_done.store(false, std::memory_order_release);
}

}  // namespace yh::catalogue
