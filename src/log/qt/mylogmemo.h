// The event log control: a read-only text box with a vertical scroll bar
// that shows the lines LogMemoCore formats, and the log's find dialog.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <string>

#include "finddialog.h"
#include "logmemocore.h"

class QAction;
class QMenu;

namespace vfp {

class TMyLogMemo : public QPlainTextEdit, private LogView {
    Q_OBJECT

public:
    explicit TMyLogMemo(QWidget* parent = nullptr);
    ~TMyLogMemo() override;

    void Log(const std::string& s) { core_.Log(s); }
    // Every other overload of the line logic, e.g. Log("size", n).
    template <typename... Args>
    void Log(Args&&... args) {
        core_.Log(std::forward<Args>(args)...);
    }
    std::string LogErr() { return core_.LogErr(); }
    std::string LogIOErr(int IO_Result) { return core_.LogIOErr(IO_Result); }
    void LogMemoryInfo() { core_.LogMemoryInfo(); }

    // Empties the control.
    void Clear();

    void SetLineNumbers(bool on) { core_.SetLineNumbers(on); }
    void SetShowTime(TTimeDisplay td) { core_.SetShowTime(td); }
    void SetLineOfCharsWidth(int width) { core_.SetLineOfCharsWidth(width); }
    void SetLogFileName(std::string logfilename) { core_.SetLogFileName(logfilename); }
    void SetLogFolder(std::string logfolder) { core_.SetLogFolder(logfolder); }
    // The remaining settings and their values.
    LogMemoCore& Core() { return core_; }
    const LogMemoCore& Core() const { return core_; }

    // Opens the modeless find dialog.
    void Find() { core_.Find(); }
    void starttimer() { core_.starttimer(); }
    void endtimer() { core_.endtimer(); }

    // The find dialog once Find() has made it; null before.
    TFindDialog* FindDialog() const { return findDialog_; }

    // "Find..." (Ctrl+F) opens the find dialog; "Find Next" (F3) searches
    // again for the dialog's text, or opens the dialog when there is none.
    QAction* FindAction() const { return findAction_; }
    QAction* FindNextAction() const { return findNextAction_; }
    // Off while the window runs an operation: a search can ask questions,
    // and a modal question would hold the operation until answered.
    void SetFindEnabled(bool on);
    // The context menu: the text control's own entries and "Find...".
    QMenu* CreateContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int LineCount() const override;
    void AppendLine(const std::string& line) override;
    std::string Text() const override;
    void Select(std::int64_t start, std::int64_t length) override;
    void SetFocus() override;
    bool IsEnabled() const override;
    void ShowMessage(const std::string& title, const std::string& detail) override;
    bool Verify(const std::string& title, const std::string& detail) override;
    void PlainMessage(const std::string& text) override;
    void ProcessEvents() override;
    void ShowFindDialog() override;
    void CloseFindDialog() override;

    void CreateFindDialog();
    void FindNext();

    LogMemoCore core_;
    bool hasLines_ = false;  // an empty document still has one empty block
    QPointer<TFindDialog> findDialog_;
    QAction* findAction_ = nullptr;
    QAction* findNextAction_ = nullptr;
};

}  // namespace vfp
