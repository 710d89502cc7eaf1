/*
 * Finds the resolution a window's screen reports in logical pixels, maps it to one of four scale
 * steps, and scales the window's fonts, size limits, size and hand-placed controls by that step.
 * It then moves the window so it stays centred (when its rule centres it) and inside its screen.
 * The window settings that StandardizeFormFont checks are dynamic properties, each with its own
 * default when absent. StandardizeFormFont reports findings on standard error, stores the step in
 * a file-level variable that LastFormScale returns, and calls ScaleForm with the factor as a
 * percentage over 100.
 */
#include "myscale.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <cmath>
#include <cstdio>

#include "myforms.h"

namespace vfp {

namespace {

// The resolution returned when there is no screen at all.
constexpr int kDefaultDpi = 96;
constexpr char kScaledProperty[] = "vfpScaled";
constexpr char kAutoScrollProperty[] = "vfpAutoScroll";
constexpr char kShowHintProperty[] = "vfpShowHint";

// Starts at step 0, factor 1.0, and changes only in StandardizeFormFont.
ScaleStep g_lastscale{0, 1.0};

// Returns absent both for a null window and for a window without the property, so each setting
// keeps its own default.
bool BoolProperty(const QWidget* form, const char* name, bool absent) {
    if (!form) return absent;
    const QVariant v = form->property(name);
    return v.isValid() ? v.toBool() : absent;
}

// Findings go where a developer looks while running the program; the user
// never sees them.
void Report(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Scales an integer by m/d, rounding halves away from zero. With 125/100, 13 gives 16.25 and
// becomes 16, and 14 gives 17.5 and becomes 18.
struct Ratio {
    int m, d;
    int operator()(int v) const {
        // Computed in double, so v * m cannot overflow an int before the division.
        return static_cast<int>(std::lround(static_cast<double>(v) * m / d));
    }
};

void ScaleFont(QWidget* w, const Ratio& r) {
    QFont font = w->font();
    // A pixel-sized font is scaled by the rounding Ratio and kept at least 1 pixel. A point-sized
    // font is scaled by the exact, unrounded ratio. A font with neither size is set back
    // unchanged.
    if (font.pixelSize() > 0) font.setPixelSize(std::max(1, r(font.pixelSize())));
    else if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * r.m / r.d);
    w->setFont(font);
}

// Each window's own controls first, then the controls inside each of them.
void ScaleControls(QWidget* parent, const Ratio& r) {
    // Direct children only; the recursion below reaches deeper controls, so each control is scaled
    // exactly once.
    const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Only children of a parent without a layout get new geometry, because a layout places its
    // children again by itself.
    const bool placedbyhand = parent->layout() == nullptr;
    for (QWidget* w : children) {
        // Child widgets that are windows of their own are skipped at both levels.
        if (w->isWindow()) continue;
        // Only a font set on the control itself is scaled; a control that inherits its font picks
        // up the parent's already scaled font.
        if (w->testAttribute(Qt::WA_SetFont)) ScaleFont(w, r);
        if (placedbyhand) {
            const QRect g = w->geometry();
            w->setGeometry(r(g.x()), r(g.y()), r(g.width()), r(g.height()));
        }
    }
    // Every control at this level is placed before any of their children are visited.
    for (QWidget* w : children)
        if (!w->isWindow()) ScaleControls(w, r);
}

}  // namespace

int GetFormDPI(const QWidget* control) {
    // Uses the screen of the control's top-level window, not the control's own.
    const QScreen* screen = control ? control->window()->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return kDefaultDpi;
    // Rounded to whole dots per inch: 120.4 gives 120, which ScaleForDpi maps to step 1, factor
    // 1.25.
    return static_cast<int>(std::lround(screen->logicalDotsPerInchY()));
}

ScaleStep ScaleForDpi(int dpi) {
    // Each bound is inclusive: 110 gives 1.0, 111 gives 1.25, 135 gives 1.5 and 171 gives 2.0.
    if (dpi <= 110) return {0, 1.0};
    if (dpi <= 134) return {1, 1.25};
    if (dpi <= 170) return {2, 1.5};
    return {3, 2.0};
}

ScaleStep LastFormScale() { return g_lastscale; }

void SetFormScaled(QWidget* form, bool scaled) {
    if (form) form->setProperty(kScaledProperty, scaled);
}
void SetFormAutoScroll(QWidget* form, bool autoscroll) {
    if (form) form->setProperty(kAutoScrollProperty, autoscroll);
}
void SetFormShowHint(QWidget* form, bool showhint) {
    if (form) form->setProperty(kShowHintProperty, showhint);
}
bool FormScaled(const QWidget* form) { return BoolProperty(form, kScaledProperty, false); }
bool FormAutoScroll(const QWidget* form) { return BoolProperty(form, kAutoScrollProperty, false); }
// Hints default to shown, while the scaled and autoscroll settings default to off.
bool FormShowHint(const QWidget* form) { return BoolProperty(form, kShowHintProperty, true); }

double StandardizeFormFont(QWidget* form, bool leaveAnchors) {
    if (!form) return 1.0;
    const QString name = form->objectName();
    if (FormScaled(form))
        Report(QStringLiteral("WARNING: StandardizeFormFont: Form \"") + name +
               QStringLiteral("\" is set to Scaled. Proper form scaling requires VCL scaling to "
                              "be disabled, unless you implement scaling by overriding the "
                              "protected ChangeScale() method of the form."));
    // The autoscroll finding is skipped for a minimised, maximised or full-screen window.
    if (FormAutoScroll(form) && !(form->windowState() & (Qt::WindowMinimized |
                                                          Qt::WindowMaximized |
                                                          Qt::WindowFullScreen)))
        Report(QStringLiteral("WARNING: StandardizeFormFont: Form \"") + name +
               QStringLiteral("\" is set to AutoScroll. Form designed size will be suseptable to "
                              "changes in Windows form caption height (e.g. 2000 vs XP)."));
    // A window with hints off has them turned on and is reported as information rather than as a
    // warning.
    if (!FormShowHint(form)) {
        SetFormShowHint(form, true);
        Report(QStringLiteral("INFORMATION: StandardizeFormFont: Turning on form \"") + name +
               QStringLiteral("\" hints. (ShowHint := True)"));
    }
    // The step is recorded before scaling, so LastFormScale reflects this call even for a factor
    // of 1.0.
    g_lastscale = ScaleForDpi(GetFormDPI(form));
    // The factor becomes a percentage over 100: 1.25 gives 125/100 and 2.0 gives 200/100. A factor
    // of 1.0 still runs ScaleForm, which then changes nothing but may move the window onto its
    // screen.
    ScaleForm(form, static_cast<int>(std::lround(g_lastscale.factor * 100)), 100, leaveAnchors);
    return g_lastscale.factor;
}

void ScaleForm(QWidget* form, int multiplier, int divisor, bool /*leaveAnchors*/) {
    // A zero divisor would divide by zero in Ratio, so the window is left untouched.
    if (!form || divisor == 0) return;
    const Ratio r{multiplier, divisor};
    // The old frame and size are taken before any change, to measure how much the window grows.
    const QRect oldframe = form->frameGeometry();
    const QSize oldsize = form->size();

    ScaleFont(form, r);
    ScaleControls(form, r);
    const QSize minimum = form->minimumSize();
    const QSize maximum = form->maximumSize();
    form->setMinimumSize(r(minimum.width()), r(minimum.height()));
    // A maximum is scaled only when both of its sides are set below QWIDGETSIZE_MAX; otherwise the
    // maximum is left as it is.
    if (maximum.width() < QWIDGETSIZE_MAX && maximum.height() < QWIDGETSIZE_MAX)
        form->setMaximumSize(r(maximum.width()), r(maximum.height()));
    form->resize(r(oldsize.width()), r(oldsize.height()));

    // The new size is read back from the window, because the size limits may have clamped the
    // resize.
    const QSize newsize = form->size();
    const QSize grown = newsize - oldsize;
    int left = oldframe.x();
    int top = oldframe.y();
    if (IsCentringPosition(FormPosition(form))) {
        // A centred window keeps its centre: growing by 200 by 100 moves it 100 left and 50 up.
        left -= grown.width() / 2;
        top -= grown.height() / 2;
    }
    // The new frame size is the old frame size plus the client's growth, on the assumption that
    // the frame itself does not change.
    const int framewidth = oldframe.width() + grown.width();
    const int frameheight = oldframe.height() + grown.height();
    if (const QScreen* screen = form->screen()) {
        const QRect limit = screen->availableGeometry();
        // Same order as the strict OnScreenPosition: right and bottom first, then the left and top
        // edges win for a window larger than the area.
        if (left + framewidth > limit.x() + limit.width())
            left = limit.x() + limit.width() - framewidth;
        if (top + frameheight > limit.y() + limit.height())
            top = limit.y() + limit.height() - frameheight;
        left = std::max(left, limit.x());
        top = std::max(top, limit.y());
    } else {
        // Without a screen, only negative coordinates are raised to 0.
        left = std::max(left, 0);
        top = std::max(top, 0);
    }
    form->move(left, top);
}

}  // namespace vfp
