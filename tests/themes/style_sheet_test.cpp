/*
 * Checks the style sheet text that is built from a theme. Two helpers find a rule by its exact
 * selector list, one returning its block and the other its place, and a third reduces a sheet to
 * what does not depend on the theme. On these rest the tests of exact declarations, of sameness
 * between themes and of rule order. The order matters because Qt lets the later of two equally
 * specific rules win.
 */
#include "themes/style_sheet.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "themes/theme_tokens.h"

namespace yh::themes {
namespace {

// The block of the first rule whose selector list is exactly `selectors`.
std::string rule_block(const std::string& sheet, const std::string& selectors) {
    // The leading newline ties the match to the start of a line, so "#elevatedCard" is not found
    // inside "#surfaceCard, #elevatedCard".
    const std::string head = "\n" + selectors + " {\n";
    const std::size_t start = ("\n" + sheet).find(head);
    if (start == std::string::npos) return {};
    // The search ran on a copy with one extra newline in front, hence the minus one. For a sheet
    // starting with "QWidget {\n" the head has 11 characters and is found at 0, so the body starts
    // at 10 in the sheet itself.
    const std::size_t body = start + head.size() - 1;
    return sheet.substr(body, sheet.find('}', body) - body);
}

// The offset counts the added newline, so it is one more than the place in the sheet. That is
// harmless while results are only compared with each other.
std::size_t position_of(const std::string& sheet, const std::string& selectors) {
    return ("\n" + sheet).find("\n" + selectors + " {\n");
}

// The sheet with every colour of the theme and its family replaced by a
// placeholder: what is left are the rules, lengths and weights.
std::string skeleton(const ThemeTokens& tokens) {
    std::string sheet = build_qss(tokens);
    const Json colors = tokens.colors.to_dict();
    // Longest values first cannot collide: every colour is "#RRGGBB".
    for (const auto& [name, value] : colors.items()) sheet = core::replace_all(sheet, value.get<std::string>(), "@");
    // Searching with the quotes included replaces the family only where it stands as a complete
    // quoted name.
    return core::replace_all(sheet, "'" + tokens.font_family + "'", "'FAMILY'");
}

TEST(StyleSheet, WritesTheShortFormAsQtDeclarations) {
    const std::string sheet = build_qss(LIGHT);
    const Colors& c = LIGHT.colors;
    EXPECT_EQ(rule_block(sheet, "QWidget"), "    color: " + c.text +
                                                ";\n    font-family: 'Source Han Serif SC';\n    font-size: 14px;\n"
                                                "    font-weight: 400;\n");
    // The order inside a block counts too: border-left has to follow border, or the general
    // declaration would wipe out the 2px edge.
    EXPECT_EQ(rule_block(sheet, "#clarificationSection"),
              "    background: transparent;\n    border: 0px;\n    border-left: 2px solid " + c.warning +
                  ";\n    border-radius: 0px;\n");
    EXPECT_EQ(rule_block(sheet, "#aiPricingLine[candidate=\"true\"]"),
              "    border: 1px dashed " + c.warning +
                  ";\n    border-radius: 5px;\n    margin: 3px 0px;\n"
                  "    padding: 0px 6px;\n");
    EXPECT_EQ(rule_block(sheet, "#userMessageSupplement"),
              "    color: " + c.user_text +
                  ";\n    background: transparent;\n    border-top: 1px solid rgba(255,255,255,0.14);\n"
                  "    padding-top: 4px;\n    font-size: 11px;\n");
    EXPECT_EQ(rule_block(sheet, "#statusElapsed"),
              "    color: " + c.text_muted + ";\n    font-family: 'Consolas';\n    font-size: 11px;\n");
    EXPECT_EQ(rule_block(sheet, "QComboBox QAbstractItemView"),
              "    background: " + c.elevated + ";\n    color: " + c.text + ";\n    border: 1px solid " + c.border +
                  ";\n    outline: 0px;\n    padding: 4px;\n    selection-background-color: " + c.accent_soft +
                  ";\n    selection-color: " + c.text + ";\n");
    EXPECT_EQ(rule_block(sheet, "#composerEdit, #composerEdit:focus"),
              "    color: " + c.text + ";\n    min-height: 56px;\n    font-size: 14px;\n    border: 0px;\n");
    EXPECT_EQ(rule_block(sheet, "#billSheetState"),
              "    color: " + c.warning + ";\n    background: " + c.elevated +
                  ";\n    border: 0px;\n    padding: 9px 10px 6px;\n    font-size: 11px;\n    text-align: right;\n");
}

// The family goes into a quoted string, so a quote inside it would end that string early and turn
// the rest into rules. With the quote dropped, the braces stay harmless text within the name.
TEST(StyleSheet, FamilyLosesItsSingleQuotes) {
    ThemeTokens tokens = LIGHT;
    tokens.font_family = "Evil' } QWidget { color: red";
    const std::string sheet = build_qss(tokens);
    EXPECT_NE(sheet.find("font-family: 'Evil } QWidget { color: red';"), std::string::npos);
    EXPECT_EQ(sheet.find("Evil'"), std::string::npos);
}

TEST(StyleSheet, ThemesDifferOnlyInColoursAndFamily) {
    const std::string light = skeleton(LIGHT);
    for (const char* key : {"dark", "night", "celadon", "lacquer"}) {
        const ThemeTokens other = get_theme(key, "Microsoft YaHei UI");
        EXPECT_EQ(skeleton(other), light) << key;
        // Guards the comparison above: equal skeletons would prove little if the theme had no
        // effect on the sheet at all.
        EXPECT_NE(build_qss(other), build_qss(LIGHT)) << key;
    }
    EXPECT_EQ(build_qss(DARK), build_qss(DARK));
}

TEST(StyleSheet, BlocksAndPrecedenceOrder) {
    const std::string sheet = build_qss(LIGHT);
    // Both positions are checked against npos first. As npos is the largest value, a missing
    // second rule would otherwise pass the less-than test.
    const auto before = [&](const std::string& first, const std::string& second) {
        const std::size_t a = position_of(sheet, first);
        const std::size_t b = position_of(sheet, second);
        EXPECT_NE(a, std::string::npos) << first;
        EXPECT_NE(b, std::string::npos) << second;
        EXPECT_LT(a, b) << first << " before " << second;
    };
    // Inputs, then the cards, then the composer: the card blocks sit between.
    before("QComboBox QAbstractItemView::item:hover", "#surfaceCard, #elevatedCard");
    before("#demoBadge", "#composer");
    before("#surfaceCard, #elevatedCard", "#elevatedCard");
    // A button that is both selected and suggested matches both rules, which are equally specific,
    // so the suggested look wins by coming later. The same holds for focus in the next check.
    before("#choiceButton[selected=\"true\"]", "#choiceButton[suggested=\"true\"]");
    before("#choiceButton:focus", "#choiceButton[suggested=\"true\"]");
    before("#aiState[state=\"empty\"], #aiState[state=\"partial\"]",
           "#aiState[sourceState=\"called_not_adopted\"], #aiState[sourceState=\"called_failed\"], "
           "#aiState[sourceState=\"local_fallback\"], #aiState[sourceState=\"asked\"], "
           "#aiState[sourceState=\"adopted_unaudited\"]");
    before("#composerAction:focus", "#composerAction[busy=\"true\"]");
    before("#copyRowButton:pressed", "#copyRowButton:disabled");
    before("#copyRowButton:disabled", "#copyRowButton:focus");
    before("#newButton[collapsed=\"true\"]", "#examplesButton, #practiceButton");
    before("QAbstractScrollArea::corner", "QDialog, #settingsDialog");
    before("#dialogCancel:hover", "#dialogCancel:pressed");
}

TEST(StyleSheet, ColourTokensByName) {
    EXPECT_EQ(*color_token(DARK.colors, "danger_soft"), DARK.colors.danger_soft);
    EXPECT_EQ(*color_token(DARK.colors, "user_text"), DARK.colors.user_text);
    // A name that is no colour token gives a null pointer, which lets a caller tell plain values
    // such as "transparent" from tokens.
    EXPECT_EQ(color_token(DARK.colors, "transparent"), nullptr);
}

}  // namespace
}  // namespace yh::themes
