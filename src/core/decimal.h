#pragma once
// Exact decimal numbers for quantities: sign, an arbitrary-size coefficient
// and a base-ten exponent, following the General Decimal Arithmetic rules.
//
// Values are exact until an operation has to round. Arithmetic works to 28
// significant digits and rounds half to even; quantize rounds half up by
// default (the rule for quantities). Results keep their ideal exponent, so
// trailing zeros carry meaning: 10 * 2.5 * 0.3 is "7.50", 12.5 quantized to
// four places is "12.5000". The text form is the to-scientific-string form
// ("1.3E+2", "0E-8", "-0.0000").
//
// There are no NaNs or infinities: operations that would produce one throw a
// DecimalError whose condition tells why. Exponent and size limits are
// checked before any coefficient is allocated, so a hostile input such as a
// quantize to a hundred million places fails at once.

#include <boost/multiprecision/cpp_int.hpp>
#include <compare>
#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/errors.h"

namespace yh::core {

enum class Rounding { HALF_EVEN, HALF_UP };

class DecimalError : public ValueError {
  public:
    enum class Condition {
        CONVERSION_SYNTAX,  // text that is no decimal number
        NOT_FINITE,         // NaN or an infinity (in text, as a real, or as a result)
        INVALID_OPERATION,  // 0/0, 0**0, a non-integer power, a quantize past the precision
        DIVISION_BY_ZERO,
        OVERFLOW,  // result beyond the largest exponent
        LIMIT,     // input beyond the sizes this type accepts
    };
    DecimalError(Condition condition, const std::string& message) : ValueError(message), condition_(condition) {}
    Condition condition() const { return condition_; }
    std::string name() const override;

  private:
    Condition condition_;
};

class Decimal {
  public:
    // cpp_int without expression templates, so intermediate results are plain values.
    using Coefficient =
        boost::multiprecision::number<boost::multiprecision::cpp_int_backend<>, boost::multiprecision::et_off>;

    static constexpr int PRECISION = 28;
    static constexpr long long EMAX = 999999;
    static constexpr long long EMIN = -999999;
    static constexpr long long ETINY = EMIN - (PRECISION - 1);
    // Significant digits accepted from text (a longer number is refused).
    static constexpr std::size_t MAX_TEXT_DIGITS = 4300;
    // Largest exponent magnitude a value may be built with.
    static constexpr long long MAX_EXPONENT = 1'000'000'000'000'000LL;

    Decimal() = default;  // 0
    template <std::integral T>
    requires(!std::same_as<T, bool>) explicit Decimal(T value) {
        if constexpr (std::is_signed_v<T>) {
            negative_ = value < 0;
            // Through unsigned so the most negative value has a magnitude.
            unsigned long long magnitude =
                negative_ ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
            coefficient_ = magnitude;
        } else {
            coefficient_ = static_cast<unsigned long long>(value);
        }
    }

    // Text: surrounding white space, an optional sign, digits with an optional
    // fraction and an optional exponent ("12.50", "-.5", "1e-3", "2E+4").
    // Unicode decimal digits count as digits. NaN and infinities are refused
    // (NOT_FINITE), anything else that is no number too (CONVERSION_SYNTAX).
    static Decimal from_text(std::string_view text);
    static std::optional<Decimal> try_from_text(std::string_view text);
    // A real through its shortest round-trip text: 0.1 is exactly 0.1, 1500.0 is "1500.0".
    static Decimal from_real(double value);
    static Decimal from_integer(const Coefficient& value);
    // (-1)^negative * coefficient * 10^exponent, exactly.
    static Decimal from_parts(bool negative, Coefficient coefficient, long long exponent);

    bool is_zero() const { return coefficient_ == 0; }
    // The sign bit (also set on -0).
    bool is_signed() const { return negative_; }
    // Below zero (-0 is not).
    bool is_negative() const { return negative_ && !is_zero(); }
    bool is_integral() const;
    const Coefficient& coefficient() const { return coefficient_; }
    long long exponent() const { return exponent_; }
    // Number of digits of the coefficient (1 for zero).
    long long digits() const;
    // Exponent of the most significant digit.
    long long adjusted() const { return exponent_ + digits() - 1; }

    // Context operations: rounded to PRECISION digits, half to even.
    Decimal operator-() const;  // negation; -0 gives 0
    Decimal plus() const;       // unary plus; -0 gives 0
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    // Exact quotients keep the ideal exponent (dividend's minus divisor's) as
    // far as possible; DIVISION_BY_ZERO for x / 0, INVALID_OPERATION for 0 / 0.
    friend Decimal operator/(const Decimal& a, const Decimal& b);

    // Integer powers: computed exactly, then rounded once. A non-integer
    // exponent is refused (INVALID_OPERATION); 0 ** 0 too; 0 to a negative
    // power has no finite value (NOT_FINITE).
    Decimal pow(const Decimal& exponent) const;
    Decimal pow(long long exponent) const;

    // The value with the given exponent, rounded by `rounding`. Fails
    // (INVALID_OPERATION) when the exponent is out of range or the result
    // would need more than PRECISION digits.
    Decimal quantize_exponent(long long exponent, Rounding rounding = Rounding::HALF_EVEN) const;
    // Rounded to `places` decimal places (negative: tens, hundreds, ...).
    Decimal quantize(long long places, Rounding rounding = Rounding::HALF_UP) const;

    // The value truncated toward zero, when it fits a long long.
    std::optional<long long> to_integer_truncated() const;

    Decimal copy_negate() const;
    Decimal copy_abs() const;

    // The to-scientific-string form.
    std::string str() const;

    // Numeric comparison: -1, 0 or 1; 1.0 equals 1.00, -0 equals 0.
    int compare(const Decimal& other) const;
    friend bool operator==(const Decimal& a, const Decimal& b) { return a.compare(b) == 0; }
    friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) { return a.compare(b) <=> 0; }
    // Same sign, coefficient and exponent (1.0 and 1.00 differ).
    bool same_representation(const Decimal& other) const;

  private:
    bool negative_ = false;
    Coefficient coefficient_ = 0;
    long long exponent_ = 0;
};

std::ostream& operator<<(std::ostream& out, const Decimal& value);

}  // namespace yh::core
