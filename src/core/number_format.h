#pragma once
// Number text that never depends on the C locale (Qt sets it from the
// environment, so printf/stod are not used anywhere).
//
//  real_text(x):  the shortest text that reads back to x, fixed notation for
//                 1e-4 <= |x| < 1e16 with ".0" on integral values
//                 (1500.0, 0.40378, -0.0, 1000000000000000.0), otherwise
//                 exponent form with at least two exponent digits (1e+16, 1e-05);
//                 nan, inf, -inf.
//  fmt_g(x):      printf "%g": six significant digits, no trailing zeros
//                 (200.0 -> "200", 0.0001 -> "0.0001", 1e-05 -> "1e-05").
//  round_half_even(x, n): rounding of the exact binary value to n decimals,
//                 an exact tie going to the even digit (Python round()).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yh::core {

std::string real_text(double x);
std::string int_text(long long x);
std::string fmt_g(double x, int precision = 6);
// Fixed notation with n decimals, correctly rounded ("%.nf").
std::string fmt_fixed(double x, int decimals);
double round_half_even(double x, int decimals = 0);

// Reading numbers from text. Leading/trailing white space is ignored and
// Unicode digits count as digits. Nothing else may follow the number.
// parse_real accepts integers, decimals, exponents, "inf"/"nan" (any case).
// As in Python's float()/int(), single underscores may stand between digits.
std::optional<double> parse_real(std::string_view s);
// Whole numbers with an optional sign.
std::optional<long long> parse_int(std::string_view s);

namespace detail {
// Reads an ASCII number already checked against the JSON number grammar
// (optional '-', digits, optional fraction and exponent). Values beyond the
// range of a double become +-inf or +-0.0, as Python's float() does.
double decimal_to_double(std::string_view s);
}  // namespace detail

}  // namespace yh::core
