/*
 * Judges an answer text against one final result and returns a verdict object for it. Records
 * flattens the result's bills, quotas, links and guidance into one list and indexes it by
 * reference, so a code and a [R#] tag both resolve to positions in that list. validate_ai_answer
 * extracts codes and tags from the text, lets check_claim decide each code from the line that
 * names it, then turns the cited references into evidence entries and warnings. Records keeps
 * pointers into the result, so the result has to outlive it and stay unchanged meanwhile.
 */
#include "ai/answer_validation.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "ai/answer_text.h"
#include "catalogue/display_format.h"
#include "catalogue/evidence.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::ai {

namespace {

using core::get;
using core::get_list;
using core::get_text;
using core::get_text_truthy;

constexpr std::size_t MAX_UNCITED_LINES = 5;
constexpr std::size_t UNCITED_LINE_CHARS = 80;
constexpr const char* INVALID_REFERENCE_REASON = "本轮候选中不存在该引用";

// The capture group holds only the digits, and references_in puts a capital R back before them. So
// [r3] and [R3] both become "R3", the form that Records uses as its key. Leading zeros stay: [R03]
// is looked up as "R03".
const core::Regex& reference_tag() {
    static const core::Regex re(R"(\[R(\d+)\])", core::Regex::CASELESS);
    return re;
}

std::vector<std::string> references_in(std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& digits : reference_tag().findall(text)) out.push_back("R" + digits);
    return out;
}

// The whole string must be nine to twelve digits, so "010101001" is a bill code, while "2-1-15"
// and a code with its suffix are not.
bool is_bill_code(std::string_view code) {
    static const core::Regex re(R"(\d{9,12})");
    return re.fullmatch(code).has_value();
}

// A 9-12 digit code with its three-digit suffix as the bare code.
std::string bare_code(const std::string& code) {
    // "010101001-002" gives "010101001". A quota code such as "2-1-15" comes back unchanged,
    // because its first part is shorter than nine digits.
    static const core::Regex re(R"((\d{9,12})-\d{3})");
    if (const auto m = re.fullmatch(code)) return m->str(1);
    return code;
}

// The record is borrowed from the result, not copied; group is the name of the list it came from
// and decides which codes it may answer for.
struct Candidate {
    const Json* record;
    std::string group;
};

// The result's records and its reference index.
class Records {
  public:
    // Stores a reference to the result, so pass a named object that lives as long as this one, not
    // a temporary.
    explicit Records(const Json& result) : result_(result) {
        for (const char* group : {"bills", "quotas", "links", "guidance"})
            for (const Json& entry : get_list(result, group))
                if (entry.is_object()) candidates_.push_back({&entry, group});
        // When two records carry the same reference, the later one takes the index entry, in the
        // order bills, quotas, links, guidance. Keys are upper-cased to meet the form
        // references_in produces.
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            const std::string ref = get_text_truthy(*candidates_[i].record, "reference");
            if (!ref.empty()) by_reference_[core::to_upper(ref)] = i;
        }
        discipline_ = get_text_truthy(result, "discipline");
    }

    // Positions of the records that may stand for the code under the result's discipline and
    // editions. The code is expected without a suffix, as extract_codes returns it: "010101001"
    // finds a record coded "010101001-002", but not the other way round. Guidance records are in
    // neither branch, so they can be cited but cannot back a code.
    std::vector<std::size_t> in_scope(const std::string& code) const {
        std::vector<std::size_t> out;
        const bool bill = is_bill_code(code);
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            const Json& record = *candidates_[i].record;
            const std::string own = core::strip(get_text(record, "code"));
            if (code != own && code != bare_code(own)) continue;
            // A result without a discipline switches this filter off.
            if (!discipline_.empty() && get_text(record, "discipline") != discipline_) continue;
            const std::string& group = candidates_[i].group;
            if (bill) {
                // Bill codes are held to the standard edition, quota codes below to the quota
                // edition, since the two kinds of book are versioned separately.
                if (group != "bills" || get_text(record, "edition") != get_text(result_, "standard_edition")) continue;
            } else {
                if (group != "links" && group != "quotas") continue;
                // A record's quota_edition goes before its edition, so a record that carries both
                // is compared by its quota book.
                const std::string edition = core::truthy_at(record, "quota_edition") ? get_text(record, "quota_edition")
                                                                                     : get_text(record, "edition");
                if (edition != get_text(result_, "quota_edition")) continue;
            }
            out.push_back(i);
        }
        return out;
    }

    // Returns a position in the same numbering as in_scope, which lets check_claim compare the two
    // directly. The lookup is exact, so the caller passes the upper-case form.
    std::optional<std::size_t> by_reference(const std::string& reference) const {
        const auto it = by_reference_.find(reference);
        if (it == by_reference_.end()) return std::nullopt;
        return it->second;
    }
    const Json& record(std::size_t i) const { return *candidates_[i].record; }

  private:
    const Json& result_;
    std::vector<Candidate> candidates_;
    std::map<std::string, std::size_t> by_reference_;
    std::string discipline_;
};

// Builds one claim with the same keys in each case; without a record the record's fields are null
// rather than absent, so a reader need not test for them.
Json claim(const std::string& code, const char* status, const Json* record, const char* reason) {
    Json out = Json::object();
    out["code"] = code;
    out["status"] = status;
    if (record) {
        out["record_id"] = get(*record, "record_id");
        out["edition"] =
            core::truthy_at(*record, "quota_edition") ? get(*record, "quota_edition") : get(*record, "edition");
        out["standard_edition"] = get(*record, "standard_edition");
        out["discipline"] = get(*record, "discipline");
        out["unit"] = get(*record, "unit");
    } else {
        for (const char* key : {"record_id", "edition", "standard_edition", "discipline", "unit"}) out[key] = nullptr;
    }
    out["reason"] = reason;
    return out;
}

// Decides one code in steps, and the first failing step gives the reason: a record in scope, a
// reference to such a record on the same line, an agreeing record ID if the line names one, and
// agreeing title and unit on a candidate line. The first line containing the code is the one
// judged, so a reference on another line does not help it.
Json check_claim(const std::string& code, const std::vector<std::string>& lines, const Records& records) {
    std::string line;
    for (const std::string& candidate : lines) {
        if (core::contains(candidate, code)) {
            line = candidate;
            break;
        }
    }
    const std::vector<std::size_t> scope = records.in_scope(code);
    if (scope.empty()) return claim(code, "unverified", nullptr, "当前筛选口径下没有该编号");

    static const core::Regex record_ids(R"(\b(?:quota|bill|link):[A-Za-z0-9_.:-]+\b)");
    const std::vector<std::string> named = record_ids.findall(line);
    std::optional<std::size_t> cited;
    // A line may cite several records. With a bill cited as [R1] and a quota as [R4], the check of
    // the quota code passes over R1, which is not in its scope, and takes R4.
    for (const std::string& ref : references_in(line)) {
        const auto held = records.by_reference(ref);
        if (held && std::find(scope.begin(), scope.end(), *held) != scope.end()) {
            cited = held;
            break;
        }
    }
    if (!cited) return claim(code, "unverified", nullptr, "未引用与该编号一致的本轮本地候选");
    const Json& record = records.record(*cited);
    // Record IDs are optional in the text, but once the line names some, one of them must be the
    // cited record's.
    if (!named.empty() && std::find(named.begin(), named.end(), get_text(record, "record_id")) == named.end())
        return claim(code, "unverified", &record, "记录 ID 与引用候选不一致");
    // The full-width separator marks a line laid out in cells, where title and unit are expected.
    // Blanks are removed on both sides so spacing cannot cause a mismatch, and a record without a
    // title or unit is not held to it.
    if (core::contains(line, "｜")) {
        const std::string compact = core::remove_spaces(line);
        const std::string title = core::remove_spaces(get_text(record, "title"));
        const std::string unit = catalogue::normalize_unit(get(record, "unit"));
        if ((!title.empty() && !core::contains(compact, title)) || (!unit.empty() && !core::contains(compact, unit)))
            return claim(code, "unverified", &record, "名称或单位与引用候选不一致");
    }
    return claim(code, "candidate", &record, "本轮候选、版本、专业、单位与引用一致");
}

// The number of a reference "R<digits>", for ordering; never overflows.
std::pair<std::size_t, std::string> reference_number(const std::string& reference) {
    std::string digits = core::to_ascii_digits(reference.substr(1));
    // For a number made only of zeros find_first_not_of returns npos; min turns that into the full
    // length, so "R0" becomes an empty string instead of an out-of-range erase.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    // Comparing length before digits gives numeric order without converting: "R9" is {1, "9"} and
    // sorts before "R10", which is {2, "10"}.
    return {digits.size(), digits};
}

// Stands in the evidence list for a tag with no record. Its empty path, null page and unlocated
// status keep the whole answer from counting as verified.
Json invalid_reference(const std::string& reference) {
    Json out = Json::object();
    out["reference"] = reference;
    out["record_id"] = nullptr;
    out["code"] = nullptr;
    out["title"] = nullptr;
    out["source_path"] = "";
    out["source_name"] = "";
    out["pdf_page"] = nullptr;
    out["status"] = "invalid_reference";
    out["reason"] = INVALID_REFERENCE_REASON;
    out["located"] = false;
    return out;
}

// A missing source file still counts as located here; validate_ai_answer asks for path and page
// separately.
bool located_status(const std::string& status) {
    return status == catalogue::EVIDENCE_LOCATED || status == catalogue::EVIDENCE_FILE_MISSING;
}

}  // namespace

std::vector<std::string> extract_codes(std::string_view text) {
    // One or two digits, then one to four hyphenated groups of up to three digits. The lookarounds
    // refuse a piece of a longer token: "2-1-15" is found, "A2-1" and "2-1-" are not.
    static const core::Regex quota(R"((?<![\dA-Za-z])(\d{1,2}(?:-\d{1,3}){1,4})(?![\dA-Za-z-]))");
    static const core::Regex year(R"(^(?:19|20)\d{2}$)");
    // The suffix lies outside the capture group, so "010101001-001" yields "010101001". The digit
    // lookarounds reject a run of thirteen digits as a whole instead of cutting twelve out of it.
    static const core::Regex bill(R"((?<!\d)(\d{9,12})(?:-\d{3})?(?!\d))");
    std::vector<std::string> codes;
    for (const std::string& code : quota.findall(text))
        if (!year.test(core::replace_all(code, "-", ""))) codes.push_back(code);
    for (const std::string& code : bill.findall(text)) codes.push_back(code);
    return core::dedupe(codes);
}

std::vector<std::string> find_uncited_lines(std::string_view text) {
    static const std::vector<std::string> markers = {"建议候选", "主选", "建议", "应套", "推荐",
                                                     "结论",     "选用", "套取", "套用"};
    std::vector<std::string> out;
    for (const std::string& raw : core::split_lines(text)) {
        // Headings, bullets and numbering go first, so "1. 结论…" is compared as "结论…". The length
        // test and the match against the fixed conclusions below both depend on this bare form.
        const std::string line = core::strip(core::lstrip_chars(core::strip(raw), "#*-–>0123456789.、 "));
        if (core::length(line) < 8) continue;
        // The renderer's own conclusions are fixed sentences, not the model's.
        if (std::find(RENDERED_CONCLUSIONS.begin(), RENDERED_CONCLUSIONS.end(), line) != RENDERED_CONCLUSIONS.end())
            continue;
        if (!core::contains_any(line, markers) || reference_tag().test(raw)) continue;
        out.push_back(core::prefix(line, UNCITED_LINE_CHARS));
        if (out.size() == MAX_UNCITED_LINES) break;
    }
    return out;
}

std::vector<std::string> model_written_texts(const Json& result) {
    std::vector<std::string> out;
    auto add = [&out](const std::string& text) {
        // The text passes through the same cleaning as the answer line; validate_ai_answer
        // searches for it as a substring and would miss the raw wording.
        if (std::string line = model_text_line(text); !line.empty()) out.push_back(std::move(line));
    };
    for (const Json& question : get_list(result, "clarification_questions"))
        if (core::truthy_at(question, "written_by_model")) add(get_text(question, "question"));
    for (const Json& proposal : get_list(result, "proposals"))
        for (const Json& note : get_list(proposal, "ai_optional_clarifications")) add(get_text(note, "question"));
    for (const Json& risk : get_list(result, "ai_non_blocking_risks"))
        if (core::truthy(risk)) add(core::as_text(risk));
    return core::dedupe(out);
}

Json verify_codes(const std::vector<std::string>& codes, const Json& result) {
    // A named copy, because Records goes on referring to it. Anything but an object becomes an
    // empty one, which leaves each code unverified.
    const Json scope_of = result.is_object() ? result : Json::object();
    const Records records(scope_of);
    Json out = Json::object();
    for (const std::string& code : codes) out[code] = records.in_scope(code).size() == 1 ? "candidate" : "unverified";
    return out;
}

Json validate_ai_answer(std::string_view text, const Json& final_result) {
    // Hydrated once and kept in a local that outlives records, whose pointers lead into it.
    const Json result = final_result.is_object() ? catalogue::hydrate_result_sources(final_result) : Json::object();
    const Records records(result);
    const std::vector<std::string> lines = core::split_lines(text);

    Json codes = Json::object();
    Json claims = Json::array();
    std::vector<std::string> unverified;
    for (const std::string& code : extract_codes(text)) {
        Json checked = check_claim(code, lines, records);
        const std::string status = get_text(checked, "status");
        codes[code] = status;
        if (status != "candidate") unverified.push_back(code);
        claims.push_back(std::move(checked));
    }
    std::sort(unverified.begin(), unverified.end());

    const std::vector<std::string> cited = core::dedupe(references_in(text));
    // Sort key first (the number, then 0 for a held reference or 1 for an invalid one), with the
    // evidence object beside it.
    std::vector<std::pair<std::pair<std::size_t, std::string>, std::pair<int, Json>>> entries;
    std::vector<std::string> invalid;
    bool referenced = false;
    for (const std::string& reference : cited) {
        if (const auto held = records.by_reference(reference)) {
            referenced = true;
            entries.push_back({reference_number(reference),
                               {0, catalogue::reference_evidence(Json(reference), records.record(*held)).to_dict()}});
        } else {
            invalid.push_back(reference);
            entries.push_back({reference_number(reference), {1, invalid_reference(reference)}});
        }
    }
    // "R3" and "R03" share a number; the held one then comes before the invalid one, and remaining
    // ties keep their order in the text.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second.first) < std::tie(b.first, b.second.first);
    });
    std::sort(invalid.begin(), invalid.end());

    // Only the model's own sentences can be its unbacked conclusions; the
    // renderer's conclusions and the program's notes are the system's.
    std::string model_lines;
    if (final_result.is_object()) {
        const std::vector<std::string> written = model_written_texts(result);
        for (const std::string& line : lines)
            if (std::any_of(written.begin(), written.end(),
                            [&](const std::string& w) { return core::contains(line, w); }))
                model_lines += line + "\n";
    }
    // Given a result, only the lines gathered above are searched; without one there is no telling
    // who wrote a line, so the whole text is.
    const std::vector<std::string> uncited = find_uncited_lines(final_result.is_object() ? model_lines : text);
    std::vector<std::string> warnings;
    if (!unverified.empty())
        warnings.push_back("AI 提到了未能在本轮结构化资料中核验的编号：" + core::join(unverified, "、") +
                           "。这些编号不作为建议候选。");
    if (!invalid.empty())
        warnings.push_back("AI 使用了本轮结果中不存在的资料编号：" + core::join(invalid, "、") + "。");
    if (!uncited.empty())
        warnings.emplace_back("AI 部分关键结论未标注本地候选编号，属于模型推断，不可直接作为套项依据。");

    std::vector<std::string> review_reasons;
    for (const Json& proposal : get_list(result, "proposals")) {
        if (!core::truthy_at(proposal, "source_review_required")) continue;
        for (const std::string& reason : core::get_text_list(proposal, "source_review_reasons")) {
            std::string trimmed = core::strip(reason);
            if (!trimmed.empty()) review_reasons.push_back(std::move(trimmed));
        }
    }
    review_reasons = core::dedupe(review_reasons);
    // The reasons decide, not the flag: a flagged proposal with only blank reasons does not ask
    // for a review.
    const bool review_required = !review_reasons.empty();

    Json evidence = Json::array();
    Json located = Json::array();
    Json unlocated = Json::array();
    // Starts false when nothing is cited, so an answer without references cannot end as verified.
    bool all_verified = !entries.empty();
    bool optional_pages = false;
    for (auto& entry : entries) {
        Json& item = entry.second.second;
        const std::string status = get_text(item, "status");
        const bool is_located = located_status(status);
        all_verified =
            all_verified && is_located && !get_text(item, "source_path").empty() && !get(item, "pdf_page").is_null();
        optional_pages =
            optional_pages || status == catalogue::EVIDENCE_PAGE_MISSING || status == catalogue::EVIDENCE_UNREGISTERED;
        (is_located ? located : unlocated).push_back(item);
        // The move comes last because the line above still copies the item into its located or
        // unlocated list.
        evidence.push_back(std::move(item));
    }

    Json out = Json::object();
    out["codes"] = std::move(codes);
    out["claims"] = std::move(claims);
    out["unverified_codes"] = core::to_json_list(unverified);
    out["uncited_lines"] = core::to_json_list(uncited);
    out["invalid_references"] = core::to_json_list(invalid);
    out["warnings"] = core::to_json_list(warnings);
    out["referenced"] = referenced;
    // Needs at least one reference that resolves; an answer merely free of bad codes and tags is
    // not enough.
    out["catalog_verified"] = referenced && unverified.empty() && invalid.empty();
    out["source_review_required"] = review_required;
    out["source_review_reasons"] = core::to_json_list(review_reasons);
    out["source_review_note"] =
        review_required ? "结构化候选可正常使用；本方案涉及换算、系数或重点条件，建议结合原书复核。" : "";
    // Both counts are taken before the arrays are moved into the output below.
    const std::size_t located_count = located.size();
    const std::size_t total = evidence.size();
    out["evidence"] = std::move(evidence);
    out["located_references"] = std::move(located);
    out["unlocated_references"] = std::move(unlocated);
    out["evidence_located"] = located_count;
    out["evidence_total"] = total;
    // With three references, two of them located, this is "partial". It is also "partial" when all
    // three are located but one lacks a page, since all_verified asks for more than the count
    // does.
    out["evidence_status"] = all_verified ? "verified" : located_count > 0 ? "partial" : "unlocated";
    out["evidence_verified"] = all_verified;
    // Missing pages are tolerable only while no proposal asks for a check against the books.
    out["source_pages_optional"] = optional_pages && !review_required;
    return out;
}

}  // namespace yh::ai
