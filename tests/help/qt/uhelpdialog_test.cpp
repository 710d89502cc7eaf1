/*
 * Exercises the help window through its public members and through Qt events sent straight to its
 * widgets. It covers the contents list built from "Contents:" anchors, jumping by name, the find
 * dialog's search-and-restart flow, copying, keyboard and wheel scrolling, back and forward
 * history, colours, layout at small sizes, and closing. The fixture gives each test a fresh
 * Thelpdialog loaded with kPage. Tests that check geometry or visibility call Show first. A
 * Dialogs object records message boxes and questions and answers them, so none is really shown.
 */
#include "uhelpdialog.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <vector>

#include "helpdisplay.h"
#include "mydialogs.h"
#include "qt_app.h"

namespace vfp {
namespace {

// Every message and question, answered from a script (No when it runs out).
struct Dialogs {
    // Every request passed to the handler, in order and of any kind, so tests can check both the
    // count and the wording.
    std::vector<DialogRequest> shown;
    // Answers are used from the front, and only Verify requests use them.
    std::vector<bool> answers;
    ScopedDialogHandler scope{[this](const DialogRequest& r) {
        shown.push_back(r);
        // A Message still returns false without taking an answer, so a scripted answer stays for
        // the next question.
        if (r.kind != DialogRequest::Kind::Verify || answers.empty()) return false;
        const bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }};
};

// Three anchors. The first and third are both labelled Overview but sit at different positions.
// The second label keeps its leading " - " exactly as written after "Contents:".
const char kPage[] =
    "<html><body>"
    "<a name=\"Contents:Overview\"><h3>Overview</h3><p>alpha beta gamma</p>"
    "<a name=\"Contents: - Details\"><h4>Details</h4><p>delta beta epsilon</p>"
    "<a name=\"Contents:Overview\"><h3>Overview</h3><p>the second one</p>"
    "</body></html>";

class HelpDialogTest : public ::testing::Test {
protected:
    // Qt widgets need a single QApplication for the whole process, so it is made once per suite
    // and not per test.
    static void SetUpTestSuite() { test::EnsureQApplication(); }
    void SetUp() override {
        // A new dialog per test keeps settings such as SetAllowCopy or a cleared page from leaking
        // into later tests.
        dlg = std::make_unique<Thelpdialog>();
        dlg->SetHTML(QString::fromUtf8(kPage));
    }
    void Show() {
        dlg->show();
        // Lets show-time layout and visibility settle before any geometry is asserted.
        QCoreApplication::processEvents();
    }
    THelpDisplay& Display() { return *dlg->HelpDisplay; }
    QStringList Labels() const {
        QStringList labels;
        // Item texts in row order, which is the order of the anchors in the page.
        for (int i = 0; i < dlg->contentslb->count(); ++i) labels << dlg->contentslb->item(i)->text();
        return labels;
    }
    // Sends only a key press, and synchronously. The result says whether some handler accepted it,
    // which the scroll test uses to show the key was consumed.
    bool Key(QWidget* target, int key, Qt::KeyboardModifiers mods) {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QCoreApplication::sendEvent(target, &press);
        return press.isAccepted();
    }
    // One vertical step, where 120 is one standard notch and a negative value turns towards the
    // user and scrolls down. The point (5, 5) lies inside the target.
    void Wheel(QWidget* target, int delta) {
        const QPointF at(5, 5);
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &wheel);
    }
    std::unique_ptr<Thelpdialog> dlg;
};

// The list sits 15 pixels left of the display. With no markers, the display moves to the list's x
// and takes the width less that margin on both sides. A marker added afterwards brings the list
// back.
TEST_F(HelpDialogTest, ContentsListFilledFromThePageAndHiddenWithoutMarkers) {
    Show();
    EXPECT_EQ(Labels(), (QStringList{"Overview", " - Details", "Overview"}));
    EXPECT_TRUE(dlg->contentslb->isVisible());
    EXPECT_EQ(Display().x(), dlg->contentslb->x() + dlg->contentslb->width() + 15);

    dlg->SetHTML(QStringLiteral("<p>No markers here.</p>"));
    EXPECT_EQ(dlg->contentslb->count(), 0);
    EXPECT_FALSE(dlg->contentslb->isVisible());
    EXPECT_FALSE(dlg->contentslabel->isVisible());
    EXPECT_EQ(Display().x(), dlg->contentslb->x());
    EXPECT_EQ(Display().width(), dlg->width() - 2 * dlg->contentslb->x());

    dlg->AddContentsMarker("Setup");
    EXPECT_EQ(Labels(), QStringList{"Setup"});
    EXPECT_TRUE(dlg->contentslb->isVisible());
}

TEST_F(HelpDialogTest, JumpByNameIgnoresCaseAndBlanksAndTakesTheFirstOfEqualLabels) {
    Show();
    const TContentsList& contents = Display().Contents();
    ASSERT_EQ(contents.size(), 3u);
    // The two Overview entries must have different positions, otherwise taking the first of equal
    // labels could not be told apart from taking the last.
    ASSERT_NE(contents[0].second, contents[2].second);

    // Leading and trailing blanks and letter case are ignored: "  - details " matches " -
    // Details".
    EXPECT_TRUE(dlg->JumpToContentItem(QStringLiteral("  - details ")));
    EXPECT_EQ(dlg->contentslb->currentRow(), 1);
    EXPECT_EQ(Display().History().At(1), contents[1].second);

    EXPECT_TRUE(dlg->JumpToContentItem(QStringLiteral("OVERVIEW")));
    EXPECT_EQ(dlg->contentslb->currentRow(), 0);
    EXPECT_EQ(Display().History().At(1), contents[0].second);

    // A failed jump must leave both the list row and the history length unchanged.
    const int historybefore = Display().History().Count();
    EXPECT_FALSE(dlg->JumpToContentItem(QStringLiteral("Nowhere")));
    EXPECT_EQ(dlg->contentslb->currentRow(), 0);
    EXPECT_EQ(Display().History().Count(), historybefore);
}

TEST_F(HelpDialogTest, SearchAsksToRestartAndNoPutsTheCaretBack) {
    Show();
    Dialogs dialogs;
    dialogs.answers = {false};
    // FindText is used here only to learn where "epsilon" lies, so the caret can be placed after
    // the first "beta".
    const std::int32_t caret = Display().FindText("epsilon", 0, -1, false, false);
    ASSERT_GT(caret, 0);
    Display().SetSelStart(caret);
    dlg->findbtnClick();
    dlg->HelpFindDialog->SetFindText(QStringLiteral("beta"));

    // With nothing selected the first request starts at the top.
    dlg->HelpFindDialogFind();
    // The first "beta" is in "alpha beta gamma", ahead of the caret, which shows the search began
    // at the top and not at the caret.
    const std::int32_t first = Display().FindText("beta", 0, -1, false, false);
    EXPECT_EQ(Display().SelStart(), first);
    EXPECT_EQ(Display().SelLength(), 4);
    // The second press moves on to the "beta" in "delta beta epsilon", with no question asked.
    dlg->HelpFindDialogFind();
    EXPECT_GT(Display().SelStart(), first);
    EXPECT_TRUE(dialogs.shown.empty());

    // The scripted false answers the restart question with No.
    dlg->HelpFindDialogFind();  // past the last match
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogRequest::Kind::Verify);
    EXPECT_EQ(dialogs.shown[0].title, "Item not found. Start again at the beginning?");
    // No puts the caret back where it was before the search and leaves nothing selected.
    EXPECT_EQ(Display().SelStart(), caret);
    EXPECT_EQ(Display().SelLength(), 0);
    EXPECT_FALSE(dlg->HelpFindDialog->isVisible());
}

// "gamma" occurs once, so the second press runs past it. Answering Yes wraps to the top and
// selects the same 5 characters again.
TEST_F(HelpDialogTest, SearchRestartsFromTheTopOnYes) {
    Show();
    Dialogs dialogs;
    dialogs.answers = {true};
    dlg->findbtnClick();
    dlg->HelpFindDialog->SetFindText(QStringLiteral("gamma"));
    dlg->HelpFindDialogFind();
    const std::int32_t found = Display().SelStart();
    dlg->HelpFindDialogFind();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(Display().SelStart(), found);
    EXPECT_EQ(Display().SelLength(), 5);
}

// When there was never a match, a plain Message is shown and no Verify question is asked, so no
// scripted answer is needed.
TEST_F(HelpDialogTest, SearchThatNeverMatchedSaysSoAndAsksNothing) {
    Show();
    Dialogs dialogs;
    dlg->findbtnClick();
    dlg->HelpFindDialog->SetFindText(QStringLiteral("zeta"));
    dlg->HelpFindDialogFind();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogRequest::Kind::Message);
    EXPECT_EQ(dialogs.shown[0].title, "Could not find \"zeta\"");
}

// "bet" is only part of "beta", so it is found only without whole-word. "BETA" is found unless
// match-case is on. A row counts as found when no dialog was shown.
TEST_F(HelpDialogTest, SearchTakesWholeWordAndMatchCaseFromTheDialog) {
    Show();
    Dialogs dialogs;
    struct Case {
        const char* text;
        bool wholeword;
        bool matchcase;
        bool found;
    };
    const Case cases[] = {
        {"bet", false, false, true},
        {"bet", true, false, false},
        {"BETA", false, false, true},
        {"BETA", false, true, false},
    };
    for (const Case& c : cases) {
        // The caret goes back to the start for each row, so the previous row's match does not
        // change where this one begins.
        Display().SetSelStart(0);
        dlg->findbtnClick();
        dlg->HelpFindDialog->SetFindText(QString::fromUtf8(c.text));
        dlg->HelpFindDialog->SetWholeWord(c.wholeword);
        dlg->HelpFindDialog->SetMatchCase(c.matchcase);
        // Cleared after opening the find dialog, so only requests from this search are counted.
        dialogs.shown.clear();
        dlg->HelpFindDialogFind();
        EXPECT_EQ(dialogs.shown.empty(), c.found) << c.text << " " << c.wholeword << c.matchcase;
    }
}

// Text made only of newlines and blanks leaves the clipboard untouched. Otherwise each line is
// copied with a newline after it: "one\ntwo" gives "one\ntwo\n".
TEST_F(HelpDialogTest, CopyPutsTheVisibleLinesOnTheClipboardButNeverOnlyBlanks) {
    Show();
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("kept"));
    dlg->SetText(QStringLiteral("\n\n   \n\n"));
    dlg->copybtnClick();
    EXPECT_EQ(clipboard->text(), "kept");

    dlg->SetText(QStringLiteral("one\ntwo"));
    dlg->copybtnClick();
    EXPECT_EQ(clipboard->text(), "one\ntwo\n");
}

// With copying off, Ctrl+C on the display shows a message, empties the clipboard and drops the
// selection. Ctrl+X from the list empties the clipboard without a message.
TEST_F(HelpDialogTest, CopyKeysRefusedWhenCopyingIsNotAllowed) {
    dlg->SetAllowCopy(false);
    Show();
    EXPECT_FALSE(dlg->copybtn->isVisible());
    Dialogs dialogs;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("secret"));
    Display().Select(0, 5);

    Key(&Display(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Sorry, copying text not enabled.");
    EXPECT_TRUE(clipboard->text().isEmpty());
    EXPECT_EQ(Display().SelLength(), 0);

    clipboard->setText(QStringLiteral("secret"));
    Key(dlg->contentslb, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(dialogs.shown.size(), 1u);  // no message for Ctrl+X
    EXPECT_TRUE(clipboard->text().isEmpty());

    // FormKeyDown reports Shift+Down as handled while copying is off, and as not handled once it
    // is allowed.
    EXPECT_TRUE(dlg->FormKeyDown(Qt::Key_Down, Qt::ShiftModifier));
    dlg->SetAllowCopy(true);
    EXPECT_FALSE(dlg->FormKeyDown(Qt::Key_Down, Qt::ShiftModifier));
}

// Ctrl+C pressed while the list has the key copies the display's selection, not anything from the
// list.
TEST_F(HelpDialogTest, CopyKeysAllowedCopyTheDisplaysSelectionFromAnyControl) {
    Show();
    QApplication::clipboard()->clear();
    Display().Select(Display().FindText("alpha", 0, -1, false, false), 5);
    Key(dlg->contentslb, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "alpha");
}

TEST_F(HelpDialogTest, WheelOverTheDisplayFollowsTheScrollLinesSetting) {
    QString lines;
    for (int i = 0; i < 300; ++i) lines += QStringLiteral("line %1\n").arg(i);
    dlg->SetText(lines);
    Show();
    QScrollBar* bar = Display().verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    int setting = 0;
    // The lambda reads setting by reference, so each later change applies to the next wheel event.
    // A setting of 0 moves nothing.
    dlg->WheelScrollLines = [&] { return setting; };

    Wheel(Display().viewport(), -120);
    EXPECT_EQ(bar->value(), 0);

    setting = 3;
    Wheel(Display().viewport(), -120);
    const int down = bar->value();
    EXPECT_GT(down, 0);
    Wheel(Display().viewport(), 120);
    EXPECT_LT(bar->value(), down);
}

// Scroll keys sent to the list, the close button or the display all move the page. Ctrl+End
// reaches the scroll bar's maximum, Ctrl+Home returns to 0, and Escape hides the window.
TEST_F(HelpDialogTest, ScrollKeysScrollThePageWhereverTheFocusIs) {
    QString lines;
    for (int i = 0; i < 300; ++i) lines += QStringLiteral("line %1\n").arg(i);
    dlg->SetText(lines);
    dlg->AddContentsMarker("Start");
    dlg->AddContentsMarker("Second");
    Show();
    QScrollBar* bar = Display().verticalScrollBar();
    dlg->contentslb->setCurrentRow(0);
    dlg->contentslb->setFocus();
    // The list has the focus: the page moves, not the list's highlight.
    for (int key : {Qt::Key_Down, Qt::Key_PageDown}) {
        const int before = bar->value();
        EXPECT_TRUE(Key(dlg->contentslb, key, Qt::NoModifier));
        EXPECT_GT(bar->value(), before) << key;
        EXPECT_EQ(dlg->contentslb->currentRow(), 0) << key;
    }
    for (int key : {Qt::Key_Up, Qt::Key_PageUp}) {
        const int before = bar->value();
        EXPECT_TRUE(Key(dlg->contentslb, key, Qt::NoModifier));
        EXPECT_LT(bar->value(), before) << key;
    }
    // PageDown also works from the close button, so the page moves whichever control has the key.
    EXPECT_TRUE(Key(dlg->closebtn, Qt::Key_PageDown, Qt::NoModifier));
    EXPECT_GT(bar->value(), 0);
    Key(dlg->contentslb, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
    Key(&Display(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);

    Key(dlg->contentslb, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(dlg->isVisible());
}

// Back and forward as in a web browser: Alt+Left and Alt+Right, and the
// mouse's own buttons, wherever the focus or the pointer is.
TEST_F(HelpDialogTest, AltArrowsAndMouseButtonsGoBackAndForward) {
    // Three sections of 80 paragraphs each keep the anchors far enough apart that each position
    // belongs to a different list row.
    QString page = "<html><body>";
    for (const char* name : {"Top", "Middle", "End"}) {
        page += QStringLiteral("<a name=\"Contents:%1\"><h3>%1</h3>").arg(QLatin1String(name));
        for (int i = 0; i < 80; ++i) page += QStringLiteral("<p>text %1</p>").arg(i);
    }
    dlg->SetHTML(page + "</body></html>");
    Show();
    QListWidget* list = dlg->contentslb;
    // Jumping to End records a history step from the top of the page, which the back and forward
    // steps below move between.
    ASSERT_TRUE(dlg->JumpToContentItem("End"));
    ASSERT_EQ(list->currentRow(), 2);
    // Sends a press only, with the same button given as both the cause and the held buttons.
    const auto press = [](QWidget* target, Qt::MouseButton button) {
        const QPointF at(5, 5);
        QMouseEvent e(QEvent::MouseButtonPress, at, target->mapToGlobal(at), button, button,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(target, &e);
    };
    struct Step {
        std::function<void()> act;
        int row;
    };
    // Back returns to the top, which is row 0, and forward returns to End, which is row 2. Each
    // step comes from a different widget, or from the dialog itself.
    for (const Step& step :
         {Step{[&] { Key(list, Qt::Key_Left, Qt::AltModifier); }, 0},
          Step{[&] { Key(&Display(), Qt::Key_Right, Qt::AltModifier); }, 2},
          Step{[&] { press(Display().viewport(), Qt::BackButton); }, 0},
          Step{[&] { press(list->viewport(), Qt::ForwardButton); }, 2},
          Step{[&] { press(dlg.get(), Qt::BackButton); }, 0}}) {
        step.act();
        EXPECT_EQ(list->currentRow(), step.row);
    }
}

// Links and body text read on every background: the page's blue on a
// light one, a lighter blue on a dark one (dark mode, or a dark desktop
// palette), whether the page came before the colours or after.
TEST_F(HelpDialogTest, LinksAndTextKeepTheirContrastOnDarkBackgrounds) {
    const QPalette standard = QApplication::palette();
    QPalette darkdesktop = standard;
    darkdesktop.setColor(QPalette::Base, QColor(42, 42, 42));
    darkdesktop.setColor(QPalette::Text, QColor(230, 230, 230));
    // Returns the colour of the fragment whose text is exactly "link", or an invalid QColor if
    // there is none.
    const auto linkcolour = [this] {
        for (QTextBlock b = Display().document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().text() == "link")
                    return it.fragment().charFormat().foreground().color();
        return QColor();
    };
    struct Row {
        bool darkmode, darkdesktop, pagefirst;
    };
    // Rows cover a light setup, dark mode, and a dark desktop palette. The last two are each tried
    // with the page set before and after the colour setting.
    for (const Row& row : {Row{false, false, true}, Row{true, false, true},
                           Row{true, false, false}, Row{false, true, true},
                           Row{false, true, false}}) {
        QApplication::setPalette(row.darkdesktop ? darkdesktop : standard);
        // A new dialog per row picks up the palette the row has just set.
        dlg = std::make_unique<Thelpdialog>();
        const QString page = "<p>body <a href=\"https://example.org/\">link</a></p>";
        if (row.pagefirst) dlg->SetHTML(page);
        dlg->SetDarkMode(row.darkmode);
        if (!row.pagefirst) dlg->SetHTML(page);
        const QColor base = Display().palette().color(QPalette::Base);
        const QColor link = linkcolour();
        const std::string where = std::to_string(row.darkmode) + std::to_string(row.darkdesktop) +
                                  std::to_string(row.pagefirst);
        // Both the link and the body text must reach a contrast ratio of at least 4.5 against the
        // display's Base colour.
        EXPECT_GE(ContrastRatio(link, base), 4.5) << where << " " << link.name().toStdString();
        EXPECT_GE(ContrastRatio(Display().palette().color(QPalette::Text), base), 4.5) << where;
        if (!row.darkmode && !row.darkdesktop) {
            // Only in the plain light setup does the link keep the page's own pure blue.
            EXPECT_EQ(link, QColor(0, 0, 255));
        }
    }
    // Restores the application palette so later tests start from the standard one.
    QApplication::setPalette(standard);
    // The measure itself: black on white is 21, a colour on itself 1.
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(QColor(34, 34, 34), QColor(34, 34, 34)), 1.0, 1e-9);
}

// Fine wheels and touchpads send parts of a notch: they add up to whole
// notches, and a zero delta (a sideways swipe) moves nothing.
TEST_F(HelpDialogTest, WheelPartsAddUpToWholeNotchesAndZeroMovesNothing) {
    QString lines;
    for (int i = 0; i < 300; ++i) lines += QStringLiteral("line %1\n").arg(i);
    dlg->SetText(lines);
    Show();
    dlg->WheelScrollLines = [] { return 3; };
    QScrollBar* bar = Display().verticalScrollBar();
    Wheel(Display().viewport(), -120);
    // One full notch at 3 lines gives the distance each row's result is counted in.
    const int notch = bar->value();
    ASSERT_GT(notch, 0);
    struct Row {
        std::vector<int> deltas;
        int notches;  // downwards
    };
    // Worked cases: four steps of -30 add up to -120, which is one notch. -60, 0, -60 still makes
    // one notch, so the zero in between drops nothing. -90 then +60 nets -30, which is less than a
    // notch, so nothing moves.
    for (const Row& row : {Row{{0}, 0}, Row{{-30}, 0}, Row{{-30, -30, -30, -30}, 1},
                           Row{{-120}, 1}, Row{{-60, 0, -60}, 1}, Row{{-90, 60}, 0}}) {
        // Each row starts four notches down, away from the top, so a move either way is visible.
        bar->setValue(notch * 4);
        const int before = bar->value();
        for (int d : row.deltas) Wheel(Display().viewport(), d);
        EXPECT_EQ(bar->value() - before, row.notches * notch) << ::testing::PrintToString(row.deltas);
        Wheel(Display().viewport(), 0);
        // Whatever part of a notch is left does not carry into a turn the
        // other way.
        Wheel(Display().viewport(), 120);
        // Back to the top before the next row sets its own start.
        bar->setValue(0);
    }
}

// The list is wider than its widest entry and at most a third of a 1200-pixel window. At 700 it
// may take up to half. At the minimum size the display stays at least as wide as the list. The
// highlighted row follows jumps, history and scrolling.
TEST_F(HelpDialogTest, ContentsListFollowsThePageAndIsAsWideAsItsWidestEntry) {
    QString page = "<html><body>";
    for (const char* name : {"Top", "A rather long entry name that goes on", "Third"}) {
        page += QStringLiteral("<a name=\"Contents:%1\"><h3>%1</h3>").arg(QLatin1String(name));
        for (int i = 0; i < 60; ++i) page += QStringLiteral("<p>text %1</p>").arg(i);
    }
    dlg->SetHTML(page + "</body></html>");
    dlg->resize(1200, 600);
    Show();
    QListWidget* list = dlg->contentslb;
    // Measured in the list's own font. Item 1 holds the longest entry name.
    const int widest = list->fontMetrics().horizontalAdvance(list->item(1)->text());
    EXPECT_GT(list->width(), widest);
    EXPECT_LE(list->width(), dlg->width() / 3);
    // Narrower, an entry is not cut while the list can have up to half the
    // window; at the least width the page keeps the larger part.
    dlg->resize(700, 600);
    QCoreApplication::processEvents();
    EXPECT_GT(list->width(), widest);
    EXPECT_LE(list->width(), 700 / 2);
    dlg->resize(dlg->minimumSize());
    QCoreApplication::processEvents();
    EXPECT_LE(list->width(), dlg->width() / 2);
    EXPECT_GE(Display().width(), list->width());

    ASSERT_TRUE(dlg->JumpToContentItem("Third"));
    EXPECT_EQ(list->currentRow(), 2);
    dlg->HistoryGoBack();
    EXPECT_EQ(list->currentRow(), 0);
    dlg->HistoryGoForwards();
    EXPECT_EQ(list->currentRow(), 2);
    // Scrolling the page back to the top alone moves the highlight to row 0.
    Display().verticalScrollBar()->setValue(0);
    EXPECT_EQ(list->currentRow(), 0);
}

TEST_F(HelpDialogTest, PlainTextKeepsThePageMargins) {
    Show();
    // The left margin the HTML page had must survive a switch to plain text.
    const qreal margin = Display().document()->rootFrame()->frameFormat().leftMargin();
    ASSERT_GT(margin, 0);
    dlg->SetText("plain words");
    EXPECT_EQ(Display().document()->rootFrame()->frameFormat().leftMargin(), margin);
}

TEST_F(HelpDialogTest, FlatButtonsAreRaisedWhileTheKeyboardFocusIsOnThem) {
    Show();
    ASSERT_TRUE(dlg->findbtn->isFlat());
    // Focus events are sent directly, so the button's look changes without any real change of
    // focus.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(dlg->findbtn, &in);
    EXPECT_FALSE(dlg->findbtn->isFlat());
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(dlg->findbtn, &out);
    EXPECT_TRUE(dlg->findbtn->isFlat());
}

TEST_F(HelpDialogTest, WheelOverTheListMovesItsSelectionWithoutJumping) {
    Show();
    QListWidget* list = dlg->contentslb;
    list->setCurrentRow(2);
    const int history = Display().History().Count();
    // A wheel turn on the last entry goes no further. The turn back up moves one row, and neither
    // adds a history step.
    Wheel(list->viewport(), -120);  // towards the user, on the last entry
    EXPECT_EQ(list->currentRow(), 2);
    Wheel(list->viewport(), 120);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(Display().History().Count(), history);
}

TEST_F(HelpDialogTest, LayoutAtTheMinimumSize) {
    Show();
    // A request below the minimum is held at 500 by 400.
    dlg->resize(300, 200);  // held at the minimum
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg->size(), QSize(500, 400));
    const QRect display = Display().geometry();
    const QRect close = dlg->closebtn->geometry();
    // The close button ends one pixel right of the display's right edge and sits 6 pixels above
    // the status bar.
    EXPECT_EQ(close.x() + close.width(), display.x() + display.width() + 1);
    EXPECT_EQ(close.y() + close.height() + 6, dlg->sb->y());
    EXPECT_EQ(dlg->contentslb->height(), display.height());
    for (QPushButton* b : {dlg->backbtn, dlg->Forwardsbtn, dlg->copybtn, dlg->findbtn})
        EXPECT_EQ(b->y(), display.y() + display.height()) << b->objectName().toStdString();
    EXPECT_EQ(dlg->backbtn->x(), display.x());
    // The bottom buttons start at the display's bottom edge, and find stands 14 pixels right of
    // copy.
    EXPECT_EQ(dlg->findbtn->x(), dlg->copybtn->x() + dlg->copybtn->width() + 14);
}

TEST_F(HelpDialogTest, NoButtonCoversAnotherAtTheMinimumSize) {
    dlg->SetShowAboutButton(true);
    Show();
    const int normalgap = dlg->copybtn->x() - (dlg->Forwardsbtn->x() + dlg->Forwardsbtn->width());
    // At the window's default size, forwards and copy stay 50 pixels apart.
    EXPECT_EQ(normalgap, 50);  // the window's own size keeps the rules as they are
    dlg->resize(500, 400);
    QCoreApplication::processEvents();
    ASSERT_EQ(dlg->size(), QSize(500, 400));
    const QPushButton* buttons[] = {dlg->backbtn, dlg->Forwardsbtn, dlg->copybtn,
                                    dlg->findbtn, dlg->closebtn,    dlg->aboutbtn};
    // With the contents list, and without it (the display then starts
    // where the about button stands).
    for (const char* html : {kPage, "<p>No markers here.</p>"}) {
        dlg->SetHTML(QString::fromUtf8(html));
        // Called directly so the layout is redone for the new content before geometry is checked.
        dlg->FormResize();
        for (const QPushButton* a : buttons) {
            for (const QPushButton* b : buttons) {
                if (a == b || !a->isVisible() || !b->isVisible()) continue;
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << a->objectName().toStdString() << " covers " << b->objectName().toStdString()
                    << " with " << dlg->contentslb->count() << " contents entries";
            }
        }
        // The close button must also stay inside the window's width.
        EXPECT_LE(dlg->closebtn->geometry().right(), dlg->width());
    }
}

TEST_F(HelpDialogTest, NoStatusBarLetsTheButtonsReachTheBottom) {
    Show();
    // Without a size grip the status bar is hidden, and the buttons end 6 pixels above the
    // window's bottom.
    dlg->SetSizeGrip(sgNone);
    EXPECT_FALSE(dlg->sb->isVisible());
    EXPECT_EQ(dlg->closebtn->y() + dlg->closebtn->height() + 6, dlg->height());
    dlg->SetSizeGrip(sgCustom);
    // A custom grip occupies the window's bottom-right corner.
    EXPECT_EQ(dlg->SizeGripRect().bottomRight(), dlg->rect().bottomRight());
}

TEST_F(HelpDialogTest, ClosingClearsWhenAskedAndTellsTheOwner) {
    Show();
    int closed = 0;
    // OnClose must be called exactly once, and clearing on close empties both the text and the
    // contents list.
    dlg->OnClose = [&](Thelpdialog*) { ++closed; };
    dlg->SetClearOnCloseDialog(true);
    dlg->closebtnClick();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(dlg->Text().trimmed().isEmpty());
    EXPECT_EQ(dlg->contentslb->count(), 0);
}

TEST_F(HelpDialogTest, WindowExistsFlagFollowsTheWindow) {
    EXPECT_TRUE(HelpDialogExists());
    bool told = false;
    // OnDestroy sees the flag still set. Only after destruction does HelpDialogExists turn false.
    dlg->OnDestroy = [&](Thelpdialog*) { told = HelpDialogExists(); };
    dlg.reset();
    EXPECT_TRUE(told);  // still set while the owner is told
    EXPECT_FALSE(HelpDialogExists());
}

TEST_F(HelpDialogTest, ModelessWindowStaysOnTop) {
    Show();
    // Shown modelessly the window stays on top, but with ShowingModally set the next show drops
    // that flag.
    EXPECT_TRUE(dlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    dlg->close();
    dlg->ShowingModally = true;
    dlg->show();
    EXPECT_FALSE(dlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

}  // namespace
}  // namespace vfp
