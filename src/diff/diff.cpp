// The difference engine.
//
// Method: S. Wu, U. Manber, G. Myers and W. Miller (1990), "An O(NP) sequence
// comparison algorithm", Information Processing Letters 35(6), 317-323. For a
// range of lengths len1 and len2 with delta = len2 - len1, cycle p of the
// search advances the furthest-reaching point on each diagonal k = x - y of
// the band -p .. delta + p (mirrored when delta < 0). We run it from both
// corners of the range at once and split the range where the two fronts meet
// on one diagonal; the two halves wait on an explicit stack, so memory stays
// linear and the call stack flat.
//
// The split rule takes the first diagonal on which the fronts meet, not the
// meeting point of a shortest script, so the list is not always minimal
// (aaab -> bcc costs 7 edits where 5 would do). The worst this does is a
// longer patch; every list still rebuilds sequence 2 from sequence 1. Patch
// files depend on this exact list, so the rule stays.
//
// Time: O((len1 + len2) * P) per range in the worst case, P being the number
// of deletions of the range's script. Each cycle costs one step per diagonal
// of its band, so a range whose fronts meet at cycle p costs about 2p^2 steps
// (some 2 ns each): the time grows with the square of the number of changed
// elements, hardly with the length (64 MiB with 50 changes: 0.2 s; with 5,000
// changes: about a minute; see bench/README.md). The common parts cost about
// one compare each in all, because every range first drops its common prefix
// and suffix and long equal runs are remembered across ranges.
//
// Memory beyond the two inputs: two diagonal buffers of len1 + len2 + 3 int32
// entries are reserved as address space, but only the diagonals a search
// reaches are ever written, so they cost 8 bytes per diagonal of the widest
// band searched (2p + |delta| + 3 diagonals), rounded up to pages. The list is
// one 24-byte segment per run (plus a 32-byte TDiffRun per run once built),
// the range stack 16 bytes per pending range, and the known equal runs (see
// TKnownRuns) at most 65,536 map nodes, about 4 MiB.
#include "diff.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "host.h"

namespace vfp {

namespace {

using i64 = std::int64_t;

// Diagonals not yet reached. Not INT32_MIN, so that "+ 1" cannot overflow.
constexpr std::int32_t kFarBelow = -2147483647;
constexpr std::int32_t kFarAbove = 2147483647;

// The pump runs at the start of every cycle p with p mod kPumpCycles =
// kPumpCycles - 1: often enough for a responsive window, rare enough to cost
// nothing measurable.
constexpr i64 kPumpCycles = 1024;

// A snake that agrees on its first kShortRun elements consults the known runs;
// one of kRecordRun elements or more is remembered. Shorter stretches cost
// less to compare again than to look up.
constexpr i64 kShortRun = 64;
constexpr i64 kRecordRun = 4096;

constexpr bool TakesFrom1(TChangeKind kind) { return kind != ckAdd; }
constexpr bool TakesFrom2(TChangeKind kind) { return kind != ckDelete; }

// Bytes are compared a 64-bit word at a time on little-endian machines, where
// the lowest differing byte of an XOR is the first mismatch in memory order.
template <class T>
constexpr bool kWordWise = sizeof(T) == 1 && std::endian::native == std::endian::little;

inline std::uint64_t Word(const void* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Number of equal leading elements of a[0..n) and b[0..n).
template <class T>
i64 CommonPrefix(const T* a, const T* b, i64 n) {
    i64 i = 0;
    if constexpr (kWordWise<T>) {
        // 32 bytes per test while they agree; the mismatch is then located
        // word by word.
        for (; i + 32 <= n; i += 32) {
            if ((Word(a + i) ^ Word(b + i)) | (Word(a + i + 8) ^ Word(b + i + 8)) |
                (Word(a + i + 16) ^ Word(b + i + 16)) | (Word(a + i + 24) ^ Word(b + i + 24)))
                break;
        }
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t diff = Word(a + i) ^ Word(b + i);
            if (diff) return i + std::countr_zero(diff) / 8;
        }
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Number of equal trailing elements of the n elements that end just before
// aEnd and bEnd.
template <class T>
i64 CommonSuffix(const T* aEnd, const T* bEnd, i64 n) {
    i64 i = 0;
    if constexpr (kWordWise<T>) {
        // The highest differing byte of the XOR is the mismatch nearest the
        // end.
        for (; i + 32 <= n; i += 32) {
            const T* a = aEnd - i - 32;
            const T* b = bEnd - i - 32;
            if ((Word(a) ^ Word(b)) | (Word(a + 8) ^ Word(b + 8)) | (Word(a + 16) ^ Word(b + 16)) |
                (Word(a + 24) ^ Word(b + 24)))
                break;
        }
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t diff = Word(aEnd - i - 8) ^ Word(bEnd - i - 8);
            if (diff) return i + std::countl_zero(diff) / 8;
        }
    }
    while (i < n && aEnd[-1 - i] == bEnd[-1 - i]) ++i;
    return i;
}

// Runs of equal elements that long snakes have found, by absolute diagonal
// d = i2 - i1: s1[i] == s2[i + d] for every i in [lo, hi).
//
// Splitting a range searches its halves afresh, and their searches and
// prefix/suffix stripping would walk the same long matching stretches again
// at every level (on a 64 MiB pair with 50 changes, some 50 times the file).
// A walk that reaches a known run jumps to its end. The runs are facts about
// the two sequences, not about a range, so the answers are exactly those of
// comparing element by element.
class TKnownRuns {
public:
    struct TRun {
        i64 lo, hi;
        bool loStops;  // element lo - 1 is known to differ (or not to exist)
        bool hiStops;  // element hi is known to differ (or not to exist)
    };

    // The run on diagonal d with lo <= pos <= hi.
    bool Find(i64 d, i64 pos, TRun& run) const {
        auto it = fRuns.upper_bound({d, pos});
        if (it == fRuns.begin()) return false;
        --it;
        if (it->first.first != d || it->second.hi < pos) return false;
        run = it->second;
        return true;
    }

    // Adds a run, merged with every run of the diagonal it overlaps or
    // touches, so that the runs of one diagonal stay disjoint.
    void Record(i64 d, TRun run) {
        // Only a cache: dropping it costs time, never correctness.
        if (fRuns.size() >= kMaxRuns) fRuns.clear();
        auto it = fRuns.upper_bound({d, run.lo});
        if (it != fRuns.begin()) {
            auto prev = std::prev(it);
            if (prev->first.first == d && prev->second.hi >= run.lo) it = prev;
        }
        while (it != fRuns.end() && it->first.first == d && it->second.lo <= run.hi) {
            const TRun& old = it->second;
            if (old.lo < run.lo) run.lo = old.lo, run.loStops = old.loStops;
            else if (old.lo == run.lo) run.loStops |= old.loStops;
            if (old.hi > run.hi) run.hi = old.hi, run.hiStops = old.hiStops;
            else if (old.hi == run.hi) run.hiStops |= old.hiStops;
            it = fRuns.erase(it);
        }
        fRuns.emplace(std::pair{d, run.lo}, run);
    }

private:
    static constexpr std::size_t kMaxRuns = 1 << 16;  // about 4 MiB of map nodes
    std::map<std::pair<i64, i64>, TRun> fRuns;        // by (d, lo)
};

}  // namespace

template <class T>
class TDiffEngine {
public:
    TDiffEngine(TDiff& owner, const T* seq1, const T* seq2, std::int32_t len1, std::int32_t len2)
        : fOwner(owner), fSeq1(seq1), fSeq2(seq2), fLen1(len1), fLen2(len2) {}

    // Solves the whole comparison into the owner's list; leaves the list
    // unfinished when the run is cancelled.
    void Run() {
        fStack.reserve(1024);
        fStack.push_back({0, 0, fLen1, fLen2});
        while (!fStack.empty()) {
            TDiffRange range = fStack.back();
            fStack.pop_back();
            SolveRange(range);
        }
        if (fOwner.fCancelled) return;
        FlushTail();
        CorrectModifies();
        AppendChange(fCursor1, (i64{fLen1} - 1) - fCursor1, ckNone);
        FlushTail();
        auto& stats = fOwner.fDiffStats;
        stats.matches = static_cast<std::int32_t>(fMatches);
        stats.adds = static_cast<std::int32_t>(fAdds);
        stats.deletes = static_cast<std::int32_t>(fDeletes);
        stats.modifies = static_cast<std::int32_t>(fModifies);
    }

private:
    struct TDiffRange {
        std::int32_t offset1, offset2, len1, len2;
    };

    void SolveRange(TDiffRange r) {
        i64 len1 = r.len1, len2 = r.len2;
        const i64 head = RunForward(r.offset1, i64{r.offset2} - r.offset1, std::min(len1, len2));
        const i64 offset1 = r.offset1 + head;
        const i64 offset2 = r.offset2 + head;
        len1 -= head;
        len2 -= head;
        const i64 tail = RunBackward(offset1 + len1 - 1, (offset2 + len2) - (offset1 + len1),
                                     std::min(len1, len2));
        len1 -= tail;
        len2 -= tail;

        if (len1 == 0) return AppendChange(offset1, len2, ckAdd);
        if (len2 == 0) return AppendChange(offset1, len1, ckDelete);
        if (len1 == 1 && len2 == 1) {
            // Appended as a pair, which AppendChange turns into one ckModify.
            AppendChange(offset1, 1, ckDelete);
            return AppendChange(offset1, 1, ckAdd);
        }
        fA = fSeq1 + offset1;
        fB = fSeq2 + offset2;
        fOffset1 = offset1;
        fOffset2 = offset2;
        fDiagonal0 = offset2 - offset1;
        fRangeLen1 = len1;
        fRangeLen2 = len2;
        Search();
    }

    // Runs cycles until the fronts meet (the range is split) or the run is
    // cancelled at a pump point (the range is abandoned).
    void Search() {
        const i64 delta = fRangeLen2 - fRangeLen1;
        ResetDiagonals(delta);
        // The band grows away from 0 and delta; s points from 0 towards delta.
        const i64 s = delta >= 0 ? 1 : -1;
        for (i64 p = 0;; ++p) {
            if (p % kPumpCycles == kPumpCycles - 1) {
                if (Host* host = fOwner.fHost) {
                    host->ProcessEvents();
                    host->Progress("Examining differences", fCursor1 + 1, fLen1);
                }
                if (fOwner.fCancelled) return;
            }
            if (p > 0) WidenDiagonals(delta, p);
            // Forward from both edges of the band in towards delta, backward
            // from both edges in towards 0, then the forward step on delta and
            // the backward step on 0. The order decides where a split falls.
            if (Sweep<+1>(-s * p, delta) || Sweep<+1>(delta + s * p, delta) ||
                Sweep<-1>(delta + s * p, 0) || Sweep<-1>(-s * p, 0) ||
                Sweep<+1>(delta, delta + 1) || Sweep<-1>(0, 1))
                return;
        }
    }

    // Steps of the forward (Dir = +1) or backward (Dir = -1) search on the
    // diagonals k = from, from +- 1, ... up to but not including to. The
    // forward front holds the last element it consumed, the backward front
    // the next element it will examine. On each diagonal the front takes the
    // better of its two neighbours, slides down the snake and reports a split
    // when it has reached or passed the other front on that diagonal.
    template <int Dir>
    bool Sweep(i64 from, i64 to) {
        return from < to ? SweepOn<Dir, +1>(from, to) : SweepOn<Dir, -1>(from, to);
    }

    // Sweep in the direction Inc. Each step reads the diagonal the previous
    // step has just written (own[k - Inc]); that value is carried over in a
    // register instead of being read back from the buffer, which would put a
    // store-to-load round trip on the chain from one step to the next, the
    // chain that bounds the speed of the whole search. The members the loop
    // needs are copied to locals, so that a snake's call does not make the
    // compiler fetch them again on every step.
    template <int Dir, int Inc>
    bool SweepOn(i64 from, i64 to) {
        std::int32_t* const own = Dir > 0 ? fDiagF : fDiagB;
        const std::int32_t* const other = Dir > 0 ? fDiagB : fDiagF;
        const T* const a = fA;
        const T* const b = fB;
        const i64 len1 = fRangeLen1, len2 = fRangeLen2;
        const i64 offset1 = fOffset1, diagonal0 = fDiagonal0;
        if (from == to) return false;
        i64 carried = own[from - Inc];
        for (i64 k = from; k != to; k += Inc) {
            const i64 ahead = own[k + Inc];
            const i64 kept = Dir == Inc ? ahead : carried;     // x carried over from diagonal k + Dir
            const i64 shifted = Dir == Inc ? carried : ahead;  // x moved on by one from diagonal k - Dir
            i64 x = Dir * kept > Dir * shifted ? kept : shifted + Dir;
            const i64 y = x - k;
            // The first pair is tested here: on most steps it already differs.
            if constexpr (Dir > 0) {
                const i64 room = std::min(len1 - 1 - y, len2 - 1 - x);
                if (room > 0) {
                    assert(x >= -1 && y >= -1);
                    if (a[y + 1] == b[x + 1])
                        x += RunForward(offset1 + y + 1, diagonal0 + k, room);
                }
            } else {
                const i64 room = std::min(y + 1, x + 1);
                if (room > 0) {
                    assert(x < len2 && y < len1);
                    if (a[y] == b[x]) x -= RunBackward(offset1 + y, diagonal0 + k, room);
                }
            }
            const std::int32_t stored = static_cast<std::int32_t>(x);
            own[k] = stored;
            carried = stored;
            if (Dir * x >= Dir * i64{other[k]}) {
                Split(x, x - k);
                return true;
            }
        }
        return false;
    }

    // Splits the range after element (x, y), relative to the range.
    void Split(i64 x, i64 y) {
        assert(y + 1 >= 0 && y + 1 <= fRangeLen1 && x + 1 >= 0 && x + 1 <= fRangeLen2);
        // Second half first: ranges are solved newest first, so changes are
        // appended in position order.
        Push(fOffset1 + y + 1, fOffset2 + x + 1, fRangeLen1 - y - 1, fRangeLen2 - x - 1);
        Push(fOffset1, fOffset2, y + 1, x + 1);
    }

    // Length of the run of equal elements s1[i] == s2[i + d] for i = p, p + 1,
    // ..., at most room long.
    i64 RunForward(i64 p, i64 d, i64 room) {
        const i64 quick = CommonPrefix(fSeq1 + p, fSeq2 + p + d, std::min(room, kShortRun));
        if (quick < kShortRun || quick == room) return quick;
        const i64 end = p + room;
        i64 pos = p + quick;  // first element not yet known to agree
        TKnownRuns::TRun known;
        if (fKnown.Find(d, pos, known)) {
            if (known.hi >= end) return room;
            pos = known.hi;
            if (known.hiStops) return pos - p;
        }
        pos += CommonPrefix(fSeq1 + pos, fSeq2 + pos + d, end - pos);
        if (pos - p >= kRecordRun) fKnown.Record(d, {p, pos, false, pos < end});
        return pos - p;
    }

    // The same downwards: i = q, q - 1, ..., at most room long.
    i64 RunBackward(i64 q, i64 d, i64 room) {
        const i64 quick =
            CommonSuffix(fSeq1 + q + 1, fSeq2 + q + 1 + d, std::min(room, kShortRun));
        if (quick < kShortRun || quick == room) return quick;
        const i64 end = q + 1 - room;
        i64 pos = q + 1 - quick;  // lowest element known to agree
        TKnownRuns::TRun known;
        if (fKnown.Find(d, pos, known)) {
            if (known.lo <= end) return room;
            pos = known.lo;
            if (known.loStops) return q + 1 - pos;
        }
        pos -= CommonSuffix(fSeq1 + pos, fSeq2 + pos + d, pos - end);
        if (q + 1 - pos >= kRecordRun) fKnown.Record(d, {pos, q + 1, pos > end, false});
        return q + 1 - pos;
    }

    void Push(i64 offset1, i64 offset2, i64 len1, i64 len2) {
        fStack.push_back({static_cast<std::int32_t>(offset1), static_cast<std::int32_t>(offset2),
                          static_cast<std::int32_t>(len1), static_cast<std::int32_t>(len2)});
    }

    // Cycle p reads the diagonals lo - p - 1 .. hi + p + 1 (lo, hi: 0 and
    // delta in order). Instead of resetting the whole span of the range, each
    // cycle initialises the two diagonals it newly reaches; the buffers were
    // never touched before, so unreached pages cost no memory. The result is
    // the same as resetting every diagonal of the range up front.
    void ResetDiagonals(i64 delta) {
        if (!fBufferF) {
            // All ranges share one centre, so the bands of all ranges fall on
            // the same few pages.
            const i64 size = i64{fLen1} + fLen2 + 3;
            fBufferF.reset(new std::int32_t[static_cast<std::size_t>(size)]);
            fBufferB.reset(new std::int32_t[static_cast<std::size_t>(size)]);
            fDiagF = fBufferF.get() + (i64{fLen1} + 1);
            fDiagB = fBufferB.get() + (i64{fLen1} + 1);
        }
        const i64 lo = std::min<i64>(0, delta), hi = std::max<i64>(0, delta);
        for (i64 k = lo - 1; k <= hi + 1; ++k) {
            fDiagF[k] = kFarBelow;
            fDiagB[k] = kFarAbove;
        }
        fDiagF[1] = -1;
        fDiagB[delta + 1] = static_cast<std::int32_t>(fRangeLen2);
    }

    void WidenDiagonals(i64 delta, i64 p) {
        const i64 low = std::min<i64>(0, delta) - p - 1;
        const i64 high = std::max<i64>(0, delta) + p + 1;
        // The search meets by cycle min(len1, len2) at the latest, which keeps
        // the band inside the range's own span -(len1 + 1) .. len2 + 1.
        assert(low >= -(fRangeLen1 + 1) && high <= fRangeLen2 + 1);
        fDiagF[low] = fDiagF[high] = kFarBelow;
        fDiagB[low] = fDiagB[high] = kFarAbove;
    }

    // Appends the entries for count elements of one kind whose change starts
    // at index offset1 of sequence 1, first catching up with the unchanged
    // elements before it. An addition that follows deletions (or a deletion
    // that follows additions) pairs with the earliest entry of that trailing
    // run, which becomes a ckModify.
    void AppendChange(i64 offset1, i64 count, TChangeKind kind) {
        if (offset1 - 1 > fCursor1) AppendMatches(offset1 - 1 - fCursor1);
        if (count <= 0) return;
        switch (kind) {
            case ckNone:
                AppendMatches(count);
                break;
            case ckAdd:
                if (fCursorKind == ckDelete) count -= Pair(count);
                if (count > 0) {
                    fCursorKind = ckAdd;
                    AppendTail(ckAdd, fCursor1, fCursor2 + 1, count);
                    fCursor2 += count;
                    fAdds += count;
                }
                break;
            case ckDelete:
                if (fCursorKind == ckAdd) count -= Pair(count);
                if (count > 0) {
                    fCursorKind = ckDelete;
                    AppendTail(ckDelete, fCursor1 + 1, fCursor2, count);
                    fCursor1 += count;
                    fDeletes += count;
                }
                break;
            case ckModify:
                break;
        }
    }

    void AppendMatches(i64 count) {
        FlushTail();
        AppendSegment(fOwner.fSegments, ckNone, fCursor1 + 1, fCursor2 + 1, count);
        fCursorKind = ckNone;
        fCursor1 += count;
        fCursor2 += count;
        fMatches += count;
    }

    // Turns up to count entries from the front of the trailing run (the
    // cursor's kind, ckAdd or ckDelete) into ckModify entries, taking the
    // other sequence's next elements. Returns how many it paired.
    i64 Pair(i64 count) {
        const bool deletes = fCursorKind == ckDelete;
        i64 paired = 0;
        while (paired < count && !fTail.empty()) {
            TDiff::TSegment& front = fTail.front();
            const i64 n = std::min<i64>(count - paired, front.length);
            if (deletes) {
                AppendSegment(fOwner.fSegments, ckModify, front.i1, fCursor2 + 1, n);
                fCursor2 += n;
                front.i1 = static_cast<std::int32_t>(front.i1 + n);
            } else {
                AppendSegment(fOwner.fSegments, ckModify, fCursor1 + 1, front.i2, n);
                fCursor1 += n;
                front.i2 = static_cast<std::int32_t>(front.i2 + n);
            }
            front.length = static_cast<std::int32_t>(front.length - n);
            if (front.length == 0) fTail.pop_front();
            paired += n;
        }
        (deletes ? fDeletes : fAdds) -= paired;
        fModifies += paired;
        fTailCount -= paired;
        // Pairing reached the end of the list: later entries are plain.
        if (fTail.empty()) fCursorKind = ckModify;
        return paired;
    }

    void AppendTail(TChangeKind kind, i64 i1, i64 i2, i64 count) {
        if (!fTail.empty() && Continues(fTail.back(), kind, i1, i2)) {
            fTail.back().length = static_cast<std::int32_t>(fTail.back().length + count);
        } else {
            fTail.push_back({0, static_cast<std::int32_t>(i1), static_cast<std::int32_t>(i2),
                             static_cast<std::int32_t>(count), kind});
        }
        fTailCount += count;
    }

    // The trailing run of additions or deletions can still change; once
    // anything else follows it, it is final.
    void FlushTail() {
        for (const TDiff::TSegment& seg : fTail)
            AppendSegment(fOwner.fSegments, seg.kind, seg.i1, seg.i2, seg.length);
        fTail.clear();
        fTailCount = 0;
    }

    // A modification whose two elements are equal is a match. The first
    // entry of the list is left as it is.
    void CorrectModifies() {
        auto& segments = fOwner.fSegments;
        if (std::none_of(segments.begin(), segments.end(),
                         [](const TDiff::TSegment& s) { return s.kind == ckModify; }))
            return;
        std::vector<TDiff::TSegment> corrected;
        corrected.reserve(segments.size());
        for (const TDiff::TSegment& seg : segments) {
            if (seg.kind != ckModify) {
                AppendSegment(corrected, seg.kind, seg.i1, seg.i2, seg.length);
                continue;
            }
            i64 j = 0;
            if (seg.start == 0) {
                AppendSegment(corrected, ckModify, seg.i1, seg.i2, 1);
                j = 1;
            }
            while (j < seg.length) {
                const bool equal = fSeq1[seg.i1 + j] == fSeq2[seg.i2 + j];
                i64 end = j + 1;
                while (end < seg.length && (fSeq1[seg.i1 + end] == fSeq2[seg.i2 + end]) == equal)
                    ++end;
                AppendSegment(corrected, equal ? ckNone : ckModify, seg.i1 + j, seg.i2 + j,
                              end - j);
                if (equal) {
                    fMatches += end - j;
                    fModifies -= end - j;
                }
                j = end;
            }
        }
        segments.swap(corrected);
    }

    // True when an entry (kind, i1, i2) would be the next entry of seg.
    static bool Continues(const TDiff::TSegment& seg, TChangeKind kind, i64 i1, i64 i2) {
        return seg.kind == kind && seg.i1 + (TakesFrom1(kind) ? i64{seg.length} : 0) == i1 &&
               seg.i2 + (TakesFrom2(kind) ? i64{seg.length} : 0) == i2;
    }

    // Appends entries to a segment list, extending the last segment when the
    // new entries continue it.
    static void AppendSegment(std::vector<TDiff::TSegment>& list, TChangeKind kind, i64 i1,
                              i64 i2, i64 count) {
        if (count <= 0) return;
        if (!list.empty() && Continues(list.back(), kind, i1, i2)) {
            list.back().length = static_cast<std::int32_t>(list.back().length + count);
            return;
        }
        const i64 start = list.empty() ? 0 : list.back().start + list.back().length;
        list.push_back({start, static_cast<std::int32_t>(i1), static_cast<std::int32_t>(i2),
                        static_cast<std::int32_t>(count), kind});
    }

    TDiff& fOwner;
    const T* fSeq1;
    const T* fSeq2;
    const std::int32_t fLen1, fLen2;

    std::vector<TDiffRange> fStack;  // pending ranges, newest last

    // The range being searched.
    const T* fA = nullptr;  // sequence 1 from fOffset1
    const T* fB = nullptr;  // sequence 2 from fOffset2
    i64 fOffset1 = 0, fOffset2 = 0, fRangeLen1 = 0, fRangeLen2 = 0;
    i64 fDiagonal0 = 0;  // fOffset2 - fOffset1: diagonal 0 of the range in absolute terms
    TKnownRuns fKnown;

    std::unique_ptr<std::int32_t[]> fBufferF, fBufferB;
    std::int32_t* fDiagF = nullptr;  // furthest x of the forward search, by diagonal
    std::int32_t* fDiagB = nullptr;  // smallest x of the backward search, by diagonal

    // The cursor: the last entry appended (its elements are read when needed).
    TChangeKind fCursorKind = ckNone;
    i64 fCursor1 = -1;  // its oldIndex1
    i64 fCursor2 = -1;  // its oldIndex2
    // The trailing run of additions or deletions, not yet in the list.
    std::deque<TDiff::TSegment> fTail;
    i64 fTailCount = 0;
    i64 fMatches = 0, fAdds = 0, fDeletes = 0, fModifies = 0;
};

TDiff::TDiff(Host* host) : fHost(host) {}

TDiff::~TDiff() = default;

bool TDiff::Execute(const std::uint8_t* pchrs1, const std::uint8_t* pchrs2, std::int32_t len1,
                    std::int32_t len2) {
    return ExecuteOn(pchrs1, pchrs2, len1, len2);
}

bool TDiff::Execute(const std::int32_t* pints1, const std::int32_t* pints2, std::int32_t len1,
                    std::int32_t len2) {
    return ExecuteOn(pints1, pints2, len1, len2);
}

template <class T>
bool TDiff::ExecuteOn(const T* seq1, const T* seq2, std::int32_t len1, std::int32_t len2) {
    if (fExecuting) return false;
    fCancelled = false;
    Clear();
    fExecuting = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{fExecuting};

    fCompareInts = std::is_same_v<T, std::int32_t>;
    fSeq1 = seq1;
    fSeq2 = seq2;
    try {
        TDiffEngine<T> engine(*this, seq1, seq2, std::max(len1, 0), std::max(len2, 0));
        engine.Run();
    } catch (...) {
        fExecuting = false;
        Clear();
        throw;
    }
    if (fCancelled) {
        fExecuting = false;
        Clear();
        return false;
    }
    fEntryCount = fSegments.empty() ? 0 : fSegments.back().start + fSegments.back().length;
    for (const TSegment& seg : fSegments) {
        if (!fRuns.empty() && fRuns.back().kind == seg.kind)
            fRuns.back().length += seg.length;
        else
            fRuns.push_back({seg.kind, seg.i1, seg.i2, seg.length});
    }
    return true;
}

void TDiff::Cancel() { fCancelled = true; }

void TDiff::Clear() {
    // The engine appends to the list while it runs; emptying it under the
    // engine (from the event pump) would corrupt the run.
    if (fExecuting) return;
    fSegments.clear();
    fSegments.shrink_to_fit();
    fRuns.clear();
    fRuns.shrink_to_fit();
    fEntryCount = 0;
    fDiffStats = {};
    fSeq1 = fSeq2 = nullptr;
}

TCompareRec TDiff::GetCompare(std::int32_t index) const {
    if (index < 0 || index >= fEntryCount) throw std::out_of_range("TDiff::GetCompare: index");
    auto seg = std::upper_bound(fSegments.begin(), fSegments.end(), i64{index},
                                [](i64 i, const TSegment& s) { return i < s.start; });
    --seg;
    const i64 step = index - seg->start;
    TCompareRec rec{};
    rec.Kind = seg->kind;
    rec.oldIndex1 = static_cast<std::int32_t>(seg->i1 + (TakesFrom1(seg->kind) ? step : 0));
    rec.oldIndex2 = static_cast<std::int32_t>(seg->i2 + (TakesFrom2(seg->kind) ? step : 0));
    if (fCompareInts) {
        const auto* s1 = static_cast<const std::int32_t*>(fSeq1);
        const auto* s2 = static_cast<const std::int32_t*>(fSeq2);
        if (TakesFrom1(rec.Kind)) rec.int1 = s1[rec.oldIndex1];
        if (TakesFrom2(rec.Kind)) rec.int2 = s2[rec.oldIndex2];
    } else {
        const auto* s1 = static_cast<const std::uint8_t*>(fSeq1);
        const auto* s2 = static_cast<const std::uint8_t*>(fSeq2);
        if (TakesFrom1(rec.Kind)) rec.chr1 = s1[rec.oldIndex1];
        if (TakesFrom2(rec.Kind)) rec.chr2 = s2[rec.oldIndex2];
    }
    return rec;
}

std::int32_t TDiff::Count() const {
    return static_cast<std::int32_t>(
        std::min<i64>(fEntryCount, std::numeric_limits<std::int32_t>::max()));
}

bool TDiff::Cancelled() const { return fCancelled; }

TDiffStats TDiff::DiffStats() const { return fDiffStats; }

const std::vector<TDiffRun>& TDiff::Runs() const { return fRuns; }

const std::uint8_t* TDiff::RunBytes(const TDiffRun& run) const {
    if (fCompareInts || !TakesFrom2(run.kind) || run.kind == ckNone || !fSeq2) return nullptr;
    return static_cast<const std::uint8_t*>(fSeq2) + run.oldIndex2;
}

}  // namespace vfp
