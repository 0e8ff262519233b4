#include "pipeline/catalogue_head.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "catalogue/segmenter.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/lexicon.h"
#include "pipeline/segmentation.h"
#include "pipeline/span_text.h"
#include "pipeline/title_spellings.h"
#include "pipeline/work_head.h"

namespace yh::pipeline::detail {

using core::Json;

namespace {

// Whether the catalogue bills a material as a thing: some bill's name (a
// part of it at 、) ends on it after a thing it goes into (现浇构件钢筋 for
// 钢筋). Not a part that is the material itself (水泥砂浆 of "喷射混凝土、水泥
// 砂浆"), nor one that is a kind of the material or a way of placing it
// (沥青混凝土, 喷射混凝土): what comes before names no member. Remembered per
// name index: every item asks it again of the same few materials.
bool billed_as_a_thing(const catalogue::NameIndex& index, const std::u32string& word) {
    // The index is told by its address and its bills: a new index (another
    // catalogue file, or the same file changed) starts the memory afresh.
    const auto stamp = [&index] {
        std::string text = std::to_string(index.bills.size());
        if (!index.bills.empty()) text += index.bills.front().title + "|" + index.bills.back().title;
        return std::pair{static_cast<const void*>(&index), text};
    };
    static std::mutex mutex;
    static std::pair<const void*, std::string> remembered_for;
    static std::map<std::u32string, bool> known;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (remembered_for == stamp()) {
            if (const auto it = known.find(word); it != known.end()) return it->second;
        }
    }
    bool billed = false;
    for (const catalogue::BillName& bill : index.bills) {
        for (const std::u32string& spelling : bracket_spellings(compact_text(bill.title))) {
            std::vector<std::u32string> parts = list_parts(spelling);
            if (parts.empty()) parts.push_back(spelling);
            for (const std::u32string& part : parts) {
                if (billed || part.size() <= word.size() || !part.ends_with(word)) continue;
                const std::vector<std::u32string> words =
                    span_text(core::from_u32(part.substr(0, part.size() - word.size())))->words();
                const std::string last = words.empty() ? std::string() : core::from_u32(words.back());
                billed = !last.empty() && !is_material_word(last) && !material_words().holds(last) &&
                         !is_action_term(last) && !method_words().holds(last) && !place_words().holds(last) &&
                         catalogue::word_class(last) != catalogue::WordClass::VERB;
            }
        }
        if (billed) break;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    if (remembered_for != stamp()) {
        known.clear();
        remembered_for = stamp();
    }
    known[word] = billed;
    return billed;
}

// Whether a bill's name, in one of its spellings or one of its parts at
// 、, ends on the head.
bool name_ends_on(std::string_view title, const std::u32string& head) {
    for (const std::u32string& spelling : bracket_spellings(compact_text(title))) {
        std::vector<std::u32string> parts = list_parts(spelling);
        if (parts.empty()) parts.push_back(spelling);
        if (std::any_of(parts.begin(), parts.end(),
                        [&head](const std::u32string& part) { return part.ends_with(head); })) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool writes_all_pairs(const catalogue::NameIndex& index, const std::u32string& word) {
    for (std::size_t at = 0; at + 1 < word.size(); ++at) {
        if (!index.written_pairs.count(word.substr(at, 2))) return false;
    }
    return true;
}

std::optional<std::u32string> item_head(const WorkItem& work_item, const catalogue::NameIndex& index) {
    const auto reading = item_text(work_item);
    const auto written = [&index](const std::u32string& word) { return writes_all_pairs(index, word); };
    const auto billed = [&index](const std::u32string& word) { return billed_as_a_thing(index, word); };
    std::optional<std::u32string> head = thing_head(work_item, written, billed);
    // A head inside a word the thesaurus reads as the catalogue's (外运 of
    // 余土外运, read 余方弃置) is that word.
    if (head && reading->text.find(*head) == SpanText::npos) {
        const std::size_t own_at = reading->own.find(*head);
        for (const ThesaurusStep& step : reading->steps) {
            if (own_at != SpanText::npos && step.at <= own_at && own_at + head->size() <= step.at + step.length) {
                head = compact_text(step.value);
                break;
            }
        }
    }
    return head;
}

std::vector<std::string> head_named_bill_codes(const WorkItem& work_item, const std::optional<std::u32string>& head,
                                               const Json& search_result, const catalogue::NameIndex& index,
                                               std::size_t limit) {
    // (A character alone is a thing where it is a head noun of the lexicon:
    // 柱, 管, 门.)
    const auto a_thing = [](const std::u32string& word) {
        return head_is_a_thing(word) || (word.size() == 1 && !head_words().entries_of(word).empty());
    };
    if (!head || !a_thing(*head) || is_material_word(core::from_u32(*head))) return {};
    // Only a head that closes the item's first run of words is surely the
    // thing it builds: one read further on may be where the work sits (挂墙
    // of "电热水器 60L 挂墙", 填充墙 of "填充墙…挂钢丝网").
    const std::u32string own = core::to_u32(work_item.source_span);
    const auto run_start = std::find_if(own.begin(), own.end(), [](char32_t c) { return core::is_cjk(c); });
    const auto run_end = std::find_if(run_start, own.end(), [](char32_t c) { return !core::is_cjk(c); });
    if (!std::u32string(run_start, run_end).ends_with(*head)) return {};
    const Json& bills = core::get_list(search_result, "bills");
    if (std::any_of(bills.begin(), bills.end(),
                    [&head](const Json& bill) { return name_ends_on(core::get_text_truthy(bill, "title"), *head); })) {
        return {};
    }
    // A name that writes another material than the item's is another thing
    // of that head (金属窗 for 实木窗): it holds no bill for the item.
    const std::set<std::string> item_materials = material_groups(item_text(work_item)->own);
    const auto other_material = [&item_materials](std::string_view title) {
        const std::set<std::string> groups = material_groups(SpanText(title));
        return !item_materials.empty() && !groups.empty() &&
               std::none_of(groups.begin(), groups.end(),
                            [&item_materials](const std::string& group) { return item_materials.count(group) > 0; });
    };
    std::vector<std::string> codes;
    for (const catalogue::BillName& bill : index.bills) {
        if (codes.size() >= limit) break;
        if (work_item.discipline && bill.discipline != *work_item.discipline) continue;
        if (name_ends_on(bill.title, *head) && !other_material(bill.title)) codes.push_back(bill.code);
    }
    return codes;
}

}  // namespace yh::pipeline::detail
