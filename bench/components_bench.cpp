// The conversation widgets on the offscreen platform: building the result
// card of a result with eight work items (target under 50 ms), and applying
// the style sheet again to a window whose feed holds 20 cards, as a theme
// change does (target under 500 ms). Medians over the runs.
//
// Usage: components_bench [runs]

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "components/fonts.h"
#include "components/message_feed.h"
#include "components/widget_text.h"
#include "core/json.h"
#include "core/number_format.h"
#include "themes/style_sheet.h"
#include "themes/theme_tokens.h"

namespace {

using yh::core::Json;
namespace components = yh::components;

// The steady clock never steps back when the system time is adjusted, and the double-based
// duration keeps fractions of a millisecond.
double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes the samples by value, so sorting leaves the caller's order alone. An even count averages
// the middle two: 1, 2, 4, 9 gives mid = 2 and (2 + 4) / 2 = 3. No samples give 0.0.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// A result with `items` ready proposals, each with its bill, two quota
// lines, a review candidate, a related bill and evidence.
Json result_with_items(int items) {
    Json work_items = Json::array();
    Json proposals = Json::array();
    Json quotas = Json::array();
    std::string query;
    for (int i = 1; i <= items; ++i) {
        const std::string n = std::to_string(i);
        const std::string text = "第" + n + "层屋面SBS改性沥青防水卷材 4mm 热熔法";
        // The separator goes in only between items, so each work item's source_span is an exact
        // substring of the query.
        query += (query.empty() ? "" : "；") + text;
        work_items.push_back(Json{{"id", "W" + n}, {"source_span", text}});
        Json lines = Json::array();
        for (int k = 0; k < 2; ++k) {
            // i * 10 + k keeps the ids apart, since k stays below 10: item 1 gets 10 and 11, item
            // 8 gets 80 and 81. The same id goes into the quota record and the proposal's line,
            // which ties the two together.
            const std::string id = "quota:25001:" + std::to_string(i * 10 + k);
            quotas.push_back(Json{{"record_id", id},
                                  {"code", "9-2-" + std::to_string(i * 10 + k)},
                                  {"title", "SBS改性沥青卷材 热熔法 一层"},
                                  {"edition", "2025"},
                                  {"discipline", "building"},
                                  {"pdf_page", "11" + n},
                                  {"work_content", "清理基层、铺贴卷材、收头"}});
            lines.push_back(Json{{"record_id", id},
                                 {"code", "9-2-" + std::to_string(i * 10 + k)},
                                 {"title", "SBS改性沥青卷材 热熔法 一层"},
                                 {"unit", "100m2"},
                                 {"role", k == 0 ? "main" : "adjustment"},
                                 {"factor", k == 0 ? 1.0 : 1.05},
                                 {"reason", "热熔法一层，与描述一致"},
                                 {"source_status", "verified"}});
        }
        // The review candidate's id puts a 9 before the item number, 91 to 98 for eight items,
        // which stays clear of the line ids 10 to 81. A ninth item would take 90 and 91 for its
        // own lines and so share 91 with the first item's candidate.
        proposals.push_back(
            Json{{"work_item_id", "W" + n},
                 {"status", "ready_for_review"},
                 {"business_status", "READY"},
                 {"data_basis", "pdf_verified_relation"},
                 {"evidence_located", true},
                 {"bill_record_id", "bill:2024:" + n},
                 {"bill_code", "01090200" + n},
                 {"bill_title", "屋面卷材防水"},
                 {"bill_unit", "m2"},
                 {"bill_feature_description", "1. 卷材品种：SBS改性沥青\n2. 厚度：4mm"},
                 {"bill_calculation_rule", "按设计图示尺寸以面积计算"},
                 {"bill_work_content", "基层处理、铺贴卷材"},
                 {"evidence_refs", Json::array({"R1", "R2", "R3"})},
                 {"match_level", "high"},
                 {"quota_lines", lines},
                 {"review_candidates",
                  Json::array({Json{{"record_id", "quota:25001:9" + n}, {"code", "9-2-9" + n}, {"title", "冷粘法"}}})},
                 {"related_bill_candidates", Json::array({Json{{"code", "010904001"},
                                                               {"title", "楼（地）面卷材防水"},
                                                               {"discipline", "building"},
                                                               {"unit", "m2"},
                                                               {"candidate_reason", "同为卷材防水，部位不同"}}})}});
    }
    return Json{{"query", query},
                {"original_query", query},
                {"discipline", "building"},
                {"quota_edition", "2025"},
                {"standard_edition", "2024"},
                {"runtime_mode", "LOCAL_ONLY"},
                {"work_items", work_items},
                {"quotas", quotas},
                {"proposals", proposals},
                {"clarification_questions", Json::array()}};
}

// A window like the main one: the sheet set on the top widget, the feed in it.
struct Window {
    // Declared first because the column's constructor takes its address, and members are
    // initialised in declaration order.
    QWidget root;
    components::MessageFeed* feed;
    QVBoxLayout* column;
    // The feed starts without a parent; addWidget gives it to root, which also owns the layout.
    // Both raw pointers are therefore freed by root's destructor and must not be deleted here.
    Window() : feed(new components::MessageFeed()), column(new QVBoxLayout(&root)) {
        root.setObjectName(QStringLiteral("root"));
        column->addWidget(feed);
        root.resize(1000, 800);
    }
    // Does the pending polishing and layout at once instead of leaving them to the event loop, so
    // that a caller's clock includes them.
    void lay_out() {
        root.ensurePolished();
        column->activate();
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication picks its platform while it is constructed, so the variable has to be set
    // before this line. The final 0 in setenv keeps a platform already chosen in the environment.
    QApplication app(argc, argv);
    components::install_font_substitutions();
    // An argument that does not parse falls back to 15. A count below one runs no rounds, and both
    // medians then print as 0.0.
    const int runs = argc > 1 ? static_cast<int>(yh::core::parse_int(argv[1]).value_or(15)) : 15;
    // Both sheets are generated up front, so the timed part covers applying them and not building
    // their text.
    const QString light = components::qs(yh::themes::build_qss(yh::themes::get_theme("light")));
    const QString dark = components::qs(yh::themes::build_qss(yh::themes::get_theme("dark")));
    const Json eight = result_with_items(8);

    // Building the result card of eight items, laid out in a styled window.
    std::vector<double> build_ms;
    {
        Window window;
        window.root.setStyleSheet(light);
        window.root.show();
        window.feed->add_result(eight);  // warm-up: fonts, icons, caches
        for (int run = 0; run < runs; ++run) {
            window.feed->clear_feed();
            // No event loop runs here, so objects released with deleteLater would stay alive from
            // round to round. Delivering those events now also keeps their destruction out of the
            // timed part.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const auto start = std::chrono::steady_clock::now();
            window.feed->add_result(eight);
            window.lay_out();
            build_ms.push_back(ms_since(start));
        }
    }

    // Applying the sheet again to a shown window with a 20-card feed.
    std::vector<double> sheet_ms;
    {
        Window window;
        window.root.setStyleSheet(light);
        // Ten turns of one user message and one result make the 20 cards.
        for (int i = 0; i < 10; ++i) {
            window.feed->add_user("屋面SBS改性沥青防水卷材 4mm 热熔法 一层");
            window.feed->add_result(result_with_items(2), "turn-" + std::to_string(i));
        }
        window.root.show();
        window.lay_out();
        // Handles the events queued by showing the window, so the first run does not pay for them.
        QCoreApplication::processEvents();
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            // The window starts light, so run 0 applies dark, run 1 light, and so on: every run is
            // a real change of sheet, and the median mixes both directions.
            window.root.setStyleSheet(run % 2 == 0 ? dark : light);
            window.lay_out();
            sheet_ms.push_back(ms_since(start));
        }
    }

    // The targets are printed for comparison only; missing one does not change the exit status.
    std::cout << std::fixed << std::setprecision(1) << "result card, 8 items: median " << median(build_ms)
              << " ms (target 50 ms, " << runs << " runs)\n"
              << "style sheet on a 20-card feed: median " << median(sheet_ms) << " ms (target 500 ms, " << runs
              << " runs)\n";
    return 0;
}
