#include "core/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "core/errors.h"
#include "core/text.h"

namespace yh::core {

namespace detail {

// The compiled program, shared by a Regex and the matches it hands out so a
// Match can still look up group names after its Regex is gone.
struct RegexCode {
    pcre2_code* code = nullptr;
    int groups = 0;

    RegexCode() = default;
    RegexCode(const RegexCode&) = delete;
    RegexCode& operator=(const RegexCode&) = delete;
    ~RegexCode() { pcre2_code_free(code); }

    int index(std::string_view name) const {
        const std::string n(name);
        const int r = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
        return r > 0 ? r : -1;
    }
};

}  // namespace detail

struct Regex::Impl {
    std::shared_ptr<const detail::RegexCode> code;
    // The same pattern compiled anchored at the start, and at both ends, made
    // on first use: the JIT does not take those options at match time, so
    // match() and fullmatch() would otherwise run on the interpreter. Null
    // when the compilation failed; the options are then given at match time.
    std::string translated;
    std::uint32_t options = 0;
    std::once_flag anchored_once;
    std::once_flag full_once;
    std::shared_ptr<const detail::RegexCode> anchored;
    std::shared_ptr<const detail::RegexCode> full;
};

namespace {

// The white-space set of text.h as class items.
constexpr std::string_view SPACE_ITEMS =
    R"(\x{9}-\x{d}\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// \uXXXX / \UXXXXXXXX at p[i] (the backslash) -> \x{...}; returns false when
// the digits are missing so PCRE2 reports the bad escape itself.
bool translate_unicode_escape(std::string_view p, std::size_t& i, std::string& out) {
    const std::size_t digits = p[i + 1] == 'u' ? 4 : 8;
    if (i + 2 + digits > p.size()) return false;
    for (std::size_t k = 0; k < digits; ++k) {
        if (!is_hex(p[i + 2 + k])) return false;
    }
    out += "\\x{";
    out.append(p.substr(i + 2, digits));
    out += '}';
    i += 2 + digits;
    return true;
}

// A leading global flag group such as "(?x)" or "(?ix)" turns on verbose mode.
bool leading_verbose_flag(std::string_view p) {
    if (!p.starts_with("(?")) return false;
    bool verbose = false;
    for (std::size_t i = 2; i < p.size(); ++i) {
        const char c = p[i];
        if (c == ')') return verbose;
        if (c == 'x') {
            verbose = true;
        } else if (std::string_view("aiLmsu").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return false;
}

// Copies the character class starting at p[i] == '[' and rewrites \s, \S and
// the \u escapes inside it. A class holding \S cannot be one PCRE2 class (the
// complement of a set inside a set), so it becomes an alternation:
//   [items\S]  -> (?:[^SPACE]|[items])      [^items\S] -> (?:(?![items])[SPACE])
void translate_class(std::string_view p, std::size_t& i, std::string& out) {
    const std::size_t begin = i;
    std::size_t j = i + 1;
    bool negated = false;
    if (j < p.size() && p[j] == '^') {
        negated = true;
        ++j;
    }
    std::string items;
    bool has_nonspace = false;
    if (j < p.size() && p[j] == ']') {  // a leading ']' is a literal
        items += "\\]";
        ++j;
    }
    bool closed = false;
    while (j < p.size()) {
        const char c = p[j];
        if (c == ']') {
            closed = true;
            ++j;
            break;
        }
        if (c == '\\' && j + 1 < p.size()) {
            const char d = p[j + 1];
            if (d == 's') {
                items += SPACE_ITEMS;
                j += 2;
            } else if (d == 'S') {
                has_nonspace = true;
                j += 2;
            } else if (d == 'v') {
                items += "\\x{b}";
                j += 2;
            } else if ((d == 'u' || d == 'U') && translate_unicode_escape(p, j, items)) {
                // done
            } else {
                items += c;
                items += d;
                j += 2;
            }
            continue;
        }
        if (c == '[' && j + 1 < p.size() && (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
            // POSIX class such as [:alpha:]: copy through to its closing ":]".
            const char kind = p[j + 1];
            const std::size_t close = p.find(std::string{kind, ']'}, j + 2);
            if (close != std::string_view::npos) {
                items.append(p.substr(j, close + 2 - j));
                j = close + 2;
                continue;
            }
        }
        items += c;
        ++j;
    }
    if (!closed) {
        // Unterminated: hand the rest over unchanged so PCRE2 reports it.
        out.append(p.substr(begin));
        i = p.size();
        return;
    }
    i = j;
    if (!has_nonspace) {
        out += negated ? "[^" : "[";
        out += items;
        out += ']';
        return;
    }
    // Removing \S may have left a '^' in front, which would now negate.
    if (!items.empty() && items[0] == '^') items.insert(0, "\\");
    const std::string space = "[" + std::string(SPACE_ITEMS) + "]";
    const std::string nonspace = "[^" + std::string(SPACE_ITEMS) + "]";
    if (!negated) {
        out += items.empty() ? nonspace : "(?:" + nonspace + "|[" + items + "])";
    } else {
        out += items.empty() ? space : "(?:(?![" + items + "])" + space + ")";
    }
}

std::string translate_pattern(std::string_view p, bool verbose) {
    verbose = verbose || leading_verbose_flag(p);
    std::string out;
    out.reserve(p.size() + 16);
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 >= p.size()) {
                out += c;
                ++i;
                continue;
            }
            const char d = p[i + 1];
            if ((d == 'u' || d == 'U') && translate_unicode_escape(p, i, out)) continue;
            if (d == 'Z') {
                out += "\\z";
            } else if (d == 's') {
                out += "[";
                out += SPACE_ITEMS;
                out += "]";
            } else if (d == 'S') {
                out += "[^";
                out += SPACE_ITEMS;
                out += "]";
            } else if (d == 'v') {
                out += "\\x{b}";
            } else {
                out += c;
                out += d;
            }
            i += 2;
        } else if (c == '[') {
            translate_class(p, i, out);
        } else if (c == '(' && p.substr(i, 3) == "(?#") {
            // Inline comment: copied as is, its brackets mean nothing.
            const std::size_t close = p.find(')', i);
            const std::size_t stop = close == std::string_view::npos ? p.size() : close + 1;
            out.append(p.substr(i, stop - i));
            i = stop;
        } else if (verbose && c == '#') {
            const std::size_t nl = p.find('\n', i);
            const std::size_t stop = nl == std::string_view::npos ? p.size() : nl + 1;
            out.append(p.substr(i, stop - i));
            i = stop;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// The thread's match block, grown to the widest pattern it has served. A
// block made per call costs an allocation, and the interpreter's backtracking
// frames, which live in the block, another one each time. pcre2_match runs no
// callouts here, so a block is never in use twice at once.
pcre2_match_data* thread_match_data(std::uint32_t pairs) {
    struct Block {
        pcre2_match_data* data = nullptr;
        std::uint32_t pairs = 0;
        Block() = default;
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        ~Block() { pcre2_match_data_free(data); }
    };
    thread_local Block block;
    if (block.data == nullptr || block.pairs < pairs) {
        const std::uint32_t wanted = std::max<std::uint32_t>(pairs, 16);
        pcre2_match_data* grown = pcre2_match_data_create(wanted, nullptr);
        if (grown == nullptr) return nullptr;
        pcre2_match_data_free(block.data);
        block.data = grown;
        block.pairs = wanted;
    }
    return block.data;
}

// Compiles a translated pattern with the options; null with the error code
// and offset set when PCRE2 refuses it.
pcre2_code* compile_pattern(const std::string& translated, std::uint32_t options, int& error, PCRE2_SIZE& offset) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (context == nullptr) throw RuntimeError("out of memory compiling a regular expression");
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                                     &error, &offset, context);
    pcre2_compile_context_free(context);
    if (code != nullptr) {
        // Without JIT support (or when JIT compilation fails) pcre2_match
        // simply runs the interpreter, so the result is not checked.
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    }
    return code;
}

std::shared_ptr<const detail::RegexCode> shared_code(pcre2_code* code) {
    auto shared = std::make_shared<detail::RegexCode>();
    shared->code = code;
    std::uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    shared->groups = static_cast<int>(groups);
    return shared;
}

// The pattern compiled with the anchoring options too, or null.
std::shared_ptr<const detail::RegexCode> anchored_variant(const std::string& translated, std::uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = compile_pattern(translated, options, error, offset);
    return code == nullptr ? nullptr : shared_code(code);
}

// A subject prepared for matching: the caller's text when it is valid UTF-8,
// else its sanitised copy with a map from each of its byte offsets back to the
// caller's bytes (every match boundary falls on a character, and each U+FFFD
// stands for one bad sequence, so the mapping is exact at boundaries).
class Prepared {
  public:
    explicit Prepared(std::string_view subject) : text_(subject) {
        if (is_valid_utf8(subject)) return;
        storage_.reserve(subject.size() + 8);
        to_orig_.reserve(subject.size() + 9);
        std::size_t pos = 0;
        while (pos < subject.size()) {
            const std::size_t start = pos;
            const std::size_t before = storage_.size();
            append_utf8(storage_, next_code_point(subject, pos));
            to_orig_.insert(to_orig_.end(), storage_.size() - before, start);
        }
        to_orig_.push_back(subject.size());
        text_ = storage_;
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    std::string_view text() const { return text_; }
    bool mapped() const { return !to_orig_.empty(); }

    // Caller's byte offset -> offset in text().
    std::size_t local(std::size_t offset) const {
        if (!mapped()) return offset;
        return static_cast<std::size_t>(std::lower_bound(to_orig_.begin(), to_orig_.end(), offset) - to_orig_.begin());
    }
    std::size_t original(std::size_t offset) const {
        if (!mapped() || offset == npos) return offset;
        return to_orig_[std::min(offset, to_orig_.size() - 1)];
    }

  private:
    std::string_view text_;
    std::string storage_;
    std::vector<std::size_t> to_orig_;
};

// One piece of a parsed replacement template: literal text or a group.
struct TemplatePiece {
    std::string literal;
    int group = -1;
};

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Python's replacement-template syntax.
std::vector<TemplatePiece> parse_template(std::string_view t, const Regex& re) {
    std::vector<TemplatePiece> pieces;
    std::string lit;
    const auto add_group = [&](int g) {
        if (g < 0 || g > re.group_count()) throw ValueError("invalid group reference " + std::to_string(g));
        if (!lit.empty()) pieces.push_back({std::move(lit), -1});
        lit.clear();
        pieces.push_back({{}, g});
    };
    std::size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c != '\\') {
            lit += c;
            ++i;
            continue;
        }
        if (i + 1 >= t.size()) throw ValueError("bad escape (end of pattern)");
        const char d = t[i + 1];
        i += 2;
        switch (d) {
            case 'g': {
                if (i >= t.size() || t[i] != '<') throw ValueError("missing <");
                const std::size_t close = t.find('>', i + 1);
                if (close == std::string_view::npos) throw ValueError("missing >, unterminated name");
                const std::string_view name = t.substr(i + 1, close - i - 1);
                if (name.empty()) throw ValueError("missing group name");
                i = close + 1;
                if (std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
                    if (name.size() > 9) throw ValueError("invalid group reference " + std::string(name));
                    add_group(std::stoi(std::string(name)));
                } else {
                    const int g = re.group_index(name);
                    if (g < 0) throw ValueError("unknown group name '" + std::string(name) + "'");
                    add_group(g);
                }
                break;
            }
            case '0': {
                // Octal escape: \0 followed by up to two more octal digits.
                int value = 0;
                for (int k = 0; k < 2 && i < t.size() && is_octal(t[i]); ++k) value = value * 8 + (t[i++] - '0');
                append_utf8(lit, static_cast<char32_t>(value));
                break;
            }
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': {
                if (i < t.size() && t[i] >= '0' && t[i] <= '9') {
                    if (is_octal(d) && is_octal(t[i]) && i + 1 < t.size() && is_octal(t[i + 1])) {
                        const int value = (d - '0') * 64 + (t[i] - '0') * 8 + (t[i + 1] - '0');
                        if (value > 0377) throw ValueError("octal escape value outside of range 0-0o377");
                        append_utf8(lit, static_cast<char32_t>(value));
                        i += 2;
                        break;
                    }
                    add_group((d - '0') * 10 + (t[i] - '0'));
                    ++i;
                } else {
                    add_group(d - '0');
                }
                break;
            }
            case 'n':
                lit += '\n';
                break;
            case 't':
                lit += '\t';
                break;
            case 'r':
                lit += '\r';
                break;
            case 'a':
                lit += '\a';
                break;
            case 'b':
                lit += '\b';
                break;
            case 'f':
                lit += '\f';
                break;
            case 'v':
                lit += '\v';
                break;
            case '\\':
                lit += '\\';
                break;
            default:
                if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) {
                    throw ValueError(std::string("bad escape \\") + d);
                }
                // Any other escaped character stays as written, backslash included.
                lit += '\\';
                lit += d;
        }
    }
    if (!lit.empty()) pieces.push_back({std::move(lit), -1});
    return pieces;
}

}  // namespace

// ---- Match -------------------------------------------------------------------

std::string Match::str(int group) const { return std::string(view(group)); }

std::string Match::str(std::string_view name) const { return str(group_index(name)); }

std::string_view Match::view(int group) const {
    if (!matched(group)) return {};
    const std::size_t s = ovector_[2 * static_cast<std::size_t>(group)];
    const std::size_t e = ovector_[2 * static_cast<std::size_t>(group) + 1];
    if (e < s || e > subject_.size()) return {};
    return subject_.substr(s, e - s);
}

bool Match::matched(int group) const {
    if (group < 0 || 2 * static_cast<std::size_t>(group) + 1 >= ovector_.size()) return false;
    return ovector_[2 * static_cast<std::size_t>(group)] != npos;
}

bool Match::matched(std::string_view name) const { return matched(group_index(name)); }

std::size_t Match::start(int group) const {
    return matched(group) ? ovector_[2 * static_cast<std::size_t>(group)] : npos;
}

std::size_t Match::end(int group) const {
    return matched(group) ? ovector_[2 * static_cast<std::size_t>(group) + 1] : npos;
}

std::size_t Match::cp_start(int group) const {
    return matched(group) ? byte_to_cp_offset(subject_, start(group)) : npos;
}

std::size_t Match::cp_end(int group) const { return matched(group) ? byte_to_cp_offset(subject_, end(group)) : npos; }

int Match::group_count() const { return code_ ? code_->groups : 0; }

int Match::group_index(std::string_view name) const { return code_ ? code_->index(name) : -1; }

// ---- Regex -------------------------------------------------------------------

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern), impl_(std::make_unique<Impl>()) {
    const std::string translated = translate_pattern(pattern, (flags & VERBOSE) != 0);
    // ALT_CIRCUMFLEX: in multi-line mode "^" also matches after a final line
    // break, as in Python. \C could split a character, so it is refused.
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
    if (flags & CASELESS) options |= PCRE2_CASELESS;
    if (flags & MULTILINE) options |= PCRE2_MULTILINE;
    if (flags & DOTALL) options |= PCRE2_DOTALL;
    if (flags & VERBOSE) options |= PCRE2_EXTENDED;

    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = compile_pattern(translated, options, error, offset);
    if (code == nullptr) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error, buffer, sizeof buffer);
        throw ValueError("invalid regular expression '" + pattern_ + "': " + reinterpret_cast<const char*>(buffer) +
                         " at offset " + std::to_string(offset));
    }
    impl_->code = shared_code(code);
    impl_->translated = translated;
    impl_->options = options;
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

int Regex::group_count() const { return impl_ ? impl_->code->groups : 0; }

int Regex::group_index(std::string_view name) const { return impl_ ? impl_->code->index(name) : -1; }

std::optional<Match> Regex::run(std::string_view text, std::size_t start, unsigned options) const {
    if (!impl_) return std::nullopt;
    // Anchored matching runs on the pattern compiled anchored, where it
    // compiled, so that it stays on the JIT.
    const std::shared_ptr<const detail::RegexCode>* code = &impl_->code;
    const unsigned anchoring = options & (PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    if (anchoring == PCRE2_ANCHORED) {
        std::call_once(impl_->anchored_once, [this] {
            impl_->anchored = anchored_variant(impl_->translated, impl_->options | PCRE2_ANCHORED);
        });
        if (impl_->anchored) code = &impl_->anchored;
    } else if (anchoring == (PCRE2_ANCHORED | PCRE2_ENDANCHORED)) {
        std::call_once(impl_->full_once, [this] {
            impl_->full = anchored_variant(impl_->translated, impl_->options | PCRE2_ANCHORED | PCRE2_ENDANCHORED);
        });
        if (impl_->full) code = &impl_->full;
    }
    if (code != &impl_->code) options &= ~anchoring;
    const detail::RegexCode& rc = **code;
    // Never start inside a character (the text is valid UTF-8 here).
    start = std::min(start, text.size());
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;

    const std::size_t pairs = static_cast<std::size_t>(rc.groups) + 1;
    pcre2_match_data* md = thread_match_data(static_cast<std::uint32_t>(pairs));
    if (md == nullptr) return std::nullopt;
    static const char empty[1] = {0};
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data() ? text.data() : empty);
    int r = pcre2_match(rc.code, subject, text.size(), start, options | PCRE2_NO_UTF_CHECK, md, nullptr);
    if (r == PCRE2_ERROR_JIT_STACKLIMIT) {
        // The JIT's small default stack ran out: the interpreter keeps its
        // backtracking state on the heap.
        r = pcre2_match(rc.code, subject, text.size(), start, options | PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, md, nullptr);
    }
    if (r < 0) return std::nullopt;  // no match, or a matching limit was hit

    Match m;
    m.subject_ = text;
    m.code_ = *code;
    m.ovector_.assign(2 * pairs, npos);
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const std::size_t set = std::min<std::size_t>(r == 0 ? pcre2_get_ovector_count(md) : r, pairs);
    for (std::size_t k = 0; k < 2 * set; ++k) m.ovector_[k] = ov[k] == PCRE2_UNSET ? npos : ov[k];
    return m;
}

std::vector<Match> Regex::iterate(std::string_view text, std::size_t limit) const {
    std::vector<Match> out;
    std::size_t pos = 0;
    bool last_empty = false;
    while (pos <= text.size()) {
        // After an empty match the next one may not be empty at the same
        // place. An unanchored search with NOTEMPTY_ATSTART equals "retry
        // anchored and non-empty here, else advance one character", and it
        // stays on the JIT (which does not take ANCHORED at match time).
        auto m = run(text, pos, last_empty ? PCRE2_NOTEMPTY_ATSTART : 0);
        if (!m) break;
        const std::size_t s = m->ovector_[0];
        const std::size_t e = m->ovector_[1];
        if (e < pos || (e == pos && last_empty)) break;  // no progress (only possible with \K tricks)
        last_empty = s == e;
        pos = e;
        out.push_back(std::move(*m));
        if (limit != 0 && out.size() >= limit) break;
    }
    return out;
}

namespace {

// Offsets found in a sanitised copy, moved back onto the caller's bytes.
void remap(std::vector<std::size_t>& ovector, const Prepared& p) {
    for (auto& o : ovector) o = p.original(o);
}

}  // namespace

std::optional<Match> Regex::search(std::string_view subject, std::size_t start) const {
    const Prepared p(subject);
    auto m = run(p.text(), p.local(start), 0);
    if (m && p.mapped()) {
        remap(m->ovector_, p);
        m->subject_ = subject;
    }
    return m;
}

std::optional<Match> Regex::match(std::string_view subject, std::size_t start) const {
    const Prepared p(subject);
    auto m = run(p.text(), p.local(start), PCRE2_ANCHORED);
    if (m && p.mapped()) {
        remap(m->ovector_, p);
        m->subject_ = subject;
    }
    return m;
}

std::optional<Match> Regex::fullmatch(std::string_view subject) const {
    const Prepared p(subject);
    auto m = run(p.text(), 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    if (m && p.mapped()) {
        remap(m->ovector_, p);
        m->subject_ = subject;
    }
    return m;
}

bool Regex::test(std::string_view subject) const {
    const Prepared p(subject);
    return run(p.text(), 0, 0).has_value();
}

std::vector<Match> Regex::finditer(std::string_view subject) const {
    const Prepared p(subject);
    std::vector<Match> out = iterate(p.text(), 0);
    if (p.mapped()) {
        for (auto& m : out) {
            remap(m.ovector_, p);
            m.subject_ = subject;
        }
    }
    return out;
}

std::vector<std::string> Regex::findall(std::string_view subject) const {
    const Prepared p(subject);
    std::vector<std::string> out;
    const int g = group_count() == 0 ? 0 : 1;
    for (const auto& m : iterate(p.text(), 0)) out.push_back(m.str(g));
    return out;
}

std::vector<std::vector<std::string>> Regex::findall_groups(std::string_view subject) const {
    const Prepared p(subject);
    std::vector<std::vector<std::string>> out;
    const int groups = group_count();
    for (const auto& m : iterate(p.text(), 0)) {
        std::vector<std::string> row;
        if (groups == 0) row.push_back(m.str(0));
        for (int g = 1; g <= groups; ++g) row.push_back(m.str(g));
        out.push_back(std::move(row));
    }
    return out;
}

std::string Regex::sub(std::string_view subject, std::string_view replacement, std::size_t count) const {
    const std::vector<TemplatePiece> pieces = parse_template(replacement, *this);
    return sub(
        subject,
        [&](const Match& m) {
            std::string out;
            for (const auto& piece : pieces) {
                if (piece.group < 0) {
                    out += piece.literal;
                } else {
                    out += m.view(piece.group);
                }
            }
            return out;
        },
        count);
}

std::string Regex::sub(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                       std::size_t count) const {
    const Prepared p(subject);
    const std::string_view text = p.text();
    std::string out;
    out.reserve(text.size());
    std::size_t last = 0;
    for (const auto& m : iterate(text, count)) {
        out.append(text.substr(last, m.start() - last));
        out += fn(m);
        last = m.end();
    }
    out.append(text.substr(last));
    return out;
}

std::vector<std::string> Regex::split(std::string_view subject, std::size_t maxsplit) const {
    const Prepared p(subject);
    const std::string_view text = p.text();
    std::vector<std::string> out;
    std::size_t last = 0;
    const int groups = group_count();
    for (const auto& m : iterate(text, maxsplit)) {
        out.emplace_back(text.substr(last, m.start() - last));
        for (int g = 1; g <= groups; ++g) out.push_back(m.str(g));
        last = m.end();
    }
    out.emplace_back(text.substr(last));
    return out;
}

std::string Regex::escape(std::string_view text) {
    // The characters Python's re.escape escapes (3.7 and later).
    static constexpr std::string_view SPECIAL = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (SPECIAL.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// ---- cache -------------------------------------------------------------------

namespace {

constexpr std::size_t CACHE_CAPACITY = 4096;

struct RegexCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const Regex>> entries;
    std::deque<std::string> order;  // insertion order, oldest first
};

RegexCache& regex_cache() {
    // Never destroyed: threads may still compile patterns during exit.
    static RegexCache* cache = new RegexCache;
    return *cache;
}

}  // namespace

std::shared_ptr<const Regex> cached_regex(std::string_view pattern, unsigned flags) {
    std::string key = std::to_string(flags);
    key += '\n';
    key.append(pattern);
    RegexCache& cache = regex_cache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end()) return it->second;
    }
    // Compile outside the lock; a bad pattern throws and is not cached.
    auto compiled = std::make_shared<const Regex>(pattern, flags);
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto [it, inserted] = cache.entries.emplace(key, compiled);
    if (!inserted) return it->second;  // another thread was faster
    cache.order.push_back(std::move(key));
    while (cache.order.size() > CACHE_CAPACITY) {
        cache.entries.erase(cache.order.front());
        cache.order.pop_front();
    }
    return compiled;
}

bool re_search(std::string_view pattern, std::string_view subject, unsigned flags) {
    return cached_regex(pattern, flags)->test(subject);
}

}  // namespace yh::core
