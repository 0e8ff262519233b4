/*
 * Pins how numbers become text and back: shortest round-trip text, %g-style and fixed formatting,
 * decimal rounding with ties to even, and strict parsing of reals and integers. Most tests walk a
 * table in one loop and stream the failing input into the message, so a new case is normally just
 * a new row. The tests share nothing but the infinity and NaN constants.
 */
#include "core/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace yh::core {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// NaN equals nothing, itself included, so it is used where the expected result is text or where
// std::isnan does the check.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(RealText, MatchesPythonRepr) {
    struct Case {
        double x;
        const char* text;
    };
    // The rows straddle both switches to exponent form: 9999999999999998.0 and 0.0001 stay
    // positional, 1e16 and 1e-05 do not. Whole values keep ".0" in positional form.
    const Case cases[] = {
        {1500.0, "1500.0"},
        {1e-05, "1e-05"},
        {1.5e-05, "1.5e-05"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {0.40378, "0.40378"},
        {0.0001, "0.0001"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456789012345680.0, "1.2345678901234568e+17"},
        {-2.5, "-2.5"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {NaN, "nan"},
        {INF, "inf"},
        {-INF, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(real_text(c.x), c.text) << c.text;
}

TEST(FmtG, MatchesPrintf) {
    struct Case {
        double x;
        int precision;
        const char* text;
    };
    // Precision counts significant digits, not decimals: 0.000123456789 at 3 gives "0.000123". A
    // precision of 0 acts as 1, so 123.456 becomes "1e+02". The sign of a NaN is dropped.
    const Case cases[] = {
        {200.0, 6, "200"},
        {30.0, 6, "30"},
        {0.05, 6, "0.05"},
        {0.0001, 6, "0.0001"},
        {1e-05, 6, "1e-05"},
        {100000.0, 6, "100000"},
        {1e6, 6, "1e+06"},
        {1234567.0, 6, "1.23457e+06"},
        {3.14159265, 6, "3.14159"},
        {2.5, 6, "2.5"},
        {-0.0, 6, "-0"},
        {1e100, 6, "1e+100"},
        {0.000123456789, 3, "0.000123"},
        {123.456, 0, "1e+02"},
        {NaN, 6, "nan"},
        {-NaN, 6, "nan"},
        {-INF, 6, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_g(c.x, c.precision), c.text) << c.text;
}

TEST(FmtFixed, RoundsExactBinaryValue) {
    EXPECT_EQ(fmt_fixed(2.675, 2), "2.67");  // 2.67499999...
    // 0.125 is exact in binary, so this is a true tie and goes to the even digit 2.
    EXPECT_EQ(fmt_fixed(0.125, 2), "0.12");
    EXPECT_EQ(fmt_fixed(1.0, 3), "1.000");
    EXPECT_EQ(fmt_fixed(-0.001, 2), "-0.00");
    EXPECT_EQ(fmt_fixed(1e20, 1), "100000000000000000000.0");
}

TEST(RoundHalfEven, MatchesPythonRound) {
    struct Case {
        double x;
        int n;
        double expected;
    };
    // A negative n rounds left of the point: at -1, 25.0 ties and goes to the even ten, 20, while
    // 25.5 is past the tie and gives 30. Extreme n must not break the scaling: 400 returns x
    // unchanged and -400 gives zero.
    const Case cases[] = {
        {0.125, 2, 0.12},     {0.375, 2, 0.38},     {2.675, 2, 2.67},
        {0.5, 0, 0.0},        {1.5, 0, 2.0},        {2.5, 0, 2.0},
        {-2.5, 0, -2.0},      {0.1235, 3, 0.123},   {1.0005, 3, 1.0},
        {123.4567, 1, 123.5}, {15.0, -1, 20.0},     {25.0, -1, 20.0},
        {25.5, -1, 30.0},     {5.0, -1, 0.0},       {6.0, -1, 10.0},
        {999.0, -1, 1000.0},  {1234.0, -2, 1200.0}, {12345.678, 400, 12345.678},
        {1.5, -400, 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_half_even(c.x, c.n), c.expected) << c.x << " " << c.n;
    // -0.0 == 0.0 holds, so an equality check would miss a lost sign; the sign bit is tested
    // instead.
    EXPECT_TRUE(std::signbit(round_half_even(-0.001, 2)));
    EXPECT_TRUE(std::signbit(round_half_even(-4.0, -1)));
    EXPECT_TRUE(std::isnan(round_half_even(NaN, 2)));
    EXPECT_EQ(round_half_even(INF, 2), INF);
}

TEST(ParseReal, AcceptsPythonFloatForms) {
    struct Case {
        const char* text;
        double value;
    };
    // Overflow and underflow are not failures: "1e400" parses to infinity and "1e-400" to zero.
    const Case cases[] = {
        {"1", 1.0},
        {"  -2.5\t", -2.5},
        {"+3.", 3.0},
        {".5", 0.5},
        {"1e3", 1000.0},
        {"1E-2", 0.01},
        {"1_000.5", 1000.5},
        {"\u3000 4.5 \u00a0", 4.5},
        {"\uff11\uff12", 12.0},
        {"1e400", INF},
        {"-1e400", -INF},
        {"1e-400", 0.0},
        {"Infinity", INF},
        {"-inf", -INF},
    };
    for (const auto& c : cases) {
        auto v = parse_real(c.text);
        // Stops the test before an empty optional is dereferenced.
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    // The fallback 0.0 is not NaN, so a refused parse fails here as well.
    EXPECT_TRUE(std::isnan(parse_real("NaN").value_or(0.0)));
    // An underscore needs a digit on both sides. Hexadecimal and "nan(1)", which C's strtod takes,
    // are refused.
    for (const char* bad : {"", " ", "abc", "1.2.3", "1e", "e5", ".", "-", "1_", "_1", "1__0", "1 2", "12abc", "0x10",
                            "1,5", "infinit", "nan(1)"})
        EXPECT_FALSE(parse_real(bad).has_value()) << bad;
}

TEST(ParseInt, AcceptsWholeNumbersOnly) {
    EXPECT_EQ(parse_int("42"), 42);
    EXPECT_EQ(parse_int(" -7 "), -7);
    EXPECT_EQ(parse_int("+007"), 7);
    EXPECT_EQ(parse_int("1_000"), 1000);
    EXPECT_EQ(parse_int("\uff13"), 3);
    EXPECT_EQ(parse_int("9223372036854775807"), 9223372036854775807LL);
    // "1.0" and "1e3" have whole values but not integer form. One past the 64-bit maximum is
    // refused, not wrapped or clamped.
    for (const char* bad : {"", "-", "1.0", "1e3", "9223372036854775808", "12a", "1 2", "_1"})
        EXPECT_FALSE(parse_int(bad).has_value()) << bad;
}

TEST(IntText, WritesDigits) {
    EXPECT_EQ(int_text(0), "0");
    EXPECT_EQ(int_text(-1234567890123LL), "-1234567890123");
}

}  // namespace
}  // namespace yh::core
