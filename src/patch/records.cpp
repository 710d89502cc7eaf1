#include "records.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace vfp {

namespace {

using i64 = std::int64_t;

constexpr i64 kRecordCost = static_cast<i64>(TDiffRec::kSize);

TPlannedRecord Record(TRecKind kind, i64 oldindex, i64 runlen, i64 data) {
    TPlannedRecord r;
    r.rec.reckind = static_cast<std::uint8_t>(kind);
    r.rec.oldindex = static_cast<std::int32_t>(oldindex);
    r.rec.runlen = static_cast<std::int32_t>(runlen);
    r.data = data;
    return r;
}

TPlannedRecord PlainRecord(const TDiffRun& run) {
    return Record(static_cast<TRecKind>(run.kind), run.oldIndex1, run.length,
                  run.kind == ckAdd || run.kind == ckModify ? run.oldIndex2 : 0);
}

// What the second pass does with a stretch of changes (a group: a maximal
// stretch of runs other than copies), in place of the first pass's choice.
constexpr std::uint32_t kPlainGroup = 0;                 // its runs one record each
constexpr std::uint32_t kSpanStart = 0xfffffffeu;        // begins a merged span
constexpr std::uint32_t kSpanInside = 0xffffffffu;       // continues one

// Walks the runs group by group: onGroup(pos1, pos2, old, fresh, copyBefore,
// runs) for each group, pos1/pos2 where it starts in the original and the
// new file, old/fresh the bytes it takes from the original and writes,
// copyBefore the length of the copy just before it (0: none), runs its
// number of runs.
template <class F>
void ForEachGroup(const TRunSource& next, F onGroup) {
    i64 pos1 = 0, pos2 = 0, copy = 0;
    bool open = false;
    i64 g1 = 0, g2 = 0, old = 0, fresh = 0, before = 0, count = 0;
    TDiffRun run;
    while (next(run)) {
        if (run.kind == ckNone) {
            if (open) onGroup(g1, g2, old, fresh, before, count);
            open = false;
            copy = run.length;
        } else {
            if (!open) {
                open = true;
                g1 = pos1, g2 = pos2, old = 0, fresh = 0, before = copy, count = 0;
            }
            ++count;
            if (run.kind != ckAdd) old += run.length;
            if (run.kind != ckDelete) fresh += run.length;
        }
        if (run.kind != ckAdd) pos1 += run.length;
        if (run.kind != ckDelete) pos2 += run.length;
    }
    if (open) onGroup(g1, g2, old, fresh, before, count);
}

}  // namespace

bool PlanRecords(const std::vector<TDiffRun>& runs, bool compact, const TPlanEmit& emit) {
    return PlanRecords(
        [&runs] {
            return TRunSource([&runs, i = std::size_t{0}](TDiffRun& run) mutable {
                if (i == runs.size()) return false;
                run = runs[i++];
                return true;
            });
        },
        compact, emit);
}

bool PlanRecords(const TDiff& diff, bool compact, const TPlanEmit& emit) {
    return PlanRecords(
        [&diff] {
            return TRunSource(
                [reader = diff.ReadRuns()](TDiffRun& run) mutable { return reader.Next(run); });
        },
        compact, emit);
}

bool PlanRecords(const std::function<TRunSource()>& open, bool compact, const TPlanEmit& emit) {
    if (!compact) {
        const TRunSource next = open();
        TDiffRun run;
        while (next(run))
            if (!emit(PlainRecord(run))) return false;
        return true;
    }

    // First pass: the cheapest grouping. A span of groups i..j is written
    // either plainly (i == j only) or merged: the whole stretch, copies
    // included, as one replace run plus an insert or delete for the
    // difference (one record when the lengths are equal). With prefix sums
    // of old and new bytes the merged cost of i..j is best[i-1] + copy
    // record + (new bytes up to j) - (new bytes before i) + 9 or 18, so the
    // best i for each j is a running minimum, kept apart for the spans whose
    // lengths come out equal. Only the previous best is needed as the groups
    // go by; choice[j] keeps where the span ending at j starts (0: group j
    // plainly, i + 1: merged from group i).
    std::vector<std::uint32_t> choice;
    {
        i64 best = 0;                       // best cost of the groups so far
        i64 sumOld = 0, sumNew = 0;         // prefix sums over groups and the copies between them
        i64 openMin = std::numeric_limits<i64>::max();
        std::size_t openAt = 0;
        std::unordered_map<i64, std::pair<i64, std::size_t>> equalMin;  // by old - new before the span
        ForEachGroup(open(), [&](i64, i64, i64 old, i64 fresh, i64 copyBefore, i64 runs) {
            const std::size_t j = choice.size();
            const i64 before = best;
            const i64 copyRecord = j > 0 ? kRecordCost : 0;
            // Spans may start at j: what they cost before their own bytes.
            const i64 startOld = sumOld + (j > 0 ? copyBefore : 0);
            const i64 startNew = sumNew + (j > 0 ? copyBefore : 0);
            const i64 openCost = before + copyRecord - startNew;
            if (openCost < openMin) openMin = openCost, openAt = j;
            auto [it, fresh1] = equalMin.try_emplace(startOld - startNew, openCost, j);
            if (!fresh1 && openCost < it->second.first) it->second = {openCost, j};
            sumOld = startOld + old;
            sumNew = startNew + fresh;

            best = before + copyRecord + kRecordCost * runs + fresh;
            std::uint32_t from = kPlainGroup;
            auto consider = [&](i64 cost, std::size_t i) {
                if (cost < best) best = cost, from = static_cast<std::uint32_t>(i + 1);
            };
            consider(openMin + sumNew + 2 * kRecordCost, openAt);
            if (auto e = equalMin.find(sumOld - sumNew); e != equalMin.end())
                consider(e->second.first + sumNew + kRecordCost, e->second.second);
            choice.push_back(from);
        });
    }

    // The spans, back to front, marked in place.
    for (std::size_t j = choice.size(); j-- > 0;) {
        if (choice[j] == kPlainGroup) continue;
        const std::size_t i = choice[j] - 1;
        for (std::size_t k = i + 1; k <= j; ++k) choice[k] = kSpanInside;
        choice[i] = kSpanStart;
        j = i;
    }

    // Second pass: the records.
    const TRunSource next = open();
    std::size_t group = 0;            // groups begun so far
    std::uint32_t mark = kPlainGroup;  // the current group's mark
    bool inGroup = false, spanOpen = false;
    i64 pos1 = 0, pos2 = 0, span1 = 0, span2 = 0;
    auto closeSpan = [&] {
        spanOpen = false;
        const i64 old = pos1 - span1, fresh = pos2 - span2;
        const i64 common = std::min(old, fresh);
        if (common > 0 && !emit(Record(rkReplace, span1, common, span2))) return false;
        if (fresh > old && !emit(Record(rkInsert, span1 + common - 1, fresh - old, span2 + common)))
            return false;
        if (old > fresh && !emit(Record(rkDelete, span1 + common, old - fresh, 0))) return false;
        return true;
    };
    TDiffRun run;
    while (next(run)) {
        if (run.kind == ckNone) {
            inGroup = false;
            // A copy inside a merged span is part of it.
            const bool inside = group < choice.size() && choice[group] == kSpanInside;
            if (spanOpen && !inside && !closeSpan()) return false;
            if (!spanOpen && !emit(PlainRecord(run))) return false;
        } else {
            if (!inGroup) {
                inGroup = true;
                mark = choice[group++];
                if (mark == kSpanStart) spanOpen = true, span1 = pos1, span2 = pos2;
            }
            if (mark == kPlainGroup && !emit(PlainRecord(run))) return false;
        }
        if (run.kind != ckAdd) pos1 += run.length;
        if (run.kind != ckDelete) pos2 += run.length;
    }
    return !spanOpen || closeSpan();
}

}  // namespace vfp
