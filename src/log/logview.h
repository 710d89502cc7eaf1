// What the event log needs of the text control it writes into and of the
// platform's dialogs. The Qt widget implements it; tests use a fake, so the
// log's behaviour is checked without a window.
#pragma once

#include <cstdint>
#include <string>

namespace vfp {

class LogView {
public:
    virtual ~LogView() = default;

    // Lines now in the control; 0 for an empty control.
    virtual int LineCount() const = 0;
    // Adds one line at the end and scrolls it into view.
    virtual void AppendLine(const std::string& line) = 0;
    // The whole text, lines joined by CR LF (the positions Select() takes).
    virtual std::string Text() const = 0;
    // Selects length bytes from the 0-based byte position start of Text().
    virtual void Select(std::int64_t start, std::int64_t length) = 0;
    virtual void SetFocus() = 0;
    virtual bool IsEnabled() const = 0;

    // A message with an OK button (ShowMessageDlg).
    virtual void ShowMessage(const std::string& title, const std::string& detail) = 0;
    // A Yes/No question (VerifyDlg); true only for Yes.
    virtual bool Verify(const std::string& title, const std::string& detail) = 0;
    // A plain message box with the text alone.
    virtual void PlainMessage(const std::string& text) = 0;
    // Lets the window handle its pending events.
    virtual void ProcessEvents() = 0;

    // The modeless find dialog: shown on Find(), closed when the user gives up
    // searching from the top.
    virtual void ShowFindDialog() = 0;
    virtual void CloseFindDialog() = 0;
};

}  // namespace vfp
