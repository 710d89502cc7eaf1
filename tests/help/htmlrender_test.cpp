/*
 * Checks RenderHTML, ParseTag, IsWebURL and ParseRuleWidth against a FakeHelpView. The fake
 * records text runs, paragraph settings, picture and rule events, update calls and pumps instead
 * of drawing. Most cases compare the view's Styled() string, where a bracketed run lists its
 * attributes before the colon and plain text stands bare. One expected string therefore covers
 * text, line breaks and formatting. Render always starts a fresh page with 30-pixel margins and a
 * blue link colour, and can pass a folder for relative src, href and stylesheet paths.
 */
#include "htmlrender.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "fake_help_view.h"
#include "temp_dir.h"

namespace vfp {
namespace {

using test::FakeHelpView;

// The margins given to every render; the rule widths below are worked out from it.
constexpr int kMargins = 30;

// One per case, so no view state or URL list carries from one case to the next.
struct Rendered {
    FakeHelpView view;
    TURLList urls;
};

// Renders html into a fresh recording view.
void Render(Rendered& r, const std::string& html, const std::string& folder = "") {
    RenderHTML(r.view, html, true, kMargins, &r.urls, folder, clBlue);
}

std::string Styled(const std::string& html, const std::string& folder = "") {
    Rendered r;
    Render(r, html, folder);
    return r.view.Styled();
}

struct StyledCase {
    const char* html;
    const char* styled;
};

// Outside pre, CR and LF vanish and runs of spaces and tabs shrink to one space. Inside pre,
// whitespace is kept and each line is its own run. Head, title and script text is dropped.
TEST(Render, TextTagsAndWhitespace) {
    const StyledCase cases[] = {
        {"<b>bold</b> <i>it</i>", "[B:bold] [I:it]"},
        {"a\r\nb", "ab"},
        {"a  \t b", "a b"},
        {"<b>a</b>\n   <u>b</u>", "[B:a] [U:b]"},
        {"<pre>a  \t b\r\nc\nd</pre>x",
         "\n[9pt,Courier New:a    b]\n[9pt,Courier New:c]\n[9pt,Courier New:d]\nx"},
        {"<code>x</code>y", "[9pt,Courier New:x]y"},
        {"<!-- hidden --> shown", " shown"},
        {"<!---->x", "x"},
        {"<!--x", ""},
        {"<!--x> y", " y"},  // no "-->": an ordinary tag up to ">"
        {"< b>x</ b>", "[B:x]"},
        {"a<br>b<br/>c", "a\nb\nc"},
        {"ok<b", "ok"},  // an unterminated tag ends the page
        {"&amp; &lt;b&gt; &copy;", "& <b> \xC2\xA9"},
        {"\xE2\x82\xAC \xE4\xB8\xAD", "\xE2\x82\xAC ?"},
        {"<head><title>T</title></head>x", "x"},
        {"<script>var a = 1;</script>x", "x"},
        {"<script>var a = '<b>';</script>x", "[B:x]"},  // tags inside still count
        {"<cite>c</cite>-<q>q</q>", "[I:c]-[I:q]"},
        {"<unknown a=b>x</unknown>", "x"},
    };
    for (const StyledCase& k : cases) EXPECT_EQ(Styled(k.html), k.styled) << k.html;
}

// Headings add blank lines and fixed sizes, for example h1 is bold 22pt after two breaks. FONT
// size=+1 and size=4 both give 13pt. Out-of-range or non-numeric sizes change nothing. 150% gives
// 15pt.
TEST(Render, ParagraphsHeadingsAndFonts) {
    const StyledCase cases[] = {
        {"<p>one</p><p>two</p>", "\none\n\ntwo\n"},
        {"x<p>y", "x\ny"},  // first line: no extra break
        {"<h1>T</h1>x", "\n\n[B,22pt:T]\nx"},
        {"<h2>T</h2>", "\n[17pt:T]\n"},
        {"<h3>T</h3>", "\n[B,I,15pt:T]\n"},
        {"<h4>T</h4><h5>U</h5>", "\n[B,12pt:T]\n[B,11pt:U]"},
        {"<p>a<h4>T</h4>", "\na\n\n[B,12pt:T]"},
        {"<font size=+1>x</font>y", "[13pt:x]y"},
        {"<font size=-1>x</font>", "[7pt:x]"},
        {"<font size=4>x</font>", "[13pt:x]"},
        {"<font size=9>x</font><font size=big>y</font>", "xy"},
        {"<font color=#ff0000 face=Arial>x</font>y", "[#FF0000,Arial:x]y"},
        {"<font style=\"font-style:italic\">x</font>", "[I:x]"},
        {"<span style=\"background-color:yellow; color:red\">s</span>t", "[#FF0000,bg#FFFF00:s]t"},
        {"<span style=\"font-size: 150%; font-family: Arial\">x</span>", "[15pt,Arial:x]"},
        {"<span style=\"font-style: bold\">x</span>", "[B:x]"},
        {"<span style=\"background-color:nonsense\">x</span>", "x"},
        // One slot per name: the outer closing tag finds the flag cleared.
        {"<span style=\"color:red\">a<span style=\"color:blue\">b</span>c</span>d",
         "[#FF0000:a][#0000FF:b][#FF0000:cd]"},
        // Closing tags without an opening one.
        {"</font></span></p></cite></pre></ul></ol>x", "x"},
        {"<b></a>x", "x"},  // the saved link state starts plain
    };
    for (const StyledCase& k : cases) EXPECT_EQ(Styled(k.html), k.styled) << k.html;
}

// Class names match regardless of case. A rule affects only tags after its STYLE block. Rules
// inside HEAD or wrapped in an HTML comment, and element.class selectors, are not applied.
TEST(Render, StyleSheets) {
    const StyledCase cases[] = {
        {"<style>h1 {color: red}</style><h1>T</h1>", "\n\n[B,22pt,#FF0000:T]\n"},
        {"<style>.note {color:green}</style><span class=Note>x</span>", "[#008000:x]"},
        {"<style>#i {font-weight: bold}</style><cite id=i>x</cite>", "[B,I:x]"},
        {"<style>P.note { color: red }</style><p class=note>x", "\nx"},
        {"<head><style>b {color:red}</style></head><b>x</b>", "[B:x]"},
        {"<style><!-- b {color:red} --></style><b>x</b>", "[B:x]"},
        {"<span>before</span><style>span {color:red}</style><span>after</span>", "before[#FF0000:after]"},
        {"<style>p {text-align: center}</style><p>x", "\nx"},
    };
    for (const StyledCase& k : cases) EXPECT_EQ(Styled(k.html), k.styled) << k.html;

    Rendered r;
    Render(r, "<style>p {text-align: center}</style><p align=right>x</p><center>y</center>");
    // paragraphs[1] holds the P and paragraphs[2] the CENTER text.
    EXPECT_EQ(r.view.paragraphs[1].align, taRightJustify);  // ALIGN overrides the rule
    EXPECT_EQ(r.view.paragraphs[2].align, taLeftJustify);   // CENTER closed again
}

// The stylesheet is read from the page's folder, and the working directory is the same afterwards.
// Only rel=stylesheet is loaded, and a missing file is skipped without an error.
TEST(Render, LinkedStyleSheetFromThePagesFolder) {
    test::TempDir dir;
    dir.Write("look.css", "span {color: red}");
    const auto before = std::filesystem::current_path();
    EXPECT_EQ(Styled("<link rel=stylesheet href=look.css><span>x</span>", dir.path()), "[#FF0000:x]");
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_EQ(Styled("<link rel=alternate href=look.css><span>x</span>", dir.path()), "x");
    EXPECT_EQ(Styled("<link rel=stylesheet href=missing.css><span>x</span>", dir.path()), "x");
}

TEST(Render, Lists) {
    Rendered ul;
    Render(ul, "<ul><li>a<li>b</ul>x");
    // Each item gets its own paragraph indented 10 pixels, and the text after the list returns to
    // 0.
    EXPECT_EQ(ul.view.Text(), "\n\n\xE2\x80\xA2  a\n\n\xE2\x80\xA2  b\nx");
    EXPECT_EQ(ul.view.paragraphs[2].left, 10);  // "•  a"
    EXPECT_EQ(ul.view.paragraphs[4].left, 10);  // "•  b"
    EXPECT_EQ(ul.view.paragraphs.back().left, 0);

    Rendered ol;
    // The inner list counts from 1 again, and the outer one goes on with 2 after the inner list
    // closes.
    Render(ol, "<ol><li>a<ol><li>b<li>c</ol><li>d</ol>");
    std::string lines = ol.view.Text();
    EXPECT_NE(lines.find("1. a"), std::string::npos);
    EXPECT_NE(lines.find("1. b"), std::string::npos);
    EXPECT_NE(lines.find("2. c"), std::string::npos);
    EXPECT_NE(lines.find("2. d"), std::string::npos);
    EXPECT_EQ(ol.view.paragraphs.back().left, 0);

    EXPECT_EQ(Styled("<li>x"), "\n\xE2\x80\xA2  x");  // outside any list

    // Deeper than the state holds: rendered at the last level.
    std::string deep;
    for (int k = 0; k < 40; ++k) deep += "<ol>";
    deep += "<li>a<li>b";
    for (int k = 0; k < 40; ++k) deep += "</ol>";
    deep += "<ul><li>after</ul>";
    Rendered r;
    Render(r, deep);
    EXPECT_NE(r.view.Text().find("1. a"), std::string::npos);
    EXPECT_NE(r.view.Text().find("2. b"), std::string::npos);
    EXPECT_NE(r.view.Text().find("\xE2\x80\xA2  after"), std::string::npos);
    for (const auto& p : r.view.paragraphs) EXPECT_GE(p.left, 0);
}

TEST(Render, Blockquote) {
    Rendered r;
    // The quoted paragraph is indented 30 pixels on both sides, and the text after it is back at
    // 0.
    Render(r, "<blockquote>q</blockquote>x");
    EXPECT_EQ(r.view.Text(), "\nq\nx");
    EXPECT_EQ(r.view.paragraphs[1].left, 30);
    EXPECT_EQ(r.view.paragraphs[1].right, 30);
    EXPECT_EQ(r.view.paragraphs[2].left, 0);
}

TEST(Render, LinksAnchorsAndContents) {
    test::TempDir dir;
    const std::string notes = dir.Write("notes.txt", "n");
    Rendered r;
    Render(r,
           "<a href=\"www.example.com\">w</a>"
           "<a href=\"https://a b\">s</a>"
           "<a href=notes.txt>n</a>"
           "<a name=Contents:Setup>Setup</a>"
           "<a name=top>t"
           "<a href=#top>up</a>"
           "<a href=\"a&amp;b\">e</a>",
           dir.path());
    ASSERT_EQ(r.urls.size(), 7u);
    struct Expected {
        std::string text;
        std::int32_t start;
        std::int32_t length;
        TURLKind kind;
    };
    const Expected expected[] = {
        {"http://www.example.com", 0, 1, ukLink},
        {"https://a b", 1, 1, ukLink},
        {"file:///" + notes, 2, 8, ukFile},  // "[FILE] n"
        {"Setup", 11, 5, ukContents},         // after its line break
        {"top", 16, 0, ukAnchor},
        {"#top", 17, 2, ukLink},
        {"a&amp;b", 19, 1, ukLink},           // attributes keep their entities
    };
    for (std::size_t k = 0; k < r.urls.size(); ++k) {
        EXPECT_EQ(r.urls[k].text, expected[k].text) << k;
        EXPECT_EQ(r.urls[k].rec.start, expected[k].start) << k;
        EXPECT_EQ(r.urls[k].rec.length, expected[k].length) << k;
        EXPECT_EQ(r.urls[k].rec.kind, expected[k].kind) << k;
    }
    EXPECT_EQ(r.view.Styled(),
              "[U,#0000FF:ws[FILE] n]\nSetupt[U,#0000FF:upe]");
    EXPECT_EQ(r.view.pumps, 5);  // once per link with a target
}

TEST(Render, AnchorsJustBeforeAContentsMarkerMoveToItsLine) {
    Rendered r;
    // Anchors with no text between them and the contents marker take the marker's position.
    // "early" keeps position 0 because "Intro" follows it.
    Render(r, "<a name=early>Intro<a name=first><a name=Second><a name=\"Contents:Setup\">"
              "<h3>Setup</h3>");
    ASSERT_EQ(r.urls.size(), 4u);
    const std::int32_t marker = r.urls[3].rec.start;
    EXPECT_EQ(r.urls[0].rec.start, 0);  // text follows it: it stays
    EXPECT_EQ(r.urls[1].rec.start, marker);
    EXPECT_EQ(r.urls[2].rec.start, marker);
    // The marker's line is the heading's: only line breaks lie between.
    const std::string& text = r.view.Text();
    EXPECT_EQ(text.substr(0, static_cast<std::size_t>(marker)), "Intro\n");
    EXPECT_EQ(text.find_first_not_of('\n', static_cast<std::size_t>(marker)), text.find("Setup"));
}

TEST(Render, Pictures) {
    test::TempDir dir;
    const std::string jpg = dir.Write("pic.jpg", "not decoded by the fake");
    const std::string gif = dir.Write("anim.gif", "x");
    struct Case {
        std::string html;
        std::string event;  // "" for a placeholder
        std::string styled;
    };
    // The fake gives pic.jpg a 200x100 natural size. width=50% takes half the 600-pixel client,
    // 300, and scales the height to 150. height=50% takes half the 400-pixel client height, 200,
    // with the given width kept as is. A stylesheet width wins over the attribute, and its unit
    // matches in any case. Missing files and GIFs become placeholders named by ALT or by the bare
    // file name. An IMG without SRC renders nothing.
    const Case cases[] = {
        {"<img src=pic.jpg>after", "picture " + jpg + " 200x100", "[U,#0000FF:\xEF\xBF\xBC]after"},
        {"<img src=pic.jpg width=50%>", "picture " + jpg + " 300x150", ""},
        {"<img src=pic.jpg height=50>", "picture " + jpg + " 100x50", ""},
        {"<img src=pic.jpg width=40 height=50%>", "picture " + jpg + " 40x200", ""},
        // A WIDTH that is not a number counts as not given.
        {"<img src=pic.jpg width=200px height=abc>after", "picture " + jpg + " 200x100", ""},
        {"<style>img {width: 100px}</style><img src=pic.jpg width=7>", "picture " + jpg + " 100x50", ""},
        {"<style>.s {width: 20PX}</style><img class=s src=pic.jpg>", "picture " + jpg + " 20x10", ""},
        {"<img src=missing.png alt=Logo>", "", "[U,#0000FF:[IMAGE: \"Logo\"]]"},
        {"<img src=sub/missing.png>", "", "[U,#0000FF:[IMAGE: \"missing.png\"]]"},
        {"<img src=anim.gif>", "", "[U,#0000FF:[IMAGE: \"anim.gif\"]]"},
        {"<img alt=x>y", "", "y"},
    };
    for (const Case& k : cases) {
        Rendered r;
        Render(r, k.html, dir.path());
        if (k.event.empty()) {
            EXPECT_TRUE(r.view.events.empty()) << k.html;
        } else {
            ASSERT_EQ(r.view.events.size(), 1u) << k.html;
            EXPECT_EQ(r.view.events[0], k.event) << k.html;
            EXPECT_TRUE(r.urls.empty()) << k.html;
        }
        if (!k.styled.empty()) {
            EXPECT_EQ(r.view.Styled(), k.styled) << k.html;
        }
    }

    Rendered placeholder;
    Render(placeholder, "<b><img src=missing.png alt=Logo>", dir.path());
    ASSERT_EQ(placeholder.urls.size(), 1u);
    EXPECT_EQ(placeholder.urls[0].text, "missing.png");
    // "[IMAGE: \"Logo\"]" is 15 characters long. The URL holds only the file name.
    EXPECT_EQ(placeholder.urls[0].rec.length, 15);
    EXPECT_EQ(placeholder.urls[0].rec.kind, ukImage);
    EXPECT_EQ(placeholder.view.GetStyle(), fsBold);  // restored after the tag

    // A pipe named like a picture is never opened: reading it would hang.
    ASSERT_EQ(::mkfifo(dir.File("pipe.jpg").c_str(), 0600), 0);
    Rendered pipe;
    Render(pipe, "<img src=pipe.jpg>", dir.path());
    EXPECT_TRUE(pipe.view.events.empty());
    EXPECT_EQ(pipe.view.Styled(), "[U,#0000FF:[IMAGE: \"pipe.jpg\"]]");

    Rendered undecodable;
    // When the view cannot decode the picture, the placeholder's URL keeps the full path, not the
    // bare name.
    undecodable.view.picturesDecode = false;
    Render(undecodable, "<img src=pic.jpg>", dir.path());
    EXPECT_EQ(undecodable.view.Styled(), "[U,#0000FF:[IMAGE: \"pic.jpg\"]]");
    ASSERT_EQ(undecodable.urls.size(), 1u);
    EXPECT_EQ(undecodable.urls[0].text, jpg);
}

TEST(Render, Rules) {
    struct Case {
        const char* html;
        const char* event;
    };
    // Client width 600, margins 30, "_" 6 pixels wide: 95 + 1 characters.
    const Case cases[] = {
        {"<hr>", "rule 58"},               // 60 per cent
        {"<hr width=100%>", "rule 96"},
        {"<hr width=200px>", "rule 34"},   // at most 200 pixels
        {"<hr width=200>", "rule 34"},
        {"<hr width=wide>", "rule 1"},
    };
    for (const Case& k : cases) {
        Rendered r;
        Render(r, k.html);
        ASSERT_EQ(r.view.events.size(), 1u) << k.html;
        EXPECT_EQ(r.view.events[0], k.event) << k.html;
    }
    Rendered r;
    // The rule's centring applies only to its own paragraph. The FONT size and colour still apply
    // to the text after it, 14pt and red.
    Render(r, "<font color=red size=5><hr align=center>x</font>");
    EXPECT_EQ(r.view.paragraphs[1].align, taCenter);
    EXPECT_EQ(r.view.paragraphs[2].align, taLeftJustify);
    EXPECT_EQ(r.view.runs.back().text, "x");
    EXPECT_EQ(test::FakeHelpView::Describe(r.view.runs.back().attrs), "14pt,#FF0000");
}

TEST(Render, Tables) {
    // A table is framed by lines of dashes with each cell on its own line, and header cells run
    // together in bold. TR and TD outside a table add nothing but their text.
    EXPECT_EQ(Styled("<table><tr><td>a<td>b</table>"), "\n\n---------\n\na\nb\n---------\n");
    EXPECT_EQ(Styled("<table><tr><th>h1</th><th>h2</th></table>"),
              "\n\n---------\n[B:h1h2]\n---------\n");
    EXPECT_EQ(Styled("<tr><td>a"), "a");  // outside a table
}

TEST(Render, BrokenInputStillRendersAndReturns) {
    // Each case must still finish: huge attribute values, 100000 nested tag groups, 20000 "<!--x>"
    // tags that never close a comment, an overflowing size and stray closing tags.
    const std::string big(1 << 20, 'x');
    std::string deep;
    for (int k = 0; k < 100000; ++k) deep += "<span><b><ol><li>";
    std::string comments;
    for (int k = 0; k < 20000; ++k) comments += "<!--x>";
    const std::string cases[] = {
        "<",
        "<<<>>>a",
        "<a href=",
        "<a href=\"x>y",
        std::string("a\0b", 3),
        "<p title=\"" + big + "\">after",
        "<img src=\"" + big + ".jpg\">after",
        "<a href=\"" + big + "\">after</a>",
        deep + "after",
        comments + "after",
        "<font size=+99999999999>after",
        "<ul></ul></ul></ol><li>after",
    };
    for (const std::string& html : cases) {
        Rendered r;
        Render(r, html);
        // Updates stay balanced, exactly one update with no depth left open, however the input
        // breaks.
        EXPECT_EQ(r.view.updateDepth, 0);
        EXPECT_EQ(r.view.updates, 1);
        // Only cases ending in "after" have text that must survive.
        if (html.size() > 5 && html.substr(html.size() - 5) == "after") {
            EXPECT_NE(r.view.Text().find("after"), std::string::npos) << html.substr(0, 40);
        }
    }
}

TEST(Render, AppendsWithoutClearing) {
    Rendered r;
    Render(r, "<a href=#x>a</a>");
    // With clear set to false, the text and the URL list are kept. The marker starts at 2, after
    // "a" and the break it adds.
    RenderHTML(r.view, "<a name=\"Contents:More\">", false, kMargins, &r.urls, "", clBlue);
    ASSERT_EQ(r.urls.size(), 2u);
    EXPECT_EQ(r.urls[1].rec.start, 2);
    EXPECT_EQ(r.view.Text(), "a\n");
    // A null list makes rendering skip recording URLs, so the count stays at 2.
    RenderHTML(r.view, "x", false, kMargins, nullptr, "", clBlue);  // no list: nothing recorded
    EXPECT_EQ(r.urls.size(), 2u);
}

TEST(ParseTag, Attributes) {
    // Tag names come back in upper case, and attribute lookups ignore case. Double quotes can hold
    // spaces, and spaces around '=' are allowed.
    const ParsedTag a = ParseTag("img src=\"a b.jpg\"  alt = Logo  WIDTH=5", false);
    EXPECT_EQ(a.name, "IMG");
    EXPECT_EQ(a.AttributeValue("src"), "a b.jpg");
    EXPECT_EQ(a.AttributeValue("ALT"), "Logo");
    EXPECT_EQ(a.AttributeValue("width"), "5");
    EXPECT_EQ(a.AttributeValue("height"), "");

    const ParsedTag words = ParseTag("td nowrap width=5", false);
    ASSERT_EQ(words.names.size(), 1u);
    EXPECT_EQ(words.names[0], "NOWRAP WIDTH");

    EXPECT_EQ(ParseTag("a title='a b'", false).AttributeValue("TITLE"), "'a");
    EXPECT_TRUE(ParseTag("br/", false).closing);
    // A trailing '/' sets closing and is left out of the name.
    EXPECT_EQ(ParseTag("br/", false).name, "BR");
    // An unterminated quote takes the rest of the tag as the value.
    EXPECT_EQ(ParseTag("a href=\"x", false).AttributeValue("href"), "x");
    EXPECT_EQ(ParseTag("a href=", false).names.size(), 1u);
}

TEST(ParseTag, WebAddressesAndRuleWidths) {
    // A scheme or "www" anywhere counts, and outer spaces are trimmed. Spaces inside, a mailto
    // address or an overly long address are rejected.
    EXPECT_TRUE(IsWebURL("https://example.com"));
    EXPECT_TRUE(IsWebURL(" www.example.com "));
    EXPECT_TRUE(IsWebURL("example.www.com"));
    EXPECT_FALSE(IsWebURL("https://a b"));
    EXPECT_FALSE(IsWebURL("mailto:x@y"));
    EXPECT_FALSE(IsWebURL("http://" + std::string(600, 'a')));

    struct Case {
        const char* text;
        int width;
        bool percent;
    };
    // Empty text means 60 percent. A PX suffix in any case, even after a space, means pixels. A
    // bare number is also pixels. A percent that isn't a number gives -1.
    const Case cases[] = {{"", 60, true}, {"50%", 50, true}, {"200PX", 200, false},
                          {"200", 200, false}, {"X%", -1, true}, {"200 PX", 200, false}};
    for (const Case& k : cases) {
        int w = 0;
        bool p = false;
        ParseRuleWidth(k.text, w, p);
        EXPECT_EQ(w, k.width) << k.text;
        EXPECT_EQ(p, k.percent) << k.text;
    }
}

}  // namespace
}  // namespace vfp
