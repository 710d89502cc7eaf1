#include "records.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vfp {
namespace {

using Bytes = std::string;

struct Planned {
    std::vector<TPlannedRecord> records;
    std::int64_t bytes = 0;  // what they take in a patch file
};

Planned Plan(const TDiff& diff, bool compact) {
    Planned p;
    EXPECT_TRUE(PlanRecords(diff, compact, [&](const TPlannedRecord& r) {
        p.records.push_back(r);
        p.bytes += TDiffRec::kSize + (r.rec.CarriesData() ? r.rec.runlen : 0);
        return true;
    }));
    return p;
}

// The caller keeps a and b alive while it reads the runs.
void Compare(TDiff& diff, const Bytes& a, const Bytes& b) {
    EXPECT_TRUE(diff.Execute(reinterpret_cast<const std::uint8_t*>(a.data()),
                             reinterpret_cast<const std::uint8_t*>(b.data()),
                             static_cast<std::int32_t>(a.size()),
                             static_cast<std::int32_t>(b.size())));
}

// Applies the records the way a reader does and checks what every reader
// may rely on: kinds 0 to 3 that differ from their neighbour, true oldindex
// values, lengths that add up, and the new file rebuilt.
void CheckRecords(const Planned& p, const Bytes& a, const Bytes& b) {
    Bytes out;
    std::int64_t pos = 0, sum1 = 0, sum2 = 0;
    for (std::size_t i = 0; i < p.records.size(); ++i) {
        const TDiffRec& r = p.records[i].rec;
        ASSERT_LE(r.reckind, rkReplace);
        ASSERT_GT(r.runlen, 0) << "record " << i;
        if (i > 0) {
            ASSERT_NE(r.reckind, p.records[i - 1].rec.reckind) << "record " << i;
        }
        // An insert's oldindex is the engine's (at most the byte before it).
        if (r.reckind == rkInsert) {
            ASSERT_TRUE(r.oldindex >= -1 && r.oldindex <= pos - 1) << "record " << i;
        } else {
            ASSERT_EQ(r.oldindex, pos) << "record " << i;
        }
        const Bytes data = r.CarriesData() ? b.substr(p.records[i].data, r.runlen) : Bytes();
        switch (r.reckind) {
            case rkCopy: out += a.substr(pos, r.runlen); pos += r.runlen; break;
            case rkInsert: out += data; break;
            case rkDelete: pos += r.runlen; break;
            case rkReplace: out += data; pos += r.runlen; break;
        }
        if (r.reckind != rkInsert) sum1 += r.runlen;
        if (r.reckind != rkDelete) sum2 += r.runlen;
    }
    EXPECT_EQ(sum1, static_cast<std::int64_t>(a.size()));
    EXPECT_EQ(sum2, static_cast<std::int64_t>(b.size()));
    EXPECT_EQ(out, b);
}

struct CompactCase {
    const char* name;
    const char* a;
    const char* b;
    // Records as "kind oldindex runlen", kind as C/I/D/R.
    std::vector<std::string> records;
};

class CompactCases : public ::testing::TestWithParam<CompactCase> {};

TEST_P(CompactCases, PlanTheCheapestRecords) {
    const CompactCase& c = GetParam();
    TDiff diff;
    Compare(diff, c.a, c.b);
    const Planned p = Plan(diff, true);
    std::vector<std::string> got;
    for (const auto& r : p.records)
        got.push_back(std::string(1, "CIDR"[r.rec.reckind]) + " " + std::to_string(r.rec.oldindex) +
                      " " + std::to_string(r.rec.runlen));
    EXPECT_EQ(got, c.records);
    CheckRecords(p, c.a, c.b);
}

INSTANTIATE_TEST_SUITE_P(
    Records, CompactCases,
    ::testing::Values(
        // Four equal bytes between two changes cost less as data than as
        // two more records.
        CompactCase{"CloseChangesMerge", "AAAAXBBBBYCCCC", "AAAAPBBBBZCCCC",
                    {"C 0 4", "R 4 6", "C 10 4"}},
        // Twenty do not.
        CompactCase{"DistantChangesStay", "AAAAXBBBBBBBBBBBBBBBBBBBBYCCCC",
                    "AAAAPBBBBBBBBBBBBBBBBBBBBZCCCC",
                    {"C 0 4", "R 4 1", "C 5 20", "R 25 1", "C 26 4"}},
        // Merged stretches of different lengths end in an insert or a delete.
        CompactCase{"MergedLonger", "AAAAXBBBYCCCC", "AAAAPBBBZZZCCCC",
                    {"C 0 4", "R 4 5", "I 8 2", "C 9 4"}},
        CompactCase{"MergedShorter", "AAAAXXXBBBYCCCC", "AAAAPBBBZCCCC",
                    {"C 0 4", "R 4 5", "D 9 2", "C 11 4"}},
        // Three bytes between a replacement and an insertion at the end.
        CompactCase{"ThroughToTheEnd", "ABCDEF", "ABXDEFG", {"C 0 2", "R 2 4", "I 5 1"}},
        CompactCase{"NothingToMerge", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABXDEFGHIJKLMNOPQRSTUVWXYZ",
                    {"C 0 2", "R 2 1", "C 3 23"}}),
    [](const auto& info) { return std::string(info.param.name); });

Bytes RandomBytes(std::mt19937& rng, std::size_t n, int alphabet) {
    Bytes out(n, '\0');
    for (auto& c : out) c = static_cast<char>('a' + rng() % alphabet);
    return out;
}

// Plain plans are one record per run; compact ones are valid and never larger.
TEST(Records, CompactPlansAreValidAndNeverLarger) {
    std::mt19937 rng(17);
    std::int64_t plainTotal = 0, compactTotal = 0;
    for (int i = 0; i < 300; ++i) {
        const int alphabet = i % 3 == 0 ? 3 : 200;
        Bytes a = RandomBytes(rng, rng() % 3000, alphabet);
        Bytes b = a;
        for (int e = 0, n = 1 + rng() % 40; e < n && !b.empty(); ++e) {
            const std::size_t at = rng() % b.size();
            const Bytes fresh = RandomBytes(rng, 1 + rng() % 12, alphabet);
            switch (rng() % 3) {
                case 0: b.insert(at, fresh); break;
                case 1: b.erase(at, fresh.size()); break;
                default: b.replace(at, fresh.size(), fresh);
            }
        }
        TDiff diff;
        Compare(diff, a, b);
        const Planned plain = Plan(diff, false), compact = Plan(diff, true);
        ASSERT_EQ(plain.records.size(), diff.Runs().size());
        for (std::size_t r = 0; r < plain.records.size(); ++r) {
            ASSERT_EQ(plain.records[r].rec.reckind, diff.Runs()[r].kind);
            ASSERT_EQ(plain.records[r].rec.oldindex, diff.Runs()[r].oldIndex1);
            ASSERT_EQ(plain.records[r].rec.runlen, diff.Runs()[r].length);
        }
        ASSERT_NO_FATAL_FAILURE(CheckRecords(plain, a, b));
        ASSERT_NO_FATAL_FAILURE(CheckRecords(compact, a, b));
        ASSERT_LE(compact.bytes, plain.bytes);
        plainTotal += plain.bytes;
        compactTotal += compact.bytes;
    }
    EXPECT_LT(compactTotal, plainTotal);
}

TEST(Records, StopsWhenEmitDoes) {
    const Bytes a = "AAAAXBBBBBBBBBBBBBBBBBBBBYCCCC", b = "AAAAPBBBBBBBBBBBBBBBBBBBBZCCCC";
    TDiff diff;
    Compare(diff, a, b);
    for (const bool compact : {false, true}) {
        int calls = 0;
        EXPECT_FALSE(PlanRecords(diff.Runs(), compact, [&](const TPlannedRecord&) {
            return ++calls < 2;
        }));
        EXPECT_EQ(calls, 2);
    }
}

}  // namespace
}  // namespace vfp
