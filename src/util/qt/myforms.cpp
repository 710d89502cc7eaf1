#include "myforms.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>

namespace vfp {

namespace {
// How much of a window must stay visible for the lenient check to leave it.
constexpr int kLenientVisible = 80;
// Where the lenient check puts a window it pulls back from the right or bottom.
constexpr int kLenientPullBack = 300;

constexpr char kPositionProperty[] = "vfpFormPosition";

QScreen* ScreenOf(const QWidget* form) {
    QScreen* screen = QGuiApplication::screenAt(form->frameGeometry().center());
    if (!screen) screen = form->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen;
}
}  // namespace

// ---------------------------------------------------------------------------
// Busy pointer

void THourglass::On() {
    ++count_;
    if (!QGuiApplication::instance()) return;
    if (pushed_) {
        QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
    } else {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        pushed_ = true;
    }
}

void THourglass::Off() {
    if (count_ > 0) --count_;
    if (count_ == 0) restore();
}

void THourglass::ForceOff() {
    count_ = 0;
    restore();
}

void THourglass::restore() {
    if (!pushed_) return;
    pushed_ = false;
    // After the application has gone there is no pointer left to restore.
    if (QGuiApplication::instance()) QGuiApplication::restoreOverrideCursor();
}

THourglass& Hourglass() {
    static THourglass instance;
    return instance;
}

// ---------------------------------------------------------------------------
// On-screen checks

QPoint OnScreenPosition(const QRect& frame, const QRect& screen, bool lenient) {
    int left = frame.x();
    int top = frame.y();
    const int width = frame.width();
    const int height = frame.height();
    const int screenright = screen.x() + screen.width();
    const int screenbottom = screen.y() + screen.height();

    if (lenient) {
        if (left < screen.x() && left + width < screen.x() + kLenientVisible) left = screen.x();
        if (top < screen.y() && top + height < screen.y() + kLenientVisible) top = screen.y();
        if (left + width > screenright && left > screenright - kLenientVisible)
            left = screenright - kLenientPullBack;
        if (top + height > screenbottom && top > screenbottom - kLenientVisible)
            top = screenbottom - kLenientPullBack;
        return {left, top};
    }
    // Right and bottom first: a window larger than the screen then keeps its
    // title bar and its left edge on the screen, where they can be grabbed.
    if (left + width > screenright) left = screenright - width;
    if (top + height > screenbottom) top = screenbottom - height;
    if (left < screen.x()) left = screen.x();
    if (top < screen.y()) top = screen.y();
    return {left, top};
}

void EnsureFormOnScreen(QWidget* form, bool lenient) {
    if (!form) return;
    const QScreen* screen = ScreenOf(form);
    if (!screen) return;
    const QRect frame = form->frameGeometry();
    const QPoint place = OnScreenPosition(frame, screen->availableGeometry(), lenient);
    if (place != frame.topLeft()) form->move(place);
}

// ---------------------------------------------------------------------------
// Position rules

void SetFormPosition(QWidget* form, TPosition position) {
    if (form) form->setProperty(kPositionProperty, static_cast<int>(position));
}

TPosition FormPosition(const QWidget* form) {
    if (!form) return TPosition::poDesigned;
    const QVariant v = form->property(kPositionProperty);
    return v.isValid() ? static_cast<TPosition>(v.toInt()) : TPosition::poDesigned;
}

bool IsCentringPosition(TPosition position) {
    switch (position) {
        case TPosition::poScreenCenter:
        case TPosition::poDesktopCenter:
        case TPosition::poMainFormCenter:
        case TPosition::poOwnerFormCenter: return true;
        default: return false;
    }
}

void ApplyFormPosition(QWidget* form) {
    if (!form) return;
    QRect area;
    switch (FormPosition(form)) {
        case TPosition::poScreenCenter:
            if (const QScreen* screen = ScreenOf(form)) area = screen->availableGeometry();
            break;
        case TPosition::poDesktopCenter:
            if (const QScreen* screen = ScreenOf(form)) area = screen->availableVirtualGeometry();
            break;
        case TPosition::poMainFormCenter:
        case TPosition::poOwnerFormCenter: {
            const QWidget* owner = form->parentWidget() ? form->parentWidget()->window()
                                                        : QApplication::activeWindow();
            if (owner && owner != form) area = owner->frameGeometry();
            else if (const QScreen* screen = ScreenOf(form)) area = screen->availableGeometry();
            break;
        }
        default: return;
    }
    if (area.isEmpty()) return;
    const QRect frame = form->frameGeometry();
    form->move(area.x() + (area.width() - frame.width()) / 2,
               area.y() + (area.height() - frame.height()) / 2);
}

}  // namespace vfp
