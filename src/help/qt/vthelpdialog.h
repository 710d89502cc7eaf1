// The help component a window keeps to offer a help viewer: it holds the
// viewer's settings while no help window exists, creates the window when
// content is added or help is shown, passes its settings on, shows it
// modelessly or modally, jumps to a topic, remembers the window's place,
// size and maximized state when it closes, and releases it.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "helpview.h"
#include "myforms.h"
#include "uhelpdialog.h"

namespace vfp {

class TvtHelpDialog : public QObject {
public:
    explicit TvtHelpDialog(QObject* owner = nullptr);
    ~TvtHelpDialog() override;

    // The window while one exists, else null.
    QPointer<Thelpdialog> HelpDialog;
    // Reload the window's file each time it is shown.
    bool ReloadText = false;

    // --- Properties ---------------------------------------------------------
    const QString& Title() const { return FTitle; }
    void SetTitle(const QString& title);
    // Both read the display's plain text while a window exists.
    QString Text() const;
    void SetText(const QString& text);
    QString HTML() const;
    // Without a window the page waits for the next one.
    void SetHTML(const QString& html);
    const QString& HTMLFileName() const { return FHTMLFileName; }
    void SetHTMLFileName(const QString& fname);
    const QString& JumpTo() const { return FJumpTo; }
    void SetJumpTo(const QString& topic) { FJumpTo = topic; }

    // Place and size: the live window's while one exists.
    int FormLeft() const;
    void SetFormLeft(int left);
    int FormTop() const;
    void SetFormTop(int top);
    int FormWidth() const;
    void SetFormWidth(int width);
    int FormHeight() const;
    void SetFormHeight(int height);
    bool Maximized() const;
    void SetMaximized(bool on);
    // Whether the window's place is one the user has seen (a window was
    // shown, or the place was remembered from an earlier run).
    bool Placed() const { return placed_; }
    void SetPlaced() { placed_ = true; }
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition position);

    const QFont& Font() const { return FFont; }
    // Copied to the display while a window exists.
    void SetFont(const QFont& font);
    int FontSize() const { return FFontSize; }
    void SetFontSize(int points) { FFontSize = points; }
    bool ItalicHeading() const { return FItalicHeading; }
    void SetItalicHeading(bool on) { FItalicHeading = on; }
    double LeftMargin() const { return FLeftMargin; }
    void SetLeftMargin(double cm) { FLeftMargin = cm; }
    double RightMargin() const { return FRightMargin; }
    void SetRightMargin(double cm) { FRightMargin = cm; }
    bool AutoURLs() const { return FAutoURLs; }
    void SetAutoURLs(bool on) { FAutoURLs = on; }
    bool AllowCopy() const { return FAllowCopy; }
    void SetAllowCopy(bool on);
    bool ShowModal() const { return FShowModal; }
    void SetShowModal(bool on) { FShowModal = on; }
    bool ShowAboutButton() const { return FShowAboutButton; }
    void SetShowAboutButton(bool on) { FShowAboutButton = on; }
    TSizeGrip SizeGrip() const { return FSizeGrip; }
    void SetSizeGrip(TSizeGrip grip);
    const QColor& Color() const { return FColor; }
    void SetColor(const QColor& color);
    bool Refreshing() const { return FRefreshing; }
    void SetRefreshing(bool on);
    bool DarkMode() const { return FDarkMode; }
    void SetDarkMode(bool on) { FDarkMode = on; }
    bool ContentsHorzScrollbar() const { return FContentsHorzScrollbar; }
    void SetContentsHorzScrollbar(bool on) { FContentsHorzScrollbar = on; }
    bool ManualScale() const { return FManualScale; }
    void SetManualScale(bool on) { FManualScale = on; }

    // Raised when the window is shown (with this component) and when it
    // closes (with the window).
    std::function<void(TvtHelpDialog*)> OnShow;
    std::function<void(Thelpdialog*)> OnClose;

    // A window exists and is visible; a window exists; no window exists or
    // its text is empty or blank.
    bool Visible() const;
    bool HelpDialogCreated() const;
    bool IsEmpty() const;

    // The live window's first visible line (remembered), else the one kept.
    int GetScrollLine();
    void ScrollToLine(int line);

    // --- Operations ---------------------------------------------------------
    // Shows the window (creating it when needed) and jumps to topic, or to
    // JumpTo when topic is blank. True when the window was shown by this
    // call; false when it was open already (it is brought to the front).
    bool Execute(const QString& topic = QString());
    bool ShowHelp() { return Execute(); }
    // A blank topic shows nothing and gives false.
    bool ShowHelpTopic(const QString& topic);
    // The topic jump on the existing window; nothing without one.
    void JumpToTopic(const QString& topic);

    // Adding content creates a hidden window when there is none.
    void AddMainHeading(const std::string& s, TColor color = clNone, TColor backcol = clNone);
    void AddSubHeading(const std::string& s, TColor color = clNone, TColor backcol = clNone);
    void AddLine(const std::string& s, TColor color = clNone, TColor backcol = clNone);
    void AddText(const std::string& s, TColor color = clNone, TColor backcol = clNone);
    void AddBlankLine();
    void AddContentsMarker(const std::string& alabel);
    void AddHTML(const std::string& html, bool clearing);
    bool AddHTMLFromFile(const QString& fname, bool clearing);
    void AddToHistory(std::int32_t location);
    // Nothing without a window.
    void HistoryGoBack();
    void HistoryGoForwards();
    void Clear();
    // "" and false without a window.
    std::string ConvertLongHTMLStringToStringLiterals(const std::string& s) const;
    bool HTMLFileToStringLiteralsOnClipboard(const QString& fname);

    void SetDefaultWidthAndHeight();
    void SetDefaultFontSize() { FFontSize = 10; }

private:
    bool WindowExists() const;
    void CreateHelpDialog();
    // Creates a hidden window when none exists; whether one exists after.
    bool EnsureWindow();
    void TopicJump(const QString& topic);

    QString FTitle = QStringLiteral("Help");
    QString FText;
    QString FHTMLFileName;
    QString FJumpTo;
    int FFormLeft = 0;
    int FFormTop = 0;
    int FFormWidth = 700;
    int FFormHeight = 600;
    mutable bool FMaximized = false;
    TPosition FPosition = TPosition::poScreenCenter;
    QFont FFont;
    int FFontSize = 12;
    bool FItalicHeading = true;
    double FLeftMargin = 0.3;
    double FRightMargin = 0.9;
    bool FAutoURLs = true;
    bool FAllowCopy = true;
    bool FShowModal = false;
    bool FShowAboutButton = false;
    TSizeGrip FSizeGrip = sgStatusBar;
    QColor FColor;
    bool FRefreshing = false;
    bool FDarkMode = false;
    bool FContentsHorzScrollbar = false;
    bool FManualScale = false;

    QString pendingtext_;
    QString pendinghtml_;
    int scrollline_ = 0;
    bool destroyed_ = true;
    bool placed_ = false;
};

}  // namespace vfp
