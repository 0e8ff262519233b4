#pragma once
// Quantities entered by the user or imported: exact decimal values, the
// engineering unit table with dimensions and scales, unit conversion, a
// formula evaluator that can run nothing but arithmetic, and auditable
// quantity lines with a fingerprint.
//
// Every refusal is a QuantityError whose message is the reason shown to the
// user. This unit normalisation is the quantity engine's own; the display
// formatting has a different one.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.h"
#include "core/errors.h"
#include "core/json.h"

namespace yh::pipeline {

using Json = core::Json;

class QuantityError : public core::ValueError {
  public:
    using core::ValueError::ValueError;
    std::string name() const override { return "QuantityError"; }
};

struct UnitDimension {
    std::string_view unit;       // normalised unit text
    std::string_view dimension;  // "length", "area", ...
    std::string_view scale;      // exact decimal text: the unit in the dimension's base unit
};

// clang-format off
inline constexpr std::array<UnitDimension, 43> UNIT_DIMENSIONS{{
    {"m", "length", "1"},
    {"米", "length", "1"},
    {"cm", "length", "0.01"},
    {"厘米", "length", "0.01"},
    {"mm", "length", "0.001"},
    {"毫米", "length", "0.001"},
    {"10m", "length", "10"},
    {"100m", "length", "100"},
    {"m2", "area", "1"},
    {"m²", "area", "1"},
    {"平方米", "area", "1"},
    {"cm2", "area", "0.0001"},
    {"cm²", "area", "0.0001"},
    {"10m2", "area", "10"},
    {"10m²", "area", "10"},
    {"100m2", "area", "100"},
    {"100m²", "area", "100"},
    {"m3", "volume", "1"},
    {"m³", "volume", "1"},
    {"立方米", "volume", "1"},
    {"cm3", "volume", "0.000001"},
    {"cm³", "volume", "0.000001"},
    {"10m3", "volume", "10"},
    {"10m³", "volume", "10"},
    {"100m3", "volume", "100"},
    {"100m³", "volume", "100"},
    {"kg", "mass", "1"},
    {"千克", "mass", "1"},
    {"t", "mass", "1000"},
    {"吨", "mass", "1000"},
    {"工日", "labor_day", "1"},
    {"台班", "machine_shift", "1"},
    {"个", "count", "1"},
    {"件", "count", "1"},
    {"套", "count", "1"},
    {"台", "count", "1"},
    {"组", "count", "1"},
    {"根", "count", "1"},
    {"块", "count", "1"},
    {"副", "count", "1"},
    {"10个", "count", "10"},
    {"10台", "count", "10"},
    {"项", "lump_sum", "1"},
}};
// clang-format on

// The table row of a unit already normalised, or nullptr.
const UnitDimension* find_unit(std::string_view normalized_unit);

// The value as text, trimmed, lower-cased, blanks removed, and the whole-text
// aliases "㎡"/"平方"/"m^2" -> "m2", "立方"/"m^3" -> "m3".
std::string normalize_unit(const Json& value);
// The dimension name of a unit; QuantityError for a unit outside the table.
std::string unit_dimension(const Json& unit);
// value * scale(from) / scale(to): 1.5 t is 1500 kg, 250 m2 is 2.5 100m2.
core::Decimal convert_value(const Json& value, const Json& from_unit, const Json& to_unit);
core::Decimal convert_value(const core::Decimal& value, const Json& from_unit, const Json& to_unit);

// A finite decimal from a number or a text; booleans and null are refused.
// A real goes through its shortest text, so 0.1 is exactly 0.1.
core::Decimal to_decimal(const Json& value);

inline constexpr std::size_t MAX_FORMULA_LENGTH = 500;  // characters, after trimming
inline constexpr int MAX_FORMULA_DEPTH = 100;           // nested brackets and operators

// Evaluates an arithmetic formula over named inputs: numbers, input names,
// + - * / **, unary + and -, parentheses, min, max and round. The result is
// not negative. Non-integer powers are refused ("公式计算失败") since no exact
// value exists for them.
core::Decimal evaluate_formula(std::string_view formula, const Json& inputs = Json::object());

// One auditable quantity. `to_dict` writes the decimals as their text
// ("12.5000") and adds the fingerprint last.
struct QuantityLine {
    std::string work_item_id;
    core::Decimal value;
    std::string unit;
    std::string source;
    std::string expression;
    Json inputs = Json::object();
    core::Decimal conversion_factor{1};
    int precision = 4;
    std::string rounding = "ROUND_HALF_UP";
    std::string operator_;  // the map key is "operator"
    std::vector<std::string> evidence;
    std::string version;
    bool overridden = false;
    std::string override_reason;

    Json to_dict() const;
    // Lower-case hex SHA-256 of the canonical JSON of the map without `fingerprint`.
    std::string fingerprint() const;
};

struct QuantityLineArgs {
    Json value;  // number or text; not used when `expression` is given
    std::string unit;
    std::string expression;  // formula over `inputs`
    Json inputs;             // null: none
    std::string source = "user_input";
    long long precision = 4;  // decimal places, 0 to 8
    Json conversion_factor = 1;
    Json evidence = Json::array();  // texts; blank items are dropped
    std::string version;
    std::string operator_;
    bool overridden = false;
    std::string override_reason;
};

// Checks, computes and rounds (half up) a quantity; returns the map form of
// the line with its fingerprint.
Json build_quantity_line(std::string_view work_item_id, const QuantityLineArgs& args);

// The problems of a quantity line map, in a fixed order; empty when sound.
// With `expected_unit`, the line's unit must convert to it.
std::vector<std::string> validate_quantity_line(const Json& line,
                                                const std::optional<std::string>& expected_unit = std::nullopt);

}  // namespace yh::pipeline
