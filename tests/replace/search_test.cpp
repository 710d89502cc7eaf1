#include "search.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

#include "helpers.h"

namespace vfp {
namespace {

std::size_t NaiveFind(const std::string& hay, const std::string& needle, bool fold) {
    for (std::size_t p = 0; p + needle.size() <= hay.size(); ++p) {
        bool same = true;
        for (std::size_t i = 0; i < needle.size() && same; ++i) {
            auto h = static_cast<unsigned char>(hay[p + i]);
            auto n = static_cast<unsigned char>(needle[i]);
            same = fold ? UpperAsciiByte(h) == UpperAsciiByte(n) : h == n;
        }
        if (same) return p;
    }
    return Finder::npos;
}

// Haystacks long enough for the 16- and 32-byte vector loops and their
// scalar tails, over alphabets small enough that candidates and matches
// abound; the two prefilter bytes must never hide or invent an occurrence.
TEST(Finder, AgreesWithNaiveSearchOnRandomInput) {
    const std::string alphabets[] = {"ab", "aAbB", std::string("xX\0\xff{[", 6), "a"};
    std::mt19937 rng(20240531);
    for (int round = 0; round < 4000; ++round) {
        const std::string& alpha = alphabets[round % 4];
        auto pick = [&] { return alpha[rng() % alpha.size()]; };
        std::string hay(rng() % 120, '\0');
        for (char& c : hay) c = pick();
        std::string needle(1 + rng() % 6, '\0');
        for (char& c : needle) c = pick();
        // Plant the needle now and then so long needles are found too.
        if (rng() % 3 == 0 && hay.size() >= needle.size())
            hay.replace(rng() % (hay.size() - needle.size() + 1), needle.size(), needle);
        const bool fold = rng() % 2 == 0;
        Finder finder(needle, fold);
        ASSERT_EQ(finder.Find(hay.data(), hay.size()), NaiveFind(hay, needle, fold))
            << "needle '" << needle << "' fold " << fold << " in '" << hay << "'";
    }
}

TEST(Finder, FoldsOnlyAsciiLetters) {
    // 0x5B '[' and 0x7B '{' differ by 0x20 as letters do, and so do
    // 0xC1 and 0xE1; none of them is a letter to fold.
    const std::string hay = "[@\xc1\xe1{`aA";
    struct Row {
        std::string needle;
        std::size_t at;
    } rows[] = {{"{", 4}, {"`", 5}, {"\xe1", 3}, {"\xc1", 2}, {"@", 1}, {"a", 6}, {"A", 6}, {"Aa", 6}};
    for (const Row& r : rows)
        EXPECT_EQ(Finder(r.needle, true).Find(hay.data(), hay.size()), r.at) << r.needle;
}

// Every alignment of the block's end against the vector width: an
// occurrence cut short by the end of the block is not one.
TEST(Finder, OccurrenceAtOrCutByTheEndOfTheBlock) {
    for (std::size_t k = 0; k < 140; ++k) {
        const std::string hay = std::string(k, 'x') + "needle";
        for (bool fold : {false, true}) {
            Finder finder(fold ? "NEEDLE" : "needle", fold);
            EXPECT_EQ(finder.Find(hay.data(), hay.size()), k) << k;
            EXPECT_EQ(finder.Find(hay.data(), hay.size() - 1), Finder::npos) << k;
        }
        EXPECT_EQ(Finder("xneedlex", false).Find(hay.data(), hay.size()), Finder::npos);
    }
}

}  // namespace
}  // namespace vfp
