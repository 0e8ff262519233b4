/*
 * Converts values between units, reads JSON values as finite decimals, and builds and checks
 * quantity lines. Units are normalised before they are looked up in the table, and a conversion
 * needs two rows of the same dimension. Building a line takes the given value or the formula's
 * result, checks and rounds it, and returns a map whose fingerprint covers the other fields.
 * Validation reads such a map and collects its reasons in a list, where the other functions throw
 * at the first one.
 */
#include "pipeline/quantities.h"

#include <cmath>

#include "core/number_format.h"
#include "core/text.h"

namespace yh::pipeline {

namespace {

using core::Decimal;

// The pointers refer to rows of the constant unit table, so nothing has to be freed; checked_route
// returns a route only when both are set.
struct Route {
    const UnitDimension* from;
    const UnitDimension* to;
};

// Both units known and of one dimension, else the refusal for the pair.
Route checked_route(const Json& from_unit, const Json& to_unit) {
    const Route route{find_unit(normalize_unit(from_unit)), find_unit(normalize_unit(to_unit))};
    const std::string text = core::as_text(from_unit) + " -> " + core::as_text(to_unit);
    // This test must stay ahead of the dimension test, which dereferences both pointers.
    if (route.from == nullptr || route.to == nullptr) throw QuantityError("单位无法换算：" + text);
    if (route.from->dimension != route.to->dimension) throw QuantityError("单位维度不兼容：" + text);
    return route;
}

// Goes through the base unit of the dimension: 500 cm to 10m is 500 * 0.01 / 10 = 0.5.
Decimal converted(const Decimal& value, const Route& route) {
    try {
        return value * Decimal::from_text(route.from->scale) / Decimal::from_text(route.to->scale);
    } catch (const core::DecimalError&) {
        // The scales are powers of ten: only a value at the edge of the exponent range gets here.
        throw QuantityError("工程量必须是有限数字");
    }
}

}  // namespace

const UnitDimension* find_unit(std::string_view normalized_unit) {
    for (const UnitDimension& row : UNIT_DIMENSIONS) {
        if (row.unit == normalized_unit) return &row;
    }
    return nullptr;
}

std::string normalize_unit(const Json& value) {
    // Blanks are removed before the alias tests, so "M ^ 2" becomes "m^2" and then "m2".
    std::string unit = core::replace_all(core::to_lower(core::strip(core::as_text(value))), " ", "");
    if (unit == "㎡" || unit == "平方" || unit == "m^2") return "m2";
    if (unit == "立方" || unit == "m^3") return "m3";
    return unit;
}

std::string unit_dimension(const Json& unit) {
    const UnitDimension* row = find_unit(normalize_unit(unit));
    if (row == nullptr) throw QuantityError("不支持的工程量单位：" + core::as_text(unit));
    return std::string(row->dimension);
}

Decimal convert_value(const Decimal& value, const Json& from_unit, const Json& to_unit) {
    return converted(value, checked_route(from_unit, to_unit));
}

Decimal convert_value(const Json& value, const Json& from_unit, const Json& to_unit) {
    // The units are checked before the value is read, so with both wrong the user sees the unit's
    // refusal.
    const Route route = checked_route(from_unit, to_unit);
    return converted(to_decimal(value), route);
}

Decimal to_decimal(const Json& value) {
    static const std::string NOT_FINITE = "工程量必须是有限数字";
    if (value.is_null() || value.is_boolean()) throw QuantityError(NOT_FINITE);
    // Unsigned integers go to the next branch, because a value above the long long range would not
    // survive a signed read.
    if (value.is_number_integer() && !value.is_number_unsigned()) return Decimal(value.get<long long>());
    if (value.is_number_unsigned()) return Decimal(value.get<unsigned long long>());
    if (value.is_number_float()) {
        const double real = value.get<double>();
        if (!std::isfinite(real)) throw QuantityError(NOT_FINITE);
        return Decimal::from_real(real);
    }
    const std::string text = core::as_text(value);
    try {
        return Decimal::from_text(text);
    } catch (const core::DecimalError& e) {
        // A text that is not finite gets the same refusal as an infinite double; other unreadable
        // text is quoted back.
        if (e.condition() == core::DecimalError::Condition::NOT_FINITE) throw QuantityError(NOT_FINITE);
        throw QuantityError("工程量不是有效数字：" + text);
    }
}

// ---- quantity lines ---------------------------------------------------------------

Json QuantityLine::to_dict() const {
    Json map = Json::object();
    map["work_item_id"] = work_item_id;
    map["value"] = value.str();
    map["unit"] = unit;
    map["source"] = source;
    map["expression"] = expression;
    map["inputs"] = inputs;
    map["conversion_factor"] = conversion_factor.str();
    map["precision"] = precision;
    map["rounding"] = rounding;
    map["operator"] = operator_;
    map["evidence"] = core::to_json_list(evidence);
    map["version"] = version;
    map["overridden"] = overridden;
    map["override_reason"] = override_reason;
    // The digest is taken while the map has no fingerprint key. Adding, renaming or dropping a
    // field above changes the fingerprint of every line.
    const std::string digest = core::json_fingerprint(map);
    map["fingerprint"] = digest;
    return map;
}

std::string QuantityLine::fingerprint() const { return core::get_text(to_dict(), "fingerprint"); }

Json build_quantity_line(std::string_view work_item_id, const QuantityLineArgs& args) {
    if (core::is_blank(work_item_id)) throw QuantityError("工程量必须绑定施工事项");
    if (core::is_blank(args.unit)) throw QuantityError("工程量单位不能为空");

    const Json inputs = args.inputs.is_null() ? Json::object() : args.inputs;
    // A non-empty expression wins and the value is then not read, so it may be null.
    Decimal value = args.expression.empty() ? to_decimal(args.value) : evaluate_formula(args.expression, inputs);
    // The sign is tested before rounding: -0.00001 is refused, although four places would turn it
    // into zero.
    if (value.is_negative()) throw QuantityError("工程量不能为负");

    // The factor is checked and recorded on the line; the value is not multiplied by it here.
    const Decimal factor = to_decimal(args.conversion_factor);
    if (factor <= Decimal(0)) throw QuantityError("换算系数必须大于0");
    // This range check also makes the later narrowing of the precision to int lossless.
    if (args.precision < 0 || args.precision > 8) throw QuantityError("工程量精度必须在0到8位之间");

    try {
        // With precision 4, 2.34565 becomes 2.3457.
        value = value.quantize(args.precision, core::Rounding::HALF_UP);
    } catch (const core::DecimalError&) {
        throw QuantityError("工程量超出" + core::int_text(Decimal::PRECISION) + "位有效数字，无法保留" +
                            core::int_text(args.precision) + "位小数");
    }

    QuantityLine line;
    line.work_item_id = std::string(work_item_id);
    line.value = value;
    line.unit = normalize_unit(args.unit);
    line.source = args.source.empty() ? "user_input" : args.source;
    line.expression = args.expression;
    line.inputs = inputs;
    line.conversion_factor = factor;
    line.precision = static_cast<int>(args.precision);
    line.operator_ = args.operator_;
    // Evidence that is not an array counts as none.
    for (const Json& item : args.evidence.is_array() ? args.evidence : Json::array()) {
        std::string text = core::as_text(item);
        if (!core::is_blank(text)) line.evidence.push_back(std::move(text));
    }
    line.version = args.version;
    line.overridden = args.overridden;
    line.override_reason = args.override_reason;
    return line.to_dict();
}

// The checks do not stop each other, so one line can return several reasons, but a unit gives at
// most one.
std::vector<std::string> validate_quantity_line(const Json& line, const std::optional<std::string>& expected_unit) {
    std::vector<std::string> errors;
    try {
        if (to_decimal(core::get(line, "value")).is_negative()) errors.emplace_back("工程量不能为负");
    } catch (const QuantityError& e) {
        errors.emplace_back(e.what());
    }

    const std::string unit = core::strip(core::get_text(line, "unit"));
    if (unit.empty()) {
        errors.emplace_back("工程量单位不能为空");
    } else {
        try {
            unit_dimension(unit);
            // Only the possible exception matters; the converted 1 is dropped.
            if (expected_unit && !expected_unit->empty()) convert_value(Decimal(1), unit, *expected_unit);
        } catch (const QuantityError& e) {
            errors.emplace_back(e.what());
        }
    }

    // Evidence is demanded only when the source is "default"; other sources pass without it.
    if (core::strip(core::get_text(line, "source")) == "default" && !core::truthy_at(line, "evidence")) {
        errors.emplace_back("默认工程量必须有证据");
    }
    if (core::truthy_at(line, "overridden") && core::is_blank(core::get_text(line, "override_reason"))) {
        errors.emplace_back("人工覆盖工程量必须填写原因");
    }
    return errors;
}

}  // namespace yh::pipeline
