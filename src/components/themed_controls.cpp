/*
 * Builds the controls on stock Qt widgets, mostly by setting names and sizes in constructors and
 * overriding a few event handlers. Coloured icons are finished pixmaps, so a new colour takes
 * effect only when set_icon_color draws them again. The wheel handlers work together: the closed
 * combo box and the spin box ignore the event, Qt then offers it to the parent, and an enclosing
 * SmoothScrollArea turns it into scrolling. In that area target_ and the scroll bar's value must
 * be kept in step by whatever stops the animation.
 */
#include "components/themed_controls.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "components/svg_icons.h"

namespace yh::components {

// Both values are compared exactly, so "true" leaves motion on. The null checks come first because
// getenv returns null for an unset variable, which strcmp must not receive.
bool reduced_motion() {
    const char* reduced = std::getenv("HENGLAN_REDUCED_MOTION");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return (reduced != nullptr && std::strcmp(reduced, "1") == 0) ||
           (platform != nullptr && std::strcmp(platform, "offscreen") == 0);
}

PanelCard::PanelCard(QWidget* parent, bool elevated) : QFrame(parent) {
    setObjectName(elevated ? QStringLiteral("elevatedCard") : QStringLiteral("surfaceCard"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    if (elevated) {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 3);
        // Alpha 22 of 255 is about 9 percent opacity.
        shadow->setColor(QColor(39, 36, 30, 22));
        setGraphicsEffect(shadow);
    }
}

ChevronComboBox::ChevronComboBox(QWidget* parent) : QComboBox(parent), chevron_(new QLabel(this)) {
    chevron_->setObjectName(QStringLiteral("comboChevron"));
    chevron_->setFixedSize(16, 16);
    chevron_->setAlignment(Qt::AlignCenter);
    // The label lies over the drop-down area; with this attribute the mouse events there reach the
    // combo box itself.
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    set_icon_color(QString::fromLatin1(DEFAULT_CHEVRON_COLOR));
}

void ChevronComboBox::set_icon_color(const QString& color) {
    chevron_->setPixmap(svg_pixmap(QStringLiteral("chevron-down"), color, 14));
}

void ChevronComboBox::resizeEvent(QResizeEvent* event) {
    QComboBox::resizeEvent(event);
    // The 16-pixel label ends 8 pixels before the right edge. At height 36 it sits at y = 10;
    // below height 16 the y stays at 0.
    chevron_->move(width() - 24, std::max(0, (height() - 16) / 2));
    chevron_->raise();
}

void ChevronComboBox::wheelEvent(QWheelEvent* event) {
    if (view() != nullptr && view()->isVisible()) {
        QComboBox::wheelEvent(event);
        return;
    }
    // An ignored event goes on to the parent, so scrolling a page across a closed box does not
    // change its selection.
    event->ignore();
}

void NoWheelSpinBox::wheelEvent(QWheelEvent* event) { event->ignore(); }

SvgIconButton::SvgIconButton(const QString& icon_name_in, const QString& tooltip, int size, int icon_size,
                             QWidget* parent)
    : QPushButton(parent), icon_name(icon_name_in), icon_pixel_size(icon_size) {
    setObjectName(QStringLiteral("iconButton"));
    setFixedSize(size, size);
    setIconSize(QSize(icon_size, icon_size));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
}

void SvgIconButton::set_icon_color(const QString& color) { setIcon(svg_icon(icon_name, color, icon_pixel_size)); }

void SvgIconButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    // Only this copy of the state loses the focus bit below; the button keeps its real focus and
    // its key handling.
    initStyleOption(&option);
    // The style sheet's focus border shows for keyboard focus only.
    if (!keyboard_focus_) option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_PushButton, option);
}

void SvgIconButton::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    // Set before the base handler, so the repaint that follows sees the new value. Focus that
    // returns with window activation has another reason and shows no border.
    keyboard_focus_ =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QPushButton::focusInEvent(event);
}

void SvgIconButton::focusOutEvent(QFocusEvent* event) {
    keyboard_focus_ = false;
    QPushButton::focusOutEvent(event);
}

CheckRow::CheckRow(const QString& text, bool checked, QWidget* parent) : QPushButton(text, parent) {
    setObjectName(QStringLiteral("checkRow"));
    setCheckable(true);
    setChecked(checked);
    setMinimumHeight(38);
    setIconSize(QSize(15, 15));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
    connect(this, &QPushButton::toggled, this, [this] { refresh_icon(); });
    // setChecked ran before the signal was connected, so the first icon is drawn here.
    refresh_icon();
}

void CheckRow::set_icon_color(const QString& checked_color, const QString& box_color) {
    checked_color_ = checked_color;
    if (!box_color.isEmpty()) box_color_ = box_color;
    refresh_icon();
}

void CheckRow::refresh_icon() {
    // Drawn at twice the 15-pixel size, sharp on high-density screens.
    QPixmap box(30, 30);
    box.fill(Qt::transparent);
    // At ratio 2 the 30 device pixels become 15 painter units; the ratio has to be set before the
    // painter opens.
    box.setDevicePixelRatio(2.0);
    QPainter painter(&box);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool checked = isChecked();
    painter.setPen(QPen(QColor(checked ? checked_color_ : box_color_), 1.4));
    painter.setBrush(Qt::NoBrush);
    // With half the 1.4 pen on each side the outline runs from 0.5 to 14.5, inside the 15 units.
    painter.drawRoundedRect(QRectF(1.2, 1.2, 12.6, 12.6), 3.0, 3.0);
    if (checked)
        painter.drawPixmap(QRectF(2.0, 2.0, 11.0, 11.0), svg_pixmap(QStringLiteral("check"), checked_color_, 11),
                           QRectF(0, 0, 22, 22));
    painter.end();
    setIcon(QIcon(box));
}

SmoothScrollArea::SmoothScrollArea(QWidget* parent)
    : QScrollArea(parent), animation_(new QPropertyAnimation(verticalScrollBar(), "value", this)) {
    animation_->setDuration(ANIMATION_MS);
    animation_->setEasingCurve(QEasingCurve::OutQuad);
}

void SmoothScrollArea::cancel_scroll_motion() {
    animation_->stop();
    // Read after the stop, so the target is where the motion really ended.
    target_ = verticalScrollBar()->value();
}

void SmoothScrollArea::wheelEvent(QWheelEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    const int pixel_delta = event->pixelDelta().y();
    const int angle_delta = event->angleDelta().y();
    if (pixel_delta != 0) {
        emit user_scroll_started();
        // A running animation would overwrite the new value on its next tick.
        animation_->stop();
        const int value = std::clamp(bar->value() - pixel_delta, bar->minimum(), bar->maximum());
        bar->setValue(value);
        target_ = value;
        event->accept();
        return;
    }
    // No vertical part, as with a sideways wheel: the base class handles it and
    // user_scroll_started is not emitted.
    if (angle_delta == 0) {
        QScrollArea::wheelEvent(event);
        return;
    }
    emit user_scroll_started();
    // A running animation keeps the target it is heading for, so quick
    // notches add up.
    if (animation_->state() != QAbstractAnimation::Running) target_ = bar->value();
    // One notch is 120. With target_ at 100, a notch down (-120) gives 168; a second one during
    // the animation gives 236, wherever the bar has got to, unless the bar's range cuts it off.
    const double steps = angle_delta / 120.0;
    // nearbyint rounds halves to the even neighbour.
    const double wanted = std::nearbyint(target_ - WHEEL_STEP_PIXELS * steps);
    target_ =
        static_cast<int>(std::clamp(wanted, static_cast<double>(bar->minimum()), static_cast<double>(bar->maximum())));
    animation_->stop();
    // Starting from the visible position avoids a jump when a new notch interrupts the motion.
    animation_->setStartValue(bar->value());
    animation_->setEndValue(target_);
    animation_->start();
    event->accept();
}

LoadingSpinner::LoadingSpinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("loadingSpinner"));
    setFixedSize(16, 16);
    setAccessibleName(QStringLiteral("正在处理"));
    timer_->setInterval(32);
    connect(timer_, &QTimer::timeout, this, &LoadingSpinner::advance);
    if (!reduced_motion()) timer_->start();
}

void LoadingSpinner::advance() {
    // Qt counts angles counter-clockwise, so subtracting turns clockwise. The added 360 keeps the
    // result within 0 to 359: 0 becomes -22, then 338.
    angle_ = ((angle_ - 22) % 360 + 360) % 360;
    update();
}

void LoadingSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = palette().color(QPalette::WindowText);
    color.setAlpha(175);
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // drawArc takes sixteenths of a degree: 4320 is 270 degrees. The 2-pixel inset leaves room for
    // half the 1.8 pen.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), angle_ * 16, 4320);
}

}  // namespace yh::components
