#include "mylogmemo.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "finddialog.h"
#include "mydialogs.h"
#include "myforms.h"

namespace vfp {

namespace {

QString FromLocal(const std::string& s) {
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

std::string ToLocal(const QString& s) {
    const QByteArray bytes = s.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The document's own position for a prefix of Text(): there a line break is
// one character and the text counts UTF-16 units, not bytes.
int DocumentPosition(const std::string& text, std::int64_t bytes) {
    const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(bytes, 0, text.size()));
    QString prefix = FromLocal(text.substr(0, n));
    prefix.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return static_cast<int>(prefix.size());
}

}  // namespace

TMyLogMemo::TMyLogMemo(QWidget* parent) : QPlainTextEdit(parent), core_(*this) {
    setReadOnly(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Selections made by a search must show while the find dialog has the focus.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    // Window-wide: the log is the only thing in its window to search.
    findAction_ = new QAction(QStringLiteral("&Find\u2026"), this);
    findAction_->setShortcut(QKeySequence::Find);
    findAction_->setShortcutContext(Qt::WindowShortcut);
    connect(findAction_, &QAction::triggered, this, [this] { Find(); });
    addAction(findAction_);
    findNextAction_ = new QAction(QStringLiteral("Find &Next"), this);
    findNextAction_->setShortcut(QKeySequence::FindNext);
    findNextAction_->setShortcutContext(Qt::WindowShortcut);
    connect(findNextAction_, &QAction::triggered, this, &TMyLogMemo::FindNext);
    addAction(findNextAction_);
}

TMyLogMemo::~TMyLogMemo() {
    if (findDialog_) delete findDialog_.data();
}

void TMyLogMemo::Clear() {
    clear();
    hasLines_ = false;
}

int TMyLogMemo::LineCount() const { return hasLines_ ? document()->blockCount() : 0; }

void TMyLogMemo::AppendLine(const std::string& line) {
    // appendPlainText() would put a line after an empty first line into that
    // first line, so empty lines are added by hand.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (hasLines_) cursor.insertBlock();
    cursor.insertText(FromLocal(line));
    hasLines_ = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

std::string TMyLogMemo::Text() const {
    if (!hasLines_) return {};
    QString text = toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return ToLocal(text);
}

void TMyLogMemo::Select(std::int64_t start, std::int64_t length) {
    const std::string text = Text();
    const int from = DocumentPosition(text, start);
    const int to = DocumentPosition(text, start + length);
    QTextCursor cursor(document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
    // The find dialog never stands over the line it found.
    if (findDialog_ && findDialog_->isVisible()) {
        const QRect caret = cursorRect(cursor);
        const QRect line(viewport()->mapToGlobal(QPoint(0, caret.top())),
                         QSize(viewport()->width(), caret.height()));
        const QPoint place = PlaceClearOf(findDialog_->frameGeometry(), line, WorkArea(this));
        if (place != findDialog_->frameGeometry().topLeft()) findDialog_->move(place);
    }
}

void TMyLogMemo::SetFocus() { setFocus(Qt::OtherFocusReason); }

// The control's own setting: a window that disables its parts while an
// operation runs must not silence the log that reports on it.
bool TMyLogMemo::IsEnabled() const { return !testAttribute(Qt::WA_ForceDisabled); }

void TMyLogMemo::ShowMessage(const std::string& title, const std::string& detail) {
    ShowMessageDlg(FromLocal(title), FromLocal(detail));
}

bool TMyLogMemo::Verify(const std::string& title, const std::string& detail) {
    return VerifyDlg(FromLocal(title), FromLocal(detail));
}

void TMyLogMemo::PlainMessage(const std::string& text) {
    // The plain box is the one-text form of a message: no detail.
    ShowMessageDlg(FromLocal(text));
}

void TMyLogMemo::ProcessEvents() { QApplication::processEvents(); }

void TMyLogMemo::ShowFindDialog() {
    if (!findDialog_) CreateFindDialog();
    findDialog_->show();
    findDialog_->raise();
    findDialog_->activateWindow();
}

void TMyLogMemo::CloseFindDialog() {
    if (findDialog_) findDialog_->close();
}

void TMyLogMemo::SetFindEnabled(bool on) {
    findAction_->setEnabled(on);
    findNextAction_->setEnabled(on);
    if (findDialog_) findDialog_->setEnabled(on);
}

QMenu* TMyLogMemo::CreateContextMenu() {
    QMenu* menu = createStandardContextMenu();
    menu->addSeparator();
    menu->addAction(findAction_);
    menu->addAction(findNextAction_);
    return menu;
}

void TMyLogMemo::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = CreateContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TMyLogMemo::FindNext() {
    if (!findDialog_ || findDialog_->FindText().isEmpty()) {
        Find();
        return;
    }
    core_.OnFind(ToLocal(findDialog_->FindText()), findDialog_->MatchCase());
}

void TMyLogMemo::CreateFindDialog() {
    // Owned by the control (deleted with it) but a window of its own.
    auto* dialog = new TFindDialog(this, TFindDialog::NoOptions);
    dialog->OnFind = [this] { FindNext(); };
    // F3 searches again from the dialog too.
    dialog->addAction(findNextAction_);
    findDialog_ = dialog;
}

}  // namespace vfp
