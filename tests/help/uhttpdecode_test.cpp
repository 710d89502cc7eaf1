/*
 * Checks the entity table and the text conversions declared in uhttpdecode.h against fixed
 * expectations. It covers the member count and names of THTMLSpecialChar, the byte each member
 * maps to, and the set of bytes that may follow an ampersand. It also covers how
 * ConvertHTMLSpecialChars rewrites named and numeric references, and conversions between UTF-8 and
 * the single-byte code page. Each test stands alone and shares no state; the table-driven cases
 * print the failing input.
 */
#include "uhttpdecode.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vfp {
namespace {

TEST(Entities, MembersNamedFromTheListWithTheirKeys) {
    // The count and the last member's value, 240, together pin that member to the end of a
    // 241-member list numbered from zero.
    EXPECT_EQ(kHTMLSpecialCharCount, 241);
    EXPECT_EQ(HTMLSpecialCharName(THTMLSpecialChar::scquot292864), "scquot292864");
    EXPECT_EQ(HTMLSpecialCharName(THTMLSpecialChar::scAgrave562432), "scAgrave562432");
    EXPECT_EQ(HTMLSpecialCharName(THTMLSpecialChar::scagrave570624), "scagrave570624");
    EXPECT_EQ(HTMLSpecialCharName(THTMLSpecialChar::scthere4486400), "scthere4486400");
    EXPECT_EQ(HTMLSpecialCharName(THTMLSpecialChar::scdiams412672), "scdiams412672");
    EXPECT_EQ(static_cast<int>(THTMLSpecialChar::scdiams412672), 240);
}

TEST(Entities, BytesOfEachGroup) {
    struct Case {
        THTMLSpecialChar c;
        unsigned char byte;
    };
    const Case cases[] = {
        {THTMLSpecialChar::scamp166656, 0x26},      {THTMLSpecialChar::scnbsp281344, 0x20},
        {THTMLSpecialChar::scyuml285184, 0xFF},     {THTMLSpecialChar::sceuro286976, 0x80},
        {THTMLSpecialChar::scmdash404480, 0x97},    {THTMLSpecialChar::scasymp431616, 0x98},
        {THTMLSpecialChar::scbeta265216, 0xDF},     {THTMLSpecialChar::scthetasym1020160, 0x3F},
        {THTMLSpecialChar::scdiams412672, 0x3F},    {THTMLSpecialChar::scPrime400384, 0x22},
    };
    // The member's name is streamed because the byte alone does not say which entity failed.
    for (const Case& k : cases)
        EXPECT_EQ(HTMLSpecialCharByte(k.c), k.byte) << HTMLSpecialCharName(k.c);
}

TEST(Entities, StartingLetters) {
    // Only '#' and a subset of letters may begin a reference; digits and the remaining letters
    // never do.
    const std::string expected = "#ABCDEGIKLMNOPRSTUXYZabcdefghiklmnopqrstuxyz";
    std::string got;
    // Every byte value is probed; the bits set are gathered into a string, and both sides are
    // sorted so the comparison ignores the order of the expected literal.
    for (int c = 0; c < 256; ++c)
        if (HTMLSpecialCharStarts().test(static_cast<std::size_t>(c))) got += static_cast<char>(c);
    std::sort(got.begin(), got.end());
    std::string want = expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(Entities, Conversion) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"&amp;lt;", "&lt;"},                  // output is never scanned again
        {"AT&T", "AT&T"},                      // no ";" before the end
        {"a & b", "a & b"},                    // a blank does not start a reference
        {"&copy 2024;", "&copy 2024;"},        // nine bytes, but no entity
        {"&thetasym;", "?"},                   // eight-byte body
        {"&abcdefghij;", "&abcdefghij;"},      // ten bytes are never a reference
        {"&#65;&#x41;&#X41;", "AAA"},
        {"&#169;", "\xA9"},
        {"&#8364;", "\x80"},                   // a code point the code page holds
        {"&#0;&#-5;&#999999;", "???"},         // the rest becomes a question mark
        {"&#65x;", "A"},                       // the reading keeps what it read
        {"&nbsp;&nbsp;", "  "},
        {"&AMP;&Amp;&amp;", "&AMP;&Amp;&"},    // names match with their exact case
        {"&Eacute;&eacute;", "\xC9\xE9"},
        {"x&", "x&"},
        {"&;", "&;"},
        {"&unknown;", "&unknown;"},
        {"&#;", "?"},
    };
    // Each input is converted in a single pass, and the input is printed on failure; the comments
    // beside the cases give the rule each one pins.
    for (const Case& k : cases) EXPECT_EQ(ConvertHTMLSpecialChars(k.in), k.out) << k.in;
}

TEST(Entities, CodePageRoundTrip) {
    EXPECT_EQ(Utf8ToWin1252("\xE2\x82\xAC \xC3\xA9 \xE2\x80\x94"), "\x80 \xE9 \x97");
    EXPECT_EQ(Utf8ToWin1252("\xE4\xB8\xAD\xF0\x9F\x98\x80"), "??");  // outside the code page
    EXPECT_EQ(Utf8ToWin1252("a\xC3"), "a?");                          // a broken sequence
    EXPECT_EQ(Win1252ToUtf8("\x80\xE9\x9F\x81"), "\xE2\x82\xAC\xC3\xA9\xC5\xB8\xC2\x81");
    // FileTextToUtf8 keeps valid UTF-8 as it is, reads text that is not valid UTF-8 as code-page
    // text, and drops a leading byte-order mark.
    EXPECT_EQ(FileTextToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(FileTextToUtf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(FileTextToUtf8("\xEF\xBB\xBFx"), "x");
}

}  // namespace
}  // namespace vfp
