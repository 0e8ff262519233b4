#include "catalogue/ranking.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "catalogue/display_format.h"
#include "catalogue/query_conditions.h"
#include "catalogue/scans/file_stamp.h"
#include "catalogue/scans/pair_mask.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::catalogue {

namespace {

using detail::CodeMask;
using detail::file_stamp;
using detail::FileStamp;
using detail::TextMask;
using detail::TitleMask;

constexpr long long MISSING_PAGE = 1000000000;

// A missing or zero page sorts after every real page.
long long page_key(const Json& value) {
    const auto page = core::to_opt_int(value);
    return !page || *page == 0 ? MISSING_PAGE : *page;
}

// The chunk title, else its code, else empty; quota titles and links in
// their display form (what the converted item will show).
std::string display_title(const Json& row, std::string_view type) {
    std::string title = core::get_text_truthy(row, "title");
    if (title.empty()) title = core::get_text_truthy(row, "code");
    if (type == "quota_item" || type == "bill_quota_link") return normalize_quota_title(title);
    return title;
}

struct Penalty {
    std::string_view word;
    int points;
    std::string_view conflict;
};

// A title word the description does not ask for marks a different kind of work.
constexpr Penalty PENALTIES[] = {
    {"模板", -50, "该候选为模板子目，不是混凝土实体主项"},
    {"拆除", -70, "该候选为拆除项目，用户未说明拆除"},
    {"热缩管", -75, "候选为暗配管防护热缩管，不是配管主体安装"},
};

// Cushion-layer variants a plain "垫层" description does not mean.
constexpr Penalty CUSHION_PENALTIES[] = {
    {"换填", -28, "候选为换填垫层，用户未说明换填"},
    {"褥垫层", -28, "候选为褥垫层，用户未说明褥垫层"},
    {"楼地面", -22, "候选为楼地面垫层，用户未说明楼地面部位"},
};

std::string quoted(std::string_view head, std::string_view word) {
    std::string out(head);
    out += "“";
    out += word;
    out += "”";
    return out;
}

// One row's score parts before conversion: the rows stay where they are and
// only the few that survive the cut are converted.
struct Scored {
    const Json* row = nullptr;
    double score = 0.0;
    long long page = MISSING_PAGE;
    std::string title;
    std::vector<std::string> reasons;
    std::vector<std::string> conflicts;
    std::vector<std::string> missing;
};

// The lower-case forms of a row's title, text and code that the scoring
// reads, with the byte pairs each holds (scans/pair_mask.h). They depend on the
// three texts alone, and the same rows are scored again and again (by every
// recall of a search and by the searches of one analysis), so they are
// remembered per text (bounded).
struct RowTexts {
    std::string title;
    std::string body;
    std::string code;
    std::string compact_title;
    detail::TitleMask title_mask;
    detail::TextMask body_mask;
    detail::CodeMask code_mask;
    // The display form of a quota's title (or of its code when the title is
    // empty), made when a quota or link row first asks for it.
    // A flag tested before the lock: once made, the title is read without
    // a call through the thread library's once machinery for every row.
    std::string raw_title_or_code;
    mutable std::atomic<bool> quota_title_made{false};
    mutable std::mutex quota_title_lock;
    mutable std::string quota_title;

    const std::string& quota_display_title() const {
        if (!quota_title_made.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(quota_title_lock);
            if (!quota_title_made.load(std::memory_order_relaxed)) {
                quota_title = normalize_quota_title(raw_title_or_code);
                quota_title_made.store(true, std::memory_order_release);
            }
        }
        return quota_title;
    }
};

std::atomic<bool> g_use_row_memo{true};

std::shared_ptr<const RowTexts> compute_row_texts(std::string_view title, std::string_view body,
                                                  std::string_view code) {
    auto out = std::make_shared<RowTexts>();
    out->title = core::to_lower(title);
    out->body = core::to_lower(body);
    out->code = core::to_lower(code);
    out->compact_title = core::remove_spaces(out->title);
    out->title_mask = detail::TitleMask::of(out->title);
    out->body_mask = detail::TextMask::of(out->body);
    out->code_mask = detail::CodeMask::of(out->code);
    out->raw_title_or_code = std::string(title.empty() ? code : title);
    return out;
}

// A text member as it is stored, without a copy; absent when it is not a
// string (as_text would then spell a number or a truth value).
std::optional<std::string_view> stored_text(const Json& row, std::string_view key) {
    const Json& value = core::get(row, key);
    if (value.is_string()) return std::string_view(value.get_ref<const std::string&>());
    if (value.is_null()) return std::string_view();
    return std::nullopt;
}

// The memo's key: a row's title, text and code. Looked up by views of the
// row's own strings, so a row met again costs a hash and a comparison, not
// three copies.
struct RowKey {
    std::string title, body, code;
};
struct RowKeyView {
    std::string_view title, body, code;
};

RowKeyView view_of(const RowKey& key) { return {key.title, key.body, key.code}; }
const RowKeyView& view_of(const RowKeyView& key) { return key; }

// The title and code tell rows apart nearly always, so the text, the long
// part, is hashed by its length and its two ends only; equal keys still
// compare every byte.
struct RowKeyHash {
    using is_transparent = void;
    template <typename Key>
    std::size_t operator()(const Key& key) const {
        constexpr std::size_t END = 32;
        const RowKeyView k = view_of(key);
        const std::hash<std::string_view> h;
        const std::string_view head = k.body.substr(0, END);
        const std::string_view tail = k.body.size() > END ? k.body.substr(k.body.size() - END) : std::string_view();
        std::size_t seed = h(k.title);
        for (const std::size_t part : {h(k.code), h(head), h(tail), k.body.size()})
            seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};

struct RowKeyEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        const RowKeyView x = view_of(a);
        const RowKeyView y = view_of(b);
        return x.title == y.title && x.code == y.code && x.body == y.body;
    }
};

// The texts of each key, from the memo or made (and remembered): the rows
// of one ranking are looked up under one read lock and the new ones added
// under one write lock, not a lock of each kind per row (the searches of an
// analysis rank side by side on several threads).
std::vector<std::shared_ptr<const RowTexts>> row_texts(const std::vector<RowKeyView>& keys) {
    constexpr std::size_t MAX_KEPT = 20000;
    static std::shared_mutex mutex;
    static std::unordered_map<RowKey, std::shared_ptr<const RowTexts>, RowKeyHash, RowKeyEqual> memo;
    std::vector<std::shared_ptr<const RowTexts>> out(keys.size());
    std::vector<std::size_t> missing;
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (const auto it = memo.find(keys[i]); it != memo.end()) {
                out[i] = it->second;
            } else {
                missing.push_back(i);
            }
        }
    }
    if (missing.empty()) return out;
    for (const std::size_t i : missing) out[i] = compute_row_texts(keys[i].title, keys[i].body, keys[i].code);
    std::unique_lock<std::shared_mutex> lock(mutex);
    for (const std::size_t i : missing) {
        if (memo.size() >= MAX_KEPT) memo.clear();
        const RowKeyView& key = keys[i];
        memo.emplace(RowKey{std::string(key.title), std::string(key.body), std::string(key.code)}, out[i]);
    }
    return out;
}

// A lower-case term and its byte pairs.
struct Term {
    std::string text;
    detail::TitleMask title_mask;
    detail::TextMask body_mask;
    detail::CodeMask code_mask;
};

// The work-content rules of one quota kind by (volume, chapter), each list
// in start-index order: read and parsed once per kind for one state of one
// catalogue file and kept for the process (a few kinds per catalogue).
using RuleGroups = std::map<std::pair<long long, long long>, std::vector<std::pair<long long, std::string>>>;

std::atomic<bool> g_keep_rule_groups{true};
detail::FileStateMemo<std::shared_ptr<const RuleGroups>> g_rule_groups(1024);

bool ranked_before(double score_a, long long page_a, const std::string& title_a, double score_b, long long page_b,
                   const std::string& title_b) {
    if (score_a != score_b) return score_a > score_b;
    if (page_a != page_b) return page_a < page_b;
    return title_a < title_b;  // UTF-8 byte order is code-point order
}

}  // namespace

int type_priority(std::string_view chunk_type) {
    for (const TypePriority& row : TYPE_PRIORITY) {
        if (row.type == chunk_type) return row.score;
    }
    return 0;
}

std::string normalize_query(std::string_view text) {
    std::string out = normalize_trade_description(text);
    out = core::replace_all(out, "吨", "t");
    out = core::replace_all(out, "厘米", "cm");
    return core::replace_all(out, "毫米", "mm");
}

namespace detail {

std::vector<std::string> cjk_runs(std::string_view text) {
    static const core::Regex run(R"([\u3400-\u9fff]+)");
    return run.findall(text);
}

bool is_cjk_only(std::string_view text) {
    if (text.empty()) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!core::is_cjk_wide(core::next_code_point(text, pos))) return false;
    }
    return true;
}

std::vector<std::string> phrase_variants(std::string_view normalized) {
    std::vector<std::string> out;
    for (const std::string& run : cjk_runs(normalized)) {
        const std::size_t n = core::length(run);
        if (n < 3) continue;
        out.push_back(run);
        if (n > 5) {
            out.push_back(core::prefix(run, 5));
            out.push_back(core::suffix(run, 5));
        }
    }
    return core::dedupe(out);
}

Json row_to_item(const Json& row, double score) {
    // Room for every key an item gets on its way (a growth copies them all).
    Json item = Json::object();
    core::reserve_members(item, 48);
    item["chunk_id"] = core::get(row, "chunk_id");
    item["record_id"] = core::get(row, "chunk_id");
    item["entity_type"] = core::get(row, "chunk_type");
    item["type"] = core::get(row, "chunk_type");
    item["edition"] = core::get(row, "edition");
    item["discipline"] = core::get(row, "discipline");
    item["code"] = core::get(row, "code");
    item["source_path"] = core::get(row, "source_path");
    item["pdf_page"] = core::get(row, "pdf_page");
    std::string title = core::get_text_truthy(row, "title");
    if (title.empty()) title = core::get_text_truthy(row, "code");
    item["title"] = std::move(title);
    item["text"] = core::get_text(row, "text");
    const Json& metadata = core::get(row, "metadata_json");
    item["metadata"] = metadata.is_object() ? metadata : core::parse_object_or_empty(core::as_text(metadata));
    item["score"] = core::round_half_even(score, 3);

    Json out = enrich_item(std::move(item));
    out["data_basis"] = "structured_catalog";
    const Json& alignment = core::get(core::get_map(out, "metadata"), "alignment");
    if (core::truthy(alignment)) out["alignment_status"] = core::as_text(alignment);
    return out;
}

void sort_ranked(std::vector<Json>& items) {
    struct Key {
        double score;
        long long page;
        std::string title;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        keys.push_back({core::get_real(items[i], "score"), page_key(core::get(items[i], "pdf_page")),
                        core::get_text(items[i], "title"), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return ranked_before(a.score, a.page, a.title, b.score, b.page, b.title);
    });
    std::vector<Json> sorted;
    sorted.reserve(items.size());
    for (const Key& key : keys) sorted.push_back(std::move(items[key.index]));
    items = std::move(sorted);
}

std::vector<Json> rank_rows(const std::vector<Json>& rows, const std::vector<std::string>& terms, std::string_view text,
                            int limit) {
    std::vector<const Json*> pointers;
    pointers.reserve(rows.size());
    for (const Json& row : rows) pointers.push_back(&row);
    return rank_row_refs(pointers, terms, text, limit);
}

std::vector<Json> rank_row_refs(const std::vector<const Json*>& rows, const std::vector<std::string>& terms,
                                std::string_view text, int limit) {
    const std::string normalized = core::to_lower(normalize_query(text));
    const std::string normalized_compact = core::remove_spaces(normalized);
    const QueryConditions conditions = parse_query_conditions(text);
    const std::vector<std::string> phrases = phrase_variants(normalized);
    const bool memo = g_use_row_memo.load(std::memory_order_relaxed);
    std::vector<Term> lowered_terms;
    lowered_terms.reserve(terms.size());
    for (const std::string& term : terms) {
        Term t;
        t.text = core::to_lower(term);
        t.title_mask = TitleMask::of(t.text);
        t.body_mask = TextMask::of(t.text);
        t.code_mask = CodeMask::of(t.text);
        lowered_terms.push_back(std::move(t));
    }

    // What the description itself says is the same for every row: the
    // decisive terms it holds and the penalty words it does not, in order.
    std::vector<std::string_view> decisive_terms;
    for (std::string_view term : DECISIVE_TITLE_TERMS) {
        if (core::contains(normalized, term)) decisive_terms.push_back(term);
    }
    std::vector<Penalty> penalties;
    for (const Penalty& p : PENALTIES) {
        if (!core::contains(normalized, p.word)) penalties.push_back(p);
    }
    std::vector<Penalty> cushion_penalties;
    for (const Penalty& p : CUSHION_PENALTIES) {
        if (!core::contains(normalized, p.word)) cushion_penalties.push_back(p);
    }

    const bool wants_cement_base = core::contains(normalized, "水泥稳定碎石");
    const bool says_cushion = core::contains(normalized, "垫层");
    const bool says_concrete = core::contains(normalized, "混凝土");

    // Each row's title, text and code, as stored (without a copy) or as text.
    std::vector<bool> stored_of(rows.size(), false);
    std::vector<RowKeyView> keys(rows.size());
    std::deque<std::string> spelled;  // the texts of values stored as other than strings
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json& row = *rows[i];
        const std::optional<std::string_view> stored_title = stored_text(row, "title");
        const std::optional<std::string_view> stored_body = stored_text(row, "text");
        const std::optional<std::string_view> stored_code = stored_text(row, "code");
        stored_of[i] = stored_title && stored_body && stored_code;
        if (stored_of[i]) {
            keys[i] = {*stored_title, *stored_body, *stored_code};
        } else {
            const std::string_view title = spelled.emplace_back(core::get_text(row, "title"));
            const std::string_view body = spelled.emplace_back(core::get_text(row, "text"));
            const std::string_view code = spelled.emplace_back(core::get_text(row, "code"));
            keys[i] = {title, body, code};
        }
    }
    std::vector<std::shared_ptr<const RowTexts>> texts_of;
    if (memo) {
        texts_of = row_texts(keys);
    } else {
        texts_of.reserve(rows.size());
        for (const RowKeyView& key : keys) texts_of.push_back(compute_row_texts(key.title, key.body, key.code));
    }

    std::vector<Scored> scored;
    scored.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json& row = *rows[i];
        const std::optional<std::string_view> stored_type = stored_text(row, "chunk_type");
        const std::string other_type = stored_type ? std::string() : core::get_text(row, "chunk_type");
        const std::string_view type = stored_type ? *stored_type : std::string_view(other_type);
        const bool stored = stored_of[i];
        const std::shared_ptr<const RowTexts>& texts = texts_of[i];
        const std::string& title = texts->title;
        const std::string& body = texts->body;
        const std::string& code = texts->code;
        const std::string& compact_title = texts->compact_title;

        Scored s;
        s.row = &row;
        double score = type_priority(type);
        // Without the memo every term is looked for in full (the reference).
        for (const Term& term : lowered_terms) {
            if ((!memo || texts->title_mask.may_hold(term.title_mask)) && core::contains(title, term.text)) score += 16;
            if ((!memo || texts->code_mask.may_hold(term.code_mask)) && core::contains(code, term.text)) {
                score += 12;
            } else if ((!memo || texts->body_mask.may_hold(term.body_mask)) && core::contains(body, term.text)) {
                score += 2;
            }
        }
        if (!normalized.empty() && core::contains(compact_title, normalized_compact)) score += 35;
        for (std::string_view term : decisive_terms) {
            if (!core::contains(title, term)) continue;
            score += 42;
            if (term == "明配" || term == "暗配") score += 28;
            s.reasons.push_back(quoted("核心作业词命中", term));
        }
        for (const std::string& phrase : phrases) {
            if (!core::contains(title, phrase)) continue;
            score += 24;
            s.reasons.push_back(quoted("施工短语命中", phrase));
        }
        for (const Penalty& p : penalties) {
            if (core::contains(title, p.word)) {
                score += p.points;
                s.conflicts.emplace_back(p.conflict);
            }
        }
        if (wants_cement_base) {
            if (core::contains(compact_title, "水泥稳定碎")) {
                score += 72;
                s.reasons.push_back(quoted("材料做法命中", "水泥稳定碎石"));
            } else if (core::contains(compact_title, "水泥混凝土基层")) {
                score -= 70;
                s.conflicts.emplace_back("候选为水泥混凝土基层，不是水泥稳定碎石基层");
            }
        }
        if (says_cushion && core::contains(title, "垫层")) {
            for (const Penalty& p : cushion_penalties) {
                if (core::contains(title, p.word)) {
                    score += p.points;
                    s.conflicts.emplace_back(p.conflict);
                }
            }
            if (says_concrete && title == "基础垫层") {
                score += 18;
                s.reasons.emplace_back("建筑混凝土垫层优先复核基础垫层清单");
            }
        }

        // Stored texts display as the memo made them: the title, else the code.
        const bool quota_like = type == "quota_item" || type == "bill_quota_link";
        s.title = memo && stored && quota_like ? texts->quota_display_title() : display_title(row, type);
        ConditionRanking ranking = rank_title_conditions(s.title, {}, conditions);
        s.score = core::round_half_even(score + ranking.score, 3);
        s.page = page_key(core::get(row, "pdf_page"));
        s.reasons.insert(s.reasons.end(), ranking.reasons.begin(), ranking.reasons.end());
        s.conflicts.insert(s.conflicts.end(), ranking.conflicts.begin(), ranking.conflicts.end());
        s.missing = std::move(ranking.missing);
        scored.push_back(std::move(s));
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        return ranked_before(a.score, a.page, a.title, b.score, b.page, b.title);
    });

    const std::size_t keep = std::min(scored.size(), static_cast<std::size_t>(std::max(limit, 0)));
    std::vector<Json> out;
    out.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) {
        Scored& s = scored[i];
        Json item = row_to_item(*s.row, s.score);
        item["score"] = s.score;
        if (s.reasons.empty()) s.reasons.emplace_back("关键词命中资料标题或正文");
        item["match_reasons"] = core::to_json_list(s.reasons);
        item["missing_conditions"] = core::to_json_list(s.missing);
        item["conflicts"] = core::to_json_list(s.conflicts);
        out.push_back(std::move(item));
    }
    return out;
}

void use_rank_memo_for_testing(bool enabled) { g_use_row_memo.store(enabled, std::memory_order_relaxed); }

void use_kept_work_content_rules_for_testing(bool enabled) {
    g_keep_rule_groups.store(enabled, std::memory_order_relaxed);
    g_rule_groups.forget();
}

std::vector<Json>& hydrate_quota_work_content(const Connection& connection, std::vector<Json>& items) {
    static const core::Regex section(R"(工作内容\s*[:：]\s*(.*?)(?=\s*计量单位\s*[:：]|\z))", core::Regex::DOTALL);
    static const core::Regex quota_record(R"(quota:(\d+):\d+)");
    static const core::Regex quota_code(R"((\d+)-(\d+)-(\d+))");
    static const core::Regex volume_line(R"(^nVolumn:[ \t]*(\d+))", core::Regex::MULTILINE);
    static const core::Regex chapter_line(R"(^nChapter:[ \t]*(\d+))", core::Regex::MULTILINE);
    static const core::Regex index_line(R"(^nIndex:[ \t]*(\d+))", core::Regex::MULTILINE);

    auto number = [](const core::Match& m, int group) {
        return core::parse_int(core::to_ascii_digits(m.str(group))).value_or(-1);
    };

    struct Pending {
        std::size_t item;
        long long volume, chapter, index;
    };
    std::vector<std::string> kinds;  // first-queued order
    std::unordered_map<std::string, std::vector<Pending>> queued;

    for (std::size_t i = 0; i < items.size(); ++i) {
        Json& item = items[i];
        if (!core::is_blank(core::get_text(item, "work_content"))) {
            if (!core::truthy(core::get(item, "work_content_source"))) item["work_content_source"] = "catalog_rule";
            continue;
        }
        const std::string text = core::get_text(item, "text");
        if (const auto m = section.search(text)) {
            std::string content = core::collapse_spaces(m->str(1));
            // An empty section names no work: the rules may still know it.
            if (!content.empty()) {
                item["work_content"] = std::move(content);
                item["work_content_source"] = "catalog_rule";
                continue;
            }
        }
        std::string record_id = core::get_text_truthy(item, "quota_record_id");
        if (record_id.empty()) record_id = core::get_text(item, "record_id");
        const auto record = quota_record.fullmatch(record_id);
        if (!record) continue;
        const std::string code = core::get_text(item, "code");
        const auto parts = quota_code.match(code);
        if (!parts) continue;
        const std::string kind = record->str(1);
        auto [slot, inserted] = queued.try_emplace(kind);
        if (inserted) kinds.push_back(kind);
        slot->second.push_back({i, number(*parts, 1), number(*parts, 2), number(*parts, 3)});
    }
    if (kinds.empty()) return items;

    // The id range of one kind's rules: every id that begins with the prefix
    // sorts between it and the prefix with its final ":" raised to ";".
    std::optional<Statement> rules_of_kind;
    const auto read_groups = [&](const std::string& kind) {
        if (!rules_of_kind) {
            rules_of_kind.emplace(connection.prepare(
                "SELECT title, text FROM chunks WHERE chunk_type = 'work_content' AND chunk_id >= ? AND chunk_id < ?"));
        }
        const std::string prefix = "rule:" + kind + "_NR:";
        const std::string upper = "rule:" + kind + "_NR;";
        auto groups = std::make_shared<RuleGroups>();
        rules_of_kind->reset().bind_all(prefix, upper);
        while (rules_of_kind->step()) {
            std::string content = core::strip(rules_of_kind->text(0));
            if (content.empty()) continue;
            const std::string body = rules_of_kind->text(1);
            const auto volume = volume_line.search(body);
            const auto chapter = chapter_line.search(body);
            const auto start = index_line.search(body);
            if (!volume || !chapter || !start) continue;
            (*groups)[{number(*volume, 1), number(*chapter, 1)}].emplace_back(number(*start, 1), std::move(content));
        }
        for (auto& [scope, rules] : *groups) {
            std::stable_sort(rules.begin(), rules.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        return std::shared_ptr<const RuleGroups>(std::move(groups));
    };
    const FileStamp file = g_keep_rule_groups.load(std::memory_order_relaxed) ? file_stamp(connection) : FileStamp();
    for (const std::string& kind : kinds) {
        std::shared_ptr<const RuleGroups> kept =
            file.path.empty() ? nullptr : g_rule_groups.find(file, kind).value_or(nullptr);
        if (!kept) {
            kept = read_groups(kind);
            if (!file.path.empty()) g_rule_groups.keep(file, kind, kept);
        }
        const RuleGroups& groups = *kept;
        for (const Pending& pending : queued[kind]) {
            const auto group = groups.find({pending.volume, pending.chapter});
            if (group == groups.end()) continue;
            const std::string* content = nullptr;
            for (const auto& [start, text] : group->second) {
                if (start > pending.index) break;
                content = &text;
            }
            if (content == nullptr) continue;
            items[pending.item]["work_content"] = *content;
            items[pending.item]["work_content_source"] = "catalog_rule";
        }
    }
    return items;
}

}  // namespace detail

}  // namespace yh::catalogue
