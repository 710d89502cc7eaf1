/*
 * Keeps each text box's earlier entries in a QStringListModel behind the box's own QCompleter,
 * which SetHistory creates on its first call together with a trailing arrow action and an Alt+Down
 * shortcut that open the whole list. History reads that list back, Remember moves the box's text
 * to the front and trims the list, and SetHistory stores it and shows the arrow only while there
 * are entries. ClickThrough watches the completer's popup so that a left press outside it also
 * clicks the push button under the pointer.
 */
#include "rememberedentries.h"

#include <QAbstractItemView>
#include <QAction>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QCompleter>
#include <QLineEdit>
#include <QShortcut>
#include <QStringListModel>
#include <QStyle>

namespace vfp {

namespace {

// The list closes at a press outside it and keeps that press to itself; a
// press on a push button (the main button, a Browse button) is the user's
// next step, so the button is clicked as well.
class ClickThrough : public QObject {
public:
    using QObject::QObject;

protected:
    // Every path returns false, so the popup still receives the press and closes as usual; the
    // filter only adds a click.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress) return false;
        const auto* press = static_cast<QMouseEvent*>(event);
        auto* popup = static_cast<QWidget*>(watched);
        const QPoint at = press->globalPosition().toPoint();
        if (press->button() != Qt::LeftButton || popup->rect().contains(popup->mapFromGlobal(at)))
            return false;
        // The buttons of the window whose box the list belongs to.
        const auto* completer = static_cast<QCompleter*>(parent());
        QWidget* box = completer->widget();
        QPushButton* button = nullptr;
        if (box)
            for (QPushButton* b : box->window()->findChildren<QPushButton*>())
                if (b->isVisible() && b->rect().contains(b->mapFromGlobal(at))) button = b;
        if (button && button->isEnabled())
            QTimer::singleShot(0, button, [button] { button->click(); });
        return false;
    }
};

}  // namespace

QStringList History(const QLineEdit* box) {
    const QCompleter* c = box ? box->completer() : nullptr;
    // A box without a completer, or with one whose model is not a string list, yields an empty
    // list.
    const auto* model = c ? qobject_cast<const QStringListModel*>(c->model()) : nullptr;
    return model ? model->stringList() : QStringList();
}

void SetHistory(QLineEdit* box, const QStringList& entries) {
    QCompleter* c = box->completer();
    // The arrow action is found again by this name on later calls.
    const QString actionname = box->objectName() + QStringLiteral("history");
    if (!c) {
        c = new QCompleter(new QStringListModel(box), box);
        c->setCaseSensitivity(Qt::CaseSensitive);
        c->setCompletionMode(QCompleter::PopupCompletion);
        box->setCompleter(c);
        c->popup()->installEventFilter(new ClickThrough(c));
        QAction* open = box->addAction(box->style()->standardIcon(QStyle::SP_ArrowDown),
                                       QLineEdit::TrailingPosition);
        open->setObjectName(actionname);
        open->setToolTip(QStringLiteral("Earlier entries (Alt+Down)"));
        open->setVisible(false);
        QObject::connect(open, &QAction::triggered, box, [c] {
            // An empty prefix makes the popup list every entry, not just those matching the typed
            // text.
            c->setCompletionPrefix(QString());
            c->complete();
        });
        auto* key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Down), box);
        // Alt+Down acts only while this box has the focus.
        key->setContext(Qt::WidgetShortcut);
        QObject::connect(key, &QShortcut::activated, open, &QAction::trigger);
    }
    static_cast<QStringListModel*>(c->model())->setStringList(entries);
    for (QAction* a : box->actions())
        if (a->objectName() == actionname) a->setVisible(!entries.isEmpty());
}

void Remember(QLineEdit* box) {
    const QString text = box->text();
    if (text.isEmpty()) return;
    QStringList entries = History(box);
    // Duplicates go, then the text leads: [a, b, c] with text b becomes [b, a, c]; an eleventh
    // entry drops the oldest.
    entries.removeAll(text);
    entries.prepend(text);
    while (entries.size() > kRememberedEntries) entries.removeLast();
    SetHistory(box, entries);
}

}  // namespace vfp
