/*
 * Tests the help window that the main window opens: its contents list, a contents entry and a link
 * that reach the same heading, reuse of an open window, the words on the page, how command lines
 * wrap and copy, and the width of the contents list at the window's least size. Each test builds a
 * main window, presses Help and reaches the dialog through vtHelpDialog1. Settings go to a private
 * temporary folder and are cleared before each test, and every message is counted instead of
 * shown, so any message fails a test.
 */
#include "helppage.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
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
    // Runs once per suite: a QApplication must exist before any widget, and the settings path must
    // be set before any settings object reads it.
    static void SetUpTestSuite() {
        test::EnsureQApplication();
        // What the window remembers goes to a folder of the test's own.
        static test::TempDir settingsdir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(settingsdir.path()));
    }
    // Each test starts from empty settings, so a help place or entry remembered by one test cannot
    // change another.
    void SetUp() override { AppSettings()->clear(); }
    void TearDown() override {
        // Posted events run and deferred deletes are delivered, so windows closed during a test
        // are really gone before the next one starts.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Any message would be a fault here.
    int messages = 0;
    // Installed for the lifetime of each test; returning false gives No to any question while the
    // count records it.
    ScopedDialogHandler dialogs{[this](const DialogRequest&) {
        ++messages;
        return false;
    }};
};

TEST_F(HelpPageTest, HelpButtonShowsThePageWithItsEntries) {
    TForm1 form({"velfilepatcher"});
    // Clicks the button itself, as a user would; the other tests call helpbtnClick directly.
    form.helpbtn->click();
    Thelpdialog* help = form.vtHelpDialog1->HelpDialog;
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->windowTitle(), "Veltor's File Patcher Help");

    QStringList labels;
    // Collects the list's labels in order, so both order and indentation are compared.
    for (int i = 0; i < help->contentslb->count(); ++i) labels << help->contentslb->item(i)->text();
    // Entries beginning with " - " are sub-entries under Usage; twelve labels in all, the count
    // checked again after a reopen.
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
    // -1 marks "not found", so the checks below fail when either the entry or the link is missing.
    std::int32_t entry = -1, anchor = -1;
    for (const auto& [label, position] : display.Contents())
        if (label == "Change log") entry = position;
    for (const TURLEntry& e : display.URLs())
        if (e.text == "changelog") anchor = e.rec.start;
    ASSERT_GE(entry, 0);
    EXPECT_EQ(anchor, entry);
    // Lower-case words still find the entry labelled "Change log".
    EXPECT_TRUE(help->JumpToContentItem(QStringLiteral("change log")));
}

TEST_F(HelpPageTest, SecondPressKeepsTheOpenWindowAndItsPlace) {
    TForm1 form({"velfilepatcher"});
    form.helpbtnClick();
    Thelpdialog* help = form.vtHelpDialog1->HelpDialog;
    ASSERT_NE(help, nullptr);
    help->JumpToContentItem(QStringLiteral("Contact"));
    // The row the jump selected; a reload of the page would reset it.
    const int row = help->contentslb->currentRow();
    form.helpbtnClick();
    EXPECT_EQ(form.vtHelpDialog1->HelpDialog, help);
    EXPECT_EQ(help->contentslb->currentRow(), row);  // not reloaded

    help->close();
    // Delivers the deferred delete, so the closed window is destroyed before HelpDialogCreated is
    // asked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form.vtHelpDialog1->HelpDialogCreated());
    form.helpbtnClick();  // a new window with the page again
    ASSERT_TRUE(form.vtHelpDialog1->HelpDialogCreated());
    // The new window has the whole page again: the same twelve entries.
    EXPECT_EQ(form.vtHelpDialog1->HelpDialog->contentslb->count(), 12);
}

// What a user looks for on the page: how to apply, how to stop, the keys,
// the formats and every velpatch command.
TEST_F(HelpPageTest, PageDescribesTheWindowTheFormatsAndEveryVelpatchCommand) {
    // Checks only the page text, without building any window.
    const QString page = ProgramHelpPage();
    for (const char* text :
         {"Fill in \"File to patch\"", "Stop", "Esc", "F1", "Ctrl+F", "F3", "Drag and drop",
          "last ten entries", "Format 2", "Format 1", "Compatible patch (format 1, larger)",
          "-format1", "velpatch create", "velpatch apply", "velpatch replace", "velpatch info",
          "velpatch selftest", " v1.32: ", "Yes applies the patch at once", "Alt+Left"})
        EXPECT_TRUE(page.contains(QLatin1String(text))) << text;
}


// A command line copied from the page works: preformatted lines never wrap,
// running text never breaks a line inside a switch, and what is copied or
// searched for has plain hyphens.
TEST_F(HelpPageTest, CommandLinesStayWholeAtAnyWidth) {
    TForm1 form({"velfilepatcher"});
    form.helpbtnClick();
    Thelpdialog* help = form.vtHelpDialog1->HelpDialog;
    ASSERT_NE(help, nullptr);
    // The least size is the narrowest page, where wrapping is most likely.
    help->resize(help->minimumSize());
    // Lets the resize and the relayout it causes run before the layout is read.
    QCoreApplication::processEvents();
    THelpDisplay& display = *help->HelpDisplay;
    const QString example = QStringLiteral(
        "velfilepatcher -replaceall -file \"testfile.txt\" -search \"one\" -replacewith \"two\"");
    int preformatted = 0, running = 0;
    for (QTextBlock block = display.document()->begin(); block.isValid(); block = block.next()) {
        // Asking for the block's bounding rectangle makes the document layout lay that block out,
        // so block.layout() has lines to inspect.
        display.document()->documentLayout()->blockBoundingRect(block);  // laid out now
        const QTextLayout* layout = block.layout();
        ASSERT_TRUE(layout);
        // Non-breakable (preformatted) blocks must each stay on one line. The example command
        // counts as found only after PlainHyphens turns its hyphens into plain ones.
        if (block.blockFormat().nonBreakableLines()) {
            EXPECT_EQ(layout->lineCount(), 1) << block.text().toStdString();
            if (PlainHyphens(block.text()) == example) ++preformatted;
            continue;
        }
        const QString text = block.text();
        // Visits every line break within the block: each line except the last.
        for (int i = 0; i + 1 < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int end = line.textStart() + line.textLength();
            // The last character of a line and the first of the next.
            const QChar last = text[end - 1], next = text[end];
            // A plain hyphen or kSwitchHyphen just before a letter at a break would mean a switch
            // such as -file was split across two lines.
            const bool hyphen = last == QLatin1Char('-') || last == kSwitchHyphen;
            EXPECT_FALSE(hyphen && next.isLetter())
                << "broken after \"" << text.mid(line.textStart(), line.textLength()).toStdString()
                << "\"";
            // Counts breaks in any block whose text contains "[-replacehex]" written with
            // kSwitchHyphen, so running > 0 means the usage line did wrap.
            if (text.contains(QStringLiteral("[-replacehex]").replace('-', kSwitchHyphen))) ++running;
        }
    }
    EXPECT_EQ(preformatted, 1);
    // The part of a long preformatted line beyond the page is reached
    // sideways.
    EXPECT_TRUE(display.horizontalScrollBar()->isVisible());
    // A maximum above 0 means there really is content wider than the view.
    EXPECT_GT(display.horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(running, 0);  // the usage line does wrap, between its switches

    const std::string usage = "[-searchhex] [-replacehex] [-nopatch]";
    // Text() shows the usage with plain hyphens, although the page writes its switches with
    // kSwitchHyphen.
    EXPECT_NE(display.Text().find(usage), std::string::npos);
    // Assuming the arguments are from-position 0, to -1 for the end, then two flags, FindText also
    // matches the plain-hyphen form.
    const std::int32_t at = display.FindText("-replacehex]", 0, -1, false, true);
    ASSERT_GE(at, 0);
    // "[-searchhex] [" is 14 characters, so at - 14 is the start of the usage, and the usage is 37
    // characters long; the selection covers exactly the whole usage.
    display.Select(at - 14, 37);
    display.copy();
    // The clipboard gets plain hyphens, so a copied command line runs as it is pasted.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), usage);
}

// At the window's least size no contents entry of the page is cut.
TEST_F(HelpPageTest, ContentsEntriesFitAtTheLeastSize) {
    TForm1 form({"velfilepatcher"});
    form.helpbtnClick();
    Thelpdialog* help = form.vtHelpDialog1->HelpDialog;
    ASSERT_NE(help, nullptr);
    // The least size is the narrowest case for the contents list.
    help->resize(help->minimumSize());
    QCoreApplication::processEvents();
    const QListWidget* list = help->contentslb;
    ASSERT_GT(list->count(), 0);
    // An entry fits when its left edge plus the width of its text is within the viewport's width.
    for (int i = 0; i < list->count(); ++i)
        EXPECT_LE(list->visualItemRect(list->item(i)).left() +
                      list->fontMetrics().horizontalAdvance(list->item(i)->text()),
                  list->viewport()->width())
            << list->item(i)->text().toStdString();
}

}  // namespace
}  // namespace vfp
