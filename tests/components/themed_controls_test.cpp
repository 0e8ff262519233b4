/*
 * Drives the themed widgets through Qt events and direct calls, then checks their state and their
 * rendered pixels. Wheel events are sent synchronously and animations are moved by setting their
 * current time, so the scroll tests do not wait on a clock. ScrollFixture builds a fresh area for
 * each test, while the icon tests share the cache behind svg_pixmap(), which may answer for a
 * name, colour and size drawn earlier. IconFiles redirects the program folder and restores it, so
 * the shipped icons can still be found. A recorder stands in for the window frame's system calls.
 */
#include "components/themed_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "components/svg_icons.h"
#include "components/window_chrome.h"
#include "foundation/paths.h"
#include "support/support.h"
#include "themes/theme_tokens.h"
#include "widget_test_support.h"

namespace yh::components {
namespace {

namespace fs = std::filesystem;

// Sends one wheel event to the middle of the target and returns after it has been handled. Angles
// are in eighths of a degree, so 120 is one notch, and a positive y scrolls up. A non-zero pixels
// value imitates a touchpad.
void wheel(QWidget* target, QPoint angle, QPoint pixels = {}) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(target, &event);
}

// A scroll area 400 pixels high over 3000 pixels of content, scrolled to `value`.
class ScrollFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* content = new QWidget();
        content->setFixedSize(300, 3000);
        area.setWidget(content);
        area.resize(320, 400);
        // 2600 is the 3000 pixels of content less the 400 visible. The range is set by hand
        // because the area is not shown; setValue(1000) would be clamped if the bar's range were
        // still smaller.
        area.verticalScrollBar()->setRange(0, 2600);
        area.verticalScrollBar()->setValue(1000);
        connect_signal();
    }
    void connect_signal() {
        QObject::connect(&area, &SmoothScrollArea::user_scroll_started, [this] { ++started; });
    }
    int value() const { return area.verticalScrollBar()->value(); }
    // Jumps to the end of the animation, which applies its final value at once without an event
    // loop.
    void finish_animation() { area.scroll_animation()->setCurrentTime(SmoothScrollArea::ANIMATION_MS); }

    SmoothScrollArea area;
    int started = 0;
};

// One notch is 68 pixels. The second notch arrives before the first has moved the bar, so it has
// to build on the target: 1000 - 68 - 68 = 864. Building on the bar's value would lose a notch and
// end at 932.
TEST_F(ScrollFixture, QuickNotchesAddUp) {
    wheel(area.viewport(), {0, 120});
    wheel(area.viewport(), {0, 120});
    EXPECT_EQ(area.scroll_target(), 1000 - 136);
    EXPECT_EQ(area.scroll_animation()->endValue().toInt(), 864);
    finish_animation();
    EXPECT_EQ(value(), 864);
    EXPECT_EQ(started, 2);
}

TEST_F(ScrollFixture, FineWheelAndClampAndTouchpad) {
    // Half a notch moves half the distance: 1000 - 34 = 966.
    wheel(area.viewport(), {0, 60});
    EXPECT_EQ(area.scroll_target(), 966);
    finish_animation();
    EXPECT_EQ(value(), 966);

    area.verticalScrollBar()->setValue(0);
    wheel(area.viewport(), {0, 120});
    // The bar was moved directly after the last animation ended, so the new target must start from
    // the bar and stop at 0. Starting from the old target would give 966 - 68 = 898.
    EXPECT_EQ(area.scroll_target(), 0);
    finish_animation();
    EXPECT_EQ(value(), 0);

    // A touchpad movement during an animation stops it and moves exactly.
    area.verticalScrollBar()->setValue(1000);
    wheel(area.viewport(), {0, -240});
    ASSERT_EQ(area.scroll_animation()->state(), QAbstractAnimation::Running);
    // No time has passed for the animation, so the bar is still at 1000 and the 25 pixels lead to
    // 1025, not to a place near the abandoned target of 1136.
    wheel(area.viewport(), {0, 0}, {0, -25});
    EXPECT_EQ(area.scroll_animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(value(), 1025);
    EXPECT_EQ(area.scroll_target(), 1025);

    // Horizontal movement is left to the area and does not count as reading.
    const int before = started;
    wheel(area.viewport(), {120, 0});
    EXPECT_EQ(started, before);
}

// The notch aims at 1068 and is stopped on the way. The target has to fall back to the bar's
// value, or the next notch would add to a distance that was never scrolled.
TEST_F(ScrollFixture, CancelTakesTheCurrentValue) {
    wheel(area.viewport(), {0, -120});
    area.scroll_animation()->setCurrentTime(50);
    const int midway = value();
    area.cancel_scroll_motion();
    EXPECT_EQ(area.scroll_animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(area.scroll_target(), midway);
}

TEST(NoWheelControls, PassingWheelChangesNothing) {
    ChevronComboBox combo;
    combo.addItems({QStringLiteral("2025"), QStringLiteral("2020"), QStringLiteral("2016")});
    combo.resize(160, 34);
    // A hidden widget receives its resize event only when shown, so this comes before the
    // chevron's position is read.
    combo.show();
    NoWheelSpinBox spin;
    spin.setRange(0, 100);
    spin.setValue(40);
    // The directions are chosen so that a handled wheel would show: down from the first entry
    // would select the second, and up would raise 40 to 41.
    wheel(&combo, {0, -120});
    wheel(&spin, {0, 120});
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(spin.value(), 40);

    // The chevron sits in the drop-down area.
    EXPECT_EQ(combo.chevron()->objectName(), QStringLiteral("comboChevron"));
    EXPECT_EQ(combo.chevron()->pos(), QPoint(160 - 24, 9));
    EXPECT_FALSE(combo.chevron()->pixmap().isNull());
}

TEST(ThemedControls, IconButtonCheckRowPanelAndSpinner) {
    SvgIconButton button(QStringLiteral("plus"), QStringLiteral("新建分析"), 30, 16);
    EXPECT_TRUE(button.icon().isNull());
    EXPECT_EQ(button.size(), QSize(30, 30));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("新建分析"));
    button.set_icon_color(QStringLiteral("#112233"));
    EXPECT_FALSE(button.icon().isNull());

    test::ThemedHost host;
    auto* unchecked = host.add(new CheckRow(QStringLiteral("启用 AI 分析")));
    auto* checked = host.add(new CheckRow(QStringLiteral("启用 AI 分析"), true));
    checked->set_icon_color(QStringLiteral("#AA0000"));
    host.render();
    // The text starts at the same place checked or not.
    const QImage a = unchecked->grab().toImage();
    const QImage b = checked->grab().toImage();
    // Finds the leftmost column with a pixel unlike the background, or -1. It starts at x = 19 to
    // pass over the check box, whose drawing differs between the two rows.
    auto first_text_column = [&](const QImage& image, const QColor& background) {
        for (int x = 19; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixelColor(x, y) != background) return x;
        return -1;
    };
    const QColor background = a.pixelColor(a.width() - 2, a.height() / 2);
    EXPECT_EQ(first_text_column(a, background), first_text_column(b, background));

    PanelCard plain;
    PanelCard elevated(nullptr, true);
    EXPECT_EQ(plain.objectName(), QStringLiteral("surfaceCard"));
    EXPECT_EQ(plain.graphicsEffect(), nullptr);
    EXPECT_EQ(elevated.objectName(), QStringLiteral("elevatedCard"));
    EXPECT_NE(elevated.graphicsEffect(), nullptr);

    LoadingSpinner spinner;
    EXPECT_FALSE(spinner.is_turning());  // offscreen: still
    spinner.advance();
    EXPECT_EQ(spinner.angle(), 338);
}

// WCAG contrast of two colours.
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    // The order of the arguments does not matter. The ratio runs from 1 for equal colours to 1.05
    // / 0.05 = 21 for black on white.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The colours of the icon's visible pixels, as "#rrggbb".
std::set<QString> drawn_colours(const CheckRow& row) {
    std::set<QString> out;
    // Fifteen logical pixels at ratio 2 give a 30 by 30 image. Only fully opaque pixels are
    // collected below, because blended edges could add rounded variants of the colour and break
    // the exact set comparison.
    const QImage image = row.icon().pixmap(QSize(15, 15), 2.0).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() == 255) out.insert(image.pixelColor(x, y).name());
    return out;
}

TEST(ThemedControls, ACheckRowShowsItsBoxCheckedOrNotInEveryTheme) {
    for (std::string_view key : themes::THEME_KEYS) {
        SCOPED_TRACE(std::string(key));
        const themes::ThemeTokens theme = themes::get_theme(key, "");
        CheckRow row(QStringLiteral("允许发送施工描述"));
        // The first colour is for the checked state, the second for the empty box.
        row.set_icon_color(qs(theme.colors.accent), qs(theme.colors.text_muted));
        const QString box = QColor(qs(theme.colors.text_muted)).name();
        const QString accent = QColor(qs(theme.colors.accent)).name();
        // Unchecked: an empty box, drawn in the box colour only.
        EXPECT_EQ(drawn_colours(row), std::set<QString>{box});
        row.setChecked(true);
        // Checked: box and mark in the checked colour.
        EXPECT_EQ(drawn_colours(row), std::set<QString>{accent});
        // Both stand out from the dialog's background.
        const QColor background(qs(theme.colors.background));
        EXPECT_GE(contrast(QColor(box), background), 2.5);
        EXPECT_GE(contrast(QColor(accent), background), 2.5);
    }
}

TEST(ThemedControls, AnIconButtonShowsItsFocusOnlyFromTheKeyboard) {
    for (const themes::ThemeTokens& theme : {themes::LIGHT, themes::DARK}) {
        SCOPED_TRACE(theme.name);
        test::ThemedHost host(theme, 200);
        auto* button = host.add(new SvgIconButton(QStringLiteral("settings"), QStringLiteral("设置"), 36, 17));
        auto* other = host.add(new QPushButton(QStringLiteral("别处")));
        host.widget()->show();
        // A widget has keyboard focus only while its window is active, so without this hasFocus()
        // would stay false.
        QApplication::setActiveWindow(host.widget());
        const QColor focus = host.color("focus");
        auto focus_pixels = [&] {
            const QImage image = host.render();
            return test::count_color(image, host.widget(), button, focus);
        };
        button->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(button->hasFocus());
        EXPECT_FALSE(button->keyboard_focus());
        EXPECT_EQ(focus_pixels(), 0);
        // Focus must leave the button first: setFocus() on a widget that already has it sends no
        // new focus event, and the Tab reason would go unseen.
        other->setFocus(Qt::OtherFocusReason);
        button->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(button->keyboard_focus());
        // The outline of a 36 by 36 button is about 140 pixels long, so 40 asks for a real ring
        // while leaving room for rounded corners.
        EXPECT_GT(focus_pixels(), 40);
        other->setFocus(Qt::TabFocusReason);
        EXPECT_FALSE(button->keyboard_focus());
        EXPECT_EQ(focus_pixels(), 0);
        host.widget()->hide();
    }
}

// Icon files of a private resource folder.
class IconFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir.path() / "assets" / "icons");
        foundation::set_program_dir_for_testing(dir.path());
    }
    // The override outlives the fixture, so later tests would keep looking for icons in this
    // folder without the reset.
    void TearDown() override { foundation::set_program_dir_for_testing(std::nullopt); }
    void write(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // svg_pixmap() reads it.
        std::ofstream(dir.path() / "assets" / "icons" / (name + ".svg"), std::ios::binary) << content;
    }
    static bool transparent(const QPixmap& pixmap) {
        const QImage image = pixmap.toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() != 0) return false;
        return true;
    }
    yh::test::TempDir dir;
};

TEST_F(IconFiles, TintsEveryCurrentColorAndKeepsOtherColours) {
    write("test-tint", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20">)"
                       R"(<rect x="0" y="0" width="10" height="20" fill="currentColor"/>)"
                       R"(<rect x="10" y="0" width="10" height="20" fill="#00FF00" stroke="currentColor"/></svg>)");
    // Size 10 gives 20 by 20 device pixels, one for each unit of the viewBox. The samples at x = 4
    // and x = 15 therefore fall inside the left and right rectangles, clear of the stroke around x
    // = 10.
    const QPixmap pixmap = svg_pixmap(QStringLiteral("test-tint"), QStringLiteral("#FF0000"), 10);
    EXPECT_EQ(pixmap.size(), QSize(20, 20));
    EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), 2.0);
    const QImage image = pixmap.toImage();
    EXPECT_EQ(image.pixelColor(4, 10), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(15, 10), QColor(0, 255, 0));
}

TEST_F(IconFiles, MissingUnreadableAndBrokenFilesGiveAnEmptyPixmap) {
    const QPixmap missing = svg_pixmap(QStringLiteral("test-missing"), QStringLiteral("#FF0000"), 17);
    EXPECT_EQ(missing.size(), QSize(34, 34));
    EXPECT_DOUBLE_EQ(missing.devicePixelRatio(), 1.0);
    EXPECT_TRUE(transparent(missing));
    // The empty result stays cached: a file made later changes nothing.
    write("test-missing",
          R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 2"><rect width="2" height="2"/></svg>)");
    EXPECT_TRUE(transparent(svg_pixmap(QStringLiteral("test-missing"), QStringLiteral("#FF0000"), 17)));
    // The cache tells colour strings apart by case, so the lower-case spelling misses the stored
    // empty result and reads the new file.
    EXPECT_FALSE(transparent(svg_pixmap(QStringLiteral("test-missing"), QStringLiteral("#ff0000"), 17)));

    // The lone byte E9 is not valid UTF-8, so this file is refused although its markup is
    // otherwise well formed.
    write("test-latin1",
          "<svg xmlns=\"http://www.w3.org/2000/svg\"><!-- \xE9 --><rect width=\"2\" height=\"2\"/></svg>");
    write("test-garbage", "not an svg at all");
    fs::create_directories(dir.path() / "assets" / "icons" / "test-folder.svg");
    for (const char* name : {"test-latin1", "test-garbage", "test-folder"}) {
        const QPixmap pixmap = svg_pixmap(QString::fromLatin1(name), QStringLiteral("#123456"), 12);
        EXPECT_EQ(pixmap.size(), QSize(24, 24)) << name;
        EXPECT_TRUE(transparent(pixmap)) << name;
    }
}

TEST(SvgIcons, ShippedIconsDrawAndTheCacheIsBounded) {
    const char* names[] = {"check", "chevron-down", "chevron-left", "chevron-right", "edit",
                           "info",  "moon",         "sun",          "plus",          "send",
                           "x",     "settings",     "trash"};
    for (const char* name : names) {
        const std::string file = foundation::resource_path({"assets", "icons", std::string(name) + ".svg"}).string();
        std::ifstream in(file);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(content.find("currentColor"), std::string::npos) << name;
        const QImage image = svg_pixmap(QString::fromLatin1(name), QStringLiteral("#202020"), 18).toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > 0) ++painted;
        EXPECT_GT(painted, 20) << name;
    }
    // Produces 200 different cache keys, from #000000 to #000199; the decimal digits are valid hex
    // digits too. The count must then equal the limit exactly, which shows that the cache fills up
    // but does not grow past it.
    for (int i = 0; i < 200; ++i)
        svg_pixmap(QStringLiteral("plus"), QStringLiteral("#%1").arg(i, 6, 10, QLatin1Char('0')), 9);
    EXPECT_EQ(svg_icon_cache_count(), SVG_ICON_CACHE_SIZE);
}

// Records the frame calls a window would make.
class RecordingFrameCalls : public platform::WindowFrameCalls {
  public:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> attributes;
    std::uintptr_t get_parent(std::uintptr_t) override { return 0; }
    long set_window_attribute(std::uintptr_t, std::uint32_t attribute, const void* value, std::uint32_t) override {
        // Copies the value during the call, since the pointer need not stay valid afterwards. Each
        // value is read as 32 bits.
        attributes.emplace_back(attribute, *static_cast<const std::uint32_t*>(value));
        return 0;
    }
};

TEST(WindowChrome, NoNativeCallOffWindowsAndTheSequenceWithCalls) {
    QWidget window;
    apply_window_chrome(&window, themes::DARK);
    // Not even a native handle was asked for.
    EXPECT_FALSE(window.testAttribute(Qt::WA_WState_Created));

    RecordingFrameCalls calls;
    apply_window_chrome(&window, themes::DARK, &calls);
    ASSERT_EQ(calls.attributes.size(), 5u);
    EXPECT_EQ(calls.attributes[0], std::make_pair(33u, 2u));
    EXPECT_EQ(calls.attributes[1], std::make_pair(20u, 1u));
    EXPECT_EQ(calls.attributes[3].first, 35u);

    themes::ThemeTokens broken = themes::LIGHT;
    broken.colors.border = "#ABC";
    RecordingFrameCalls corners_only;
    apply_window_chrome(&window, broken, &corners_only);
    // One border colour in the short form drops four of the five calls, not just the one for the
    // border; only the first remains.
    ASSERT_EQ(corners_only.attributes.size(), 1u);
    EXPECT_EQ(corners_only.attributes[0], std::make_pair(33u, 2u));
}

}  // namespace
}  // namespace yh::components
