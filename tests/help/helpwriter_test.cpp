// A page written into a bare document: no widget, no window.
#include "helpwriter.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <gtest/gtest.h>

#include "htmlrender.h"
#include "qt_app.h"

namespace vfp {
namespace {

class HelpWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureQApplication(); }
    void SetUp() override {
        writer.SetResolution(96, 96);
        writer.SetClientSize(600, 400);
        writer.SetMargins(0.3, 0.9);
    }
    QTextDocument doc;
    THelpPageWriter writer{&doc};
};

TEST_F(HelpWriterTest, RendersStyledBlocksIntoTheDocument) {
    TURLList urls;
    RenderHTML(writer, "<h3>Title</h3><p>plain <b>bold</b> <i>slanted</i></p>", true,
               writer.MarginsPx(), &urls, "", clBlue);
    QStringList texts;
    // Empty blocks are skipped, so only the heading and the paragraph are counted.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (!b.text().isEmpty()) texts << b.text();
    ASSERT_EQ(texts.size(), 2) << texts.join('|').toStdString();
    EXPECT_EQ(texts[0], "Title");
    EXPECT_EQ(texts[1], "plain bold slanted");
    struct Row {
        QString word;
        bool bold, italic;
    };
    for (const Row& row : {Row{"plain", false, false}, Row{"bold", true, false},
                           Row{"slanted", false, true}}) {
        QTextCursor c = doc.find(row.word);
        ASSERT_FALSE(c.isNull()) << row.word.toStdString();
        QTextCursor at(&doc);
        // One character into each word is read, so the format checked is the word's own and not
        // the one at its boundary.
        at.setPosition(c.selectionStart() + 1);
        EXPECT_EQ(at.charFormat().fontWeight() >= QFont::Bold, row.bold) << row.word.toStdString();
        EXPECT_EQ(at.charFormat().fontItalic(), row.italic) << row.word.toStdString();
    }
}

TEST_F(HelpWriterTest, MarginsFollowTheResolutionAndSurviveClearing) {
    writer.ClearText();
    // At 96 dpi, 0.3 / 2.54 * 96 is about 11.34, which rounds to 11 pixels.
    EXPECT_EQ(doc.rootFrame()->frameFormat().leftMargin(), std::nearbyint(0.3 / 2.54 * 96));
    EXPECT_EQ(doc.rootFrame()->frameFormat().rightMargin(), std::nearbyint(0.9 / 2.54 * 96));
    writer.SetResolution(192, 192);
    // ClearText applies the margins again at the new resolution. MarginsPx is both margins
    // together: 1.2 / 2.54 * 192 is about 90.7, so 91.
    writer.ClearText();
    EXPECT_EQ(doc.rootFrame()->frameFormat().leftMargin(), std::nearbyint(0.3 / 2.54 * 192));
    EXPECT_EQ(writer.MarginsPx(), static_cast<int>(std::nearbyint(1.2 / 2.54 * 192)));
}

TEST_F(HelpWriterTest, RuleSpansTheClientWidth) {
    writer.AddRule(0, 100, true);
    const QString rule = doc.begin().text();
    ASSERT_FALSE(rule.isEmpty());
    // The rule is a block of underscores only.
    EXPECT_EQ(rule, QString(rule.size(), QLatin1Char('_')));
    writer.ClearText();
    writer.SetClientSize(300, 400);
    writer.AddRule(0, 100, true);
    // The same rule on a narrower client has fewer underscores, so its length follows the client
    // width.
    EXPECT_LT(doc.begin().text().size(), rule.size());
}

}  // namespace
}  // namespace vfp
