#pragma once
// Numbers as descriptions write them: a measured value with its unit read
// by a pattern, Chinese numerals, and decimals without their idle zeros.

#include <optional>
#include <string>
#include <string_view>

#include "core/regex.h"

namespace yh::pipeline::detail {

// A value a pattern found, its unit in the short form (mm, cm, m, km; a
// bare figure or 厚 is mm) and the text it was read from.
struct NumberReading {
    double value;
    std::string unit;
    std::string source;
};

// The first match of `re` in `text` read from its value/value2/value3 and
// unit/unit2/unit3 groups, or none.
std::optional<NumberReading> read_measured_number(const core::Regex& re, std::string_view text);

// The reading in millimetres.
double to_millimetres(const NumberReading& reading);

// Chinese numerals up to 99 (十, 十二, 二十, 二十五, 五) or digits; none when
// the text cannot be read.
std::optional<long long> chinese_number(std::string_view text);

// The number of layers, coats or passes a text writes first (两遍, 3道,
// 十二层, 双层) and the words it was read from. A storey number (二层楼面,
// 三层卫生间, 第五层, 地下一层) says where the work is, not its layers.
struct LayerCount {
    long long count;
    std::string source;
};
std::optional<LayerCount> read_layer_count(std::string_view text);

// 1.50 -> 1.5, 2.0 -> 2; texts without a point stay as they are.
std::string trim_decimal(std::string text);

}  // namespace yh::pipeline::detail
