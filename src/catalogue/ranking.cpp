#include "catalogue/ranking.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "catalogue/display_format.h"
#include "catalogue/query_conditions.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::catalogue {

namespace {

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
    Json item = Json::object();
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

    Json out = enrich_item(item);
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
    const std::string normalized = core::to_lower(normalize_query(text));
    const std::string normalized_compact = core::remove_spaces(normalized);
    const QueryConditions conditions = parse_query_conditions(text);
    const std::vector<std::string> phrases = phrase_variants(normalized);
    std::vector<std::string> lowered_terms;
    lowered_terms.reserve(terms.size());
    for (const std::string& term : terms) lowered_terms.push_back(core::to_lower(term));

    const bool wants_cement_base = core::contains(normalized, "水泥稳定碎石");
    const bool says_cushion = core::contains(normalized, "垫层");
    const bool says_concrete = core::contains(normalized, "混凝土");

    std::vector<Scored> scored;
    scored.reserve(rows.size());
    for (const Json& row : rows) {
        const std::string type = core::get_text(row, "chunk_type");
        const std::string title = core::to_lower(core::get_text(row, "title"));
        const std::string body = core::to_lower(core::get_text(row, "text"));
        const std::string code = core::to_lower(core::get_text(row, "code"));
        const std::string compact_title = core::remove_spaces(title);

        Scored s;
        s.row = &row;
        double score = type_priority(type);
        for (const std::string& term : lowered_terms) {
            if (core::contains(title, term)) score += 16;
            if (core::contains(code, term)) {
                score += 12;
            } else if (core::contains(body, term)) {
                score += 2;
            }
        }
        if (!normalized.empty() && core::contains(compact_title, normalized_compact)) score += 35;
        for (std::string_view term : DECISIVE_TITLE_TERMS) {
            if (!core::contains(normalized, term) || !core::contains(title, term)) continue;
            score += 42;
            if (term == "明配" || term == "暗配") score += 28;
            s.reasons.push_back(quoted("核心作业词命中", term));
        }
        for (const std::string& phrase : phrases) {
            if (!core::contains(title, phrase)) continue;
            score += 24;
            s.reasons.push_back(quoted("施工短语命中", phrase));
        }
        for (const Penalty& p : PENALTIES) {
            if (core::contains(title, p.word) && !core::contains(normalized, p.word)) {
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
            for (const Penalty& p : CUSHION_PENALTIES) {
                if (core::contains(title, p.word) && !core::contains(normalized, p.word)) {
                    score += p.points;
                    s.conflicts.emplace_back(p.conflict);
                }
            }
            if (says_concrete && title == "基础垫层") {
                score += 18;
                s.reasons.emplace_back("建筑混凝土垫层优先复核基础垫层清单");
            }
        }

        s.title = display_title(row, type);
        Json candidate = Json::object();
        candidate["title"] = s.title;
        ConditionRanking ranking = rank_conditions(candidate, conditions);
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
    Statement rules_of_kind = connection.prepare(
        "SELECT title, text FROM chunks WHERE chunk_type = 'work_content' AND chunk_id >= ? AND chunk_id < ?");
    for (const std::string& kind : kinds) {
        const std::string prefix = "rule:" + kind + "_NR:";
        const std::string upper = "rule:" + kind + "_NR;";
        std::map<std::pair<long long, long long>, std::vector<std::pair<long long, std::string>>> groups;
        rules_of_kind.reset().bind_all(prefix, upper);
        while (rules_of_kind.step()) {
            std::string content = core::strip(rules_of_kind.text(0));
            if (content.empty()) continue;
            const std::string body = rules_of_kind.text(1);
            const auto volume = volume_line.search(body);
            const auto chapter = chapter_line.search(body);
            const auto start = index_line.search(body);
            if (!volume || !chapter || !start) continue;
            groups[{number(*volume, 1), number(*chapter, 1)}].emplace_back(number(*start, 1), std::move(content));
        }
        for (auto& [scope, rules] : groups) {
            std::stable_sort(rules.begin(), rules.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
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
