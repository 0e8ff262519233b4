/*
 * Does decimal arithmetic on a sign, an unbounded integer coefficient and a power of ten, rounded
 * to a fixed number of digits. Parsing and from_parts keep a value exact; the arithmetic works out
 * an exact or sufficiently long coefficient and then normally passes it through fix, which rounds
 * once and enforces the exponent range. Quantize rounds to a requested exponent instead and
 * refuses results that are too wide. Powers of ten come from pow10, which throws past its cap, so
 * operations compare digit counts and magnitudes before they shift. Failures are raised as
 * DecimalError with a condition.
 */
#include "core/decimal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>

#include "core/number_format.h"
#include "core/text.h"

namespace yh::core {

namespace {

using Coefficient = Decimal::Coefficient;
using Condition = DecimalError::Condition;

constexpr int PREC = Decimal::PRECISION;
// Highest exponent a coefficient of PREC digits may carry: its leading digit then stands at
// 10^EMAX.
constexpr long long ETOP = Decimal::EMAX - Decimal::PRECISION + 1;
// Largest power of ten ever built. Every caller bounds its shift by the digit
// counts of its operands first; this is the last line of defence against a
// huge allocation.
constexpr long long MAX_SHIFT = 250'000;
// Exact integer powers are computed only up to this many digits.
constexpr long long MAX_POWER_DIGITS = 100'000;

// Powers below 10^128 come from a table built on first use; larger ones are computed at each call.
Coefficient pow10(long long n) {
    static const std::array<Coefficient, 128> small = [] {
        std::array<Coefficient, 128> table;
        Coefficient value = 1;
        for (auto& entry : table) {
            entry = value;
            value *= 10;
        }
        return table;
    }();
    if (n < 0 || n > MAX_SHIFT) {
        throw DecimalError(Condition::LIMIT, "decimal shift out of range");
    }
    if (n < static_cast<long long>(small.size())) return small[static_cast<std::size_t>(n)];
    return boost::multiprecision::pow(Coefficient(10), static_cast<unsigned>(n));
}

long long digit_count(const Coefficient& c) {
    if (c == 0) return 1;
    // 10^(d-1) <= c < 10^d, and d is one of two values known from the bit length.
    const auto bits = static_cast<long long>(boost::multiprecision::msb(c)) + 1;
    // The factor is log10(2), which gives the lower candidate, and the comparison settles it: 1000
    // has 10 bits, 9 * 0.30103 = 2.7 gives d = 3, and 1000 >= 10^3 raises it to 4.
    long long d = static_cast<long long>(static_cast<double>(bits - 1) * 0.30102999566398120) + 1;
    if (c >= pow10(d)) ++d;
    return d;
}

// Drops the last `drop` digits of `c` (drop >= 1) with the given rounding.
Coefficient round_drop(const Coefficient& c, long long drop, Rounding rounding) {
    const Coefficient divisor = pow10(drop);
    Coefficient quotient;
    Coefficient remainder;
    boost::multiprecision::divide_qr(c, divisor, quotient, remainder);
    if (remainder == 0) return quotient;
    // Twice the remainder against the divisor tells below, at or above a half without fractions.
    // On a tie HALF_EVEN steps up only from an odd quotient: 25 less one digit is 2 and 35 is 4,
    // while HALF_UP gives 3 and 4. The sign is not seen here, so HALF_UP moves away from zero.
    const int half = (remainder * 2).compare(divisor);
    if (half > 0 || (half == 0 && (rounding == Rounding::HALF_UP || boost::multiprecision::bit_test(quotient, 0)))) {
        ++quotient;
    }
    return quotient;
}

// Fits a result into the context: at most PRECISION digits, exponent within
// [ETINY, EMAX] (subnormal results are rounded at ETINY, zeros clamped).
Decimal fix(bool negative, Coefficient c, long long exponent, Rounding rounding = Rounding::HALF_EVEN) {
    if (c == 0) {
        return Decimal::from_parts(negative, 0, std::clamp(exponent, Decimal::ETINY, Decimal::EMAX));
    }
    long long len = digit_count(c);
    // The exponent at which exactly PREC digits remain. With PREC 3, 12345E0 has exp_min 5 + 0 - 3
    // = 2 and becomes 123E2; a coefficient that already fits is returned with its trailing zeros
    // untouched.
    long long exp_min = len + exponent - PREC;
    if (exp_min > ETOP) throw DecimalError(Condition::OVERFLOW, "decimal overflow");
    exp_min = std::max(exp_min, Decimal::ETINY);
    if (exponent >= exp_min) return Decimal::from_parts(negative, std::move(c), exponent);

    long long keep = len + exponent - exp_min;
    if (keep < 0) {
        // Far below the last kept digit: any such value rounds like 1 there.
        c = 1;
        len = 1;
        keep = 0;
    }
    Coefficient rounded = round_drop(c, len - keep, rounding);
    // Rounding up can carry into a new digit: at three digits 9996 gives 1000E1, which is brought
    // back to 100E2. The larger exponent may now pass the top, hence the second overflow check.
    if (digit_count(rounded) > PREC) {
        rounded /= 10;
        ++exp_min;
    }
    if (exp_min > ETOP) throw DecimalError(Condition::OVERFLOW, "decimal overflow");
    return Decimal::from_parts(negative, std::move(rounded), exp_min);
}

// Unpacked copy of a Decimal that add may rescale and overwrite without touching the caller's
// number.
struct Operand {
    bool negative;
    Coefficient c;
    long long e;
};

Decimal add(Operand a, Operand b) {
    const long long exponent = std::min(a.e, b.e);
    if (a.c == 0 && b.c == 0) return fix(a.negative && b.negative, 0, exponent);
    if (a.c == 0 || b.c == 0) {
        // x + 0: x padded toward the smaller exponent, by at most PRECISION+1 digits.
        Operand& x = a.c == 0 ? b : a;
        const long long target = std::max(exponent, x.e - PREC - 1);
        return fix(x.negative, x.c * pow10(x.e - target), target);
    }

    // Align exponents. When one operand lies wholly below the precision of the
    // other, it only matters as a sticky digit: replace it by 10^exp just below.
    Operand* big = a.e < b.e ? &b : &a;
    Operand* small = a.e < b.e ? &a : &b;
    const long long big_len = digit_count(big->c);
    // With PREC 3, 5E10 + 7E0 gives sticky_exp = 10 + (1 - 3 - 2) = 6; the 7 lies below that and
    // becomes 1E6, so the sum is 50001E6 and still rounds as the true one would. Without this step
    // the shift would grow with the gap between the exponents.
    const long long sticky_exp = big->e + std::min(-1LL, big_len - PREC - 2);
    if (digit_count(small->c) + small->e - 1 < sticky_exp) {
        small->c = 1;
        small->e = sticky_exp;
    }
    big->c *= pow10(big->e - small->e);
    big->e = small->e;

    if (a.negative != b.negative) {
        const int cmp = a.c.compare(b.c);
        // Equal magnitudes cancel to a positive zero at the smaller of the original exponents,
        // which was saved before the sticky step could change them.
        if (cmp == 0) return fix(false, 0, exponent);
        const Operand& larger = cmp > 0 ? a : b;
        const Operand& lesser = cmp > 0 ? b : a;
        return fix(larger.negative, larger.c - lesser.c, a.e);
    }
    return fix(a.negative, a.c + b.c, a.e);
}

bool digits_only(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Expects lower-case text with the sign already taken off. A NaN may carry digits, so "nan12" is
// special while "nanx" is left to the syntax check.
bool is_special_text(std::string_view lower) {
    if (lower == "inf" || lower == "infinity") return true;
    if (lower.starts_with("snan"))
        lower.remove_prefix(4);
    else if (lower.starts_with("nan"))
        lower.remove_prefix(3);
    else
        return false;
    return lower.empty() || digits_only(lower);
}

}  // namespace

std::string DecimalError::name() const {
    switch (condition_) {
        case Condition::DIVISION_BY_ZERO:
            return "DivisionByZero";
        case Condition::OVERFLOW:
            return "Overflow";
        case Condition::CONVERSION_SYNTAX:
            return "ConversionSyntax";
        // LIMIT and NOT_FINITE have no name of their own and are reported here too.
        default:
            return "InvalidOperation";
    }
}

// ---- construction --------------------------------------------------------------

Decimal Decimal::from_parts(bool negative, Coefficient coefficient, long long exponent) {
    // Nothing is rounded here: a coefficient longer than PREC digits is stored whole, and a zero
    // may keep a minus sign.
    if (coefficient < 0) throw DecimalError(Condition::INVALID_OPERATION, "negative decimal coefficient");
    if (exponent > MAX_EXPONENT || exponent < -MAX_EXPONENT) {
        throw DecimalError(Condition::LIMIT, "decimal exponent out of range");
    }
    Decimal d;
    d.negative_ = negative;
    d.coefficient_ = std::move(coefficient);
    d.exponent_ = exponent;
    return d;
}

Decimal Decimal::from_integer(const Coefficient& value) {
    return from_parts(value < 0, boost::multiprecision::abs(value), 0);
}

// Splits sign, digits and exponent, then joins both digit runs into one coefficient and lowers the
// exponent by the length of the fraction: "-12.50e3" becomes 1250 with exponent 3 - 2 = 1,
// negative. Trailing zeros survive and no rounding to PREC takes place.
Decimal Decimal::from_text(std::string_view text) {
    const std::string s = to_ascii_digits(strip(text));
    std::string_view rest = s;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (is_special_text(ascii_lower(rest))) {
        throw DecimalError(Condition::NOT_FINITE, "decimal text is not a finite number");
    }
    const auto syntax_error = [] { return DecimalError(Condition::CONVERSION_SYNTAX, "invalid decimal text"); };

    std::size_t i = 0;
    const auto take_digits = [&] {
        const std::size_t start = i;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
        return rest.substr(start, i - start);
    };
    const std::string_view int_part = take_digits();
    std::string_view frac_part;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        frac_part = take_digits();
    }
    if (int_part.empty() && frac_part.empty()) throw syntax_error();

    long long exponent = 0;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
            exp_negative = rest[i] == '-';
            ++i;
        }
        std::string_view exp_digits = take_digits();
        if (exp_digits.empty()) throw syntax_error();
        while (exp_digits.size() > 1 && exp_digits.front() == '0') exp_digits.remove_prefix(1);
        // Seventeen digits stay below 10^17, so the loop below cannot overflow a long long.
        // Leading zeros were removed first so that they do not count.
        if (exp_digits.size() > 17) throw DecimalError(Condition::LIMIT, "decimal exponent out of range");
        for (char ch : exp_digits) exponent = exponent * 10 + (ch - '0');
        if (exp_negative) exponent = -exponent;
    }
    if (i != rest.size()) throw syntax_error();

    std::string digits;
    digits.reserve(int_part.size() + frac_part.size());
    digits.append(int_part).append(frac_part);
    // Leading zeros must go: Boost reads a number text that begins with 0 as octal, and they would
    // count toward the digit limit. Text of zeros alone ends up empty and becomes coefficient 0
    // below, with its exponent kept.
    const std::size_t first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
    if (digits.size() > MAX_TEXT_DIGITS) throw DecimalError(Condition::LIMIT, "decimal text has too many digits");

    exponent -= static_cast<long long>(frac_part.size());
    if (exponent > MAX_EXPONENT || exponent < -MAX_EXPONENT) {
        throw DecimalError(Condition::LIMIT, "decimal exponent out of range");
    }
    return from_parts(negative, digits.empty() ? Coefficient(0) : Coefficient(digits), exponent);
}

std::optional<Decimal> Decimal::try_from_text(std::string_view text) {
    try {
        return from_text(text);
    } catch (const DecimalError&) {
        return std::nullopt;
    }
}

Decimal Decimal::from_real(double value) {
    if (!std::isfinite(value)) throw DecimalError(Condition::NOT_FINITE, "real is not a finite number");
    return from_text(real_text(value));
}

// ---- properties ------------------------------------------------------------------

long long Decimal::digits() const { return digit_count(coefficient_); }

bool Decimal::is_integral() const {
    if (is_zero() || exponent_ >= 0) return true;
    // As many decimal places as digits, or more, means a magnitude below one; leaving here also
    // bounds the power of ten by the length of the coefficient.
    if (-exponent_ >= digits()) return false;
    return coefficient_ % pow10(-exponent_) == 0;
}

std::optional<long long> Decimal::to_integer_truncated() const {
    if (is_zero()) return 0;
    Coefficient magnitude;
    if (exponent_ >= 0) {
        // An adjusted exponent above 18 means at least 10^19, beyond a long long; testing it first
        // avoids building a huge power.
        if (adjusted() > 18) return std::nullopt;
        magnitude = coefficient_ * pow10(exponent_);
    } else {
        if (-exponent_ >= digits()) return 0;
        magnitude = coefficient_ / pow10(-exponent_);
    }
    static const Coefficient largest(std::numeric_limits<long long>::max());
    // The limit applies to the magnitude for both signs, so the lowest long long, -2^63, is also
    // refused.
    if (magnitude > largest) return std::nullopt;
    const auto value = magnitude.convert_to<long long>();
    return negative_ ? -value : value;
}

Decimal Decimal::copy_negate() const {
    Decimal d = *this;
    d.negative_ = !negative_;
    return d;
}

Decimal Decimal::copy_abs() const {
    Decimal d = *this;
    d.negative_ = false;
    return d;
}

// Stricter than compare: 1.0 and 1.00, or 0 and -0, are equal there but differ here.
bool Decimal::same_representation(const Decimal& other) const {
    return negative_ == other.negative_ && exponent_ == other.exponent_ && coefficient_ == other.coefficient_;
}

// ---- arithmetic ------------------------------------------------------------------

Decimal Decimal::operator-() const {
    // Unlike copy_negate this rounds to the context, and a zero of either sign comes out positive.
    const Decimal d = is_zero() ? copy_abs() : copy_negate();
    return fix(d.negative_, d.coefficient_, d.exponent_);
}

Decimal Decimal::plus() const {
    const Decimal d = is_zero() ? copy_abs() : *this;
    return fix(d.negative_, d.coefficient_, d.exponent_);
}

Decimal operator+(const Decimal& a, const Decimal& b) {
    return add({a.negative_, a.coefficient_, a.exponent_}, {b.negative_, b.coefficient_, b.exponent_});
}

Decimal operator-(const Decimal& a, const Decimal& b) {
    return add({a.negative_, a.coefficient_, a.exponent_}, {!b.negative_, b.coefficient_, b.exponent_});
}

Decimal operator*(const Decimal& a, const Decimal& b) {
    const bool negative = a.negative_ != b.negative_;
    const long long exponent = a.exponent_ + b.exponent_;
    if (a.is_zero() || b.is_zero()) return fix(negative, 0, exponent);
    return fix(negative, a.coefficient_ * b.coefficient_, exponent);
}

Decimal operator/(const Decimal& a, const Decimal& b) {
    const bool negative = a.negative_ != b.negative_;
    if (b.is_zero()) {
        if (a.is_zero()) throw DecimalError(Condition::INVALID_OPERATION, "0 / 0");
        throw DecimalError(Condition::DIVISION_BY_ZERO, "x / 0");
    }
    if (a.is_zero()) return fix(negative, 0, a.exponent_ - b.exponent_);

    // Enough quotient digits for correct rounding (PRECISION + 1 or + 2).
    const long long shift = b.digits() - a.digits() + PREC + 1;
    long long exponent = a.exponent_ - b.exponent_ - shift;
    Coefficient quotient;
    Coefficient remainder;
    if (shift >= 0) {
        boost::multiprecision::divide_qr(a.coefficient_ * pow10(shift), b.coefficient_, quotient, remainder);
    } else {
        boost::multiprecision::divide_qr(a.coefficient_, b.coefficient_ * pow10(-shift), quotient, remainder);
    }
    // A last digit 0 or 5 with something still left over is raised to 1 or 6, so fix sees a value
    // just above the tie or the exact figure.
    if (remainder != 0) {
        // Inexact: make sure a trailing 0 or 5 cannot be mistaken for a tie.
        if (quotient % 5 == 0) ++quotient;
    } else {
        // Exact: strip trailing zeros toward the ideal exponent.
        const long long ideal = a.exponent_ - b.exponent_;
        // 6 / 2 thus comes back as 3 and not 3.000, while 1 / 4 stops at 25E-2 because its last
        // digit is no zero.
        while (exponent < ideal && quotient % 10 == 0) {
            quotient /= 10;
            ++exponent;
        }
    }
    return fix(negative, std::move(quotient), exponent);
}

Decimal Decimal::pow(const Decimal& exponent) const {
    if (!exponent.is_integral()) {
        throw DecimalError(Condition::INVALID_OPERATION, "non-integer powers are not supported");
    }
    const auto n = exponent.to_integer_truncated();
    if (!n) throw DecimalError(Condition::LIMIT, "power exponent out of range");
    return pow(*n);
}

Decimal Decimal::pow(long long n) const {
    if (n == 0) {
        if (is_zero()) throw DecimalError(Condition::INVALID_OPERATION, "0 ** 0");
        return Decimal(1);
    }
    // Negated as unsigned, since the lowest long long has no positive counterpart.
    const unsigned long long m = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    const bool negative = negative_ && (m & 1ULL) != 0;
    if (is_zero()) {
        if (n > 0) return from_parts(negative, 0, 0);
        throw DecimalError(Condition::NOT_FINITE, "0 to a negative power is infinite");
    }
    if (!negative_ && compare(Decimal(1)) == 0) {
        // 1 to any power is 1; a positive power keeps the trailing zeros (1.0 ** 2 is 1.00).
        const long long multiplier = n < 0 ? 0 : std::min<long long>(n, PREC);
        const long long exp = std::max<long long>(exponent_ * multiplier, 1 - PREC);
        return from_parts(false, pow10(-exp), exp);
    }

    // Far outside the exponent range the result is known without computing it.
    const long long adj = adjusted();
    // Since |x| >= 10^adj, the power m is at least 10^(adj * m): 100 ** n overflows once 2n passes
    // EMAX. Magnitudes from 0.1 up to but not including 10 have adj -1 or 0 and are left to the
    // exact path.
    if (adj >= 1) {
        const Coefficient low = Coefficient(adj) * m;  // |x^m| >= 10^low
        if (n > 0 && low > EMAX) throw DecimalError(Condition::OVERFLOW, "decimal overflow");
        // The result is at most a tenth of the smallest step 10^ETINY, which rounds to zero.
        if (n < 0 && low >= 1 - ETINY) return from_parts(negative, 0, ETINY);
    } else if (adj <= -2) {
        const Coefficient high = Coefficient(-(adj + 1)) * m;  // |x^m| < 10^-high
        if (n > 0 && high >= 1 - ETINY) return from_parts(negative, 0, ETINY);
        if (n < 0 && high > EMAX) throw DecimalError(Condition::OVERFLOW, "decimal overflow");
    }

    // x = xc * 10^xe with xc free of trailing zeros; x^m = xc^m * 10^(xe*m).
    Coefficient xc = coefficient_;
    long long zeros_stripped = 0;
    // Ends because zero was handled above. Stripping makes 100 ** 3 a matter of exponents alone:
    // xc is 1 and the multiplication is skipped.
    while (xc % 10 == 0) {
        xc /= 10;
        ++zeros_stripped;
    }
    Coefficient c = 1;
    if (xc != 1) {
        // Bounds the length of the exact power by digits times m; it also keeps m small enough for
        // the cast to unsigned below.
        if (m > static_cast<unsigned long long>(MAX_POWER_DIGITS / digit_count(xc))) {
            throw DecimalError(Condition::LIMIT, "power too large to compute exactly");
        }
        c = boost::multiprecision::pow(xc, static_cast<unsigned>(m));
    }
    long long len = digit_count(c);
    // The exponent of x^m may exceed a long long before the range checks below.
    Coefficient e = Coefficient(exponent_ + zeros_stripped) * m;

    if (n > 0) {
        // Back toward the ideal exponent (x's exponent times n), keeping at most
        // PRECISION + 1 digits before the one rounding.
        const Coefficient room = Coefficient(std::max<long long>(0, PREC + 1 - len));
        const Coefficient wanted = Coefficient(zeros_stripped) * m;
        // 10 ** 2 arrives as 1E2 with wanted = 2; given the room it is padded to 100E0, so it
        // prints as 100 and not 1E+2.
        const long long pad = (wanted < room ? wanted : room).convert_to<long long>();
        c *= pow10(pad);
        e -= pad;
        len += pad;
        if (e + len - 1 > EMAX) throw DecimalError(Condition::OVERFLOW, "decimal overflow");
        // Anything this far below the smallest exponent rounds to zero alike.
        if (e < ETINY - len - 2) e = ETINY - len - 2;
        return fix(negative, std::move(c), e.convert_to<long long>());
    }
    const Coefficient adjusted = e + len - 1;
    // 1 / x^m: its adjusted exponent is -adjusted or -adjusted - 1.
    if (-adjusted - 1 > EMAX) throw DecimalError(Condition::OVERFLOW, "decimal overflow");
    if (-adjusted < ETINY - 2) return from_parts(negative, 0, ETINY);
    // The power is still exact here, so the division makes the one rounding.
    return Decimal(1) / from_parts(negative, std::move(c), e.convert_to<long long>());
}

Decimal Decimal::quantize_exponent(long long exponent, Rounding rounding) const {
    if (exponent < ETINY || exponent > EMAX) {
        throw DecimalError(Condition::INVALID_OPERATION, "target exponent out of bounds in quantize");
    }
    if (is_zero()) return fix(negative_, 0, exponent);
    const long long adj = adjusted();
    // adj - exponent + 1 is the number of digits the result needs before rounding. Too many is an
    // error, where fix would drop digits; the test also keeps the padding shift below PREC.
    if (adj > EMAX || adj - exponent + 1 > PREC) {
        throw DecimalError(Condition::INVALID_OPERATION, "quantize result has too many digits");
    }
    Coefficient c;
    if (exponent_ >= exponent) {
        c = coefficient_ * pow10(exponent_ - exponent);
    } else {
        const long long len = digits();
        const long long keep = len + exponent_ - exponent;
        // keep is 0 when the leading digit lies just below the target: 0.5 to exponent 0 gives 0
        // under HALF_EVEN and 1 under HALF_UP. A negative keep lies further down and yields 0 in
        // both modes.
        c = keep < 0 ? round_drop(1, 1, rounding) : round_drop(coefficient_, len - keep, rounding);
    }
    // Checked again because rounding may carry: with PREC 3, 999.5 to exponent 0 becomes 1000 and
    // is refused.
    if (digit_count(c) > PREC || digit_count(c) - 1 + exponent > EMAX) {
        throw DecimalError(Condition::INVALID_OPERATION, "quantize result has too many digits");
    }
    return fix(negative_, std::move(c), exponent);
}

Decimal Decimal::quantize(long long places, Rounding rounding) const {
    // The range is tested before the sign is turned, so extreme values of places are not negated.
    // Two places mean exponent -2, turning 2.345 into 2.34 or, with HALF_UP, 2.35; -1 rounds to
    // tens.
    if (places < -EMAX || places > -ETINY) {
        throw DecimalError(Condition::INVALID_OPERATION, "target exponent out of bounds in quantize");
    }
    return quantize_exponent(-places, rounding);
}

// ---- comparison and text -----------------------------------------------------------

int Decimal::compare(const Decimal& other) const {
    if (is_zero() && other.is_zero()) return 0;
    if (is_zero()) return other.negative_ ? 1 : -1;
    if (other.is_zero()) return negative_ ? -1 : 1;
    if (negative_ != other.negative_) return negative_ ? -1 : 1;
    int magnitude = 0;
    const long long adj = adjusted();
    const long long other_adj = other.adjusted();
    // Different leading positions decide at once, so 1E+9000 against 1 needs no large power of
    // ten.
    if (adj != other_adj) {
        magnitude = adj < other_adj ? -1 : 1;
    } else if (exponent_ >= other.exponent_) {
        // Equal adjusted exponents: the shift is bounded by the digit counts.
        magnitude = (coefficient_ * pow10(exponent_ - other.exponent_)).compare(other.coefficient_);
    } else {
        magnitude = coefficient_.compare(other.coefficient_ * pow10(other.exponent_ - exponent_));
    }
    magnitude = magnitude < 0 ? -1 : (magnitude > 0 ? 1 : 0);
    return negative_ ? -magnitude : magnitude;
}

std::string Decimal::str() const {
    const std::string digits = coefficient_.str();
    const auto len = static_cast<long long>(digits.size());
    const long long leftdigits = exponent_ + len;
    // Plain notation needs an exponent of at most 0 and no more than five zeros between the point
    // and the coefficient: 5E-6 has leftdigits -5 and prints 0.000005, 5E-7 has -6 and prints
    // 5E-7. In scientific form the point follows the first digit, so 12E3 prints 1.2E+4.
    const long long dotplace = (exponent_ <= 0 && leftdigits > -6) ? leftdigits : 1;

    std::string out = negative_ ? "-" : "";
    if (dotplace <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-dotplace), '0');
        out += digits;
    } else if (dotplace >= len) {
        out += digits;
        out.append(static_cast<std::size_t>(dotplace - len), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(dotplace));
        out += '.';
        out.append(digits, static_cast<std::size_t>(dotplace));
    }
    if (leftdigits != dotplace) {
        const long long shown = leftdigits - dotplace;
        out += shown < 0 ? "E-" : "E+";
        out += int_text(shown < 0 ? -shown : shown);
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const Decimal& value) { return out << value.str(); }

}  // namespace yh::core
