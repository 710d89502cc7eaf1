// Screen resolution and the scaling of a window that lays out its controls
// itself. Qt already scales every window by its screen's device-pixel ratio,
// so the resolution here is the one a window sees in its own (logical)
// pixels: 96 on a screen Qt scales, the true figure when Qt's scaling is off.
// Only what Qt leaves unscaled is scaled again.
#pragma once

class QWidget;

namespace vfp {

// Resolution in dots per inch of the screen that shows control's window, or
// of the primary screen for a null control; 96 when there is no screen.
int GetFormDPI(const QWidget* control);

struct ScaleStep {
    int index;      // 0 to 3
    double factor;  // 1.0, 1.25, 1.5 or 2.0
};
// The scale table: up to 110 dpi 1.0; to 134 1.25; to 170 1.5; above 2.0.
ScaleStep ScaleForDpi(int dpi);

// What the last StandardizeFormFont found (index 0, factor 1.0 before any).
ScaleStep LastFormScale();

// Settings a window may carry for StandardizeFormFont to check. Qt windows
// neither scale nor scroll themselves by default and show their hints, so a
// window without the setting counts as not scaled, not scrolling, showing
// hints.
void SetFormScaled(QWidget* form, bool scaled);
void SetFormAutoScroll(QWidget* form, bool autoscroll);
void SetFormShowHint(QWidget* form, bool showhint);
bool FormScaled(const QWidget* form);
bool FormAutoScroll(const QWidget* form);
bool FormShowHint(const QWidget* form);

// Checks the window's settings (findings on standard error, never a stop),
// then scales it by the factor its screen's resolution calls for, keeping it
// centred when its position rule centres it and on its screen's work area.
// Returns the factor applied (1.0 for a null window).
double StandardizeFormFont(QWidget* form, bool leaveAnchors);

// Scales the window, its fonts, its size limits and the controls it places
// itself by multiplier / divisor; nothing when both are 0 (or divisor is).
// leaveAnchors is accepted for callers written against anchored controls:
// Qt has no anchors to pin, and a window that places its controls when it is
// resized computes their places from its new size rather than moving them by
// the change, so nothing is moved twice either way.
void ScaleForm(QWidget* form, int multiplier, int divisor, bool leaveAnchors);

}  // namespace vfp
