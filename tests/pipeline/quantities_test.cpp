/*
 * Pins down quantity handling from raw input to finished line: unit names and conversion, exact
 * decimal parsing, a formula evaluator limited to arithmetic, and the building and validating of
 * quantity lines. Expected numbers are compared as decimal text, so trailing zeros and exponents
 * count as well as the value. Parsing, conversion, evaluation and building refuse bad input by
 * throwing QuantityError, and the tests compare its exact message; validation instead returns a
 * list of messages. A built line takes its number from a plain value or from a formula, rounds it
 * and seals the fields with a fingerprint.
 */
#include "pipeline/quantities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/json.h"
#include "core/text.h"

namespace yh::pipeline {
namespace {

using core::Decimal;

// The message of the QuantityError the action throws ("" when none).
std::string refusal(const std::function<void()>& action) {
    // Only QuantityError is caught; another exception type escapes and fails the calling test
    // instead of passing for a refusal.
    try {
        action();
    } catch (const QuantityError& e) {
        return e.what();
    }
    return "";
}

TEST(QuantityUnits, NormalisesAndLooksUpUnits) {
    // Case, blanks and spelling variants fold into one short name. Normalising does not judge:
    // null becomes an empty string and a name without an alias, such as 平方米, comes back unchanged.
    const std::vector<std::pair<Json, std::string>> cases = {
        {" M2 ", "m2"}, {"㎡", "m2"},      {"平方", "m2"}, {"立方", "m3"}, {"M^3", "m3"},
        {"m^2", "m2"},  {"10 m3", "10m3"}, {"T", "t"},     {nullptr, ""},  {"平方米", "平方米"},
    };
    for (const auto& [unit, expected] : cases) EXPECT_EQ(normalize_unit(unit), expected) << unit.dump();

    // The multiplier in front of a unit does not affect its dimension, so 100m² is still an area.
    // Unlike normalising, this lookup throws for a unit it does not know.
    EXPECT_EQ(unit_dimension("100m²"), "area");
    EXPECT_EQ(unit_dimension("台班"), "machine_shift");
    EXPECT_EQ(unit_dimension(" KG"), "mass");
    EXPECT_EQ(refusal([] { unit_dimension("樘"); }), "不支持的工程量单位：樘");
}

TEST(QuantityUnits, ConvertsExactly) {
    struct Case {
        Json value;
        const char* from;
        const char* to;
        const char* expected;
    };
    // A multiplier in the unit scales the value: 250 m2 is 2.5 of 100m2, and 3 of 10m3 is 30 m3.
    // The digits after the point follow from the decimal arithmetic, which is why 1.5 t gives
    // 1500.0 and not 1500.
    const std::vector<Case> cases = {
        {1.5, "t", "kg", "1500.0"}, {250, "m2", "100m2", "2.5"},    {1, "mm", "m", "0.001"},
        {3, "10m3", "立方", "30"},  {10000, "cm2", "m2", "1.0000"}, {"0.1", "吨", "千克", "100.0"},
        {7, "10个", "个", "70"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convert_value(c.value, c.from, c.to).str(), c.expected) << c.from << " -> " << c.to;
    }
    // 5E+2 is 500 held as one digit with exponent 2. The text is compared, so a change that yields
    // plain 500 fails here though the value is equal.
    EXPECT_EQ(convert_value(Decimal(5), "m", "厘米").str(), "5E+2");
    EXPECT_EQ(refusal([] { convert_value(1, "m2", "m3"); }), "单位维度不兼容：m2 -> m3");
    // The units are judged before the value.
    EXPECT_EQ(refusal([] { convert_value("abc", "樘", "m2"); }), "单位无法换算：樘 -> m2");
    // Equal units are no shortcut: the value is still parsed, and refused when it is not a number.
    EXPECT_EQ(refusal([] { convert_value("abc", "m2", "m2"); }), "工程量不是有效数字：abc");
}

TEST(QuantityDecimal, ConvertsNumbersAndTexts) {
    // A double must arrive as its short decimal text. Taking its binary value digit by digit would
    // give 0.1000000000000000055... and spoil exact sums later.
    EXPECT_EQ(to_decimal(0.1).str(), "0.1");
    EXPECT_EQ(to_decimal(12).str(), "12");
    EXPECT_EQ(to_decimal(" 12.50 ").str(), "12.50");
    // The largest unsigned 64-bit integer fits neither a signed 64-bit integer nor a double
    // exactly, so a detour through either would change it.
    EXPECT_EQ(to_decimal(18446744073709551615ULL).str(), "18446744073709551615");
    // Two refusals are kept apart: text that cannot be parsed is quoted back, while booleans,
    // null, NaN and infinities are called not finite. In particular, true does not count as 1.
    const std::vector<std::pair<Json, std::string>> refused = {
        {true, "工程量必须是有限数字"},        {nullptr, "工程量必须是有限数字"},  {"nan", "工程量必须是有限数字"},
        {"-Infinity", "工程量必须是有限数字"}, {INFINITY, "工程量必须是有限数字"}, {"abc", "工程量不是有效数字：abc"},
        {"12 m", "工程量不是有效数字：12 m"},
    };
    for (const auto& [value, expected] : refused) {
        EXPECT_EQ(refusal([&] { to_decimal(value); }), expected) << value.dump();
    }
}

// Shared by the accepting and the refusing table, so expected holds a result in one and a message
// in the other.
struct FormulaCase {
    std::string formula;
    Json inputs;
    std::string expected;  // the decimal text, or the refusal
};

TEST(QuantityFormula, EvaluatesArithmeticExactly) {
    // Power binds tighter than a leading minus and groups from the right: -2**2 + 5 is -4 + 5 = 1,
    // and 2**3**2 / 64 is 512 / 64 = 8. Rounding goes half up to two places by default; a
    // fractional place count is cut, so 1.9 means one place and 7.777 becomes 7.8. Among equal
    // arguments min returns the first, hence 2.0. The last formula has 2 + 249 * 2 = 500
    // characters, the longest allowed.
    const std::vector<FormulaCase> cases = {
        {"L*W*T", {{"L", 10}, {"W", 2.5}, {"T", 0.3}}, "7.50"},
        {"0.1 + 0.2", {}, "0.3"},
        {"2**12", {}, "4096"},
        {"2**-12", {}, "0.000244140625"},
        {"-2**2 + 5", {}, "1"},
        {"2**3**2 / 64", {}, "8"},
        {"round(2.345)", {}, "2.35"},
        {"round(2.5, 0)", {}, "3"},
        {"round(125, -1)", {}, "1.3E+2"},
        {"round(7.777, 1.9)", {}, "7.8"},
        {"max(1, 3, 2)", {}, "3"},
        {"min(2.0, 2, 3)", {}, "2.0"},
        {"(min)(4, 5)", {}, "4"},
        {"-0", {}, "0"},
        {"1_000 * 2 + 0x10", {}, "2016"},
        {"长 * 宽", {{"长", 2}, {"宽", "3.5"}}, "7.0"},
        {"a * 2", {{"a", "1E+2"}}, "2E+2"},
        {"(1 +\n 2) # comment", {}, "3"},
        {std::string(50, '(') + "1" + std::string(50, ')'), {}, "1"},
        {"10" + core::repeat("+0", 249), {}, "10"},
    };
    for (const FormulaCase& c : cases) {
        std::string actual;
        // A refusal becomes text, so an unexpected one shows its reason in the failure and the
        // remaining cases still run.
        try {
            actual = evaluate_formula(c.formula, c.inputs).str();
        } catch (const QuantityError& e) {
            actual = std::string("error: ") + e.what();
        }
        EXPECT_EQ(actual, c.expected) << c.formula;
    }
}

TEST(QuantityFormula, RefusesEverythingButArithmetic) {
    const std::string unsupported = "公式包含不支持的语法：";
    // The order of checks decides the message. Length comes before syntax, so 501 open brackets
    // are reported as too long; nesting that is too deep counts as invalid syntax. The exponent
    // limit lies at 12 either way and applies to the computed exponent, so 2**(0-13) is refused
    // too. Inputs are converted even if the formula does not use them. The names after the
    // unsupported-syntax prefix are node names from Python's ast module.
    const std::vector<FormulaCase> cases = {
        {"", {}, "工程量计算式不能为空且长度不能超过500字符"},
        {"   ", {}, "工程量计算式不能为空且长度不能超过500字符"},
        {"1" + core::repeat("+0", 250), {}, "工程量计算式不能为空且长度不能超过500字符"},
        {std::string(501, '('), {}, "工程量计算式不能为空且长度不能超过500字符"},
        {"1+", {}, "工程量计算式语法无效"},
        {"(1", {}, "工程量计算式语法无效"},
        {"1 2", {}, "工程量计算式语法无效"},
        {"012", {}, "工程量计算式语法无效"},
        {"1__0", {}, "工程量计算式语法无效"},
        {"2x", {}, "工程量计算式语法无效"},
        {"1 × 2", {}, "工程量计算式语法无效"},
        {"min(a=1, 2)", {}, "工程量计算式语法无效"},
        {std::string(150, '(') + "1" + std::string(150, ')'), {}, "工程量计算式语法无效"},
        {std::string(200, '-') + "1", {}, "工程量计算式语法无效"},
        {"1/0", {}, "公式计算失败"},
        {"0/0", {}, "公式计算失败"},
        {"2**0.5", {}, "公式计算失败"},
        {"round(1, 100000000)", {}, "公式计算失败"},
        {"round(1E+30, 0)", {}, "公式计算失败"},
        {"0**-1", {}, "工程量必须是有限数字"},
        {"1e400", {}, "工程量必须是有限数字"},
        {"2**13", {}, "公式指数过大"},
        {"2**(0-13)", {}, "公式指数过大"},
        {"1-2", {}, "工程量计算结果不能为负"},
        {"a+1", {}, "公式缺少参数：a"},
        {"1", {{"unused", "abc"}}, "工程量不是有效数字：abc"},
        {"1<2", {}, unsupported + "Compare"},
        {"1 and 2", {}, unsupported + "BoolOp"},
        {"1 if 1 else 2", {}, unsupported + "IfExp"},
        {"x[0]", {{"x", 1}}, unsupported + "Subscript"},
        {"x.real", {{"x", 1}}, unsupported + "Attribute"},
        {"(1, 2)", {}, unsupported + "Tuple"},
        {"[1]", {}, unsupported + "List"},
        {"{1: 2}", {}, unsupported + "Dict"},
        {"lambda: 1", {}, unsupported + "Lambda"},
        {"min(*[1])", {}, unsupported + "Starred"},
        {"max(x for x in [1])", {}, unsupported + "GeneratorExp"},
        {"f'{1}'", {}, unsupported + "JoinedStr"},
        {"'12'", {}, "公式只允许数字常量"},
        {"True + 1", {}, "公式只允许数字常量"},
        {"None", {}, "公式只允许数字常量"},
        {"1j", {}, "公式只允许数字常量"},
        {"7//2", {}, "公式包含不支持的运算"},
        {"7 % 2", {}, "公式包含不支持的运算"},
        {"1 << 2", {}, "公式包含不支持的运算"},
        {"~1", {}, "公式包含不支持的一元运算"},
        {"not 1", {}, "公式包含不支持的一元运算"},
        {"abs(1)", {}, "公式只支持 min、max、round"},
        {"__import__('os')", {}, "公式只支持 min、max、round"},
        {"round(1, ndigits=2)", {}, "公式只支持 min、max、round"},
        {"min()", {}, "min/max 至少需要一个参数"},
        {"round()", {}, "round 需要一个或两个参数"},
        {"round(1, 2, 3)", {}, "round 需要一个或两个参数"},
    };
    for (const FormulaCase& c : cases) {
        std::string actual;
        try {
            // The prefix keeps a formula that was wrongly accepted from being mistaken for a
            // message.
            actual = "value " + evaluate_formula(c.formula, c.inputs).str();
        } catch (const QuantityError& e) {
            actual = e.what();
        }
        EXPECT_EQ(actual, c.expected) << c.formula;
    }
}

TEST(QuantityLineTest, BuildsRoundedLinesWithAStableFingerprint) {
    QuantityLineArgs args;
    args.value = 12.5;
    args.unit = " M2 ";
    args.operator_ = "张工";
    // Blank and null entries are dropped, which leaves one piece of evidence in the line.
    args.evidence = {"图纸第3页", "  ", nullptr};
    const Json line = build_quantity_line("W1", args);

    // The order matters too, since the vectors are compared element by element; the fingerprint
    // comes last.
    const std::vector<std::string> keys = {
        "work_item_id",      "value",           "unit",       "source",   "expression", "inputs",
        "conversion_factor", "precision",       "rounding",   "operator", "evidence",   "version",
        "overridden",        "override_reason", "fingerprint"};
    std::vector<std::string> actual_keys;
    for (const auto& item : line.items()) actual_keys.push_back(item.key());
    EXPECT_EQ(actual_keys, keys);
    // Values are stored as text with the default four decimal places, so 12.5 is padded to
    // 12.5000.
    EXPECT_EQ(line.at("value"), "12.5000");
    EXPECT_EQ(line.at("unit"), "m2");
    EXPECT_EQ(line.at("source"), "user_input");
    EXPECT_EQ(line.at("conversion_factor"), "1");
    EXPECT_EQ(line.at("evidence"), Json::array({"图纸第3页"}));

    // Lower-case hex SHA-256 of the canonical JSON (sorted keys, no blanks,
    // Chinese unescaped) of the map without its fingerprint.
    EXPECT_EQ(line.at("fingerprint"), "9c2b1c7c6fb4146c6f4a90d2d1f17a6b9ec4dd808e81f4973b4ff2a3d90bf9c6");
    // Building again from the same arguments must give an identical line, so nothing that varies
    // between calls, such as a clock time, may enter it.
    EXPECT_EQ(build_quantity_line("W1", args), line);
    args.version = "2025";
    EXPECT_NE(build_quantity_line("W1", args)["fingerprint"], line.at("fingerprint"));
    EXPECT_NE(build_quantity_line("W2", QuantityLineArgs{args})["fingerprint"], line.at("fingerprint"));
}

TEST(QuantityLineTest, ComputesFormulasAndRoundsHalfUp) {
    QuantityLineArgs args;
    args.unit = "m3";
    args.expression = "L*W*T";
    args.inputs = {{"L", 10}, {"W", 2.5}, {"T", 0.3}};
    args.precision = 2;
    args.conversion_factor = "0.5";
    const Json line = build_quantity_line("W1", args);
    // 10 * 2.5 * 0.3 = 7.50. The conversion factor is recorded in the line but not multiplied in;
    // otherwise this would be 3.75.
    EXPECT_EQ(line.at("value"), "7.50");
    EXPECT_EQ(line.at("expression"), "L*W*T");
    EXPECT_EQ(line.at("inputs"), args.inputs);
    EXPECT_EQ(line.at("conversion_factor"), "0.5");

    QuantityLineArgs plain;
    plain.unit = "m2";
    plain.value = 12.34567;
    // Four places by default: 12.34567 goes up to 12.3457. With precision 0 below, the tie 2.5
    // goes to 3, where rounding half to even would give 2.
    EXPECT_EQ(build_quantity_line("W1", plain)["value"], "12.3457");
    plain.precision = 0;
    plain.value = "2.5";
    EXPECT_EQ(build_quantity_line("W1", plain)["value"], "3");
}

TEST(QuantityLineTest, RefusesUnsoundLines) {
    struct Case {
        std::string work_item_id;
        std::function<void(QuantityLineArgs&)> change;
        std::string expected;
    };
    // The formula case also has the value 1 set, so its refusal shows that an expression takes
    // precedence over a value. In the last case 1E+30 needs 31 digits before the point and 4 after
    // it, 35 in all, more than the 28 available.
    const std::vector<Case> cases = {
        {" ", [](QuantityLineArgs&) {}, "工程量必须绑定施工事项"},
        {"W1", [](QuantityLineArgs& a) { a.unit = " "; }, "工程量单位不能为空"},
        {"W1", [](QuantityLineArgs& a) { a.value = -1; }, "工程量不能为负"},
        {"W1", [](QuantityLineArgs& a) { a.value = nullptr; }, "工程量必须是有限数字"},
        {"W1", [](QuantityLineArgs& a) { a.expression = "1-2"; }, "工程量计算结果不能为负"},
        {"W1", [](QuantityLineArgs& a) { a.conversion_factor = 0; }, "换算系数必须大于0"},
        {"W1", [](QuantityLineArgs& a) { a.precision = 9; }, "工程量精度必须在0到8位之间"},
        {"W1", [](QuantityLineArgs& a) { a.precision = -1; }, "工程量精度必须在0到8位之间"},
        {"W1", [](QuantityLineArgs& a) { a.value = "1E+30"; }, "工程量超出28位有效数字，无法保留4位小数"},
    };
    for (const Case& c : cases) {
        // Each case starts from fresh, valid arguments, so only its own change can cause the
        // refusal.
        QuantityLineArgs args;
        args.value = 1;
        args.unit = "m2";
        c.change(args);
        EXPECT_EQ(refusal([&] { build_quantity_line(c.work_item_id, args); }), c.expected);
    }
}

TEST(QuantityLineTest, ValidatesLines) {
    QuantityLineArgs args;
    args.value = 3;
    args.unit = "m2";
    const Json sound = build_quantity_line("W1", args);
    EXPECT_TRUE(validate_quantity_line(sound).empty());
    // The requested unit need not equal the line's unit; sharing its dimension is enough, and m2
    // and 100m2 are both areas.
    EXPECT_TRUE(validate_quantity_line(sound, "100m2").empty());

    // Works on a copy, so sound stays valid for the following checks. The copy keeps the old
    // fingerprint, and the validator does not report that.
    const auto with = [&](const Json& changes) {
        Json line = sound;
        for (const auto& item : changes.items()) line[item.key()] = item.value();
        return line;
    };
    using Errors = std::vector<std::string>;
    EXPECT_EQ(validate_quantity_line(with({{"unit", "樘"}})), Errors{"不支持的工程量单位：樘"});
    EXPECT_EQ(validate_quantity_line(sound, "m3"), Errors{"单位维度不兼容：m2 -> m3"});
    EXPECT_EQ(validate_quantity_line(with({{"value", "abc"}})), Errors{"工程量不是有效数字：abc"});
    EXPECT_EQ(validate_quantity_line(with({{"source", " default "}, {"evidence", {"图纸"}}})), Errors{});
    // Validation does not stop at the first problem: four broken rules give four messages, in this
    // order. An empty unit is reported once, as empty and not also as unsupported, and a blank
    // override reason counts as none.
    EXPECT_EQ(
        validate_quantity_line(with(
            {{"value", "-1"}, {"unit", ""}, {"source", "default"}, {"overridden", true}, {"override_reason", " "}})),
        (Errors{"工程量不能为负", "工程量单位不能为空", "默认工程量必须有证据", "人工覆盖工程量必须填写原因"}));
}

}  // namespace
}  // namespace yh::pipeline
