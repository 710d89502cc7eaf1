// Window-level helpers shared by the help viewer and the main window: a
// nesting busy pointer, bringing a window back onto its screen, and the rule
// that says where a window is placed when it is shown.
#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

namespace vfp {

// A busy pointer that nests: every On needs its Off, and only the last Off
// gives the application its ordinary pointer back. It owns at most one entry
// of Qt's override-cursor stack, so pointers pushed by others are left alone.
class THourglass {
public:
    THourglass() = default;
    ~THourglass() { ForceOff(); }
    THourglass(const THourglass&) = delete;
    THourglass& operator=(const THourglass&) = delete;

    void On();
    // Extra calls keep the depth at 0.
    void Off();
    // Back to the ordinary pointer whatever the depth.
    void ForceOff();
    int Count() const { return count_; }

private:
    void restore();
    int count_ = 0;
    bool pushed_ = false;
};

// The program's one busy pointer.
THourglass& Hourglass();

// Where a window of frame rectangle `frame` goes so that it is on `screen`.
// Strict: wholly on it where it fits (left and top win when it is larger).
// Lenient: only a window showing less than 80 pixels is pulled back.
QPoint OnScreenPosition(const QRect& frame, const QRect& screen, bool lenient);

// Moves a top-level window onto the work area of the screen it is on (the
// primary screen when it is on none yet) by the rules above. Nothing for a
// null window.
void EnsureFormOnScreen(QWidget* form, bool lenient = false);

// The work area a window is kept inside: its screen's available geometry,
// or the area set by SetWorkAreaOverride (tests stand in a small screen).
QRect WorkArea(const QWidget* form);
// An empty rectangle removes the override.
void SetWorkAreaOverride(const QRect& area);

// Room the window manager's frame and title bar take around a window's
// client area; measured once the window has a frame, assumed before.
QSize FrameExtra(const QWidget* form);

// Caps a top-level window's minimum size and size to the work area (less
// its frame), then keeps it on the work area (EnsureFormOnScreen, strict).
void FitFormToWorkArea(QWidget* form);
// The same each time the window is shown, for dialogs that size themselves
// when they are shown (message boxes, file dialogs, find boxes).
void FitOnEveryShow(QWidget* form);

// Where a window of frame rectangle `frame` goes so that it does not cover
// `avoid` (a match found in a text): where it is when clear already, else
// below avoid, else above it, kept inside area.
QPoint PlaceClearOf(const QRect& frame, const QRect& avoid, const QRect& area);

// The window a dialog raised now belongs to: the program's active window,
// else its top-most visible one (a stay-on-top window first); null when
// the program shows no window.
QWidget* DialogOwner();
// Makes a dialog stay above every window of the program: it stays on top
// itself while any visible window of the program does (a help window), so
// that a modal question never waits, out of reach, behind one.
void KeepAboveProgram(QWidget* dialog);

// Where a window goes when it is shown, after the rules of the same names.
enum class TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter,
};
// The rule is kept on the window itself, so helpers that move or scale a
// window can honour it; a window with none is poDesigned.
void SetFormPosition(QWidget* form, TPosition position);
TPosition FormPosition(const QWidget* form);
bool IsCentringPosition(TPosition position);
// Moves the window to where its rule says: the centre of its screen's work
// area, of the whole desktop, or of the window it belongs to (its parent,
// else the application's active window); the other rules leave it alone.
void ApplyFormPosition(QWidget* form);

}  // namespace vfp
