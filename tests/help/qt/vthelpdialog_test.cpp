/*
 * Exercises TvtHelpDialog, which creates its Thelpdialog window only when needed and keeps
 * settings and pending HTML until then. Execute builds or raises the window. Closing releases it,
 * and its size or maximized state carries over to the next window, while its content does not.
 * Each test's message requests are recorded in shown and answered false. TearDown delivers
 * deferred deletes so that a closed window is really gone between tests.
 */
#include "vthelpdialog.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <vector>

#include "helpdisplay.h"
#include "mydialogs.h"
#include "qt_app.h"

namespace vfp {
namespace {

const char kPage[] =
    "<html><body>"
    "<a name=\"Contents:Overview\"><h3>Overview</h3><p>first page text</p>"
    "<a name=\"Contents:Details\"><h3>Details</h3><p>more text</p>"
    "</body></html>";

class HelpComponentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureQApplication(); }
    // Runs before the fixture's members are destroyed, so a window closed in a test is deleted
    // while help and the handler still exist.
    void TearDown() override { Released(); }
    // Lets a closed window be released, as the event loop would.
    static void Released() {
        QCoreApplication::processEvents();
        // processEvents alone does not run deleteLater requests outside a running event loop, so
        // deferred deletes are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::vector<DialogRequest> shown;
    ScopedDialogHandler dialogs{[this](const DialogRequest& r) {
        shown.push_back(r);
        return false;
    }};
    // Declared after the handler, so help is destroyed first and the handler outlives anything it
    // might show.
    TvtHelpDialog help;
};

TEST_F(HelpComponentTest, PendingHtmlIsShownByTheNextExecute) {
    help.SetHTML(QString::fromUtf8(kPage));
    // HTML set before any window exists is held. No window is made, and the component still counts
    // as empty.
    EXPECT_FALSE(help.HelpDialogCreated());
    EXPECT_TRUE(help.IsEmpty());
    EXPECT_TRUE(help.Execute());
    ASSERT_TRUE(help.Visible());
    EXPECT_TRUE(help.HelpDialog->Text().contains(QStringLiteral("first page text")));
    EXPECT_EQ(help.HelpDialog->contentslb->count(), 2);
    EXPECT_FALSE(help.IsEmpty());
    EXPECT_TRUE(shown.empty());
}

TEST_F(HelpComponentTest, SecondExecuteWhileOpenOnlyBringsItToTheFront) {
    help.SetHTML(QString::fromUtf8(kPage));
    EXPECT_TRUE(help.Execute());
    Thelpdialog* first = help.HelpDialog;
    // A second Execute returns false and keeps the same window.
    EXPECT_FALSE(help.Execute());
    EXPECT_EQ(help.HelpDialog, first);
    EXPECT_TRUE(help.Visible());
}

TEST_F(HelpComponentTest, ReopenedWindowKeepsTheSizeTheOldOneHad) {
    help.SetHTML(QString::fromUtf8(kPage));
    help.Execute();
    help.HelpDialog->resize(640, 480);
    help.HelpDialog->close();
    Released();
    EXPECT_FALSE(help.HelpDialogCreated());
    // The closed window's size is kept after the window itself is released.
    EXPECT_EQ(help.FormWidth(), 640);
    EXPECT_EQ(help.FormHeight(), 480);
    // The content went with the window.
    EXPECT_TRUE(help.IsEmpty());

    help.SetHTML(QString::fromUtf8(kPage));
    EXPECT_TRUE(help.Execute());
    EXPECT_EQ(help.HelpDialog->size(), QSize(640, 480));
}

TEST_F(HelpComponentTest, ReopenedWindowIsMaximizedWhenTheOldOneWas) {
    help.SetHTML(QString::fromUtf8(kPage));
    help.Execute();
    help.HelpDialog->resize(640, 480);
    help.HelpDialog->setWindowState(Qt::WindowMaximized);
    help.HelpDialog->close();
    Released();
    EXPECT_TRUE(help.Maximized());
    // A maximized size is not kept. Only the maximized state is, and the next window starts
    // maximized.
    EXPECT_NE(help.FormWidth(), 640);  // a maximized size is not remembered

    help.SetHTML(QString::fromUtf8(kPage));
    help.Execute();
    EXPECT_TRUE(help.HelpDialog->windowState().testFlag(Qt::WindowMaximized));
}

TEST_F(HelpComponentTest, UnknownTopicIsReportedAndTheWindowShownAllTheSame) {
    help.SetHTML(QString::fromUtf8(kPage));
    // An unknown topic gives one "Topic not found" message, yet Execute still returns true and
    // shows the window.
    EXPECT_TRUE(help.Execute(QStringLiteral("Nowhere")));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Topic not found");
    EXPECT_TRUE(help.Visible());
}

TEST_F(HelpComponentTest, JumpToServesWhenNoTopicIsGiven) {
    help.SetHTML(QString::fromUtf8(kPage));
    // The lower-case "details" still finds "Details" at row 1, without any message.
    help.SetJumpTo(QStringLiteral("details"));
    help.Execute();
    EXPECT_EQ(help.HelpDialog->contentslb->currentRow(), 1);
    EXPECT_TRUE(shown.empty());
}

TEST_F(HelpComponentTest, ShownAtTheTopOrAtTheTopicAskedFor) {
    QString page = QStringLiteral("<a name=\"Contents:Start\"><h3>Start</h3>");
    for (int i = 0; i < 200; ++i) page += QStringLiteral("<p>filler %1</p>").arg(i);
    page += QStringLiteral("<a name=\"Contents:End\"><h3>End</h3><p>last</p>");
    for (int i = 0; i < 50; ++i) page += QStringLiteral("<p>tail %1</p>").arg(i);

    help.SetHTML(page);
    help.Execute(QStringLiteral("end"));
    THelpDisplay& display = *help.HelpDialog->HelpDisplay;
    const std::int32_t end = display.Contents().at(1).second;
    EXPECT_EQ(display.GetScrollLine(), display.LineFromChar(end));

    help.HelpDialog->close();
    Released();
    help.SetHTML(page);
    help.Execute();
    EXPECT_EQ(help.HelpDialog->HelpDisplay->GetScrollLine(), 0);
}

TEST_F(HelpComponentTest, ModalShowingEndsWithTheWindowGone) {
    help.SetShowModal(true);
    help.SetHTML(QString::fromUtf8(kPage));
    bool wasmodal = false;
    // Fires inside Execute's modal loop. It checks the window is modal without the stay-on-top
    // flag, then closes it so Execute can return.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(help.HelpDialog);
        wasmodal = help.HelpDialog->isModal() &&
                   !help.HelpDialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        help.HelpDialog->close();
    });
    EXPECT_TRUE(help.Execute());
    EXPECT_TRUE(wasmodal);
    EXPECT_FALSE(help.HelpDialogCreated());
}

TEST_F(HelpComponentTest, BlankTopicShowsNothing) {
    // A topic made only of blanks returns false and creates no window.
    EXPECT_FALSE(help.ShowHelpTopic(QStringLiteral("   ")));
    EXPECT_FALSE(help.HelpDialogCreated());
}

TEST_F(HelpComponentTest, AddingBeforeShowingMakesAHiddenWindow) {
    // Adding text first creates the window but keeps it hidden until Execute.
    help.AddLine("hello there");
    ASSERT_TRUE(help.HelpDialogCreated());
    EXPECT_FALSE(help.Visible());
    EXPECT_TRUE(help.Execute());
    EXPECT_TRUE(help.HelpDialog->Text().contains(QStringLiteral("hello there")));
}

TEST_F(HelpComponentTest, OperationsWithoutAWindowDoNothing) {
    help.HistoryGoBack();
    help.HistoryGoForwards();
    help.Clear();
    help.JumpToTopic(QStringLiteral("Overview"));
    // With no window, none of these calls creates one or shows a message, and the conversion
    // returns an empty string.
    EXPECT_EQ(help.ConvertLongHTMLStringToStringLiterals("<p>x</p>"), "");
    EXPECT_FALSE(help.HelpDialogCreated());
    EXPECT_TRUE(shown.empty());
}

TEST_F(HelpComponentTest, SettingsReachTheWindow) {
    // Settings made before the window exists are applied when Execute creates it.
    help.SetAllowCopy(false);
    help.SetTitle(QStringLiteral("Some Help"));
    help.SetDarkMode(true);
    help.SetHTML(QString::fromUtf8(kPage));
    help.Execute();
    Thelpdialog* w = help.HelpDialog;
    EXPECT_EQ(w->windowTitle(), "Some Help");
    EXPECT_FALSE(w->copybtn->isVisible());
    EXPECT_FALSE(w->HelpDisplay->AllowCopy());
    EXPECT_TRUE(w->DarkMode());
    EXPECT_EQ(w->HelpDisplay->palette().color(QPalette::Base), QColor(34, 34, 34));
    // The list takes the display's background when the window is shown.
    EXPECT_EQ(w->contentslb->palette().color(QPalette::Base), QColor(34, 34, 34));
    EXPECT_EQ(w->contentslb->palette().color(QPalette::Text), QColor(255, 255, 255));
}

}  // namespace
}  // namespace vfp
