#pragma once
// JSON values, one serializer with the profiles the program needs, strict
// parsing, deep equality and the non-throwing accessors.
//
// Maps keep insertion order (nlohmann::ordered_json). Integers and reals are
// kept apart: a real stays a real (1.0 is written "1.0").
//
// Reading outside data: use only the accessors below (get, get_text,
// get_real, get_int, get_list, get_map, truthy). Never operator[] on a const
// map, never at() or get<>() on data read from files, the catalogue or the
// network.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace yh::core {

using Json = nlohmann::ordered_json;

// ---- serializing -------------------------------------------------------------

struct DumpOptions {
    bool sort_keys = false;    // keys ordered by code point
    bool ensure_ascii = true;  // every non-ASCII character (and DEL) as \uXXXX, surrogate pairs above U+FFFF
    int indent = -1;           // -1 = one line; >= 0 = pretty with that many blanks per level
    std::string item_separator = ", ";
    std::string key_separator = ": ";
    bool trailing_newline = false;
    // NaN and the infinities are not JSON: write null for them instead of the
    // NaN / Infinity literals (files that strict readers must load again).
    bool nonfinite_as_null = false;
};

// The default profile is the common "json.dumps" form: one line, ", " and ": ",
// ASCII-escaped, insertion order.
std::string dumps(const Json& value, const DumpOptions& options = {});
// Compact: separators "," and ":", non-ASCII kept, insertion order.
std::string dumps_compact(const Json& value, bool ensure_ascii = false);
// Pretty: indent 2, separators "," and ": ", non-ASCII kept, insertion order.
std::string dumps_pretty(const Json& value, bool ensure_ascii = false, bool sort_keys = false);
// Canonical: keys sorted, separators "," and ":", non-ASCII kept.
std::string canonical_json(const Json& value);
// SHA-256 hex of the UTF-8 canonical JSON.
std::string json_fingerprint(const Json& value, bool upper_case = false);

// ---- parsing -----------------------------------------------------------------

class JsonParseError : public ValueError {
public:
    using ValueError::ValueError;
    std::string name() const override { return "JSONDecodeError"; }
};

struct ParseOptions {
    bool allow_bom = false;         // a leading U+FEFF is skipped instead of refused
    bool allow_trailing = false;    // data after the value is ignored instead of refused
    bool allow_nan = true;          // NaN, Infinity, -Infinity literals
};

// Duplicate keys: the later value wins, in the position of the first.
// Throws JsonParseError on malformed text or invalid UTF-8.
Json parse_json(std::string_view text, const ParseOptions& options = {});
// As parse_json, but absent on any failure.
std::optional<Json> try_parse_json(std::string_view text, const ParseOptions& options = {});
// A JSON object from text, or an empty object when the text is not one.
Json parse_object_or_empty(std::string_view text);

// ---- equality ----------------------------------------------------------------

// Deep equality that ignores key order in maps (lists stay ordered) and
// compares numbers by value (1 equals 1.0; true equals 1 as in the
// reference behaviour of dynamic maps).
bool json_equal(const Json& a, const Json& b);

// ---- reading maps without throwing ---------------------------------------------

// The value at `key`, or a shared null when `map` is not an object or lacks it.
const Json& get(const Json& map, std::string_view key);
bool has_key(const Json& map, std::string_view key);
// Python truthiness: null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const Json& value);
bool truthy_at(const Json& map, std::string_view key);
// "As text" of a value: text unchanged, integers as digits, reals per
// real_text, booleans "True"/"False", null as empty; lists and maps as their
// compact JSON (non-ASCII kept).
std::string as_text(const Json& value);
// as_text of the value at key; `fallback` when absent or null.
// NOTE: this is `str(m.get(k, fallback))`, not `str(m.get(k) or "")`: a 0 or
// false value gives "0"/"False". Use get_text_truthy for the `or ""` form.
std::string get_text(const Json& map, std::string_view key, std::string_view fallback = "");
// `str(m.get(k) or fallback)`: any falsy value gives the fallback.
std::string get_text_truthy(const Json& map, std::string_view key, std::string_view fallback = "");
// A real from a number, a boolean (1/0) or a text that reads as a number
// (trimmed); `fallback` otherwise.
double to_real(const Json& value, double fallback = 0.0);
std::optional<double> to_opt_real(const Json& value);
double get_real(const Json& map, std::string_view key, double fallback = 0.0);
std::optional<double> get_opt_real(const Json& map, std::string_view key);
// A whole number from an integer, an integral real, a boolean or a text of
// digits; `fallback` otherwise.
long long to_int(const Json& value, long long fallback = 0);
std::optional<long long> to_opt_int(const Json& value);
long long get_int(const Json& map, std::string_view key, long long fallback = 0);
std::optional<long long> get_opt_int(const Json& map, std::string_view key);
bool get_bool(const Json& map, std::string_view key, bool fallback = false);  // truthy, fallback when absent
// The list / map at key, or a shared empty one when absent or of another type.
const Json& get_list(const Json& map, std::string_view key);
const Json& get_map(const Json& map, std::string_view key);
// A list of texts from a JSON list (non-text items through as_text; nulls skipped).
std::vector<std::string> text_list(const Json& value);
std::vector<std::string> get_text_list(const Json& map, std::string_view key);
Json to_json_list(const std::vector<std::string>& items);

// Shared immutable values.
const Json& json_null();
const Json& json_empty_list();
const Json& json_empty_map();

}  // namespace yh::core
