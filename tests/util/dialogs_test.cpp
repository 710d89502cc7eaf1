#include "mydialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <vector>

#include "fonts.h"
#include "qt_app.h"

namespace vfp {
namespace {

class DialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::EnsureQApplication();
        SetApplicationTitle("Veltor's File Patcher");
    }
    std::vector<DialogRequest> seen;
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
    EXPECT_EQ(seen[0].caption, "Verify");
    EXPECT_EQ(seen[0].text, "Patch file already exists.\r\rAre you sure you want to overwrite it?");
}

TEST_F(DialogsTest, RealQuestionClosedOtherThanYesIsNo) {
    // Close the real box as soon as it opens, by rejecting it.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->reject();
    });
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

}  // namespace
}  // namespace vfp
