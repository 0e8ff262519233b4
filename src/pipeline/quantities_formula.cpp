// The formula evaluator of the quantity engine.
//
// Formulas are written in the familiar expression syntax of scripting
// languages ("L*W*T", "round(a/3, 2)", "max(0, h-0.5)**2"). The parser below
// reads that whole expression syntax, so a formula that uses a construct we
// do not run (a comparison, a subscript, a lambda, ...) is told apart from one
// that is simply malformed; the evaluator then runs only numbers, the given
// inputs, + - * / **, unary + and -, and min, max and round. Nothing else is
// ever evaluated. Input length and nesting depth are capped.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/number_format.h"
#include "core/text.h"
#include "pipeline/quantities.h"

namespace yh::pipeline {

namespace {

using core::Decimal;

// Thrown inside the tokenizer and parser; reported as the syntax refusal.
struct SyntaxError {};

// ---- tokens -------------------------------------------------------------------

enum class TokenKind { END, NEWLINE, NAME, NUMBER, STRING, OP };
// IMAGINARY is kept apart so that "2j" is refused as a constant that is not a number, not as
// malformed text.
enum class NumberKind { INTEGER, REAL, IMAGINARY };

// The number kind and the base have a meaning only for NUMBER. A STRING keeps no text, since no
// later step needs its content.
struct Token {
    TokenKind kind = TokenKind::END;
    std::string text;
    NumberKind number = NumberKind::INTEGER;
    int base = 10;
    bool formatted = false;  // an f-string
};

// Letters outside ASCII are accepted too, so input names need not be ASCII.
bool is_name_start(char32_t c) {
    if (c < 0x80) return c == U'_' || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    return core::is_alpha(c);
}

// Also used after a number, to catch a literal that runs on into a name.
bool is_name_char(char32_t c) {
    if (c < 0x80) return is_name_start(c) || (c >= U'0' && c <= U'9');
    return core::is_alpha(c) || core::is_unicode_digit(c);
}

// The 99 for a character that is no digit is above every base in use, so callers need just one
// test, digit_value(c) < base.
int digit_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
    return 99;
}

// Compares the whole word without regard to case. It makes a string only when a quote follows
// directly, so an input named "b" or "f" stays a name.
bool is_string_prefix(const std::string& word) {
    static const std::vector<std::string> prefixes = {"r", "u", "b", "f", "br", "rb", "fr", "rf"};
    const std::string lower = core::ascii_lower(word);
    for (const std::string& p : prefixes) {
        if (lower == p) return true;
    }
    return false;
}

// Cuts the formula into tokens in one pass. The position only moves forward, and each branch of
// the loop consumes a character or throws, so the loop ends. Use an object for a single run.
class Tokenizer {
  public:
    explicit Tokenizer(std::u32string_view source) : s_(source) {}

    std::vector<Token> run() {
        std::vector<Token> tokens;
        int brackets = 0;
        while (i_ < s_.size()) {
            const char32_t c = s_[i_];
            if (c == U' ' || c == U'\t' || c == U'\f') {
                ++i_;
            } else if (c == U'\n' || c == U'\r') {
                ++i_;
                // Line breaks inside brackets mean nothing, and a run of them outside gives one
                // token. The parser accepts that token only at the end, so "a", a line break and
                // "b" are malformed.
                if (brackets == 0 && (tokens.empty() || tokens.back().kind != TokenKind::NEWLINE)) {
                    tokens.push_back({TokenKind::NEWLINE, "\n"});
                }
            } else if (c == U'\\') {
                // Line continuation only.
                ++i_;
                // A carriage return and the line feed after it count as one break.
                if (i_ < s_.size() && s_[i_] == U'\r') {
                    ++i_;
                    if (i_ < s_.size() && s_[i_] == U'\n') ++i_;
                } else if (i_ < s_.size() && s_[i_] == U'\n') {
                    ++i_;
                } else {
                    throw SyntaxError{};
                }
            } else if (c == U'#') {
                while (i_ < s_.size() && s_[i_] != U'\n' && s_[i_] != U'\r') ++i_;
            } else if (is_name_start(c)) {
                const std::size_t start = i_;
                while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
                std::string word = core::from_u32(s_.substr(start, i_ - start));
                // The word is read in full before the prefix test: f"x" is one string, while
                // rate"x" gives a name and then a string, which the parser refuses.
                if (i_ < s_.size() && (s_[i_] == U'\'' || s_[i_] == U'"') && is_string_prefix(word)) {
                    tokens.push_back(string_token(core::contains(core::ascii_lower(word), "f")));
                } else {
                    tokens.push_back({TokenKind::NAME, std::move(word)});
                }
            } else if (c == U'\'' || c == U'"') {
                tokens.push_back(string_token(false));
            } else if ((c >= U'0' && c <= U'9') ||
                       (c == U'.' && i_ + 1 < s_.size() && s_[i_ + 1] >= U'0' && s_[i_ + 1] <= U'9')) {
                // Numbers are tried before operators, so ".5" is a number, while a dot without a
                // digit after it stays an operator.
                tokens.push_back(number_token());
            } else {
                Token op = operator_token();
                if (op.text == "(" || op.text == "[" || op.text == "{") ++brackets;
                if (op.text == ")" || op.text == "]" || op.text == "}") {
                    // Only the nesting count is kept here, not the kind of bracket: "(1]" gets
                    // through and fails in the parser, which expects ")".
                    if (brackets == 0) throw SyntaxError{};
                    --brackets;
                }
                tokens.push_back(std::move(op));
            }
        }
        // The closing END token means the list is never empty, which the parser's peek relies on.
        tokens.push_back({TokenKind::END, ""});
        return tokens;
    }

  private:
    Token string_token(bool formatted) {
        const char32_t quote = s_[i_];
        // Two quotes in a row are an empty string; only three open the long form, which may
        // contain line breaks.
        const bool triple = i_ + 2 < s_.size() && s_[i_ + 1] == quote && s_[i_ + 2] == quote;
        i_ += triple ? 3 : 1;
        while (true) {
            if (i_ >= s_.size()) throw SyntaxError{};
            const char32_t c = s_[i_];
            if (c == U'\\') {
                // Skipping two characters keeps an escaped quote from closing the string. The jump
                // may pass the end of the text, which the bounds test at the top of the loop turns
                // into a syntax error.
                i_ += 2;
                continue;
            }
            if (!triple && (c == U'\n' || c == U'\r')) throw SyntaxError{};
            if (c == quote) {
                if (!triple) {
                    ++i_;
                    break;
                }
                if (i_ + 2 < s_.size() && s_[i_ + 1] == quote && s_[i_ + 2] == quote) {
                    i_ += 3;
                    break;
                }
            }
            ++i_;
        }
        Token t{TokenKind::STRING, ""};
        t.formatted = formatted;
        return t;
    }

    // digit (["_"] digit)*; false when no digit stands at the position.
    bool digit_part(int base) {
        if (i_ >= s_.size() || digit_value(s_[i_]) >= base) return false;
        while (true) {
            while (i_ < s_.size() && digit_value(s_[i_]) < base) ++i_;
            if (i_ < s_.size() && s_[i_] == U'_') {
                // An underscore must stand between two digits: "1_000" passes, "1__0" and "1_" do
                // not.
                if (i_ + 1 < s_.size() && digit_value(s_[i_ + 1]) < base) {
                    ++i_;
                    continue;
                }
                throw SyntaxError{};
            }
            return true;
        }
    }

    Token number_token() {
        const std::size_t start = i_;
        Token t{TokenKind::NUMBER, ""};
        const char32_t next = i_ + 1 < s_.size() ? s_[i_ + 1] : U'\0';
        if (s_[i_] == U'0' &&
            (next == U'x' || next == U'X' || next == U'o' || next == U'O' || next == U'b' || next == U'B')) {
            t.base = (next == U'x' || next == U'X') ? 16 : (next == U'o' || next == U'O') ? 8 : 2;
            i_ += 2;
            // One underscore may follow the base prefix directly, as in "0x_ff".
            if (i_ < s_.size() && s_[i_] == U'_') ++i_;
            if (!digit_part(t.base)) throw SyntaxError{};
        } else {
            bool real = false;
            // The results of digit_part are not needed around the dot, since ".5" and "5." are
            // both valid and the caller has seen at least one digit.
            if (s_[i_] != U'.') digit_part(10);
            if (i_ < s_.size() && s_[i_] == U'.') {
                real = true;
                ++i_;
                digit_part(10);
            }
            if (i_ < s_.size() && (s_[i_] == U'e' || s_[i_] == U'E')) {
                ++i_;
                if (i_ < s_.size() && (s_[i_] == U'+' || s_[i_] == U'-')) ++i_;
                // An exponent needs at least one digit, and it makes the literal real even without
                // a dot: "1e3" is REAL.
                if (!digit_part(10)) throw SyntaxError{};
                real = true;
            }
            if (i_ < s_.size() && (s_[i_] == U'j' || s_[i_] == U'J')) {
                ++i_;
                t.number = NumberKind::IMAGINARY;
            } else {
                t.number = real ? NumberKind::REAL : NumberKind::INTEGER;
            }
        }
        // A number runs straight into a name ("1abc", "0b12"): malformed.
        if (i_ < s_.size() && is_name_char(s_[i_])) throw SyntaxError{};
        // The text keeps its base prefix, so number() starts reading such a literal at index 2.
        t.text = core::from_u32(s_.substr(start, i_ - start));
        if (t.number == NumberKind::INTEGER && t.base == 10) {
            // Leading zeros are allowed only in zero itself ("00", "0_0").
            t.text = core::replace_all(t.text, "_", "");
            // "007" is refused; "0" and "00" pass.
            if (t.text.size() > 1 && t.text[0] == '0' && t.text.find_first_not_of('0') != std::string::npos) {
                throw SyntaxError{};
            }
        }
        return t;
    }

    // The first match wins, so longer operators must come before their own beginnings: with "*"
    // ahead of "**", a power would be read as two multiplications.
    Token operator_token() {
        static const std::vector<std::string_view> operators = {
            "**=", "//=", ">>=", "<<=", "...", "**", "//", "<<", ">>", "<=", ">=", "==", "!=", "->", ":=", "+=",
            "-=",  "*=",  "/=",  "%=",  "&=",  "|=", "^=", "@=", "+",  "-",  "*",  "/",  "%",  "@",  "&",  "|",
            "^",   "~",   "<",   ">",   "(",   ")",  "[",  "]",  "{",  "}",  ",",  ":",  ".",  ";",  "="};
        for (std::string_view op : operators) {
            if (i_ + op.size() > s_.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < op.size(); ++k) {
                if (s_[i_ + k] != static_cast<char32_t>(op[k])) {
                    same = false;
                    break;
                }
            }
            if (same) {
                i_ += op.size();
                return {TokenKind::OP, std::string(op)};
            }
        }
        // A character that begins no operator, such as "$" or "×", makes the formula malformed.
        throw SyntaxError{};
    }

    // A view only: the text must outlive the tokenizer.
    std::u32string_view s_;
    std::size_t i_ = 0;
};

// ---- syntax tree ----------------------------------------------------------------

struct Node;
using NodePtr = std::unique_ptr<Node>;

// One node of the syntax tree, owning its children. An UNSUPPORTED node has no children: its parts
// were parsed to check the syntax and then dropped.
struct Node {
    enum class Kind { NUMBER, OTHER_CONSTANT, NAME, BINARY, UNARY, CALL, UNSUPPORTED };
    Kind kind = Kind::UNSUPPORTED;
    // NAME: the name; BINARY/UNARY: the operator; CALL: the callee's name
    // (empty when the callee is not a plain name); UNSUPPORTED: the construct.
    std::string text;
    std::optional<Decimal> integer;  // NUMBER from an integer literal (exact)
    double real = 0.0;               // NUMBER from a real literal
    std::vector<NodePtr> children;   // operands or call arguments
    bool keywords = false;           // CALL with keyword arguments
};

NodePtr make_node(Node::Kind kind, std::string text = {}) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->text = std::move(text);
    return node;
}

// Marks a construct that is well formed but not run. The evaluator puts the label into the
// refusal, so the user gets to see it.
NodePtr unsupported(std::string construct) { return make_node(Node::Kind::UNSUPPORTED, std::move(construct)); }

// The left operand is child 0 and the right one child 1; eval_binary depends on that order for -,
// / and **.
NodePtr binary(std::string op, NodePtr left, NodePtr right) {
    NodePtr node = make_node(Node::Kind::BINARY, std::move(op));
    node->children.push_back(std::move(left));
    node->children.push_back(std::move(right));
    return node;
}

// The match is case-sensitive: "True" is a constant, while "true" is a plain name. An input named
// like one of these words, such as "in", cannot be used in a formula.
bool is_keyword(std::string_view word) {
    static const std::vector<std::string_view> keywords = {
        "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
        "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
        "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
        "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
    for (std::string_view k : keywords) {
        if (word == k) return true;
    }
    return false;
}

// A recursive descent parser. Each method handles one level of precedence and calls the next
// tighter one for its operands, from expressions() down to atom(). It either consumes what it
// recognises and returns a node, or throws SyntaxError. The position never goes back, so choices
// are made by looking at most one token ahead.
class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    NodePtr parse() {
        NodePtr node = expressions();
        while (peek().kind == TokenKind::NEWLINE) ++pos_;
        // Anything left over, as in "2 3", makes the whole formula malformed.
        if (peek().kind != TokenKind::END) throw SyntaxError{};
        return node;
    }

  private:
    // Limits recursion through brackets and prefix operators.
    class Nested {
      public:
        explicit Nested(int& depth) : depth_(depth) {
            // When this throws, the destructor does not run and the count stays one too high; that
            // has no effect, as the parse ends there.
            if (++depth_ > MAX_FORMULA_DEPTH) throw SyntaxError{};
        }
        ~Nested() { --depth_; }
        // A copy would lower the shared count twice.
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;

      private:
        int& depth_;
    };

    const Token& peek(std::size_t ahead = 0) const {
        // Looking past the end gives the END token again, so callers need no bounds test.
        const std::size_t at = std::min(pos_ + ahead, tokens_.size() - 1);
        return tokens_[at];
    }
    bool at_op(std::string_view op, std::size_t ahead = 0) const {
        return peek(ahead).kind == TokenKind::OP && peek(ahead).text == op;
    }
    bool at_keyword(std::string_view word) const { return peek().kind == TokenKind::NAME && peek().text == word; }
    bool at_plain_name(std::size_t ahead = 0) const {
        return peek(ahead).kind == TokenKind::NAME && !is_keyword(peek(ahead).text);
    }
    // Moves on only after a match, so callers can try one alternative after the other.
    bool accept_op(std::string_view op) {
        if (!at_op(op)) return false;
        ++pos_;
        return true;
    }
    bool accept_keyword(std::string_view word) {
        if (!at_keyword(word)) return false;
        ++pos_;
        return true;
    }
    void expect_op(std::string_view op) {
        if (!accept_op(op)) throw SyntaxError{};
    }
    void expect_keyword(std::string_view word) {
        if (!accept_keyword(word)) throw SyntaxError{};
    }
    void expect_plain_name() {
        if (!at_plain_name()) throw SyntaxError{};
        ++pos_;
    }

    NodePtr expressions() {
        NodePtr first = expression();
        if (!accept_op(",")) return first;
        // The comma alone makes it a tuple, so "a," counts as one too. The items are parsed only
        // to tell a valid formula from a malformed one.
        while (peek().kind != TokenKind::END && peek().kind != TokenKind::NEWLINE) {
            expression();
            if (!accept_op(",")) break;
        }
        return unsupported("Tuple");
    }

    NodePtr expression() {
        if (accept_keyword("lambda")) {
            // The body may be another lambda, so the chain has to count towards the depth limit.
            Nested nested(depth_);
            lambda_parameters();
            expect_op(":");
            expression();
            return unsupported("Lambda");
        }
        // In "a if b else c" the part before "if" is already parsed here; it is dropped once the
        // keyword shows that this is a conditional.
        NodePtr body = disjunction();
        if (accept_keyword("if")) {
            Nested nested(depth_);
            disjunction();
            expect_keyword("else");
            expression();
            return unsupported("IfExp");
        }
        return body;
    }

    NodePtr named_expression() {
        // The token after the name decides. Only bracketed parts and call arguments come through
        // here, so "(x := 1)" is refused as unsupported and a bare "x := 1" as malformed.
        if (at_plain_name() && at_op(":=", 1)) {
            pos_ += 2;
            Nested nested(depth_);
            expression();
            return unsupported("NamedExpr");
        }
        return expression();
    }

    // '*' bitwise_or | named_expression
    NodePtr star_named_expression(bool* starred = nullptr) {
        if (accept_op("*")) {
            bitwise_or();
            // The flag lets parenthesized() refuse "(*a)" while "(*a, b)" still parses as a tuple.
            if (starred != nullptr) *starred = true;
            return unsupported("Starred");
        }
        return named_expression();
    }

    NodePtr disjunction() {
        NodePtr first = conjunction();
        // Without the keyword the operand passes through unchanged, so plain arithmetic gains no
        // extra node; conjunction() does the same.
        if (!at_keyword("or")) return first;
        while (accept_keyword("or")) conjunction();
        return unsupported("BoolOp");
    }

    NodePtr conjunction() {
        NodePtr first = inversion();
        if (!at_keyword("and")) return first;
        while (accept_keyword("and")) inversion();
        return unsupported("BoolOp");
    }

    NodePtr inversion() {
        if (!accept_keyword("not")) return comparison();
        Nested nested(depth_);
        // Kept as a unary node, so the evaluator refuses "not a" with its message for unary
        // operators.
        NodePtr node = make_node(Node::Kind::UNARY, "not");
        node->children.push_back(inversion());
        return node;
    }

    bool accept_comparison_operator() {
        static const std::vector<std::string_view> symbols = {"<", ">", "==", ">=", "<=", "!="};
        for (std::string_view op : symbols) {
            if (accept_op(op)) return true;
        }
        if (accept_keyword("in")) return true;
        // Both words are tested before either is consumed; a "not" without "in" after an operand
        // is left over and ends as a syntax error.
        if (at_keyword("not") && peek(1).kind == TokenKind::NAME && peek(1).text == "in") {
            pos_ += 2;
            return true;
        }
        if (accept_keyword("is")) {
            accept_keyword("not");
            return true;
        }
        return false;
    }

    NodePtr comparison() {
        NodePtr first = bitwise_or();
        bool compared = false;
        // A chain such as "a < b < c" becomes a single Compare node.
        while (accept_comparison_operator()) {
            bitwise_or();
            compared = true;
        }
        return compared ? unsupported("Compare") : std::move(first);
    }

    // Parses a run of operators of one level and groups it from the left: 10-4-3 becomes (10-4)-3
    // = 3, not 10-(4-3) = 9. It loops instead of recursing, so a long sum does not use up the
    // depth limit.
    template <typename Next>
    NodePtr left_binary(std::initializer_list<std::string_view> ops, Next next) {
        NodePtr left = (this->*next)();
        while (true) {
            std::string_view matched;
            for (std::string_view op : ops) {
                if (at_op(op)) {
                    matched = op;
                    break;
                }
            }
            // No operator of this level is next; the token stays for the caller.
            if (matched.empty()) return left;
            ++pos_;
            left = binary(std::string(matched), std::move(left), (this->*next)());
        }
    }

    // From here to term() the levels go from loosest to tightest. In "2+3*4", sum() asks term()
    // for its right operand, which takes 3*4 first, so the result is 14. Operators such as "|",
    // "%" and "//" are parsed in their proper place and refused later by eval_binary.
    NodePtr bitwise_or() { return left_binary({"|"}, &Parser::bitwise_xor); }
    NodePtr bitwise_xor() { return left_binary({"^"}, &Parser::bitwise_and); }
    NodePtr bitwise_and() { return left_binary({"&"}, &Parser::shift_expr); }
    NodePtr shift_expr() { return left_binary({"<<", ">>"}, &Parser::sum); }
    NodePtr sum() { return left_binary({"+", "-"}, &Parser::term); }
    NodePtr term() { return left_binary({"*", "/", "//", "%", "@"}, &Parser::factor); }

    // Prefix signs bind looser than a power: "-2**2" is -(2**2) = -4. The operand is again a
    // factor, so signs can be stacked, and each one counts towards the depth limit.
    NodePtr factor() {
        for (std::string_view op : {"+", "-", "~"}) {
            if (accept_op(op)) {
                Nested nested(depth_);
                NodePtr node = make_node(Node::Kind::UNARY, std::string(op));
                node->children.push_back(factor());
                return node;
            }
        }
        return power();
    }

    NodePtr power() {
        NodePtr base = primary();
        if (!accept_op("**")) return base;
        Nested nested(depth_);
        // The right side goes back to factor(), which makes powers group from the right, so
        // 2**3**2 is 2**9 = 512, and allows a signed exponent as in "2**-1".
        return binary("**", std::move(base), factor());
    }

    // Suffixes are applied in a loop from left to right. An attribute or subscript replaces the
    // node before it, so what it was applied to is no longer in the tree.
    NodePtr primary() {
        NodePtr node = atom();
        while (true) {
            if (accept_op(".")) {
                expect_plain_name();
                node = unsupported("Attribute");
            } else if (accept_op("(")) {
                node = call(std::move(node));
            } else if (accept_op("[")) {
                Nested nested(depth_);
                slices();
                expect_op("]");
                node = unsupported("Subscript");
            } else {
                return node;
            }
        }
    }

    NodePtr call(NodePtr callee) {
        Nested nested(depth_);
        // The opening bracket is already consumed. A callee that is not a plain name leaves the
        // text empty, which matches none of the permitted functions, so "a.b(1)" is refused on
        // evaluation.
        NodePtr node = make_node(Node::Kind::CALL, callee->kind == Node::Kind::NAME ? callee->text : "");
        bool keyword_seen = false;
        bool first = true;
        while (!at_op(")")) {
            if (accept_op("*")) {
                expression();
                node->children.push_back(unsupported("Starred"));
            } else if (accept_op("**")) {
                expression();
                // The argument itself is dropped; the flag is enough, because the evaluator
                // refuses a call with keywords whatever its name.
                node->keywords = keyword_seen = true;
            } else if (at_plain_name() && at_op("=", 1)) {
                // "==" is a token of its own, so "min(a == 1)" does not look like a keyword
                // argument.
                pos_ += 2;
                expression();
                node->keywords = keyword_seen = true;
            } else {
                // A plain argument after a keyword one, as in "round(x=1, 2)", is malformed.
                if (keyword_seen) throw SyntaxError{};
                NodePtr argument = named_expression();
                if (first && (at_keyword("for") || at_keyword("async"))) {
                    // A generator expression as the only argument.
                    for_if_clauses();
                    // Without brackets of its own, a generator must be the sole argument, so even
                    // a comma after it is refused.
                    if (!at_op(")")) throw SyntaxError{};
                    argument = unsupported("GeneratorExp");
                }
                node->children.push_back(std::move(argument));
            }
            first = false;
            // A comma may stand before the closing bracket: "min(1, 2,)" has two arguments.
            if (!accept_op(",")) break;
        }
        expect_op(")");
        return node;
    }

    void slices() {
        // "a[]" is malformed, not merely unsupported.
        if (at_op("]")) throw SyntaxError{};
        while (true) {
            if (accept_op("*")) {
                bitwise_or();
            } else {
                // Each of the three parts of a slice may be missing, so the next token is tested
                // before each one is parsed: "a[:]" and "a[::2]" both pass.
                if (!at_op(":")) named_expression();
                if (accept_op(":")) {
                    if (!at_op(":") && !at_op("]") && !at_op(",")) expression();
                    if (accept_op(":") && !at_op("]") && !at_op(",")) expression();
                }
            }
            if (!accept_op(",") || at_op("]")) return;
        }
    }

    void for_if_clauses() {
        do {
            accept_keyword("async");
            expect_keyword("for");
            while (true) {
                accept_op("*");
                // The loop target is read below the level of comparisons; otherwise the "in" that
                // follows would be taken as a comparison operator.
                bitwise_or();
                if (!accept_op(",") || at_keyword("in")) break;
            }
            expect_keyword("in");
            // Not expression(), which would take a following "if" as the start of a conditional
            // instead of a filter.
            disjunction();
            while (accept_keyword("if")) disjunction();
        } while (at_keyword("for") || at_keyword("async"));
    }

    // Stops at the ":" and leaves it to the caller. Names and defaults are parsed but not kept.
    void lambda_parameters() {
        while (!at_op(":")) {
            if (accept_op("/")) {
            } else if (accept_op("**")) {
                expect_plain_name();
            } else if (accept_op("*")) {
                // The name is optional, since a bare "*" may stand alone in the list.
                if (at_plain_name()) ++pos_;
            } else {
                expect_plain_name();
                if (accept_op("=")) expression();
            }
            if (!accept_op(",")) break;
        }
    }

    NodePtr atom() {
        // The reference stays valid after the position moves, because the token list does not
        // change during the parse.
        const Token& token = peek();
        switch (token.kind) {
            case TokenKind::NAME: {
                ++pos_;
                // These three are in the keyword list as well, so they must be picked out before
                // the keyword test, which would call them malformed.
                if (token.text == "True" || token.text == "False" || token.text == "None") {
                    return make_node(Node::Kind::OTHER_CONSTANT);
                }
                if (is_keyword(token.text)) throw SyntaxError{};
                return make_node(Node::Kind::NAME, token.text);
            }
            case TokenKind::NUMBER:
                ++pos_;
                return number(token);
            case TokenKind::STRING: {
                // Neighbouring strings form one constant, and a single f-string among them makes
                // the whole run a JoinedStr.
                bool formatted = false;
                while (peek().kind == TokenKind::STRING) formatted = tokens_[pos_++].formatted || formatted;
                return formatted ? unsupported("JoinedStr") : make_node(Node::Kind::OTHER_CONSTANT);
            }
            case TokenKind::OP:
                break;
            default:
                throw SyntaxError{};
        }
        if (accept_op("...")) return make_node(Node::Kind::OTHER_CONSTANT);
        if (accept_op("(")) return parenthesized();
        if (accept_op("[")) return bracketed();
        if (accept_op("{")) return braced();
        throw SyntaxError{};
    }

    static NodePtr number(const Token& token) {
        if (token.number == NumberKind::IMAGINARY) return make_node(Node::Kind::OTHER_CONSTANT);
        NodePtr node = make_node(Node::Kind::NUMBER);
        if (token.number == NumberKind::REAL) {
            // A real literal is a double first, exactly as the language reads it.
            const auto value = core::parse_real(token.text);
            if (!value) throw SyntaxError{};
            node->real = *value;
        } else if (token.base == 10) {
            // An integer literal never passes through a double, so long integers keep all their
            // digits up to this call.
            node->integer = Decimal::from_text(token.text);
        } else {
            Decimal::Coefficient value = 0;
            // Starts behind the two-character prefix; an underscore has digit value 99 and is
            // skipped. "0x1F" gives 1 * 16 + 15 = 31.
            for (std::size_t k = 2; k < token.text.size(); ++k) {
                const int digit = digit_value(static_cast<unsigned char>(token.text[k]));
                if (digit < token.base) value = value * token.base + digit;
            }
            node->integer = Decimal::from_integer(value);
        }
        return node;
    }

    // Plain grouping returns the inner node itself: the shape of the tree already holds the
    // precedence, so brackets leave no trace.
    NodePtr parenthesized() {
        Nested nested(depth_);
        if (accept_op(")")) return unsupported("Tuple");
        bool starred = false;
        NodePtr first = star_named_expression(&starred);
        if (at_keyword("for") || at_keyword("async")) {
            for_if_clauses();
            expect_op(")");
            return unsupported("GeneratorExp");
        }
        // The comma makes the tuple, so "(a,)" is one and "(a)" is not.
        if (accept_op(",")) {
            while (!at_op(")")) {
                star_named_expression();
                if (!accept_op(",")) break;
            }
            expect_op(")");
            return unsupported("Tuple");
        }
        expect_op(")");
        if (starred) throw SyntaxError{};
        return first;
    }

    NodePtr bracketed() {
        Nested nested(depth_);
        if (accept_op("]")) return unsupported("List");
        // Items are parsed for their syntax only; whatever the brackets hold, the result is an
        // unsupported node.
        star_named_expression();
        if (at_keyword("for") || at_keyword("async")) {
            for_if_clauses();
            expect_op("]");
            return unsupported("ListComp");
        }
        while (accept_op(",") && !at_op("]")) star_named_expression();
        expect_op("]");
        return unsupported("List");
    }

    NodePtr braced() {
        Nested nested(depth_);
        if (accept_op("}")) return unsupported("Dict");
        // The first item decides between a dictionary and a set, and the items after it must have
        // the same form: "{1: 2, 3}" is malformed.
        bool is_dict = false;
        if (accept_op("**")) {
            bitwise_or();
            is_dict = true;
        } else {
            bool starred = false;
            star_named_expression(&starred);
            if (accept_op(":")) {
                if (starred) throw SyntaxError{};
                expression();
                is_dict = true;
            }
        }
        if (at_keyword("for") || at_keyword("async")) {
            for_if_clauses();
            expect_op("}");
            return unsupported(is_dict ? "DictComp" : "SetComp");
        }
        while (accept_op(",") && !at_op("}")) {
            if (!is_dict) {
                star_named_expression();
            } else if (accept_op("**")) {
                bitwise_or();
            } else {
                expression();
                expect_op(":");
                expression();
            }
        }
        expect_op("}");
        return unsupported(is_dict ? "Dict" : "Set");
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// ---- evaluation -------------------------------------------------------------------

[[noreturn]] void arithmetic_failure(const core::DecimalError& e) {
    // 0 to a negative power has no finite value, like any infinite result.
    if (e.condition() == core::DecimalError::Condition::NOT_FINITE) throw QuantityError("工程量必须是有限数字");
    // Every other decimal failure shares this general refusal.
    throw QuantityError("公式计算失败");
}

// Walks the tree and computes in Decimal throughout. It keeps only a reference to the inputs, so
// the map must outlive it. It has no depth limit of its own and relies on the parser's limit and
// on the capped formula length.
class Evaluator {
  public:
    explicit Evaluator(const std::map<std::string, Decimal>& inputs) : inputs_(inputs) {}

    Decimal eval(const Node& node) const {
        switch (node.kind) {
            case Node::Kind::NUMBER:
                // A real literal takes the same path as a real input, so 0.1 means the same in
                // both, and 0.1+0.2 is exactly 0.3.
                return node.integer ? *node.integer : to_decimal(Json(node.real));
            case Node::Kind::OTHER_CONSTANT:
                throw QuantityError("公式只允许数字常量");
            case Node::Kind::NAME: {
                const auto found = inputs_.find(node.text);
                // Only the given inputs are known here. A function name without a call, such as
                // "min", is an ordinary missing input, and an input of that name does not clash
                // with the function.
                if (found == inputs_.end()) throw QuantityError("公式缺少参数：" + node.text);
                return found->second;
            }
            case Node::Kind::BINARY:
                return eval_binary(node);
            case Node::Kind::UNARY:
                return eval_unary(node);
            case Node::Kind::CALL:
                return eval_call(node);
            case Node::Kind::UNSUPPORTED:
                break;
        }
        // Only unsupported constructs get here; the other kinds have returned or thrown.
        throw QuantityError("公式包含不支持的语法：" + node.text);
    }

  private:
    Decimal eval_binary(const Node& node) const {
        const std::string& op = node.text;
        // The operator is tested before the operands are computed, so "a % b" is refused for its
        // operator even when a is missing.
        if (op != "+" && op != "-" && op != "*" && op != "/" && op != "**") {
            throw QuantityError("公式包含不支持的运算");
        }
        const Decimal left = eval(*node.children[0]);
        const Decimal right = eval(*node.children[1]);
        // Exponents from -12 to 12 pass. The test comes before the power is computed: in "9**9**9"
        // the inner 9**9 gives 387420489, and the outer power is never started.
        if (op == "**" && right.copy_abs() > Decimal(12)) throw QuantityError("公式指数过大");
        try {
            if (op == "+") return left + right;
            if (op == "-") return left - right;
            if (op == "*") return left * right;
            if (op == "/") return left / right;
            return left.pow(right);
        } catch (const core::DecimalError& e) {
            arithmetic_failure(e);
        }
    }

    Decimal eval_unary(const Node& node) const {
        // "not" and "~" are parsed as unary nodes and end here.
        if (node.text != "+" && node.text != "-") throw QuantityError("公式包含不支持的一元运算");
        const Decimal operand = eval(*node.children[0]);
        try {
            return node.text == "-" ? -operand : operand.plus();
        } catch (const core::DecimalError& e) {
            arithmetic_failure(e);
        }
    }

    Decimal eval_call(const Node& node) const {
        const std::string& name = node.text;
        // The name is checked before the arguments, so an unknown function is reported ahead of a
        // missing input inside its brackets.
        if ((name != "min" && name != "max" && name != "round") || node.keywords) {
            throw QuantityError("公式只支持 min、max、round");
        }
        std::vector<Decimal> args;
        args.reserve(node.children.size());
        // A starred argument is an unsupported node, so evaluating it here refuses the call.
        for (const NodePtr& child : node.children) args.push_back(eval(*child));

        if (name == "min" || name == "max") {
            if (args.empty()) throw QuantityError("min/max 至少需要一个参数");
            // Points into args, which must not grow from here on. The strict comparison below
            // keeps the first of equal values.
            const Decimal* best = &args.front();
            for (const Decimal& arg : args) {
                if (name == "min" ? arg < *best : arg > *best) best = &arg;
            }
            return *best;
        }
        if (args.empty() || args.size() > 2) throw QuantityError("round 需要一个或两个参数");
        // With one argument the result has two places, not zero: round(2.345) is 2.35.
        std::optional<long long> places = 2;
        // A fractional number of places is cut off, not rounded: 2.9 counts as 2.
        if (args.size() == 2) places = args[1].to_integer_truncated();
        if (!places) throw QuantityError("公式计算失败");
        try {
            return args[0].quantize(*places, core::Rounding::HALF_UP);
        } catch (const core::DecimalError& e) {
            arithmetic_failure(e);
        }
    }

    const std::map<std::string, Decimal>& inputs_;
};

}  // namespace

Decimal evaluate_formula(std::string_view formula, const Json& inputs) {
    // Trimmed first, so surrounding blanks do not count towards the length limit.
    const std::string text = core::strip(formula);
    if (text.empty() || core::length(text) > MAX_FORMULA_LENGTH) {
        throw QuantityError("工程量计算式不能为空且长度不能超过500字符");
    }
    NodePtr tree;
    try {
        // The converted text is a temporary that lives until the end of this statement. That is
        // long enough for the tokenizer's view, and the tokens hold copies of their text.
        tree = Parser(Tokenizer(core::to_u32(text)).run()).parse();
    } catch (const SyntaxError&) {
        throw QuantityError("工程量计算式语法无效");
    }

    std::map<std::string, Decimal> values;
    if (inputs.is_object()) {
        // All inputs are converted, even those the formula does not name, so a single null among
        // them refuses the whole evaluation. Inputs that are not an object count as none.
        for (const auto& [name, value] : inputs.items()) values.emplace(name, to_decimal(value));
    }
    const Decimal result = Evaluator(values).eval(*tree);
    // Only the final result must not be negative. Steps on the way may be: "max(0, 2-5)" is 0 and
    // passes.
    if (result.is_negative()) throw QuantityError("工程量计算结果不能为负");
    return result;
}

}  // namespace yh::pipeline
