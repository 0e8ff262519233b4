/*
 * Checks the JSON layer from both ends: writing in several layouts, parsing with exact error
 * messages, and the helpers for comparing and reading values. Writers are compared as literal
 * text, since key order, escapes and number forms are part of what they promise. The list-reading
 * test plays two piecewise readers off against parse_json, which serves as the reference. Accessor
 * tests run over one map of mixed types and show that a value of the wrong kind leads to a
 * fallback or an empty container instead of an exception.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/digest.h"

namespace yh::core {
namespace {

// Built in insertion order; the text holds DEL (0x7F) and U+001F.
Json sample() {
    // Key b comes before a so that insertion order and sorted order give different text. 2.0 must
    // stay distinguishable from an integer, and 1e16 is written with an exponent.
    Json v = Json::object();
    v["b"] = Json::array({1, 2.0, Json::object({{"x", Json::array()}}), Json::object()});
    v["a"] = "中\u00e9\x7f\x1f\n😀";
    v["c"] = nullptr;
    v["d"] = true;
    v["e"] = std::numeric_limits<double>::quiet_NaN();
    v["f"] = 1e16;
    return v;
}

TEST(JsonDump, ProfilesMatchPythonJsonDumps) {
    const Json v = sample();
    // By default everything outside printable ASCII is escaped, DEL included, and the emoji
    // becomes two surrogate escapes.
    EXPECT_EQ(dumps(v), R"({"b": [1, 2.0, {"x": []}, {}], "a": "\u4e2d\u00e9\u007f\u001f\n\ud83d\ude00", "c": null, )"
                        R"("d": true, "e": NaN, "f": 1e+16})");
    DumpOptions kept;
    // With raw output only the control characters below 0x20 are still escaped; DEL goes out as it
    // is.
    kept.ensure_ascii = false;
    EXPECT_EQ(dumps(v, kept),
              "{\"b\": [1, 2.0, {\"x\": []}, {}], \"a\": \"中é\x7f\\u001f\\n😀\", \"c\": null, \"d\": true, "
              "\"e\": NaN, \"f\": 1e+16}");
    // The canonical form sorts the keys, leaves out all blanks and keeps non-ASCII text raw.
    EXPECT_EQ(canonical_json(v),
              "{\"a\":\"中é\x7f\\u001f\\n😀\",\"b\":[1,2.0,{\"x\":[]},{}],\"c\":null,\"d\":true,\"e\":NaN,\"f\":1e+16}");
    EXPECT_EQ(dumps_compact(Json::array({"中", 1}), true), R"(["\u4e2d",1])");
    // Empty lists and maps stay on one line even in the indented layout.
    EXPECT_EQ(dumps_pretty(v),
              "{\n  \"b\": [\n    1,\n    2.0,\n    {\n      \"x\": []\n    },\n    {}\n  ],\n"
              "  \"a\": \"中é\x7f\\u001f\\n😀\",\n  \"c\": null,\n  \"d\": true,\n  \"e\": NaN,\n  \"f\": 1e+16\n}");
}

TEST(JsonDump, IndentLayoutAndOptions) {
    DumpOptions zero;
    // An indent of zero still breaks the lines, only without leading blanks, so it differs from
    // having no indent at all.
    zero.indent = 0;
    zero.item_separator = ",";
    EXPECT_EQ(dumps(Json::parse(R"([1,[2,{}],{"k":[]}])"), zero), "[\n1,\n[\n2,\n{}\n],\n{\n\"k\": []\n}\n]");
    DumpOptions spaced;  // the item separator is used as given, blank before the line break included
    spaced.indent = 2;
    spaced.trailing_newline = true;
    EXPECT_EQ(dumps(Json::parse(R"({"a":[1,2]})"), spaced), "{\n  \"a\": [\n    1, \n    2\n  ]\n}\n");
    EXPECT_EQ(dumps(Json::array()), "[]");
    EXPECT_EQ(dumps(Json::object()), "{}");
}

TEST(JsonDump, EscapesAndNumbers) {
    // Quote, backslash and the common control characters get their short escapes, other control
    // characters the four-digit form, and the slash stays as it is.
    EXPECT_EQ(dumps(Json("q\"b\\s/\r\t\b\f\x01")), R"("q\"b\\s/\r\t\b\f\u0001")");
    EXPECT_EQ(dumps(Json("\u00ff\u0100\ufffe")), R"("\u00ff\u0100\ufffe")");
    EXPECT_EQ(dumps_compact(Json("中文\x01")), "\"中文\\u0001\"");
    // Broken UTF-8 never reaches the output.
    EXPECT_EQ(dumps_compact(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
    EXPECT_EQ(dumps(Json(std::string("a\xff"))), R"("a\ufffd")");
    // Large reals are written out up to 1e15 with a trailing .0, small exponents get two digits,
    // and the sign of a negative zero is kept. The unsigned integer is the largest of 64 bits and
    // must not pass through a signed type.
    Json n = Json::array({1500.0, 1e-05, 1e15, -0.0, 0.1 + 0.2, -7, 18446744073709551615ULL,
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
    EXPECT_EQ(dumps_compact(n),
              "[1500.0,1e-05,1000000000000000.0,-0.0,0.30000000000000004,-7,18446744073709551615,Infinity,-Infinity]");
    // Files read back by a strict reader get null in place of the literals.
    DumpOptions strict_readers;
    strict_readers.nonfinite_as_null = true;
    // This becomes element 9, after the two infinities at 7 and 8; element 0 is an ordinary real
    // that must stay unchanged.
    n.push_back(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(dumps(Json::array({n[0], n[7], n[8], n[9]}), strict_readers), "[1500.0, null, null, null]");
}

TEST(JsonDump, SortsKeysByCodePoint) {
    Json v = Json::object();
    // The last two keys tell code point order from UTF-16 order: the full-width z is U+FF5A and
    // the emoji U+1F600, but the emoji's first UTF-16 unit, D83D, would sort before FF5A.
    for (const char* k : {"b", "é", "a", "中", "Z", "😀", "ｚ"}) v[k] = 0;
    EXPECT_EQ(canonical_json(v), R"({"Z":0,"a":0,"b":0,"é":0,"中":0,"ｚ":0,"😀":0})");
}

// Many maps of a few kinds, as a result holds them: the same keys in the
// same or another order, one key more or another, maps of one kind inside
// maps of another, and more kinds than a writer keeps at once. The text is
// that of a map type that keeps its keys sorted.
TEST(JsonDump, SortsEveryMapOfManyKindsAlike) {
    Json list = Json::array();
    for (int i = 0; i < 120; ++i) {
        // Sizes run from 6 to 30 and then repeat, so the same set of keys comes back later in
        // another insertion order.
        const int size = 6 + i % 25;
        Json map = Json::object();
        for (int k = 0; k < size; ++k) {
            // Rotates the starting key by 0, 1 or 2. For i = 25 the size is 6 and the keys arrive
            // as 1, 2, 3, 4, 5, 0. Numbers of two digits also sort as text, with k10 before k2.
            const int key = (k + i % 3) % size;  // three insertion orders per size
            map[(i % 7 == 0 ? "x" : "k") + std::to_string(key)] =
                k % 2 == 0 ? Json(key) : Json("值\"" + std::to_string(i));
        }
        // Holds a copy of the previous map. That one never has an inner map itself, because only
        // multiples of four do, so the nesting stops at one level.
        if (i % 4 == 0) map["inner"] = list.empty() ? Json::object() : list.back();
        if (i % 5 == 0) map["k" + std::to_string(size)] = nullptr;  // the same keys and one more
        list.push_back(std::move(map));
    }
    // The default nlohmann map is ordered by key bytes, which for UTF-8 equals code point order,
    // so it serves as an independent reference. The values are only integers, strings, nulls and
    // maps, so differences in writing reals cannot matter.
    const nlohmann::json sorted = nlohmann::json::parse(dumps_compact(list));
    EXPECT_EQ(canonical_json(list), sorted.dump());
}

TEST(JsonFingerprint, IsSha256OfCanonicalText) {
    // The keys arrive unsorted and the value is not ASCII, so a digest of the input text or of an
    // escaped form would not match.
    Json v = Json::parse(R"({"b":1,"a":"中"})");
    EXPECT_EQ(json_fingerprint(v), sha256_hex("{\"a\":\"中\",\"b\":1}"));
    EXPECT_EQ(json_fingerprint(v, true), sha256_hex("{\"a\":\"中\",\"b\":1}", true));
}

TEST(JsonParse, ValuesAndTypes) {
    Json v = parse_json(R"( {"i": -12, "r": 1.0, "e": 1E2, "big": 18446744073709551615, "huge": 1e400,
        "s": "a\u00e9\ud83d\ude00\/\n", "lone": "\udc00x", "l": [true, false, null], "z": -0} )");
    EXPECT_TRUE(v["i"].is_number_integer());
    EXPECT_EQ(v["i"].get<long long>(), -12);
    EXPECT_TRUE(v["r"].is_number_float());  // a real stays a real
    EXPECT_EQ(v["e"].get<double>(), 100.0);
    EXPECT_TRUE(v["big"].is_number_unsigned());
    // A real too large for a double becomes infinity instead of an error.
    EXPECT_EQ(v["huge"].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(v["s"].get<std::string>(), "aé😀/\n");
    // Half of a surrogate pair on its own cannot be stored as UTF-8 and is replaced by U+FFFD.
    EXPECT_EQ(v["lone"].get<std::string>(), "\uFFFDx");
    EXPECT_EQ(dumps_compact(v["l"]), "[true,false,null]");
    // Without a fraction or an exponent, -0 counts as an integer.
    EXPECT_TRUE(v["z"].is_number_integer());
}

TEST(JsonParse, DuplicateKeysKeepFirstPositionLaterValue) {
    Json v = parse_json(R"({"a": 1, "b": 2, "a": 3})");
    EXPECT_EQ(dumps_compact(v), R"({"a":3,"b":2})");
}

TEST(JsonParse, NanAndInfinityLiterals) {
    Json v = parse_json(R"([NaN, Infinity, -Infinity, "NaN"])");
    EXPECT_TRUE(std::isnan(v[0].get<double>()));
    EXPECT_EQ(v[1].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(v[2].get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(v[3], "NaN");
    ParseOptions strict;
    // The strict option refuses the literals inside a list as well as at the top level. A minus
    // before NaN is refused even when the literals are allowed.
    strict.allow_nan = false;
    EXPECT_THROW(parse_json("[NaN]", strict), JsonParseError);
    EXPECT_THROW(parse_json("-Infinity", strict), JsonParseError);
    EXPECT_THROW(parse_json("-NaN"), JsonParseError);
}

TEST(JsonParse, BomAndTrailingData) {
    const std::string bom = "\xEF\xBB\xBF{\"a\": 1}";
    try {
        parse_json(bom);
        FAIL() << "BOM accepted";
    } catch (const JsonParseError& e) {
        EXPECT_STREQ(e.what(), "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
        EXPECT_EQ(e.name(), "JSONDecodeError");
    }
    ParseOptions lenient;
    lenient.allow_bom = true;
    EXPECT_EQ(get_int(parse_json(bom, lenient), "a"), 1);
    EXPECT_THROW(parse_json("{} x"), JsonParseError);
    lenient.allow_trailing = true;
    // With trailing data allowed, what follows the first value is not checked at all, not even for
    // valid UTF-8.
    EXPECT_TRUE(parse_json("{} x \xff", lenient).is_object());
    // Whitespace after the value, line breaks included, is no trailing data and needs no option.
    EXPECT_TRUE(parse_json(" {}\r\n\t ").is_object());
}

TEST(JsonParse, RefusesMalformedText) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        {"[1,\n 2,]", "Expecting value: line 2 column 4 (char 7)"},
        {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
        {"{'a':1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"\"中文", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
        {"\"\\u12G4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
        {"[1] [2]", "Extra data: line 1 column 5 (char 4)"},
    };
    for (const auto& c : cases) {
        try {
            parse_json(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const JsonParseError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The byte escapes cover a byte that never occurs in UTF-8, a surrogate encoded as UTF-8 and
    // an overlong encoding of the slash.
    for (const char* bad : {"01", "1.", ".5", "+1", "1e", "nul", "tru", "[", "{", "{\"a\":}", "\"\xff\"",
                            "\"\xed\xa0\x80\"", "\"\xc0\xaf\"", "TRUE", "[1,]"}) {
        EXPECT_THROW(parse_json(bad), JsonParseError) << bad;
        EXPECT_FALSE(try_parse_json(bad).has_value()) << bad;
    }
    // A JsonParseError is a value error for callers that catch those.
    EXPECT_THROW(parse_json("["), ValueError);
}

TEST(JsonParse, NestingLimit) {
    EXPECT_NO_THROW(parse_json(std::string(1000, '[') + std::string(1000, ']')));
    // Very deep nesting must end in a parse error rather than exhaust the stack.
    EXPECT_THROW(parse_json(std::string(100000, '[')), JsonParseError);
}

// Reading a list member element by element must tell exactly what parse_json
// tells: the same elements in order, the same rest, the same refusals. The
// quick layout scan may decline a text, but whenever it gives a layout the
// text is valid just when the skeleton and every element are, and the
// elements are the list's.
TEST(JsonParse, ListMemberReadPieceByPiece) {
    // The texts mix valid and broken lists, brackets and quotes inside strings, and repeated or
    // nested members of the same name. The last two straddle the nesting limit: the object and its
    // list add two levels, so 999 brackets reach 1001 and 997 reach 999.
    const std::vector<std::string> texts = {
        R"({"relations": [{"a": 1}, [2, {"b": "]}\"["}], "x"], "tail": true})",
        R"({"relations": [{"t": "a long text [with] {marks}, \\ and \" and more \\"}, "x\\", "\\\""], "t": "[\"]"})",
        R"( { "head" : {"relations": [9]} , "relations" : [ 1 , 2 ] } )",
        R"({"relations": []})",
        R"({"relations": [1, 2, ]})",
        R"({"relations": [1 2]})",
        R"({"relations": [1,, 2]})",
        R"({"relations": [1], "relations": [2, 3]})",
        R"({"relations": [1]} trailing)",
        R"({"relations": [1]})",
        R"({"relations": "not a list"})",
        R"({"relations": [{"a": "unterminated]})",
        R"({"relations": [{"a": 1}})",
        R"({"relations": [{"a": 1]]})",
        R"({"relations": [NaN, -Infinity]})",
        "\xEF\xBB\xBF{\"relations\": [1]}",
        R"([{"relations": [1]}])",
        R"({"relations": [1]}  )",
        "{\"relations\": [\"\xFF\"]}",
        "{\"relations\": [" + std::string(999, '[') + std::string(999, ']') + "]}",
        "{\"relations\": [" + std::string(997, '[') + std::string(997, ']') + "]}",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        const std::optional<Json> whole = try_parse_json(text);

        // Streaming hands over every element of every occurrence, in order.
        std::vector<Json> streamed;
        std::vector<std::string> spans;
        std::optional<Json> rest;
        try {
            // The callback gets each element together with its begin and end offsets in the text.
            // If the parser throws, rest stays empty, whatever was handed over before.
            rest = parse_json_streaming(text, "relations", [&](Json&& e, std::size_t b, std::size_t end, int) {
                streamed.push_back(std::move(e));
                spans.push_back(text.substr(b, end - b));
            });
        } catch (const JsonParseError&) {
        }
        EXPECT_EQ(rest.has_value(), whole.has_value());
        if (whole && rest && get(*whole, "relations").is_array() && !streamed.empty()) {
            const Json& list = get(*whole, "relations");
            // Streaming also reports the elements of a repeated member, so it may give more than
            // the final list holds. With [1] followed by [2, 3] it gives three, and skipping 3 - 2
            // = 1 leaves the elements that count.
            ASSERT_GE(streamed.size(), list.size());
            // The later list wins in parse_json; its elements come last.
            // (Compared as text: NaN equals nothing.)
            for (std::size_t i = 0; i < list.size(); ++i) {
                EXPECT_EQ(dumps(streamed[streamed.size() - list.size() + i]), dumps(list[i]));
            }
            for (std::size_t i = 0; i < spans.size(); ++i) {
                // The 2 stands for the object and the list around the element, so that the nesting
                // limit strikes at the same depth as in the whole text. Parsing the span again
                // also proves that the offsets are right.
                EXPECT_EQ(dumps(parse_json_nested(spans[i], 2)), dumps(streamed[i]));
            }
        }

        const std::optional<ArrayLayout> layout = layout_member_array(text, "relations");
        // Declining is allowed for any text, so there is nothing to compare then.
        if (!layout) continue;
        // The skeleton must parse by itself, and a refusal of any single element also makes the
        // whole text invalid.
        bool valid = try_parse_json(layout->skeleton).has_value();
        std::vector<Json> elements;
        for (const auto& [b, e] : layout->elements) {
            try {
                elements.push_back(parse_json_nested(text.substr(b, e - b), 2));
            } catch (const JsonParseError&) {
                valid = false;
            }
        }
        EXPECT_EQ(valid, whole.has_value());
        if (valid && whole) {
            EXPECT_EQ(dumps(Json(elements)), dumps(get(*whole, "relations")));
        }

        // Fed in small pieces, the scan finds the same layout.
        ArrayLayoutScanner scanner("relations");
        // Steps of three bytes split escapes, strings and multi-byte characters between calls, so
        // the scanner has to carry its state across them.
        for (std::size_t at = 0; at < text.size(); at += 3) scanner.feed(std::string_view(text).substr(at, 3));
        const std::optional<ArrayLayout> pieces = scanner.finish();
        ASSERT_TRUE(pieces.has_value());
        EXPECT_EQ(pieces->elements, layout->elements);
        EXPECT_EQ(pieces->skeleton, layout->skeleton);
    }
}

TEST(JsonParse, ObjectOrEmpty) {
    EXPECT_EQ(dumps_compact(parse_object_or_empty(R"({"a":1})")), R"({"a":1})");
    // A value of another type and text that does not parse both end as an empty map.
    for (const char* text : {"[1]", "", "{bad", "3"}) EXPECT_EQ(parse_object_or_empty(text), Json::object());
}

TEST(JsonEqual, OrderInsensitiveMapsAndNumbersByValue) {
    EXPECT_TRUE(json_equal(parse_json(R"({"a":1,"b":[1,2]})"), parse_json(R"({"b":[1.0,2],"a":1.0})")));
    EXPECT_FALSE(json_equal(parse_json("[1,2]"), parse_json("[2,1]")));
    // Booleans compare as the numbers 1 and 0, as in Python, but text never equals a number and
    // null never equals zero.
    EXPECT_TRUE(json_equal(Json(true), Json(1)));
    EXPECT_TRUE(json_equal(Json(false), Json(0.0)));
    EXPECT_FALSE(json_equal(Json(true), Json(2)));
    EXPECT_FALSE(json_equal(Json(1), Json("1")));
    EXPECT_FALSE(json_equal(Json(nullptr), Json(0)));
    EXPECT_FALSE(json_equal(Json(1.5), Json(1)));
    EXPECT_TRUE(json_equal(Json(18446744073709551615ULL), Json(18446744073709551615ULL)));
    // Converted to unsigned, -1 would become exactly this number, so mixed signs need a check of
    // their own.
    EXPECT_FALSE(json_equal(Json(-1), Json(18446744073709551615ULL)));
    // The integer is 2^53 + 1, which a double cannot hold; converted, it would round to 2^53 and
    // seem equal.
    EXPECT_FALSE(json_equal(Json(9007199254740993LL), Json(9007199254740992.0)));  // exact, not via double
    EXPECT_FALSE(json_equal(parse_json(R"({"a":1})"), parse_json(R"({"a":1,"b":2})")));
    EXPECT_FALSE(json_equal(parse_json(R"({"a":1})"), parse_json(R"({"b":1})")));
    EXPECT_TRUE(json_equal(parse_json(R"({"a":{"x":null,"y":"中"}})"), parse_json(R"({"a":{"y":"中","x":null}})")));
}

TEST(JsonAccessors, NeverThrowOnAnyType) {
    const Json m = parse_json(R"({"s":"中","i":0,"r":2.0,"b":false,"n":null,"t":" 3.5 ","d":"12","l":[1,null,"x",2.5],
        "o":{"k":1},"e":"","u":18446744073709551615,"f":2.5})");
    const Json not_map = Json::array({1, 2});
    EXPECT_EQ(get(not_map, "s"), json_null());
    EXPECT_EQ(get(m, "missing"), json_null());
    EXPECT_TRUE(has_key(m, "n"));
    EXPECT_FALSE(has_key(Json("s"), "s"));

    // get_text is str(m.get(k, fallback)); get_text_truthy is str(m.get(k) or fallback).
    struct TextCase {
        const char* key;
        const char* text;
        const char* truthy_text;
    };
    // Null gives the fallback in both forms, just like a missing key. Zero, false and the empty
    // string do so only in the truthy form. Maps and lists are written as compact JSON.
    const TextCase texts[] = {
        {"s", "中", "中"},
        {"i", "0", "-"},
        {"r", "2.0", "2.0"},
        {"b", "False", "-"},
        {"n", "-", "-"},
        {"e", "", "-"},
        {"missing", "-", "-"},
        {"o", R"({"k":1})", R"({"k":1})"},
        {"l", R"([1,null,"x",2.5])", R"([1,null,"x",2.5])"},
    };
    for (const auto& c : texts) {
        EXPECT_EQ(get_text(m, c.key, "-"), c.text) << c.key;
        EXPECT_EQ(get_text_truthy(m, c.key, "-"), c.truthy_text) << c.key;
    }

    // Text is read as a number when it holds one, blanks around it included; other text and
    // containers give the fallback.
    EXPECT_EQ(get_real(m, "t"), 3.5);
    // False counts as a present 0, so the fallback of 9 is not used.
    EXPECT_EQ(get_real(m, "b", 9.0), 0.0);
    EXPECT_EQ(get_real(m, "s", 9.0), 9.0);
    EXPECT_EQ(get_real(m, "o", 9.0), 9.0);
    EXPECT_FALSE(get_opt_real(m, "n").has_value());
    EXPECT_EQ(get_opt_real(m, "i"), 0.0);

    EXPECT_EQ(get_int(m, "r"), 2);
    EXPECT_EQ(get_int(m, "f", -1), -1);  // not a whole number
    EXPECT_EQ(get_int(m, "d"), 12);
    // The same text that reads as the real 3.5 is refused as an integer, because it is not whole.
    EXPECT_EQ(get_int(m, "t", -1), -1);
    EXPECT_EQ(get_int(m, "u", -1), -1);  // beyond long long
    EXPECT_EQ(get_opt_int(m, "b"), 0);
    EXPECT_FALSE(get_opt_int(m, "l").has_value());
    // Casting a real this large to an integer type is undefined in C++, so the range has to be
    // checked first.
    EXPECT_EQ(to_int(Json(1e300), -1), -1);

    // A zero that is present wins over a fallback of true; only the missing key takes the
    // fallback.
    EXPECT_FALSE(get_bool(m, "i", true));
    EXPECT_TRUE(get_bool(m, "missing", true));
    EXPECT_TRUE(get_bool(m, "s"));

    EXPECT_EQ(get_list(m, "l").size(), 4u);
    // Asking for the wrong kind of container gives an empty one, so callers can loop over the
    // result without checking the type.
    EXPECT_TRUE(get_list(m, "o").empty());
    EXPECT_EQ(get_map(m, "o").size(), 1u);
    EXPECT_TRUE(get_map(m, "l").is_object());
    // Numbers become text and the null is dropped, so four elements give three.
    EXPECT_EQ(get_text_list(m, "l"), (std::vector<std::string>{"1", "x", "2.5"}));
    EXPECT_TRUE(get_text_list(m, "s").empty());
    EXPECT_EQ(dumps_compact(to_json_list({"a", "中"})), R"(["a","中"])");
}

TEST(JsonAccessors, TruthinessIsPythons) {
    // Empty containers and zeros of either sign are false. A container with something in it is
    // true even if that is 0 or null, and so are NaN and a single blank.
    for (const char* falsy : {"null", "false", "0", "0.0", "-0.0", "\"\"", "[]", "{}"})
        EXPECT_FALSE(truthy(parse_json(falsy))) << falsy;
    for (const char* t : {"true", "1", "-1", "0.5", "NaN", "\" \"", "[0]", "{\"a\":null}"})
        EXPECT_TRUE(truthy(parse_json(t))) << t;
    EXPECT_TRUE(truthy_at(parse_json(R"({"a":[0]})"), "a"));
    // A value that is not a map has no keys, so the answer is false.
    EXPECT_FALSE(truthy_at(Json(3), "a"));
}

}  // namespace
}  // namespace yh::core
