// The folder body's matching: files matched alone or together, matched
// again when their new bytes are found elsewhere, copies taking their
// original's steps; the steps always cover the new files in order and
// point at the bytes they were matched with.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "folder_match.h"
#include "patch_fixture.h"

namespace vfp {
namespace {

using folder::MatchFile;
using folder::MatchSource;
using folder::Offer;

struct Src {
    std::string bytes;
    Offer offer = Offer::Shared;
};
struct New {
    std::string bytes;
    std::int64_t own = -1, sameas = -1;
};

struct Case {
    const char* name;
    // Sources and new files from three random strings.
    std::function<void(const std::string& x, const std::string& y, const std::string& r,
                        std::vector<Src>& srcs, std::vector<New>& news)>
        make;
    int again;                  // files matched again together
    std::int64_t mostnew;       // at most so many new bytes in all
    std::int64_t leastnew = 0;  // and at least so many
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class MatchFolderCases : public ::testing::TestWithParam<Case> {};

TEST_P(MatchFolderCases, CoverTheFilesAndPointAtTheirContent) {
    std::mt19937 rng(7);
    const std::string x = test::RandomBytes(rng, 96 << 10), y = test::RandomBytes(rng, 96 << 10),
                      r = test::RandomBytes(rng, 32 << 10);
    std::vector<Src> srcs;
    std::vector<New> news;
    GetParam().make(x, y, r, srcs, news);
    std::string older, newer;
    std::vector<MatchSource> sources;
    std::vector<MatchFile> files;
    for (const Src& s : srcs) {
        sources.push_back({static_cast<std::int64_t>(older.size()),
                           static_cast<std::int64_t>(s.bytes.size()), s.offer});
        older += s.bytes;
    }
    for (const New& f : news) {
        files.push_back({static_cast<std::int64_t>(newer.size()),
                         static_cast<std::int64_t>(f.bytes.size()), f.own, f.sameas});
        newer += f.bytes;
    }
    folder::FolderMatchControl control;
    const auto steps = folder::MatchFolder(reinterpret_cast<const std::uint8_t*>(older.data()), sources,
                                           reinterpret_cast<const std::uint8_t*>(newer.data()), files,
                                           control);
    EXPECT_EQ(control.again, GetParam().again);
    std::int64_t at = 0, fresh = 0, taken = 0, equal = 0;
    for (const auto& st : steps) {
        ASSERT_EQ(st.newpos, at);
        ASSERT_GE(st.addlen, 0);
        ASSERT_GE(st.extralen, 0);
        ASSERT_LE(st.oldpos + st.addlen, static_cast<std::int64_t>(older.size()));
        for (std::int64_t i = 0; i < st.addlen; ++i) equal += older[st.oldpos + i] == newer[st.newpos + i];
        taken += st.addlen;
        fresh += st.extralen;
        at += st.addlen + st.extralen;
    }
    EXPECT_EQ(at, static_cast<std::int64_t>(newer.size()));
    EXPECT_LE(fresh, GetParam().mostnew);
    EXPECT_GE(fresh, GetParam().leastnew);
    // What is taken from the original is the same bytes but for the edits.
    EXPECT_GE(equal * 100, taken * 99);
}

std::string Edited(std::string s) {
    for (std::size_t i = 500; i < s.size(); i += 9000) s[i] = static_cast<char>(s[i] ^ 0x5A);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MatchFolderCases,
    ::testing::Values(
        Case{"AloneAndTogetherSideBySide",
             [](auto& x, auto& y, auto& r, auto& srcs, auto& news) {
                 srcs = {{r.substr(0, 9000)}, {x, Offer::Reserve}, {y}};
                 // The last is one run in the joined original of those
                 // matched together, two in the whole one.
                 news = {{Edited(y)}, {Edited(x), 1}, {r.substr(0, 9000) + y.substr(0, 5000)}};
             },
             0, 200},
        Case{"NewCodeIsFoundNowhere",
             [](auto& x, auto& y, auto& r, auto& srcs, auto& news) {
                 srcs = {{x, Offer::Reserve}, {y, Offer::Reserve}};
                 news = {{Edited(x) + r, 0}};
             },
             0, (32 << 10) + 200, (32 << 10) - 64},
        Case{"ContentFromAnotherFileIsMatchedAgain",
             [](auto& x, auto& y, auto& r, auto& srcs, auto& news) {
                 srcs = {{x, Offer::Reserve}, {r}, {y, Offer::Reserve}};
                 news = {{Edited(x) + y.substr(1000, 40000), 0}};
             },
             1, 200},
        Case{"PaddingFoundEverywhereSaysNothing",
             [](auto& x, auto&, auto&, auto& srcs, auto& news) {
                 srcs = {{x, Offer::Reserve}, {std::string(64 << 10, '\0'), Offer::Reserve}};
                 news = {{Edited(x) + std::string(32 << 10, '\0'), 0}};
             },
             0, (32 << 10) + 200, (32 << 10) - 64},
        Case{"ACopyTakesItsOriginalsSteps",
             [](auto& x, auto& y, auto&, auto& srcs, auto& news) {
                 srcs = {{x, Offer::Reserve}, {y}};
                 news = {{Edited(x), 0}, {"between"}, {Edited(x), -1, 0}};
             },
             0, 200}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vfp
