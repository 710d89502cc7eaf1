// Tests of the difference engine. The backbone is a plain transcription of the
// algorithm (one record per entry, every diagonal reset, bounds-checked
// reads) that the engine must match entry for entry, plus the properties any
// compare list must have: it rebuilds sequence 2, covers each index once, and
// is never shorter than a longest common subsequence allows.
#include "diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "recording_host.h"

namespace vfp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters of s into a byte sequence, so worked cases can be written as string
// literals; an empty string gives an empty sequence.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The reference: the algorithm step by step, as slow and literal as possible.
template <class T>
class Reference {
public:
    // One compare entry in the same shape as the engine's records; the defaulted equality lets a
    // whole reference list be checked against the engine's list with one EXPECT_EQ.
    struct Entry {
        TChangeKind kind;
        // i1 and i2 index sequence 1 and 2; an addition keeps i1 at the last sequence-1 index
        // consumed before it (so -1 before any), and a deletion keeps i2 the same way.
        std::int64_t i1, i2;
        // The element values; the side an addition or deletion lacks holds 0.
        T e1, e2;
        bool operator==(const Entry&) const = default;
    };

    // Ranges are popped from a stack, and Split pushes the left half last, so parts are solved
    // left to right; that order is required because AppendChange only ever moves its cursor
    // forward.
    Reference(const std::vector<T>& s1, const std::vector<T>& s2) : s1_(s1), s2_(s2) {
        const int n1 = static_cast<int>(s1.size()), n2 = static_cast<int>(s2.size());
        stack_.push_back({0, 0, n1, n2});
        while (!stack_.empty()) {
            Range r = stack_.back();
            stack_.pop_back();
            Solve(r);
        }
        // Correction pass, run after every range is solved and before the trailing matches; the
        // loop begins at index 1, so the first entry is never rewritten, and each rewrite moves
        // one count from modifies to matches.
        for (std::size_t i = 1; i < list.size(); ++i) {
            if (list[i].kind == ckModify && list[i].e1 == list[i].e2) {
                list[i].kind = ckNone;
                ++corrected;
                --stats.modifies;
                ++stats.matches;
            }
        }
        // With offset1 equal to cursor_.i1 the leading fill adds nothing, and range is the number
        // of sequence-1 elements after the cursor; e.g. n1 = 5 with the cursor at index 3 appends
        // one match, for index 4.
        AppendChange(cursor_.i1, (n1 - 1) - cursor_.i1, ckNone);
    }

    std::vector<Entry> list;
    TDiffStats stats;
    int corrected = 0;  // modifications of equal elements turned into matches

private:
    // A part still to be solved: offsets into s1 and s2 and the lengths taken from each.
    struct Range {
        int o1, o2, l1, l2;
    };

    // Equal elements trimmed from either end are not appended here: the next AppendChange fills
    // matches up to its offset, and the constructor's last call covers the tail.
    void Solve(Range r) {
        while (r.l1 > 0 && r.l2 > 0 && s1_.at(r.o1) == s2_.at(r.o2)) {
            ++r.o1, ++r.o2;
            --r.l1, --r.l2;
        }
        while (r.l1 > 0 && r.l2 > 0 && s1_.at(r.o1 + r.l1 - 1) == s2_.at(r.o2 + r.l2 - 1)) {
            --r.l1, --r.l2;
        }
        if (r.l1 == 0) return AppendChange(r.o1, r.l2, ckAdd);
        if (r.l2 == 0) return AppendChange(r.o1, r.l1, ckDelete);
        // A one-by-one part is a deletion followed by an addition, which AppendChange pairs into a
        // single modification; "A" against "B" gives the one entry M 0 0.
        if (r.l1 == 1 && r.l2 == 1) {
            AppendChange(r.o1, 1, ckDelete);
            return AppendChange(r.o1, 1, ckAdd);
        }
        // From here a two-way search runs over diagonals k = x - y, x indexing the s2 part and y
        // the s1 part; delta = l2 - l1 is the diagonal where the backward search starts.
        r_ = r;
        const std::int64_t delta = r.l2 - r.l1;
        // Both arrays are reset for every part, sized to hold diagonals -l1-1 through l2+1; the
        // huge sentinels make an unvisited neighbour lose every comparison in Forward and
        // Backward.
        f_.assign(r.l1 + r.l2 + 3, -2147483647);
        b_.assign(r.l1 + r.l2 + 3, 2147483647);
        // Seeds: Forward(0) then starts at x = y = -1, before both parts, and Backward(delta) at x
        // = l2 - 1, y = l1 - 1, the last element of each.
        F(1) = -1;
        Bk(delta + 1) = r.l2;
        // p counts cycles, and each cycle extends forward then backward diagonals in a fixed order
        // that depends on the sign of delta; the loop ends only at a meeting, and the first
        // diagonal where one is found decides the split and therefore the list.
        for (std::int64_t p = 0;; ++p) {
            if (delta >= 0) {
                for (std::int64_t k = -p; k <= delta - 1; ++k)
                    if (Forward(k)) return;
                for (std::int64_t k = delta + p; k >= delta + 1; --k)
                    if (Forward(k)) return;
                for (std::int64_t k = delta + p; k >= 1; --k)
                    if (Backward(k)) return;
                for (std::int64_t k = -p; k <= -1; ++k)
                    if (Backward(k)) return;
            } else {
                for (std::int64_t k = p; k >= delta + 1; --k)
                    if (Forward(k)) return;
                for (std::int64_t k = delta - p; k <= delta - 1; ++k)
                    if (Forward(k)) return;
                for (std::int64_t k = delta - p; k <= -1; ++k)
                    if (Backward(k)) return;
                for (std::int64_t k = p; k >= 1; --k)
                    if (Backward(k)) return;
            }
            if (Forward(delta) || Backward(0)) return;
        }
    }

    // Diagonal k lives at slot k + l1 + 1, so k = -l1-1 is slot 0 and k = l2+1 the last slot; at()
    // throws for any diagonal outside that span.
    std::int64_t& F(std::int64_t k) { return f_.at(k + r_.l1 + 1); }
    std::int64_t& Bk(std::int64_t k) { return b_.at(k + r_.l1 + 1); }
    // A and Bs read element i of the current part of s1 and s2, recording a test failure if a
    // search reads outside the part; at() still guards the whole sequence.
    const T& A(std::int64_t i) const {
        EXPECT_TRUE(i >= 0 && i < r_.l1);
        return s1_.at(r_.o1 + i);
    }
    const T& Bs(std::int64_t i) const {
        EXPECT_TRUE(i >= 0 && i < r_.l2);
        return s2_.at(r_.o2 + i);
    }

    // (x, y) is the last element of each part on the left side, so the left half takes y + 1
    // elements of s1 and x + 1 of s2; meeting at x = 1, y = 0 in a part of 3 by 4 gives a 1 by 2
    // left half and a 2 by 2 right half.
    bool Split(std::int64_t x, std::int64_t y) {
        stack_.push_back({static_cast<int>(r_.o1 + y + 1), static_cast<int>(r_.o2 + x + 1),
                          static_cast<int>(r_.l1 - y - 1), static_cast<int>(r_.l2 - x - 1)});
        stack_.push_back({r_.o1, r_.o2, static_cast<int>(y + 1), static_cast<int>(x + 1)});
        return true;
    }

    // x comes from diagonal k + 1 when that reached further (a step in s1 only), otherwise one
    // past diagonal k - 1 (a step in s2); the walk then follows equal elements, and the searches
    // meet when x reaches the backward value on the same diagonal.
    bool Forward(std::int64_t k) {
        std::int64_t x = F(k + 1) > F(k - 1) ? F(k + 1) : F(k - 1) + 1;
        std::int64_t y = x - k;
        while (y < r_.l1 - 1 && x < r_.l2 - 1 && A(y + 1) == Bs(x + 1)) ++x, ++y;
        F(k) = x;
        return x >= Bk(k) && Split(x, y);
    }

    // Mirror of Forward: x is the last position not yet covered going backwards, taken from k - 1
    // when smaller, otherwise from k + 1 minus one; the walk goes back over equal elements, and a
    // meeting is x at or below the forward value on k.
    bool Backward(std::int64_t k) {
        std::int64_t x = Bk(k - 1) < Bk(k + 1) ? Bk(k - 1) : Bk(k + 1) - 1;
        std::int64_t y = x - k;
        while (y >= 0 && x >= 0 && A(y) == Bs(x)) --x, --y;
        Bk(k) = x;
        return x <= F(k) && Split(x, y);
    }

    // Stores a copy of the cursor as a new entry and counts it in the given stats field.
    void Append(std::int32_t& count) {
        list.push_back(cursor_);
        ++count;
    }

    // First appends matches until the cursor's i1 is offset1 - 1, the sequence-1 element just
    // before the change; the cursor holds the indices of the last entry, both starting at -1.
    void AppendChange(std::int64_t offset1, std::int64_t range, TChangeKind kind) {
        while (cursor_.i1 < offset1 - 1) AppendMatch();
        if (kind == ckNone)
            for (std::int64_t i = 0; i < range; ++i) AppendMatch();
        if (kind == ckAdd)
            for (std::int64_t i = 0; i < range; ++i) {
                // An addition right after deletions pairs with the first deletion of that trailing
                // run, turning it into a modification that takes the next sequence-2 index and
                // element while keeping its own i1 and e1.
                if (cursor_.kind == ckDelete) {
                    std::size_t e = list.size() - 1;
                    while (e > 0 && list[e - 1].kind == ckDelete) --e;
                    list[e].kind = ckModify;
                    --stats.deletes, ++stats.modifies;
                    ++cursor_.i2;
                    list[e].i2 = cursor_.i2;
                    list[e].e2 = s2_.at(cursor_.i2);
                    // Only when the rewritten entry is the last does the cursor become a
                    // modification; otherwise it stays a deletion, and the next addition pairs the
                    // following deletion of the run, since the walk back now stops just after the
                    // rewritten entry.
                    if (e == list.size() - 1) cursor_.kind = ckModify;
                } else {
                    // An unpaired addition keeps the cursor's i1, which is why additions report
                    // the preceding sequence-1 index, e.g. "A -1 0" at the start.
                    cursor_.kind = ckAdd;
                    cursor_.e1 = 0;
                    ++cursor_.i2;
                    cursor_.e2 = s2_.at(cursor_.i2);
                    Append(stats.adds);
                }
            }
        if (kind == ckDelete)
            for (std::int64_t i = 0; i < range; ++i) {
                // Mirror of the addition case: a deletion right after additions pairs with the
                // first addition of that run and takes the next sequence-1 index and element.
                if (cursor_.kind == ckAdd) {
                    std::size_t e = list.size() - 1;
                    while (e > 0 && list[e - 1].kind == ckAdd) --e;
                    list[e].kind = ckModify;
                    --stats.adds, ++stats.modifies;
                    ++cursor_.i1;
                    list[e].i1 = cursor_.i1;
                    list[e].e1 = s1_.at(cursor_.i1);
                    if (e == list.size() - 1) cursor_.kind = ckModify;
                } else {
                    // An unpaired deletion keeps the cursor's current i2, so deletions in one run
                    // can show an i2 that a later pairing has since moved past.
                    cursor_.kind = ckDelete;
                    cursor_.e2 = 0;
                    ++cursor_.i1;
                    cursor_.e1 = s1_.at(cursor_.i1);
                    Append(stats.deletes);
                }
            }
    }

    // A match advances both indices by one and records both elements.
    void AppendMatch() {
        cursor_.kind = ckNone;
        ++cursor_.i1, ++cursor_.i2;
        cursor_.e1 = s1_.at(cursor_.i1);
        cursor_.e2 = s2_.at(cursor_.i2);
        Append(stats.matches);
    }

    // The sequences are held by reference, so a Reference must not outlive the vectors given to
    // it.
    const std::vector<T>& s1_;
    const std::vector<T>& s2_;
    std::vector<Range> stack_;
    Range r_{};
    std::vector<std::int64_t> f_, b_;
    // Both indices start at -1 so the first entry appended refers to index 0 on whichever side it
    // consumes.
    Entry cursor_{ckNone, -1, -1, 0, 0};
};

// One-byte element types read the chr fields and wider ones the int fields, so ListOf serves both
// the byte and the integer variant.
template <class T>
T First(const TCompareRec& r) {
    if constexpr (sizeof(T) == 1) return r.chr1; else return r.int1;
}
template <class T>
T Second(const TCompareRec& r) {
    if constexpr (sizeof(T) == 1) return r.chr2; else return r.int2;
}

// The engine's list as reference entries.
template <class T>
std::vector<typename Reference<T>::Entry> ListOf(const TDiff& diff) {
    // Converts each engine record, in order, into a reference entry so the two lists compare with
    // the defaulted equality.
    std::vector<typename Reference<T>::Entry> out;
    for (std::int32_t i = 0; i < diff.Count(); ++i) {
        const TCompareRec r = diff.GetCompare(i);
        out.push_back({r.Kind, r.oldIndex1, r.oldIndex2, First<T>(r), Second<T>(r)});
    }
    return out;
}

// Standard longest-common-subsequence table kept in two rows; an empty a returns 0 from the
// initial row, and the cost is the product of the two lengths.
std::int64_t LcsLength(const Bytes& a, const Bytes& b) {
    std::vector<std::int64_t> row(b.size() + 1, 0), prev(b.size() + 1, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // After the swap prev holds row i - 1; row[0] is never written, so it stays 0 as the
        // table's first column needs.
        std::swap(row, prev);
        for (std::size_t j = 1; j <= b.size(); ++j)
            row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    }
    return row[b.size()];
}

// A modification counts as one deletion plus one addition, which makes the cost comparable with n1
// + n2 - 2 * LCS, the length of a shortest script of additions and deletions; "A" against "B"
// costs 2, and 1 + 1 - 0 = 2.
std::int64_t Cost(const TDiffStats& s) { return s.adds + s.deletes + 2 * std::int64_t{s.modifies}; }

// Everything a finished list must satisfy, whatever the inputs.
void CheckList(const TDiff& diff, const Bytes& s1, const Bytes& s2) {
    // Walks the entries once, tracking the next expected index of each sequence, rebuilding
    // sequence 2 and counting kinds to check against the engine's counters.
    Bytes rebuilt;
    std::int64_t next1 = 0, next2 = 0;
    TDiffStats counted;
    for (std::int32_t i = 0; i < diff.Count(); ++i) {
        const TCompareRec r = diff.GetCompare(i);
        // Every entry but an addition must consume the next sequence-1 index, so each index is
        // covered exactly once and in order.
        if (r.Kind != ckAdd) {
            ASSERT_EQ(r.oldIndex1, next1++) << "entry " << i;
            ASSERT_EQ(r.chr1, s1[r.oldIndex1]) << "entry " << i;
        }
        // Every entry but a deletion consumes the next sequence-2 index and contributes its
        // element to the rebuilt sequence.
        if (r.Kind != ckDelete) {
            ASSERT_EQ(r.oldIndex2, next2++) << "entry " << i;
            ASSERT_EQ(r.chr2, s2[r.oldIndex2]) << "entry " << i;
            rebuilt.push_back(r.chr2);
        }
        if (r.Kind == ckNone) {
            ASSERT_EQ(r.chr1, r.chr2) << "entry " << i;
        }
        switch (r.Kind) {
            case ckNone: ++counted.matches; break;
            case ckAdd: ++counted.adds; break;
            case ckDelete: ++counted.deletes; break;
            case ckModify: ++counted.modifies; break;
        }
    }
    // next2 needs no separate check: the rebuilt bytes equal s2 only if every sequence-2 index was
    // consumed.
    EXPECT_EQ(next1, static_cast<std::int64_t>(s1.size()));
    EXPECT_EQ(rebuilt, s2);
    const TDiffStats stats = diff.DiffStats();
    EXPECT_EQ(stats.matches, counted.matches);
    EXPECT_EQ(stats.adds, counted.adds);
    EXPECT_EQ(stats.deletes, counted.deletes);
    EXPECT_EQ(stats.modifies, counted.modifies);

    // The runs are the same list, grouped.
    std::int64_t at = 0;
    // Each run must be a non-empty group of equal kinds, adjacent runs must differ in kind, and
    // the run's indices must be those of its first entry.
    for (std::size_t n = 0; n < diff.Runs().size(); ++n) {
        const TDiffRun& run = diff.Runs()[n];
        ASSERT_GT(run.length, 0);
        if (n > 0) {
            ASSERT_NE(run.kind, diff.Runs()[n - 1].kind);
        }
        const TCompareRec first = diff.GetCompare(static_cast<std::int32_t>(at));
        EXPECT_EQ(first.oldIndex1, run.oldIndex1);
        EXPECT_EQ(first.oldIndex2, run.oldIndex2);
        const std::uint8_t* bytes = diff.RunBytes(run);
        // Run bytes exist exactly for runs whose entries carry a sequence-2 element in place of a
        // sequence-1 one, and must equal those elements in order.
        EXPECT_EQ(bytes != nullptr, run.kind == ckAdd || run.kind == ckModify);
        for (std::int64_t j = 0; j < run.length; ++j) {
            const TCompareRec r = diff.GetCompare(static_cast<std::int32_t>(at + j));
            ASSERT_EQ(r.Kind, run.kind);
            if (bytes) {
                ASSERT_EQ(bytes[j], r.chr2);
            }
        }
        at += run.length;
    }
    // The runs together must cover every entry, no more and no fewer.
    EXPECT_EQ(at, diff.Count());
}

// Returns how many modifications the correction pass turned into matches.
int ExpectSameAsReference(const TDiff& diff, const Bytes& s1, const Bytes& s2) {
    // Built from the same inputs, the reference must give the same entries and all four counters;
    // the return value lets callers check that the correction pass was reached.
    Reference<std::uint8_t> ref(s1, s2);
    EXPECT_EQ(ListOf<std::uint8_t>(diff), ref.list);
    EXPECT_EQ(diff.DiffStats().matches, ref.stats.matches);
    EXPECT_EQ(diff.DiffStats().adds, ref.stats.adds);
    EXPECT_EQ(diff.DiffStats().deletes, ref.stats.deletes);
    EXPECT_EQ(diff.DiffStats().modifies, ref.stats.modifies);
    return ref.corrected;
}

// Runs the byte variant with the sizes narrowed to 32 bits and returns whether Execute finished.
bool Compare(TDiff& diff, const Bytes& s1, const Bytes& s2) {
    return diff.Execute(s1.data(), s2.data(), static_cast<std::int32_t>(s1.size()),
                        static_cast<std::int32_t>(s2.size()));
}

// ---------------------------------------------------------------------------
// Worked cases: the exact list.

struct WorkedCase {
    // Name used as the test's name suffix.
    const char* name;
    const char* seq1;
    const char* seq2;
    // One "kind oldIndex1 oldIndex2" triple per entry, kind as N/A/D/M.
    std::vector<std::string> entries;
};

// Each WorkedCase runs once as its own test.
class WorkedCases : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedCases, GiveTheExactList) {
    const WorkedCase& c = GetParam();
    const Bytes s1 = B(c.seq1), s2 = B(c.seq2);
    TDiff diff;
    ASSERT_TRUE(Compare(diff, s1, s2));
    std::vector<std::string> got;
    for (std::int32_t i = 0; i < diff.Count(); ++i) {
        const TCompareRec r = diff.GetCompare(i);
        // Indexing "NADM" by the kind value requires the kinds to number none, add, delete, modify
        // from 0.
        got.push_back(std::string(1, "NADM"[r.Kind]) + " " + std::to_string(r.oldIndex1) + " " +
                      std::to_string(r.oldIndex2));
    }
    EXPECT_EQ(got, c.entries);
    // Besides the exact list, each case must also pass every general property and match the
    // reference.
    CheckList(diff, s1, s2);
    ExpectSameAsReference(diff, s1, s2);
}

INSTANTIATE_TEST_SUITE_P(
    Diff, WorkedCases,
    ::testing::Values(
        WorkedCase{"BothEmpty", "", "", {}},
        WorkedCase{"Identical", "ABC", "ABC", {"N 0 0", "N 1 1", "N 2 2"}},
        WorkedCase{"AllAdded", "", "AB", {"A -1 0", "A -1 1"}},
        WorkedCase{"AllDeleted", "AB", "", {"D 0 -1", "D 1 -1"}},
        WorkedCase{"OneModified", "A", "B", {"M 0 0"}},
        WorkedCase{"Swapped", "AB", "BA", {"A -1 0", "N 0 1", "D 1 1"}},
        WorkedCase{"AddedAtEnd", "ABC", "ABCD", {"N 0 0", "N 1 1", "N 2 2", "A 2 3"}},
        // The deletion keeps the index the cursor had when it was appended.
        WorkedCase{"ShorterMiddle", "AXYZB", "APQB",
                   {"N 0 0", "M 1 1", "M 2 2", "D 3 1", "N 4 3"}},
        WorkedCase{"LongerMiddle", "APQB", "AXYZB",
                   {"N 0 0", "M 1 1", "M 2 2", "A 2 3", "N 3 4"}},
        // Pinned from the reference: the pairing makes d -> d a modification,
        // which the correction pass turns into a match.
        WorkedCase{"EqualPairCorrected", "dbcdb", "aeadae",
                   {"M 0 0", "M 1 1", "M 2 2", "N 3 3", "M 4 4", "A 4 5"}},
        // Pinned from the reference: deletions appended after an addition was
        // paired carry the later oldIndex2 within one run.
        WorkedCase{"StaleIndexInsideARun", "abbcdedde", "deaacc",
                   {"A -1 0", "A -1 1", "N 0 2", "M 1 3", "M 2 4", "N 3 5", "D 4 3", "D 5 3",
                    "D 6 3", "D 7 4", "D 8 4"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts for the ShorterMiddle case: A and B match, X and Y pair with P and Q, and Z is deleted.
TEST(Diff, CountsOfTheWorkedCaseWithADeletion) {
    const Bytes s1 = B("AXYZB"), s2 = B("APQB");
    TDiff diff;
    ASSERT_TRUE(Compare(diff, s1, s2));
    const TDiffStats s = diff.DiffStats();
    EXPECT_EQ(s.matches, 2);
    EXPECT_EQ(s.adds, 0);
    EXPECT_EQ(s.deletes, 1);
    EXPECT_EQ(s.modifies, 2);
    const TCompareRec x = diff.GetCompare(1);
    EXPECT_EQ(x.chr1, 'X');
    EXPECT_EQ(x.chr2, 'P');
    // The integer fields stay 0 in a byte comparison.
    EXPECT_EQ(x.int1, 0);
}

// An empty sequence may come without any storage at all.
TEST(Diff, NullSequencesOfLengthZero) {
    const auto* xyz = reinterpret_cast<const std::uint8_t*>("xyz");
    TDiff diff;
    // Execute must accept a null pointer for a zero length on either side, and the same TDiff is
    // reused across all three calls.
    ASSERT_TRUE(diff.Execute(nullptr, xyz, 0, 3));
    EXPECT_EQ(diff.DiffStats().adds, 3);
    ASSERT_TRUE(diff.Execute(xyz, nullptr, 3, 0));
    EXPECT_EQ(diff.DiffStats().deletes, 3);
    // The cast selects the byte overload; without it two bare nullptr arguments would fit the byte
    // and the integer variant alike.
    ASSERT_TRUE(diff.Execute(static_cast<const std::uint8_t*>(nullptr), nullptr, 0, 0));
    EXPECT_EQ(diff.Count(), 0);
}

// The split rule is not always minimal: here it pays 7 where 5 would do.
TEST(Diff, SplitRuleCanMissTheMinimum) {
    const Bytes s1 = B("aaab"), s2 = B("bcc");
    TDiff diff;
    ASSERT_TRUE(Compare(diff, s1, s2));
    EXPECT_EQ(Cost(diff.DiffStats()), 7);
    // The only common subsequence is "b", so 4 + 3 - 2 * 1 = 5, two less than the engine's cost.
    EXPECT_EQ(s1.size() + s2.size() - 2 * LcsLength(s1, s2), 5u);
    CheckList(diff, s1, s2);
}

// ---------------------------------------------------------------------------
// Random inputs: the exact list of the reference and every property.

Bytes RandomBytes(std::mt19937& rng, std::size_t n, int alphabet) {
    // Elements start at 'a'; with an alphabet of 256 the narrowing to uint8_t wraps, so every byte
    // value can occur.
    std::uniform_int_distribution<int> pick(0, alphabet - 1);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>('a' + pick(rng));
    return out;
}

// A copy of base with a few insertions, deletions and replacements.
Bytes Edited(std::mt19937& rng, Bytes s, int edits, int maxLen, int alphabet) {
    for (int e = 0; e < edits; ++e) {
        // The position may equal the size, so an insertion can land at the end.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, s.size())(rng);
        const std::size_t len = std::uniform_int_distribution<std::size_t>(1, maxLen)(rng);
        const Bytes fresh = RandomBytes(rng, len, alphabet);
        // A deletion is clipped at the end and a replacement stops there, so only insertions grow
        // the copy, and deletions may empty it.
        switch (rng() % 3) {
            case 0: s.insert(s.begin() + at, fresh.begin(), fresh.end()); break;
            case 1: s.erase(s.begin() + at, s.begin() + std::min(s.size(), at + len)); break;
            default:
                for (std::size_t i = 0; i < len && at + i < s.size(); ++i) s[at + i] = fresh[i];
        }
    }
    return s;
}

TEST(Diff, ShortRandomPairsMatchTheReferenceAndAreValidScripts) {
    // A fixed seed makes every run of the test see the same pairs.
    std::mt19937 rng(20240611);
    TDiff diff;
    std::int64_t maxExcess = 0, pairs = 0, nonMinimal = 0, corrected = 0;
    // An alphabet of 1 gives sequences of a single repeated byte, the densest case of equal
    // elements.
    for (int alphabet = 1; alphabet <= 6; ++alphabet) {
        for (int i = 0; i < 5000; ++i) {
            const Bytes s1 = RandomBytes(rng, rng() % 15, alphabet);
            // Odd i compares two unrelated sequences; even i compares a sequence with a lightly
            // edited copy.
            const Bytes s2 = i % 2 ? RandomBytes(rng, rng() % 15, alphabet)
                                   : Edited(rng, s1, 1 + rng() % 3, 3, alphabet);
            ASSERT_TRUE(Compare(diff, s1, s2));
            ASSERT_NO_FATAL_FAILURE(CheckList(diff, s1, s2));
            corrected += ExpectSameAsReference(diff, s1, s2);
            const std::int64_t minimum =
                static_cast<std::int64_t>(s1.size() + s2.size()) - 2 * LcsLength(s1, s2);
            const std::int64_t excess = Cost(diff.DiffStats()) - minimum;
            // A cost below the minimum could only come from a list that is not a valid script.
            ASSERT_GE(excess, 0) << "shorter than a shortest script?";
            maxExcess = std::max(maxExcess, excess);
            nonMinimal += excess > 0;
            ++pairs;
            // Stops at the first failing pair so one defect does not produce thousands of reports.
            if (HasFailure()) return;
        }
    }
    // The pairs must reach the correction pass at least once, otherwise matching the reference
    // proves nothing about it.
    EXPECT_GT(corrected, 0) << "the correction pass was never exercised";
    RecordProperty("max_excess_over_minimum", static_cast<int>(maxExcess));
    RecordProperty("non_minimal_pairs", static_cast<int>(nonMinimal));
    std::cout << "[ note ] " << nonMinimal << " of " << pairs
              << " random pairs above the minimum script, by at most " << maxExcess
              << " edits\n";
}

// Longer inputs reach the word-wise compares (snakes of 8 bytes and more,
// ending at every offset within a word) and many levels of splitting.
TEST(Diff, LongEditedPairsMatchTheReference) {
    std::mt19937 rng(7);
    TDiff diff;
    for (int i = 0; i < 150; ++i) {
        // Every third pair uses two letters, giving many equal elements and long repeated
        // stretches.
        const int alphabet = i % 3 == 0 ? 2 : 26;
        const Bytes s1 = RandomBytes(rng, 50 + rng() % 1500, alphabet);
        const Bytes s2 = Edited(rng, s1, 1 + rng() % 12, 1 + rng() % 40, alphabet);
        ASSERT_TRUE(Compare(diff, s1, s2));
        ASSERT_NO_FATAL_FAILURE(CheckList(diff, s1, s2));
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsReference(diff, s1, s2));
    }
}

// Stretches of many thousand equal bytes between the changes: splitting walks
// them again and again, which the engine shortcuts through the runs it has
// already found.
TEST(Diff, LongMatchingStretchesMatchTheReference) {
    std::mt19937 rng(11);
    TDiff diff;
    for (int i = 0; i < 6; ++i) {
        // Sequences of 40,000 to 60,000 bytes, alternating between two letters and 26.
        const Bytes s1 = RandomBytes(rng, 40000 + rng() % 20000, i % 2 ? 2 : 26);
        const Bytes s2 = Edited(rng, s1, 2 + rng() % 10, 1 + rng() % 60, i % 2 ? 2 : 26);
        ASSERT_TRUE(Compare(diff, s1, s2));
        ASSERT_NO_FATAL_FAILURE(CheckList(diff, s1, s2));
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsReference(diff, s1, s2));
    }
}

// The integer variant runs the same algorithm on other elements.
TEST(Diff, IntegerVariantGivesTheSameListAsBytes) {
    std::mt19937 rng(99);
    TDiff bytes, ints;
    for (int i = 0; i < 300; ++i) {
        const Bytes s1 = RandomBytes(rng, rng() % 60, 3);
        const Bytes s2 = Edited(rng, s1, 1 + rng() % 4, 6, 3);
        // Values far from the byte range, in the same order.
        std::vector<std::int32_t> v1, v2;
        // The mapping is one-to-one, so equal bytes give equal integers and different bytes
        // different ones; the list depends only on which elements are equal, so it must be
        // identical to the byte list.
        for (auto b : s1) v1.push_back(b * -100000 - 7);
        for (auto b : s2) v2.push_back(b * -100000 - 7);
        ASSERT_TRUE(Compare(bytes, s1, s2));
        ASSERT_TRUE(ints.Execute(v1.data(), v2.data(), static_cast<std::int32_t>(v1.size()),
                                 static_cast<std::int32_t>(v2.size())));
        ASSERT_EQ(ints.Count(), bytes.Count());
        for (std::int32_t e = 0; e < bytes.Count(); ++e) {
            const TCompareRec rb = bytes.GetCompare(e), ri = ints.GetCompare(e);
            ASSERT_EQ(ri.Kind, rb.Kind);
            ASSERT_EQ(ri.oldIndex1, rb.oldIndex1);
            ASSERT_EQ(ri.oldIndex2, rb.oldIndex2);
            // The absent side of an addition or deletion reads 0, as in the reference entries.
            ASSERT_EQ(ri.int1, rb.Kind == ckAdd ? 0 : v1[ri.oldIndex1]);
            ASSERT_EQ(ri.int2, rb.Kind == ckDelete ? 0 : v2[ri.oldIndex2]);
            // The byte fields stay 0 in an integer comparison.
            ASSERT_EQ(ri.chr1 | ri.chr2, 0);
        }
        EXPECT_EQ(ints.Runs().size(), bytes.Runs().size());
        if (!ints.Runs().empty()) {
            // Integer runs carry no bytes.
            EXPECT_EQ(ints.RunBytes(ints.Runs().front()), nullptr);
        }
        Reference<std::int32_t> ref(v1, v2);
        EXPECT_EQ(ListOf<std::int32_t>(ints), ref.list);
    }
}

// ---------------------------------------------------------------------------
// The cost bound and the threads.

// A bound so low that nearly every search is cut short.
TDiffOptions LowBound() {
    // Zeroes the bound's minimums and caps it at 3 cycles, so searches over nearly any part are
    // cut short.
    TDiffOptions o;
    o.boundMinLength = 0;
    o.boundMinCycles = 1;
    o.boundMaxCycles = 3;
    o.boundStepsPerElement = 0;
    return o;
}

// Cut short, a search still yields a valid script, and one not far above a
// shortest one.
TEST(Diff, BoundedSearchesGiveValidScripts) {
    std::mt19937 rng(31);
    TDiff diff;
    diff.SetOptions(LowBound());
    // The exact option with everything else default, giving the list each bounded one is compared
    // with.
    TDiff exact;
    TDiffOptions o;
    o.exact = true;
    exact.SetOptions(o);
    std::int64_t bounded = 0, differing = 0;
    for (int i = 0; i < 400; ++i) {
        const int alphabet = i % 4 == 0 ? 2 : 26;
        // Some long enough to hold anchors, the runs a cut-short range is
        // split at first.
        const bool longer = i % 10 == 0;
        // Every tenth pair is 2,000 to 4,000 bytes long; the rest are under 400.
        const Bytes s1 = RandomBytes(rng, longer ? 2000 + rng() % 2000 : rng() % 400, alphabet);
        // Four pairs in five are edited copies, the fifth two unrelated sequences.
        const Bytes s2 = i % 5 ? Edited(rng, s1, 1 + rng() % 12, 1 + rng() % 30, alphabet)
                               : RandomBytes(rng, rng() % 400, alphabet);
        ASSERT_TRUE(Compare(diff, s1, s2));
        ASSERT_NO_FATAL_FAILURE(CheckList(diff, s1, s2));
        ASSERT_TRUE(Compare(exact, s1, s2));
        const std::int64_t minimum =
            static_cast<std::int64_t>(s1.size() + s2.size()) - 2 * LcsLength(s1, s2);
        ASSERT_GE(Cost(diff.DiffStats()), minimum);
        bounded += Cost(diff.DiffStats());
        // Counts pairs where the bound changed the cost of the list.
        differing += Cost(diff.DiffStats()) != Cost(exact.DiffStats());
    }
    // At least one pair must differ, or the low bound was never applied.
    EXPECT_GT(differing, 0) << "the bound never cut a search short";
    std::cout << "[ note ] " << differing << " of 400 bounded lists differ from the exact ones\n";
}

// A list checked through its runs alone, for inputs too long to read entry
// by entry: runs cover both sequences in order and rebuild sequence 2.
void CheckRuns(const TDiff& diff, const Bytes& s1, const Bytes& s2, std::int64_t& matches) {
    Bytes rebuilt;
    std::int64_t next1 = 0, next2 = 0;
    // matches is reset so the caller's value counts only this list.
    matches = 0;
    TDiffRunReader reader = diff.ReadRuns();
    TDiffRun run;
    while (reader.Next(run)) {
        ASSERT_GT(run.length, 0);
        // As in CheckList, but per run: a run of length n consumes n consecutive indices of each
        // side it touches.
        if (run.kind != ckAdd) {
            ASSERT_EQ(run.oldIndex1, next1);
            next1 += run.length;
        }
        if (run.kind != ckDelete) {
            ASSERT_EQ(run.oldIndex2, next2);
            next2 += run.length;
            // Sequence 2 is rebuilt from its own slices named by the runs, not from any run bytes.
            rebuilt.insert(rebuilt.end(), s2.begin() + run.oldIndex2,
                           s2.begin() + run.oldIndex2 + run.length);
        }
        if (run.kind == ckNone) {
            // A matching run must name equal stretches of both sequences.
            ASSERT_TRUE(std::equal(s1.begin() + run.oldIndex1,
                                   s1.begin() + run.oldIndex1 + run.length,
                                   s2.begin() + run.oldIndex2));
            matches += run.length;
        }
    }
    EXPECT_EQ(next1, static_cast<std::int64_t>(s1.size()));
    EXPECT_EQ(rebuilt, s2);
    EXPECT_EQ(matches, diff.DiffStats().matches);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Pairs where the bound cuts the first search short: the parts are split
// at anchors, replaced when they share nothing or are lopsided, searched
// within a budget. The list stays a valid script and keeps what lines up.
struct CutCase {
    const char* name;
    Bytes s1, s2;
    // The least number of matched elements the list must keep for the case to pass.
    std::int64_t minMatches;  // what the list must keep at least
};

std::vector<CutCase> CutCases() {
    std::mt19937 rng(41);
    // Random bytes over all 256 values, so unrelated stretches share almost nothing by chance.
    const Bytes x = RandomBytes(rng, 150000, 256), y = RandomBytes(rng, 150000, 256);
    const Bytes small = RandomBytes(rng, 100000, 256);
    const Bytes edited = Edited(rng, small, 20, 30, 256);
    // The edited copy with 2,000,000 random bytes inserted at offset 50,000, so sequence 2 is far
    // longer than sequence 1.
    const Bytes inserted = Concat({Bytes(edited.begin(), edited.begin() + 50000),
                                   RandomBytes(rng, 2000000, 256),
                                   Bytes(edited.begin() + 50000, edited.end())});
    return {
        {"MovedBlock", Concat({x, y}), Concat({y, x}), 150000},
        {"LongInsertionAndEdits", small, inserted, 90000},
        {"Unrelated", RandomBytes(rng, 300000, 256), RandomBytes(rng, 250000, 256), 0},
    };
}

TEST(Diff, CutSearchesKeepWhatLinesUp) {
    for (const CutCase& c : CutCases()) {
        SCOPED_TRACE(c.name);
        TDiff diff;
        ASSERT_TRUE(Compare(diff, c.s1, c.s2));
        std::int64_t matches = 0;
        ASSERT_NO_FATAL_FAILURE(CheckRuns(diff, c.s1, c.s2, matches));
        EXPECT_GE(matches, c.minMatches);
        // Never worse than replacing everything.
        EXPECT_LE(Cost(diff.DiffStats()), static_cast<std::int64_t>(c.s1.size() + c.s2.size()));
    }
}

// Lengths that differ by megabytes make every cycle of a search cost
// millions of steps, yet a search that meets within a few cycles is not cut:
// the list is the exact one.
TEST(Diff, WideBandThatMeetsEarlyKeepsTheExactList) {
    std::mt19937 rng(43);
    const Bytes s1 = RandomBytes(rng, 200000, 256);
    // Sequence 2 is sequence 1 split at 100,000 with 3,000,000 random bytes between, 3,200,000
    // bytes in all.
    Bytes s2 = Concat({Bytes(s1.begin(), s1.begin() + 100000), RandomBytes(rng, 3000000, 256),
                       Bytes(s1.begin() + 100000, s1.end())});
    // XOR with 0x55 always changes the byte; offsets 1,000 and 60,000 fall in the first copied
    // part and 3,150,000 in the tail, at sequence-1 index 150,000.
    for (std::size_t at : {1000u, 60000u, 3150000u}) s2[at] ^= 0x55;
    TDiff bounded, exact;
    TDiffOptions o;
    o.exact = true;
    exact.SetOptions(o);
    ASSERT_TRUE(Compare(bounded, s1, s2));
    ASSERT_TRUE(Compare(exact, s1, s2));
    std::int64_t matches = 0;
    ASSERT_NO_FATAL_FAILURE(CheckRuns(bounded, s1, s2, matches));
    // The bounded list must be the exact one, run for run and field for field.
    ASSERT_EQ(bounded.Runs().size(), exact.Runs().size());
    for (std::size_t i = 0; i < exact.Runs().size(); ++i) {
        const TDiffRun a = bounded.Runs()[i], b = exact.Runs()[i];
        ASSERT_TRUE(a.kind == b.kind && a.oldIndex1 == b.oldIndex1 &&
                    a.oldIndex2 == b.oldIndex2 && a.length == b.length)
            << "run " << i;
    }
}

// Ranges solved side by side give the one-thread list entry for entry, also
// where an addition pairs with deletions across the edge of a handed-off range.
TEST(Diff, ThreadsGiveTheOneThreadList) {
    std::mt19937 rng(77);
    // Both the default options and the low bound, so cut-short searches are also compared across
    // thread counts.
    for (const bool low : {false, true}) {
        TDiffOptions one = low ? LowBound() : TDiffOptions{};
        one.threads = 1;
        TDiffOptions many = one;
        many.threads = 4;
        // A minimum length of 0 lets even short ranges be handed to other threads.
        many.parallelMinLength = 0;
        TDiff serial, parallel;
        serial.SetOptions(one);
        parallel.SetOptions(many);
        for (int i = 0; i < 60; ++i) {
            const int alphabet = i % 3 == 0 ? 2 : 26;
            const Bytes s1 = RandomBytes(rng, 200 + rng() % 20000, alphabet);
            const Bytes s2 = Edited(rng, s1, 1 + rng() % 60, 1 + rng() % 50, alphabet);
            ASSERT_TRUE(Compare(serial, s1, s2));
            ASSERT_TRUE(Compare(parallel, s1, s2));
            ASSERT_EQ(ListOf<std::uint8_t>(parallel), ListOf<std::uint8_t>(serial)) << "pair " << i;
            const TDiffStats a = serial.DiffStats(), b = parallel.DiffStats();
            EXPECT_EQ(a.matches, b.matches);
            EXPECT_EQ(a.adds, b.adds);
            EXPECT_EQ(a.deletes, b.deletes);
            EXPECT_EQ(a.modifies, b.modifies);
            // The reference has no bound, so it is compared only under the default options.
            if (!low) {
                ASSERT_NO_FATAL_FAILURE(ExpectSameAsReference(parallel, s1, s2));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The event pump.

// Unrelated inputs long enough that one search runs past cycle 1,023.
struct LongSearch {
    // 6,000 and 5,000 elements, so 11,000 is the total every progress report must give.
    Bytes s1, s2;
    LongSearch() {
        std::mt19937 rng(5);
        s1 = RandomBytes(rng, 6000, 26);
        s2 = RandomBytes(rng, 5000, 26);
    }
};

class PumpHost : public test::RecordingHost {
public:
    std::function<void()> onPump;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // Runs the base class's recording first, then the test's hook if one is set.
    void ProcessEvents() override {
        RecordingHost::ProcessEvents();
        if (onPump) onPump();
    }
    // Every report must name the one phase and is kept for the checks that follow.
    void Progress(std::string_view phase, std::int64_t done, std::int64_t total) override {
        EXPECT_EQ(phase, "Examining differences");
        progress.emplace_back(done, total);
    }
};

TEST(Diff, PumpRunsDuringLongSearchesAndReportsProgress) {
    const LongSearch in;
    PumpHost host;
    TDiff diff(&host);
    ASSERT_TRUE(Compare(diff, in.s1, in.s2));
    EXPECT_GT(host.pumps, 0);
    // Each pump must come with exactly one progress report.
    ASSERT_EQ(host.progress.size(), static_cast<std::size_t>(host.pumps));
    // The figure is how much of both sequences is settled.
    for (std::size_t i = 0; i < host.progress.size(); ++i) {
        EXPECT_EQ(host.progress[i].second, 11000);
        EXPECT_LE(host.progress[i].first, 11000);
        if (i > 0) {
            // The settled amount may never go backwards.
            EXPECT_GE(host.progress[i].first, host.progress[i - 1].first);
        }
    }
    EXPECT_GT(host.progress.back().first, 0) << "progress never moved";
    CheckList(diff, in.s1, in.s2);
    ExpectSameAsReference(diff, in.s1, in.s2);

    // Short inputs never reach a pump point.
    PumpHost quiet;
    TDiff small(&quiet);
    ASSERT_TRUE(Compare(small, B("AXYZB"), B("APQB")));
    // Five and four elements are too few for any search to reach a pump point.
    EXPECT_EQ(quiet.pumps, 0);
}

TEST(Diff, CancelFromThePumpLeavesNothing) {
    const LongSearch in;
    PumpHost host;
    TDiff diff(&host);
    // A list that cancelling must remove.
    ASSERT_TRUE(Compare(diff, B("ABC"), B("ABD")));  // a list that cancelling must remove
    host.onPump = [&] { diff.Cancel(); };
    // Cancelling from inside the pump makes Execute return false and leaves no list, runs or
    // counts.
    EXPECT_FALSE(Compare(diff, in.s1, in.s2));
    EXPECT_TRUE(diff.Cancelled());
    EXPECT_EQ(diff.Count(), 0);
    EXPECT_TRUE(diff.Runs().empty());
    const TDiffStats s = diff.DiffStats();
    EXPECT_EQ(s.matches + s.adds + s.deletes + s.modifies, 0);
    // Any index into an empty list throws std::out_of_range.
    EXPECT_THROW(diff.GetCompare(0), std::out_of_range);

    // The next run starts afresh.
    host.onPump = nullptr;
    // With the hook removed the same TDiff must complete normally and clear the cancelled state.
    ASSERT_TRUE(Compare(diff, in.s1, in.s2));
    EXPECT_FALSE(diff.Cancelled());
    CheckList(diff, in.s1, in.s2);
}

TEST(Diff, CancelDuringAParallelRunLeavesNothing) {
    std::mt19937 rng(3);
    const Bytes s1 = RandomBytes(rng, 400000, 26);
    const Bytes s2 = Edited(rng, s1, 400, 200, 26);
    PumpHost host;
    TDiff diff(&host);
    TDiffOptions o;
    o.threads = 3;
    o.parallelMinLength = 0;
    diff.SetOptions(o);
    host.onPump = [&] {
        // Cancels on the third pump; the pump count must then stay at 3, so no thread pumps after
        // the cancel.
        if (host.pumps == 3) diff.Cancel();
    };
    EXPECT_FALSE(Compare(diff, s1, s2));
    EXPECT_EQ(host.pumps, 3);
    EXPECT_TRUE(diff.Cancelled());
    EXPECT_EQ(diff.Count(), 0);
    EXPECT_TRUE(diff.Runs().empty());
    const TDiffStats s = diff.DiffStats();
    EXPECT_EQ(s.matches + s.adds + s.deletes + s.modifies, 0);

    host.onPump = nullptr;
    ASSERT_TRUE(Compare(diff, s1, s2));
    CheckList(diff, s1, s2);
}

// Neither a second Execute nor a Clear from the pump may disturb the run.
TEST(Diff, ExecuteFromThePumpIsRefusedAndChangesNothing) {
    const LongSearch in;
    PumpHost host;
    TDiff diff(&host);
    std::vector<bool> inner;
    // Each pump tries a second Execute and then a Clear while the outer one is still running.
    host.onPump = [&] {
        inner.push_back(Compare(diff, B("A"), B("B")));
        diff.Clear();
    };
    ASSERT_TRUE(Compare(diff, in.s1, in.s2));
    ASSERT_FALSE(inner.empty());
    // Every inner Execute must return false.
    EXPECT_EQ(std::count(inner.begin(), inner.end(), true), 0);
    // The outer list is complete and matches the reference, so neither the inner calls nor the
    // Clear touched it.
    CheckList(diff, in.s1, in.s2);
    ExpectSameAsReference(diff, in.s1, in.s2);
}

TEST(Diff, ClearEmptiesTheList) {
    TDiff diff;
    ASSERT_TRUE(Compare(diff, B("AXYZB"), B("APQB")));
    // Five entries, as in the ShorterMiddle worked case.
    ASSERT_EQ(diff.Count(), 5);
    diff.Clear();
    EXPECT_EQ(diff.Count(), 0);
    EXPECT_TRUE(diff.Runs().empty());
    EXPECT_EQ(diff.DiffStats().matches, 0);
    EXPECT_THROW(diff.GetCompare(0), std::out_of_range);
    // A negative index is rejected the same way.
    EXPECT_THROW(diff.GetCompare(-1), std::out_of_range);
}

}  // namespace
}  // namespace vfp
