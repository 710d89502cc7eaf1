/*
 * Tests the style-sheet class TCSS and the helpers it uses. Loading a sheet from a string or a
 * file splits it into upper-cased selector entries and declaration entries, each carrying an
 * index. Lookups query those entries, and DoCSS applies the matched declarations to a
 * FakeHelpView, whose recorded attributes the tests then read back. ApplyFontSize and
 * ParseHTMLColor are each checked against a table of inputs and expected results.
 */
#include "css_processing.h"

#include <gtest/gtest.h>

#include "fake_help_view.h"
#include "temp_dir.h"

namespace vfp {
namespace {

using test::FakeHelpView;

// Each element entry pairs a selector with the index of its first declaration, and each property
// entry pairs a declaration with the index of its element. So ".NOTE" is element 2 and points at
// property 2, and "COLOR:GREEN" points back to element 2.
TEST(StyleSheet, SelectorsAndDeclarationsWithTheirIndexes) {
    TCSS css;
    css.LoadCSSFromString("h1 { color: red; font-size: 20px } p {} .note{color:green}");
    ASSERT_EQ(css.NumElements(), 3);
    ASSERT_EQ(css.NumProperties(), 3);
    EXPECT_EQ(css.elements[0], TCSS::Entry("H1", 0));
    EXPECT_EQ(css.elements[1], TCSS::Entry("P", 0));  // no declaration: keeps 0
    EXPECT_EQ(css.elements[2], TCSS::Entry(".NOTE", 2));
    EXPECT_EQ(css.properties[0], TCSS::Entry("COLOR: RED", 0));
    EXPECT_EQ(css.properties[1], TCSS::Entry("FONT-SIZE: 20PX", 0));
    EXPECT_EQ(css.properties[2], TCSS::Entry("COLOR:GREEN", 2));
}

// An unterminated comment swallows the rest of the sheet, so nothing loads. A block with no
// selector is dropped without losing the rule that follows it.
TEST(StyleSheet, Comments) {
    TCSS closed;
    closed.LoadCSSFromString("/* x */ P { FONT-WEIGHT: BOLD }");
    EXPECT_EQ(closed.NumElements(), 1);
    EXPECT_EQ(closed.FindElement("", "p"), 0);
    TCSS open;
    open.LoadCSSFromString("/* unterminated P { FONT-WEIGHT: BOLD }");
    EXPECT_EQ(open.NumElements(), 0);
    TCSS sharedStar;
    sharedStar.LoadCSSFromString("/*/ P {COLOR: RED}");  // "/*/" opens and closes
    EXPECT_EQ(sharedStar.NumElements(), 1);
    TCSS blockWithoutSelector;
    blockWithoutSelector.LoadCSSFromString("{color:red} B {color:blue}");
    ASSERT_EQ(blockWithoutSelector.NumElements(), 1);
    EXPECT_EQ(blockWithoutSelector.elements[0].first, "B");
}

// Names are matched without regard to case. The test expects the id rule's value even when "CLASS"
// is asked, and the last of a repeated property within one block. A font family yields only its
// first family without quotes, while the stored declaration keeps the whole list. Compound
// "P.note" and grouped "H2, H3" selectors are not matched, and FindElement returns the entry's
// index or -1.
TEST(StyleSheet, Lookups) {
    TCSS css;
    css.LoadCSSFromString(
        "H1 {COLOR:RED} H1 {COLOR:BLUE} .intro {width: 10px} #intro {width: 20px; width: 30px}"
        "P { font-family: 'Courier New', monospace } P.note { color: red } H2, H3 {color:red}");
    EXPECT_EQ(css.GetValueFromCSS("h1", "COLOR", ""), "RED");  // the first block wins
    EXPECT_EQ(css.GetValueFromCSS("intro", "WIDTH", "CLASS"), "30PX");  // the id wins, last value
    EXPECT_EQ(css.GetValueFromCSS("intro", "WIDTH", "ID"), "30PX");
    EXPECT_EQ(css.GetValueFromCSS("P", "FONT-FAMILY", ""), "COURIER NEW");
    EXPECT_EQ(css.properties[5].first, "FONT-FAMILY: 'COURIER NEW', MONOSPACE");
    EXPECT_EQ(css.GetValueFromCSS("note", "COLOR", "CLASS"), "");  // P.note is never matched
    EXPECT_EQ(css.GetValueFromCSS("H2", "COLOR", ""), "");
    EXPECT_EQ(css.FindElement("CLASS", "Intro"), 2);
    EXPECT_EQ(css.FindElement("", "missing"), -1);
}

// The calls pass a class, an id and a tag name. A later source overrides colour while other
// attributes set earlier remain, so bold from P survives the green from .note. A percentage font
// size scales the view's current size: 11 at 150% is 16.5.
TEST(StyleSheet, DoCSSAppliesTagThenClassThenId) {
    TCSS css;
    css.LoadCSSFromString(
        "P {color: red; font-weight: bold} .note {color: green} #x {color: blue; text-align: center}"
        " .plain {font-weight: bold; font-style: normal} .big { font-size: 150% }");
    FakeHelpView view;
    css.DoCSS(view, "Note", "", "P");
    EXPECT_EQ(view.GetColor(), RGBColor(0, 128, 0));
    EXPECT_EQ(view.GetStyle(), fsBold);
    css.DoCSS(view, "note", "X", "P");
    EXPECT_EQ(view.GetColor(), RGBColor(0, 0, 255));
    EXPECT_EQ(view.GetAlignment(), taCenter);
    css.DoCSS(view, "plain", "", "");
    EXPECT_EQ(view.GetStyle(), 0u);  // NORMAL after BOLD in one block
    view.SetSize(11);
    css.DoCSS(view, "big", "", "");
    EXPECT_EQ(view.GetSize(), 16);  // 16.5 goes to the even neighbour
}

// A percentage scales the current size with halves rounded to even (19.5 becomes 20). PX in either
// case and a bare number set the size directly, while PT, keywords and empty text leave it alone.
// "$10" and "0x10" read as hexadecimal 16, a negative size gives 1, and a huge one is capped at
// 1638.
TEST(StyleSheet, FontSizes) {
    struct Case {
        const char* text;
        int from;
        int to;
    };
    const Case cases[] = {
        {"150%", 11, 16}, {"150%", 13, 20}, {"14PX", 10, 14}, {"14px", 10, 14}, {"12PT", 10, 10},
        {"LARGE", 10, 10}, {"18", 10, 18},  {"$10", 10, 16}, {"0x10", 10, 16}, {"", 10, 10},
        {"-4", 10, 1},     {"99999999", 10, 1638},
    };
    for (const Case& k : cases) {
        FakeHelpView view;
        view.SetSize(k.from);
        ApplyFontSize(view, k.text);
        EXPECT_EQ(view.GetSize(), k.to) << k.text;
    }
}

// Blanks and case are ignored in names. After "#", hex digit pairs give red, green and blue, and
// digits past the sixth are dropped. Three-digit shorthand, unknown names, empty text, two names
// or a non-hex digit give clNone.
TEST(StyleSheet, ParseHTMLColor) {
    struct Case {
        const char* text;
        TColor color;
    };
    const Case cases[] = {
        {" Red ", RGBColor(255, 0, 0)},
        {"#ff8000", RGBColor(255, 128, 0)},
        {"#1234567", RGBColor(0x12, 0x34, 0x56)},
        {"silver", RGBColor(0xC0, 0xC0, 0xC0)},
        {"#FFF", clNone},
        {"grey", clNone},
        {"", clNone},
        {"navy purple", clNone},
        {"#12345g", clNone},
    };
    for (const Case& k : cases) EXPECT_EQ(ParseHTMLColor(k.text), k.color) << k.text;
}

// Each entry is listed as its position, its text and its stored index, between fixed rule lines,
// and the last line has no line break.
TEST(StyleSheet, DebugListing) {
    TCSS css;
    css.LoadCSSFromString("B {color: red}");
    FakeHelpView view;
    css.Debug_OutputAllCSSToRichEdit(view);
    EXPECT_EQ(view.Text(),
              "Elements ------------\n0. B 0\nProperties ----------\n0. COLOR: RED 0\n"
              "---------------------");
}

// Loads add to what is already held. A missing path, a directory and a device contribute nothing,
// so only a.css adds its one element.
TEST(StyleSheet, FilesLoadedOnlyWhenRegular) {
    test::TempDir dir;
    TCSS css;
    css.LoadCSSFromFile(dir.Write("a.css", "em {color: red}"));
    css.LoadCSSFromFile(dir.File("missing.css"));
    css.LoadCSSFromFile(dir.path());
    css.LoadCSSFromFile("/dev/zero");  // a device is never read
    EXPECT_EQ(css.NumElements(), 1);
}

}  // namespace
}  // namespace vfp
