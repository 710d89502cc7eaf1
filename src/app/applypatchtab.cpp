/*
 * Holds the two boxes of the patch-a-file tab and their browse buttons. Run reads both boxes,
 * sends folders and folder patches to the folder apply, and otherwise applies the patch to a
 * single file and reports where the result went. ToFields and FromFields copy the two box texts to
 * and from a FormFields record in their local encoding.
 */
#include "applypatchtab.h"

#include <QLineEdit>
#include <QPushButton>

#include "folderpatch.h"
#include "formdesign.h"
#include "helpers.h"

namespace vfp {

using tabtext::Local;

TApplyPatchTab::TApplyPatchTab(TFormDesign& design, TabOperations& operations)
    : TTabPage(FormTab::usepatchfile, "usepatchfile", operations) {
    // Both browse buttons are placed two pixels above their boxes, at y 28 and 88.
    filetopatched =
        design.editbox(this, "filetopatched", QStringLiteral("&File to patch:"), 30, 30, 738, 25);
    filetopatchbrowsebtn = design.browsebutton(this, "filetopatchbrowsebtn", 28);
    pfiled = design.editbox(this, "pfiled", QStringLiteral("&Patch file:"), 30, 90, 738, 25);
    pfilebrowsebtn = design.browsebutton(this, "pfilebrowsebtn", 88);
    connect(filetopatchbrowsebtn, &QPushButton::clicked, this,
            &TApplyPatchTab::filetopatchbrowsebtnClick);
    connect(pfilebrowsebtn, &QPushButton::clicked, this, &TApplyPatchTab::pfilebrowsebtnClick);
}

void TApplyPatchTab::filetopatchbrowsebtnClick() {
    operations_.Browse(filetopatchbrowsebtn, filetopatched, QStringLiteral("File to patch"),
                       tabtext::kAllFiles, true);
}

void TApplyPatchTab::pfilebrowsebtnClick() {
    operations_.Browse(pfilebrowsebtn, pfiled,
                       QStringLiteral("Patch file (containing the differences between two files)"),
                       tabtext::kPatchFiles);
}

void TApplyPatchTab::Run() {
    // Local converts the box text to the std::string form that the operations expect.
    const std::string target = Local(filetopatched->text()), patch = Local(pfiled->text());
    // A folder, or a folder patch: the folder apply says what is wrong in
    // its own words when the other is not its kind.
    if (DirectoryExists(target) || IsFolderPatch(patch)) {
        // The folder apply reports its own outcome, so this tab adds nothing after it.
        operations_.applyfolderpatch(target, patch);
        return;
    }
    std::string backupfname, producedfname;
    // The last argument is false, so this is a real apply and not a test-only run.
    if (!operations_.applypatchfile(target, patch, backupfname, producedfname, false))
        return;  // the operation has said why
    const std::string& lastnote = operations_.LastNote();
    // Any closing note from the operation is placed two line breaks below the main message, and
    // nothing is added when there is none.
    const QString note = lastnote.empty() ? QString() : "\r\r" + Local(lastnote);
    // A backup name means the file to patch was replaced in place; without one, the result was
    // written as a separate file under producedfname.
    if (!backupfname.empty())
        operations_.Outcome(QStringLiteral("File has been successfully patched."),
                            QStringLiteral("The original file was backed up as:\r\r") +
                                Local(backupfname) + note);
    else
        operations_.Outcome(QStringLiteral("Patched file has been successfully produced:"),
                            Local(producedfname) + note);
}

void TApplyPatchTab::ToFields(FormFields& form) const {
    form.filetopatched = Local(filetopatched->text());
    form.pfiled = Local(pfiled->text());
}

void TApplyPatchTab::FromFields(const FormFields& form) {
    filetopatched->setText(Local(form.filetopatched));
    pfiled->setText(Local(form.pfiled));
}

}  // namespace vfp
