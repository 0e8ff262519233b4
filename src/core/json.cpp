/*
 * Writes JSON values as text, parses text into values, compares values and reads members
 * leniently. Writing is one recursion that appends to a single output string, steered by the
 * options the dump functions fill in. Parsing is a recursive descent with one shared position; it
 * throws at the first error and can hand the elements of one top-level array to a callback. A
 * separate scanner finds the byte ranges of such elements from chunks without building values. The
 * accessors rest on one member lookup and a shared null, so a missing key usually acts like a
 * null.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "core/digest.h"
#include "core/number_format.h"
#include "core/text.h"

namespace yh::core {

namespace {

// Deeper documents are refused rather than risking the stack (the reference
// decoder stops near the same depth).
constexpr int MAX_DEPTH = 1000;

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// ---- serializing ---------------------------------------------------------------

class Writer {
  public:
    // The options are held by reference and must outlive the writer.
    explicit Writer(const DumpOptions& options) : o_(options) {}

    // `level` counts the enclosing lists and maps and matters only for indentation. Integers are
    // written from their stored 64-bit type and do not pass through a double, so no digit is lost.
    void value(const Json& v, int level) {
        switch (v.type()) {
            case Json::value_t::null:
            case Json::value_t::discarded:
                out += "null";
                break;
            case Json::value_t::boolean:
                out += v.get_ref<const Json::boolean_t&>() ? "true" : "false";
                break;
            case Json::value_t::number_integer:
                digits(v.get_ref<const Json::number_integer_t&>());
                break;
            case Json::value_t::number_unsigned:
                digits(v.get_ref<const Json::number_unsigned_t&>());
                break;
            case Json::value_t::number_float:
                real(v.get_ref<const Json::number_float_t&>());
                break;
            case Json::value_t::string:
                string(v.get_ref<const Json::string_t&>());
                break;
            case Json::value_t::array:
                array(v.get_ref<const Json::array_t&>(), level);
                break;
            case Json::value_t::object:
                object(v.get_ref<const Json::object_t&>(), level);
                break;
            case Json::value_t::binary: {
                // No JSON form of its own: written as the list of its bytes.
                Json bytes = Json::array();
                for (auto b : v.get_ref<const Json::binary_t&>()) bytes.push_back(static_cast<int>(b));
                // The temporary list takes the ordinary path for lists, so binary data gets the
                // same separators and indentation as any other list.
                array(bytes.get_ref<const Json::array_t&>(), level);
                break;
            }
        }
    }

    // The whole document grows in this one string. keep_layout swaps it out for a moment to catch
    // the text of a key.
    std::string out;

  private:
    template <typename Integer>
    void digits(Integer x) {
        // The longest 64-bit integers take 20 characters, sign included, so 24 is enough. to_chars
        // writes no terminating zero, hence the append up to its end pointer.
        char buffer[24];
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, x);
        out.append(buffer, written.ptr);
    }

    // JSON has no form for NaN or the infinities. They become null when the options ask for it,
    // else the words that the parser accepts with allow_nan. NaN is tested before the sign is
    // looked at, as it compares false with everything.
    void real(double d) {
        if (o_.nonfinite_as_null && !std::isfinite(d))
            out += "null";
        else if (std::isnan(d))
            out += "NaN";
        else if (std::isinf(d))
            out += d > 0 ? "Infinity" : "-Infinity";
        else
            out += real_text(d);
    }

    // A negative indent means a single line, so nothing is written. With indent 2, level 3 starts
    // a line with six spaces.
    void newline(int level) {
        if (o_.indent < 0) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(o_.indent) * static_cast<std::size_t>(level), ' ');
    }

    // The items stand one level deeper than the brackets, so the closing bracket goes back to
    // `level`. An empty list stays "[]" even when indenting.
    void array(const Json::array_t& items, int level) {
        if (items.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& item : items) {
            if (!first) out += o_.item_separator;
            first = false;
            newline(level + 1);
            value(item, level + 1);
        }
        newline(level);
        out.push_back(']');
    }

    // Writes the members in insertion order, or by key with sort_keys. Sorting works on pointers,
    // so the map itself stays unchanged. Maps of at least MIN_LAYOUT_MEMBERS members first look
    // for a kept layout and leave one behind when none fits.
    void object(const Json::object_t& members, int level) {
        if (members.empty()) {
            out += "{}";
            return;
        }
        if (o_.sort_keys && members.size() >= MIN_LAYOUT_MEMBERS) {
            // Held here: writing the values may make room for other layouts.
            if (const std::shared_ptr<const Layout> layout = layout_of(members)) {
                sorted_object(members, *layout, level);
                return;
            }
        }
        // The members in writing order; a map of the usual size keeps the
        // list on the stack.
        using Member = const Json::object_t::value_type*;
        constexpr std::size_t ON_STACK = 64;
        Member on_stack[ON_STACK];
        std::vector<Member> on_heap;
        Member* order = on_stack;
        // Both lists are filled through `order`, so the code below need not know which one is in
        // use.
        if (members.size() > ON_STACK) {
            on_heap.resize(members.size());
            order = on_heap.data();
        }
        std::size_t count = 0;
        for (const auto& kv : members) order[count++] = &kv;
        if (o_.sort_keys) {
            // std::string compares bytes as unsigned: UTF-8 byte order is code-point order.
            const auto by_key = [](Member a, Member b) { return a->first < b->first; };
            // Keys that are already in order cost one pass and no sort.
            if (!std::is_sorted(order, order + count, by_key)) std::sort(order, order + count, by_key);
            // Kept before the values are written, so that maps with the same keys nested inside
            // this one can use it already.
            if (count >= MIN_LAYOUT_MEMBERS) keep_layout(members, std::span<const Member>(order, count));
        }
        out.push_back('{');
        bool first = true;
        for (const Member kv : std::span<const Member>(order, count)) {
            if (!first) out += o_.item_separator;
            first = false;
            newline(level + 1);
            string(kv->first);
            out += o_.key_separator;
            value(kv->second, level + 1);
        }
        newline(level);
        out.push_back('}');
    }

    // Maps of one kind (the links, quotas or bills of a result) hold the
    // same keys in the same order. The writing order found for one such map,
    // with its keys as written, is kept and serves every later map with
    // exactly those keys, so a kind is sorted, and its keys escaped, once.
    static constexpr std::size_t MIN_LAYOUT_MEMBERS = 6;
    // Limits both the memory held and the number of key lists that layout_of compares against.
    static constexpr std::size_t KEPT_LAYOUTS = 16;
    // For a map with the keys f, e, d, c, b, a the order is 5, 4, 3, 2, 1, 0. The written keys
    // depend on the separator and the escaping, so a layout is valid only within the writer that
    // made it.
    struct Layout {
        std::vector<std::string> keys;          // in insertion order
        std::vector<std::uint32_t> order;       // insertion positions in writing order
        std::vector<std::string> written_keys;  // in writing order: the key as written and the separator
    };
    std::vector<std::shared_ptr<const Layout>> layouts_;

    // The keys must match in number, text and insertion order, because the positions in a layout
    // count from the start of the map. The same keys in another order need a layout of their own.
    // The shared pointer keeps the layout alive if keep_layout drops it meanwhile.
    std::shared_ptr<const Layout> layout_of(const Json::object_t& members) const {
        for (const auto& layout : layouts_) {
            if (layout->keys.size() != members.size()) continue;
            std::size_t i = 0;
            for (const auto& kv : members) {
                if (kv.first != layout->keys[i]) break;
                ++i;
            }
            if (i == members.size()) return layout;
        }
        return nullptr;
    }

    // Records the writing order as offsets from the first member. This relies on the map storing
    // its members side by side.
    void keep_layout(const Json::object_t& members, std::span<const Json::object_t::value_type* const> order) {
        auto kept = std::make_shared<Layout>();
        Layout& layout = *kept;
        layout.keys.reserve(members.size());
        for (const auto& kv : members) layout.keys.push_back(kv.first);
        const auto* base = &*members.begin();
        for (const auto* kv : order) {
            layout.order.push_back(static_cast<std::uint32_t>(kv - base));
            std::string written;
            // string() can only append to `out`, so the document is parked in `written` while the
            // key is written to an empty `out`. The second swap puts the document back and leaves
            // the key's text in `written`.
            std::swap(written, out);
            string(kv->first);
            out += o_.key_separator;
            std::swap(written, out);
            layout.written_keys.push_back(std::move(written));
        }
        // The oldest layout makes room. A caller may still be writing with it and holds its own
        // pointer.
        if (layouts_.size() >= KEPT_LAYOUTS) layouts_.erase(layouts_.begin());
        layouts_.push_back(std::move(kept));
    }

    // Writes a map whose keys are known to match the layout: only the values are taken from the
    // map, by position. The output has to be the same as that of the general path in object().
    void sorted_object(const Json::object_t& members, const Layout& layout, int level) {
        out.push_back('{');
        for (std::size_t i = 0; i < layout.order.size(); ++i) {
            if (i > 0) out += o_.item_separator;
            newline(level + 1);
            out += layout.written_keys[i];
            value((members.begin() + layout.order[i])->second, level + 1);
        }
        newline(level);
        out.push_back('}');
    }

    // True when one of the eight bytes at `p` is a control byte, a quote or a
    // backslash (bytes of multi-byte characters never are).
    static bool escape_in_block(const char* p) {
        // Tests all eight bytes with a few integer operations. A byte's high bit in the result
        // marks a hit. Borrows can raise false marks, but only above a byte that is itself a hit,
        // so the yes or no answer stays exact.
        constexpr std::uint64_t ONES = 0x0101010101010101ULL;
        constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
        std::uint64_t x;
        // memcpy allows a block to start at any address. The byte order does not matter, since
        // only the presence of a hit is reported.
        std::memcpy(&x, p, 8);
        const auto zero_byte = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
        // A byte below 0x20 underflows and gets its high bit: 0x0A - 0x20 gives 0xEA, while 0x41 -
        // 0x20 gives 0x21. The `~x` part drops bytes that had the high bit from the start.
        const std::uint64_t control = (x - ONES * 0x20) & ~x & HIGHS;
        // The exclusive or turns a byte equal to the wanted character into zero, so the search for
        // quotes and backslashes becomes a search for zero bytes.
        return (control | zero_byte(x ^ (ONES * '"')) | zero_byte(x ^ (ONES * '\\'))) != 0;
    }

    void unicode_escape(char32_t unit) {
        out += "\\u";
        // Four digits, highest first, so `unit` must fit 16 bits; string() splits larger code
        // points beforehand.
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX_DIGITS[(unit >> shift) & 0xF]);
    }

    // Returns true when the ASCII byte was written as an escape.
    bool ascii_escape(unsigned char c) {
        switch (c) {
            case '"':
                out += "\\\"";
                return true;
            case '\\':
                out += "\\\\";
                return true;
            case '\n':
                out += "\\n";
                return true;
            case '\r':
                out += "\\r";
                return true;
            case '\t':
                out += "\\t";
                return true;
            case '\b':
                out += "\\b";
                return true;
            case '\f':
                out += "\\f";
                return true;
            default:
                // The remaining control characters have no short form. DEL is escaped only for
                // ASCII output; otherwise string() does not send it here.
                if (c < 0x20 || (o_.ensure_ascii && c == 0x7F)) {
                    unicode_escape(c);
                    return true;
                }
                return false;
        }
    }

    // Writes a quoted string. The ASCII form walks code point by code point, the UTF-8 form copies
    // whole runs between escapes.
    void string(std::string_view s) {
        out.push_back('"');
        if (o_.ensure_ascii) {
            std::size_t pos = 0;
            while (pos < s.size()) {
                auto c = static_cast<unsigned char>(s[pos]);
                if (c < 0x80) {
                    if (!ascii_escape(c)) out.push_back(static_cast<char>(c));
                    ++pos;
                    continue;
                }
                std::size_t before = pos;
                char32_t cp = next_code_point(s, pos);
                // Guarantees progress, so a decoder that did not advance on a broken sequence
                // could not cause an endless loop.
                if (pos <= before) pos = before + 1;
                if (cp > 0xFFFF) {
                    // Code points above U+FFFF need two escapes, a surrogate pair. U+1F600 leaves
                    // 0xF600, whose upper ten bits give D83D and whose lower ten give DE00.
                    char32_t v = cp - 0x10000;
                    unicode_escape(0xD800 + (v >> 10));
                    unicode_escape(0xDC00 + (v & 0x3FF));
                } else {
                    unicode_escape(cp);
                }
            }
        } else {
            // Text is written as UTF-8; broken sequences would make the whole
            // document unreadable, so they become U+FFFD.
            std::string repaired;
            // `repaired` lives outside this block because `s` views it until the string is
            // finished.
            if (!is_valid_utf8(s)) {
                repaired = sanitize_utf8(s);
                s = repaired;
            }
            // Start of the bytes that are read but not yet written. They are appended in one piece
            // when an escape interrupts them, and once more at the end.
            std::size_t run = 0;
            for (std::size_t i = 0; i < s.size(); ++i) {
                // Eight bytes at a time up to one that needs an escape.
                while (i + 8 <= s.size() && !escape_in_block(s.data() + i)) i += 8;
                if (i >= s.size()) break;
                auto c = static_cast<unsigned char>(s[i]);
                // A block that holds an escape is walked byte by byte up to it, and so are the
                // last bytes when fewer than eight remain.
                if (c >= 0x20 && c != '"' && c != '\\') continue;
                out.append(s.substr(run, i - run));
                ascii_escape(c);
                run = i + 1;
            }
            out.append(s.substr(run));
        }
        out.push_back('"');
    }

    const DumpOptions& o_;
};

// ---- parsing -------------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Parser {
  public:
    // Text and options are only referred to, so both must stay valid until run() returns.
    Parser(std::string_view text, const ParseOptions& options) : s_(text), o_(options) {}

    // The text stands at this depth inside a larger one.
    void nested_at(int depth) { depth_ = depth; }

    // Streams the elements of the array under `key` of the top-level object.
    void stream(std::string_view key, const ElementSink* sink) {
        // The key and the sink are kept as references and must outlive the parse. Without a sink,
        // object() reads every array in the ordinary way.
        stream_key_ = key;
        sink_ = sink;
    }

    // Reads one value with white space around it. With allow_trailing, whatever follows the value
    // is left unread.
    Json run() {
        if (starts_with(s_, "\xEF\xBB\xBF")) {
            if (!o_.allow_bom) fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
            s_.remove_prefix(3);
            // Error positions count from after the mark, but the sink gets offsets into the text
            // as the caller passed it, so the three bytes are added back there.
            base_ = 3;
        }
        skip_ws();
        Json v = value();
        skip_ws();
        if (pos_ != s_.size() && !o_.allow_trailing) fail("Extra data", pos_);
        return v;
    }

  private:
    // Python's message form: "Expecting value: line 1 column 1 (char 0)",
    // positions counted in code points.
    [[noreturn]] void fail(const std::string& message, std::size_t at) const {
        // `at` is a byte offset, clamped to the text, so an error at its very end can be reported.
        std::string_view before = s_.substr(0, std::min(at, s_.size()));
        std::size_t line = std::count(before.begin(), before.end(), '\n') + 1;
        std::size_t last_nl = before.rfind('\n');
        // The part after the last line break includes the break itself, which supplies the 1 that
        // columns start from. For an error at offset 3 of "{\n x" the part is "\n " and the column
        // is 2.
        std::size_t column = last_nl == std::string_view::npos ? length(before) + 1 : length(before.substr(last_nl));
        throw JsonParseError(message + ": line " + std::to_string(line) + " column " + std::to_string(column) +
                             " (char " + std::to_string(length(before)) + ")");
    }

    // The zero byte at the end matches no expected character, so truncated text falls into the
    // ordinary error branches.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    void skip_ws() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Moves the position only on a full match, so a failed attempt leaves the error pointing at
    // the start of the word.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Chooses by the first character and expects white space to be skipped already. A word that
    // fails to match leaves the switch and ends in the common error below. Letters after a
    // complete word, as in "nullx", are left for the caller to refuse.
    Json value() {
        if (pos_ >= s_.size()) fail("Expecting value", pos_);
        char c = s_[pos_];
        switch (c) {
            case '"':
                return Json(string());
            case '{':
                return object();
            case '[':
                return array();
            case 'n':
                if (literal("null")) return Json(nullptr);
                break;
            case 't':
                if (literal("true")) return Json(true);
                break;
            case 'f':
                if (literal("false")) return Json(false);
                break;
            case 'N':
                if (o_.allow_nan && literal("NaN")) return Json(std::numeric_limits<double>::quiet_NaN());
                break;
            case 'I':
                if (o_.allow_nan && literal("Infinity")) return Json(std::numeric_limits<double>::infinity());
                break;
            case '-':
                // A minus needs a digit right behind it, or the word Infinity where allowed; a
                // lone minus is refused as a missing value.
                if (pos_ + 1 < s_.size() && is_digit(s_[pos_ + 1])) return number();
                if (o_.allow_nan && literal("-Infinity")) return Json(-std::numeric_limits<double>::infinity());
                break;
            default:
                if (is_digit(c)) return number();
                break;
        }
        fail("Expecting value", pos_);
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)? ; a part that does not
    // match completely is left for the caller (and refused there).
    Json number() {
        std::size_t start = pos_;
        std::size_t i = pos_;
        const std::size_t n = s_.size();
        if (s_[i] == '-') ++i;
        // A leading zero ends the integer part. For "01" the token is "0", and the caller then
        // stumbles over the "1".
        if (s_[i] == '0') {
            ++i;
        } else {
            while (i < n && is_digit(s_[i])) ++i;
        }
        bool integral = true;
        if (i + 1 < n && s_[i] == '.' && is_digit(s_[i + 1])) {
            integral = false;
            i += 2;
            while (i < n && is_digit(s_[i])) ++i;
        }
        if (i < n && (s_[i] == 'e' || s_[i] == 'E')) {
            // The exponent is tried with a second index, so "1e+" leaves `i` before the 'e' and
            // the token is just "1".
            std::size_t j = i + 1;
            if (j < n && (s_[j] == '+' || s_[j] == '-')) ++j;
            if (j < n && is_digit(s_[j])) {
                while (j < n && is_digit(s_[j])) ++j;
                integral = false;
                i = j;
            }
        }
        pos_ = i;
        std::string_view token = s_.substr(start, i - start);
        if (integral) {
            // Integers go into the narrowest kind that holds them: signed first, then unsigned.
            // 9223372036854775807 stays signed and 9223372036854775808 becomes unsigned.
            Json::number_integer_t v = 0;
            auto res = std::from_chars(token.data(), token.data() + token.size(), v);
            if (res.ec == std::errc()) return Json(v);
            // A negative number that overflowed cannot fit an unsigned type, so it goes straight
            // to the real.
            if (token.front() != '-') {
                Json::number_unsigned_t u = 0;
                res = std::from_chars(token.data(), token.data() + token.size(), u);
                if (res.ec == std::errc()) return Json(u);
            }
            // Beyond 64 bits: kept as the nearest real.
        }
        return Json(detail::decimal_to_double(token));
    }

    // Starts on the opening quote and ends after the closing one. Plain runs are copied in one
    // piece; escapes are decoded between them. `start` is kept so that an unterminated string is
    // reported where it began.
    std::string string() {
        const std::size_t start = pos_;
        const std::size_t n = s_.size();
        ++pos_;
        std::string out;
        for (;;) {
            std::size_t run = pos_;
            bool non_ascii = false;
            while (pos_ < n) {
                auto c = static_cast<unsigned char>(s_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                non_ascii |= c >= 0x80;
                ++pos_;
            }
            std::string_view chunk = s_.substr(run, pos_ - run);
            // Runs end only at ASCII bytes or at the end of the text, so a multi-byte character is
            // not cut apart and each run can be checked alone. Pure ASCII runs skip the check.
            if (non_ascii && !is_valid_utf8(chunk)) fail("Invalid UTF-8 in string starting at", start);
            out.append(chunk);
            if (pos_ >= n) fail("Unterminated string starting at", start);
            char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c != '\\') fail("Invalid control character at", pos_);
            std::size_t escape_at = pos_;
            ++pos_;
            if (pos_ >= n) fail("Unterminated string starting at", start);
            char e = s_[pos_];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(e);
                    ++pos_;
                    continue;
                case 'b':
                    out.push_back('\b');
                    ++pos_;
                    continue;
                case 'f':
                    out.push_back('\f');
                    ++pos_;
                    continue;
                case 'n':
                    out.push_back('\n');
                    ++pos_;
                    continue;
                case 'r':
                    out.push_back('\r');
                    ++pos_;
                    continue;
                case 't':
                    out.push_back('\t');
                    ++pos_;
                    continue;
                case 'u': {
                    // The position is on the 'u', so the digits start one further on; the step of
                    // five passes the 'u' and its four digits.
                    long cp = hex4(pos_ + 1);
                    if (cp < 0) fail("Invalid \\uXXXX escape", escape_at + 1);
                    pos_ += 5;
                    // A high surrogate is joined with a following low one: D83D and DE00 give
                    // 0x10000 + 0xF400 + 0x200 = 0x1F600. If the second escape is no low
                    // surrogate, the position stays before it and the loop reads it as a character
                    // of its own.
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                        long low = hex4(pos_ + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            pos_ += 6;
                        }
                    }
                    // A lone surrogate has no UTF-8 form.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                    append_utf8(out, static_cast<char32_t>(cp));
                    continue;
                }
                default:
                    fail("Invalid \\escape", escape_at);
            }
        }
    }

    // The value of four hex digits at `at`, or -1.
    long hex4(std::size_t at) const {
        // An escape cut off by the end of the text counts as invalid instead of being read past
        // the end.
        if (at + 4 > s_.size()) return -1;
        long v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int h = hex_value(s_[at + k]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }

    void enter() {
        // Level 1000 is accepted and 1001 refused. Each normal return from object() and array()
        // has to take the level back; after an error the parser is not used any further.
        if (++depth_ > MAX_DEPTH) fail("Maximum nesting depth exceeded", pos_);
    }

    Json object() {
        enter();
        ++pos_;
        Json obj = Json::object();
        skip_ws();
        if (peek() == '}') {
            ++pos_;
            --depth_;
            return obj;
        }
        // The members are gathered where they move freely and enter the map
        // at once, so no growth of the map copies them.
        std::vector<std::pair<std::string, Json>> members;
        for (;;) {
            // Also catches a trailing comma: after the ',' in {"a":1,} the loop comes back here
            // and finds '}'.
            if (peek() != '"') fail("Expecting property name enclosed in double quotes", pos_);
            std::string key = string();
            skip_ws();
            if (peek() != ':') fail("Expecting ':' delimiter", pos_);
            ++pos_;
            skip_ws();
            // A repeated key keeps the position of its first occurrence and
            // takes the later value.
            Json member =
                sink_ != nullptr && depth_ == 1 && peek() == '[' && key == stream_key_ ? array(true) : value();
            // Each new key is compared with the earlier ones in turn. That keeps the keys unique,
            // which the plain appending to the map further down depends on.
            auto found = std::find_if(members.begin(), members.end(),
                                      [&](const std::pair<std::string, Json>& m) { return m.first == key; });
            if (found != members.end()) {
                found->second = std::move(member);
            } else {
                members.emplace_back(std::move(key), std::move(member));
            }
            skip_ws();
            if (peek() == '}') {
                ++pos_;
                break;
            }
            if (peek() != ',') fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skip_ws();
        }
        Json::object_t& map = obj.get_ref<Json::object_t&>();
        map.reserve(members.size());
        // Keeps the order of first occurrence, as the writer and the layouts work by insertion
        // order.
        for (auto& [key, member] : members) map.emplace_back(std::move(key), std::move(member));
        --depth_;
        return obj;
    }

    // An array; with `streamed` its elements go to the sink instead and the
    // value kept is empty.
    Json array(bool streamed = false) {
        enter();
        ++pos_;
        Json arr = Json::array();
        skip_ws();
        // Counted before the test for an empty array, so an empty occurrence uses up a number
        // without a call of the sink. If the key is repeated, the numbers let the sink tell the
        // elements of the arrays apart.
        const int occurrence = streamed ? occurrences_++ : 0;
        if (peek() == ']') {
            ++pos_;
            --depth_;
            return arr;
        }
        for (;;) {
            // White space was skipped before this point and value() stops right behind the
            // element, so the reported range covers the element alone.
            const std::size_t begin = pos_;
            Json element = value();
            if (streamed) {
                (*sink_)(std::move(element), base_ + begin, base_ + pos_, occurrence);
            } else {
                arr.push_back(std::move(element));
            }
            skip_ws();
            if (peek() == ']') {
                ++pos_;
                break;
            }
            // After a comma the loop asks for another value, so a trailing comma in [1,] fails
            // with "Expecting value".
            if (peek() != ',') fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skip_ws();
        }
        --depth_;
        return arr;
    }

    std::string_view s_;
    const ParseOptions& o_;
    std::size_t pos_ = 0;
    std::size_t base_ = 0;  // bytes skipped before s_ (a byte-order mark)
    int depth_ = 0;
    std::string_view stream_key_;
    const ElementSink* sink_ = nullptr;
    int occurrences_ = 0;
};

// ---- equality ------------------------------------------------------------------

// A number (or boolean) as one of three exact kinds.
struct Number {
    // Tells which of the three fields below holds the value; the others stay zero.
    enum Kind { SIGNED, UNSIGNED, REAL } kind;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0.0;
};

// Call it only for values that number_like accepts: the last branch reads a real without checking.
// Booleans become 1 or 0, so true equals 1.
Number as_number(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean:
            return {Number::SIGNED, v.get_ref<const Json::boolean_t&>() ? 1 : 0};
        case Json::value_t::number_integer:
            return {Number::SIGNED, v.get_ref<const Json::number_integer_t&>()};
        case Json::value_t::number_unsigned:
            return {Number::UNSIGNED, 0, v.get_ref<const Json::number_unsigned_t&>()};
        default:
            return {Number::REAL, 0, 0, v.get_ref<const Json::number_float_t&>()};
    }
}

// A real equals an integer only when it is exactly that whole number.
bool real_equals(double d, const Number& n) {
    // Rules out NaN, the infinities and fractions before the casts below, which are undefined for
    // values out of range.
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    if (n.kind == Number::SIGNED) {
        // The limits are powers of two, which a double holds exactly. The upper one is excluded
        // because 2^63 itself does not fit. Comparing as integers keeps 9007199254740993 different
        // from 9007199254740992.0, which a comparison as doubles would miss.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
        return static_cast<long long>(d) == n.i;
    }
    if (d < 0.0 || d >= 18446744073709551616.0) return false;
    return static_cast<unsigned long long>(d) == n.u;
}

// Compares without losing precision by picking a method for each pair of kinds. Two reals use the
// ordinary ==, so NaN does not equal itself.
bool numbers_equal(const Number& a, const Number& b) {
    if (a.kind == Number::REAL && b.kind == Number::REAL) return a.d == b.d;
    if (a.kind == Number::REAL) return real_equals(a.d, b);
    if (b.kind == Number::REAL) return real_equals(b.d, a);
    if (a.kind == b.kind) return a.kind == Number::SIGNED ? a.i == b.i : a.u == b.u;
    const Number& s = a.kind == Number::SIGNED ? a : b;
    const Number& u = a.kind == Number::SIGNED ? b : a;
    // The sign is tested before the cast, else -1 would turn into the largest unsigned value and
    // match it.
    return s.i >= 0 && static_cast<unsigned long long>(s.i) == u.u;
}

bool number_like(const Json& v) { return v.is_number() || v.is_boolean(); }

// Looks through the members one after the other. Null means that the key is missing or that `map`
// is no map; the callers treat both alike. The pointer leads into the map and holds only as long
// as the member stays in place.
const Json* find_member(const Json& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    for (const auto& kv : map.get_ref<const Json::object_t&>())
        if (kv.first == key) return &kv.second;
    return nullptr;
}

}  // namespace

// ---- serializing -----------------------------------------------------------------

std::string dumps(const Json& value, const DumpOptions& options) {
    Writer w(options);
    w.value(value, 0);
    if (options.trailing_newline) w.out.push_back('\n');
    // `out` is a member, so without the explicit move the whole text would be copied.
    return std::move(w.out);
}

// Sets the separators without spaces and leaves the order of members as it is in the map.
std::string dumps_compact(const Json& value, bool ensure_ascii) {
    DumpOptions o;
    o.ensure_ascii = ensure_ascii;
    o.item_separator = ",";
    o.key_separator = ":";
    return dumps(value, o);
}

// Indents by two spaces. The item separator has no trailing space because a line break follows it.
std::string dumps_pretty(const Json& value, bool ensure_ascii, bool sort_keys) {
    DumpOptions o;
    o.ensure_ascii = ensure_ascii;
    o.sort_keys = sort_keys;
    o.indent = 2;
    o.item_separator = ",";
    o.key_separator = ": ";
    return dumps(value, o);
}

// Sorted keys and fixed separators make the text independent of the insertion order. Fingerprints
// are taken over these exact bytes, so changing an option here changes them.
std::string canonical_json(const Json& value) {
    DumpOptions o;
    o.sort_keys = true;
    o.ensure_ascii = false;
    o.item_separator = ",";
    o.key_separator = ":";
    return dumps(value, o);
}

std::string json_fingerprint(const Json& value, bool upper_case) {
    // This is stricter than json_equal: true and 1 are equal there, but they are written
    // differently and so get different fingerprints.
    return sha256_hex(canonical_json(value), upper_case);
}

// ---- room for members ---------------------------------------------------------------

void reserve_members(Json& map, std::size_t count) {
    // Values that are no maps are left alone. Growing the map can move its members, so references
    // to them taken earlier may no longer hold.
    if (map.is_object()) map.get_ref<Json::object_t&>().reserve(count);
}

// Copies a map member by member into storage reserved beforehand, so up to `extra` members can be
// added without moving the rest. Other values are copied as they are.
Json copy_with_room(const Json& value, std::size_t extra) {
    if (!value.is_object()) return value;
    const Json::object_t& source = value.get_ref<const Json::object_t&>();
    Json copy = Json::object();
    Json::object_t& members = copy.get_ref<Json::object_t&>();
    members.reserve(source.size() + extra);
    for (const auto& member : source) members.emplace_back(member.first, member.second);
    return copy;
}

// ---- parsing ---------------------------------------------------------------------

Json parse_json(std::string_view text, const ParseOptions& options) { return Parser(text, options).run(); }

// Parses a piece cut out of a larger document under the same depth limit as the whole: with
// `depth` 2, another 998 levels are accepted.
Json parse_json_nested(std::string_view text, int depth, const ParseOptions& options) {
    Parser parser(text, options);
    parser.nested_at(depth);
    return parser.run();
}

namespace {
bool scan_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

ArrayLayoutScanner::ArrayLayoutScanner(std::string_view key) : key_(key) {}

// Walks the bytes once and keeps its state in members, so a chunk may end anywhere, even inside a
// string or after a backslash. It checks brackets, strings and commas of the list, but not the
// grammar of the rest. In {"a": [1, 22 ]} with key "a" the list spans 6 to 14, the elements 7 to 8
// and 10 to 12, and the skeleton is {"a": [0,0]}. After a failure it refuses all further chunks.
bool ArrayLayoutScanner::feed(std::string_view chunk) {
    if (failed_) return false;
    for (std::size_t i = 0; i < chunk.size(); ++i, ++offset_) {
        const char c = chunk[i];
        if (in_string_ && !escaped_ && !collecting_key_ && in_array_ && open_.size() >= 2 && c != '"' && c != '\\') {
            // Inside a string of the list, which the skeleton leaves out: nothing
            // but its closing quote or an escape matters, so skip to the next.
            const char* at = chunk.data() + i;
            const std::size_t left = chunk.size() - i;
            const void* quote = std::memchr(at, '"', left);
            const std::size_t until = quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - at) : left;
            // Only the part before the quote is searched, so a backslash in later text does not
            // count.
            const void* escape = std::memchr(at, '\\', until);
            const std::size_t skip = escape ? static_cast<std::size_t>(static_cast<const char*>(escape) - at) : until;
            // The bytes before the stop are plain content: step over all but
            // the last, which the loop's own step passes.
            i += skip - 1;
            offset_ += skip - 1;
            content_end_ = offset_ + 1;
            continue;
        }
        if (in_string_) {
            if (escaped_) {
                // The byte after a backslash is content whatever it is, so an escaped quote does
                // not end the string.
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
                if (collecting_key_) {
                    collecting_key_ = false;
                    if (key_escaped_) return fail();  // an escaped key: only the parser can read it
                    key_matches_ = key_text_ == key_;
                    // A second occurrence fails the scan, since the result can describe only one
                    // list.
                    if (key_matches_ && ++occurrences_ > 1) return fail();
                }
            }
            // The closing quote has already cleared in_string_, so it does not become part of the
            // key.
            if (in_string_ && collecting_key_) {
                key_escaped_ |= c == '\\';
                key_text_.push_back(c);
            }
            keep(c);
            if (in_array_ && open_.size() >= 2) content_end_ = offset_ + 1;
            continue;
        }
        if (closed_) {
            if (!scan_space(c)) return fail();  // trailing data is for the parser to report
            continue;
        }
        if (scan_space(c)) {
            keep(c);
            continue;
        }
        if (!started_) {
            if (c != '{') return fail();
            started_ = true;
        }
        // The first byte that is neither space, comma nor bracket end opens an element. In the
        // skeleton a 0 takes its place, so the skeleton keeps the number of elements.
        if (in_array_ && open_.size() == 2 && element_start_ == npos && c != ']' && c != ',') {
            element_start_ = offset_;
            element_due_ = false;
            skeleton_ += layout_.elements.empty() ? "0" : ",0";
        }
        switch (c) {
            case '"':
                in_string_ = true;
                // Only a string where a key is due in the outermost map is compared with the
                // wanted key. Values and keys further inside are passed over.
                if (open_.size() == 1 && expect_key_) {
                    collecting_key_ = true;
                    key_escaped_ = false;
                    key_text_.clear();
                    expect_key_ = false;
                }
                keep(c);
                break;
            case '{':
                open_.push_back('{');
                if (open_.size() == 1) expect_key_ = true;
                keep(c);
                break;
            case '[':
                open_.push_back('[');
                // The new bracket is counted already, so 2 means a direct member of the outer map.
                // A list deeper inside the key's value does not qualify.
                if (open_.size() == 2 && key_matches_) {
                    in_array_ = true;
                    layout_.array_begin = offset_;
                    skeleton_ += '[';
                } else {
                    keep(c);
                }
                break;
            case '}':
            case ']':
                // Brackets must close in the reverse order of opening; the stack holds the opening
                // ones.
                if (open_.empty() || open_.back() != (c == '}' ? '{' : '[')) return fail();
                if (in_array_ && open_.size() == 2) {
                    // A comma is still waiting for its element, as in [1,].
                    if (element_due_) return fail();
                    if (element_start_ != npos && !close_element()) return fail();
                    in_array_ = false;
                    // Cleared so that another bracket right after the list is not taken for the
                    // list again.
                    key_matches_ = false;
                    layout_.array_end = offset_ + 1;
                    skeleton_ += ']';
                } else {
                    keep(c);
                }
                open_.pop_back();
                if (open_.empty()) closed_ = true;
                break;
            case ',':
                if (open_.size() == 1) expect_key_ = true;
                if (in_array_ && open_.size() == 2) {
                    // Fails when no element is open, which catches [,1] and [1,,2].
                    if (!close_element()) return fail();
                    element_due_ = true;
                } else {
                    keep(c);
                }
                break;
            default:
                keep(c);
                break;
        }
        // White space skips this line, so the end of an element stays behind its last real byte
        // and trailing spaces are left out of the range.
        if (in_array_ && open_.size() >= 2) content_end_ = offset_ + 1;
    }
    return true;
}

std::optional<ArrayLayout> ArrayLayoutScanner::finish() {
    // The list must have been found once and closed, along with the outer map. An array_end of
    // zero means that the key had another kind of value.
    if (failed_ || !closed_ || in_string_ || occurrences_ != 1 || layout_.array_end == 0) return std::nullopt;
    layout_.skeleton = std::move(skeleton_);
    // Skeleton and layout are moved out, so the scanner cannot be used for a second result.
    return std::move(layout_);
}

void ArrayLayoutScanner::keep(char c) {
    // The list's own content stays out of the skeleton.
    if (!(in_array_ && open_.size() >= 2)) skeleton_.push_back(c);
}

bool ArrayLayoutScanner::close_element() {
    // Without an open element there is no range to record. Resetting the start afterwards lets the
    // next element open.
    if (element_start_ == npos || content_end_ <= element_start_) return false;
    layout_.elements.emplace_back(element_start_, content_end_);
    element_start_ = npos;
    return true;
}

bool ArrayLayoutScanner::fail() {
    failed_ = true;
    return false;
}

std::optional<ArrayLayout> layout_member_array(std::string_view text, std::string_view key) {
    ArrayLayoutScanner scanner(key);
    // The result can be ignored here because finish() checks the failure flag itself.
    scanner.feed(text);
    return scanner.finish();
}

Json parse_json_streaming(std::string_view text, std::string_view key, const ElementSink& element,
                          const ParseOptions& options) {
    Parser parser(text, options);
    // The sink is called while parsing is under way, so it may have received elements before a
    // later error throws. The returned document holds an empty list in their place.
    parser.stream(key, &element);
    return parser.run();
}

// Turns any standard exception into an absent result, including one for lack of memory, so the
// reason is lost to the caller.
std::optional<Json> try_parse_json(std::string_view text, const ParseOptions& options) {
    try {
        return parse_json(text, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Json parse_object_or_empty(std::string_view text) {
    auto v = try_parse_json(text);
    // Valid JSON of another kind, such as a list, also gives the empty map.
    if (v && v->is_object()) return std::move(*v);
    return Json::object();
}

// ---- equality --------------------------------------------------------------------

bool json_equal(const Json& a, const Json& b) {
    // Numbers are taken before the types are compared, because signed, unsigned and real are
    // different types: 1, 1.0 and true are equal here, also inside lists and maps.
    if (number_like(a) && number_like(b)) return numbers_equal(as_number(a), as_number(b));
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::string:
            return a.get_ref<const Json::string_t&>() == b.get_ref<const Json::string_t&>();
        case Json::value_t::array: {
            const auto& x = a.get_ref<const Json::array_t&>();
            const auto& y = b.get_ref<const Json::array_t&>();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!json_equal(x[i], y[i])) return false;
            return true;
        }
        case Json::value_t::object: {
            // With equal sizes it is enough to find each member of one map in the other. The order
            // of the members does not count.
            if (a.size() != b.size()) return false;
            for (const auto& kv : a.get_ref<const Json::object_t&>()) {
                const Json* other = find_member(b, kv.first);
                if (!other || !json_equal(kv.second, *other)) return false;
            }
            return true;
        }
        case Json::value_t::binary:
            return a.get_ref<const Json::binary_t&>() == b.get_ref<const Json::binary_t&>();
        default:  // null, discarded
            return true;
    }
}

// ---- accessors -------------------------------------------------------------------

const Json& json_null() {
    // Built on first use and kept until the program ends, so accessors can return a reference even
    // when there is nothing to refer to.
    static const Json v(nullptr);
    return v;
}

const Json& json_empty_list() {
    static const Json v = Json::array();
    return v;
}

const Json& json_empty_map() {
    static const Json v = Json::object();
    return v;
}

// The reference leads into `map` or to the shared null, so it must not be used after the map is
// gone or changed.
const Json& get(const Json& map, std::string_view key) {
    const Json* v = find_member(map, key);
    return v ? *v : json_null();
}

bool has_key(const Json& map, std::string_view key) { return find_member(map, key) != nullptr; }

// Empty text, empty containers, zero and null are false. Text is judged by its length alone, so
// "0" and "false" are true.
bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get_ref<const Json::boolean_t&>();
        case Json::value_t::number_integer:
            return value.get_ref<const Json::number_integer_t&>() != 0;
        case Json::value_t::number_unsigned:
            return value.get_ref<const Json::number_unsigned_t&>() != 0;
        case Json::value_t::number_float:
            return value.get_ref<const Json::number_float_t&>() != 0.0;  // NaN is true
        case Json::value_t::string:
            return !value.get_ref<const Json::string_t&>().empty();
        case Json::value_t::binary:
            return !value.get_ref<const Json::binary_t&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        default:
            return false;
    }
}

bool truthy_at(const Json& map, std::string_view key) { return truthy(get(map, key)); }

// Text comes back without quotes and null as empty text. Booleans are capitalized, unlike in the
// JSON that containers are written as.
std::string as_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return value.get_ref<const Json::string_t&>();
        case Json::value_t::boolean:
            return value.get_ref<const Json::boolean_t&>() ? "True" : "False";
        case Json::value_t::number_integer:
            return int_text(value.get_ref<const Json::number_integer_t&>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get_ref<const Json::number_unsigned_t&>());
        case Json::value_t::number_float:
            return real_text(value.get_ref<const Json::number_float_t&>());
        case Json::value_t::array:
        case Json::value_t::object:
        case Json::value_t::binary:
            return dumps_compact(value);
        default:
            return "";
    }
}

std::string get_text(const Json& map, std::string_view key, std::string_view fallback) {
    const Json& v = get(map, key);
    // Only a null or missing member takes the fallback; empty text is returned as it is.
    return v.is_null() ? std::string(fallback) : as_text(v);
}

std::string get_text_truthy(const Json& map, std::string_view key, std::string_view fallback) {
    const Json& v = get(map, key);
    // Here empty text, zero, false and empty containers take the fallback as well.
    return truthy(v) ? as_text(v) : std::string(fallback);
}

std::optional<double> to_opt_real(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get_ref<const Json::boolean_t&>() ? 1.0 : 0.0;
        case Json::value_t::number_integer:
            // Beyond 2^53 not every integer has a double of its own, so large values may be
            // rounded.
            return static_cast<double>(value.get_ref<const Json::number_integer_t&>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
        case Json::value_t::number_float:
            return value.get_ref<const Json::number_float_t&>();
        case Json::value_t::string:
            return parse_real(value.get_ref<const Json::string_t&>());
        default:
            return std::nullopt;
    }
}

double to_real(const Json& value, double fallback) { return to_opt_real(value).value_or(fallback); }

double get_real(const Json& map, std::string_view key, double fallback) { return to_real(get(map, key), fallback); }

std::optional<double> get_opt_real(const Json& map, std::string_view key) { return to_opt_real(get(map, key)); }

// Stricter than get_opt_real: booleans and numbers written as text count as absent.
std::optional<double> get_opt_number(const Json& map, std::string_view key) {
    const Json& value = get(map, key);
    if (!value.is_number()) return std::nullopt;
    return to_opt_real(value);
}

std::optional<long long> to_opt_int(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get_ref<const Json::boolean_t&>() ? 1 : 0;
        case Json::value_t::number_integer:
            return value.get_ref<const Json::number_integer_t&>();
        case Json::value_t::number_unsigned: {
            auto u = value.get_ref<const Json::number_unsigned_t&>();
            // Refused rather than wrapped into a negative number.
            if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
            return static_cast<long long>(u);
        }
        case Json::value_t::number_float: {
            double d = value.get_ref<const Json::number_float_t&>();
            // Reals are not rounded: 2.0 gives 2 and 2.5 gives an absent result.
            if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
            // 2^63 is excluded because it is one more than the largest long long; casting it would
            // be undefined.
            if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
            return static_cast<long long>(d);
        }
        case Json::value_t::string:
            return parse_int(value.get_ref<const Json::string_t&>());
        default:
            return std::nullopt;
    }
}

long long to_int(const Json& value, long long fallback) { return to_opt_int(value).value_or(fallback); }

long long get_int(const Json& map, std::string_view key, long long fallback) { return to_int(get(map, key), fallback); }

std::optional<long long> get_opt_int(const Json& map, std::string_view key) { return to_opt_int(get(map, key)); }

bool get_bool(const Json& map, std::string_view key, bool fallback) {
    const Json* v = find_member(map, key);
    // The fallback serves a missing key only. A member that is present but null gives false even
    // if the fallback is true.
    return v ? truthy(*v) : fallback;
}

// A missing member or one of another kind gives the shared empty list, so callers can loop over
// the result without a check.
const Json& get_list(const Json& map, std::string_view key) {
    const Json& v = get(map, key);
    return v.is_array() ? v : json_empty_list();
}

const Json& get_map(const Json& map, std::string_view key) {
    const Json& v = get(map, key);
    return v.is_object() ? v : json_empty_map();
}

std::vector<std::string> text_list(const Json& value) {
    std::vector<std::string> out;
    // Values that are no list give no items. Nulls inside a list are dropped, so positions can
    // shift: ["a", null, "b"] yields two items.
    if (!value.is_array()) return out;
    for (const auto& item : value.get_ref<const Json::array_t&>())
        if (!item.is_null()) out.push_back(as_text(item));
    return out;
}

std::vector<std::string> get_text_list(const Json& map, std::string_view key) { return text_list(get(map, key)); }

Json to_json_list(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const auto& s : items) out.push_back(s);
    return out;
}

}  // namespace yh::core
