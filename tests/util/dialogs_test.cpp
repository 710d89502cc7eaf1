/*
 * Tests the dialog helpers in two ways. With a ScopedDialogHandler in place, ShowMessageDlg and
 * VerifyDlg hand a DialogRequest to the handler, whose return becomes the answer, so caption,
 * title, detail and joined text are checked without a window. Without one, a real QMessageBox
 * opens. A QTimer::singleShot(0) callback then inspects and closes it, since the timer fires only
 * once the box's own event loop runs. MessageLines, UseCalibriFont and TFindDialog are tested
 * directly.
 */
#include "mydialogs.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <vector>

#include "finddialog.h"
#include "fonts.h"
#include "qt_app.h"

namespace vfp {
namespace {

class DialogsTest : public ::testing::Test {
protected:
    // Runs once before the suite: it makes the one QApplication every widget needs and sets the
    // application title that messages use as their caption.
    static void SetUpTestSuite() {
        test::EnsureQApplication();
        SetApplicationTitle("Veltor's File Patcher");
    }
    std::vector<DialogRequest> seen;
    // The handler captures this, appends every request to seen, then returns the fixed answer.
    // Each test keeps it inside a local ScopedDialogHandler.
    DialogHandler Record(bool answer) {
        return [this, answer](const DialogRequest& r) {
            seen.push_back(r);
            return answer;
        };
    }
};

TEST_F(DialogsTest, MessageUsesApplicationTitleUnlessCaptionGiven) {
    ScopedDialogHandler h(Record(true));
    ShowMessageDlg("File not found.", "/x/y");
    ShowMessageDlg("Title only", "", "Own caption");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, DialogRequest::Kind::Message);
    EXPECT_EQ(seen[0].caption, "Veltor's File Patcher");
    EXPECT_EQ(seen[0].title, "File not found.");
    EXPECT_EQ(seen[0].detail, "/x/y");
    // Title and detail are joined by two carriage returns.
    EXPECT_EQ(seen[0].text, "File not found.\r\r/x/y");
    EXPECT_EQ(seen[1].caption, "Own caption");
    EXPECT_EQ(seen[1].text, "Title only");  // no trailing breaks without a detail
}

TEST_F(DialogsTest, TitleWithBreaksShownUnchanged) {
    ScopedDialogHandler h(Record(true));
    ShowMessageDlg("File successfully patched.\r\r1 replacement made.");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "File successfully patched.\r\r1 replacement made.");
}

TEST_F(DialogsTest, QuestionIsCaptionedVerifyAndReturnsTheAnswer) {
    {
        ScopedDialogHandler h(Record(true));
        EXPECT_TRUE(VerifyDlg("Patch file already exists.", "Are you sure you want to overwrite it?"));
    }
    {
        ScopedDialogHandler h(Record(false));
        EXPECT_FALSE(VerifyDlg("Q"));
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, DialogRequest::Kind::Verify);
    // Questions carry the fixed caption Verify, not the application title.
    EXPECT_EQ(seen[0].caption, "Verify");
    EXPECT_EQ(seen[0].text, "Patch file already exists.\r\rAre you sure you want to overwrite it?");
}

TEST_F(DialogsTest, RealQuestionClosedOtherThanYesIsNo) {
    // Close the real box as soon as it opens, by rejecting it.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->reject();
    });
    // Rejecting stands for any way of closing other than Yes, and VerifyDlg must answer false.
    EXPECT_FALSE(VerifyDlg("Are you sure?", "", false, true));
}

TEST_F(DialogsTest, RealQuestionAnsweredYes) {
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                EXPECT_EQ(box->windowTitle(), "Verify");
                box->button(QMessageBox::Yes)->click();
            }
    });
    EXPECT_TRUE(VerifyDlg("Are you sure?"));
}

// The real box, once it is open.
QMessageBox* OpenBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

TEST_F(DialogsTest, MessageLinesBreakLongPathsAtSlashesOnly) {
    const QString path80 = "/srv/data/" + QString(70, 'a');
    const QString longpath =
        "/home/user-name/projects/game-data-1.0/levels/" + QString(40, 'x') + "/level-one.dat";
    struct Row {
        QString in;
        QString out;
    };
    // Carriage returns become line breaks, and a line holding a slash is kept to 80 characters. As
    // the rows show, it breaks after a slash or at the space before a path. longpath is 100
    // characters: breaking after "levels/" gives lines of 46 and 54, while the next slash would
    // leave 86 on the first.
    for (const Row& row : {
             Row{"File not found.\r\r/x/y", "File not found.\n\n/x/y"},
             Row{path80, path80},  // 80 characters stay on one line
             Row{longpath, "/home/user-name/projects/game-data-1.0/levels/\n" + QString(40, 'x') +
                               "/level-one.dat"},
             Row{"Could not open file " + path80, "Could not open file\n" + path80},
             Row{QString(90, '-'), QString(90, '-')},  // nothing to break at: whole
         }) {
        EXPECT_EQ(MessageLines(row.in), row.out) << row.in.toStdString();
        // Besides the exact text, every output line that contains a slash must fit in 80
        // characters.
        for (const QString& line : MessageLines(row.in).split('\n')) {
            if (line.contains('/')) {
                EXPECT_LE(line.size(), 80);
            }
        }
    }
}

TEST_F(DialogsTest, RealMessageShowsMarkupAsTypedSelectableAndUncut) {
    QStringList texts;
    bool selectable = true;
    int boxwidth = 0, captionwidth = 0;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = OpenBox();
        if (!box) return;
        for (QLabel* l : box->findChildren<QLabel*>()) {
            if (l->text().isEmpty()) continue;
            texts << l->text();
            // Plain text format makes "<b>" show as typed rather than as bold. Title and detail
            // sit in separate labels, hence two texts.
            EXPECT_EQ(l->textFormat(), Qt::PlainText);
            selectable = selectable && (l->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
        boxwidth = box->width();
        captionwidth = box->fontMetrics().horizontalAdvance(box->windowTitle());
        box->accept();
    });
    ShowMessageDlg("File not found.", "/tmp/<b>bold</b>.txt");
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], "File not found.");
    EXPECT_EQ(texts[1], "/tmp/<b>bold</b>.txt");
    EXPECT_TRUE(selectable);
    // The box must be wider than its caption so the title bar does not cut the caption off.
    EXPECT_GT(boxwidth, captionwidth);
}

TEST_F(DialogsTest, QuestionWithoutCancelIgnoresEscapeAndTheCloseBox) {
    bool stillopen = false;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = OpenBox();
        if (!box) return;
        // Escape and the close box are both tried first. The box must still be visible afterwards,
        // and only the Yes click ends it, so VerifyDlg returns true.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &escape);
        box->close();
        stillopen = box->isVisible();
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(VerifyDlg("Are you sure you want to modify the file?"));
    EXPECT_TRUE(stillopen);
}

// Calibri is set only when the font database lists it, and its size goes from 10 to 12 points. A
// second call, or a font already named calibri in any case, keeps its size.
TEST_F(DialogsTest, CalibriOnlyWhenInstalledAndOnlyOnce) {
    const bool installed = QFontDatabase::families().contains("Calibri", Qt::CaseInsensitive);
    QFont font("DejaVu Sans", 10);
    UseCalibriFont(font);
    EXPECT_EQ(font.family(), installed ? "Calibri" : "DejaVu Sans");
    EXPECT_EQ(font.pointSize(), installed ? 12 : 10);
    UseCalibriFont(font);  // a second call changes nothing
    EXPECT_EQ(font.pointSize(), installed ? 12 : 10);

    QFont already("calibri", 10);
    UseCalibriFont(already);
    EXPECT_EQ(already.pointSize(), 10);
}

// A whole-word box or direction group not asked for in the options is hidden. WholeWord() stays
// false even when the hidden box is checked, and without the direction option SearchDown() is
// true. Find Next is enabled only once there is text, and each click calls OnFind once.
TEST_F(DialogsTest, FindDialogOffersTheChoicesAskedForAndFindsOnlyWithText) {
    struct Case {
        int options;
        bool wholeword;
        bool direction;
    };
    const Case cases[] = {
        {TFindDialog::NoOptions, false, false},
        {TFindDialog::WholeWordOption | TFindDialog::DirectionOption, true, true},
    };
    for (const Case& c : cases) {
        TFindDialog dialog(nullptr, c.options);
        int finds = 0;
        dialog.OnFind = [&] { ++finds; };
        dialog.show();
        QCheckBox* wholeword = nullptr;
        for (auto* box : dialog.findChildren<QCheckBox*>())
            if (box->text() == "Match &whole word only") wholeword = box;
        ASSERT_NE(wholeword, nullptr);
        EXPECT_EQ(wholeword->isVisible(), c.wholeword);
        EXPECT_EQ(dialog.findChild<QGroupBox*>()->isVisible(), c.direction);
        wholeword->setChecked(true);
        EXPECT_EQ(dialog.WholeWord(), c.wholeword);  // a choice not offered is never in force
        if (c.direction) {
            for (auto* rb : dialog.findChildren<QRadioButton*>())
                if (rb->text() == "&Up") rb->setChecked(true);
            EXPECT_FALSE(dialog.SearchDown());
        } else {
            EXPECT_TRUE(dialog.SearchDown());
        }

        EXPECT_FALSE(dialog.FindNextButton()->isEnabled());
        dialog.SetFindText("x");
        ASSERT_TRUE(dialog.FindNextButton()->isEnabled());
        dialog.FindNextButton()->click();
        EXPECT_EQ(finds, 1);
        for (auto* b : dialog.findChildren<QPushButton*>())
            if (b->text() == "Cancel") b->click();
        EXPECT_FALSE(dialog.isVisible());
    }
}

}  // namespace
}  // namespace vfp
