#include "pipeline/material_signals.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/regex.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/lexicon.h"
#include "pipeline/title_spellings.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline::detail {

using core::Json;
using core::Regex;

namespace {

// The name an item opens with: its text up to the first figure or mark.
std::string item_name(const std::string& text) {
    static const Regex NAME(R"(^[^0-9A-Za-z，,；;：:、。（）()]*)");
    const auto match = NAME.search(text);
    return match ? std::string(match->view()) : std::string();
}

// The group a title's material word stands for where the title writes that
// group's word and no material word of the item: "花岗岩→石材" for 石材楼地面
// and an item of 花岗岩. Empty where the title writes one of the item's own
// material words (that is the fixed step's) or no group of them.
std::string material_group_named(const SpanText& title, const SpanText& item) {
    const std::set<std::string> item_groups = material_groups(item);
    if (item_groups.empty()) return {};
    for (const std::string& group : material_groups(title)) {
        if (!item_groups.count(group)) continue;
        // The title's word for the group must be the group's own name, and
        // the item must not write it: 石材 in 石材楼地面, not 花岗岩 again.
        if (!title.contains(std::string_view(group)) || item.contains(std::string_view(group))) continue;
        for (const std::u32string& word : material_words().readings()) {
            if (item.contains(std::u32string_view(word)) && material_words().entries_of(word).front()->value == group &&
                !title.contains(std::u32string_view(word))) {
                return core::from_u32(word) + "→" + group;
            }
        }
    }
    return {};
}

}  // namespace

// The signals of what the item is made of, beside the fixed step that
// weighs the item's own material word in the title.
void add_material_signals(const Json& bill, const SpanText& title_reading, const SpanText& item_reading,
                          const std::string& source, BillScore& score) {
    // The title names a material by the group the item's own material
    // belongs to (石材 of 石材楼地面 for 花岗岩, 陶瓷砖 for 釉面砖): the same
    // material in the catalogue's broader word. A material the item writes
    // itself is weighed by the fixed step.
    if (const std::string group = material_group_named(title_reading, item_reading); !group.empty()) {
        score.add(SignalKind::GROUP_IN_TITLE, group);
    }
    // A title that does not name the item's material leaves it to its
    // linked quotas: the one whose quotas lay it (块料踢脚线 石材 for
    // 大理石踢脚线) is the likelier. A title whose materials are all of other
    // groups, and whose quotas lay none of the item's, prices another make
    // (水泥砂浆踢脚线 for 大理石踢脚线). The item's material is the
    // one its name writes, before the first figure or mark: a bedding mortar
    // after it says how it is laid (砖墙 240厚 M5砂浆 is no mortar work).
    if (const std::string first = first_material_group(*span_text(item_name(source))); !first.empty()) {
        const std::set<std::string> title_groups = material_groups(title_reading);
        if (title_groups.count(first)) return;
        const std::vector<std::string> linked = core::get_text_list(bill, LINKED_QUOTA_TITLES);
        if (std::any_of(linked.begin(), linked.end(), [&first](const std::string& title) {
                return material_groups(*span_text(normalized_trade_text(title))).count(first) > 0;
            })) {
            // (A title's material may be the host's: 金属 of 金属结构刷油.)
            score.add(SignalKind::LINKED_MATERIAL, first);
        } else if (!title_groups.empty()) {
            score.add(SignalKind::OTHER_MATERIAL,
                      core::join(std::vector<std::string>(title_groups.begin(), title_groups.end()), "、"));
        }
    }
}

}  // namespace yh::pipeline::detail
