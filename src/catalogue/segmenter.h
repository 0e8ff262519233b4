#pragma once
// Chinese word segmentation for catalogue recall.
//
// A small dictionary segmenter in exact mode without new-word detection. It
// reads the word list that Debian's python3-jieba package installs (one
// "word freq tag" entry per line) and cuts each block of Han characters,
// ASCII letters and digits along the most probable route through the word
// graph of the block. Without that file the regular-expression split
// (`regex_split`) stands in, so recall still works, only with coarser words.
//
// The process-wide segmenter is loaded lazily, once, and every cut runs under
// the segmenter lock: the dictionary build must not race, and recall asks for
// one cut at a time.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yh::catalogue {

// Where Debian's python3-jieba package installs its dictionary.
inline constexpr std::string_view DEFAULT_SEGMENTER_DICTIONARY = "/usr/lib/python3/dist-packages/jieba/dict.txt";

// What kind of word the dictionary's part-of-speech tag makes a listed word.
enum class WordClass { UNKNOWN, NOUN, VERB, ADJECTIVE, OTHER };

class Segmenter {
  public:
    // Reads a dictionary file. A word listed twice keeps its last frequency,
    // while the total counts both. Throws FileNotFoundError when the file is
    // missing, OsError when it cannot be read and ValueError on a line that
    // is not "word freq [tag]" or on text that is not UTF-8. Blank lines are
    // skipped.
    static Segmenter load(const std::filesystem::path& path);

    Segmenter(Segmenter&&) noexcept;
    Segmenter& operator=(Segmenter&&) noexcept;
    ~Segmenter();

    // Exact-mode cut without new-word detection, in text order; joining the
    // pieces gives the text back (invalid UTF-8 reads as U+FFFD). Blocks of
    // Han characters (U+4E00-U+9FD5), ASCII letters, digits and "+#&._%" go
    // through the word graph, runs of single ASCII letters and digits stay
    // together, a run of white space is one piece and any other character is
    // a piece of its own.
    std::vector<std::string> cut(std::string_view text) const;

    // The frequency of a word: 0 for a mere prefix of a listed word, absent
    // when neither.
    std::optional<long long> frequency(std::string_view word) const;
    // The class of a word by its tag (a listed word without a tag is a noun);
    // UNKNOWN for a word the dictionary does not list.
    WordClass word_class(std::string_view word) const;
    // Sum of the frequencies of every line.
    long long total() const;
    // Entries of the prefix dictionary (words and their prefixes).
    std::size_t size() const;

  private:
    struct Impl;
    explicit Segmenter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The stand-in split: every CJK run and every ASCII letter/digit run (joined
// by single dots or hyphens), in text order; everything else is dropped.
std::vector<std::string> regex_split(std::string_view text);

// ---- the process-wide segmenter ---------------------------------------------

// Loads the dictionary on first use (once; a missing or unreadable file is
// remembered and logged, not retried) and tells whether cuts use it. False
// while switched off.
bool segmenter_available();

// Cuts text under the segmenter lock with the process-wide segmenter, or with
// `regex_split` when it is unavailable or switched off.
std::vector<std::string> segment_words(std::string_view text);

// The class of a word by the process-wide segmenter's dictionary; UNKNOWN
// without one.
WordClass word_class(std::string_view word);

// The loaded process-wide segmenter, or null when unavailable or switched
// off. Cutting through it bypasses the segmenter lock: recall uses
// segment_words.
std::shared_ptr<const Segmenter> process_segmenter();

// Seams. The dictionary path defaults to DEFAULT_SEGMENTER_DICTIONARY;
// setting another one forgets the loaded dictionary, and the next use loads
// lazily again. Switching off keeps a loaded dictionary for later.
void set_segmenter_dictionary(const std::filesystem::path& path);
std::filesystem::path segmenter_dictionary();
void set_segmenter_enabled(bool enabled);
bool segmenter_enabled();

// For tests: the segmenter switched off (regex split) for the scope.
class ScopedSegmenterDisabled {
  public:
    ScopedSegmenterDisabled();
    ~ScopedSegmenterDisabled();
    ScopedSegmenterDisabled(const ScopedSegmenterDisabled&) = delete;
    ScopedSegmenterDisabled& operator=(const ScopedSegmenterDisabled&) = delete;

  private:
    bool previous_;
};

// For tests: another dictionary (and the segmenter switched on) for the scope.
class ScopedSegmenterDictionary {
  public:
    explicit ScopedSegmenterDictionary(const std::filesystem::path& path);
    ~ScopedSegmenterDictionary();
    ScopedSegmenterDictionary(const ScopedSegmenterDictionary&) = delete;
    ScopedSegmenterDictionary& operator=(const ScopedSegmenterDictionary&) = delete;

  private:
    std::filesystem::path previous_path_;
    bool previous_enabled_;
};

}  // namespace yh::catalogue
