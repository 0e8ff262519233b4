#include "pipeline/shape_signals.h"

#include "core/regex.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/lexicon.h"

namespace yh::pipeline::detail {

namespace {

using core::Regex;

// The section shape a text writes or a title names.
enum class Shape { NONE, RECTANGULAR, ROUND, IRREGULAR };

bool is_plan_shape(const std::string& value) { return value == "straight" || value == "curved"; }

Shape shape_named(const SpanText& text) {
    Shape found = Shape::NONE;
    std::size_t longest = 0;
    for (const std::u32string& word : shape_words().readings()) {
        if (word.size() <= longest || !text.contains(std::u32string_view(word))) continue;
        for (const LexiconEntry* entry : shape_words().entries_of(word)) {
            if (is_plan_shape(entry->value)) continue;
            longest = word.size();
            found = entry->value == "rectangular" ? Shape::RECTANGULAR
                    : entry->value == "round"     ? Shape::ROUND
                                                  : Shape::IRREGULAR;
        }
    }
    return found;
}

// The shape of the item's member: its shape words, else its sizes (two
// sides are a rectangular section, a diameter a round one).
Shape shape_written(const WorkItem& work_item) {
    const auto reading = item_text(work_item);
    if (const Shape named = shape_named(reading->text); named != Shape::NONE) return named;
    static const Regex SIDES(R"((?<![\d.])\d{2,4}\s*[×xX*]\s*\d{2,4}(?![\d.]))");
    static const Regex DIAMETER(R"((?:直径|[ΦφØø]|(?<![A-Za-z])[Dd](?!N))\s*=?\s*\d{2,4}(?![\d.]))");
    if (SIDES.test(work_item.source_span)) return Shape::RECTANGULAR;
    if (DIAMETER.test(work_item.source_span)) return Shape::ROUND;
    return Shape::NONE;
}

// Two sides are only a rectangular section; a diameter or an irregular
// outline fits any title that is not rectangular.
bool shape_fits(Shape written, Shape title) {
    return written == Shape::RECTANGULAR ? title == Shape::RECTANGULAR : title != Shape::RECTANGULAR;
}

}  // namespace

void add_shape_signals(const SpanText& title_reading, const std::string& raw_title, const WorkItem& work_item,
                       BillScore& score) {
    const Shape title_shape = shape_named(title_reading);
    if (title_shape == Shape::NONE) return;
    const Shape written = shape_written(work_item);
    if (written == Shape::NONE) return;
    const bool fits = shape_fits(written, title_shape);
    score.add(fits ? SignalKind::SHAPE_FITS : SignalKind::SHAPE_CONTRADICTS, fits ? raw_title : std::string());
}

std::string plan_shape(const SpanText& text) {
    std::string found;
    std::size_t longest = 0;
    for (const std::u32string& word : shape_words().readings()) {
        if (word.size() <= longest || !text.holds(std::u32string_view(word))) continue;
        for (const LexiconEntry* entry : shape_words().entries_of(word)) {
            if (!is_plan_shape(entry->value)) continue;
            longest = word.size();
            found = entry->value;
        }
    }
    return found;
}

}  // namespace yh::pipeline::detail
