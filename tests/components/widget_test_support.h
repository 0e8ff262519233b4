#pragma once
// Helpers of the widget tests: a themed host window, pixel sampling, and
// finding children by object name.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <string>
#include <vector>

#include "components/widget_text.h"
#include "core/json.h"
#include "themes/style_sheet.h"
#include "themes/theme_tokens.h"

namespace yh::components::test {

using core::Json;

inline Json parse(const char* text) { return core::parse_json(text); }

// A top-level widget carrying the theme's sheet, as the main window does, with
// the widgets under test in a column.
class ThemedHost {
  public:
    explicit ThemedHost(const themes::ThemeTokens& theme = themes::LIGHT, int width = 900) : theme_(theme) {
        host_.setObjectName(QStringLiteral("root"));
        host_.setAttribute(Qt::WA_StyledBackground);
        host_.setStyleSheet(qs(themes::build_qss(theme)));
        column_ = new QVBoxLayout(&host_);
        column_->setContentsMargins(10, 10, 10, 10);
        host_.resize(width, 200);
    }
    // Takes ownership of the widget.
    template <class W>
    W* add(W* widget) {
        column_->addWidget(widget);
        return widget;
    }
    QWidget* widget() { return &host_; }
    const themes::ThemeTokens& theme() const { return theme_; }
    // Lays everything out at the host's width and paints it.
    QImage render() {
        host_.ensurePolished();
        column_->activate();
        const int height =
            column_->hasHeightForWidth() ? column_->totalHeightForWidth(host_.width()) : host_.sizeHint().height();
        host_.resize(host_.width(), std::max(height, 40));
        column_->activate();
        return host_.grab().toImage();
    }
    // The colour at a point of `child`, in the last render.
    static QColor pixel(const QImage& image, QWidget* root, QWidget* child, int x, int y) {
        const QPoint at = child->mapTo(root, QPoint(x, y));
        return image.pixelColor(at);
    }
    QColor pixel(const QImage& image, QWidget* child, int x, int y) { return pixel(image, &host_, child, x, y); }
    QColor color(const std::string& token) const { return QColor(qs(*themes::color_token(theme_.colors, token))); }

  private:
    themes::ThemeTokens theme_;
    QWidget host_;
    QVBoxLayout* column_;
};

// Every descendant of `root` with the object name, in tree order.
template <class W = QWidget>
std::vector<W*> named(QObject* root, const char* name) {
    std::vector<W*> out;
    for (W* child : root->findChildren<W*>(QString::fromUtf8(name))) out.push_back(child);
    return out;
}

template <class W = QWidget>
W* first_named(QObject* root, const char* name) {
    return root->findChild<W*>(QString::fromUtf8(name));
}

// The texts of the labels named `name` under root, in tree order.
inline std::vector<std::string> label_texts(QObject* root, const char* name) {
    std::vector<std::string> out;
    for (QLabel* label : named<QLabel>(root, name)) out.push_back(utf8(label->text()));
    return out;
}

// The text of the first label named `name` under root, "<none>" without one.
inline std::string text_of(QWidget* root, const char* name) {
    auto* label = first_named<QLabel>(root, name);
    return label == nullptr ? std::string("<none>") : utf8(label->text());
}

// Pixels of exactly `color` in the widget's area of the image.
inline int count_color(const QImage& image, QWidget* root, QWidget* child, const QColor& color) {
    const QRect area(child->mapTo(root, QPoint(0, 0)), child->size());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).rgb() == color.rgb()) ++count;
    return count;
}

// Runs the posted zero-delay steps (deferred deletes included).
inline void drain_events() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

}  // namespace yh::components::test
