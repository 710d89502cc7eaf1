/*
 * Checks ReplaceStream and ContainsExact, which read through a callable returning the bytes read,
 * 0 at end or -1 on failure. ReplaceStream also writes through a callable that returns false on
 * failure, and it reports progress as the bytes done so far. The random test feeds ReplaceStream
 * through ChoppyReader and compares its output, count and final progress with WindowReplace. The
 * other tests check how failing readers and writers map to a status, and that ContainsExact
 * matches exactly across reads.
 */
#include "stream_replace.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace vfp {
namespace {

// Upper-cases only 'a' to 'z' by subtracting 0x20, e.g. 'b' 0x62 becomes 'B' 0x42. Folding search
// and input alike ignores the case of ASCII letters and no other bytes.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// The replacement pass as a window over single bytes, exactly as the
// program was first described: the window holds the last bytes read (at
// most the search length), a full match rewinds the output over the bytes
// already written and writes the replacement instead.
std::string WindowReplace(const std::string& input, std::string search,
                          const std::string& replacement, bool replaceall, bool casesensitive,
                          std::int64_t& count) {
    // The search is folded once, and each byte is folded as it enters the window, while out keeps
    // the bytes as they were read.
    if (!casesensitive) std::transform(search.begin(), search.end(), search.begin(), Fold);
    std::string window, out;
    count = 0;
    for (char c : input) {
        if (window.size() == search.size()) window.erase(0, 1);
        window.push_back(casesensitive ? c : Fold(c));
        if (window == search && (replaceall || count == 0)) {
            // The match's last byte is the current c, which was never pushed, so only
            // search.size() - 1 bytes are taken back. With input "xab" and search "ab", out is
            // "xa" before 'b', is resized to "x", and then the replacement follows.
            out.resize(out.size() - (search.size() - 1));
            out += replacement;
            ++count;
            // Clearing the window keeps matches from overlapping: in "aaa" with search "aa" the
            // third 'a' starts a fresh window, so there is one replacement, not two.
            window.clear();
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Serves a string in reads of random length (never more than asked), so
// blocks end anywhere, also in the middle of an occurrence.
struct ChoppyReader {
    const std::string& data;
    std::mt19937& rng;
    std::size_t pos = 0;
    std::int64_t operator()(char* buf, std::size_t n) {
        // Takes the smallest of the size asked, what is left and a random 1..n. For example, n 4
        // with 10 bytes left and rng() % 4 == 2 gives 3 bytes. Once pos reaches the end it returns
        // 0.
        std::size_t take = std::min({n, data.size() - pos, 1 + rng() % n});
        std::copy_n(data.data() + pos, take, buf);
        pos += take;
        return static_cast<std::int64_t>(take);
    }
};

TEST(ReplaceStream, SameOutputAndCountAsTheWindowOnRandomInput) {
    std::mt19937 rng(7);
    const std::string alphabet = "abAB";
    // Two to four letters: "ab" repeats most, "aAbB" tests the folding.
    auto random_string = [&](std::size_t maxlen, std::size_t minlen) {
        std::string s(minlen + rng() % (maxlen - minlen + 1), '\0');
        const std::size_t letters = 2 + rng() % 3;
        for (char& c : s) c = alphabet[rng() % letters];
        return s;
    };
    for (int round = 0; round < 6000; ++round) {
        const std::string input = random_string(60, 0);
        const std::string search = random_string(5, 1);
        const std::string replacement = random_string(4, 0);
        const bool replaceall = rng() % 2, casesensitive = rng() % 2;
        const std::size_t block = 1 + rng() % 7;

        std::int64_t expected_count = 0;
        const std::string expected =
            WindowReplace(input, search, replacement, replaceall, casesensitive, expected_count);
        std::string out;
        // last_done starts at -1, so a run that never reports progress cannot pass the final
        // check.
        std::int64_t blocks = 0, last_done = -1;
        ReplaceResult r = ReplaceStream(
            ChoppyReader{input, rng}, [&](const char* p, std::size_t n) { out.append(p, n); return true; },
            search, replacement, replaceall, casesensitive, block,
            [&](std::int64_t done) { ++blocks; last_done = done; });
        ASSERT_EQ(r.status, PassStatus::Ok);
        ASSERT_EQ(out, expected) << "input '" << input << "' search '" << search
                                 << "' replacement '" << replacement << "' all " << replaceall
                                 << " case " << casesensitive << " block " << block;
        ASSERT_EQ(r.count, expected_count);
        ASSERT_GT(blocks, 0);
        ASSERT_EQ(last_done, static_cast<std::int64_t>(input.size()));
    }
}

TEST(ReplaceStream, ReadAndWriteFailuresAreReported) {
    const std::string input = "xxabxxabxx";
    auto reader = [&](std::size_t fail_after) {
        // The init-captured pos with mutable gives each reader its own position. It returns -1
        // once pos reaches fail_after, even at the end of the input where 0 would otherwise come.
        return [&input, fail_after, pos = std::size_t{0}](char* buf, std::size_t n) mutable
                   -> std::int64_t {
            if (pos >= fail_after) return -1;
            std::size_t take = std::min(n, input.size() - pos);
            std::copy_n(input.data() + pos, take, buf);
            pos += take;
            return static_cast<std::int64_t>(take);
        };
    };
    auto sink = [](const char*, std::size_t) { return true; };
    auto broken = [](const char*, std::size_t) { return false; };
    // fail_after 4 is below the input's 10 bytes, so a read fails before the end of the input is
    // ever reported.
    EXPECT_EQ(ReplaceStream(reader(4), sink, "ab", "c", true, true, 3).status, PassStatus::ReadError);
    EXPECT_EQ(ReplaceStream(reader(99), broken, "ab", "c", true, true, 3).status,
              PassStatus::WriteError);
    // "zz" never occurs and one block spans the whole input, yet the failing writer must still
    // show as WriteError when only unchanged bytes are written.
    EXPECT_EQ(ReplaceStream(reader(99), broken, "zz", "c", true, true, 64).status,
              PassStatus::WriteError);
}

// Each row runs with blocks of 1 to 5 bytes. "abab" holds "bab" only from its second byte, the
// upper-case row shows that nothing is folded, and an empty needle gives NotFound.
TEST(ContainsExact, FindsAcrossBlocksAndNeverFolds) {
    struct Row {
        std::string input, needle;
        ScanStatus want;
    } rows[] = {
        {"xxxxabcxx", "abc", ScanStatus::Found},
        {"xxxxABCxx", "abc", ScanStatus::NotFound},
        {"abab", "bab", ScanStatus::Found},
        {"ab", "abc", ScanStatus::NotFound},
        {"abc", "", ScanStatus::NotFound},
        {"", "a", ScanStatus::NotFound},
    };
    std::mt19937 rng(3);
    for (const Row& r : rows)
        for (std::size_t block = 1; block <= 5; ++block)
            EXPECT_EQ(ContainsExact(ChoppyReader{r.input, rng}, r.needle, block), r.want)
                << r.input << " / " << r.needle << " block " << block;
    // A reader that fails on its first call gives ReadError rather than NotFound.
    auto failing = [](char*, std::size_t) -> std::int64_t { return -1; };
    EXPECT_EQ(ContainsExact(failing, "a", 4), ScanStatus::ReadError);
}

}  // namespace
}  // namespace vfp
