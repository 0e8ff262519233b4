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

#include <functional>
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

// ---- room for members ----------------------------------------------------------
//
// The ordered map keeps its members in a vector whose elements (a key that
// cannot be moved, and its value) are copied, not moved, when the vector
// grows: every growth copies each member deeply. A map that gets many
// members, or members after large ones, is given its room first.

// Makes room for `count` members in all (a map only; the members already
// there are copied once).
void reserve_members(Json& map, std::size_t count);
// A copy of a map with room for `extra` members more (anything else: a plain copy).
Json copy_with_room(const Json& value, std::size_t extra);

// ---- parsing -----------------------------------------------------------------

class JsonParseError : public ValueError {
  public:
    using ValueError::ValueError;
    std::string name() const override { return "JSONDecodeError"; }
};

struct ParseOptions {
    bool allow_bom = false;       // a leading U+FEFF is skipped instead of refused
    bool allow_trailing = false;  // data after the value is ignored instead of refused
    bool allow_nan = true;        // NaN, Infinity, -Infinity literals
};

// Duplicate keys: the later value wins, in the position of the first.
// Throws JsonParseError on malformed text or invalid UTF-8.
Json parse_json(std::string_view text, const ParseOptions& options = {});
// As parse_json, but each element of the array under `key` of the top-level
// object goes to `element` as soon as it is read, with the byte range of its
// text in `text`, and that array is left empty in the value returned. A long
// list is so read without holding all of it. A key that occurs twice streams
// both arrays, the later counted as occurrence 1 (parse_json keeps only the
// later). Errors as parse_json; elements already handed over stay handed over.
using ElementSink = std::function<void(Json&& element, std::size_t begin, std::size_t end, int occurrence)>;
Json parse_json_streaming(std::string_view text, std::string_view key, const ElementSink& element,
                          const ParseOptions& options = {});
// parse_json for a value that stands `depth` containers deep inside a larger
// text, so that the nesting limit counts as it would there.
Json parse_json_nested(std::string_view text, int depth, const ParseOptions& options = {});

// Where the elements of the array under `key` of a top-level object lie, found
// by a quick scan of the text's strings and brackets that does not check it:
// lets the elements be parsed on several threads. The skeleton is the text
// with the array's content replaced by one 0 per element: the text is valid
// JSON exactly when the skeleton and every element (at depth 2) are. Absent
// when the text does not plainly have that shape (the key given twice or
// escaped, trailing data, a broken bracket or string); parse_json then tells
// what it holds.
struct ArrayLayout {
    std::vector<std::pair<std::size_t, std::size_t>> elements;  // [begin, end) byte ranges
    std::size_t array_begin = 0;                                // the '['
    std::size_t array_end = 0;                                  // one past the ']'
    std::string skeleton;
};
std::optional<ArrayLayout> layout_member_array(std::string_view text, std::string_view key);

// The same scan over a text given piece by piece (a large file read in blocks).
class ArrayLayoutScanner {
  public:
    explicit ArrayLayoutScanner(std::string_view key);
    // False once the text is known not to have the shape.
    bool feed(std::string_view chunk);
    std::optional<ArrayLayout> finish();

  private:
    static constexpr std::size_t npos = std::string_view::npos;
    void keep(char c);
    bool close_element();
    bool fail();

    std::string key_;
    ArrayLayout layout_;
    std::string skeleton_;
    std::vector<char> open_;  // the containers around the position
    std::size_t offset_ = 0;
    bool started_ = false, closed_ = false, failed_ = false;
    bool in_string_ = false, escaped_ = false;
    bool expect_key_ = false, collecting_key_ = false, key_escaped_ = false, key_matches_ = false;
    std::string key_text_;
    int occurrences_ = 0;
    bool in_array_ = false, element_due_ = false;
    std::size_t element_start_ = npos;
    std::size_t content_end_ = 0;  // one past the last non-blank byte inside the list
};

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
// The value at `key` when it is a JSON number (no boolean, no text).
std::optional<double> get_opt_number(const Json& map, std::string_view key);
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
