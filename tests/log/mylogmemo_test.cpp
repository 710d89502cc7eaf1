/*
 * Exercises TMyLogMemo as a real Qt widget: its read-only text, how its own enabled state gates
 * logging, scrolling to the newest line, and the find dialog with its Ctrl+F and F3 actions. A
 * QApplication is ensured once for the suite before any widget is made. Dialogs the memo raises
 * during a search go to a ScopedDialogHandler, whose return value is the answer, so no test waits
 * on a modal box.
 */
#include "mylogmemo.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <gtest/gtest.h>
#include <vector>

#include "mydialogs.h"
#include "qt_app.h"

namespace vfp {
namespace {

class LogMemoWidgetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::EnsureQApplication();
    }
};

TEST_F(LogMemoWidgetTest, ReadOnlyLinesKeptAndCleared) {
    TMyLogMemo memo;
    EXPECT_TRUE(memo.isReadOnly());
    EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    memo.SetLineNumbers(true);
    memo.Log("");  // an empty first line must stay a line of its own
    memo.Log(std::string("first"));
    memo.Log("size", 42);
    // toPlainText separates lines with a single newline character.
    EXPECT_EQ(memo.toPlainText(), "   1: \n   2: first\n   3: size = 42");

    // Clear also restarts the numbering, so the next line is number 1 again.
    memo.Clear();
    EXPECT_TRUE(memo.toPlainText().isEmpty());
    memo.Log("again");
    EXPECT_EQ(memo.toPlainText(), "   1: again");
}

TEST_F(LogMemoWidgetTest, OwnDisabledStateCountsNotTheParents) {
    QWidget parent;
    auto* memo = new TMyLogMemo(&parent);
    memo->SetLineOfCharsWidth(4);
    // Only the memo's own enabled flag counts: "while busy" gets through under a disabled parent,
    // while a disabled memo drops ordinary text but still writes the four-character rule.
    parent.setEnabled(false);
    memo->Log("while busy");
    parent.setEnabled(true);
    memo->setEnabled(false);
    memo->Log("ignored");
    memo->Log("*");
    EXPECT_EQ(memo->toPlainText(), "while busy\n****");
}

TEST_F(LogMemoWidgetTest, NewestLineScrolledIntoView) {
    TMyLogMemo memo;
    memo.resize(300, 100);
    memo.show();
    // 200 lines overflow a 100-pixel-high view, so the bar has a range; events are then processed
    // so the layout settles before the bar is read.
    for (int i = 0; i < 200; ++i) memo.Log("line " + std::to_string(i));
    QApplication::processEvents();
    QScrollBar* bar = memo.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LogMemoWidgetTest, FindDialogSelectsPastMultiByteTextAndAsksAtTheEnd) {
    TMyLogMemo memo;
    memo.Log("été second");
    memo.Log("second");
    memo.Find();
    QDialog* dialog = memo.FindDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    auto* edit = dialog->findChild<QLineEdit*>();
    QPushButton* next = nullptr;
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->text() == "&Find Next") next = b;
    ASSERT_TRUE(edit && next);

    std::vector<DialogRequest> seen;
    // Returning false answers no to the wrap question, which closes the find dialog.
    ScopedDialogHandler handler([&seen](const DialogRequest& r) {
        seen.push_back(r);
        return false;
    });
    edit->setText("SECOND");
    next->click();
    // Matching ignores case here, and positions count characters rather than bytes: "été " is four
    // characters, so "second" starts at 4.
    EXPECT_EQ(memo.textCursor().selectionStart(), 4);
    EXPECT_EQ(memo.textCursor().selectedText(), "second");
    next->click();
    // "été second" is 10 characters, plus 1 for the break, giving 11.
    EXPECT_EQ(memo.textCursor().selectionStart(), 11);  // one character per line break here
    EXPECT_EQ(memo.textCursor().selectedText(), "second");
    EXPECT_TRUE(seen.empty());

    next->click();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, DialogRequest::Kind::Verify);
    EXPECT_EQ(seen[0].title, "There are no further occurrences of \"SECOND\".");
    EXPECT_FALSE(dialog->isVisible());
}

// The find dialog moves off the line it found, wherever it stood.
TEST_F(LogMemoWidgetTest, FindDialogNeverCoversTheLineItFound) {
    TMyLogMemo memo;
    memo.resize(600, 400);
    memo.move(100, 100);
    memo.show();
    for (int i = 0; i < 30; ++i) memo.Log(i == 12 ? std::string("needle here") : "hay " + std::to_string(i));
    memo.Find();
    QDialog* dialog = memo.FindDialog();
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>()->setText("needle");
    // After the one match, searching on starts again from the top.
    ScopedDialogHandler again([](const DialogRequest&) { return true; });
    // For each dialog position the cursor goes back to the start and a search runs again; the
    // found line, mapped to global coordinates across the full viewport width, must not meet the
    // dialog's frame.
    for (int y : {150, 250, 350}) {
        memo.moveCursor(QTextCursor::Start);
        dialog->move(150, y);
        memo.FindNextAction()->trigger();
        ASSERT_EQ(memo.textCursor().selectedText(), "needle");
        const QRect caret = memo.cursorRect();
        const QRect line(memo.viewport()->mapToGlobal(QPoint(0, caret.top())),
                         QSize(memo.viewport()->width(), caret.height()));
        EXPECT_FALSE(dialog->frameGeometry().intersects(line)) << y;
    }
}

TEST_F(LogMemoWidgetTest, CtrlFAndTheContextMenuOpenTheFindDialogAndF3FindsNext) {
    TMyLogMemo memo;
    memo.Log("alpha");
    memo.Log("beta alpha");
    EXPECT_EQ(memo.FindAction()->shortcut(), QKeySequence(QKeySequence::Find));
    EXPECT_EQ(memo.FindNextAction()->shortcut(), QKeySequence(Qt::Key_F3));

    QMenu* menu = memo.CreateContextMenu();
    QStringList entries;
    for (QAction* a : menu->actions()) entries << a->text();
    delete menu;
    EXPECT_TRUE(entries.contains("&Find\u2026")) << entries.join(", ").toStdString();

    // F3 before anything was searched for opens the dialog, as Ctrl+F does.
    memo.FindNextAction()->trigger();
    ASSERT_NE(memo.FindDialog(), nullptr);
    EXPECT_TRUE(memo.FindDialog()->isVisible());
    memo.FindDialog()->close();
    memo.FindAction()->trigger();
    EXPECT_TRUE(memo.FindDialog()->isVisible());

    memo.FindDialog()->findChild<QLineEdit*>()->setText("alpha");
    memo.FindNextAction()->trigger();
    EXPECT_EQ(memo.textCursor().selectionStart(), 0);
    memo.FindNextAction()->trigger();
    // "alpha\n" is 6 characters and "beta " is 5, so the second match starts at 11.
    EXPECT_EQ(memo.textCursor().selectionStart(), 11);

    // Switched off while the window runs an operation.
    memo.SetFindEnabled(false);
    EXPECT_FALSE(memo.FindAction()->isEnabled());
    EXPECT_FALSE(memo.FindNextAction()->isEnabled());
    EXPECT_FALSE(memo.FindDialog()->isEnabled());
}

}  // namespace
}  // namespace vfp
