#include "mydialogs.h"

#include <QApplication>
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

// Our texts separate paragraphs with CR characters; Qt breaks lines on LF.
QString ForDisplay(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QWidget* ActiveWindowIf(bool relative) { return relative ? QApplication::activeWindow() : nullptr; }

void PlaceBox(QMessageBox& box, int x, int y, bool relative) {
    if (x >= 0 && y >= 0) {
        box.move(x, y);
    } else if (!relative) {
        // Centre on the screen rather than on whatever window happens to be active.
        box.adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect avail = screen->availableGeometry();
            box.move(avail.center() - box.rect().center());
        }
    }
}

}  // namespace

void SetApplicationTitle(const QString& title) {
    // Kept apart from Qt's display name, which Qt would append to every
    // window caption ("... (64-bit) — Veltor's File Patcher").
    AppTitle() = title;
}

QString ApplicationTitle() { return AppTitle(); }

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
    QMessageBox box(ActiveWindowIf(relative));
    box.setWindowTitle(cap);
    box.setIcon(QMessageBox::NoIcon);
    if (task && !(x >= 0 && y >= 0)) {
        box.setText(ForDisplay(title));
        box.setInformativeText(ForDisplay(detail));
    } else {
        box.setText(ForDisplay(combined));
    }
    box.setStandardButtons(QMessageBox::Ok);
    PlaceBox(box, x, y, relative);
    box.exec();
}

bool VerifyDlg(const QString& title, const QString& detail, bool relative, bool allowcancel) {
    const QString caption = QStringLiteral("Verify");
    const QString combined = CombinedMessageText(title, detail);
    const bool task = TaskDialogAvailable();
    if (Handler())
        return Handler()({DialogRequest::Kind::Verify, caption, title, detail, task, combined});
    QMessageBox box(ActiveWindowIf(relative));
    box.setWindowTitle(caption);
    box.setIcon(QMessageBox::Question);
    if (task) {
        box.setText(ForDisplay(title));
        box.setInformativeText(ForDisplay(detail));
    } else {
        box.setText(ForDisplay(combined));
    }
    QPushButton* yes = box.addButton(QMessageBox::Yes);
    QPushButton* no = box.addButton(QMessageBox::No);
    // Enter on a question that changes files should not say Yes by accident.
    box.setDefaultButton(no);
    if (allowcancel) box.setEscapeButton(no);
    else box.setWindowFlag(Qt::WindowCloseButtonHint, false);
    PlaceBox(box, -1, -1, relative);
    box.exec();
    return box.clickedButton() == yes;
}

}  // namespace vfp
