/*
 * Checks the decimal number type mostly through its written form: operands are parsed from text,
 * an operation runs, and str() is compared, so trailing zeros and the sign of zero count as well
 * as the value. Arithmetic results are rounded to 28 significant digits with ties going to the
 * even digit, whereas quantize refuses a result that needs more digits than that. Failures arrive
 * as DecimalError, and condition_of turns one into its condition so that a single line can check
 * the reason.
 */
#include "core/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace yh::core {
namespace {

using Condition = DecimalError::Condition;

Decimal d(const char* text) { return Decimal::from_text(text); }

// Exceptions of other types pass through and fail the test. If nothing is thrown, the failure is
// recorded before the return, so the LIMIT handed back cannot make a test that expects LIMIT pass.
Condition condition_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const DecimalError& e) {
        return e.condition();
    }
    ADD_FAILURE() << "no DecimalError";
    return Condition::LIMIT;
}

TEST(DecimalText, ParsesAndWritesTheScientificForm) {
    // Trailing zeros are kept, and the plain form is used while the exponent is not positive and
    // the first digit stands no lower than the sixth decimal place. 0.00000123 is 123 with
    // exponent -8, so its first digit is at -8 + 2 = -6 and it stays plain; 0.000000123 starts at
    // -7 and becomes 1.23E-7. 1E+2 has a positive exponent and is not written out as 100.
    // Full-width digits are read like ASCII ones.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"12.50", "12.50"},
        {"-0", "-0"},
        {"  +1.5e3 ", "1.5E+3"},
        {"0.000", "0.000"},
        {".5", "0.5"},
        {"5.", "5"},
        {"007", "7"},
        {"1E+2", "1E+2"},
        {"123", "123"},
        {"-123", "-123"},
        {"123E+3", "1.23E+5"},
        {"123E-10", "1.23E-8"},
        {"-123E-12", "-1.23E-10"},
        {"0.00000123", "0.00000123"},
        {"0.000000123", "1.23E-7"},
        {"0.0000050", "0.0000050"},
        {"5E-7", "5E-7"},
        {"0E-8", "0E-8"},
        {"0E+2", "0E+2"},
        {"0.00", "0.00"},
        {"１２.５", "12.5"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Decimal::from_text(text).str(), expected) << text;
    }
}

TEST(DecimalText, RefusesNonNumbersAndSpecialValues) {
    // The condition tells apart text that names a special value, text that is no number at all,
    // and well-formed numbers whose exponent or digit count is too large.
    const std::vector<std::pair<std::string, Condition>> cases = {
        {"NaN", Condition::NOT_FINITE},
        {"-inf", Condition::NOT_FINITE},
        {"Infinity", Condition::NOT_FINITE},
        {"sNaN12", Condition::NOT_FINITE},
        {"", Condition::CONVERSION_SYNTAX},
        {"abc", Condition::CONVERSION_SYNTAX},
        {"1e", Condition::CONVERSION_SYNTAX},
        {".", Condition::CONVERSION_SYNTAX},
        {"1.2.3", Condition::CONVERSION_SYNTAX},
        {"1_000", Condition::CONVERSION_SYNTAX},
        {"--1", Condition::CONVERSION_SYNTAX},
        {"e5", Condition::CONVERSION_SYNTAX},
        {"1e99999999999999999999", Condition::LIMIT},
        {std::string(5000, '7'), Condition::LIMIT},
    };
    for (const auto& [text, expected] : cases) {
        // Each text goes through both entry points, so the throwing and the optional form must
        // refuse the same input.
        EXPECT_EQ(condition_of([&] { Decimal::from_text(text); }), expected) << text;
        EXPECT_FALSE(Decimal::try_from_text(text).has_value()) << text;
    }
}

TEST(DecimalText, IntegersAndRealsConvertExactly) {
    // The magnitude of this value is one more than the largest long long, so negating it in that
    // type would overflow.
    EXPECT_EQ(Decimal(std::numeric_limits<long long>::min()).str(), "-9223372036854775808");
    EXPECT_EQ(Decimal(18446744073709551615ULL).str(), "18446744073709551615");
    // The result follows the shortest decimal text of the real, not its long binary expansion, so
    // 0.1 stays 0.1 and 1500.0 keeps its one decimal.
    EXPECT_EQ(Decimal::from_real(0.1).str(), "0.1");
    EXPECT_EQ(Decimal::from_real(1500.0).str(), "1500.0");
    EXPECT_EQ(Decimal::from_real(1e16).str(), "1E+16");
    EXPECT_EQ(Decimal::from_real(-0.0).str(), "-0.0");
    EXPECT_EQ(condition_of([] { Decimal::from_real(std::nan("")); }), Condition::NOT_FINITE);
    EXPECT_EQ(condition_of([] { Decimal::from_real(INFINITY); }), Condition::NOT_FINITE);
}

TEST(DecimalArithmetic, FollowsTheGeneralDecimalArithmeticExamples) {
    struct Case {
        char op;
        const char* a;
        const char* b;
        const char* expected;
    };
    // Sums keep the smaller exponent of the two operands, so 12 + 7.00 has two decimals. Products
    // add the exponents, so 1.20 * 3 keeps two. An exact quotient aims at the difference of the
    // exponents: 2.400 / 2.0 gives -3 + 1 = -2, hence 1.20, while 5 / 2 takes the extra digit it
    // needs. On a tie in the 29th digit the last kept digit becomes even: ...678 + 0.5 stays at
    // 678, but ...679 + 0.5 goes to 680.
    const std::vector<Case> cases = {
        {'+', "12", "7.00", "19.00"},
        {'+', "1E+2", "1E+4", "1.01E+4"},
        {'-', "1.3", "1.07", "0.23"},
        {'-', "1.3", "1.30", "0.00"},
        {'-', "1.3", "2.07", "-0.77"},
        {'+', "-0", "0", "0"},
        {'+', "-0", "-0", "-0"},
        {'-', "0", "0.00", "0.00"},
        // Beyond 28 digits: half to even.
        {'+', "1E+28", "1", "1.000000000000000000000000000E+28"},
        {'+', "1234567890123456789012345678", "0.5", "1234567890123456789012345678"},
        {'+', "1234567890123456789012345679", "0.5", "1234567890123456789012345680"},
        {'+', "9999999999999999999999999999", "0.5", "1.000000000000000000000000000E+28"},
        // An operand far below the precision only rounds; nothing of its size is allocated.
        {'+', "1", "1E-999999", "1.000000000000000000000000000"},
        {'*', "1.20", "3", "3.60"},
        {'*', "7", "3", "21"},
        {'*', "0.9", "0.8", "0.72"},
        {'*', "0.9", "-0", "-0.0"},
        {'*', "654321", "654321", "428135971041"},
        {'/', "1", "3", "0.3333333333333333333333333333"},
        {'/', "2", "3", "0.6666666666666666666666666667"},
        {'/', "5", "2", "2.5"},
        {'/', "1", "10", "0.1"},
        {'/', "12", "12", "1"},
        {'/', "8.00", "2", "4.00"},
        {'/', "2.400", "2.0", "1.20"},
        {'/', "1000", "100", "10"},
        {'/', "1000", "1", "1000"},
        {'/', "2.40E+6", "2", "1.20E+6"},
        {'/', "0.00", "1E+2", "0.0000"},
    };
    for (const Case& c : cases) {
        const Decimal a = d(c.a);
        const Decimal b = d(c.b);
        const Decimal r = c.op == '+' ? a + b : c.op == '-' ? a - b : c.op == '*' ? a * b : a / b;
        EXPECT_EQ(r.str(), c.expected) << c.a << ' ' << c.op << ' ' << c.b;
    }
    // The exponents 0, -1 and -1 add up to -2, which is why the product keeps its trailing zero.
    EXPECT_EQ((Decimal(10) * d("2.5") * d("0.3")).str(), "7.50");
}

TEST(DecimalArithmetic, RefusesDivisionByZeroAndOverflow) {
    EXPECT_EQ(condition_of([] { Decimal(1) / Decimal(0); }), Condition::DIVISION_BY_ZERO);
    // Zero divided by zero has no defined value, so it is reported differently from dividing
    // another number by zero.
    EXPECT_EQ(condition_of([] { Decimal(0) / d("-0"); }), Condition::INVALID_OPERATION);
    // The product is 10E+999999, whose first digit stands at 1000000, one past the largest allowed
    // exponent.
    EXPECT_EQ(condition_of([] { d("1E+999999") * Decimal(10); }), Condition::OVERFLOW);
    // Underflow is not an error: the result rounds at the smallest exponent.
    EXPECT_EQ((d("1E-999999") * d("1E-999999")).str(), "0E-1000026");
}

TEST(DecimalArithmetic, NegationAndPlusApplyTheContext) {
    // The minus operator and plus() behave like arithmetic, so a zero result loses its negative
    // sign.
    EXPECT_EQ((-d("0")).str(), "0");
    EXPECT_EQ((-d("-0")).str(), "0");
    EXPECT_EQ(d("-0.00").plus().str(), "0.00");
    EXPECT_EQ((-d("1.50")).str(), "-1.50");
    // Thirty digits are cut to 28: the dropped 90 rounds the final 8 up to 9.
    EXPECT_EQ(d("123456789012345678901234567890").plus().str(), "1.234567890123456789012345679E+29");
    EXPECT_EQ(d("1.50").copy_negate().str(), "-1.50");
}

TEST(DecimalCompare, ComparesValues) {
    EXPECT_EQ(d("-0"), d("0"));
    EXPECT_EQ(d("1.0"), d("1.00"));
    // Equality looks at the value alone; same_representation also tells one trailing zero from
    // two.
    EXPECT_FALSE(d("1.0").same_representation(d("1.00")));
    EXPECT_GT(d("2"), d("1.99"));
    EXPECT_LT(d("-1"), d("-0.5"));
    EXPECT_LT(d("-0.5"), d("0"));
    // Writing this pair out to a common exponent would take about two million digits, so it checks
    // that ordering works at the far ends of the range.
    EXPECT_GT(d("1E+999999"), d("1E-999999"));
    EXPECT_LT(d("-1E+999999"), d("-1E-999999"));
}

TEST(DecimalQuantize, RoundsToPlaces) {
    struct Case {
        const char* value;
        // Counts the digits after the point. A negative count rounds to tens or hundreds: 217 at
        // -2 becomes 2E+2.
        long long places;
        Rounding rounding;
        const char* expected;
    };
    const Rounding up = Rounding::HALF_UP;
    const Rounding even = Rounding::HALF_EVEN;
    // 125 at -1 is a tie between 12 and 13 tens: half up gives 1.3E+2 and half even gives 1.2E+2.
    // A value rounded away to zero keeps the requested exponent and its sign, so 2.17 at -1
    // becomes 0E+1 and -0.1 at 0 becomes -0.
    const std::vector<Case> cases = {
        {"12.5", 4, up, "12.5000"},     {"12.34567", 4, up, "12.3457"},
        {"2.345", 2, up, "2.35"},       {"2.5", 0, up, "3"},
        {"2.5", 0, even, "2"},          {"125", -1, up, "1.3E+2"},
        {"125", -1, even, "1.2E+2"},    {"0.125", 2, up, "0.13"},
        {"0.125", 2, even, "0.12"},     {"2.17", 3, even, "2.170"},
        {"2.17", 1, even, "2.2"},       {"2.17", 0, even, "2"},
        {"2.17", -1, even, "0E+1"},     {"-0.1", 0, even, "-0"},
        {"217", -1, even, "2.2E+2"},    {"217", -2, even, "2E+2"},
        {"0", 8, up, "0E-8"},           {"-0", 4, up, "-0.0000"},
        {"-0.00001", 4, up, "-0.0000"}, {"1E-999999", 2, up, "0.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d(c.value).quantize(c.places, c.rounding).str(), c.expected) << c.value << " @" << c.places;
    }
}

TEST(DecimalQuantize, FailsPastThePrecisionBeforeAllocating) {
    // Exponents are checked first, so these fail at once.
    EXPECT_EQ(condition_of([] { Decimal(1).quantize(100000000); }), Condition::INVALID_OPERATION);
    EXPECT_EQ(condition_of([] { Decimal(1).quantize(-100000000); }), Condition::INVALID_OPERATION);
    // Negating the smallest long long overflows, so this places value has to be refused before it
    // is turned into an exponent.
    EXPECT_EQ(condition_of([] { Decimal(0).quantize(std::numeric_limits<long long>::min()); }),
              Condition::INVALID_OPERATION);
    // Written with exponent 0 this number needs 31 digits, more than the 28 allowed.
    EXPECT_EQ(condition_of([] { d("1E+30").quantize(0); }), Condition::INVALID_OPERATION);
    // One digit before the point and 28 after it make 29, which is too many; 27 places on the next
    // line fill the precision exactly.
    EXPECT_EQ(condition_of([] { Decimal(1).quantize(28); }), Condition::INVALID_OPERATION);
    EXPECT_EQ(Decimal(1).quantize(27).str(), "1.000000000000000000000000000");
    // Rounding up would carry into a 29th digit.
    EXPECT_EQ(condition_of([] { d("9999999999999999999999999999.5").quantize(0); }), Condition::INVALID_OPERATION);
}

TEST(DecimalPower, IntegerPowersAreExactThenRoundedOnce) {
    // Positive powers multiply the exponent as repeated multiplication would: 1.10 has two
    // decimals, so its cube has six and reads 1.331000. Negative powers behave like a division and
    // drop the zeros they do not need, so 1.0 to the -2 is plain 1. A zero base gives plain 0
    // whatever its decimals.
    const std::vector<std::tuple<const char*, long long, const char*>> cases = {
        {"2", 12, "4096"},
        {"2", -12, "0.000244140625"},
        {"2", -3, "0.125"},
        {"1.7", 8, "69.75757441"},
        {"10", 2, "100"},
        {"10", -2, "0.01"},
        {"2.5", 2, "6.25"},
        {"1.0", 2, "1.00"},
        {"1.0", -2, "1"},
        {"-2", 3, "-8"},
        {"-2", 2, "4"},
        {"2.50", 0, "1"},
        {"3", -1, "0.3333333333333333333333333333"},
        {"0.1", 2, "0.01"},
        {"0.00", 2, "0"},
        {"7", 40, "6.366805760909027985741435139E+33"},
        {"100", 3, "1000000"},
        {"1.10", 3, "1.331000"},
        {"-1.0", 5, "-1.00000"},
    };
    for (const auto& [base, exponent, expected] : cases) {
        EXPECT_EQ(d(base).pow(exponent).str(), expected) << base << " ** " << exponent;
    }
    // A decimal exponent is accepted when its value is whole, even if written with decimals; 0.5
    // is refused further down.
    EXPECT_EQ(Decimal(2).pow(d("2.0")).str(), "4");
    EXPECT_EQ(condition_of([] { Decimal(0).pow(0); }), Condition::INVALID_OPERATION);
    // A negative power of zero would be infinite and is reported as such, not as the division by
    // zero that 1 / 0 gives.
    EXPECT_EQ(condition_of([] { Decimal(0).pow(-1); }), Condition::NOT_FINITE);
    EXPECT_EQ(condition_of([] { Decimal(2).pow(d("0.5")); }), Condition::INVALID_OPERATION);
    EXPECT_EQ(condition_of([] { Decimal(10).pow(1000000); }), Condition::OVERFLOW);
    // The exact result is 1E+1200000, beyond the largest exponent of 999999.
    EXPECT_EQ(condition_of([] { d("0.01").pow(-600000); }), Condition::OVERFLOW);
    // The exact result, 1E-1200000, lies below the smallest exponent, -999999 - 27 = -1000026, so
    // it rounds to zero there.
    EXPECT_EQ(d("0.01").pow(600000).str(), "0E-1000026");
    // This lies below -999999 but still above that smallest exponent, so the digit survives. The
    // odd power keeps the minus sign.
    EXPECT_EQ(d("-10").pow(-1000001).str(), "-1E-1000001");
    EXPECT_EQ(d("1E+3").pow(3).str(), "1E+9");
    // The exact power has 41 digits, so it is rounded to 28 and written with 27 decimals, unlike
    // 100 cubed, which fits and stays plain.
    EXPECT_EQ(d("100").pow(20).str(), "1.000000000000000000000000000E+40");
    EXPECT_EQ(condition_of([] { Decimal(7).pow(std::numeric_limits<long long>::min()); }), Condition::LIMIT);
}

TEST(DecimalProperties, IntegralityAndTruncation) {
    // Being whole depends on the value, not on how many decimals are written.
    EXPECT_TRUE(d("2.0").is_integral());
    EXPECT_TRUE(d("1E+3").is_integral());
    EXPECT_TRUE(d("0.00").is_integral());
    EXPECT_FALSE(d("2.5").is_integral());
    EXPECT_FALSE(d("0.05").is_integral());
    EXPECT_EQ(d("12.9").to_integer_truncated(), 12);
    EXPECT_EQ(d("-12.9").to_integer_truncated(), -12);
    EXPECT_EQ(d("0.5").to_integer_truncated(), 0);
    EXPECT_EQ(d("1E+2").to_integer_truncated(), 100);
    // A whole part that does not fit a long long gives no value instead of a wrapped one.
    EXPECT_EQ(d("1E+30").to_integer_truncated(), std::nullopt);
    // Negative zero carries a sign but is not less than zero, so the two questions have different
    // answers.
    EXPECT_TRUE(d("-0").is_signed());
    EXPECT_FALSE(d("-0").is_negative());
    EXPECT_EQ(d("123.45").digits(), 5);
    // The place of the first digit: 12345 with exponent -2 has five digits, so -2 + 4 = 2, the
    // hundreds.
    EXPECT_EQ(d("123.45").adjusted(), 2);
}

}  // namespace
}  // namespace yh::core
