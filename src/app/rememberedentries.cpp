#include "rememberedentries.h"

#include <QAction>
#include <QCompleter>
#include <QLineEdit>
#include <QShortcut>
#include <QStringListModel>
#include <QStyle>

namespace vfp {

QStringList History(const QLineEdit* box) {
    const QCompleter* c = box ? box->completer() : nullptr;
    const auto* model = c ? qobject_cast<const QStringListModel*>(c->model()) : nullptr;
    return model ? model->stringList() : QStringList();
}

void SetHistory(QLineEdit* box, const QStringList& entries) {
    QCompleter* c = box->completer();
    const QString actionname = box->objectName() + QStringLiteral("history");
    if (!c) {
        c = new QCompleter(new QStringListModel(box), box);
        c->setCaseSensitivity(Qt::CaseSensitive);
        c->setCompletionMode(QCompleter::PopupCompletion);
        box->setCompleter(c);
        QAction* open = box->addAction(box->style()->standardIcon(QStyle::SP_ArrowDown),
                                       QLineEdit::TrailingPosition);
        open->setObjectName(actionname);
        open->setToolTip(QStringLiteral("Earlier entries (Alt+Down)"));
        open->setVisible(false);
        QObject::connect(open, &QAction::triggered, box, [c] {
            c->setCompletionPrefix(QString());
            c->complete();
        });
        auto* key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Down), box);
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
    entries.removeAll(text);
    entries.prepend(text);
    while (entries.size() > kRememberedEntries) entries.removeLast();
    SetHistory(box, entries);
}

}  // namespace vfp
