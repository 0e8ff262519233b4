#pragma once
// Small controls the window, the dialogs and the cards are built on. Their
// look comes from the style sheet through their object names and from the
// colours their callers pass; the two colours they hold themselves (the
// chevron's and the check mark's) are defaults until a caller passes a
// theme colour. GUI thread only.

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

namespace yh::components {

// A card frame, "surfaceCard", or "elevatedCard" with a soft drop shadow.
// Expands horizontally and takes at most its preferred height. The feed's
// cards rename it.
class PanelCard : public QFrame {
    Q_OBJECT
  public:
    explicit PanelCard(QWidget* parent = nullptr, bool elevated = false);
};

// A combo box that draws its own chevron (the child label "comboChevron")
// in the space the style sheet leaves for the drop-down, and ignores a
// passing mouse wheel unless its list is open.
class ChevronComboBox : public QComboBox {
    Q_OBJECT
  public:
    static constexpr const char* DEFAULT_CHEVRON_COLOR = "#77736B";
    explicit ChevronComboBox(QWidget* parent = nullptr);
    // Re-tints the chevron ("chevron-down" at 14 pixels).
    void set_icon_color(const QString& color);
    QLabel* chevron() const { return chevron_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    QLabel* chevron_;
};

// A spin box changed by its arrows, the keyboard or typing, never by a
// passing mouse wheel (the wheel goes on to the enclosing scroll area).
class NoWheelSpinBox : public QSpinBox {
    Q_OBJECT
  public:
    using QSpinBox::QSpinBox;

  protected:
    void wheelEvent(QWheelEvent* event) override;
};

// A square icon-only button ("iconButton"). It has no icon until
// set_icon_color is called; a caller that changes the icon assigns
// `icon_name` and calls set_icon_color again. It paints itself without the
// keyboard-focus state (no focus rectangle), but stays focusable.
class SvgIconButton : public QPushButton {
    Q_OBJECT
  public:
    SvgIconButton(const QString& icon_name, const QString& tooltip, int size = 36, int icon_size = 17,
                  QWidget* parent = nullptr);
    void set_icon_color(const QString& color);
    // True while the focus came from the keyboard (Tab, Shift+Tab, a
    // shortcut): only then does the button show its focus border, so a
    // click leaves no ring behind.
    bool keyboard_focus() const { return keyboard_focus_; }

    QString icon_name;
    int icon_pixel_size;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    bool keyboard_focus_ = false;
};

// A large checkable row ("checkRow") whose icon is a box: empty when
// unchecked, in the checked colour with a check mark when checked, of one
// size so the text never moves. An unchecked row still shows its box, so a
// switch never reads as plain text.
class CheckRow : public QPushButton {
    Q_OBJECT
  public:
    static constexpr const char* DEFAULT_CHECKED_COLOR = "#64705E";
    static constexpr const char* DEFAULT_BOX_COLOR = "#8A857B";
    explicit CheckRow(const QString& text, bool checked = false, QWidget* parent = nullptr);
    // Stores the checked colour (and the colour of the empty box, when
    // given) and refreshes the icon.
    void set_icon_color(const QString& checked_color, const QString& box_color = QString());
    QString checked_color() const { return checked_color_; }
    QString box_color() const { return box_color_; }

  private:
    void refresh_icon();
    QString checked_color_ = QString::fromLatin1(DEFAULT_CHECKED_COLOR);
    QString box_color_ = QString::fromLatin1(DEFAULT_BOX_COLOR);
};

// A scroll area whose mouse wheel scrolls smoothly (68 pixels per notch,
// quick notches adding up, 105 ms out-quad), while a touchpad's pixel
// scrolling moves at once. Every vertical wheel movement emits
// user_scroll_started first, so the window can stop following new cards.
class SmoothScrollArea : public QScrollArea {
    Q_OBJECT
  public:
    static constexpr int WHEEL_STEP_PIXELS = 68;
    static constexpr int ANIMATION_MS = 105;
    explicit SmoothScrollArea(QWidget* parent = nullptr);
    // Stops a running wheel animation; the bar's current value becomes the target.
    void cancel_scroll_motion();
    int scroll_target() const { return target_; }
    QPropertyAnimation* scroll_animation() const { return animation_; }

  signals:
    void user_scroll_started();

  protected:
    void wheelEvent(QWheelEvent* event) override;

  private:
    QPropertyAnimation* animation_;
    int target_ = 0;
};

// A 16-pixel three-quarter arc in the text colour that turns clockwise
// while work runs. Still (at angle 0) with HENGLAN_REDUCED_MOTION=1 or on
// the offscreen platform.
class LoadingSpinner : public QWidget {
    Q_OBJECT
  public:
    explicit LoadingSpinner(QWidget* parent = nullptr);
    int angle() const { return angle_; }
    bool is_turning() const { return timer_->isActive(); }
    // One step of the turn (what each 32 ms tick does).
    void advance();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QTimer* timer_;
    int angle_ = 0;
};

// True when motion is turned off: HENGLAN_REDUCED_MOTION is "1" or the
// platform is "offscreen" (QT_QPA_PLATFORM). Fades and the spinner ask it.
bool reduced_motion();

}  // namespace yh::components
