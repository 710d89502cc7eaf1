/*
 * Keeps the help window's settings (place, size, title, text, fonts, copying, colours) and builds
 * a Thelpdialog on demand. Each setter stores its value and also passes it to the window when one
 * exists, so a window created later starts with the same state. CreateHelpDialog applies the
 * stored state and installs callbacks: OnClose writes the window's geometry back and schedules its
 * deletion, and OnDestroy sets destroyed_ so that EnsureWindow builds a new window. Execute
 * configures the window and shows it either modally, deleting it afterwards, or modelessly.
 * Content calls create the window if needed, while history and clearing act only on a window that
 * already exists.
 */
#include "vthelpdialog.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include "helpdisplay.h"
#include "mydialogs.h"
#include "myscale.h"

namespace vfp {

namespace {
// The size used to centre the first window, to stand in for a missing screen, and to reset the
// window in SetDefaultWidthAndHeight.
constexpr int kDefaultWidth = 700;
constexpr int kDefaultHeight = 600;
}  // namespace

// Centres a default-sized window. For example, a 1920x1080 screen gives left 960 - 350 = 610 and
// top 540 - 300 = 240.
TvtHelpDialog::TvtHelpDialog(QObject* owner) : QObject(owner) {
    // Centred on the screen until a window has been placed by the user.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen the screen size equals the default size, so left and top both come
    // out as 0.
    const QSize size = screen ? screen->size() : QSize(kDefaultWidth, kDefaultHeight);
    FFormLeft = size.width() / 2 - kDefaultWidth / 2;
    FFormTop = size.height() / 2 - kDefaultHeight / 2;
    FFont = QFont(QStringLiteral("Calibri"), 12);
    FFontSize = 12;
}

// Deletes the window only if it still exists. One that has already gone is left alone.
TvtHelpDialog::~TvtHelpDialog() {
    if (WindowExists()) delete HelpDialog.data();
}

// Both tests are needed: the pointer must be non-null and the global check must report a live help
// window.
bool TvtHelpDialog::WindowExists() const { return HelpDialog && HelpDialogExists(); }

// ---------------------------------------------------------------------------
// Creating the window

void TvtHelpDialog::CreateHelpDialog() {
    // At most one window exists, so a second call does nothing.
    if (WindowExists()) return;
    // Cleared so that EnsureWindow does not rebuild the window again straight away.
    destroyed_ = false;
    // A top-level window of its own, modal or not: Qt gives it no owner that
    // could take it down or hide it with another window.
    auto* w = new Thelpdialog(nullptr);
    HelpDialog = w;
    // Help left open does not keep the program running once its own windows
    // are closed.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    // Never larger than the work area, its minimum size included.
    FitOnEveryShow(w);

    // The stored left, top, width and height are put in place between SetFormPosition and
    // ApplyFormPosition.
    SetFormPosition(w, FPosition);
    w->move(FFormLeft, FFormTop);
    // A size asked for below the designed minimum (a small screen, or a
    // place kept clear of another window) lowers the minimum with it.
    w->setMinimumSize(w->minimumSize().boundedTo(QSize(FFormWidth, FFormHeight)));
    w->resize(FFormWidth, FFormHeight);
    ApplyFormPosition(w);
    // Set again below, once the content has been added.
    w->setWindowState(FMaximized ? Qt::WindowMaximized : Qt::WindowNoState);
    if (FContentsHorzScrollbar) w->SetContentsHorzScrollbar();
    w->SetSizeGrip(FSizeGrip);
    w->SetTitle(FTitle);
    if (FColor.isValid()) w->SetColor(FColor);
    w->SetRefreshing(FRefreshing);
    // The window is always cleared on close, whatever its owner has set.
    w->SetClearOnCloseDialog(true);
    // Text given before any window existed is applied once and then dropped.
    if (!pendingtext_.isEmpty()) {
        w->SetText(pendingtext_);
        pendingtext_.clear();
    }
    // Pending HTML is held back while ReloadText is set; Execute applies it after showing the
    // window.
    if (!pendinghtml_.isEmpty() && !ReloadText) {
        w->SetHTML(pendinghtml_);
        pendinghtml_.clear();
    }
    w->SetAllowCopy(FAllowCopy);
    if (FMaximized) w->setWindowState(Qt::WindowMaximized);

    // Gives the contents list the same background as the display, then calls the owner's handler.
    w->OnShow = [this](Thelpdialog* dialog) {
        QPalette pal = dialog->contentslb->palette();
        pal.setColor(QPalette::Base, dialog->HelpDisplay->palette().color(QPalette::Base));
        dialog->contentslb->setPalette(pal);
        if (OnShow) OnShow(this);
    };
    // Geometry is saved only when the window is not maximized, so a maximized size is never
    // remembered as its normal size.
    w->OnClose = [this](Thelpdialog* dialog) {
        FMaximized = dialog->isMaximized();
        if (!FMaximized) {
            FFormLeft = dialog->frameGeometry().x();
            FFormTop = dialog->frameGeometry().y();
            FFormWidth = dialog->width();
            FFormHeight = dialog->height();
            // The next window opens where this one was left, not centred.
            FPosition = TPosition::poDesigned;
        }
        if (OnClose) OnClose(dialog);
        // Deferred deletion, because the window is still handling its close when this runs.
        dialog->deleteLater();
    };
    // Makes the next EnsureWindow build a fresh window.
    w->OnDestroy = [this](Thelpdialog*) { destroyed_ = true; };
}

// Returns whether a window exists after trying to create one.
bool TvtHelpDialog::EnsureWindow() {
    if (destroyed_ || !WindowExists()) CreateHelpDialog();
    return WindowExists();
}

// ---------------------------------------------------------------------------
// Properties

void TvtHelpDialog::SetTitle(const QString& title) {
    FTitle = title;
    if (WindowExists()) HelpDialog->SetTitle(title);
}

QString TvtHelpDialog::Text() const { return WindowExists() ? HelpDialog->Text() : QString(); }

// Stored even when a window exists, so a window created later gets the same text. CreateHelpDialog
// clears the stored copy once it has applied it.
void TvtHelpDialog::SetText(const QString& text) {
    pendingtext_ = text;
    if (WindowExists()) HelpDialog->SetText(text);
}

QString TvtHelpDialog::HTML() const { return WindowExists() ? HelpDialog->Text() : QString(); }

// Stored only when there is no window; otherwise it is applied at once.
void TvtHelpDialog::SetHTML(const QString& html) {
    if (WindowExists()) HelpDialog->SetHTML(html);
    else pendinghtml_ = html;
}

void TvtHelpDialog::SetHTMLFileName(const QString& fname) {
    FHTMLFileName = fname;
    if (WindowExists()) HelpDialog->SetHTMLFileName(fname);
}

// The geometry getters read the live window when there is one, and the stored values otherwise.
int TvtHelpDialog::FormLeft() const {
    return WindowExists() ? HelpDialog->frameGeometry().x() : FFormLeft;
}
int TvtHelpDialog::FormTop() const {
    return WindowExists() ? HelpDialog->frameGeometry().y() : FFormTop;
}
int TvtHelpDialog::FormWidth() const {
    return WindowExists() ? HelpDialog->width() : FFormWidth;
}
int TvtHelpDialog::FormHeight() const {
    return WindowExists() ? HelpDialog->height() : FFormHeight;
}

// Moves along one axis only, keeping the window's current other coordinate.
void TvtHelpDialog::SetFormLeft(int left) {
    FFormLeft = left;
    if (WindowExists()) HelpDialog->move(left, HelpDialog->frameGeometry().y());
}
void TvtHelpDialog::SetFormTop(int top) {
    FFormTop = top;
    if (WindowExists()) HelpDialog->move(HelpDialog->frameGeometry().x(), top);
}
void TvtHelpDialog::SetFormWidth(int width) {
    FFormWidth = width;
    if (WindowExists()) HelpDialog->resize(width, HelpDialog->height());
}
void TvtHelpDialog::SetFormHeight(int height) {
    FFormHeight = height;
    if (WindowExists()) HelpDialog->resize(HelpDialog->width(), height);
}

// Refreshes the stored flag from the live window, so the value is still right after the window has
// gone.
bool TvtHelpDialog::Maximized() const {
    if (WindowExists()) FMaximized = HelpDialog->isMaximized();
    return FMaximized;
}

void TvtHelpDialog::SetMaximized(bool on) {
    FMaximized = on;
    if (WindowExists()) HelpDialog->setWindowState(on ? Qt::WindowMaximized : Qt::WindowNoState);
}

void TvtHelpDialog::SetPosition(TPosition position) {
    FPosition = position;
    if (WindowExists()) SetFormPosition(HelpDialog, position);
}

void TvtHelpDialog::SetFont(const QFont& font) {
    FFont = font;
    if (WindowExists()) HelpDialog->HelpDisplay->setFont(font);
}

void TvtHelpDialog::SetAllowCopy(bool on) {
    FAllowCopy = on;
    if (WindowExists()) HelpDialog->SetAllowCopy(on);
}

void TvtHelpDialog::SetSizeGrip(TSizeGrip grip) {
    FSizeGrip = grip;
    if (WindowExists()) HelpDialog->SetSizeGrip(grip);
}

void TvtHelpDialog::SetColor(const QColor& color) {
    FColor = color;
    // An invalid colour is remembered but never applied.
    if (WindowExists() && color.isValid()) HelpDialog->SetColor(color);
}

void TvtHelpDialog::SetRefreshing(bool on) {
    FRefreshing = on;
    if (WindowExists()) HelpDialog->SetRefreshing(on);
}

bool TvtHelpDialog::Visible() const { return WindowExists() && HelpDialog->isVisible(); }
bool TvtHelpDialog::HelpDialogCreated() const { return WindowExists(); }

// True when there is no window, or when its text is only blanks.
bool TvtHelpDialog::IsEmpty() const {
    return !WindowExists() || HelpDialog->Text().trimmed().isEmpty();
}

// Reading while the window is hidden stores 0, because the window reports 0 then.
int TvtHelpDialog::GetScrollLine() {
    if (WindowExists()) scrollline_ = HelpDialog->GetScrollLine();
    return scrollline_;
}

// Stored so that Execute can scroll to it once the window is visible.
void TvtHelpDialog::ScrollToLine(int line) {
    scrollline_ = line;
    if (WindowExists()) HelpDialog->ScrollToLine(line);
}

// Goes through the setters, so a live window is resized too.
void TvtHelpDialog::SetDefaultWidthAndHeight() {
    SetFormWidth(kDefaultWidth);
    SetFormHeight(kDefaultHeight);
}

// ---------------------------------------------------------------------------
// Showing

void TvtHelpDialog::TopicJump(const QString& topic) {
    // An empty topic falls back to FJumpTo. If both are empty, nothing happens.
    if (!WindowExists()) return;
    QString target = topic;
    if (target.isEmpty()) target = FJumpTo;
    if (target.isEmpty()) return;
    // Over the help window, which may be open already and stay on top.
    if (!HelpDialog->JumpToContentItem(target))
        ShowMessageDlg(QStringLiteral("Topic not found"), QString(), QString(), -1, -1, true);
}

// Returns true once the window has been shown (for a modal window, after it has closed). Returns
// false if no window could be made or the window was already visible.
bool TvtHelpDialog::Execute(const QString& topicin) {
    const QString topic = topicin.trimmed();
    if (!WindowExists()) CreateHelpDialog();
    if (!WindowExists()) return false;
    Thelpdialog* w = HelpDialog;

    w->SetSizeGrip(FSizeGrip);
    if (!FHTMLFileName.isEmpty()) {
        w->SetHTMLFileName(FHTMLFileName);
        if (ReloadText) w->SetHTML(QStringLiteral("<html></html>"));
    }
    w->SetShowAboutButton(FShowAboutButton);

    // An already visible window is restored from minimized or maximized, raised and focused,
    // jumped to the topic unless manually scaled, and reported as false.
    if (w->isVisible()) {
        w->setWindowState(w->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        w->raise();
        w->activateWindow();
        if (w->contentslb->isVisible()) w->contentslb->setFocus();
        if (!FManualScale) TopicJump(topic);
        return false;
    }

    w->SetDarkMode(FDarkMode);
    THelpDisplay* display = w->HelpDisplay;
    display->SetItalicHeading(FItalicHeading);
    display->SetLeftMargin(FLeftMargin);
    display->SetRightMargin(FRightMargin);
    display->SetAutoURLs(FAutoURLs);
    display->SetAllowCopy(FAllowCopy);
    QFont font = display->font();
    font.setPointSize(FFontSize);
    display->setFont(font);
    if (!FAllowCopy) w->copybtn->hide();
    FitFormToWorkArea(w);
    placed_ = true;
    TopicJump(topic);
    // Recorded before showing, because a requested topic must take precedence over a remembered
    // scroll line.
    const bool jumped = !topic.isEmpty() || !FJumpTo.isEmpty();
    if (FManualScale) {
        SetFormScaled(w, false);
        SetFormAutoScroll(w, false);
        SetFormShowHint(w, true);
        StandardizeFormFont(w, false);
    }
    // On a reload the window goes back to the default size.
    if (ReloadText) SetDefaultWidthAndHeight();
    w->ShowingModally = FShowModal;

    // ShowModal returns only after the window closes. The window is then deleted, so each modal
    // showing builds a new one.
    if (FShowModal) {
        w->ShowModal();
        if (HelpDialog) delete HelpDialog.data();
        return true;
    }
    w->show();
    // A line remembered from an earlier window can only be scrolled to once
    // the window is visible; a topic asked for wins over it.
    if (scrollline_ != 0 && !jumped) w->ScrollToLine(scrollline_);
    // On a reload the file's content is loaded if a file name is set; otherwise pending HTML is
    // applied.
    if (ReloadText) {
        if (!w->HTMLFileName().isEmpty()) {
            w->Clear();
            QFont f = display->font();
            f.setPointSize(FFontSize);
            display->setFont(f);
            // Cleared before loading, so the reload is not repeated on the next Execute.
            ReloadText = false;
            w->AddHTMLFromFile(w->HTMLFileName(), true);
            // Leaves the view at the start of the page with no visible caret.
            display->SetSelStart(0);
            display->HideCaret();
        } else if (!pendinghtml_.isEmpty()) {
            const QString html = pendinghtml_;
            pendinghtml_.clear();
            // The window exists at this point, so SetHTML applies the HTML at once instead of
            // storing it.
            SetHTML(html);
        }
    }
    return true;
}

// A blank topic returns false without showing anything.
bool TvtHelpDialog::ShowHelpTopic(const QString& topic) {
    const QString trimmed = topic.trimmed();
    if (trimmed.isEmpty()) return false;
    return Execute(trimmed);
}

void TvtHelpDialog::JumpToTopic(const QString& topic) { TopicJump(topic.trimmed()); }

// ---------------------------------------------------------------------------
// Adding content

void TvtHelpDialog::AddMainHeading(const std::string& s, TColor color, TColor backcol) {
    // Each of these content calls creates the window if needed, and silently does nothing if it
    // cannot.
    if (EnsureWindow()) HelpDialog->AddMainHeading(s, color, backcol);
}
void TvtHelpDialog::AddSubHeading(const std::string& s, TColor color, TColor backcol) {
    if (EnsureWindow()) HelpDialog->AddSubHeading(s, color, backcol);
}
void TvtHelpDialog::AddLine(const std::string& s, TColor color, TColor backcol) {
    if (EnsureWindow()) HelpDialog->AddLine(s, color, backcol);
}
void TvtHelpDialog::AddText(const std::string& s, TColor color, TColor backcol) {
    if (EnsureWindow()) HelpDialog->AddText(s, color, backcol);
}
void TvtHelpDialog::AddBlankLine() {
    if (EnsureWindow()) HelpDialog->AddBlankLine();
}
void TvtHelpDialog::AddContentsMarker(const std::string& alabel) {
    if (EnsureWindow()) HelpDialog->AddContentsMarker(alabel);
}

// Unlike the other content calls, it reports to the user when no window can be made.
void TvtHelpDialog::AddHTML(const std::string& html, bool clearing) {
    if (!EnsureWindow()) {
        ShowMessageDlg(QStringLiteral("Cannot add HTML because the help dialog is not created"));
        return;
    }
    HelpDialog->AddHTML(html, clearing);
}

bool TvtHelpDialog::AddHTMLFromFile(const QString& fname, bool clearing) {
    if (!EnsureWindow()) {
        ShowMessageDlg(QStringLiteral("Help dialog not created"));
        return false;
    }
    return HelpDialog->AddHTMLFromFile(fname, clearing);
}

void TvtHelpDialog::AddToHistory(std::int32_t location) {
    if (EnsureWindow()) HelpDialog->AddToHistory(location);
}

// History and clearing never create a window; with none, they do nothing.
void TvtHelpDialog::HistoryGoBack() {
    if (WindowExists()) HelpDialog->HistoryGoBack();
}
void TvtHelpDialog::HistoryGoForwards() {
    if (WindowExists()) HelpDialog->HistoryGoForwards();
}
void TvtHelpDialog::Clear() {
    if (WindowExists()) HelpDialog->Clear();
}

// Returns an empty string when there is no window.
std::string TvtHelpDialog::ConvertLongHTMLStringToStringLiterals(const std::string& s) const {
    return WindowExists() ? HelpDialog->ConvertLongHTMLStringToStringLiterals(s) : std::string();
}

// False when there is no window.
bool TvtHelpDialog::HTMLFileToStringLiteralsOnClipboard(const QString& fname) {
    return WindowExists() && HelpDialog->HTMLFileToStringLiteralsOnClipboard(fname);
}

}  // namespace vfp
