/*
 * Checks that internal status codes reach the reader as Chinese sentences. code_sentence looks up
 * a single code, readable_text replaces codes within a longer text, and holds_internal_code tells
 * whether one is present. A code without a sentence of its own gets a general one, while ordinary
 * technical names pass through unchanged.
 */
#include "presentation/display_codes.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace yh::presentation {
namespace {

// True when the text holds a Latin letter outside the words a sentence may
// name ("AI", "PDF").
bool latin_beyond_names(std::string text) {
    for (const char* name : {"AI", "PDF"}) text = core::replace_all(text, name, "");
    // Bytes of UTF-8 Chinese characters lie outside the ASCII letter ranges, whether char is
    // signed or not, so a bytewise scan is enough.
    for (const char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    }
    return false;
}

TEST(DisplayCodes, EveryWordOfTheRecordsReadsAsAChineseSentence) {
    for (const char* code :
         {"NO_BILL_RECORD", "MACHINE_RELATION_CANDIDATE", "QUOTA_IN_POOL_BUT_NOT_VERIFIED",
          "QUOTA_NOT_IN_CANDIDATE_POOL", "NO_RELIABLE_BILL", "RELATION_MISSING", "SOURCE_EVIDENCE_REQUIRED",
          "MACHINE_CANDIDATE", "READY_FOR_INTERNAL_PRICING", "LOCAL_SAFE_FALLBACK"}) {
        SCOPED_TRACE(code);
        const std::optional<std::string_view> sentence = code_sentence(code);
        // The lookup returns an optional; without this stop, a missing code would be dereferenced
        // below.
        ASSERT_TRUE(sentence);
        EXPECT_FALSE(latin_beyond_names(std::string(*sentence)));
        EXPECT_EQ(readable_text(code), *sentence);
        EXPECT_EQ(readable_text(std::string("  ") + code + " "), *sentence);
    }
}

TEST(DisplayCodes, WordsInsideATextAndWordsTheTableLacks) {
    struct Case {
        const char* text;
        const char* readable;
    };
    // Codes are replaced in place and the text around them stays, including full-width
    // punctuation. "C30_F" and "AB_CD_x" show that an underscore between capitals is not enough to
    // make a code.
    const Case cases[] = {
        {"NO_BILL_RECORD；方案包含假设或换算", "清单目录中没有对应的清单行，定额只作为候选；方案包含假设或换算"},
        {"依据：RELATION_MISSING。", "依据：清单与定额之间缺少已核验的对应关系。"},
        {"SOME_NEW_STATUS", "资料状态待人工核对"},
        {"状态 SOME_NEW_STATUS 待查", "状态 资料状态待人工核对 待查"},
        // What is no internal word stays as it is.
        {"SBS 防水卷材 DN25 C30_F", "SBS 防水卷材 DN25 C30_F"},
        {"a_b 与 AB_CD_x", "a_b 与 AB_CD_x"},
        {"", ""},
        // The one Chinese reason whose wording claimed more than it knows.
        {"主定额暂无对应原书页", "主定额尚未与原书页逐条核对"},
    };
    for (const Case& c : cases) EXPECT_EQ(readable_text(c.text), c.readable) << c.text;
    EXPECT_TRUE(holds_internal_code("见 NO_BILL_RECORD"));
    // A Chinese character directly after the code does not hide it.
    EXPECT_TRUE(holds_internal_code("QUOTA_IN_POOL_BUT_NOT_VERIFIED定额"));
    EXPECT_FALSE(holds_internal_code("C30_F 与 A_B"));
    EXPECT_FALSE(holds_internal_code(readable_text("QUOTA_IN_POOL_BUT_NOT_VERIFIED；MACHINE_RELATION_CANDIDATE")));
}

}  // namespace
}  // namespace yh::presentation
