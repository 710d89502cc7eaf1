#include "createpatchtab.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "file.h"
#include "formdesign.h"
#include "helpers.h"
#include "rememberedentries.h"

namespace vfp {

using tabtext::Local;

TCreatePatchTab::TCreatePatchTab(TFormDesign& design, TabOperations& operations)
    : TTabPage(FormTab::createpatch, "createpatch", operations) {
    origfileed =
        design.editbox(this, "origfileed", QStringLiteral("&Original File:"), 30, 30, 738, 25);
    browseorigbtn = design.browsebutton(this, "browseorigbtn", 28);
    newfileed = design.editbox(this, "newfileed", QStringLiteral("&New file:"), 30, 90, 738, 25);
    browsenewbtn = design.browsebutton(this, "browsenewbtn", 88);
    patchfileed =
        design.editbox(this, "patchfileed", QStringLiteral("&Patch file:"), 30, 150, 738, 25);
    browsepatchbtn = design.browsebutton(this, "browsepatchbtn", 148);
    // Format 2 is the default; format 1 for those who exchange patches with
    // older versions.
    format1cb = design.checkbox(this, "format1cb",
                                QStringLiteral("&Compatible patch (format 1, larger)"), 30, 179,
                                false,
                                QStringLiteral("A patch that older versions can apply; usually "
                                               "much larger"));
    connect(browseorigbtn, &QPushButton::clicked, this, &TCreatePatchTab::browseorigbtnClick);
    connect(browsenewbtn, &QPushButton::clicked, this, &TCreatePatchTab::browsenewbtnClick);
    connect(browsepatchbtn, &QPushButton::clicked, this, &TCreatePatchTab::browsepatchbtnClick);
    connect(origfileed, &QLineEdit::textChanged, this, &TCreatePatchTab::pairChanged);
    connect(newfileed, &QLineEdit::textChanged, this, &TCreatePatchTab::pairChanged);
    // Whatever else changes the patch box (typing, Browse, a drop, the
    // command line) makes the name the user's.
    connect(patchfileed, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text != filledname_) filledname_.clear();
    });
}

void TCreatePatchTab::fillPatchName(const QString& name) {
    filledname_ = name;
    patchfileed->setText(name);
}

void TCreatePatchTab::pairChanged() {
    if (filledname_.isEmpty() || patchfileed->text() != filledname_) return;
    fillPatchName(QString());
}

void TCreatePatchTab::SettingsLoaded() { filledname_ = patchfileed->text(); }

std::vector<QLineEdit*> TCreatePatchTab::Boxes() const {
    return {origfileed, newfileed, patchfileed};
}

std::vector<QLineEdit*> TCreatePatchTab::FileBoxes() const { return Boxes(); }

CreatePatchOptions TCreatePatchTab::Options() const {
    CreatePatchOptions options;
    options.format = format1cb->isChecked() ? 1 : 2;
    return options;
}

void TCreatePatchTab::browseorigbtnClick() {
    operations_.Browse(browseorigbtn, origfileed, QStringLiteral("Original (unmodified) file"),
                       tabtext::kAllFiles, true);
}

void TCreatePatchTab::browsenewbtnClick() {
    operations_.Browse(browsenewbtn, newfileed, QStringLiteral("New (modified) file"),
                       tabtext::kAllFiles, true);
}

void TCreatePatchTab::browsepatchbtnClick() {
    operations_.Browse(browsepatchbtn, patchfileed,
                       QStringLiteral("Patch file (to contain differences between two files)"),
                       tabtext::kPatchFiles);
}

void TCreatePatchTab::Run() {
    Host& host = operations_.OperationHost();
    host.ClearLog();
    const std::string orig = Local(origfileed->text()), fresh = Local(newfileed->text());
    const bool origdir = DirectoryExists(orig), newdir = DirectoryExists(fresh);
    if (origdir != newdir) {
        // Which is which: a typo in one box looks like a file that is not there.
        const auto what = [](const std::string& name, bool dir) {
            return Local(name) + (dir ? QStringLiteral(" is a folder.")
                                      : QStringLiteral(" is not a folder."));
        };
        operations_.Outcome(
            QStringLiteral("The original and the new must be two files or two folders."),
            QStringLiteral("Original: ") + what(orig, origdir) + QStringLiteral("\rNew: ") +
                what(fresh, newdir));
        return;
    }
    const std::string written =
        origdir ? operations_.CreateAndTestFolderPatch(orig, fresh, Local(patchfileed->text()))
                : operations_.CreateAndTestPatch(orig, fresh, Local(patchfileed->text()),
                                                 Options());
    // The box names the patch written, the default one included.
    // Only a patch that is there: a stopped test removes its patch.
    if (!written.empty() && NameTaken(written)) {
        // The operation starts with a clear log: the name goes last.
        host.logline("Patch file: " + written);
        // A name the user gave stays the user's.
        if (patchfileed->text() != Local(written)) fillPatchName(Local(written));
        Remember(patchfileed);
    }
}

void TCreatePatchTab::ToFields(FormFields& form) const {
    form.origfileed = Local(origfileed->text());
    form.newfileed = Local(newfileed->text());
    form.patchfileed = Local(patchfileed->text());
    form.format1cb = format1cb->isChecked();
}

void TCreatePatchTab::FromFields(const FormFields& form) {
    origfileed->setText(Local(form.origfileed));
    newfileed->setText(Local(form.newfileed));
    patchfileed->setText(Local(form.patchfileed));
    format1cb->setChecked(form.format1cb);
}

std::string ResolvePatchName(const std::string& origfname, const std::string& typed) {
    // A typed name is the core's to check (and to ask about when it exists).
    if (!TrimControl(typed).empty() || origfname.empty()) return {};
    // Named here so that the user is told where the patch went. Should one
    // appear meanwhile, the core asks before it is overwritten.
    const std::string first = PatchFileName(origfname, typed);
    const std::string folder = ExtractFilePath(first);
    std::string name = first;
    for (int n = 1; NameTaken(name); ++n) {
        if (n >= kMaxNameCounter) return {};
        name = JoinPath(folder, "generatedpatchfile" + ZeroPad(n, 4) + ".patch");
    }
    return name;
}

}  // namespace vfp
