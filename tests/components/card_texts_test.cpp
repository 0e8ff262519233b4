// What the cards say of real local results of the fixture catalogue: no
// internal status word reaches the user, and every line states where it
// stands in its book.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <map>

#include "card_fixtures.h"
#include "catalogue/source_policy.h"
#include "components/evidence_buttons.h"
#include "components/message_feed.h"
#include "core/digest.h"
#include "core/regex.h"
#include "core/text.h"
#include "fixtures/fixture_knowledge.h"
#include "pipeline/driver.h"
#include "support/support.h"
#include "widget_test_support.h"

namespace yh::components {
namespace {

// Descriptions of every discipline, of one and of several work items, with
// and without an answer in the catalogue.
constexpr const char* DESCRIPTIONS[] = {
    "屋面SBS改性沥青防水卷材 热熔法 一层",
    "屋面SBS改性沥青防水卷材 热熔法 一层；现浇C30混凝土矩形柱 泵送；挖沟槽土方 三类土 深2m",
    "电气配管 JDG20 暗敷",
    "室内给水 PPR 管 DN25，热熔连接，暗装",
    "挖沟槽土方，三类土，深度 2.5m，机械开挖",
    "市政道路 18cm 厚 5% 水泥稳定碎石基层",
    "栽植胸径 12cm 乔木，带土球",
    "配电箱安装",
    "脚手架搭设",
    "外墙面刷涂料",
};

// An upper-case word of letters and digits joined by "_" with three or more
// letters in all, standing apart from other Latin letters and digits.
bool shows_internal_code(const QString& text) {
    static const core::Regex CODE(R"((?<![A-Za-z0-9_])[A-Z0-9]+(?:_[A-Z0-9]+)+(?![A-Za-z0-9_]))");
    const std::string subject = utf8(text);
    for (const core::Match& match : CODE.finditer(subject)) {
        int letters = 0;
        for (const char c : match.view()) letters += c >= 'A' && c <= 'Z' ? 1 : 0;
        if (letters >= 3) return true;
    }
    return false;
}

// Every text of a card the user can read or hear.
std::vector<QString> card_texts(QWidget* card) {
    std::vector<QString> texts{card->accessibleName(), card->toolTip()};
    for (QWidget* widget : card->findChildren<QWidget*>()) {
        texts.push_back(widget->accessibleName());
        texts.push_back(widget->toolTip());
        if (auto* label = qobject_cast<QLabel*>(widget)) texts.push_back(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts.push_back(button->text());
    }
    return texts;
}

class CardTexts : public yh::test::FixtureCatalogueSuite {
  protected:
    yh::test::ScopedAppData appdata_;
};

TEST_F(CardTexts, NoCardShowsAnInternalCode) {
    std::vector<Json> results{test::membrane_result()};
    for (const char* description : DESCRIPTIONS)
        results.push_back(pipeline::analyze_pricing_description(description, "2025", "2024", std::nullopt, 6));
    MessageFeed feed;
    int cards = 0;
    for (const Json& result : results) {
        SCOPED_TRACE(core::get_text(result, "query"));
        for (QWidget* card :
             {static_cast<QWidget*>(feed.add_result(result, "turn")),
              static_cast<QWidget*>(feed.add_ai("## 结论\n- 已形成可复核的清单与定额组合建议。", result, "turn"))}) {
            ++cards;
            for (const QString& text : card_texts(card)) EXPECT_FALSE(shows_internal_code(text)) << utf8(text);
        }
    }
    EXPECT_EQ(cards, 2 * static_cast<int>(results.size()));
}

TEST_F(CardTexts, EveryCatalogueLineNamesItsEditionAndPageAndOffersItsEvidence) {
    const Json result = pipeline::analyze_pricing_description(DESCRIPTIONS[1], "2025", "2024", std::nullopt, 6);
    MessageFeed feed;
    QWidget* card = feed.add_result(result, "turn");
    const Json display = result;
    int quota_lines = 0;
    for (const Json& proposal : core::get_list(display, "proposals")) {
        quota_lines += static_cast<int>(core::get_list(proposal, "quota_lines").size());
    }
    ASSERT_GT(quota_lines, 0);
    // One source line per quota line and per catalogue bill, each with a page.
    const auto sources = test::named<QLabel>(card, "lineSource");
    const auto buttons = test::named<EvidenceButton>(card, "evidenceButton");
    ASSERT_GE(sources.size(), static_cast<std::size_t>(quota_lines));
    EXPECT_EQ(buttons.size(), sources.size());
    static const core::Regex SOURCE(R"(^(?:清单|定额) \d{4} · 第 \d+ 页$)");
    for (QLabel* source : sources) EXPECT_TRUE(SOURCE.test(utf8(source->text()))) << utf8(source->text());
    for (EvidenceButton* button : buttons) {
        EXPECT_TRUE(offers_evidence(button->candidate()));
        EXPECT_FALSE(core::get_text(button->candidate(), "record_id").empty());
    }
}

// The evidence of a quota line that a stored result holds without its source
// path: the catalogue restores path and page by record id.
class Evidence : public yh::test::FixtureCatalogueSuite {
  protected:
    void SetUp() override {
        FixtureCatalogueSuite::SetUp();
        EvidenceSeams seams;
        seams.launcher = [this](const std::vector<std::string>& argv) {
            launched.push_back(argv);
            return accept_launch;
        };
        seams.notify = [this](QWidget*, const std::string& title, const std::string& text) {
            shown.push_back(title + "|" + text);
        };
        set_evidence_seams_for_testing(seams);
    }
    void TearDown() override {
        set_evidence_seams_for_testing({});
        std::error_code ignored;
        std::filesystem::remove_all(sources(), ignored);
        FixtureCatalogueSuite::TearDown();
    }
    static std::filesystem::path sources() { return catalog_->parent_path() / "sources"; }
    std::string click(const Json& candidate) {
        EvidenceButton button(QStringLiteral("定额"), candidate);
        button.click();
        return shown.empty() ? std::string() : shown.back();
    }

    std::vector<std::vector<std::string>> launched;
    std::vector<std::string> shown;
    bool accept_launch = true;
};

TEST_F(Evidence, LocatedOpensThePageAndEveryOtherStateSaysWhy) {
    const Json line = test::parse(R"({"record_id": "quota:25001:38", "code": "9-2-1", "name": "SBS卷材 热熔法"})");
    // Path and page are registered, the file is not installed: the dialog
    // names the exact place the book belongs.
    const std::filesystem::path nested = sources() / "定额" / "2025" / "房屋建筑与装饰工程消耗量定额.pdf";
    const std::string missing = click(line);
    EXPECT_EQ(missing.rfind("原书依据|定额 9-2-1 SBS卷材 热熔法\n页码已登记，但来源文件未安装（第 160 页）。\n"
                            "来源文件：定额/2025/房屋建筑与装饰工程消耗量定额.pdf\n"
                            "请把这本原书的 PDF 放到：" +
                                nested.lexically_normal().string() + "，之后可在这里直接打开。\n已查找：",
                            0),
              0u)
        << missing;
    EXPECT_TRUE(launched.empty());

    // A file of that name whose digest is not the registered book's is not taken.
    const std::string book = "%PDF-1.4\n";
    yh::test::write_text(sources() / "房屋建筑与装饰工程消耗量定额.pdf", book);
    EXPECT_NE(click(line).find("找到的文件不是这本原书：" + (sources() / "房屋建筑与装饰工程消耗量定额.pdf").string() +
                               "（文件内容摘要与登记的原书不同）。"),
              std::string::npos)
        << shown.back();
    EXPECT_TRUE(launched.empty());

    // Registered with its digest: opened at its page, nothing more to say.
    const std::filesystem::path registry = catalogue::source_registry_path();
    const std::string registered = yh::test::read_text(registry);
    const auto register_book = [&](const Json& entries) {
        yh::test::write_text(registry, core::dumps(Json{{"sources", entries}}));
    };
    register_book(Json::array(
        {Json{{"source_path", "定额/2025/房屋建筑与装饰工程消耗量定额.pdf"}, {"sha256", core::sha256_hex(book)}}}));
    const std::string located = click(line);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0][0], "xdg-open");
    EXPECT_NE(launched[0][1].find("#page=160"), std::string::npos);
    EXPECT_NE(located.find("已定位到原书第 160 页，已请系统用 PDF 阅读器打开。"), std::string::npos) << located;
    EXPECT_EQ(located.find("按文件名"), std::string::npos) << located;

    // The desktop refuses both requests: the user opens it by hand.
    accept_launch = false;
    EXPECT_NE(click(line).find("已定位到原书第 160 页，但系统没有打开这个文件，请手动打开。"), std::string::npos);
    EXPECT_EQ(launched.size(), 3u);

    // Where nothing records the book, the dialog says it was found by name only.
    accept_launch = true;
    register_book(Json::array());
    EXPECT_NE(click(line).find("这个文件只是按文件名找到的"), std::string::npos) << shown.back();
    EXPECT_EQ(launched.size(), 4u);
    yh::test::write_text(registry, registered);

    // Nothing in the catalogue and no page of its own.
    const Json unknown = test::parse(R"({"record_id": "quota:99999:1", "code": "X-1", "name": "无记录"})");
    EXPECT_EQ(click(unknown), "原书依据|定额 X-1 无记录\n原书文件和页码尚未挂载。\n请以纸质原书或项目资料核对这一条。");
    EXPECT_FALSE(offers_evidence(test::parse(R"({"code": "X-1"})")));
    EXPECT_TRUE(offers_evidence(test::parse(R"({"pdf_page": "12"})")));
}

// The AI card's lines carry the evidence the result card's lines carry: the
// same line opens the same page, or says the same about it.
TEST_F(Evidence, TheAiCardsLinesOpenTheirEvidenceAsTheResultCardsDo) {
    yh::test::write_text(sources() / "房屋建筑与装饰工程消耗量定额.pdf", "%PDF-1.4\n");
    for (const char* description : {DESCRIPTIONS[0], DESCRIPTIONS[2]}) {
        SCOPED_TRACE(description);
        const Json result = pipeline::analyze_pricing_description(description, "2025", "2024", std::nullopt, 6);
        MessageFeed feed;
        auto said = [&](QWidget* card) {
            std::map<std::string, std::string> out;  // the line the notice names -> the notice
            for (EvidenceButton* button : test::named<EvidenceButton>(card, "evidenceButton")) {
                button->click();
                const std::string notice = shown.back();
                out[notice.substr(0, notice.find('\n'))] = notice;
            }
            return out;
        };
        const auto local = said(feed.add_result(result, "turn"));
        const auto ai = said(feed.add_ai("## 结论\n- 已形成可复核的清单与定额组合建议。", result, "turn"));
        ASSERT_FALSE(ai.empty());
        bool bill_line = false;
        for (const auto& [line, notice] : ai) {
            bill_line = bill_line || core::contains(line, "清单 ");
            const auto same = local.find(line);
            ASSERT_NE(same, local.end()) << line;
            EXPECT_EQ(notice, same->second);
            EXPECT_EQ(notice.find("尚未挂载"), std::string::npos) << notice;
        }
        EXPECT_TRUE(bill_line);
    }
}

}  // namespace
}  // namespace yh::components
