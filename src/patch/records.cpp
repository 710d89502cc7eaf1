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

// A maximal stretch of runs other than copies.
struct Group {
    std::size_t first, last;  // its runs [first, last)
    i64 pos1, pos2;           // where it starts in the original and the new file
    i64 old, fresh;           // bytes it takes from the original, bytes it writes
    i64 copyBefore;           // bytes of the copy run just before it (0: none)
};

// Emits runs [first, last) one record each; pos1/pos2 follow along.
bool EmitPlain(const std::vector<TDiffRun>& runs, std::size_t first, std::size_t last,
               const std::function<bool(const TPlannedRecord&)>& emit) {
    for (std::size_t i = first; i < last; ++i) {
        const TDiffRun& run = runs[i];
        if (!emit(Record(static_cast<TRecKind>(run.kind), run.oldIndex1, run.length,
                         run.kind == ckAdd || run.kind == ckModify ? run.oldIndex2 : 0)))
            return false;
    }
    return true;
}

}  // namespace

bool PlanRecords(const std::vector<TDiffRun>& runs, bool compact,
                 const std::function<bool(const TPlannedRecord&)>& emit) {
    if (!compact) return EmitPlain(runs, 0, runs.size(), emit);

    std::vector<Group> groups;
    {
        i64 pos1 = 0, pos2 = 0, copy = 0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const TDiffRun& run = runs[i];
            if (run.kind == ckNone) {
                copy = run.length;
            } else {
                if (i == 0 || runs[i - 1].kind == ckNone)
                    groups.push_back({i, i, pos1, pos2, 0, 0, copy});
                Group& g = groups.back();
                g.last = i + 1;
                if (run.kind != ckAdd) g.old += run.length;
                if (run.kind != ckDelete) g.fresh += run.length;
            }
            if (run.kind != ckAdd) pos1 += run.length;
            if (run.kind != ckDelete) pos2 += run.length;
        }
    }

    // best[j]: the least bytes for groups 0..j and the copies between them.
    // A span of groups i..j is written either plainly (i == j only) or
    // merged: the whole stretch, copies included, as one replace run plus an
    // insert or delete for the difference (one record when the lengths are
    // equal). With prefix sums of old and new bytes the merged cost of i..j
    // is best[i-1] + copy record + (new bytes up to j) - (new bytes before i)
    // + 9 or 18, so the best i for each j is a running minimum, kept apart
    // for the spans whose lengths come out equal.
    const std::size_t m = groups.size();
    std::vector<i64> best(m);
    std::vector<std::int64_t> from(m);  // first group of the span ending at j; -1: j plainly
    i64 sumOld = 0, sumNew = 0;         // prefix sums over groups and the copies between them
    i64 openMin = std::numeric_limits<i64>::max();
    std::size_t openAt = 0;
    std::unordered_map<i64, std::pair<i64, std::size_t>> equalMin;  // by old - new before the span
    for (std::size_t j = 0; j < m; ++j) {
        const Group& g = groups[j];
        const i64 before = j > 0 ? best[j - 1] : 0;
        const i64 copyRecord = j > 0 ? kRecordCost : 0;
        // Spans may start at j: what they cost before their own bytes.
        const i64 startOld = sumOld + (j > 0 ? g.copyBefore : 0);
        const i64 startNew = sumNew + (j > 0 ? g.copyBefore : 0);
        const i64 open = before + copyRecord - startNew;
        if (open < openMin) openMin = open, openAt = j;
        auto [it, fresh] = equalMin.try_emplace(startOld - startNew, open, j);
        if (!fresh && open < it->second.first) it->second = {open, j};
        sumOld = startOld + g.old;
        sumNew = startNew + g.fresh;

        best[j] = before + copyRecord +
                  kRecordCost * static_cast<i64>(g.last - g.first) + g.fresh;
        from[j] = -1;
        auto consider = [&](i64 cost, std::size_t i) {
            if (cost < best[j]) best[j] = cost, from[j] = static_cast<std::int64_t>(i);
        };
        consider(openMin + sumNew + 2 * kRecordCost, openAt);
        if (auto e = equalMin.find(sumOld - sumNew); e != equalMin.end())
            consider(e->second.first + sumNew + kRecordCost, e->second.second);
    }

    // The spans, back to front.
    std::vector<std::pair<std::size_t, bool>> spans;  // first group, merged
    for (std::size_t j = m; j-- > 0;) {
        if (from[j] < 0) {
            spans.push_back({j, false});
        } else {
            spans.push_back({static_cast<std::size_t>(from[j]), true});
            j = static_cast<std::size_t>(from[j]);
        }
    }
    std::reverse(spans.begin(), spans.end());

    std::size_t next = 0;  // next run to write
    for (std::size_t s = 0; s < spans.size(); ++s) {
        const std::size_t gi = spans[s].first;
        const std::size_t gj = s + 1 < spans.size() ? spans[s + 1].first - 1 : m - 1;
        const Group& first = groups[gi];
        const Group& last = groups[gj];
        // The copy before the span.
        if (!EmitPlain(runs, next, first.first, emit)) return false;
        if (!spans[s].second) {
            if (!EmitPlain(runs, first.first, first.last, emit)) return false;
        } else {
            const i64 old = last.pos1 + last.old - first.pos1;
            const i64 fresh = last.pos2 + last.fresh - first.pos2;
            const i64 common = std::min(old, fresh);
            if (common > 0 && !emit(Record(rkReplace, first.pos1, common, first.pos2))) return false;
            if (fresh > old &&
                !emit(Record(rkInsert, first.pos1 + common - 1, fresh - old, first.pos2 + common)))
                return false;
            if (old > fresh && !emit(Record(rkDelete, first.pos1 + common, old - fresh, 0)))
                return false;
        }
        next = last.last;
    }
    return EmitPlain(runs, next, runs.size(), emit);
}

}  // namespace vfp
