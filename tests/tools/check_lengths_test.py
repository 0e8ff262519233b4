#!/usr/bin/env python3
"""The length check's reading of C++: where each function starts and ends.

A misread brace shifts every function after it, so a one-line function can
swallow the rest of its file (and fail the check) or a long one can hide
inside a block the scan took for data. Each case is a small source and the
(name, first line, last line) of the functions the scan must find in it.
"""

import importlib.machinery
import importlib.util
import pathlib
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-lengths"
_loader = importlib.machinery.SourceFileLoader("check_lengths", str(SCRIPT))
_spec = importlib.util.spec_from_loader("check_lengths", _loader)
check_lengths = importlib.util.module_from_spec(_spec)
_loader.exec_module(check_lengths)

CASES = [
    (
        "one-line function with prefixed character literals",
        """bool latin(char32_t c) { return (c >= U'a' && c <= U'z') || c == L'{'; }
void after() {
}
""",
        [("latin", 1, 1), ("after", 2, 3)],
    ),
    (
        "digit separators, u8 strings and escapes",
        """int big() { return 1'000'000; }
const char* brace() { return u8"}{" "\\"}"; }
char quote() { return '\\''; }
int next() {
    return 0x1'F;
}
""",
        [("big", 1, 1), ("brace", 2, 2), ("quote", 3, 3), ("next", 4, 6)],
    ),
    (
        "raw strings with a delimiter, comments holding braces",
        """// } a stray brace in a comment
const char* sql() {
    return R"sql(SELECT "}" FROM t WHERE a = ')'
)" )sql";
}
/* { */ int after() { return 1; }
""",
        [("sql", 2, 5), ("after", 6, 6)],
    ),
    (
        "lambdas inside a function count towards it",
        """void sort_all(std::vector<int>& v) {
    std::sort(v.begin(), v.end(), [](int a, int b) {
        return a < b;
    });
    auto f = [&] { return v.size(); };
}
""",
        [("sort_all", 1, 6)],
    ),
    (
        "a lambda initialising a variable at namespace scope",
        """namespace a {
const auto by_size = [](const std::string& x, const std::string& y) {
    return x.size() < y.size();
};
constexpr std::array<int, 2> TABLE = {{1, 2}};
}  // namespace a
""",
        [("by_size", 2, 4)],
    ),
    (
        "constructor with braced initialisers, access labels, default arguments",
        """class Job : public QObject {
    Q_OBJECT
  public:
    Job(int a, std::string b = {}) : a_{a}, b_{std::move(b)} {
        start();
    }
    bool operator==(const Job&) const = default;
    Job& operator=(const Job& other) { a_ = other.a_; return *this; }
    explicit operator bool() const { return a_ != 0; }

  private:
    int a_{0};
    std::string b_;
};
""",
        [("Job", 4, 6), ("operator=", 8, 8), ("operator bool", 9, 9)],
    ),
    (
        "a macro with no semicolon before a namespace; continued preprocessor lines",
        """#define OPEN {\\
    }
Q_DECLARE_METATYPE(std::optional<int>)

namespace yh {
int f() { return 1; }
}
""",
        [("f", 6, 6)],
    ),
    (
        "tables of braced rows are data, not functions",
        """struct Row {
    const char* word;
    int weight;
};
constexpr Row ROWS[] = {
    {"{", 1},
    {"}", 2},
};
int weight_of(int i) {
    return ROWS[i].weight;
}
""",
        [("weight_of", 9, 11)],
    ),
]


class FunctionSpans(unittest.TestCase):
    def test_cases(self):
        for title, source, expected in CASES:
            with self.subTest(title):
                self.assertEqual(check_lengths.functions_in(source), expected)


if __name__ == "__main__":
    unittest.main()
