/*
 * Keeps top-level Qt windows usable on the screen they are on. It provides a nesting busy pointer,
 * position arithmetic that pulls a frame rectangle back onto a work area (strictly or leniently),
 * and helpers that shrink a window to fit, place it clear of a rectangle, pick a dialog's owner
 * and centre a window by a rule stored on it as a dynamic property. WorkArea is the single source
 * of the area for every check, and a non-empty process-wide override replaces each screen's
 * available geometry. FitFormToWorkArea sizes the window first and then calls EnsureFormOnScreen;
 * FitOnEveryShow repeats that after every show through an event filter that the window owns.
 */
#include "myforms.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace vfp {

namespace {
// How much of a window must stay visible for the lenient check to leave it.
constexpr int kLenientVisible = 80;
// Where the lenient check puts a window it pulls back from the right or bottom.
constexpr int kLenientPullBack = 300;

// Dynamic property name under which a window keeps its TPosition as an int; SetFormPosition writes
// it and FormPosition reads it, so both must use this one name.
constexpr char kPositionProperty[] = "vfpFormPosition";

// Frame room assumed before the window manager has framed a window.
constexpr int kAssumedFrameWidth = 16;
// Both are used only when FrameExtra cannot measure a real frame, and FitFormToWorkArea subtracts
// them from the work area before capping a window's size.
constexpr int kAssumedFrameHeight = 48;
// Time a window manager takes to frame a window just shown.
constexpr int kFramedAfterMs = 250;

// A function-local static, so the override exists at first use whatever the order of static
// initialisation. It starts as an empty rectangle, and an empty rectangle means no override.
QRect& WorkAreaOverride() {
    static QRect area;
    return area;
}

// Fits its window whenever it is shown: after the window's own showEvent,
// which is where dialogs size themselves.
class FitFilter : public QObject {
public:
    using QObject::QObject;
    // Always returns false, so the Show event still reaches the window and its own handlers; the
    // filter only schedules work for later.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow()) {
                // A zero-delay timer runs the fit once the current event is done, so after the
                // window's own showEvent has set its size. Passing w as the context drops the call
                // if the window is destroyed before it fires.
                QTimer::singleShot(0, w, [w] { FitFormToWorkArea(w); });
                // Again once the window manager has framed the window: its
                // title bar may have pushed the frame past the work area.
                QTimer::singleShot(kFramedAfterMs, w, [w] { FitFormToWorkArea(w); });
            }
        }
        return false;
    }
};

// Tries three screens in turn: the one under the frame's centre, the widget's own, then the
// primary one. The result is null only when none of these exist.
QScreen* ScreenOf(const QWidget* form) {
    // The centre decides for a window that spans two screens. It counts even when the frame's
    // corners hang off the screen.
    QScreen* screen = QGuiApplication::screenAt(form->frameGeometry().center());
    if (!screen) screen = form->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen;
}
}  // namespace

// ---------------------------------------------------------------------------
// Busy pointer

void THourglass::On() {
    // The depth counts every On, even when no application exists, so Off calls still pair with On
    // calls.
    ++count_;
    if (!QGuiApplication::instance()) return;
    // Once an entry is pushed, later On calls change that entry instead of pushing another, so
    // restore pops exactly one however deep the nesting is.
    if (pushed_) {
        QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
    } else {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        pushed_ = true;
    }
}

// Off at depth 0 keeps the count at 0 and calls restore, which does nothing when nothing was
// pushed.
void THourglass::Off() {
    if (count_ > 0) --count_;
    if (count_ == 0) restore();
}

void THourglass::ForceOff() {
    count_ = 0;
    restore();
}

void THourglass::restore() {
    // pushed_ is cleared before the pop, so a second restore, for example from ForceOff after Off,
    // pops nothing.
    if (!pushed_) return;
    pushed_ = false;
    // After the application has gone there is no pointer left to restore.
    if (QGuiApplication::instance()) QGuiApplication::restoreOverrideCursor();
}

// One instance for the program, created at first use and destroyed at exit; its destructor calls
// ForceOff.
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
        // Lenient left edge: on a screen starting at 0, a frame at x -500 that is 550 wide shows
        // 50 pixels, fewer than 80, so it moves to 0. At 600 wide it shows 100 and stays.
        if (left < screen.x() && left + width < screen.x() + kLenientVisible) left = screen.x();
        if (top < screen.y() && top + height < screen.y() + kLenientVisible) top = screen.y();
        // Lenient right edge: on a screen ending at 1920, a frame at x 1850 shows under 80 pixels
        // and goes to 1920 - 300 = 1620 whatever its width. One at 1800 shows 120 and stays.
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
    // For a frame wider than the screen, say 2000 on 0..1920, the right check set left to -80 and
    // this raises it to 0, so the left edge wins.
    if (left < screen.x()) left = screen.x();
    if (top < screen.y()) top = screen.y();
    return {left, top};
}

// Does nothing for a null window or an empty work area, and moves the window only when the
// computed place differs from where its frame is now.
void EnsureFormOnScreen(QWidget* form, bool lenient) {
    if (!form) return;
    const QRect area = WorkArea(form);
    if (area.isEmpty()) return;
    // The frame geometry includes the title bar, so the check keeps the title bar on the area and
    // not just the client area.
    const QRect frame = form->frameGeometry();
    const QPoint place = OnScreenPosition(frame, area, lenient);
    // For a top-level window, move places the frame's top-left corner, so the point computed from
    // frameGeometry can be passed unchanged.
    if (place != frame.topLeft()) form->move(place);
}

QRect WorkArea(const QWidget* form) {
    // A non-empty override wins over every screen, for every window and for a null one.
    if (!WorkAreaOverride().isEmpty()) return WorkAreaOverride();
    // A null window gets the primary screen's work area; an empty rectangle means no screen at
    // all, which every caller treats as "leave the window alone".
    const QScreen* screen = form ? ScreenOf(form) : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void SetWorkAreaOverride(const QRect& area) { WorkAreaOverride() = area; }

QSize FrameExtra(const QWidget* form) {
    if (form && form->isVisible()) {
        // Frame size minus client size: a frame of 816x648 around an 800x600 client gives 16x48.
        const QSize extra = form->frameGeometry().size() - form->geometry().size();
        // A window manager that has not framed the window yet reports none.
        if (extra.width() > 0 || extra.height() > 0) return extra;
    }
    // Hidden windows, null, and windows with a zero measured frame all get the assumed 16x48.
    return {kAssumedFrameWidth, kAssumedFrameHeight};
}

void FitFormToWorkArea(QWidget* form) {
    // Child widgets and null are ignored, since only a window has a frame and a place on a screen.
    if (!form || !form->isWindow()) return;
    const QRect area = WorkArea(form);
    if (area.isEmpty()) return;
    // Maximised and full-screen windows are left as they are.
    if (form->isMaximized() || form->isFullScreen()) return;
    // Room for the client area is the work area less the frame. For example, 600x380 less the
    // assumed 16x48 leaves 584x332. expandedTo keeps it at least 1x1, so a tiny area still gives a
    // valid size.
    const QSize room = (area.size() - FrameExtra(form)).expandedTo(QSize(1, 1));
    const QSize minimum = form->minimumSize();
    // The minimum is capped before the resize because a resize never goes below the minimum size.
    // The capped minimum then lets the size shrink to fit.
    if (minimum.width() > room.width() || minimum.height() > room.height())
        form->setMinimumSize(minimum.boundedTo(room));
    const QSize size = form->size();
    if (size.width() > room.width() || size.height() > room.height())
        form->resize(size.boundedTo(room));
    // The strict check runs last, so a window that already had a fitting size is still moved
    // wholly onto the area.
    EnsureFormOnScreen(form, false);
}

void FitOnEveryShow(QWidget* form) {
    if (!form) return;
    static constexpr char kFitted[] = "vfpFitOnShow";
    // The property marks a window that already has a filter, so repeated calls install one filter,
    // not several. The filter is a child of the window and is deleted with it.
    if (form->property(kFitted).toBool()) return;
    form->setProperty(kFitted, true);
    form->installEventFilter(new FitFilter(form));
}

QPoint PlaceClearOf(const QRect& frame, const QRect& avoid, const QRect& area) {
    // A frame that already misses avoid keeps its place, even if it lies outside area.
    if (!frame.intersects(avoid)) return frame.topLeft();
    constexpr int kClearance = 16;
    QRect moved = frame;
    // Below first: an avoid rectangle of (700,600,200,30) has bottom 629, so the top goes to 629 +
    // 1 + 16 = 646.
    moved.moveTop(avoid.bottom() + 1 + kClearance);
    // With no area there is nothing to check against, so below is dropped at once and the frame
    // goes above avoid.
    if (area.isEmpty() || moved.bottom() > area.bottom()) {
        moved.moveBottom(avoid.top() - 1 - kClearance);
        if (!area.isEmpty() && moved.top() < area.top()) {
            // Neither fits: beside it, on the side with more room.
            moved = frame;
            // Compares free space left of avoid with free space right of it within area; a tie
            // goes to the right.
            if (avoid.left() - area.left() > area.right() - avoid.right())
                moved.moveRight(avoid.left() - 1 - kClearance);
            else
                moved.moveLeft(avoid.right() + 1 + kClearance);
        }
    }
    // With an area, the result goes through the strict on-screen check, so it lies inside the
    // area; without one, the computed place is returned as it is.
    return area.isEmpty() ? moved.topLeft() : OnScreenPosition(moved, area, false);
}

QWidget* DialogOwner() {
    QWidget* active = QApplication::activeWindow();
    // The active window wins whenever it is visible.
    if (active && active->isVisible()) return active;
    QWidget* best = nullptr;
    // Otherwise scans the top-level windows in Qt's order, skipping hidden, minimised, tooltip and
    // popup windows. A stay-on-top window is returned at once; if none is found, the first one
    // kept is returned.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->isMinimized() || w->windowType() == Qt::ToolTip ||
            w->windowType() == Qt::Popup)
            continue;
        if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return w;
        if (!best) best = w;
    }
    return best;
}

void KeepAboveProgram(QWidget* dialog) {
    if (!dialog) return;
    bool ontop = false;
    // Any other visible stay-on-top window of the program makes the dialog stay on top too. The
    // flag is only ever set here, never cleared.
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w != dialog && w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            ontop = true;
    // Changing window flags makes Qt hide a shown window, so the flag is set only when it is
    // missing. This also makes repeated calls change nothing.
    if (ontop && !dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

// ---------------------------------------------------------------------------
// Position rules

void SetFormPosition(QWidget* form, TPosition position) {
    if (form) form->setProperty(kPositionProperty, static_cast<int>(position));
}

TPosition FormPosition(const QWidget* form) {
    if (!form) return TPosition::poDesigned;
    const QVariant v = form->property(kPositionProperty);
    // A window without the property counts as poDesigned; the stored int is cast straight back to
    // the enum.
    return v.isValid() ? static_cast<TPosition>(v.toInt()) : TPosition::poDesigned;
}

// True for the four centring rules. ScaleForm uses this to keep a centred window centred as it
// grows.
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
            area = WorkArea(form);
            break;
        case TPosition::poDesktopCenter:
            // Desktop centre uses the available geometry of the whole virtual desktop that the
            // window's screen belongs to.
            if (const QScreen* screen = ScreenOf(form)) area = screen->availableVirtualGeometry();
            break;
        case TPosition::poMainFormCenter:
        case TPosition::poOwnerFormCenter: {
            // Both the main-window and owner rules use the parent's top-level window, or else the
            // application's active window.
            const QWidget* owner = form->parentWidget() ? form->parentWidget()->window()
                                                        : QApplication::activeWindow();
            // If there is no owner, or the window is its own owner (for instance when it is the
            // active window), it is centred on its work area instead.
            if (owner && owner != form) area = owner->frameGeometry();
            else area = WorkArea(form);
            break;
        }
        // poDesigned and the three default rules return here, without any move.
        default: return;
    }
    if (area.isEmpty()) return;
    const QRect frame = form->frameGeometry();
    // Centre of the area less half the frame, in integer arithmetic. For example, an area at x 0
    // that is 1920 wide and a frame 800 wide give x = 0 + 1120 / 2 = 560.
    form->move(area.x() + (area.width() - frame.width()) / 2,
               area.y() + (area.height() - frame.height()) / 2);
}

}  // namespace vfp
