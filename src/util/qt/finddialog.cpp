/*
 * Builds the find box's widgets and layout, forwards each Find Next click to OnFind, and reads the
 * user's choices back. The options bits only hide the whole-word box and the direction group. The
 * getters then report a hidden choice as off or as down, so callers need not track which options
 * were offered.
 */
#include "finddialog.h"

#include "myforms.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vfp {

TFindDialog::TFindDialog(QWidget* parent, int options) : QDialog(parent, Qt::Dialog) {
    setWindowTitle(QStringLiteral("Find"));
    setModal(false);

    auto* label = new QLabel(QStringLiteral("Fi&nd what:"), this);
    findtexted_ = new QLineEdit(this);
    label->setBuddy(findtexted_);
    wholewordcb_ = new QCheckBox(QStringLiteral("Match &whole word only"), this);
    // A bit test decides visibility: with options 2 (DirectionOption), 2 & 1 is 0, so the
    // whole-word box is hidden and the direction group is shown.
    wholewordcb_->setVisible(options & WholeWordOption);
    matchcasecb_ = new QCheckBox(QStringLiteral("Match &case"), this);
    direction_ = new QGroupBox(QStringLiteral("Direction"), this);
    uprb_ = new QRadioButton(QStringLiteral("&Up"), direction_);
    auto* downrb = new QRadioButton(QStringLiteral("&Down"), direction_);
    // Down starts checked, so SearchDown is true until the user picks Up.
    downrb->setChecked(true);
    auto* dirlayout = new QHBoxLayout(direction_);
    dirlayout->addWidget(uprb_);
    dirlayout->addWidget(downrb);
    direction_->setVisible(options & DirectionOption);

    findnext_ = new QPushButton(QStringLiteral("&Find Next"), this);
    findnext_->setDefault(true);
    // The text field starts empty, so the button starts disabled; the textChanged connection below
    // enables it once text is typed.
    findnext_->setEnabled(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(findtexted_, &QLineEdit::textChanged, findnext_,
            [this](const QString& t) { findnext_->setEnabled(!t.isEmpty()); });
    connect(findnext_, &QPushButton::clicked, this, [this] {
        if (OnFind) OnFind();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(findtexted_, 1);
    auto* checks = new QVBoxLayout;
    checks->addWidget(wholewordcb_);
    checks->addWidget(matchcasecb_);
    auto* choices = new QHBoxLayout;
    choices->addLayout(checks);
    choices->addWidget(direction_);
    auto* fields = new QVBoxLayout;
    fields->addLayout(row);
    fields->addLayout(choices);
    fields->addStretch();
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(findnext_);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* all = new QHBoxLayout(this);
    // As large as what it shows: the choices not offered leave no gap.
    all->setSizeConstraint(QLayout::SetFixedSize);
    all->addLayout(fields, 1);
    all->addLayout(buttons);
}

void TFindDialog::setVisible(bool visible) {
    // Only a change from hidden to shown runs the placing calls, so showing an already visible box
    // does not place it again.
    if (visible && !isVisible()) {
        KeepAboveProgram(this);
        FitOnEveryShow(this);
    }
    QDialog::setVisible(visible);
}

QString TFindDialog::FindText() const { return findtexted_->text(); }
void TFindDialog::SetFindText(const QString& text) { findtexted_->setText(text); }
// isHidden, not isVisible: a child of a box not yet shown is never visible, but it is hidden only
// when setVisible(false) ran on it.
bool TFindDialog::WholeWord() const { return !wholewordcb_->isHidden() && wholewordcb_->isChecked(); }
void TFindDialog::SetWholeWord(bool on) { wholewordcb_->setChecked(on); }
bool TFindDialog::MatchCase() const { return matchcasecb_->isChecked(); }
void TFindDialog::SetMatchCase(bool on) { matchcasecb_->setChecked(on); }
// A hidden direction group counts as down, whatever the Up button holds.
bool TFindDialog::SearchDown() const { return direction_->isHidden() || !uprb_->isChecked(); }

}  // namespace vfp
