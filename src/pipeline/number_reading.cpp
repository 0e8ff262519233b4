#include "pipeline/number_reading.h"

#include <utility>
#include <vector>

#include "core/number_format.h"
#include "core/text.h"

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

}  // namespace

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
