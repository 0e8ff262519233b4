// Command line: renders a conversation (the user's request, the result card
// and optionally an AI card) in a theme and writes a PNG and a JSON
// description of every visible widget, to look at the cards without the
// program.
//
// render_cards (--description TEXT | --result FILE) [--answer FILE]
//              [--theme KEY] [--width N] [--show] --png OUT --dump OUT
//
// --description analyses the text on the catalogue of HENGLAN_QUOTA_DB (AI
// off, as the program does); --result reads a stored result instead. With
// --show the cards are shown in a real window and grabbed from the screen
// (run it under xvfb-run); otherwise they are painted offscreen.

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "components/components.h"
#include "core/atomic_file.h"
#include "core/json.h"
#include "core/number_format.h"
#include "core/text.h"
#include "foundation/settings.h"
#include "services/analysis_job.h"
#include "themes/themes.h"

namespace {

using yh::core::Json;
namespace components = yh::components;

// What parse accepts: exactly one of description and result_file is set, png and dump are not
// empty, and theme is a known key. The code in run relies on these rules and does not test them
// again.
struct Options {
    std::optional<std::string> description;
    std::optional<std::string> result_file;
    std::optional<std::string> answer_file;
    std::string theme = "light";
    int width = 1000;
    bool show = false;
    std::string png;
    std::string dump;
};

constexpr const char* USAGE =
    "usage: render_cards (--description TEXT | --result FILE) [--answer FILE] [--theme KEY] [--width N] [--show] "
    "--png OUT --dump OUT\n";

// Returns nothing on the first fault and leaves its text in error, which main prints below the
// usage line. Rules that span several options are checked after the loop, so the options may come
// in any order, and a repeated option keeps its last value.
std::optional<Options> parse(int argc, char** argv, std::string& error) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i and error by reference: a call moves the loop past the value, or records
        // which option lacks one.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                error = "缺少参数值：" + arg;
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (arg == "--show") {
            options.show = true;
            continue;
        }
        // Names are checked before the value is read, so an unknown last argument is reported as
        // unknown and not as lacking a value.
        if (arg != "--description" && arg != "--result" && arg != "--answer" && arg != "--theme" && arg != "--width" &&
            arg != "--png" && arg != "--dump") {
            error = "无法识别的参数：" + arg;
            return std::nullopt;
        }
        if (!(v = value())) return std::nullopt;
        if (arg == "--description") options.description = *v;
        if (arg == "--result") options.result_file = *v;
        if (arg == "--answer") options.answer_file = *v;
        if (arg == "--theme") options.theme = *v;
        if (arg == "--png") options.png = *v;
        if (arg == "--dump") options.dump = *v;
        if (arg == "--width") {
            // The range is tested on the long long, before the cast to int, so a huge number is
            // refused instead of being narrowed. Both 320 and 4000 are accepted.
            const std::optional<long long> width = yh::core::parse_int(*v);
            if (!width || *width < 320 || *width > 4000) {
                error = "宽度须为 320 到 4000 之间的整数：" + *v;
                return std::nullopt;
            }
            options.width = static_cast<int>(*width);
        }
    }
    // Equal states mean that both or neither were given, and either is refused. An empty string
    // still counts as given.
    if (options.description.has_value() == options.result_file.has_value()) {
        error = "须给出 --description 或 --result 之一";
        return std::nullopt;
    }
    if (options.png.empty() || options.dump.empty()) {
        error = "须给出 --png 和 --dump";
        return std::nullopt;
    }
    if (!yh::themes::is_theme_key(options.theme)) {
        error = "未知主题：" + options.theme;
        return std::nullopt;
    }
    return options;
}

// The local analysis as the program runs it with AI off.
class ResultSink : public yh::services::AnalysisSink {
  public:
    // The request ids are ignored because analyse runs a single request per sink. Both error
    // callbacks write the same field, so the later message wins.
    void local_result(long long, const Json& value) override { result = value; }
    void ai_answer(long long, const std::string&, const Json&) override {}
    void ai_error(long long, const std::string& detail, const Json&) override { error = detail; }
    void ai_skipped(long long) override {}
    void search_error(long long, const std::string& message) override { error = message; }

    Json result;
    std::string error;
};

// Runs the job and reads the sink as soon as the call returns, so the callbacks must have been
// made by then. Failures become exceptions, which main turns into exit code 1.
Json analyse(const std::string& description) {
    Json settings = yh::foundation::sanitize_settings(Json::object());
    // Set after the settings are sanitized, so it overrides whatever value that step filled in.
    settings["ai_enabled"] = false;
    yh::services::AnalysisRequest request{1, description, settings, {}};
    ResultSink sink;
    yh::services::run_analysis_job(request, sink);
    // An error takes precedence, even when a result was delivered too.
    if (!sink.error.empty()) throw std::runtime_error(sink.error);
    if (!sink.result.is_object()) throw std::runtime_error("分析没有返回结果");
    return sink.result;
}

// The encoding is checked before parsing so that the message can name the file. A root that is not
// an object is refused because the callers look up fields in it.
Json read_result(const std::string& file) {
    const std::string text = yh::core::read_file(file);
    if (!yh::core::is_valid_utf8(text)) throw std::runtime_error("结果文件不是 UTF-8 文本：" + file);
    Json value = yh::core::parse_json(text);
    if (!value.is_object()) throw std::runtime_error("结果文件不是 JSON 对象：" + file);
    return value;
}

// Picks the text of the user's bubble: the given description, else "original_query" of the stored
// result, else its "query" when the former is empty.
std::string user_text(const Options& options, const Json& result) {
    if (options.description) return *options.description;
    std::string text = yh::core::get_text(result, "original_query");
    return text.empty() ? yh::core::get_text(result, "query") : text;
}

// Waits, without sleeping, until the window is on screen, the cards have
// faded in and everything is painted.
bool wait_exposed(QWidget* window, const components::MessageFeed* feed) {
    QElapsedTimer timer;
    timer.start();
    // Gives up after ten seconds, and the caller then fails instead of grabbing an incomplete
    // picture.
    while (timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The window handle can be null until the native window exists, so it is tested before it
        // is used.
        if (window->windowHandle() != nullptr && window->windowHandle()->isExposed() && feed->running_fades() == 0) {
            // Handles events that are still queued after the last fade, at most about 400 ms in
            // all; the repaint that follows then draws the final state at once.
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            window->repaint();
            QCoreApplication::processEvents();
            return true;
        }
    }
    return false;
}

int run(const Options& options) {
    components::install_font_substitutions();
    const yh::themes::ThemeTokens theme = yh::themes::get_theme(options.theme);

    // Exactly one source is set, so result_file holds a value whenever description does not.
    const Json result = options.description ? analyse(*options.description) : read_result(*options.result_file);
    std::optional<std::string> answer;
    if (options.answer_file) {
        answer = yh::core::read_file(*options.answer_file);
        if (!yh::core::is_valid_utf8(*answer)) throw std::runtime_error("回答文件不是 UTF-8 文本");
    }

    QWidget root;
    root.setObjectName(QStringLiteral("root"));
    root.setAttribute(Qt::WA_StyledBackground);
    root.setWindowTitle(QStringLiteral("render_cards"));
    auto* column = new QVBoxLayout(&root);
    column->setContentsMargins(40, 0, 40, 0);
    auto* feed = new components::MessageFeed();
    const char* demo = std::getenv("HENGLAN_DEMO_MODE");
    // Only the exact value "1" gives true; an unset variable or other text gives false.
    feed->setProperty("demoMode", demo != nullptr && std::string(demo) == "1");
    // Adding the feed to the layout makes it a child of root, which deletes it when run ends.
    column->addWidget(feed);
    // The style sheet is applied before the height is measured, because fonts and padding change
    // the size of the cards.
    root.setStyleSheet(components::qs(yh::themes::build_qss(theme)));

    feed->add_user(user_text(options, result));
    feed->add_result(result, "render");
    if (answer) feed->add_ai(*answer, result, "render");

    // The width is fixed first because the height of wrapped text depends on it. Polishing and
    // activating the layout bring styles and geometry up to date before the height is read.
    root.setFixedWidth(options.width);
    root.ensurePolished();
    column->activate();
    const int height =
        column->hasHeightForWidth() ? column->totalHeightForWidth(options.width) : root.sizeHint().height();
    // The floor of 200 keeps a short conversation from giving a tiny image: a height of 120
    // becomes 200, while 900 stays.
    root.setFixedHeight(std::max(height, 200));

    QPixmap pixmap;
    if (options.show) {
        root.move(0, 0);
        root.show();
        if (!wait_exposed(&root, feed)) throw std::runtime_error("窗口未能显示");
        QScreen* screen = root.screen();
        if (screen == nullptr) throw std::runtime_error("没有可用的屏幕");
        // Only a warning: the picture is still taken and saved, cut off at the edge of the screen.
        if (root.frameGeometry().bottom() > screen->geometry().bottom())
            std::cerr << "render_cards: 屏幕高度不足，图片只含屏幕内的部分\n";
        // Reads the pixels from the screen, whereas grab() below has the widget paint itself
        // without being shown.
        pixmap = screen->grabWindow(root.winId());
    } else {
        pixmap = root.grab();
    }
    // The format is passed explicitly, so a PNG is written whatever suffix the path has.
    if (pixmap.isNull() || !pixmap.save(QString::fromStdString(options.png), "PNG"))
        throw std::runtime_error("无法写入图片：" + options.png);

    // Passes the scale of the image along with the tree. The pixmap counts device pixels, so a
    // root 1000 wide gives an image 2000 wide at a ratio of 2.
    Json dump = components::dump_widget_tree(&root, pixmap.devicePixelRatio());
    Json out{{"theme", theme.name},
             {"colors", theme.colors.to_dict()},
             {"image", Json::array({pixmap.width(), pixmap.height()})},
             {"widgets", std::move(dump["widgets"])}};
    // Written last, so a failure to save the image leaves no new description behind.
    yh::core::write_file_atomic(options.dump, yh::core::dumps_pretty(out) + "\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    // Parsed before Qt starts, so a usage error needs no display.
    const std::optional<Options> options = parse(argc, argv, error);
    if (!options) {
        std::cerr << USAGE << "render_cards: " << error << "\n";
        return 2;
    }
    // Must come before QApplication, which picks its platform plugin when it is constructed. A
    // value already in the environment is kept.
    if (!options->show && std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    try {
        return run(*options);
    } catch (const std::exception& e) {
        std::cerr << "render_cards: " << e.what() << "\n";
        return 1;
    }
}
