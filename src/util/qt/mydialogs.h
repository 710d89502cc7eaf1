// Every message and yes/no question of the program goes through these two
// routines, so the rest of the code never talks to the dialog platform and
// tests can answer and record every dialog through one seam.
#pragma once

#include <QString>
#include <functional>

namespace vfp {

// The application's title, the caption of every message (not of questions).
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// Title and detail joined the way one-text boxes show them: title, two CRs,
// detail; the title alone when the detail is empty.
QString CombinedMessageText(const QString& title, const QString& detail);

// Text as a message box shows it: CR and CR LF become line breaks, and a
// line longer than width characters is broken at blanks, a word longer than
// that (a path) after its slashes only, never at hyphens. A word with no
// slash to break at stays whole.
QString MessageLines(const QString& text, int width = 80);

// Whether the modern two-part dialog (headline + content) is used.
bool TaskDialogAvailable();

// A message with an OK button. An empty caption means the application title;
// x, y >= 0 place the box at that screen position; relative places it over
// the active window instead of the screen's centre.
void ShowMessageDlg(const QString& title, const QString& detail = QString(),
                    const QString& caption = QString(), int x = -1, int y = -1,
                    bool relative = false);

// A Yes/No question captioned "Verify"; true only for Yes. allowcancel lets
// Esc and the close box dismiss the dialog (which counts as No).
bool VerifyDlg(const QString& title, const QString& detail = QString(), bool relative = false,
               bool allowcancel = false);

// What a dialog would show; handed to the installed handler instead.
struct DialogRequest {
    enum class Kind { Message, Verify };
    Kind kind;
    QString caption;
    QString title;
    QString detail;
    bool taskDialog;  // two-part dialog, or one combined text
    QString text;     // the combined text
};
// A handler answers in place of the user (true = Yes; ignored for messages).
using DialogHandler = std::function<bool(const DialogRequest&)>;
// Installs a handler (an empty one restores real dialogs); returns the old one.
DialogHandler SetDialogHandler(DialogHandler handler);

// Installs a handler for a scope and restores the previous one afterwards.
class ScopedDialogHandler {
public:
    explicit ScopedDialogHandler(DialogHandler handler)
        : previous_(SetDialogHandler(std::move(handler))) {}
    ~ScopedDialogHandler() { SetDialogHandler(std::move(previous_)); }
    ScopedDialogHandler(const ScopedDialogHandler&) = delete;
    ScopedDialogHandler& operator=(const ScopedDialogHandler&) = delete;

private:
    DialogHandler previous_;
};

}  // namespace vfp
