#include "debugtab.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "formdesign.h"

namespace vfp {

using tabtext::Local;

namespace {
// The largest self-test file the tab offers, in KiB: patch creation refuses
// files of 2,147,483,647 bytes or more, and so does velpatch's selftest
// --size.
constexpr int kMaxSelfTestKb = 2147483647 / 1024;
}  // namespace

TDebugTab::TDebugTab(TFormDesign& design, TabOperations& operations)
    : TTabPage(FormTab::debug, "debug", operations) {
    auto* intro = new QLabel(
        QStringLiteral("Randomly generate a file, randomly make modifications to a copy of it, "
                       "create a patch using the new file, and then test the patch."),
        this);
    QFont italic = intro->font();
    italic.setItalic(true);
    intro->setFont(italic);
    intro->setWordWrap(true);
    design.place(intro, 30, 8, 810, 36);
    design.follow(intro, TFormDesign::Wider);

    workingfoldered = design.editbox(this, "workingfoldered", QStringLiteral("&Working folder:"),
                                     30, 69, 738, 25);
    workingfoldered->setText(Local(DefaultSelfTestFolder()));

    design.label(this, QStringLiteral("File size (kb):"), 30, 108);
    sizespined = design.spinedit(this, "sizespined", 30, 127, 140, 0, kMaxSelfTestKb, 3000);
    design.label(this, QStringLiteral("(use 64 bit version for sizes > 30 mb)"), 178, 131);
    design.label(this, QStringLiteral("Number of changes to make:"), 30, 162);
    changesspined = design.spinedit(this, "changesspined", 30, 181, 140, 0, 10000, 50);
    design.label(this, QStringLiteral("Max length of changes (bytes):"), 270, 162);
    lenspined = design.spinedit(this, "lenspined", 270, 181, 140, 0, 1000000, 500);
}

void TDebugTab::Run() {
    SelfTestInputs in;
    in.workingfolder = Local(workingfoldered->text());
    in.sizekb = sizespined->value();
    in.changes = changesspined->value();
    in.maxlen = lenspined->value();
    const SelfTestResult result = operations_.RunSelfTest(in);
    // Creating the patch clears the log, so the private folder the test may
    // have made in a shared one is named again at the end, where it is seen.
    if (!result.folder.empty() && result.folder != in.workingfolder)
        operations_.OperationHost().logline("Self-test files are in: " + result.folder);
}

}  // namespace vfp
