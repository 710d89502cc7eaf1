/*
 * Builds the find-and-replace tab's controls through the window's shared form design and moves
 * their contents between the widgets, the form fields record and the replace operation. The
 * constructor places a file box with its Browse button, two string boxes each paired with a hex
 * check box, and four option check boxes. Run reads every control at the moment it is called and
 * passes them to findandreplaceinfile, then reports the outcome. ToFields and FromFields copy the
 * same nine values in opposite directions, and RememberInputs feeds the text boxes into their
 * remembered history.
 */
#include "findreplacetab.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "formdesign.h"
#include "rememberedentries.h"
#include "replace.h"

namespace vfp {

using tabtext::Local;

TFindReplaceTab::TFindReplaceTab(TFormDesign& design, TabOperations& operations)
    : TTabPage(FormTab::findandreplace, "findandreplace", operations) {
    // One caption serves both hex check boxes, and one hint serves as their tooltip.
    const QString hexcaption = QStringLiteral("Hex bytes (eg, B64F)");
    const QString hexhint = QStringLiteral("e.g. 0A5B");
    // Width 738 is at least 700, so editbox makes this box follow the window as Wider; the
    // 271-wide string boxes below stay fixed.
    fnameed = design.editbox(this, "fnameed", QStringLiteral("&File name:"), 30, 30, 738, 25);
    // Top 28 puts the button level with the file box at top 30; browsebutton makes it follow the
    // window's right edge.
    browsebtn = design.browsebutton(this, "browsebtn", 28);
    targettexted =
        design.editbox(this, "targettexted", QStringLiteral("&String to replace:"), 30, 86, 271, 25);
    searchhexcb = design.checkbox(this, "searchhexcb", hexcaption, 308, 91, false, hexhint);
    replacewithed =
        design.editbox(this, "replacewithed", QStringLiteral("&Replace with:"), 30, 140, 271, 25);
    replacehexcb = design.checkbox(this, "replacehexcb", hexcaption, 308, 145, false, hexhint);
    dontpatchcb = design.checkbox(
        this, "dontpatchcb", QStringLiteral("Don't patch if file contains replacement string"),
        516, 79, false);
    // Replace all, Case sensitive and the size warning start ticked; the two hex boxes and Don't
    // patch start clear.
    replaceallcb = design.checkbox(this, "replaceallcb", QStringLiteral("Replace all"), 516, 103, true);
    casesensitivecb =
        design.checkbox(this, "casesensitivecb", QStringLiteral("Case sensitive"), 516, 126, true);
    warningcb = design.checkbox(this, "warningcb",
                                QStringLiteral("Warn if file size will be changed"), 516, 150, true);
    connect(browsebtn, &QPushButton::clicked, this, &TFindReplaceTab::browsebtnClick);
}

std::vector<QLineEdit*> TFindReplaceTab::Boxes() const {
    return {fnameed, targettexted, replacewithed};
}

void TFindReplaceTab::browsebtnClick() {
    operations_.Browse(browsebtn, fnameed, QStringLiteral("File in which to find and replace"),
                       tabtext::kAllFiles);
}

void TFindReplaceTab::RememberInputs() {
    Remember(fnameed);
    // Each string box is taken with its own hex box. With hex unticked, error stays empty and the
    // entry is always remembered; with hex ticked, an entry that HexToStr reports an error for is
    // left out of the history.
    for (auto [box, hex] : {std::pair{targettexted, searchhexcb}, std::pair{replacewithed, replacehexcb}}) {
        std::string error;
        if (hex->isChecked()) HexToStr(Local(box->text()), error);
        if (error.empty()) Remember(box);
    }
}

void TFindReplaceTab::Run() {
    // count starts at 0 and, after the call, is what ReplaceSuccessText reports when the returned
    // message is empty.
    std::int32_t count = 0;
    const std::string message = operations_.findandreplaceinfile(
        Local(targettexted->text()), Local(replacewithed->text()), Local(fnameed->text()), count,
        replaceallcb->isChecked(), dontpatchcb->isChecked(), casesensitivecb->isChecked(),
        searchhexcb->isChecked(), replacehexcb->isChecked(), warningcb->isChecked());
    // Either text is a headline of its own; what the user should know
    // beyond success (owner, other names) is its detail.
    operations_.Outcome(Local(message.empty() ? ReplaceSuccessText(count) : message),
                        message.empty() ? Local(operations_.LastNote()) : QString());
}

// ToFields and FromFields must name the same nine fields; a field added to one and not the other
// is lost on a round trip.
void TFindReplaceTab::ToFields(FormFields& form) const {
    form.fnameed = Local(fnameed->text());
    form.targettexted = Local(targettexted->text());
    form.replacewithed = Local(replacewithed->text());
    form.searchhexcb = searchhexcb->isChecked();
    form.replacehexcb = replacehexcb->isChecked();
    form.dontpatchcb = dontpatchcb->isChecked();
    form.replaceallcb = replaceallcb->isChecked();
    form.casesensitivecb = casesensitivecb->isChecked();
    form.warningcb = warningcb->isChecked();
}

void TFindReplaceTab::FromFields(const FormFields& form) {
    fnameed->setText(Local(form.fnameed));
    targettexted->setText(Local(form.targettexted));
    replacewithed->setText(Local(form.replacewithed));
    searchhexcb->setChecked(form.searchhexcb);
    replacehexcb->setChecked(form.replacehexcb);
    dontpatchcb->setChecked(form.dontpatchcb);
    replaceallcb->setChecked(form.replaceallcb);
    casesensitivecb->setChecked(form.casesensitivecb);
    warningcb->setChecked(form.warningcb);
}

}  // namespace vfp
