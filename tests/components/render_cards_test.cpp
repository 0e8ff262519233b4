// The render tool in a real window: render_cards --show under xvfb-run on the
// demo catalogue, then the PNG is checked against the theme and the dump.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include "catalogue/demo_catalog.h"
#include "components/widget_text.h"
#include "core/atomic_file.h"
#include "core/json.h"
#include "support/support.h"
#include "themes/style_sheet.h"
#include "themes/theme_tokens.h"

namespace yh::components {
namespace {

using core::Json;

struct Rendered {
    QImage image;
    Json dump;
};

// Runs the tool under a virtual X server big enough for the whole window.
Rendered render_shown(const yh::test::TempDir& dir, const std::filesystem::path& catalogue, const std::string& theme) {
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/render_cards");
    const QString png = qs((dir.path() / (theme + ".png")).string());
    const QString dump = qs((dir.path() / (theme + ".json")).string());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("HENGLAN_QUOTA_DB"), qs(catalogue.string()));
    env.insert(QStringLiteral("HENGLAN_DEMO_MODE"), QStringLiteral("1"));
    env.insert(QStringLiteral("APPDATA"), qs(dir.path().string()));
    // The X client libraries keep allocations of their own until exit.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xvfb-run"),
                  {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x2400x24"), tool,
                   QStringLiteral("--description"), QStringLiteral("演示基础构件浇筑"), QStringLiteral("--theme"),
                   qs(theme), QStringLiteral("--show"), QStringLiteral("--png"), png, QStringLiteral("--dump"), dump});
    EXPECT_TRUE(process.waitForFinished(240000)) << theme;
    EXPECT_EQ(process.exitCode(), 0) << theme << ": " << process.readAllStandardError().toStdString();
    Rendered out;
    out.image = QImage(png);
    if (QFileInfo::exists(dump)) out.dump = core::parse_json(core::read_file(dir.path() / (theme + ".json")));
    return out;
}

// The first dumped widget of that object name, or null.
const Json* widget_named(const Json& dump, const std::string& name) {
    for (const Json& widget : core::get_list(dump, "widgets"))
        if (core::get_text(widget, "object_name") == name) return &widget;
    return nullptr;
}

// Geometry entry i (x, y, w, h) of a dumped widget, or 0 when absent.
int geometry(const Json& widget, std::size_t i) {
    const Json& g = core::get_list(widget, "geometry");
    return i < g.size() && g[i].is_number_integer() ? g[i].get<int>() : 0;
}

QColor pixel_at(const QImage& image, const Json& widget, int dx, int dy) {
    return image.pixelColor(geometry(widget, 0) + dx, geometry(widget, 1) + dy);
}

QColor token(const themes::ThemeTokens& theme, const char* name) {
    return QColor(qs(*themes::color_token(theme.colors, name)));
}

TEST(RenderCards, ShownWindowUnderXvfbMatchesTheTheme) {
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) GTEST_SKIP() << "xvfb-run missing";
    yh::test::TempDir dir;
    const std::filesystem::path catalogue = catalogue::build_demo_catalog(dir.path() / "demo.sqlite");
    for (const char* key : {"light", "dark", "night"}) {
        const themes::ThemeTokens theme = themes::get_theme(key);
        const Rendered shown = render_shown(dir, catalogue, key);
        ASSERT_FALSE(shown.image.isNull()) << key;
        EXPECT_EQ(core::get_text(shown.dump, "theme"), theme.name);
        EXPECT_EQ(core::get_list(shown.dump, "image"), Json::array({shown.image.width(), shown.image.height()})) << key;

        // Not blank: text and frames in many colours.
        QSet<QRgb> colours;
        for (int y = 0; y < shown.image.height(); y += 3)
            for (int x = 0; x < shown.image.width(); x += 3) colours.insert(shown.image.pixel(x, y));
        EXPECT_GT(colours.size(), 50) << key;

        // Samples of the cards in the theme's colours.
        EXPECT_EQ(shown.image.pixelColor(3, 3), token(theme, "background")) << key;
        const Json* card = widget_named(shown.dump, "resultCard");
        const Json* user = widget_named(shown.dump, "userMessage");
        const Json* badge = widget_named(shown.dump, "demoBadge");
        ASSERT_TRUE(card != nullptr && user != nullptr && badge != nullptr) << key;
        EXPECT_EQ(pixel_at(shown.image, *card, 12, 12), token(theme, "surface")) << key;
        EXPECT_EQ(pixel_at(shown.image, *card, 0, 40), token(theme, "border_strong")) << key;
        EXPECT_EQ(pixel_at(shown.image, *user, 6, geometry(*user, 3) / 2), token(theme, "user_surface")) << key;
        EXPECT_EQ(pixel_at(shown.image, *badge, 3, geometry(*badge, 3) / 2), token(theme, "danger_soft")) << key;

        // Chinese comes from the simplified-Chinese faces everywhere.
        int chinese = 0;
        for (const Json& widget : core::get_list(shown.dump, "widgets")) {
            const std::string family = core::get_text(widget, "cjk_family");
            if (family.empty()) continue;
            ++chinese;
            EXPECT_NE(family.find("CJK SC"), std::string::npos) << key << " " << core::get_text(widget, "text");
        }
        EXPECT_GT(chinese, 20) << key;
    }
}

}  // namespace
}  // namespace yh::components
