/*
 * Drives a real THelpDisplay widget and checks what it shows: status bar text, pointer shape,
 * character formats, scroll position, history and the link list. Synthesized mouse events are sent
 * to its viewport. Each test gets a fresh fixture. SetUp swaps the static URL opener for one that
 * records URLs in opened, attaches a status bar, shows the widget at 500x300 and processes events
 * so layout exists. TearDown puts the previous opener back. PointAt turns a document position into
 * a viewport point, so tests aim at links through their TURLRec start rather than fixed pixels.
 */
#include "helpdisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mydialogs.h"
#include "qt_app.h"
#include "temp_dir.h"

namespace vfp {
namespace {

class HelpDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureQApplication(); }

    void SetUp() override {
        // The opener is static, so the one it replaces is kept and restored in TearDown; otherwise
        // the recording lambda, which captures this fixture, would outlive it. Returning true
        // reports every URL as opened.
        previousOpener_ = THelpDisplay::SetUrlOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        display.resize(500, 300);
        display.SetStatusBar(&bar);
        display.show();
        // Lets show and resize take effect, so cursorRect gives real coordinates before the first
        // PointAt.
        QApplication::processEvents();
    }
    void TearDown() override { THelpDisplay::SetUrlOpener(previousOpener_); }

    // The centre of the character at position, in viewport coordinates.
    QPoint PointAt(std::int32_t position) {
        QTextCursor c(display.document());
        c.setPosition(position);
        const QRect left = display.cursorRect(c);
        c.setPosition(position + 1);
        const QRect right = display.cursorRect(c);
        return QPoint((left.x() + right.x()) / 2, left.center().y());
    }
    void Send(QEvent::Type type, QPoint pos) {
        // Moves carry no button. A press or release carries the left button both as the button and
        // as the held buttons.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(pos), QPointF(display.viewport()->mapToGlobal(pos)), button,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(display.viewport(), &e);
    }
    // A press followed by a release at the same character, with no move between them.
    void Click(std::int32_t position) {
        Send(QEvent::MouseButtonPress, PointAt(position));
        Send(QEvent::MouseButtonRelease, PointAt(position));
    }

    THelpDisplay display;
    QStatusBar bar;
    std::vector<QUrl> opened;

private:
    // The opener that was in place before SetUp, restored by TearDown.
    THelpDisplay::UrlOpener previousOpener_;
};

TEST_F(HelpDisplayTest, RendersTextLinksAndContents) {
    // The Contents: anchor comes first in URLs and the href link second, which is why the test
    // takes URLs()[1].
    display.SetHTML("<h2>Title</h2><a name=\"Contents:Setup\">Setup</a><p>Go to "
                    "<a href=\"http://example.com/x\">the site</a>.</p>");
    EXPECT_NE(display.Text().find("Setup"), std::string::npos);
    ASSERT_EQ(display.Contents().size(), 1u);
    EXPECT_EQ(display.Contents()[0].first, "Setup");
    ASSERT_EQ(display.URLs().size(), 2u);
    const TURLRec link = display.URLs()[1].rec;
    QTextCursor c(display.document());
    c.setPosition(link.start);
    c.setPosition(link.start + link.length, QTextCursor::KeepAnchor);
    EXPECT_EQ(c.selectedText(), "the site");
    c.setPosition(link.start + 1);
    EXPECT_TRUE(c.charFormat().fontUnderline());
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(0, 0, 255));
    // A freshly set page has exactly one history entry.
    EXPECT_EQ(display.History().Count(), 1);
    EXPECT_FALSE(display.Loading());

    display.AddContentsMarker("Say \"hi\"");  // ignored
    display.AddContentsMarker("More");
    ASSERT_EQ(display.Contents().size(), 2u);
    EXPECT_EQ(display.Contents()[1].first, "More");

    // Clear empties the link and contents lists. History keeps a single entry, at position 0.
    display.Clear();
    EXPECT_TRUE(display.URLs().empty());
    EXPECT_TRUE(display.Contents().empty());
    EXPECT_EQ(display.History().Count(), 1);
    EXPECT_EQ(display.History().At(1), 0);
}

TEST_F(HelpDisplayTest, HoverShowsTheTargetWithAPointingHand) {
    display.SetHTML("Plain words here and <a href=\"http://example.com/x\">a link</a>");
    const TURLRec link = display.URLs()[0].rec;
    // link.start + 2 lies inside "a link", while position 2 lies inside "Plain", outside any link.
    Send(QEvent::MouseMove, PointAt(link.start + 2));
    EXPECT_EQ(bar.currentMessage(), "http://example.com/x");
    EXPECT_EQ(display.viewport()->cursor().shape(), Qt::PointingHandCursor);
    Send(QEvent::MouseMove, PointAt(2));
    EXPECT_EQ(bar.currentMessage(), "");
    EXPECT_EQ(display.viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(HelpDisplayTest, LinkAddressGoesWhenThePointerLeavesOrTheLinkScrollsAway) {
    std::string html = "<a href=\"http://example.com/x\">a link</a>";
    // 80 filler paragraphs make the page much taller than the 300-pixel widget, so it can scroll.
    for (int k = 0; k < 80; ++k) html += "<p>filler " + std::to_string(k) + "</p>";
    display.SetHTML(html);
    const QPoint onlink = PointAt(display.URLs()[0].rec.start + 2);

    Send(QEvent::MouseMove, onlink);
    ASSERT_EQ(bar.currentMessage(), "http://example.com/x");
    // A Leave event alone clears the message and resets the cursor, with no mouse move needed.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(display.viewport(), &leave);
    EXPECT_EQ(bar.currentMessage(), "");
    EXPECT_EQ(display.viewport()->cursor().shape(), Qt::ArrowCursor);

    // The pointer stays still while the text scrolls under it.
    Send(QEvent::MouseMove, onlink);
    ASSERT_EQ(bar.currentMessage(), "http://example.com/x");
    // Scrolling moves the link out from under the unmoved pointer, which clears the message.
    // ScrollToTop brings the link back under it and the message returns.
    display.ScrollLineTo(40, 0, false);
    EXPECT_EQ(bar.currentMessage(), "");
    EXPECT_EQ(display.viewport()->cursor().shape(), Qt::ArrowCursor);
    display.ScrollToTop();
    EXPECT_EQ(bar.currentMessage(), "http://example.com/x");
}

TEST_F(HelpDisplayTest, ClickingLinksOpensOrJumps) {
    test::TempDir dir;
    const std::string notes = dir.Write("notes.txt", "n");
    std::string html = "Plain text. <a href=\"http://example.com/x\">web</a> <a href=\"#far\">down</a> "
                       "<a href=\"notes.txt\">notes</a> <img src=\"gone.png\" alt=Pic>";
    for (int k = 0; k < 60; ++k) html += "<p>filler " + std::to_string(k) + "</p>";
    html += "<a name=far>Far away</a>";
    for (int k = 0; k < 60; ++k) html += "<p>more " + std::to_string(k) + "</p>";
    // Passing dir.path() lets notes.txt resolve to the written file. The five entries are the web
    // link, #far, the file link, the gone.png placeholder and the far anchor, in that order.
    display.InputHTML(html, true, dir.path());
    ASSERT_EQ(display.URLs().size(), 5u);

    Click(display.URLs()[0].rec.start + 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("http://example.com/x"));

    Click(display.URLs()[2].rec.start + 9);  // inside "[FILE] notes"
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(QString::fromStdString(notes)));

    std::vector<QString> messages;
    // Records each dialog's title and returns true, so no real dialog blocks the test.
    ScopedDialogHandler record([&](const DialogRequest& r) {
        messages.push_back(r.title);
        return true;
    });
    // A missing picture shows a message and never reaches the URL opener, so opened stays at 2.
    Click(display.URLs()[3].rec.start + 3);  // the picture placeholder
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith("File (image) not found:\r\n\r\n"));
    EXPECT_EQ(opened.size(), 2u);

    Click(2);  // plain text inside nothing: nothing happens
    EXPECT_EQ(opened.size(), 2u);

    // Clicking #far selects the start of the anchor's line and makes that line the first visible
    // one. It adds two history entries, the click's position and the target.
    const std::int32_t far = display.URLs()[4].rec.start;
    Click(display.URLs()[1].rec.start + 1);
    EXPECT_EQ(display.SelStart(), display.LineStart(display.LineFromChar(far)));
    EXPECT_GT(display.verticalScrollBar()->value(), 0);
    EXPECT_EQ(display.FirstVisibleLine(), display.LineFromChar(far));
    EXPECT_EQ(display.History().At(1), far);
    EXPECT_EQ(display.History().Count(), 3);  // 0, the click, the target
}

TEST_F(HelpDisplayTest, HistoryGoesBackAndForwards) {
    std::string html;
    for (int k = 0; k < 80; ++k) html += "line " + std::to_string(k) + "<br>";
    display.SetHTML(html);
    // Position 0, from loading, stays the older history entry. AddToHistory(mid) makes mid the
    // newest.
    const std::int32_t mid = display.LineStart(40);
    display.AddToHistory(mid);
    display.HistoryGoBack();
    EXPECT_EQ(display.SelStart(), 0);
    EXPECT_EQ(display.verticalScrollBar()->value(), 0);
    display.HistoryGoForwards();
    EXPECT_EQ(display.SelStart(), mid);
    EXPECT_EQ(display.FirstVisibleLine(), 40);
    display.HistoryGoForwards();  // at the newest place: stays there
    EXPECT_EQ(display.SelStart(), mid);

    const int before = display.verticalScrollBar()->value();
    display.ScrollToLine(100000);  // beyond the last line: nothing happens
    EXPECT_EQ(display.verticalScrollBar()->value(), before);
    // Bottom puts the caret at the start of the last line, and the view still shows more than one
    // line.
    ScrollHelpDisplay(THelpScroll::Top, display);
    EXPECT_EQ(display.FirstVisibleLine(), 0);
    ScrollHelpDisplay(THelpScroll::Bottom, display);
    EXPECT_EQ(display.SelStart(), display.LineStart(display.LineCount() - 1));
    EXPECT_GT(display.LastVisibleLine(), display.FirstVisibleLine());
}

TEST_F(HelpDisplayTest, ALineScrolledToIsTheFirstVisibleLineWithNothingAboveIt) {
    std::string html;
    // Headings cycle through levels 1 to 4 by k % 4 + 1. Together with wrapped text, lists, rules
    // and preformatted lines, this gives lines of many heights and spacings.
    for (int k = 0; k < 12; ++k)
        html += "<h" + std::to_string(k % 4 + 1) + ">Heading " + std::to_string(k) +
                "</h" + std::to_string(k % 4 + 1) + "><p>A paragraph long enough to wrap in a display "
                "of this width, with words and more words after them.</p><ul><li>one<li>two</ul>"
                "<hr><pre>code\n  indented</pre>";
    display.SetHTML(html);
    QScrollBar* scroll = display.verticalScrollBar();
    int checked = 0;
    for (int line = 1; line < display.LineCount(); ++line) {
        display.ScrollLineTo(line, 0, false);
        // Near the end the scroll bar reaches its maximum, and later lines can no longer reach the
        // top, so checking stops there.
        if (scroll->value() >= scroll->maximum()) break;  // the end of the page holds the view
        EXPECT_EQ(display.GetScrollLine(), line) << display.LineText(line);
        // One pixel further up shows the line above.
        scroll->setValue(scroll->value() - 1);
        EXPECT_EQ(display.FirstVisibleLine(), line - 1) << display.LineText(line);
        ++checked;
    }
    // Guards against the loop stopping early and checking almost nothing; 12 sections each give
    // several lines.
    EXPECT_GT(checked, 50);
}

TEST_F(HelpDisplayTest, PictureEmbeddedWithoutTheClipboard) {
    test::TempDir dir;
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    const std::string file = dir.File("red.jpg");
    ASSERT_TRUE(image.save(QString::fromStdString(file), "JPEG"));
    // The clipboard text is set before rendering and compared afterwards, to show that embedding
    // the picture leaves the clipboard untouched.
    QApplication::clipboard()->setText("user's text");
    // The 40x20 image with width 80 keeps its 2:1 shape, so the height becomes 40. A decoded
    // picture gets no entry in URLs.
    display.InputHTML("<img src=red.jpg width=80>after", true, dir.path());
    EXPECT_EQ(QApplication::clipboard()->text(), "user's text");
    EXPECT_TRUE(display.URLs().empty());
    QTextCursor c(display.document());
    c.setPosition(1);
    ASSERT_TRUE(c.charFormat().isImageFormat());
    EXPECT_EQ(c.charFormat().toImageFormat().width(), 80);
    EXPECT_EQ(c.charFormat().toImageFormat().height(), 40);
    // The document holds the picture under the image format's name, already scaled to 80x40.
    const QVariant resource = display.document()->resource(
        QTextDocument::ImageResource, QUrl(c.charFormat().toImageFormat().name()));
    EXPECT_EQ(resource.value<QImage>().size(), QSize(80, 40));
    EXPECT_NE(display.Text().find("after"), std::string::npos);
}

TEST_F(HelpDisplayTest, SizesGrowFromTheFontHoweverItWasSized) {
    // A sub-heading is two points above the current size, whether the
    // display's font was given in points or in pixels.
    struct Case {
        int points;
        int pixels;
        int expected;
    };
    const int dpi = display.logicalDpiY();
    // A -1 marks the unused unit. Pixel sizes are turned into points at the display's logical DPI,
    // rounded, then raised by 2. At 96 dpi, 20 px gives 15 pt, so 17, and 16 px gives 12 pt, so
    // 14.
    const Case cases[] = {
        {12, -1, 14},
        {-1, 20, static_cast<int>(std::lround(20 * 72.0 / dpi)) + 2},
        {-1, 16, static_cast<int>(std::lround(16 * 72.0 / dpi)) + 2},
    };
    for (const Case& c : cases) {
        QFont f = display.font();
        if (c.points > 0) f.setPointSize(c.points);
        else f.setPixelSize(c.pixels);
        display.setFont(f);
        // Clearing before each heading keeps position 1 inside the new sub-heading.
        display.Clear();
        display.AddSubHeading("Sub");
        QTextCursor at(display.document());
        at.setPosition(1);
        EXPECT_EQ(at.charFormat().fontPointSize(), c.expected) << c.points << " pt, " << c.pixels << " px";
    }
}

TEST_F(HelpDisplayTest, PlainTextAdditionsAndSearch) {
    display.AddMainHeading("Main", RGBColor(255, 0, 0));
    display.AddText("body text");
    display.AddLine("last line");
    // AddMainHeading centres its block and sets bold in the given colour.
    EXPECT_EQ(display.document()->firstBlock().blockFormat().alignment(), Qt::AlignHCenter);
    QTextCursor c(display.document());
    c.setPosition(1);
    EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(255, 0, 0));
    // With the fifth argument false, "LAST" matches "last line" whatever the case. Setting that
    // argument makes the same search fail. Starting at at, the search finds no later "body", so it
    // returns -1.
    const std::int32_t at = display.FindText("LAST", 0, -1, false, false);
    EXPECT_EQ(display.LineText(display.LineFromChar(at)), "last line");
    EXPECT_EQ(display.FindText("LAST", 0, -1, false, true), -1);
    EXPECT_EQ(display.FindText("body", at, -1, false, false), -1);
}

}  // namespace
}  // namespace vfp
