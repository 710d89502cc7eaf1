#include "mydialogs.h"

#include "myforms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace vfp {
namespace {

QString& AppTitle() {
    static QString title;
    return title;
}

DialogHandler& Handler() {
    static DialogHandler handler;
    return handler;
}

// A question that offers no way out but Yes and No: Escape and the close
// box do nothing, so a stray key never answers for the user.
class QuestionBox : public QMessageBox {
public:
    QuestionBox(QWidget* parent, bool cancellable)
        : QMessageBox(parent), cancellable_(cancellable) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!cancellable_ && event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        if (!cancellable_ && !clickedButton()) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }

private:
    bool cancellable_;
};

// Room the window manager takes from a caption for its buttons and borders.
constexpr int kCaptionButtonsEms = 9;

// Gives the box its texts as plain, selectable text broken by
// MessageLines, and a width that keeps the caption whole and every line
// unbroken: the box would otherwise wrap a long line wherever the text
// layout allows, which in a path is after every hyphen and slash. The box
// sizes itself from its labels' minimum widths when it is shown, so that
// is where the widths go.
void SetBoxText(QMessageBox& box, const QString& text, const QString& informative) {
    box.setTextFormat(Qt::PlainText);
    box.setText(MessageLines(text));
    if (!informative.isEmpty()) box.setInformativeText(MessageLines(informative));
    QLabel* first = nullptr;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;  // the icon's place
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        const QFontMetrics fm(label->font());
        int widest = 0;
        for (const QString& line : label->text().split(QLatin1Char('\n')))
            widest = std::max(widest, fm.horizontalAdvance(line));
        // A selectable label lays its text out in a document with margins
        // of its own; an em on either side covers them.
        label->setMinimumWidth(widest + 2 * fm.horizontalAdvance(QLatin1Char('M')));
        if (!first) first = label;
    }
    if (!first) return;
    const QFontMetrics fm(box.font());
    const int caption = fm.horizontalAdvance(box.windowTitle()) +
                        kCaptionButtonsEms * fm.horizontalAdvance(QLatin1Char('M'));
    first->setMinimumWidth(std::max(first->minimumWidth(), caption));
}
// Every box belongs to the window the user is looking at (whichever window
// raised it) and stays above the program's stay-on-top windows: a box
// without an owner opens behind a help window that stays on top, where its
// modality freezes both windows out of reach.
QWidget* BoxOwner() { return DialogOwner(); }

void PlaceBox(QMessageBox& box, int x, int y, bool relative) {
    KeepAboveProgram(&box);
    FitOnEveryShow(&box);
    if (x >= 0 && y >= 0) {
        box.move(x, y);
    } else if (!relative) {
        // Centre on the screen rather than on whatever window happens to be active.
        box.adjustSize();
        const QRect avail = WorkArea(&box);
        if (!avail.isEmpty()) box.move(avail.center() - box.rect().center());
    }
}

}  // namespace

void SetApplicationTitle(const QString& title) {
    // Kept apart from Qt's display name, which Qt would append to every
    // window caption ("... (64-bit) — Veltor's File Patcher").
    AppTitle() = title;
}

QString ApplicationTitle() { return AppTitle(); }

QString MessageLines(const QString& text, int width) {
    QString flat = text;
    flat.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    flat.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QStringList out;
    for (const QString& line : flat.split(QLatin1Char('\n'))) {
        if (line.size() <= width) {
            out << line;
            continue;
        }
        // Words run up to the next blank; a word too long for a line (a
        // long path) splits after its slashes, and nowhere else.
        QStringList pieces;  // a leading blank marks the start of a word
        for (const QString& word : line.split(QLatin1Char(' '))) {
            QString first = QStringLiteral(" ");
            if (word.size() <= width) {
                pieces << first + word;
                continue;
            }
            qsizetype from = 0;
            while (from < word.size()) {
                qsizetype slash = word.indexOf(QLatin1Char('/'), from);
                qsizetype to = slash < 0 ? word.size() : slash + 1;
                pieces << (from == 0 ? first : QString()) + word.mid(from, to - from);
                from = to;
            }
        }
        QString current;
        for (const QString& piece : pieces) {
            const bool startsword = piece.startsWith(QLatin1Char(' '));
            const QString bare = startsword ? piece.mid(1) : piece;
            if (current.isNull()) {
                current = bare;
                continue;
            }
            const QString joined = current + (startsword ? QStringLiteral(" ") : QString()) + bare;
            if (joined.size() <= width) {
                current = joined;
            } else {
                out << current;
                current = bare;
            }
        }
        out << current;
    }
    return out.join(QLatin1Char('\n'));
}

QString CombinedMessageText(const QString& title, const QString& detail) {
    if (detail.isEmpty()) return title;
    return title + QLatin1String("\r\r") + detail;
}

bool TaskDialogAvailable() {
    // Every Qt style can show a headline with separate content.
    return true;
}

DialogHandler SetDialogHandler(DialogHandler handler) {
    DialogHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

void ShowMessageDlg(const QString& title, const QString& detail, const QString& caption, int x,
                    int y, bool relative) {
    const QString combined = CombinedMessageText(title, detail);
    const QString cap = caption.isEmpty() ? ApplicationTitle() : caption;
    const bool task = TaskDialogAvailable();
    if (Handler()) {
        Handler()({DialogRequest::Kind::Message, cap, title, detail, task, combined});
        return;
    }
    QMessageBox box(BoxOwner());
    box.setWindowTitle(cap);
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    if (task && !(x >= 0 && y >= 0)) SetBoxText(box, title, detail);
    else SetBoxText(box, combined, QString());
    PlaceBox(box, x, y, relative);
    box.exec();
}

bool VerifyDlg(const QString& title, const QString& detail, bool relative, bool allowcancel) {
    const QString caption = QStringLiteral("Verify");
    const QString combined = CombinedMessageText(title, detail);
    const bool task = TaskDialogAvailable();
    if (Handler())
        return Handler()({DialogRequest::Kind::Verify, caption, title, detail, task, combined});
    QuestionBox box(BoxOwner(), allowcancel);
    box.setWindowTitle(caption);
    box.setIcon(QMessageBox::Question);
    QPushButton* yes = box.addButton(QMessageBox::Yes);
    QPushButton* no = box.addButton(QMessageBox::No);
    if (task) SetBoxText(box, title, detail);
    else SetBoxText(box, combined, QString());
    // Enter on a question that changes files should not say Yes by accident.
    box.setDefaultButton(no);
    if (allowcancel) box.setEscapeButton(no);
    // A caption with no buttons: the window manager then offers no close box.
    else box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Placed after the flags: setting them again would drop the stay-on-top one.
    PlaceBox(box, -1, -1, relative);
    box.exec();
    return box.clickedButton() == yes;
}

}  // namespace vfp
