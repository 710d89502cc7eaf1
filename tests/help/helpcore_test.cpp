/*
 * Tests helpers of the help core. They cover THelpHistory's bounded list of visited positions with
 * a movable current place, and BuildContents, which picks contents entries out of a link list.
 * They also cover ConvertLongHTMLStringToStringLiterals, which splits HTML into quoted literal
 * pieces, and the PictureSize and RuleLength geometry that FakeHelpView also relies on.
 */
#include "helpcore.h"

#include <gtest/gtest.h>

#include "helpview.h"

namespace vfp {
namespace {

// At most 10 positions are kept, newest at place 1, and an eleventh Add drops the oldest. Back
// moves toward older places and Forwards toward newer, each returning the position there. Adding
// after moving back puts the new position at place 1 and makes it current.
TEST(History, PlacesAndMoves) {
    THelpHistory h;
    EXPECT_EQ(h.Back(), -1);  // empty: nowhere to go
    h.Add(5);
    h.Add(5);  // the same position twice in a row is stored once
    EXPECT_EQ(h.Count(), 1);
    for (int p = 1; p <= 10; ++p) h.Add(p * 100);
    EXPECT_EQ(h.Count(), 10);
    EXPECT_EQ(h.At(1), 1000);
    EXPECT_EQ(h.At(10), 100);  // 5 fell out
    EXPECT_EQ(h.Forwards(), 1000);  // at place 1: stays, still goes there
    EXPECT_EQ(h.Current(), 1);
    EXPECT_EQ(h.Back(), 900);
    for (int k = 0; k < 20; ++k) h.Back();
    EXPECT_EQ(h.Current(), 10);
    EXPECT_EQ(h.Back(), 100);  // at the oldest: stays
    h.Add(7);
    EXPECT_EQ(h.Current(), 1);
    EXPECT_EQ(h.At(1), 7);
}

// Only ukContents entries are kept, in order, each with trailing blanks trimmed and paired with
// the first number of its link data.
TEST(Contents, FromTheLinkList) {
    const TURLList urls = {{"Intro  ", {3, 5, ukContents}},
                           {"http://x", {9, 1, ukLink}},
                           {"Setup", {20, 5, ukContents}}};
    const TContentsList expected = {{"Intro", 3}, {"Setup", 20}};
    EXPECT_EQ(BuildContents(urls), expected);
}

// A line break becomes one blank and a quote is doubled. Pieces hold at most 200 characters and
// are joined by " +\r\n", and unbroken text is cut at exactly 200.
TEST(StringLiterals, Pieces) {
    EXPECT_EQ(ConvertLongHTMLStringToStringLiterals("\n\n"), "");
    EXPECT_EQ(ConvertLongHTMLStringToStringLiterals("it's\r\nok"), "HTML = \r\n'it''s ok';\r\n");
    const std::string exact(200, 'a');
    EXPECT_EQ(ConvertLongHTMLStringToStringLiterals(exact), "HTML = \r\n'" + exact + "';\r\n");
    const std::string solid(201, 'a');
    EXPECT_EQ(ConvertLongHTMLStringToStringLiterals(solid),
              "HTML = \r\n'" + std::string(200, 'a') + "' +\r\n'a';\r\n");
    // A piece ends at the last blank or ">" within its 200 characters.
    const std::string tags = "<p>" + std::string(250, 'b');
    EXPECT_EQ(ConvertLongHTMLStringToStringLiterals(tags),
              "HTML = \r\n'<p>' +\r\n'" + std::string(200, 'b') + "' +\r\n'" + std::string(50, 'b') + "';\r\n");
}

// With -1 for one side, the other side keeps the picture's proportions: width 50 of 200x100 gives
// height 25. The rule lengths fit pixels / char width + 1, where a percentage applies to 600 − 30
// = 570 (60% is 342, 342 / 6 + 1 = 58), and a zero char width acts as 1.
TEST(Geometry, PictureSizeAndRuleLength) {
    EXPECT_EQ(PictureSize(200, 100, -1, -1), std::make_pair(200, 100));
    EXPECT_EQ(PictureSize(200, 100, 50, -1), std::make_pair(50, 25));
    EXPECT_EQ(PictureSize(200, 100, -1, 25), std::make_pair(50, 25));
    EXPECT_EQ(PictureSize(200, 100, 10, 10), std::make_pair(10, 10));
    EXPECT_EQ(PictureSize(3, 0, 30, -1), std::make_pair(30, 0));
    EXPECT_EQ(RuleLength(600, 6, 30, 60, true), 58);
    EXPECT_EQ(RuleLength(600, 6, 30, 200, false), 34);
    EXPECT_EQ(RuleLength(600, 6, 30, 150, true), 96);  // at most 100 per cent
    EXPECT_EQ(RuleLength(600, 0, 30, 100, true), 571);
}

}  // namespace
}  // namespace vfp
