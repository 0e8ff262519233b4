// The sheet's precedence rules on real widgets: render, then sample pixels.

#include <gtest/gtest.h>

#include <QPushButton>
#include <cstdlib>

#include "components/bill_sheet.h"
#include "components/clarification_panel.h"
#include "components/composer.h"
#include "components/copy_buttons.h"
#include "components/fonts.h"
#include "components/themed_controls.h"
#include "widget_test_support.h"

namespace yh::components {
namespace {

using test::ThemedHost;

// Installed once before any test builds a widget, as the program entry does.
class FontEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { install_font_substitutions(); }
};
// AddGlobalTestEnvironment takes ownership of the object. Registering it from a static initialiser
// puts it in place before the tests start; the constant is there to make that call happen.
const ::testing::Environment* const font_environment = ::testing::AddGlobalTestEnvironment(new FontEnvironment);

// Returns a button without a parent; ThemedHost::add() hands it to the host. The object name and
// the suggested property are set before the first render, so the sheet's selectors see them when
// the button is polished. It must be checkable, because setChecked() does nothing on a button that
// is not.
QPushButton* choice_button(bool suggested) {
    auto* button = new QPushButton(QStringLiteral("热熔法"));
    button->setObjectName(QStringLiteral("choiceButton"));
    button->setCheckable(true);
    button->setProperty("suggested", suggested);
    button->setMinimumHeight(42);
    return button;
}

// Both buttons get the same checked state and selected property, so a difference in their pixels
// comes from suggested alone.
TEST(SheetPrecedence, SuggestedOptionKeepsItsColoursWhenSelected) {
    for (const char* key : {"light", "dark"}) {
        ThemedHost host(themes::get_theme(key));
        QPushButton* suggested = host.add(choice_button(true));
        QPushButton* plain = host.add(choice_button(false));
        for (QPushButton* button : {suggested, plain}) {
            button->setChecked(true);
            button->setProperty("selected", true);
        }
        const QImage image = host.render();
        const int y = suggested->height() / 2;
        // Six pixels in from the right edge at mid-height samples the fill, and x = 0 samples the
        // border. The suggested button must keep accent_soft inside an accent border, while the
        // plain one turns accent_fill.
        EXPECT_EQ(host.pixel(image, suggested, suggested->width() - 6, y), host.color("accent_soft")) << key;
        EXPECT_EQ(host.pixel(image, suggested, 0, y), host.color("accent")) << key;
        EXPECT_EQ(host.pixel(image, plain, plain->width() - 6, y), host.color("accent_fill")) << key;
    }
}

// The two labels share text, object name and state, and differ only in sourceState. local_fallback
// has to win over ready, so the first label is warning_soft although its state alone would give
// success_soft.
TEST(SheetPrecedence, ProvenanceStateOutranksTheAnswerState) {
    ThemedHost host;
    QLabel* fallback = host.add(plain_label(std::string_view("可复核"), "aiState"));
    fallback->setProperty("state", "ready");
    fallback->setProperty("sourceState", "local_fallback");
    QLabel* ready = host.add(plain_label(std::string_view("可复核"), "aiState"));
    ready->setProperty("state", "ready");
    ready->setProperty("sourceState", "");
    const QImage image = host.render();
    EXPECT_EQ(host.pixel(image, fallback, 3, fallback->height() / 2), host.color("warning_soft"));
    EXPECT_EQ(host.pixel(image, ready, 3, ready->height() / 2), host.color("success_soft"));
}

// The samples use one point, so a change of colour comes from the button's state. The pressed
// sample before set_busy() proves that the pressed rule works at all; without it the later checks
// would also pass on a sheet with no such rule.
TEST(SheetPrecedence, BusyStopButtonKeepsDangerWhenPressed) {
    ThemedHost host(themes::DARK);
    Composer* composer = host.add(new Composer());
    SvgIconButton* button = composer->send_button();
    button->setDown(true);
    QImage image = host.render();
    EXPECT_EQ(host.pixel(image, button, 21, 6), host.color("accent_pressed"));
    // The test calls no repolish() here, so set_busy() has to bring the restyling about itself.
    composer->set_busy(true);
    image = host.render();
    EXPECT_EQ(host.pixel(image, button, 21, 6), host.color("danger_soft"));
    button->setDown(false);
    image = host.render();
    EXPECT_EQ(host.pixel(image, button, 21, 6), host.color("danger_soft"));
}

TEST(SheetPrecedence, EmptyBillCellShowsTheWarningColour) {
    ThemedHost host;
    // The JSON gives code, name and unit but no features, which makes the empty cell.
    QFrame* sheet = host.add(bill_sheet(test::parse(R"({"code": "010902001", "name": "屋面卷材防水", "unit": "m2"})")));
    const QImage image = host.render();
    auto* feature = test::first_named<QLabel>(sheet, "billFeatureDescription");
    ASSERT_NE(feature, nullptr);
    EXPECT_EQ(feature->text(), QStringLiteral("未明确"));
    // count_color() wants an exact match, so blended glyph edges do not count and at least one
    // fully covered pixel is needed. Zero pixels in the text colour shows that the warning
    // replaces it.
    EXPECT_GT(test::count_color(image, host.widget(), feature, host.color("warning")), 0);
    EXPECT_EQ(test::count_color(image, host.widget(), feature, host.color("text")), 0);
    // A filled cell keeps the text colour.
    QLabel* name = test::named<QLabel>(sheet, "billSheetValue")[2];
    EXPECT_GT(test::count_color(image, host.widget(), name, host.color("text")), 0);
    EXPECT_EQ(test::count_color(image, host.widget(), name, host.color("warning")), 0);
}

TEST(SheetPrecedence, ASpinBoxReadsInTheDarkTheme) {
    for (const char* key : {"light", "dark"}) {
        SCOPED_TRACE(key);
        ThemedHost host(themes::get_theme(key), 300);
        auto* spin = host.add(new NoWheelSpinBox);
        spin->setRange(8, 180);
        spin->setValue(35);
        spin->setSuffix(QStringLiteral(" 秒"));
        const QImage image = host.render();
        // Its field is the inputs' surface, its text the text colour: never
        // a white field under light text.
        const QRect field(spin->mapTo(host.widget(), QPoint(0, 0)), spin->size());
        // Four pixels in from the left gets past the border to the field's surface. rgb() leaves
        // alpha out of the comparison.
        EXPECT_EQ(image.pixelColor(field.left() + 4, field.center().y()).rgb(), host.color("elevated").rgb());
        EXPECT_GT(test::count_color(image, host.widget(), spin, host.color("text")), 0);
    }
}

// Qt evaluates property selectors when it polishes a widget, so a later setProperty() leaves the
// old look in place, even after another render. Code that changes a styled property must call
// repolish() afterwards.
TEST(SheetPrecedence, PropertyChangeNeedsARepolish) {
    ThemedHost host;
    QLabel* pill = host.add(plain_label(std::string_view("AI 未启用"), "statusPill"));
    pill->setProperty("state", "disabled");
    QImage image = host.render();
    EXPECT_EQ(host.pixel(image, pill, 3, pill->height() / 2), host.color("subtle"));
    pill->setProperty("state", "unavailable");
    image = host.render();
    EXPECT_EQ(host.pixel(image, pill, 3, pill->height() / 2), host.color("subtle"));
    repolish(pill);
    image = host.render();
    EXPECT_EQ(host.pixel(image, pill, 3, pill->height() / 2), host.color("warning_soft"));
    EXPECT_EQ(host.pixel(image, pill, 0, pill->height() / 2), host.color("warning"));
}

TEST(SheetPrecedence, StaleClarificationAndCopiedButton) {
    ThemedHost host;
    auto* panel = host.add(new ClarificationPanel(test::parse(
        R"({"id": "Q1", "field": "method", "question": "请确认施工方式。", "options": ["热熔法", "冷粘法"]})")));
    CopyFeedbackButton* copy = host.add(copy_row_button(test::parse(R"({"code": "A1"})")));
    panel->set_stale();
    copy->click();
    const QImage image = host.render();
    QLabel* state = panel->state_line();
    EXPECT_EQ(host.pixel(image, state, state->width() - 4, state->height() / 2), host.color("subtle"));
    EXPECT_EQ(host.pixel(image, state, 0, state->height() / 2), host.color("border"));
    EXPECT_EQ(host.pixel(image, panel, 0, 4), host.color("border"));
    EXPECT_EQ(host.pixel(image, copy, copy->width() / 2, 2), host.color("success_soft"));
}

TEST(SheetPrecedence, CandidatePricingLineIsDashedInWarning) {
    ThemedHost host;
    QFrame* candidate = host.add(pricing_summary_row(QStringLiteral("定额"), test::parse(R"({"is_candidate": true})")));
    QFrame* chosen = host.add(pricing_summary_row(QStringLiteral("定额"), test::parse(R"({"code": "A1"})")));
    const QImage image = host.render();
    // The 1-pixel dashes are antialiased: along the left edge the pixels
    // alternate between the background and blends of it with the warning
    // colour (each channel between the two).
    const QColor warning = host.color("warning");
    const QColor background = host.color("background");
    // Accepts a channel up to two steps outside the range of the two colours, given in either
    // order, to allow for rounding. With channels 200 and 250 it takes 198 to 252.
    const auto between = [](int value, int a, int b) {
        return value >= std::min(a, b) - 2 && value <= std::max(a, b) + 2;
    };
    int dash_pixels = 0;
    int gap_pixels = 0;
    // Skips eight rows at each end to keep the corners out of the count.
    for (int y = 8; y < candidate->height() - 8; ++y) {
        const QColor c = host.pixel(image, candidate, 0, y);
        if (c == background) {
            ++gap_pixels;
            continue;
        }
        ++dash_pixels;
        EXPECT_TRUE(between(c.red(), warning.red(), background.red()) &&
                    between(c.green(), warning.green(), background.green()) &&
                    between(c.blue(), warning.blue(), background.blue()))
            << utf8(c.name());
    }
    // Both counts matter: a solid line would leave no gaps, and a missing line no dashes.
    EXPECT_GT(dash_pixels, 3);
    EXPECT_GT(gap_pixels, 3);
    EXPECT_EQ(host.pixel(image, chosen, chosen->width() / 3, chosen->height() - 1), host.color("border"));
    EXPECT_NE(host.pixel(image, chosen, 0, chosen->height() / 2), host.color("warning"));
}

}  // namespace
}  // namespace yh::components
