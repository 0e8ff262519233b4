/*
 * Turns a theme's tokens into the text of a Qt style sheet by expanding a constant table of rules
 * written in a short notation. build_qss walks the table in order, copies the selectors as they
 * stand and splits the declarations; append_declaration picks the property for each piece and
 * writes it through put. Numbers, quoted literals and colour names are resolved by value_text,
 * which asks color_token for the colours. The tables are constant and the output string is passed
 * down by reference, so nothing is kept between calls. Table order carries meaning: at equal
 * specificity a later rule overrides an earlier one.
 */
#include "themes/style_sheet.h"

#include <array>
#include <string_view>

#include "core/text.h"

namespace yh::themes {

namespace {

// One block of the style sheet. Both views point at string literals, so they stay valid for the
// whole run. The position of a rule matters: "#elevatedCard" comes after the pair "#surfaceCard,
// #elevatedCard" and replaces just the background that the pair gave it; moved above the pair, it
// would lose that background again. The raw literals need their "q" delimiter, because a quoted
// colour such as "rgba(255,255,255,0.14)" contains a closing parenthesis followed by a quote,
// which would end a raw string without a delimiter.
struct Rule {
    std::string_view selectors;
    // The declarations in short form, one after another separated by "; ":
    // a property name and its values, where a number is a length in pixels,
    // a colour is named by its token, and a border given as a width and a
    // colour is solid. "radius" is the border radius, "font N/W" size and
    // weight, "weight W" the weight alone, "theme family" the theme's family,
    // "family X" a fixed family, "selection" the selection background and
    // "selection text" its text colour, "align" the text alignment.
    std::string_view declarations;
};

// clang-format off
constexpr Rule RULES[] = {
    // Block 1: Base and window.
    {R"q(QWidget)q", R"q(color text; theme family; font 14/400)q"},
    {R"q(QMainWindow, #root)q", R"q(background background)q"},
    {R"q(QToolTip)q", R"q(color text; background elevated; border 1 border; padding 5 7)q"},
    // Block 2: Sidebar, header and feed surface.
    {R"q(#sidebar)q", R"q(background sidebar; border-right 1 sidebar_border)q"},
    {R"q(#brand)q", R"q(color text; theme family; font 15/600)q"},
    {R"q(#brandSubtitle, #versionText)q", R"q(color text_muted; font 11)q"},
    {R"q(#sectionLabel)q", R"q(color text_muted; font 11/500; padding-top 12)q"},
    {R"q(#pageTitle)q", R"q(color text; theme family; font 20/600)q"},
    {R"q(#pageSubtitle)q", R"q(color text_muted; font 11)q"},
    {R"q(#filterBar)q", R"q(background transparent; border 0)q"},
    {R"q(#secondaryText)q", R"q(color text_secondary)q"},
    {R"q(#statusPill)q", R"q(color text_muted; background subtle; border 1 border; radius 6; padding 5 8; font 11/500)q"},
    {R"q(#statusPill[connected="true"])q", R"q(color text; background success_soft; border-color success)q"},
    {R"q(#statusPill[state="unavailable"])q", R"q(color text; background warning_soft; border-color warning)q"},
    {R"q(#rule)q", R"q(color border; max-height 1)q"},
    {R"q(#feedScroll, #feedViewport, #messageFeed, #practiceList)q", R"q(background background; border 0)q"},
    // Block 3: Welcome panel.
    {R"q(#welcomePanel)q", R"q(background transparent; border 0)q"},
    {R"q(#welcomeTitle)q", R"q(color text; theme family; font 28/600)q"},
    {R"q(#kicker)q", R"q(color accent)q"},
    {R"q(#welcomeWorkflow)q", R"q(color text_secondary; background subtle; border 1 border; radius 6; padding 7 10; font 11)q"},
    {R"q(#welcomeBoundary)q", R"q(color text_muted; font 11; padding 1 12 3)q"},
    // Block 4: Inputs and drop-down lists.
    {R"q(QComboBox, QLineEdit)q", R"q(color text; background elevated; border 1 border; radius 8; padding 6 28 6 9; min-height 20; selection accent_soft)q"},
    {R"q(QComboBox[headerContext="true"])q", R"q(font 13; padding-right 22)q"},
    {R"q(QPlainTextEdit)q", R"q(color text; background transparent; border 1 transparent; radius 8; padding 7 8; selection accent_soft)q"},
    {R"q(QComboBox:hover, QLineEdit:hover)q", R"q(border-color border_strong)q"},
    {R"q(QComboBox:focus, QLineEdit:focus, QPlainTextEdit:focus)q", R"q(border-color focus)q"},
    {R"q(QComboBox:disabled, QLineEdit:disabled)q", R"q(color text_muted; background subtle)q"},
    // A spin box (the AI time limit) takes the inputs' colours in every
    // theme; its frame and arrows stay the native ones.
    {R"q(QAbstractSpinBox)q", R"q(color text; background elevated; selection accent_soft)q"},
    {R"q(QComboBox::drop-down)q", R"q(border 0; width 28; background transparent)q"},
    {R"q(QComboBox::down-arrow)q", R"q(image none; width 0; height 0)q"},
    {R"q(QComboBox QAbstractItemView)q", R"q(background elevated; color text; border 1 border; outline 0; padding 4; selection accent_soft; selection text text)q"},
    {R"q(QComboBox QAbstractItemView::item)q", R"q(min-height 30; padding 6 10; color text)q"},
    {R"q(QComboBox QAbstractItemView::item:hover)q", R"q(background subtle; color text)q"},
    // Block 5: Card frames, user message and status card.
    {R"q(#surfaceCard, #elevatedCard)q", R"q(background surface; border 1 border; radius 10)q"},
    {R"q(#elevatedCard)q", R"q(background elevated)q"},
    {R"q(#resultCard)q", R"q(background surface; border 1 border_strong; radius 7)q"},
    {R"q(#aiSuggestionCard)q", R"q(background transparent; border 0; border-left 2 accent; radius 0)q"},
    {R"q(#userMessage)q", R"q(color user_text; background user_surface; border 0; radius 10)q"},
    {R"q(#userMessageSupplement)q", R"q(color user_text; background transparent; border-top 1 "rgba(255,255,255,0.14)"; padding-top 4; font 11)q"},
    {R"q(#statusCard)q", R"q(background transparent; border 0; border-left 2 accent; radius 0)q"},
    {R"q(#statusTitle)q", R"q(color text)q"},
    {R"q(#statusDetail)q", R"q(color text_secondary)q"},
    {R"q(#statusPromise)q", R"q(color text_muted; font 11; padding-top 1)q"},
    {R"q(#statusElapsed)q", R"q(color text_muted; family "Consolas"; font 11)q"},
    {R"q(#composerWorkflow)q", R"q(color accent; font 10/600; padding-top 1)q"},
    {R"q(#statusActivityList, #statusActivityRow)q", R"q(background transparent; border 0)q"},
    {R"q(#statusActivityCaption)q", R"q(color text_muted; font 10/500; padding-bottom 1)q"},
    {R"q(QLabel[statusActivity="true"])q", R"q(color text_muted; font 11)q"},
    {R"q(QLabel[statusActivity="true"][current="true"])q", R"q(color text_secondary)q"},
    {R"q(QLabel[statusActivityMarker="true"])q", R"q(color text_muted; font 9)q"},
    {R"q(QLabel[statusActivityMarker="true"][current="true"])q", R"q(color accent)q"},
    // Block 6: Result card head, task-state and capability strips.
    {R"q(#resultEyebrow)q", R"q(color accent; font 10/600; padding-bottom 1)q"},
    {R"q(#resultTitle)q", R"q(color text; theme family; weight 600)q"},
    {R"q(#resultSummary)q", R"q(color text_secondary; font 13; padding-bottom 2)q"},
    {R"q(#taskStateStrip)q", R"q(background subtle; border 1 border; border-left 3 border_strong; radius 5)q"},
    {R"q(#taskStateStrip[tone="warning"])q", R"q(background warning_soft; border-left-color warning)q"},
    {R"q(#taskStateStrip[tone="success"])q", R"q(background success_soft; border-left-color success)q"},
    {R"q(#taskStateStrip[tone="accent"])q", R"q(background accent_soft; border-left-color accent)q"},
    {R"q(#taskStateMarker)q", R"q(color warning; font 14/700)q"},
    {R"q(#taskStateMarker[state="confirmed"])q", R"q(color success)q"},
    {R"q(#taskStateLabel)q", R"q(color text; font 12/600)q"},
    {R"q(#taskStateDetail)q", R"q(color text_secondary; font 11)q"},
    {R"q(#taskStateAction)q", R"q(color text_muted; font 11)q"},
    {R"q(#capabilityResultPanel)q", R"q(background subtle; border 0; border-left 3 accent; radius 4)q"},
    {R"q(#capabilityResultTitle)q", R"q(color text; font 12/600)q"},
    {R"q(#capabilityResultSection)q", R"q(background transparent; border 0; border-top 1 border)q"},
    {R"q(#capabilityResultSectionTitle)q", R"q(color text_muted; font 10/600)q"},
    {R"q(#capabilityResultValue)q", R"q(color text; font 13/600)q"},
    {R"q(#capabilityResultDetail)q", R"q(color text_secondary; font 11)q"},
    {R"q(#capabilityOptionRow)q", R"q(background elevated; border 1 border; radius 4)q"},
    {R"q(#capabilityOptionTitle)q", R"q(color text; font 12/600)q"},
    {R"q(#capabilityOptionImpact, #capabilityOptionConditions)q", R"q(color text_secondary; font 11)q"},
    {R"q(#capabilityResultBoundary)q", R"q(color text_muted; border-top 1 border; padding-top 5; font 10)q"},
    // Block 7: Review panel and result notices.
    {R"q(#resultReviewPanel)q", R"q(background subtle; border 0; border-left 3 warning; radius 4)q"},
    {R"q(#resultReviewPanel[state="clear"])q", R"q(border-left-color success)q"},
    {R"q(#resultReviewPanel[state="review"])q", R"q(border-left-color accent)q"},
    {R"q(#resultReviewTitle)q", R"q(color text; font 12/600)q"},
    {R"q(#resultReviewState)q", R"q(color warning; background warning_soft; radius 4; padding 3 7; font 10/600)q"},
    {R"q(#resultReviewState[state="clear"])q", R"q(color text; background success_soft)q"},
    {R"q(#resultReviewState[state="review"])q", R"q(color text; background accent_soft)q"},
    {R"q(#resultReviewSummary)q", R"q(color text_secondary; font 11)q"},
    {R"q(#resultReviewIssue)q", R"q(background transparent; border 0; border-top 1 border)q"},
    {R"q(#resultReviewIssueLabel)q", R"q(color warning; font 11/600)q"},
    {R"q(#resultReviewIssueLabel[severity="blocking"])q", R"q(color danger)q"},
    {R"q(#resultReviewIssueDetail)q", R"q(color text_secondary; font 11)q"},
    {R"q(#resultBoundary)q", R"q(color text_secondary; background elevated; border 0; border-top 1 border; padding 7 8; font 11)q"},
    {R"q(#resultReviewDetails)q", R"q(background transparent; border 0)q"},
    {R"q(#resultReviewDetailsButton)q", R"q(color text_secondary; background transparent; border 0; border-bottom 1 transparent; radius 0; padding 4 1; font 11)q"},
    {R"q(#resultReviewDetailsButton:hover)q", R"q(color text; border-bottom-color border_strong)q"},
    {R"q(#resultReviewDetailsButton:focus)q", R"q(border-bottom-color focus)q"},
    {R"q(#resultReviewNextAction)q", R"q(color text; font 11/500; padding-top 2)q"},
    {R"q(#resultRuntimeNotice)q", R"q(background accent_soft; border 0; border-left 2 accent; radius 4)q"},
    {R"q(#resultRuntimeTitle)q", R"q(color text; font 12/600)q"},
    {R"q(#resultRuntimeDetail)q", R"q(color text_secondary; font 11)q"},
    {R"q(#resultRevisionNotice)q", R"q(color text_secondary; background accent_soft; border 0; border-left 2 accent; radius 4)q"},
    {R"q(#resultRevisionTitle)q", R"q(color text; font 12/600)q"},
    {R"q(#resultRevisionDetail)q", R"q(color text_secondary; font 11)q"},
    // Block 8: Completion line, proposals, bill sheet and quota section.
    {R"q(#countBadge)q", R"q(color text_muted; background transparent; border 0; padding 4 0; family "Consolas"; font 11)q"},
    {R"q(#resultCompletion)q", R"q(color text_secondary; background subtle; border 0; border-top 1 border; border-bottom 1 border; radius 0)q"},
    {R"q(#resultCompletionItem)q", R"q(color text_secondary; font 11)q"},
    {R"q(#resultCompletionItem[complete="true"])q", R"q(color text; weight 500)q"},
    {R"q(#resultCompletionState)q", R"q(color warning; background warning_soft; radius 4; padding 3 7; font 11/500)q"},
    {R"q(#resultCompletionState[ready="true"])q", R"q(color text; background success_soft)q"},
    {R"q(#proposalStatus)q", R"q(color text_secondary; background subtle; border 1 border; radius 4; padding 4 8; font 11)q"},
    {R"q(#primaryProposal)q", R"q(background transparent; border 0; border-left 2 accent; radius 0)q"},
    {R"q(#proposalRow)q", R"q(background transparent; border 0; border-top 1 border; radius 0)q"},
    {R"q(#rankBadge)q", R"q(color accent; background accent_soft; border 1 border; radius 3; family "Consolas"; font 11/600)q"},
    {R"q(#proposalTitle)q", R"q(color text)q"},
    {R"q(#proposalMeta)q", R"q(color text_muted; family "Consolas"; font 11; padding-bottom 1)q"},
    {R"q(#billSheet)q", R"q(background elevated; border 1 border; radius 3)q"},
    {R"q(#billSheetCaption)q", R"q(color text; background elevated; border 0; padding 9 10 6; theme family; font 13/600)q"},
    {R"q(#billSheetState)q", R"q(color warning; background elevated; border 0; padding 9 10 6; font 11; align right)q"},
    {R"q(#billSheetState[filled="true"])q", R"q(color success)q"},
    {R"q(#billSheetHeader)q", R"q(color text_muted; background subtle; border 0; border-bottom 1 border; padding 6 8; font 11/500)q"},
    {R"q(#billFieldLabel)q", R"q(color text_muted; background subtle; border 0; border-right 1 border; border-bottom 1 border; padding 8; font 11/500)q"},
    {R"q(#billSheetValue, #billFeatureDescription, #billCalculationRule, #billWorkContent)q", R"q(color text; background transparent; border 0; border-bottom 1 border; padding 8; font 12)q"},
    {R"q(#billSheetValue[filled="false"], #billFeatureDescription[filled="false"], #billCalculationRule[filled="false"], #billWorkContent[filled="false"])q", R"q(color warning)q"},
    {R"q(#billFeatureDescription)q", R"q(color text; weight 500)q"},
    {R"q(#proposalEvidence)q", R"q(color text_muted; family "Consolas"; font 11; padding 1 0 2)q"},
    {R"q(#quotaSectionTitle)q", R"q(color text; font 12/600; padding-top 3)q"},
    {R"q(#quotaSectionCount)q", R"q(color text_muted; family "Consolas"; font 11; padding-top 3)q"},
    {R"q(#quotaTableHeader)q", R"q(background transparent; border 0; border-top 1 border; border-bottom 1 border)q"},
    {R"q(#quotaTableHeaderText)q", R"q(color text_muted; font 10/500)q"},
    {R"q(#quotaLine)q", R"q(color text_secondary; background subtle; border 0; radius 6)q"},
    {R"q(#candidateQuotaLine)q", R"q(color text_secondary; background subtle; border 0; radius 6)q"},
    {R"q(#candidateHeading)q", R"q(color text_muted; font 11/500; padding-top 2)q"},
    {R"q(#quotaCode)q", R"q(color accent; theme family; font 12/500)q"},
    {R"q(#clarificationRule)q", R"q(background border; border 0; max-height 1; margin-top 3)q"},
    // Block 9: Clarification panel: heading, context and choices.
    {R"q(#clarificationSection)q", R"q(background transparent; border 0; border-left 2 warning; radius 0)q"},
    {R"q(#clarificationKicker)q", R"q(color warning; family "Consolas"; font 10/600)q"},
    {R"q(#clarificationTitle)q", R"q(color text; font 14/600; padding-top 3)q"},
    {R"q(#clarificationHint)q", R"q(color text_muted; font 11)q"},
    {R"q(#clarificationActionNotice)q", R"q(color warning; background warning_soft; border-left 2 warning; radius 3; padding 6 8; font 11)q"},
    {R"q(#clarificationHeading)q", R"q(color text_secondary; font 12/600; padding-top 3)q"},
    {R"q(#clarificationContextPanel)q", R"q(background subtle; border 1 border; radius 4)q"},
    {R"q(#clarificationContext, #clarificationBillContext, #clarificationQuotaContext)q", R"q(color text_secondary; font 11)q"},
    {R"q(#clarificationContext)q", R"q(color text; weight 600)q"},
    {R"q(#clarificationImpact)q", R"q(color warning; font 11/500)q"},
    {R"q(#clarificationChoiceHeading)q", R"q(color text; font 11/600; padding-top 4)q"},
    {R"q(#choiceButton)q", R"q(color text_secondary; background elevated; border 1 border; radius 4; padding 7 11; min-height 30; align left; font 12/500)q"},
    {R"q(#choiceButton:hover)q", R"q(color text; border-color border_strong; background subtle)q"},
    {R"q(#choiceButton:pressed, #choiceButton:checked)q", R"q(color on_accent; background accent_fill; border-color accent_fill)q"},
    {R"q(#choiceButton[selected="true"])q", R"q(color on_accent; background accent_fill; border-color accent_fill)q"},
    {R"q(#choiceButton:focus)q", R"q(border-color focus)q"},
    {R"q(#choiceButton[suggested="true"])q", R"q(color text; background accent_soft; border-color accent)q"},
    {R"q(#clarificationCustomButton, #clarificationDeferButton)q", R"q(color text_secondary; background elevated; border 1 border; radius 4; padding 7 11; align left; font 12/500)q"},
    {R"q(#clarificationCustomButton:hover, #clarificationDeferButton:hover)q", R"q(color text; border-color border_strong; background subtle)q"},
    {R"q(#clarificationCustomButton:focus, #clarificationDeferButton:focus)q", R"q(border-color focus)q"},
    {R"q(#clarificationDeferButton)q", R"q(color text_muted; background transparent)q"},
    {R"q(#clarificationSelectionPreview)q", R"q(background accent_soft; border 1 accent; radius 4)q"},
    {R"q(#clarificationSelected)q", R"q(color text; font 12/500)q"},
    // Block 10: Clarification panel: submit, editor, state and conflict.
    {R"q(#clarificationChoiceSubmitButton)q", R"q(color on_accent; background accent_fill; border 1 accent_fill; radius 4; padding 7 12; font 12/600)q"},
    {R"q(#clarificationChoiceSubmitButton:hover)q", R"q(background accent_hover; border-color accent_hover)q"},
    {R"q(#clarificationChoiceSubmitButton:disabled)q", R"q(color text_muted; background subtle; border-color border)q"},
    {R"q(#clarificationChoiceChangeButton)q", R"q(color text_secondary; background transparent; border 1 border; radius 4; padding 7 12; font 12)q"},
    {R"q(#clarificationChoiceChangeButton:hover)q", R"q(color text; background subtle; border-color border_strong)q"},
    {R"q(#clarificationEditor)q", R"q(background subtle; border 1 border; radius 4; padding 8)q"},
    {R"q(#clarificationInputLabel)q", R"q(color text_secondary; font 11/500)q"},
    {R"q(#clarificationInput)q", R"q(padding 7 9; min-height 26)q"},
    {R"q(#clarificationSubmitButton)q", R"q(color on_accent; background accent_fill; border 1 accent_fill; radius 4; padding 7 12; font 12/600)q"},
    {R"q(#clarificationSubmitButton:hover)q", R"q(background accent_hover; border-color accent_hover)q"},
    {R"q(#clarificationSubmitButton:disabled)q", R"q(color text_muted; background subtle; border-color border)q"},
    {R"q(#clarificationInputError)q", R"q(color danger; font 11)q"},
    {R"q(#clarificationState)q", R"q(color text_secondary; background accent_soft; border-left 2 accent; radius 3; padding 7 9; font 11)q"},
    {R"q(#clarificationSection[stale="true"])q", R"q(border-left-color border)q"},
    {R"q(#clarificationState[stale="true"])q", R"q(color text_muted; background subtle; border-left-color border)q"},
    {R"q(#clarificationRecordedButton)q", R"q(color text; background subtle; border 1 border; radius 4; padding 7 11; align left; font 12/500)q"},
    {R"q(#clarificationRecordedButton:disabled)q", R"q(color text_secondary; background subtle; border-color border)q"},
    {R"q(#clarificationConflict)q", R"q(background warning_soft; border 1 warning; radius 4; padding 2)q"},
    {R"q(#clarificationConflictTitle)q", R"q(color warning; font 12/600)q"},
    {R"q(#clarificationConflictDetail)q", R"q(color text_secondary; font 11)q"},
    {R"q(#clarificationConflictConfirm)q", R"q(color on_accent; background accent_fill; border 1 accent_fill; radius 4; padding 6 10; font 11/600)q"},
    {R"q(#clarificationConflictCancel)q", R"q(color text_secondary; background transparent; border 1 border; radius 4; padding 6 10; font 11)q"},
    // Block 11: AI answer card: state, provenance and pricing lines.
    {R"q(#aiKicker)q", R"q(color text_secondary; font 12/500)q"},
    {R"q(#aiState)q", R"q(color text_secondary; background subtle; radius 5; padding 4 8; font 11)q"},
    {R"q(#aiState[state="ready"])q", R"q(color text; background success_soft)q"},
    {R"q(#aiState[state="needs_confirmation"])q", R"q(color warning; background warning_soft)q"},
    {R"q(#aiState[state="empty"], #aiState[state="partial"])q", R"q(color warning; background warning_soft)q"},
    {R"q(#aiState[sourceState="called_not_adopted"], #aiState[sourceState="called_failed"], #aiState[sourceState="local_fallback"], #aiState[sourceState="asked"], #aiState[sourceState="adopted_unaudited"])q", R"q(color warning; background warning_soft)q"},
    {R"q(#aiProvenanceLabel)q", R"q(color text_secondary; background subtle; border-left 2 border_strong; radius 3; padding 7 9; font 11)q"},
    {R"q(#aiProvenanceLabel[state="adopted"])q", R"q(color text; border-left-color success; background success_soft)q"},
    {R"q(#aiProvenanceLabel[state="called_not_adopted"], #aiProvenanceLabel[state="called_failed"], #aiProvenanceLabel[state="local_fallback"], #aiProvenanceLabel[state="asked"], #aiProvenanceLabel[state="adopted_unaudited"])q", R"q(color warning; border-left-color warning; background warning_soft)q"},
    {R"q(#aiProvenanceLabel[state="not_enabled"])q", R"q(color text_muted; border-left-color border_strong)q"},
    {R"q(#aiHeadline)q", R"q(color text; theme family; font 20/600)q"},
    {R"q(#aiNote)q", R"q(color text_secondary; font 13)q"},
    {R"q(#aiSectionTitle)q", R"q(color text_secondary; font 12/500; padding-top 2)q"},
    {R"q(#aiReasonPanel, #aiPricingSummary)q", R"q(background transparent; border 0)q"},
    {R"q(#aiPricingLine)q", R"q(background transparent; border 0; border-bottom 1 border)q"},
    {R"q(#aiPricingLine[candidate="true"])q", R"q(border 1 dashed warning; radius 5; margin 3 0; padding 0 6)q"},
    {R"q(#aiPricingType)q", R"q(color text_muted; font 11/500)q"},
    {R"q(#aiPricingCode)q", R"q(color accent; family "Consolas"; font 12/500)q"},
    {R"q(#aiPricingName)q", R"q(color text; font 13/500)q"},
    {R"q(#aiPricingBillDetail)q", R"q(color text_secondary; font 12; padding-top 2)q"},
    {R"q(#aiPricingBillDetail[detailKind="feature"])q", R"q(color text)q"},
    {R"q(#aiPricingWork)q", R"q(color text_secondary; font 12)q"},
    {R"q(#aiPricingReason)q", R"q(color text_secondary; font 11)q"},
    {R"q(#aiPricingUnit)q", R"q(color text_muted; family "Consolas"; font 11)q"},
    {R"q(#aiPricingUnit[missing="true"])q", R"q(color warning; background warning_soft; radius 4; padding 3 6)q"},
    {R"q(#aiPricingRole)q", R"q(color text_secondary; background subtle; radius 4; padding 2 6; font 10)q"},
    {R"q(#aiPricingFactor)q", R"q(color danger; background danger_soft; radius 4; padding 2 6; font 11/600)q"},
    {R"q(#aiPricingCandidate)q", R"q(color warning; background warning_soft; radius 4; padding 2 6; font 10)q"},
    {R"q(#aiMatchLevel)q", R"q(color text_secondary; border-bottom 1 dotted border_strong; padding-bottom 2; font 11)q"},
    {R"q(#aiBlockReason)q", R"q(color warning; background warning_soft; border-left 2 warning; radius 4; padding 9 11; font 12)q"},
    {R"q(#aiReviewNote)q", R"q(color text_secondary; background subtle; border-left 2 border_strong; radius 4; padding 7 9; font 12)q"},
    {R"q(#aiValidationWarning)q", R"q(color warning; background warning_soft; border-left 2 warning; radius 4; padding 7 9; font 12)q"},
    {R"q(#aiAssumptions)q", R"q(color warning; background warning_soft; border 0; border-left 2 warning; radius 4; padding 9 11; font 12)q"},
    // Block 12: AI answer card: copy buttons, reasons, details and confirmation.
    {R"q(#copyRowButton)q", R"q(color text_secondary; background transparent; border 1 border; radius 4; min-height 27; padding 2 6; font 11/500)q"},
    {R"q(#copyRowButton:hover)q", R"q(color text; background subtle; border-color border_strong)q"},
    {R"q(#copyRowButton:pressed)q", R"q(background accent_soft)q"},
    {R"q(#copyRowButton:disabled)q", R"q(color text; background success_soft; border-color success_soft)q"},
    {R"q(#copyRowButton:focus)q", R"q(border-color focus)q"},
    // The evidence button of a line and the copy-all button of a result card look like the row copy button.
    {R"q(#evidenceButton, #copyAllButton)q", R"q(color text_secondary; background transparent; border 1 border; radius 4; min-height 27; padding 2 6; font 11/500)q"},
    {R"q(#evidenceButton:hover, #copyAllButton:hover)q", R"q(color text; background subtle; border-color border_strong)q"},
    {R"q(#evidenceButton:pressed, #copyAllButton:pressed)q", R"q(background accent_soft)q"},
    {R"q(#copyAllButton:disabled)q", R"q(color text; background success_soft; border-color success_soft)q"},
    {R"q(#evidenceButton:focus, #copyAllButton:focus)q", R"q(border-color focus)q"},
    {R"q(#lineSource)q", R"q(color text_muted; family "Consolas"; font 11)q"},
    {R"q(#aiReasonRow)q", R"q(background transparent; border 0)q"},
    {R"q(#aiReasonMarker)q", R"q(color success; theme family; font 12/500)q"},
    {R"q(#aiReasonMarker[missing="true"])q", R"q(color warning)q"},
    {R"q(#aiReasonLabel)q", R"q(color text_muted; font 12)q"},
    {R"q(#aiReasonValue)q", R"q(color text; font 13)q"},
    {R"q(#aiNextStep)q", R"q(color text; background warning_soft; border-left 2 warning; radius 4; padding 9 11; font 13/500)q"},
    {R"q(#aiDetailsButton)q", R"q(color text_secondary; background transparent; border 0; border-bottom 1 transparent; radius 0; padding 6 1; font 12)q"},
    {R"q(#aiDetailsButton:hover)q", R"q(color text; border-bottom-color border_strong)q"},
    {R"q(#aiDetailsButton:focus)q", R"q(border-bottom 2 focus)q"},
    {R"q(#aiDetails)q", R"q(background transparent; border 0; border-top 1 border; radius 0)q"},
    {R"q(#aiDetailLine)q", R"q(color text_secondary; theme family; font 12)q"},
    {R"q(#confirmButton)q", R"q(color on_accent; background accent_fill; border 1 accent_fill; radius 7; min-height 32; padding 5 14; font 13/500)q"},
    {R"q(#confirmButton:hover)q", R"q(background accent_hover; border-color accent_hover)q"},
    {R"q(#confirmButton:pressed)q", R"q(background accent_pressed; border-color accent_pressed)q"},
    {R"q(#confirmButton:checked)q", R"q(color text; background success_soft; border-color success)q"},
    {R"q(#confirmButton:focus)q", R"q(border-color focus)q"},
    // Block 13: Warnings, next-step notices and demo marks.
    {R"q(#warningText)q", R"q(color warning; background warning_soft; border 0; border-left 2 warning; radius 4; padding 9 11)q"},
    {R"q(#errorText)q", R"q(color danger; background danger_soft; border 0; border-left 2 danger; radius 4; padding 9 11)q"},
    {R"q(#nextStepNotice)q", R"q(background accent_soft; border 0; border-left 2 accent; radius 4)q"},
    {R"q(#nextStepNotice[warning="true"])q", R"q(background warning_soft; border-left-color warning)q"},
    {R"q(#nextStepTitle)q", R"q(color text; font 13/600)q"},
    {R"q(#nextStepDetail)q", R"q(color text_secondary; font 12)q"},
    {R"q(#nextStepExplanation)q", R"q(color text_muted; font 11; padding-top 2)q"},
    {R"q(#demoBanner)q", R"q(color danger; background danger_soft; border 1 danger; radius 5; padding 8 11; font 12/500)q"},
    {R"q(#demoBadge)q", R"q(color danger; background danger_soft; border 1 danger; radius 4; padding 3 7; font 10/600)q"},
    // Block 14: Composer.
    {R"q(#composer)q", R"q(background transparent; border 0)q"},
    {R"q(#composerStatusRow)q", R"q(background transparent; border 0)q"},
    {R"q(#composerStatus)q", R"q(color text_muted; font 11)q"},
    {R"q(#composerStatus[ready="true"])q", R"q(color success)q"},
    {R"q(#composerStatus[needsInput="true"])q", R"q(color warning)q"},
    {R"q(#composerChecklist)q", R"q(color text_muted; font 10)q"},
    {R"q(#composerInputShell)q", R"q(background elevated; border 1 border_strong; radius 8)q"},
    {R"q(#composerInputShell:hover)q", R"q(border-color focus)q"},
    {R"q(#composerInputShell[focused="true"])q", R"q(border 1 focus)q"},
    {R"q(#composerEdit, #composerEdit:focus)q", R"q(color text; min-height 56; font 14; border 0)q"},
    {R"q(#composerAction)q", R"q(color on_accent; background accent_fill; border 1 accent_fill; radius 21; padding 10)q"},
    {R"q(#composerAction:hover)q", R"q(background accent_hover; border-color accent_hover)q"},
    {R"q(#composerAction:pressed)q", R"q(background accent_pressed; border-color accent_pressed)q"},
    {R"q(#composerAction:focus)q", R"q(border 2 focus)q"},
    {R"q(#composerAction[busy="true"])q", R"q(background danger_soft; border-color danger)q"},
    // Block 15: Command buttons.
    {R"q(#primaryButton)q", R"q(color on_accent; background accent_fill; border 1 accent_fill; radius 7; padding 6 14; min-height 32; font 13/500)q"},
    {R"q(#primaryButton:hover)q", R"q(background accent_hover; border-color accent_hover)q"},
    {R"q(#primaryButton:pressed)q", R"q(background accent_pressed; border-color accent_pressed)q"},
    {R"q(#primaryButton:disabled)q", R"q(color text_muted; background subtle; border-color border)q"},
    {R"q(#primaryButton[busy="true"])q", R"q(color danger; background danger_soft; border-color danger_soft)q"},
    {R"q(#newButton)q", R"q(color on_accent; background accent_fill; border 1 accent_fill; radius 7; padding 6 12; min-height 34; align left; font 13/500)q"},
    {R"q(#newButton:hover)q", R"q(background accent_hover; border-color accent_hover)q"},
    {R"q(#newButton:pressed)q", R"q(background accent_pressed; border-color accent_pressed)q"},
    {R"q(#newButton:focus)q", R"q(border 2 focus)q"},
    {R"q(#newButton:disabled)q", R"q(color text_muted; background subtle; border-color border)q"},
    {R"q(#newButton[collapsed="true"], #examplesButton[collapsed="true"], #practiceButton[collapsed="true"])q", R"q(min-width 38; max-width 38; min-height 38; max-height 38; padding 0; align center; border 1 transparent; radius 7)q"},
    {R"q(#newButton[collapsed="true"])q", R"q(background accent_fill; border-color accent_fill)q"},
    {R"q(#examplesButton[collapsed="true"], #practiceButton[collapsed="true"])q", R"q(background transparent)q"},
    {R"q(#examplesButton[collapsed="true"]:hover, #practiceButton[collapsed="true"]:hover)q", R"q(background subtle; border-color border)q"},
    // Block 16: Icon, quiet and example buttons.
    {R"q(#sidebarToggleButton)q", R"q(background transparent; border 1 transparent; radius 7; padding 6)q"},
    {R"q(#sidebarToggleButton:hover)q", R"q(background subtle; border-color border)q"},
    {R"q(#sidebarToggleButton:pressed)q", R"q(background accent_soft)q"},
    {R"q(#sidebarToggleButton:focus)q", R"q(border 2 focus; outline none)q"},
    {R"q(#iconButton)q", R"q(background transparent; border 1 transparent; radius 9; padding 8)q"},
    {R"q(#iconButton:hover)q", R"q(background subtle; border-color border)q"},
    {R"q(#iconButton:pressed)q", R"q(background accent_soft)q"},
    {R"q(#iconButton:focus)q", R"q(border 2 focus; outline none)q"},
    {R"q(#iconButton:disabled)q", R"q(background transparent)q"},
    {R"q(#quietButton, #exampleButton)q", R"q(color text_secondary; background transparent; border 1 transparent; radius 8; padding 7 10)q"},
    {R"q(#quietButton:hover)q", R"q(background subtle; color text)q"},
    {R"q(#exampleButton)q", R"q(color text_secondary; background transparent; border 0; border-bottom 1 border; radius 0; align left; padding 9 2)q"},
    {R"q(#exampleButton:hover)q", R"q(color text; background transparent; border-bottom-color border_strong)q"},
    // Block 17: History list and library panel.
    {R"q(#sessionList)q", R"q(background transparent; color text_secondary; border 0; padding 3 0; outline 0)q"},
    {R"q(#sessionList::item)q", R"q(min-height 24; padding 8 10; radius 6; margin 1 0)q"},
    {R"q(#sessionList::item:hover)q", R"q(background subtle; color text)q"},
    {R"q(#sessionList::item:selected)q", R"q(background accent_soft; color text)q"},
    {R"q(#sessionList::item:disabled)q", R"q(color text_muted; background transparent)q"},
    {R"q(#libraryPanel)q", R"q(background transparent; border 0; border-top 1 border; radius 0)q"},
    {R"q(#libraryTitle)q", R"q(color text; font 12/500)q"},
    // Block 18: Scroll bars.
    {R"q(QScrollBar:vertical)q", R"q(background transparent; width 9; margin 0; border 0)q"},
    {R"q(QScrollBar::handle:vertical)q", R"q(background border_strong; radius 4; min-height 30)q"},
    {R"q(QScrollBar::handle:vertical:hover)q", R"q(background text_muted)q"},
    {R"q(QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical)q", R"q(background transparent)q"},
    {R"q(QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical)q", R"q(height 0; background transparent; border 0)q"},
    {R"q(QScrollBar::up-arrow:vertical, QScrollBar::down-arrow:vertical)q", R"q(width 0; height 0; border 0)q"},
    {R"q(QAbstractScrollArea::corner)q", R"q(background background)q"},
    // Block 19: Dialogs, practice cards and help.
    {R"q(QDialog, #settingsDialog)q", R"q(background background)q"},
    {R"q(#settingsScroll, #settingsViewport, #settingsBody)q", R"q(color text; background background; border 0)q"},
    {R"q(#dialogTitle)q", R"q(color text; theme family; font 21/600)q"},
    {R"q(#onboardingStep)q", R"q(color text_secondary; background subtle; border 1 border; radius 6; padding 10 12; font 13)q"},
    {R"q(#examplesButton, #practiceButton)q", R"q(color text_secondary; background transparent; border 0; border-bottom 1 border; radius 0; min-height 32; padding 3 5; align left; font 12)q"},
    {R"q(#examplesButton:hover, #practiceButton:hover)q", R"q(color text; background subtle; border-bottom-color border_strong)q"},
    {R"q(#examplesButton:pressed, #practiceButton:pressed)q", R"q(background accent_soft)q"},
    {R"q(#examplesButton:focus, #practiceButton:focus)q", R"q(border-bottom 2 focus)q"},
    {R"q(#practiceCard, #practiceFeedback)q", R"q(background elevated; border 1 border; border-left 2 accent; radius 6)q"},
    {R"q(#practiceStep)q", R"q(color accent; font 11/600)q"},
    {R"q(#practiceTitle)q", R"q(color text)q"},
    {R"q(#practicePoint)q", R"q(color text_secondary; font 12)q"},
    {R"q(#practiceResult)q", R"q(color warning)q"},
    {R"q(#practiceResult[passed="true"])q", R"q(color success)q"},
    {R"q(#practiceReference)q", R"q(color text; background subtle; radius 4; padding 8 10; theme family; font 12)q"},
    {R"q(#practiceNote)q", R"q(color text_secondary; font 12)q"},
    {R"q(#helpText)q", R"q(color text_secondary; background elevated; border 1 border; radius 6; padding 10)q"},
    {R"q(#helpDialog QPushButton, QMessageBox QPushButton, QDialogButtonBox QPushButton)q", R"q(color text; background elevated; border 1 border; radius 7; min-height 32; padding 4 13; weight 500)q"},
    {R"q(#helpDialog QPushButton:hover, QMessageBox QPushButton:hover, QDialogButtonBox QPushButton:hover)q", R"q(background subtle; border-color border_strong)q"},
    {R"q(#helpDialog QPushButton:pressed, QMessageBox QPushButton:pressed, QDialogButtonBox QPushButton:pressed)q", R"q(color on_accent; background accent_fill; border-color accent_fill)q"},
    {R"q(#dialogSecondary)q", R"q(color text_secondary; background transparent; border 1 transparent; radius 7; min-height 32; padding 4 13)q"},
    {R"q(#dialogSecondary:hover)q", R"q(color text; background subtle; border-color border)q"},
    // Block 20: Settings form.
    {R"q(#settingsSectionLabel)q", R"q(color text_muted; font 11/500; padding-top 2)q"},
    {R"q(#settingsRule)q", R"q(background border; border 0; max-height 1)q"},
    {R"q(#fieldLabel)q", R"q(color text_secondary; font 12)q"},
    {R"q(#connectButton)q", R"q(color text; background transparent; border 1 border; radius 7; min-height 34; padding 4 12; font 13/500)q"},
    {R"q(#connectButton:hover)q", R"q(background subtle; border-color border_strong)q"},
    {R"q(#connectButton:pressed)q", R"q(background accent_soft)q"},
    {R"q(#connectButton:disabled)q", R"q(color text_muted; background subtle; border-color border)q"},
    {R"q(#connectionStatus)q", R"q(color text_muted; font 12; padding 2 1)q"},
    {R"q(#connectionStatus[tone="success"])q", R"q(color success)q"},
    {R"q(#connectionStatus[tone="error"])q", R"q(color danger)q"},
    {R"q(#checkRow)q", R"q(color text_secondary; background transparent; border 0; border-bottom 1 border; radius 0; padding 9 2; align left; font 13)q"},
    {R"q(#checkRow:hover)q", R"q(color text; background subtle; border-bottom-color border_strong)q"},
    {R"q(#checkRow:checked)q", R"q(color text; background transparent)q"},
    {R"q(#checkRow:focus)q", R"q(border 0; border-bottom 2 focus)q"},
    {R"q(#privacyNote)q", R"q(color text_muted; font 11; padding 3 1)q"},
    {R"q(#dialogCancel)q", R"q(color text_secondary; background transparent; border 1 transparent; radius 7; min-height 32; padding 4 13)q"},
    {R"q(#dialogCancel:hover)q", R"q(color text; background subtle; border-color border)q"},
    {R"q(#dialogCancel:pressed)q", R"q(background accent_soft)q"},
};
// clang-format on

struct ColorSlot {
    // The word that stands for this colour in the rule table. It is compared byte for byte, so the
    // spelling and case here and in the declarations must agree.
    std::string_view name;
    // A pointer to the member, not to a particular string: the table is fixed at compile time, and
    // the theme is chosen later, when color_token applies the pointer to the Colors object it was
    // given.
    std::string Colors::*field;
};

// The vocabulary of colour names that declarations may use. The size is written out and must grow
// with the list: a count larger than the number of rows would leave a slot with an empty name and
// a null member pointer, which a lookup of an empty word would then match. The names are distinct,
// so the order of the rows does not affect a lookup. A name added here also takes precedence over
// a plain style sheet word of the same spelling, since value_text looks up tokens before it passes
// words through.
constexpr std::array<ColorSlot, 26> COLOR_SLOTS{{
    {"background", &Colors::background},
    {"sidebar", &Colors::sidebar},
    {"sidebar_border", &Colors::sidebar_border},
    {"surface", &Colors::surface},
    {"elevated", &Colors::elevated},
    {"subtle", &Colors::subtle},
    {"border", &Colors::border},
    {"border_strong", &Colors::border_strong},
    {"text", &Colors::text},
    {"text_secondary", &Colors::text_secondary},
    {"text_muted", &Colors::text_muted},
    {"accent", &Colors::accent},
    {"accent_fill", &Colors::accent_fill},
    {"on_accent", &Colors::on_accent},
    {"accent_hover", &Colors::accent_hover},
    {"accent_pressed", &Colors::accent_pressed},
    {"accent_soft", &Colors::accent_soft},
    {"focus", &Colors::focus},
    {"success", &Colors::success},
    {"success_soft", &Colors::success_soft},
    {"warning", &Colors::warning},
    {"warning_soft", &Colors::warning_soft},
    {"danger", &Colors::danger},
    {"danger_soft", &Colors::danger_soft},
    {"user_surface", &Colors::user_surface},
    {"user_text", &Colors::user_text},
}};

// The properties that take width, style and colour together and so may need "solid" filled in.
// Longhands such as "border-color" or "border-left-color" are left out on purpose of their syntax:
// they take a colour alone, and a style word in them would make the value malformed. The match is
// on the whole name, so "border-left-color" is not caught by "border-left".
constexpr std::array<std::string_view, 5> BORDER_SHORTHANDS{"border", "border-left", "border-right", "border-top",
                                                            "border-bottom"};
// Style words recognised as the second word of a two-word border. They keep a width and style such
// as "1 dotted" from turning into "1px solid dotted". A border with three words, like "1 dashed
// warning", is not completed in any case, so its style does not depend on this list.
constexpr std::array<std::string_view, 3> BORDER_STYLES{"solid", "dashed", "dotted"};

// Decides whether a word is a bare pixel count, which is what earns it the "px" suffix in
// value_text and marks the width of a border in append_declaration. Just the ASCII digits count:
// "14" and "0" are lengths, while "-3", "1.5" and "14px" are not and would be written out as they
// stand, without a unit being added.
bool is_length(std::string_view word) {
    // Without this test the loop would have nothing to reject and an empty word would count as a
    // length, giving the value "px" with no number.
    if (word.empty()) return false;
    for (char c : word) {
        // One other character is enough to refuse the word. The comparison with '0' and '9' does
        // not depend on the locale or on whether char is signed, so bytes of a non-ASCII character
        // are refused too.
        if (c < '0' || c > '9') return false;
    }
    // Reached with at least one character, each of them a digit. The size of the number is not
    // limited, because it is copied as text and is not converted to an integer.
    return true;
}

// Tests a word against a fixed list. The length N is deduced from the array, so the five border
// properties and the three border styles can share the same function.
template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    for (std::string_view w : words) {
        // The whole word must be equal, including case. A prefix does not count: "border-color"
        // does not match "border".
        if (w == word) return true;
    }
    // An empty word also ends here with the present lists, as neither of them holds an empty
    // entry.
    return false;
}

// A family name between single quotes, with any single quote of its own
// removed so it cannot end the quoted text early.
std::string quoted_family(std::string_view family) { return "'" + core::replace_all(family, "'", "") + "'"; }

// Expands one word of a declaration into style sheet text. The tests run from the narrowest form
// to the widest: digits, then a quoted literal, then a colour token, then anything else. The
// result is a new string in each case, so it does not depend on the word or the Colors object
// staying alive. With the value "1 dashed warning" taken word by word, the results are "1px",
// "dashed" and the theme's warning colour.
std::string value_text(std::string_view word, const Colors& colors) {
    // Zero gets its unit as well, so "border 0" becomes "border: 0px;". Properties whose number
    // has no unit must not come through here, which is why font weights are written by
    // append_declaration and append_font directly.
    if (is_length(word)) return std::string(word) + "px";
    // The quotes mark text to be copied without a unit or a token lookup. The size test keeps a
    // lone quote character from counting as both the opening and the closing one. The caller
    // splits values at spaces first, so quoted text must not contain any: "rgba(255,255,255,0.14)"
    // stays one word, whereas with blanks after the commas its pieces would each miss a quote and
    // keep the other.
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
        return std::string(word.substr(1, word.size() - 2));
    // The colour is copied as the theme spells it, with no conversion, so its form must be one
    // that Qt style sheets accept. A token whose colour string is empty still counts as found and
    // gives an empty value, because the test is on the pointer and not on the text.
    if (const std::string* color = color_token(colors, word)) return *color;
    // Style sheet keywords such as "transparent", "none", "right" or "dashed" arrive here and pass
    // through unchanged. A word that is missing from COLOR_SLOTS takes the same path: it raises no
    // error and reaches the style sheet under its own name.
    return std::string(word);
}

// Appends one "property: value;" line to the open block. It adds the terminating semicolon itself,
// so values must come without one. Both views are copied into the output before the function
// returns, which lets callers pass temporary strings. Nothing is escaped or checked here, and an
// earlier line for the same property is not replaced; the later line wins when the sheet is
// applied.
void put(std::string& out, std::string_view property, std::string_view value) {
    // The four blanks match the layout of build_qss, which puts the selectors and the closing
    // brace at the left margin.
    out += "    ";
    out += property;
    out += ": ";
    out += value;
    out += ";\n";
}

// Expands the short font form into one or two lines. "11/500" gives "font-size: 11px;" and
// "font-weight: 500;", while "14" gives the size alone, so the weight is then left to whatever
// other rule or inheritance supplies.
void append_font(std::string& out, std::string_view spec) {
    // Without a slash this is npos, which the next two lines handle differently: as a length it
    // means "to the end", as a start it has to be excluded.
    const std::size_t slash = spec.find('/');
    // The text before the slash is taken as pixels without asking is_length, so the table must put
    // a plain number there. With npos as the count, substr returns the whole spec, which is what a
    // size without a weight needs.
    put(out, "font-size", std::string(spec.substr(0, slash)) + "px");
    // The test is required, not a shortcut: npos + 1 wraps round to 0, so "font 14" would
    // otherwise write its whole spec a second time as "font-weight: 14;".
    if (slash != std::string_view::npos) put(out, "font-weight", spec.substr(slash + 1));
}

// Translates one piece of a rule's short form and appends it to the block. The special forms come
// first and each returns once written, because their values follow rules of their own; what is
// left is treated as a property name followed by words. A piece produces one line, or two for a
// font with a weight. A new short form belongs above the general part, otherwise its name would be
// written out as a property.
void append_declaration(std::string& out, std::string_view declaration, const ThemeTokens& tokens) {
    const Colors& colors = tokens.colors;
    // Compared as a whole, before the split at the space, because "theme" is not a property: the
    // general part would write it as "theme: family;". The family comes from the theme, so these
    // rules change with it, unlike those with "family".
    if (declaration == "theme family") return put(out, "font-family", quoted_family(tokens.font_family));
    // The first space ends the property name. Later spaces belong to the value and stay in the
    // rest, as in "padding 6 28 6 9", where the name is "padding" and the rest is "6 28 6 9".
    const std::size_t space = declaration.find(' ');
    const std::string_view name = declaration.substr(0, space);
    // A declaration of a single word gets an empty rest. The case has to be separated, since npos
    // + 1 is 0 and substr would return the whole declaration, making the name its own value.
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : declaration.substr(space + 1);
    // The table writes fixed families in double quotes and the style sheet gets them in single
    // ones: family "Consolas" ends as "font-family: 'Consolas';". The rest is used undivided, so a
    // family name may contain spaces, which the general part would treat as separate words.
    if (name == "family") return put(out, "font-family", quoted_family(core::strip_chars(rest, "\"")));
    // Taken out before the general part because "12/600" is not a length by is_length and would be
    // written unchanged as the value of "font", with no unit.
    if (name == "font") return append_font(out, rest);
    // Written directly, since value_text would see digits and turn "weight 600" into "font-weight:
    // 600px;".
    if (name == "weight") return put(out, "font-weight", rest);
    // Two properties share this short name, told apart by the first word of the rest. A rule that
    // needs both names it twice, as the drop-down list does with "selection accent_soft; selection
    // text text".
    if (name == "selection") {
        // rfind with position 0 can match just at the start, so this is a prefix test. The
        // trailing space in it matters: in "selection text text" the first "text" selects the
        // property and the second, after the five skipped characters, is the colour token.
        // "selection text" alone fails the test and would set the background to the text colour.
        if (rest.rfind("text ", 0) == 0) return put(out, "selection-color", value_text(rest.substr(5), colors));
        // The rest is looked up as one word and not split, so a selection background is a single
        // token or literal.
        return put(out, "selection-background-color", value_text(rest, colors));
    }
    // The output name starts as a copy of the short name and is changed where the two differ. The
    // short name itself stays as it was for the border test further down.
    std::string property(name);
    // "radius 8" becomes "border-radius: 8px;". Since the border list is checked against the short
    // name and holds no "radius", a radius does not get a "solid" either.
    if (name == "radius") property = "border-radius";
    // "align right" becomes "text-align: right;", the word itself passing through value_text
    // untouched. Names without a replacement, such as "min-height" or "border-left-color", are
    // written as they are in the table.
    if (name == "align") property = "text-align";

    // Each blank separates two values, so the table uses exactly one between words. This split is
    // also the reason quoted values here have to be free of spaces.
    const std::vector<std::string> words = core::split(rest, " ");
    std::vector<std::string> values;
    // Converted words go into a second list, in the same order, and the originals are kept for the
    // border test below. That test could not use the converted list: there the width already reads
    // "1px", which is_length refuses, so "solid" would not be inserted.
    for (const std::string& word : words) values.push_back(value_text(word, colors));
    // A border given as width and colour is solid.
    if (one_of(name, BORDER_SHORTHANDS) && words.size() == 2 && is_length(words[0]) && !one_of(words[1], BORDER_STYLES))
        values.insert(values.begin() + 1, "solid");
    // The words are put back together with single blanks. For "border-left 2 accent" the list is
    // by now "2px", "solid" and the accent colour, giving "border-left: 2px solid" and that
    // colour; "padding 5 7" gives "padding: 5px 7px;". "border 0" has one word, so it keeps just
    // its width.
    put(out, property, core::join(values, " "));
}

}  // namespace

// Finds the colour that a token name stands for in the given theme. The result points into the
// Colors object that was passed in and is owned by it, so it must not be used after that object is
// gone, and a temporary should not be passed if the pointer is kept. Nothing is copied. value_text
// relies on the null result to tell tokens from ordinary words.
const std::string* color_token(const Colors& colors, std::string_view name) {
    // A linear search over the 26 slots; the first match ends it.
    for (const ColorSlot& slot : COLOR_SLOTS) {
        // The parentheses are needed: the address operator binds more tightly than the member
        // pointer operator, so without them the expression would apply the pointer to the address
        // of colors and not compile.
        if (slot.name == name) return &(colors.*slot.field);
    }
    // An unknown name is an ordinary outcome here and not an error. Names differing in case, such
    // as "Text", end here as well.
    return nullptr;
}

// Produces the complete style sheet for one theme. The text depends on the tokens alone, so equal
// tokens give equal text, and another theme needs a fresh call. The rule "#rule", for example,
// becomes its selector with an opening brace, the line "color:" with the theme's border colour,
// the line "max-height: 1px;" and a closing brace. The colours are not validated on the way,
// unlike in frame_color_attributes, which converts three of them and raises an error for a
// malformed one.
std::string build_qss(const ThemeTokens& tokens) {
    std::string out;
    // Sets aside capacity up front to save repeated growth while thousands of short pieces are
    // appended. It is not a limit: the string starts out empty and still grows if the text needs
    // more.
    out.reserve(40000);
    // The table order is kept in the output, as overriding depends on it. "#exampleButton" shares
    // a rule with "#quietButton" first and is then given its own border and padding by a later
    // rule of the same specificity.
    for (const Rule& rule : RULES) {
        // Selectors are copied without any change, including comma lists, property tests and
        // sub-controls, so the table has to hold them in real style sheet syntax, unlike the
        // declarations.
        out += rule.selectors;
        out += " {\n";
        // The separator is the semicolon together with its blank, so a semicolon alone would not
        // split and would end up inside a value. The last declaration has no separator after it,
        // because put supplies the closing semicolon.
        for (const std::string& declaration : core::split(rule.declarations, "; ")) {
            // Declarations are written in the order of the table, and some rules depend on it:
            // "border 0; border-left 2 accent" first clears the four sides and then sets one. In
            // the opposite order the shorthand would clear the left side again and the accent line
            // would disappear.
            append_declaration(out, declaration, tokens);
        }
        // Closes the block opened before the inner loop. Each rule gets its own pair of braces,
        // even where the same selectors occur more than once; blocks are not merged.
        out += "}\n";
    }
    return out;
}

}  // namespace yh::themes
