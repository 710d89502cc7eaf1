// The help viewer's window: a contents list beside the display, back and
// forward, copying what is on screen, searching, keyboard and wheel handling
// that always reaches the display, a layout that follows the window's size,
// a dark colour scheme and a choice of size grips. The help component
// (vthelpdialog.h) creates, configures, shows and releases it.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "finddialog.h"
#include "helpview.h"

class QLabel;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTimer;

namespace vfp {

class THelpDisplay;

enum TSizeGrip { sgNone, sgStatusBar, sgCustom };

// Whether a help window exists; only one does at a time.
bool HelpDialogExists();

class Thelpdialog : public QWidget {
public:
    explicit Thelpdialog(QWidget* parent = nullptr);
    ~Thelpdialog() override;

    // Controls.
    QLabel* contentslabel = nullptr;
    QListWidget* contentslb = nullptr;
    THelpDisplay* HelpDisplay = nullptr;
    QPushButton* backbtn = nullptr;
    QPushButton* Forwardsbtn = nullptr;
    QPushButton* copybtn = nullptr;
    QPushButton* findbtn = nullptr;
    QPushButton* closebtn = nullptr;
    QPushButton* aboutbtn = nullptr;
    QStatusBar* sb = nullptr;
    TFindDialog* HelpFindDialog = nullptr;
    QTimer* Timer1 = nullptr;

    // Properties.
    const QString& Title() const { return FTitle; }
    void SetTitle(const QString& title) { FTitle = title; }
    // The display's plain text; setting it clears the window first.
    QString Text() const;
    void SetText(const QString& text);
    // Renders a page; an empty one changes nothing.
    QString HTML() const;
    void SetHTML(const QString& html);
    // Loaded at once only while the display holds nothing.
    const QString& HTMLFileName() const { return FHTMLFileName; }
    void SetHTMLFileName(const QString& fname);
    bool AllowCopy() const;
    void SetAllowCopy(bool on);
    TSizeGrip SizeGrip() const { return FSizeGrip; }
    void SetSizeGrip(TSizeGrip grip);
    bool ClearOnCloseDialog() const { return FClearOnCloseDialog; }
    void SetClearOnCloseDialog(bool on) { FClearOnCloseDialog = on; }
    bool ShowAboutButton() const { return FShowAboutButton; }
    void SetShowAboutButton(bool on);
    bool Refreshing() const;
    void SetRefreshing(bool on);
    bool DarkMode() const { return FDarkMode; }
    void SetDarkMode(bool on);
    // The window's background outside the colour scheme.
    void SetColor(const QColor& color);

    // Set by the window's owner.
    bool StandAloneHelpViewer = false;
    // A window shown modelessly stays on top of the others.
    bool ShowingModally = false;
    std::function<void(Thelpdialog*)> OnShow;
    std::function<void(Thelpdialog*)> OnClose;
    std::function<void(Thelpdialog*)> OnDestroy;
    // The desktop's wheel-scroll-lines setting; replaceable because Qt
    // reads a setting of 0 as "use the default".
    std::function<int()> WheelScrollLines;

    // Content, forwarded to the display. Texts are UTF-8.
    void AddMainHeading(const std::string& s, TColor color = clNone, TColor backcol = clNone);
    void AddSubHeading(const std::string& s, TColor color = clNone, TColor backcol = clNone);
    void AddLine(const std::string& s, TColor color = clNone, TColor backcol = clNone);
    void AddText(const std::string& s, TColor color = clNone, TColor backcol = clNone);
    void AddBlankLine();
    void AddContentsMarker(const std::string& alabel);
    void AddHTML(const std::string& html, bool clearing);
    bool AddHTMLFromFile(const QString& fname, bool clearing);
    std::string ConvertLongHTMLStringToStringLiterals(const std::string& s) const;
    bool HTMLFileToStringLiteralsOnClipboard(const QString& fname);

    // Navigation.
    void AddToHistory(std::int32_t location);
    void HistoryGoBack();
    void HistoryGoForwards();
    // 0 while the window is hidden.
    int GetScrollLine() const;
    // Acts only on a visible window.
    void ScrollToLine(int line);
    void Clear();
    void UpdateContents();
    // Jumps to the first contents entry whose label equals item, ignoring
    // case and surrounding blanks; false (and nothing changed) for none.
    bool JumpToContentItem(const QString& item);
    void SetContentsHorzScrollbar();

    // Shows the window modally and returns when it has closed.
    void ShowModal();

    // Event handlers.
    void FormResize();
    void contentslbClick();
    void backbtnClick();
    void ForwardsbtnClick();
    void copybtnClick();
    void findbtnClick();
    void closebtnClick();
    void aboutbtnClick();
    void HelpFindDialogFind();
    void Timer1Timer();
    // Returns whether the key was consumed.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // Returns whether the wheel event was handled; target is the control the
    // pointer is over.
    bool FormMouseWheel(QWidget* target, int delta);
    // The mouse's back and forward buttons go back and forward; true when
    // button is one of them.
    bool MouseHistoryButton(Qt::MouseButton button);

    // Where the custom size grip is drawn and grabbed.
    QRect SizeGripRect() const { return FSizeGripRect; }

    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void JumpToEntry(int row, bool select);
    int StatusBarTop() const;
    void RefuseCopyKey(bool withmessage);
    void SetContentsExtent();
    int ContentsItemHeight() const;
    int ContentsListWidth() const;
    // Selects the contents entry of the section at the top of the view.
    void FollowPageInContents();
    void KeepFindDialogClearOfMatch();

    QString FTitle;
    QString FHTMLFileName;
    TSizeGrip FSizeGrip = sgStatusBar;
    bool FClearOnCloseDialog = false;
    bool FShowAboutButton = false;
    bool FDarkMode = false;
    QColor FColor;
    bool contentsextent_ = false;
    // An entry jumped to while the window was hidden; -1 for none.
    std::int32_t hiddenjump_ = -1;

    // The entry last jumped to; wheel parts not yet a whole notch.
    int jumpedrow_ = -1;
    int wheelsum_ = 0;
    QWidget* wheeltarget_ = nullptr;

    QRect FSizeGripRect;
    int FSizeGripWidth = 0;
    int FSizeGripHeight = 0;
    int numfindfound = 0;
    std::int32_t startingpos = 0;
    // Dragging the custom size grip where the platform cannot resize.
    bool gripdragging_ = false;
    QPoint gripstart_;
    QSize gripstartsize_;
};

}  // namespace vfp
