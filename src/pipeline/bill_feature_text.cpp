#include "pipeline/bill_feature_text.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/regex.h"
#include "core/text.h"
#include "pipeline/lexicon.h"
#include "pipeline/quota_roles.h"
#include "pipeline/span_text.h"

namespace yh::pipeline {

using core::Regex;

namespace {

bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return core::contains_any(text, words);
}

bool latin_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// The words of a reviewed list that the item's text writes, of the list's
// kinds `kinds` (every kind when empty) and the item's trade: where words
// overlap the longest one (热熔连接, not 热熔), in the order the text writes
// them. A Latin word counts only where no other letter joins it (PE is no
// word of PPR).
std::vector<const LexiconEntry*> written_entries(const WorkItem& item, const WordList& list,
                                                 std::initializer_list<std::string_view> kinds) {
    const std::shared_ptr<const SpanText> reading = span_text(item.source_span);
    const std::u32string& text = reading->chars();
    const std::string trade = item.discipline.value_or("");
    struct Hit {
        std::size_t at;
        std::size_t end;
        const LexiconEntry* entry;
    };
    std::vector<Hit> hits;
    for (const LexiconEntry& entry : list.entries()) {
        if (kinds.size() != 0 && std::find(kinds.begin(), kinds.end(), entry.value) == kinds.end()) continue;
        if (entry.trade != "all" && entry.trade != trade) continue;
        const std::u32string word = SpanText(entry.word).chars();
        if (word.empty()) continue;
        for (std::size_t at = reading->find_word(word); at != SpanText::npos; at = reading->find_word(word, at + 1)) {
            const std::size_t end = at + word.size();
            if ((latin_letter(word.front()) && at > 0 && latin_letter(text[at - 1])) ||
                (latin_letter(word.back()) && end < text.size() && latin_letter(text[end]))) {
                continue;
            }
            hits.push_back({at, end, &entry});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.end - a.at > b.end - b.at; });
    std::vector<Hit> kept;
    for (const Hit& hit : hits) {
        const bool overlaps =
            std::any_of(kept.begin(), kept.end(), [&](const Hit& k) { return hit.at < k.end && k.at < hit.end; });
        if (!overlaps) kept.push_back(hit);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Hit& a, const Hit& b) { return a.at < b.at; });
    std::vector<const LexiconEntry*> entries;
    for (const Hit& hit : kept) entries.push_back(hit.entry);
    return entries;
}

// The words of those entries, each once; with `kinds`, only entries of
// those kinds, or, with `other_kinds`, of any other kind.
std::vector<std::string> words_of(const std::vector<const LexiconEntry*>& entries,
                                  const std::vector<std::string_view>& kinds = {}, bool other_kinds = false) {
    std::vector<std::string> words;
    for (const LexiconEntry* entry : entries) {
        const bool listed = std::find(kinds.begin(), kinds.end(), entry->value) != kinds.end();
        if (kinds.empty() || listed != other_kinds) words.push_back(entry->word);
    }
    return core::dedupe(words);
}

std::vector<std::string> written_words(const WorkItem& item, const WordList& list,
                                       std::initializer_list<std::string_view> kinds) {
    return words_of(written_entries(item, list, kinds));
}

// The materials that bind or bed a layer rather than make it.
const std::vector<std::string_view>& binding_materials() {
    static const std::vector<std::string_view> KINDS = {"砂浆", "胶粘剂", "胶凝材料", "密封材料"};
    return KINDS;
}

// What the item's text writes that a characteristic line may ask for, in
// the text's words.
struct WrittenFeatures {
    std::vector<std::string> connections;  // 热熔连接, 螺纹连接, 承插
    std::vector<std::string> mounting;     // 暗配, 明装, 嵌入式, 粘贴, 干挂
    std::vector<std::string> methods;      // any way of doing the work
    std::vector<std::string> materials;    // 瓷砖, PPR, 镀锌钢管
    std::vector<std::string> facing;       // of them, those a layer is made of (瓷砖, not its 水泥砂浆)
    std::vector<std::string> binding;      // of them, those that bed or bind it (水泥砂浆)
    std::string sides;                     // 400×800: answers the first line that asks for a size
};

WrittenFeatures written_features(const WorkItem& item) {
    WrittenFeatures out;
    out.connections = written_words(item, method_words(), {"connection"});
    out.mounting = written_words(item, method_words(), {"install_mode", "laying"});
    out.methods = written_words(item, method_words(), {});
    const std::vector<const LexiconEntry*> materials = written_entries(item, material_words(), {});
    out.materials = words_of(materials);
    out.facing = words_of(materials, binding_materials(), true);
    out.binding = words_of(materials, binding_materials());
    const std::string sides = detail::formatted_attribute(item, "length");
    if (!sides.empty() && sides == detail::formatted_attribute(item, "width")) out.sides = sides;
    return out;
}

// One characteristic line: the facts found for the requirement, then the notes
// on what is missing. `thickness_line`: another requirement asks for the
// thickness, so a 规格 requirement does not take it. `echoed_method` is set
// when the line says a way of working the text writes; `sides_taken` once a
// line took the written sides.
std::string requirement_line(const std::string& requirement, const WorkItem& item, bool thickness_line,
                             const WrittenFeatures& written, bool& echoed_method, bool& sides_taken) {
    // How a part is fixed or laid: 安装方式, 配置形式, 敷设方式, 铺贴方式.
    static const Regex MOUNTING(R"((?:安装|配置|敷设|布置|固定|铺贴|铺设|粘贴)(?:方式|形式))");
    static const Regex SECONDARY_MATERIAL(R"(嵌缝|填缝|密封|掺和|添加剂|养护)");
    std::vector<std::string> found;
    std::vector<std::string> missing;
    auto fill = [&](const std::string& value, std::string_view note) {
        if (!value.empty()) {
            found.push_back(value);
        } else if (!note.empty()) {
            missing.push_back(std::string(note));
        }
    };

    auto echo = [&](const std::vector<std::string>& words) {
        found.insert(found.end(), words.begin(), words.end());
        echoed_method = echoed_method || !words.empty();
    };

    if (has_any(requirement, {"部位", "位置"})) fill(item.location, "部位未明确");
    if (has_any(requirement, {"品种", "种类", "材质", "材料"})) {
        if (SECONDARY_MATERIAL.test(requirement)) {
            missing.push_back(std::string(MISSING_FEATURE_VALUE));
        } else if (core::contains(requirement, "面层") && !written.facing.empty()) {
            // A facing is what the text names it made of, not the mortar
            // that beds it.
            found.insert(found.end(), written.facing.begin(), written.facing.end());
        } else if (item.material.empty() && !written.materials.empty()) {
            found.insert(found.end(), written.materials.begin(), written.materials.end());
        } else {
            fill(item.material, "材料未明确");
        }
    }
    if (has_any(requirement, {"连接", "接口"})) echo(written.connections);
    if (MOUNTING.test(requirement)) echo(written.mounting);
    // A size the description gives answers 规格: the diameter, else the
    // cross-section, else the thickness when no line of its own asks for
    // it. "规格未明确" stands only where the line found no size at all.
    bool size_found = false;
    std::optional<std::size_t> unspecified_at;
    if (has_any(requirement, {"规格", "直径", "管径", "公称"})) {
        const bool asks_size = core::contains(requirement, "规格");
        std::string size = detail::formatted_attribute(item, "diameter");
        if (size.empty() && asks_size) size = detail::formatted_attribute(item, "cross_section");
        if (size.empty() && asks_size && !thickness_line && !core::contains(requirement, "厚"))
            size = detail::formatted_attribute(item, "thickness");
        // Sides written together (400×800) are the size of the tile, box or
        // duct itself, not of its parts the later lines ask for.
        if (size.empty() && asks_size && !sides_taken && !written.sides.empty()) {
            size = written.sides;
            sides_taken = true;
        }
        if (!size.empty()) {
            found.push_back(size);
            size_found = true;
        } else if (asks_size) {
            unspecified_at = missing.size();
        } else {
            missing.push_back("直径未明确");
        }
    }
    if (core::contains(requirement, "厚")) {
        const std::string thickness = detail::formatted_attribute(item, "thickness");
        size_found = size_found || !thickness.empty();
        fill(thickness, "厚度未明确");
    }
    if (unspecified_at && !size_found) {
        missing.insert(missing.begin() + static_cast<std::ptrdiff_t>(*unspecified_at), "规格未明确");
    }
    // The mortar a facing is laid in beds it: the bedding layer's, not a
    // levelling layer's of its own.
    if (has_any(requirement, {"结合层", "粘结层"}) && core::contains(requirement, "砂浆")) {
        found.insert(found.end(), written.binding.begin(), written.binding.end());
    }
    if (core::contains(requirement, "强度等级")) {
        fill(detail::formatted_attribute(item, "strength_grade"), "强度等级未明确");
    }
    if (core::contains(requirement, "水泥含量") ||
        (core::contains(requirement, "含量") && core::contains(item.material, "水泥稳定"))) {
        fill(detail::formatted_attribute(item, "cement_content"), "水泥含量未明确");
    }
    if (has_any(requirement, {"层数", "遍数", "道数"})) fill(detail::formatted_attribute(item, "layers"), "层数未明确");
    if (has_any(requirement, {"做法", "施工方法", "施工方式", "粘贴方法"})) {
        const std::vector<std::string> methods = detail::method_values(item);
        if (!methods.empty()) {
            found.insert(found.end(), methods.begin(), methods.end());
        } else if (!written.methods.empty()) {
            echo(written.methods);
        } else {
            missing.push_back("做法未明确");
        }
    }
    if (has_any(requirement, {"土类别", "土类"})) fill(detail::formatted_attribute(item, "soil_type"), "");
    if (core::contains(requirement, "深")) fill(detail::formatted_attribute(item, "depth"), "");
    if (has_any(requirement, {"运距", "运输距离"})) fill(detail::formatted_attribute(item, "distance"), "");

    found.insert(found.end(), missing.begin(), missing.end());
    const std::vector<std::string> values = core::dedupe(found);
    return requirement + "：" + (values.empty() ? std::string(MISSING_FEATURE_VALUE) : core::join(values, "；"));
}

}  // namespace

namespace detail {

std::string bill_feature_description(const WorkItem& work_item, const Json& characteristics) {
    static const Regex NUMBER_MARK(R"(^\s*(?:\d+[.、)]|[（(]?\d+[）)])\s*)");
    // Catalogues also list the features on one line: "1.部位；2.材料" or
    // "1.名称 2.材质 3.规格". Each is its own requirement; a number mark
    // begins one only where no digit follows it (1.5mm is a size).
    static const Regex FEATURE_BREAK(R"([；;]|\s+(?=\d+[.、)．](?!\d)|[（(]\d+[）)]))");
    std::vector<std::string> requirements;
    const std::string text = core::replace_all(core::as_text(characteristics), "\r", "");
    for (const auto& line : core::split(text, "\n")) {
        for (const auto& piece : FEATURE_BREAK.split(line)) {
            if (core::is_blank(piece)) continue;
            requirements.push_back(core::strip(NUMBER_MARK.sub(piece, "", 1)));
        }
    }
    auto any_requirement = [&](std::initializer_list<std::string_view> words) {
        for (const auto& requirement : requirements) {
            if (core::contains_any(requirement, words)) return true;
        }
        return false;
    };

    std::vector<std::string> lines;
    if (!work_item.location.empty() && !any_requirement({"部位", "位置"})) {
        lines.push_back("施工部位：" + work_item.location);
    }
    const bool thickness_line = any_requirement({"厚"});
    const WrittenFeatures written = written_features(work_item);
    bool echoed_method = false;
    bool sides_taken = false;
    for (const auto& requirement : requirements) {
        lines.push_back(requirement_line(requirement, work_item, thickness_line, written, echoed_method, sides_taken));
    }

    // A way of working that a line already says in the text's words needs
    // no line of its own.
    const std::vector<std::string> methods = method_values(work_item);
    if (!methods.empty() && !echoed_method && !any_requirement({"做法", "方法", "方式"})) {
        lines.push_back("施工方式：" + core::join(methods, "；"));
    }

    if (requirements.empty()) {
        const std::string& material = work_item.material;
        if (!material.empty()) lines.push_back("材料：" + material);
        const std::vector<std::pair<std::string, std::string>> labelled = {
            {core::contains(material, "混凝土") ? "混凝土强度等级" : "强度等级",
             formatted_attribute(work_item, "strength_grade")},
            {"厚度", formatted_attribute(work_item, "thickness")},
            {"规格直径", formatted_attribute(work_item, "diameter")},
            {"层数", formatted_attribute(work_item, "layers")},
        };
        for (const auto& [label, value] : labelled) {
            if (!value.empty()) lines.push_back(label + "：" + value);
        }
        const std::string cement = formatted_attribute(work_item, "cement_content");
        if (core::contains(material, "水泥稳定") && !cement.empty()) {
            static const Regex TRAILING_CEMENT(R"(\s*水泥\Z)");
            lines.push_back("水泥含量：" + TRAILING_CEMENT.sub(cement, ""));
        }
        if (core::contains(work_item.object, "路面") && core::contains(material, "混凝土")) {
            lines.push_back("嵌缝材料：未明确");
        }
    }

    if (lines.empty()) {
        lines.push_back("施工描述：" +
                        (work_item.source_span.empty() ? std::string(MISSING_FEATURE_VALUE) : work_item.source_span));
    }
    return core::join(lines, "\n");
}

}  // namespace detail

}  // namespace yh::pipeline
