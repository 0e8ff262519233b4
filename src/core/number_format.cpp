/*
 * Turns numbers into text and back through std::to_chars and std::from_chars, which ignore the C
 * locale. real_text lays out the shortest scientific form again as fixed notation, while fmt_g and
 * fmt_fixed print with a given precision. The parsers strip the text, normalise its digits and
 * copy what they accept into a plain ASCII string, which is all that from_chars sees. Rounding
 * also passes through decimal text: the value is printed, rounded as digits and read back.
 */
#include "core/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/text.h"

namespace yh::core {

namespace {

// Python's float() gives up on rounding beyond these decimals: the value is
// already exact (above) or rounds to zero (below).
constexpr int MAX_ROUND_DECIMALS = 323;
// At -308 a value can still round up (1.7e308 goes to 2e308), but at -309 even the largest double,
// about 1.8e308, is under half of 1e309.
constexpr int MIN_ROUND_DECIMALS = -308;

// For non-finite x only: once NaN is ruled out the sign alone decides, so 2.0 would give "inf".
std::string special_text(double x) {
    if (std::isnan(x)) return "nan";
    return x > 0 ? "inf" : "-inf";
}

// Splits the shortest scientific form of a finite x ("-1.2345e+17") into its
// sign, significant digits ("12345") and decimal exponent (17).
struct Scientific {
    bool negative = false;
    std::string digits;
    int exponent = 0;
    std::string text;  // the scientific form itself
};

// x must be finite, because the parsing below relies on an 'e' in the text. Zero gives the digits
// "0" and exponent 0, and -0.0 keeps its sign.
Scientific shortest_scientific(double x) {
    std::array<char, 64> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
    Scientific out;
    out.text.assign(buf.data(), res.ptr);
    std::string_view sv = out.text;
    if (!sv.empty() && sv.front() == '-') {
        out.negative = true;
        sv.remove_prefix(1);
    }
    auto e = sv.find('e');
    std::string_view mantissa = sv.substr(0, e);
    for (char c : mantissa)
        if (c != '.') out.digits.push_back(c);
    std::string_view exp = sv.substr(e + 1);
    // from_chars takes a leading '-' but refuses '+', so "+17" would leave the exponent at 0.
    if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), out.exponent);
    return out;
}

// Reads digits with single underscores allowed between them (Python's
// numeric literal rule), appending the digits to `out`. Returns the number of
// digits read, or -1 when an underscore is misplaced.
int read_digits(std::string_view s, std::size_t& i, std::string& out) {
    int count = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            out.push_back(c);
            ++count;
            ++i;
        } else if (c == '_') {
            // An underscore needs a digit on both sides: "1_000" passes, while "_1", "1_" and
            // "1__0" give -1. Finding no digits at all returns 0, and the caller decides whether
            // that is an error.
            if (count == 0 || i + 1 >= s.size() || s[i + 1] < '0' || s[i + 1] > '9') return -1;
            ++i;
        } else {
            break;
        }
    }
    return count;
}

// Only `a` is folded, so `b` must already be lower case.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Rounding to a multiple of 10^k (k >= 1) on the exact binary value.
double round_to_tens(double x, int k) {
    double ax = std::fabs(x);
    double ip = std::trunc(ax);
    bool frac_nonzero = (ax - ip) != 0.0;  // exact: trunc only clears low bits
    std::array<char, 400> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), ip, std::chars_format::fixed, 0);
    std::string digits(buf.data(), res.ptr);
    // Pads so that at least one digit is kept: 7 with k = 2 becomes "007", split into "0" and
    // "07".
    if (static_cast<int>(digits.size()) < k + 1) digits.insert(0, static_cast<std::size_t>(k + 1) - digits.size(), '0');
    std::size_t keep = digits.size() - static_cast<std::size_t>(k);
    std::string kept = digits.substr(0, keep);
    std::string_view rest = std::string_view(digits).substr(keep);
    int cmp;  // rest (plus fraction) against one half
    if (rest[0] > '5') {
        cmp = 1;
    } else if (rest[0] < '5') {
        cmp = -1;
    } else {
        // With k = 2, 250 is an exact tie and stays at the even 2, giving 200, and 350 goes to
        // 400. The fraction in 250.5 breaks the tie, giving 300.
        cmp = frac_nonzero || rest.find_first_not_of('0', 1) != std::string_view::npos ? 1 : 0;
    }
    bool up = cmp > 0 || (cmp == 0 && (kept.back() - '0') % 2 == 1);
    if (up) {
        std::size_t i = kept.size();
        while (i > 0) {
            --i;
            if (kept[i] == '9') {
                kept[i] = '0';
            } else {
                ++kept[i];
                break;
            }
            // The carry ran through every kept digit, so the number grows by one: 95 with k = 1
            // keeps "9", which turns into "0" and then "10", giving 100.
            if (i == 0) kept.insert(0, 1, '1');
        }
    }
    kept.append(static_cast<std::size_t>(k), '0');
    double r = 0.0;
    auto parsed = std::from_chars(kept.data(), kept.data() + kept.size(), r);
    // from_chars leaves r untouched when out of range, so without this an overflow would come back
    // as 0.
    if (parsed.ec == std::errc::result_out_of_range) r = std::numeric_limits<double>::infinity();
    // Restores the sign even on a zero result: -4 rounded to tens is -0.0.
    return std::copysign(r, x);
}

}  // namespace

namespace detail {

double decimal_to_double(std::string_view s) {
    double v = 0.0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (res.ec != std::errc::result_out_of_range) return v;
    // Out of range: decide between overflow and underflow from the decimal
    // position of the first significant digit.
    bool negative = !s.empty() && s.front() == '-';
    std::size_t i = negative ? 1 : 0;
    // "123.4" gives 2 and "0.00123" gives -3, the exponents that scientific notation would show.
    long long position = 0;  // power of ten of the first significant digit
    bool found = false;
    long long int_digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (!found && s[i] != '0') found = true;
        if (found) ++int_digits;
    }
    if (found) {
        position = int_digits - 1;
    } else if (i < s.size() && s[i] == '.') {
        long long zeros = 0;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            if (s[i] != '0') {
                found = true;
                break;
            }
            ++zeros;
        }
        position = -zeros - 1;
    }
    auto e = s.find_first_of("eE");
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::size_t j = e + 1;
        bool exp_negative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp_negative = s[j++] == '-';
        // Growth stops once the exponent reaches 1e9, so a very long run of digits cannot overflow
        // the long long.
        for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[j] - '0');
        if (exp_negative) exponent = -exponent;
    }
    // Comparing with 0 is enough, since a value out of range lies hundreds of powers of ten away
    // from 1: "1e400" gives 400 and infinity, "0.001e-400" gives -403 and zero.
    double magnitude = found && position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

}  // namespace detail

std::string real_text(double x) {
    if (!std::isfinite(x)) return special_text(x);
    Scientific sci = shortest_scientific(x);
    int e = sci.exponent;
    if (e < -4 || e >= 16) return sci.text;
    const std::string& d = sci.digits;
    std::string out = sci.negative ? "-" : "";
    if (e >= 0) {
        auto int_len = static_cast<std::size_t>(e) + 1;
        // 1500.0 has digits "15" and exponent 3, so two zeros fill the four integer places before
        // ".0". With 12.5 the digits "125" outnumber the two places and are split by the point.
        if (d.size() <= int_len) {
            out += d;
            out.append(int_len - d.size(), '0');
            out += ".0";
        } else {
            out += d.substr(0, int_len);
            out += '.';
            out += d.substr(int_len);
        }
    } else {
        out += "0.";
        // 0.00123 has exponent -3, so two zeros go before "123".
        out.append(static_cast<std::size_t>(-e - 1), '0');
        out += d;
    }
    return out;
}

std::string int_text(long long x) {
    std::array<char, 32> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x);
    return std::string(buf.data(), res.ptr);
}

std::string fmt_g(double x, int precision) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return special_text(x);
    // As in printf, a negative precision means the default of six and zero counts as one.
    if (precision < 0) precision = 6;
    if (precision == 0) precision = 1;
    // Keeps the longest result within the 512-byte buffer.
    if (precision > 400) precision = 400;
    // to_chars(general, p) is specified as printf's %g in the C locale:
    // p significant digits, trailing zeros dropped, exponent of at least two
    // digits ("1e-05", "1e+06").
    std::array<char, 512> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::general, precision);
    return std::string(buf.data(), res.ptr);
}

std::string fmt_fixed(double x, int decimals) {
    if (!std::isfinite(x)) return special_text(x);
    if (decimals < 0) decimals = 0;
    // No double has more than 1074 decimals, so the digits cut off here are zeros.
    if (decimals > 1100) decimals = 1100;
    // 340 bytes cover the sign, the point and the 309 integer digits of the largest double.
    std::string buf(static_cast<std::size_t>(decimals) + 340, '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
    buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
    return buf;
}

// 2.675 to two decimals gives 2.67, because the stored value lies just below the tie, whereas
// 0.125 is an exact tie and gives 0.12.
double round_half_even(double x, int decimals) {
    if (!std::isfinite(x) || x == 0.0) return x;
    if (decimals > MAX_ROUND_DECIMALS) return x;
    if (decimals < MIN_ROUND_DECIMALS) return std::copysign(0.0, x);
    if (decimals < 0) return round_to_tens(x, -decimals);
    // to_chars(fixed, n) rounds the exact binary value, ties to even; reading
    // the text back gives the nearest double, as Python's round() does.
    std::string text = fmt_fixed(x, decimals);
    double r = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), r);
    return r;
}

std::optional<double> parse_real(std::string_view s) {
    std::string text = to_ascii_digits(strip(s));
    std::string_view t = text;
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    if (iequals_ascii(t, "inf") || iequals_ascii(t, "infinity")) {
        double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    if (iequals_ascii(t, "nan")) {
        double nan = std::numeric_limits<double>::quiet_NaN();
        return negative ? -nan : nan;
    }
    // A '+' is dropped because from_chars refuses it.
    std::string clean = negative ? "-" : "";
    std::size_t i = 0;
    int int_digits = read_digits(t, i, clean);
    if (int_digits < 0) return std::nullopt;
    int frac_digits = 0;
    if (i < t.size() && t[i] == '.') {
        clean.push_back('.');
        ++i;
        frac_digits = read_digits(t, i, clean);
        if (frac_digits < 0) return std::nullopt;
    }
    // "5." and ".5" are accepted, but a lone "." or "e5" has no digits and is refused.
    if (int_digits == 0 && frac_digits == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        clean.push_back('e');
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) clean.push_back(t[i++]);
        // Refuses both a missing exponent ("1e") and a misplaced underscore.
        if (read_digits(t, i, clean) <= 0) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    return detail::decimal_to_double(clean);
}

std::optional<long long> parse_int(std::string_view s) {
    std::string text = to_ascii_digits(strip(s));
    std::string_view t = text;
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    std::string clean = negative ? "-" : "";
    std::size_t i = 0;
    // Refuses empty text, a lone sign and anything after the digits, so "12.0" is not a whole
    // number.
    if (read_digits(t, i, clean) <= 0 || i != t.size()) return std::nullopt;
    long long v = 0;
    auto res = std::from_chars(clean.data(), clean.data() + clean.size(), v);
    // A value outside long long is refused, not clamped. The minus sign is part of the parsed
    // text, so the smallest long long can be read too.
    if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) return std::nullopt;
    return v;
}

}  // namespace yh::core
