/*
 * Builds the about box afresh on each Execute from the four stored texts, parented to the widget
 * given at construction. The dialog lives on the stack and owns its labels, layout and button box,
 * so all of them are destroyed when Execute returns. The layout is sized from the enlarged name
 * font, which makes the spacing follow the font rather than fixed pixel counts.
 */
#include "aboutdialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "myforms.h"

namespace vfp {

TvtAboutDialog::TvtAboutDialog(QWidget* parent) : QObject(parent), owner_(parent) {}

void TvtAboutDialog::Execute() {
    QDialog box(owner_, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowCloseButtonHint);
    box.setObjectName(QStringLiteral("aboutbox"));
    box.setWindowTitle(title_);
    box.setModal(true);

    auto* name = new QLabel(programname_, &box);
    name->setObjectName(QStringLiteral("programname"));
    QFont big = name->font();
    big.setBold(true);
    // pixelSize() is -1 when the font was set in points, so such a font gets 18 px; a 12 px font
    // becomes 18 px.
    big.setPixelSize(qRound(big.pixelSize() > 0 ? big.pixelSize() * 1.5 : 18));
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);

    auto* version = new QLabel(version_, &box);
    version->setObjectName(QStringLiteral("version"));
    version->setAlignment(Qt::AlignCenter);

    auto* notice = new QLabel(notice_, &box);
    notice->setObjectName(QStringLiteral("notice"));
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    buttons->setCenterButtons(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);

    auto* layout = new QVBoxLayout(&box);
    // Taken after the bold, larger font is set, so every margin and gap scales with the name's
    // line height.
    const int gap = name->fontMetrics().height();
    layout->setContentsMargins(2 * gap, 2 * gap, 2 * gap, gap);
    layout->setSpacing(gap / 2);
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addSpacing(gap / 2);
    layout->addWidget(notice);
    layout->addSpacing(gap / 2);
    layout->addWidget(buttons);
    // Keeps word-wrapped notice text from shrinking the box narrower than the name plus some
    // margin.
    notice->setMinimumWidth(name->sizeHint().width() + 4 * gap);
    // Fixes the dialog at the layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Above a help window that stays on top, and inside the work area.
    KeepAboveProgram(&box);
    FitOnEveryShow(&box);
    // Blocks until OK or the close button ends the dialog.
    box.exec();
}

}  // namespace vfp
