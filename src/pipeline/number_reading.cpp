#include "pipeline/number_reading.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/number_format.h"
#include "core/text.h"
#include "pipeline/lexicon.h"

namespace yh::pipeline::detail {

using core::Regex;

namespace {

// The first value/value2/value3 (and unit/unit2/unit3) group that took part.
std::string first_group(const core::Match& m, const Regex& re, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        if (re.group_index(name) >= 0 && m.matched(name)) return m.str(name);
    }
    return {};
}

// The value of one numeral character, if it is one.
std::optional<long long> numeral_digit(std::string_view ch) {
    static const std::vector<std::pair<std::string_view, long long>> DIGITS = {
        {"零", 0}, {"一", 1}, {"二", 2}, {"两", 2}, {"三", 3}, {"四", 4},
        {"五", 5}, {"六", 6}, {"七", 7}, {"八", 8}, {"九", 9},
    };
    for (const auto& [word, value] : DIGITS) {
        if (word == ch) return value;
    }
    return std::nullopt;
}

// A count of 层 that numbers the storey the work is on: it stands after 第,
// 地下 or 负, or right before a face, a part or a room of the building.
bool names_storey(std::string_view text, const core::Match& m) {
    if (!core::ends_with(m.view(), "层")) return false;
    const std::string_view before = text.substr(0, m.start());
    if (core::ends_with(before, "第") || core::ends_with(before, "地下") || core::ends_with(before, "负")) return true;
    const std::u32string after = core::to_u32(text.substr(m.end()));
    for (const std::u32string& word : place_words().readings()) {
        if (after.compare(0, word.size(), word) != 0) continue;
        const auto entries = place_words().entries_of(word);
        if (std::any_of(entries.begin(), entries.end(), [](const LexiconEntry* e) {
                return e->value == "surface" || e->value == "part" || e->value == "room";
            })) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<LayerCount> read_layer_count(std::string_view text) {
    static const Regex LAYERS(R"((?P<count>\d+|[一二两双三四五六七八九十]+)\s*(?:道|层|遍))");
    for (const core::Match& m : LAYERS.finditer(text)) {
        if (names_storey(text, m)) continue;
        const std::string count = m.str("count");
        std::optional<long long> layers;
        if (core::is_digit_text(count)) {
            layers = core::parse_int(count);
        } else if (core::length(count) == 1) {
            layers = count == "双" ? std::optional<long long>(2) : chinese_number(count);
        } else {
            // 十二层 is twelve layers: longer numerals are read by the numeral rule.
            layers = chinese_number(count);
        }
        if (!layers) return std::nullopt;
        return LayerCount{*layers, m.str()};
    }
    return std::nullopt;
}

std::optional<NumberReading> read_measured_number(const Regex& re, std::string_view text) {
    const auto m = re.search(text);
    if (!m) return std::nullopt;
    const auto value = core::parse_real(first_group(*m, re, {"value", "value2", "value3"}));
    if (!value) return std::nullopt;
    std::string unit = core::to_lower(first_group(*m, re, {"unit", "unit2", "unit3"}));
    if (unit.empty() || unit == "厚" || unit == "毫米") unit = "mm";
    if (unit == "厘米") unit = "cm";
    if (unit == "米") unit = "m";
    if (unit == "公里" || unit == "千米") unit = "km";
    return NumberReading{*value, unit, m->str()};
}

double to_millimetres(const NumberReading& reading) {
    if (reading.unit == "cm") return reading.value * 10.0;
    if (reading.unit == "m") return reading.value * 1000.0;
    return reading.value;
}

// Chinese numerals up to 99 (十, 十二, 二十, 二十五, 五) or digits; none when
// the text cannot be read.
std::optional<long long> chinese_number(std::string_view text) {
    if (core::is_digit_text(text)) return core::parse_int(text);
    if (text == "十") return 10;
    const std::size_t ten = text.find("十");
    if (ten != std::string_view::npos) {
        const std::string_view tens = text.substr(0, ten);
        const std::string_view units = text.substr(ten + std::string_view("十").size());
        const long long unit_value = units.empty() ? 0 : numeral_digit(units).value_or(0);
        if (tens.empty()) return 10 + unit_value;
        return numeral_digit(tens).value_or(0) * 10 + unit_value;
    }
    return numeral_digit(text);
}

// 1.50 -> 1.5, 2.0 -> 2; texts without a point stay as they are.
std::string trim_decimal(std::string text) {
    if (!core::contains(text, ".")) return text;
    text = core::rstrip_chars(text, "0");
    return core::rstrip_chars(text, ".");
}

}  // namespace yh::pipeline::detail
