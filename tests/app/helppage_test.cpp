#include "helppage.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <gtest/gtest.h>

#include "helpdisplay.h"
#include "mydialogs.h"
#include "qt_app.h"
#include "temp_dir.h"
#include "unit1.h"
#include "vthelpdialog.h"

namespace vfp {
namespace {

class HelpPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::EnsureQApplication();
        // What the window remembers goes to a folder of the test's own.
        static test::TempDir settingsdir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(settingsdir.path()));
    }
    void SetUp() override { AppSettings()->clear(); }
    void TearDown() override {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Any message would be a fault here.
    int messages = 0;
    ScopedDialogHandler dialogs{[this](const DialogRequest&) {
        ++messages;
        return false;
    }};
};

TEST_F(HelpPageTest, HelpButtonShowsThePageWithItsEntries) {
    TForm1 form({"velfilepatcher"});
    form.helpbtn->click();
    Thelpdialog* help = form.vtHelpDialog1->HelpDialog;
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->windowTitle(), "Veltor's File Patcher Help");

    QStringList labels;
    for (int i = 0; i < help->contentslb->count(); ++i) labels << help->contentslb->item(i)->text();
    EXPECT_EQ(labels, (QStringList{"Top", "Overview", "Usage", " - Find and replace",
                                   " - Create and test a patch file", " - Apply a patch file",
                                   " - Working with the window", " - Patch formats and velpatch",
                                   " - Command line parameters", "Disclaimer", "Contact",
                                   "Change log"}));
    EXPECT_EQ(messages, 0);
}

TEST_F(HelpPageTest, ChangeLogEntryAndLinkReachTheSameHeading) {
    TForm1 form({"velfilepatcher"});
    form.helpbtnClick();
    Thelpdialog* help = form.vtHelpDialog1->HelpDialog;
    ASSERT_NE(help, nullptr);
    const THelpDisplay& display = *help->HelpDisplay;
    std::int32_t entry = -1, anchor = -1;
    for (const auto& [label, position] : display.Contents())
        if (label == "Change log") entry = position;
    for (const TURLEntry& e : display.URLs())
        if (e.text == "changelog") anchor = e.rec.start;
    ASSERT_GE(entry, 0);
    EXPECT_EQ(anchor, entry);
    EXPECT_TRUE(help->JumpToContentItem(QStringLiteral("change log")));
}

TEST_F(HelpPageTest, SecondPressKeepsTheOpenWindowAndItsPlace) {
    TForm1 form({"velfilepatcher"});
    form.helpbtnClick();
    Thelpdialog* help = form.vtHelpDialog1->HelpDialog;
    ASSERT_NE(help, nullptr);
    help->JumpToContentItem(QStringLiteral("Contact"));
    const int row = help->contentslb->currentRow();
    form.helpbtnClick();
    EXPECT_EQ(form.vtHelpDialog1->HelpDialog, help);
    EXPECT_EQ(help->contentslb->currentRow(), row);  // not reloaded

    help->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form.vtHelpDialog1->HelpDialogCreated());
    form.helpbtnClick();  // a new window with the page again
    ASSERT_TRUE(form.vtHelpDialog1->HelpDialogCreated());
    EXPECT_EQ(form.vtHelpDialog1->HelpDialog->contentslb->count(), 12);
}

// What a user looks for on the page: how to apply, how to stop, the keys,
// the formats and every velpatch command.
TEST_F(HelpPageTest, PageDescribesTheWindowTheFormatsAndEveryVelpatchCommand) {
    const QString page = ProgramHelpPage();
    for (const char* text :
         {"Fill in \"File to patch\"", "Stop", "Esc", "F1", "Ctrl+F", "F3", "Drag and drop",
          "last ten entries", "Format 2", "Format 1", "Compatible patch (format 1, larger)",
          "-format1", "velpatch create", "velpatch apply", "velpatch replace", "velpatch info",
          "velpatch selftest", " v1.32: "})
        EXPECT_TRUE(page.contains(QLatin1String(text))) << text;
}

}  // namespace
}  // namespace vfp
