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
// (some 1 to 2 ns each): the time grows with the square of the number of
// changed elements, hardly with the length. The common parts cost about one
// compare each in all, because every range first drops its common prefix and
// suffix and long equal runs are remembered across ranges.
//
// The bound. Unbounded (TDiffOptions::exact) that square is the whole story:
// two builds of a 4.7 MB library take five minutes, a 50 MB program hours.
// So, in the manner of the "too expensive" heuristic of line-diff tools, a
// search that costs too much for what it has found is cut short and its range
// split without the fronts having met. "Too much": the range is longer than
// boundMinLength and, after boundMinCycles cycles, the search has taken more
// than boundStepsPerElement steps per element its fronts have covered, or it
// has run boundMaxCycles cycles; and, whatever its cycle, a search whose band
// is millions of diagonals wide (lengths that differ by megabytes) once it
// has cost kEarlyCheckSteps and covers too little for it, or has cost
// kMaxRangeSteps. Every search that ends within the bound splits exactly
// where the plain algorithm does, so the list changes only where the bound
// bites. The defaults sit above every search of the inputs the list must not
// change on: the self-test's default pair (3,000 KiB, 50 changes of up to 500
// bytes) meets at cycle 4,609 at most, at under 8 steps per element covered
// and some 45 million steps; the 64 MiB pair with 50 such changes at cycle
// 4,098; no single change of up to 500 bytes needs 1,024 cycles; and ranges
// of up to 16 KiB (two unrelated 6,000 and 5,000 element sequences meet at
// cycle 1,613) are never cut. Dense changes show the other face: two builds
// of a library cover some 30,000 elements in their first 1,024 cycles, at 35
// to 300 steps per element.
//
// A range cut short is split in one step at every anchor it holds (runs of
// at least kAnchorMin equal elements, the heaviest chain of them in order;
// see SplitAtAnchors), else at the best point a front has reached. Its parts
// have no list to keep: a part with next to nothing in common, or far longer
// on one side than on the other, is replaced without a search; the others
// are searched within a budget of steps per element, and the parts a search
// splits into share what is left of a credit, so that splits which take
// little off each time cannot add up (see Search). On the library pairs of
// bench/README.md the list costs fewer edits than unbounded, in under a
// second, against minutes unbounded.
//
// Threads. Once a range splits its halves are independent, so a half that
// would wait on the stack goes to a free thread when there is one. The list
// is still built in one-thread order: a handed-off range's solver records the
// changes it would append, and the calling thread replays them when it
// reaches that range (TDiffRunner::Replay); pairing an addition with trailing
// deletions reaches across range edges, so concatenated lists would differ.
// Only the calling thread calls the host.
//
// Memory beyond the two inputs: two diagonal buffers of len1 + len2 + 3 int32
// entries are reserved as address space, but only the diagonals a search
// reaches are ever written, so they cost 8 bytes per diagonal of the widest
// band searched (2p + |delta| + 3 diagonals), rounded up to pages. The list is
// a few bytes per segment (TDiff::TSegmentList; Runs() builds 32 bytes a run
// only when asked), the range stack 40 bytes per pending range, the known
// equal runs (see TKnownRuns) at most 65,536 map nodes, about 4 MiB, per
// thread, and the anchor table of a split about half the length of the
// range's sequence 1 while it is made; a handed-off range's log holds 12
// bytes per change (a run of one-element changes side by side counts as one)
// until it is replayed.
#include "diff.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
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

// Past boundMinCycles, how often a search weighs its cost against its reach.
constexpr i64 kBoundCheckCycles = 64;

// Anchors for ranges the bound cuts short (TDiffSolver::SplitAtAnchors): the
// shortest run that counts and the window that finds it; ranges up to
// kAnchorDenseLength hash every window, longer ones one in kAnchorSample.
constexpr i64 kAnchorMin = 64;
constexpr i64 kAnchorWindow = 32;
constexpr i64 kAnchorDenseLength = 64 * 1024;
constexpr std::uint64_t kAnchorSample = 32;
// Parts of a range cut short keep no list, so their searches are bounded by
// their length: kCutMinSteps plus boundStepsPerElement (at most
// kCutStepsPerElement) steps per element.
constexpr double kCutMinSteps = 4096;
constexpr i64 kCutStepsPerElement = 8;
// What the searches of a part and of all the parts it splits into may spend
// together, per element of the part, so that splits that take little off
// a part each time cannot add up to more than a few searches of it: a part
// split off by anchors (or by the bound) starts with kCutCreditPerElement
// steps per element; a search leaves what it did not spend to the parts it
// splits into, shared by their lengths. A part left without credit is
// replaced.
constexpr double kCutCreditPerElement = 512;
// A part longer by kCutAspectMin elements and kCutAspect times its shorter
// side than that side is replaced without a search (see Search).
constexpr i64 kCutAspect = 16;
constexpr i64 kCutAspectMin = 65536;
// A search whose band has cost this many steps (a second or two) is cut
// short whatever it has found (ranges above boundMinLength, unless exact):
// where the two lengths differ by megabytes each cycle costs millions of
// steps. No search of the inputs whose list must not change comes near it
// (the self-test pair's widest takes some 50 million); a search that does
// costs seconds unbounded.
constexpr double kMaxRangeSteps = double(1 << 30);
// From this many steps on, a search is weighed against its reach every
// kEarlyCheckCycles cycles even before boundMinCycles (see
// TDiffSolver::TooExpensiveEarly). The searches whose list must not change
// stay below it or far below the steps per element that cut.
constexpr double kEarlyCheckSteps = double(1 << 26);
constexpr i64 kEarlyCheckCycles = 8;
// Pieces with next to nothing in common (TDiffSolver::NothingShared): windows
// of kGram elements, a bit table of at most kGramMaxBits, and "next to
// nothing": fewer than one shared window per kGramShare elements.
constexpr i64 kGram = 8;
constexpr std::size_t kGramMaxBits = std::size_t{1} << 27;
constexpr i64 kGramShare = 64;
constexpr std::uint64_t kGramSample = 8;
constexpr std::uint64_t kGramMultiplier = 0x9e3779b97f4a7c15ull;
// How much work (steps, elements hashed) passes between two looks at the
// clock for the host's pump and at the stop flag, and how often the pump
// then runs at least.
constexpr i64 kBreatheWork = 1 << 20;
constexpr std::chrono::milliseconds kPumpInterval{100};
constexpr i64 kSweepChunk = 65536;

// Threads when TDiffOptions::threads leaves it to the machine.
constexpr int kMaxThreads = 8;

#ifdef VFP_DIFF_TRACE
// Where a comparison's time goes, for the benchmarks (a build with
// VFP_DIFF_TRACE defined prints it every ten seconds and at the end).
struct TTrace {
    std::atomic<i64> topNs{0}, cutNs{0}, anchorNs{0}, gramNs{0};
    std::atomic<i64> tops{0}, cuts{0}, anchors{0}, anchorSplits{0}, replaces{0}, replaced{0},
        spent{0};
    std::atomic<i64> byLogNs[40] = {}, byLogCount[40] = {};
    void Print(const char* when) {
        for (int i = 0; i < 40; ++i)
            if (byLogNs[i] > 100000000)
                std::fprintf(stderr, "  cut searches of 2^%d elements: %lld, %.2f s\n", i,
                             (long long)byLogCount[i], byLogNs[i] * 1e-9);
        std::fprintf(stderr,
                     "[trace %s] top %lld (%.2f s) cut %lld (%.2f s) anchors %lld/%lld (%.2f s) "
                     "grams %.2f s replaces %lld (%lld elements) spent %lld\n",
                     when, (long long)tops, topNs * 1e-9, (long long)cuts, cutNs * 1e-9,
                     (long long)anchorSplits, (long long)anchors, anchorNs * 1e-9, gramNs * 1e-9,
                     (long long)replaces, (long long)replaced, (long long)spent);
    }
};
TTrace gTrace;
struct TTraceTimer {
    std::atomic<i64>& into;
    i64 length = -1;  // a cut search's length, for the histogram
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    ~TTraceTimer() {
        const i64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - t0)
                           .count();
        into += ns;
        if (length > 0) {
            const int log = std::bit_width(static_cast<std::uint64_t>(length));
            gTrace.byLogNs[log] += ns;
            ++gTrace.byLogCount[log];
        }
    }
};
#define VFP_TRACE(stmt) stmt
#else
#define VFP_TRACE(stmt)
#endif
constexpr std::uint64_t kHashMultiplier = 0x100000001b3ull;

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

struct TDiffRange {
    std::int32_t offset1, offset2, len1, len2;
    // Part of a range the bound has cut short: no list to keep here, so it is
    // split at an anchor before any search.
    bool cut = false;
    // Length of the range (both sequences) where anchors were last looked
    // for, 0 if none; they are looked for again once the range is half as
    // long (-1: never again).
    std::int32_t anchorless = 0;
    // A part whose search ran out of its budget: replaced without one.
    bool replace = false;
    // A part of a range cut short that a search has come through (half of
    // one that met, or the stretch a front covered): it holds shared content
    // but no anchor worth looking for, so it is searched straight away.
    bool searched = false;
    // Steps the searches of this part and its parts may still take, see
    // kCutCreditPerElement (parts of ranges cut short only).
    double credit = 0;
};

// A range handed to another thread. Its solver records what it would have
// appended (and where it handed ranges on in turn) in log; the calling thread
// replays the log when the one-thread run would have reached the range, so
// the list is the one-thread list entry for entry: pairing additions with
// trailing deletions depends on everything appended before, across range
// boundaries, which a plain concatenation of lists would lose.
struct TTask;

// One entry of a task's log, 12 bytes: logs of ranges where nearly every
// element changed hold millions.
struct TOp {
    // kind ckNone, ckAdd, ckDelete: AppendChange(offset1, count, kind).
    // ckModify: count single-element pairs, each a deletion and then an
    // addition at offset1, offset1 + 1, ... (ranges of one element against
    // one, side by side). kSplice: the log of task number offset1 goes here.
    std::int32_t offset1;
    std::int32_t count;
    std::uint8_t kind;
};
constexpr std::uint8_t kSplice = 4;

struct TTask {
    enum State { kQueued, kClaimed, kDone };
    std::int32_t number;  // in the runner's list of tasks
    TDiffRange range;
    std::atomic<int> state{kQueued};
    std::vector<TOp> log;
    std::exception_ptr error;
};

}  // namespace

// Builds the compare list from AppendChange calls, in the order a one-thread
// run makes them.
template <class T>
class TAppender {
public:
    TAppender(TDiff& owner, const T* seq1, const T* seq2, i64 len1)
        : fOwner(owner), fSeq1(seq1), fSeq2(seq2), fLen1(len1) {}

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

    // The correction pass and the trailing matches, then the counts.
    void Finish() {
        FlushTail();
        AppendChange(fCursor1, (fLen1 - 1) - fCursor1, ckNone);
        FlushTail();
        if (fHavePending) Commit(fPending);
        if (fHaveEncoding) fOwner.fList.Append(fEncoding);
        fHavePending = fHaveEncoding = false;
        auto& stats = fOwner.fDiffStats;
        stats.matches = static_cast<std::int32_t>(fMatches);
        stats.adds = static_cast<std::int32_t>(fAdds);
        stats.deletes = static_cast<std::int32_t>(fDeletes);
        stats.modifies = static_cast<std::int32_t>(fModifies);
    }

private:
    void AppendMatches(i64 count) {
        FlushTail();
        Emit(ckNone, fCursor1 + 1, fCursor2 + 1, count);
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
                Emit(ckModify, front.i1, fCursor2 + 1, n);
                fCursor2 += n;
                front.i1 = static_cast<std::int32_t>(front.i1 + n);
            } else {
                Emit(ckModify, fCursor1 + 1, front.i2, n);
                fCursor1 += n;
                front.i2 = static_cast<std::int32_t>(front.i2 + n);
            }
            front.length = static_cast<std::int32_t>(front.length - n);
            if (front.length == 0) fTail.pop_front();
            paired += n;
        }
        (deletes ? fDeletes : fAdds) -= paired;
        fModifies += paired;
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
    }

    // The trailing run of additions or deletions can still change; once
    // anything else follows it, it is final.
    void FlushTail() {
        for (const TDiff::TSegment& seg : fTail)
            Emit(seg.kind, seg.i1, seg.i2, seg.length);
        fTail.clear();
    }

    // True when an entry (kind, i1, i2) would be the next entry of seg.
    static bool Continues(const TDiff::TSegment& seg, TChangeKind kind, i64 i1, i64 i2) {
        return seg.kind == kind && seg.i1 + (TakesFrom1(kind) ? i64{seg.length} : 0) == i1 &&
               seg.i2 + (TakesFrom2(kind) ? i64{seg.length} : 0) == i2;
    }

    // Appends entries to the list, extending the last segment when the new
    // entries continue it. The last segment stays open (fPending); once
    // another begins it is final and goes through the correction.
    void Emit(TChangeKind kind, i64 i1, i64 i2, i64 count) {
        if (count <= 0) return;
        if (fHavePending && Continues(fPending, kind, i1, i2)) {
            fPending.length = static_cast<std::int32_t>(fPending.length + count);
            return;
        }
        if (fHavePending) Commit(fPending);
        fPending = {fEmitted, static_cast<std::int32_t>(i1), static_cast<std::int32_t>(i2),
                    static_cast<std::int32_t>(count), kind};
        fHavePending = true;
        fEmitted += count;
    }

    // The correction pass, one final segment at a time: a modification whose
    // two elements are equal is a match. The first entry of the list is left
    // as it is.
    void Commit(const TDiff::TSegment& seg) {
        if (seg.kind != ckModify) return Encode(seg.kind, seg.i1, seg.i2, seg.length);
        i64 j = 0;
        if (seg.start == 0) {
            Encode(ckModify, seg.i1, seg.i2, 1);
            j = 1;
        }
        while (j < seg.length) {
            const bool equal = fSeq1[seg.i1 + j] == fSeq2[seg.i2 + j];
            i64 end = j + 1;
            while (end < seg.length && (fSeq1[seg.i1 + end] == fSeq2[seg.i2 + end]) == equal)
                ++end;
            Encode(equal ? ckNone : ckModify, seg.i1 + j, seg.i2 + j, end - j);
            if (equal) {
                fMatches += end - j;
                fModifies -= end - j;
            }
            j = end;
        }
    }

    // The corrected list, merged where the correction made neighbours
    // continue each other, into the owner's compact list.
    void Encode(TChangeKind kind, i64 i1, i64 i2, i64 count) {
        if (fHaveEncoding && Continues(fEncoding, kind, i1, i2)) {
            fEncoding.length = static_cast<std::int32_t>(fEncoding.length + count);
            return;
        }
        if (fHaveEncoding) fOwner.fList.Append(fEncoding);
        fEncoding = {fEncoded, static_cast<std::int32_t>(i1), static_cast<std::int32_t>(i2),
                     static_cast<std::int32_t>(count), kind};
        fHaveEncoding = true;
        fEncoded += count;
    }

    TDiff& fOwner;
    const T* fSeq1;
    const T* fSeq2;
    const i64 fLen1;
    // The cursor: the last entry appended (its elements are read when needed).
    TChangeKind fCursorKind = ckNone;
    i64 fCursor1 = -1;  // its oldIndex1
    i64 fCursor2 = -1;  // its oldIndex2
    // The trailing run of additions or deletions, not yet in the list.
    std::deque<TDiff::TSegment> fTail;
    i64 fMatches = 0, fAdds = 0, fDeletes = 0, fModifies = 0;
    // The open segment before and after the correction, and the entries
    // before each.
    TDiff::TSegment fPending{}, fEncoding{};
    bool fHavePending = false, fHaveEncoding = false;
    i64 fEmitted = 0, fEncoded = 0;
};

template <class T>
class TDiffSolver;

// One Execute: what its solvers share, the helper threads, and the replay of
// their logs into the list. Only the calling thread calls the host.
template <class T>
class TDiffRunner {
public:
    TDiffRunner(TDiff& owner, const T* seq1, const T* seq2, std::int32_t len1, std::int32_t len2)
        : fOwner(owner), fOptions(owner.fOptions), fSeq1(seq1), fSeq2(seq2), fLen1(len1),
          fLen2(len2), fAppender(owner, seq1, seq2, len1) {
        // Each thread costs some MiB (its runs cache and buffers); beyond a
        // few, ranges large enough to share are rarely waiting anyway.
        const int threads =
            fOptions.threads > 0
                ? fOptions.threads
                : std::min(kMaxThreads, static_cast<int>(std::thread::hardware_concurrency()));
        fHelpersWanted = std::max(threads, 1) - 1;
    }

    ~TDiffRunner() {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fShutdown = true;
            fAbort = true;
        }
        fWork.notify_all();
        for (std::thread& t : fHelpers) t.join();
    }

    // Solves the whole comparison into the owner's list; leaves the list
    // unfinished when the run is cancelled.
    void Run();

    bool Stopping() const { return fOwner.fCancelled.load(std::memory_order_relaxed) || fAbort; }
    const TDiffOptions& Options() const { return fOptions; }
    void Settled(i64 n) { fSettled.fetch_add(n, std::memory_order_relaxed); }

    // The event pump and the progress, on the calling thread only.
    void Pump() {
#ifdef VFP_DIFF_TRACE
        static auto lastTrace = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - lastTrace > std::chrono::seconds(10)) {
            lastTrace = std::chrono::steady_clock::now();
            gTrace.Print("so far");
        }
#endif
        fLastPump = std::chrono::steady_clock::now();
        if (Host* host = fOwner.fHost) {
            host->ProcessEvents();
            host->Progress("Examining differences", fSettled.load(std::memory_order_relaxed),
                           i64{fLen1} + fLen2);
        }
    }

    // The pump, when kPumpInterval has passed since it last ran.
    void PumpIfDue() {
        if (std::chrono::steady_clock::now() - fLastPump >= kPumpInterval) Pump();
    }

    // A task for range when another thread is free to take it, else null.
    TTask* HandOff(const TDiffRange& r) {
        if (fHelpersWanted == 0 || i64{r.len1} + r.len2 < fOptions.parallelMinLength)
            return nullptr;
        std::lock_guard<std::mutex> lock(fMutex);
        if (fHelpers.empty() && !fHelpersTried) StartHelpers();
        // Tasks their owners took back still sit in the queue.
        while (!fQueue.empty() && fQueue.back()->state != TTask::kQueued) fQueue.pop_back();
        while (!fQueue.empty() && fQueue.front()->state != TTask::kQueued) fQueue.pop_front();
        if (fIdle <= static_cast<int>(fQueue.size())) return nullptr;
        fTasks.push_back(std::make_unique<TTask>());
        TTask* task = fTasks.back().get();
        task->number = static_cast<std::int32_t>(fTasks.size() - 1);
        task->range = r;
        fQueue.push_back(task);
        fWork.notify_one();
        return task;
    }

    // Takes a queued task for the caller to solve; false when another thread
    // got it first.
    static bool Claim(TTask* task) {
        int queued = TTask::kQueued;
        return task->state.compare_exchange_strong(queued, TTask::kClaimed);
    }

    // Appends a claimed task's list in its place: waits for the task (solving
    // queued ones meanwhile and keeping the pump going), then replays its log
    // and the logs it refers to.
    void Replay(TTask* first);

    TAppender<T>& Appender() { return fAppender; }

private:
    void StartHelpers() {
        fHelpersTried = true;
        try {
            for (int i = 0; i < fHelpersWanted; ++i) {
                fHelpers.emplace_back([this] { HelperLoop(); });
                ++fIdle;
            }
        } catch (const std::system_error&) {
            // Fewer threads: the ones started do the work.
        }
    }

    TTask* NextQueued() {
        while (!fQueue.empty()) {
            TTask* task = fQueue.front();
            fQueue.pop_front();
            if (Claim(task)) return task;
        }
        return nullptr;
    }

    void HelperLoop();
    void SolveTask(TTask* task, std::unique_ptr<TDiffSolver<T>>& solver, bool hostThread);
    void WaitFor(TTask* task);

    TDiff& fOwner;
    const TDiffOptions fOptions;
    const T* fSeq1;
    const T* fSeq2;
    const std::int32_t fLen1, fLen2;
    TAppender<T> fAppender;
    std::atomic<i64> fSettled{0};
    std::atomic<bool> fAbort{false};
    std::chrono::steady_clock::time_point fLastPump = std::chrono::steady_clock::now();

    int fHelpersWanted = 0;
    bool fHelpersTried = false;
    std::vector<std::thread> fHelpers;
    std::mutex fMutex;
    std::condition_variable fWork;  // a task was queued, or shutdown
    std::condition_variable fDone;  // a task is done
    std::deque<TTask*> fQueue;
    std::vector<std::unique_ptr<TTask>> fTasks;
    int fIdle = 0;  // threads (the calling one while it waits) free to take a task
    bool fShutdown = false;
    std::unique_ptr<TDiffSolver<T>> fAssist;  // the calling thread's solver while it waits
};

// Solves ranges on one thread: the search, its buffers and its stack. Its
// output goes to the list (the calling thread's main solver) or to a task's
// log.
template <class T>
class TDiffSolver {
public:
    TDiffSolver(TDiffRunner<T>& runner, const T* seq1, const T* seq2, bool hostThread)
        : fRunner(runner), fSeq1(seq1), fSeq2(seq2), fHostThread(hostThread),
          fOptions(runner.Options()) {}

    // Solves range and everything it splits into, appending to the list
    // (log null) or recording in log. Stops early when the run stops.
    void Solve(const TDiffRange& range, std::vector<TOp>* log) {
        fLog = log;
        fStack.clear();
        fStack.push_back({range, nullptr});
        while (!fStack.empty()) {
            const TItem item = fStack.back();
            fStack.pop_back();
            if (fRunner.Stopping()) return;
            if (!item.task) {
                SolveRange(item.range);
            } else if (TDiffRunner<T>::Claim(item.task)) {
                // Nobody took it: solved here after all.
                fStack.push_back({item.task->range, nullptr});
            } else if (fLog) {
                fLog->push_back({item.task->number, 0, kSplice});
            } else {
                fRunner.Replay(item.task);
            }
        }
    }

private:
    struct TItem {
        TDiffRange range;
        TTask* task;  // not null: a range handed to another thread
    };

    void AppendChange(i64 offset1, i64 count, TChangeKind kind) {
        if (fLog)
            fLog->push_back({static_cast<std::int32_t>(offset1), static_cast<std::int32_t>(count),
                             kind});
        else fRunner.Appender().AppendChange(offset1, count, kind);
    }

    // A deletion and an addition of one element each at offset1, which
    // AppendChange turns into one ckModify.
    void AppendPair(i64 offset1) {
        if (!fLog) {
            fRunner.Appender().AppendChange(offset1, 1, ckDelete);
            return fRunner.Appender().AppendChange(offset1, 1, ckAdd);
        }
        if (!fLog->empty() && fLog->back().kind == ckModify &&
            fLog->back().offset1 + i64{fLog->back().count} == offset1) {
            ++fLog->back().count;
            return;
        }
        fLog->push_back({static_cast<std::int32_t>(offset1), 1, ckModify});
    }

    // Counts towards the pump: every cycle of a search and every range.
    bool PumpPoint() {
        if (++fCycles % kPumpCycles == 0) {
            if (fHostThread) fRunner.Pump();
            if (fRunner.Stopping()) return false;
        }
        return true;
    }

    void SolveRange(TDiffRange r) {
        if (!PumpPoint()) return;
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
        fRunner.Settled(2 * (head + tail));

        if (len1 == 0 || len2 == 0 || (len1 == 1 && len2 == 1)) fRunner.Settled(len1 + len2);
        if (len1 == 0) return AppendChange(offset1, len2, ckAdd);
        if (len2 == 0) return AppendChange(offset1, len1, ckDelete);
        if (len1 == 1 && len2 == 1) return AppendPair(offset1);
        fA = fSeq1 + offset1;
        fB = fSeq2 + offset2;
        fOffset1 = offset1;
        fOffset2 = offset2;
        fDiagonal0 = offset2 - offset1;
        fRangeLen1 = len1;
        fRangeLen2 = len2;
        fCut = r.cut;
        fCredit = r.credit;
        fCreditLeft = r.credit;
        fFreshCredit = true;
        fAnchorless = r.anchorless;
        fSearched = r.searched;
        if (r.replace) return Replace();
        VFP_TRACE(++(r.cut ? gTrace.cuts : gTrace.tops));
        VFP_TRACE(TTraceTimer timer{r.cut ? gTrace.cutNs : gTrace.topNs});
        VFP_TRACE(if (r.cut) timer.length = len1 + len2);
        Search();
    }

    // Runs cycles until the fronts meet or the search is cut short by the
    // bound (the range is split), or the run stops at a pump point (the range
    // is abandoned).
    void Search() {
        const i64 delta = fRangeLen2 - fRangeLen1;
        const i64 absDelta = delta < 0 ? -delta : delta;
        if (fCut && !fSearched) {
            if (SplitAtAnchors()) return;
            if (NothingShared()) return Replace();
        }
        if (fCut && fCredit < kCutMinSteps) return Replace();
        // Much longer on one side than on the other: every cycle costs a
        // step per element of the difference, and the most a search can
        // find is the shorter side. Found anchors aside, it is replaced.
        if (fCut && std::min(fRangeLen1, fRangeLen2) * kCutAspect < absDelta &&
            absDelta > kCutAspectMin)
            return Replace();
        // From here on, parts get what this search leaves of the credit.
        fFreshCredit = false;
        ResetDiagonals(delta);
        fSnaked = 0;
        const i64 minCycles = fOptions.boundMinCycles;
        bool bounded = !fOptions.exact && fRangeLen1 + fRangeLen2 > fOptions.boundMinLength;
        const double budget =
            kCutMinSteps + double(std::min(kCutStepsPerElement, fOptions.boundStepsPerElement)) *
                               double(fRangeLen1 + fRangeLen2);
        // The band grows away from 0 and delta; s points from 0 towards delta.
        const i64 s = delta >= 0 ? 1 : -1;
        for (i64 p = 0;; ++p) {
            if (!PumpPoint()) return;
            if (p > 0) WidenDiagonals(delta, p);
            // Steps, and the long snakes at a step per word they compare.
            const double steps = 2.0 * double(p) * double(p + absDelta);
            const double spent = steps + double(fSnaked) / 8;
            fCreditLeft = std::max(0.0, fCredit - steps);
            if (fCut) {
                if (steps > budget || steps > fCredit) return SplitSpent(delta, p);
            } else if (bounded && ((p >= minCycles ? TooExpensive(delta, p)
                                                   : TooExpensiveEarly(delta, p, steps)) ||
                                   spent > kMaxRangeSteps)) {
                fCut = true;
                fFreshCredit = true;
                if (SplitAtAnchors() || SplitFurthest(delta, p)) return;
                bounded = false;  // nowhere to split: the search runs to its end
                fCut = false;
            }
            if (!Breathe(2 * (2 * p + absDelta + 1))) return;
            // Forward from both edges of the band in towards delta, backward
            // from both edges in towards 0, then the forward step on delta and
            // the backward step on 0. The order decides where a split falls.
            if (Sweep<+1>(-s * p, delta) || Sweep<+1>(delta + s * p, delta) ||
                Sweep<-1>(delta + s * p, 0) || Sweep<-1>(-s * p, 0) ||
                Sweep<+1>(delta, delta + 1) || Sweep<-1>(0, 1))
                return;
        }
    }

    // A part of a range cut short whose search has spent its budget: the
    // stretches its fronts have come through are searched again on their
    // own (their ends are known to be reachable cheaply), what lies between
    // them is replaced.
    void SplitSpent(i64 delta, i64 p) {
        VFP_TRACE(++gTrace.spent);
        const TReach r = Furthest(delta, p);
        const i64 all = fRangeLen1 + fRangeLen2;
        const bool forward = r.fok && r.fx + r.fy + 2 < all;
        const bool backward = r.bok && r.bx + r.by + 2 > 0;
        const bool both = forward && backward && r.fx <= r.bx && r.fy <= r.by;
        if (both || (backward && !(forward && r.fscore >= r.bscore))) {
            Push(fOffset1 + r.by + 1, fOffset2 + r.bx + 1, fRangeLen1 - r.by - 1,
                 fRangeLen2 - r.bx - 1, true, false, true);
            if (both) {
                Push(fOffset1 + r.fy + 1, fOffset2 + r.fx + 1, r.by - r.fy, r.bx - r.fx, true,
                     true);
                Push(fOffset1, fOffset2, r.fy + 1, r.fx + 1, false, false, true);
            } else {
                Push(fOffset1, fOffset2, r.by + 1, r.bx + 1, false, true);
            }
        } else if (forward) {
            Push(fOffset1 + r.fy + 1, fOffset2 + r.fx + 1, fRangeLen1 - r.fy - 1,
                 fRangeLen2 - r.fx - 1, true, true);
            Push(fOffset1, fOffset2, r.fy + 1, r.fx + 1, false, false, true);
        } else {
            Replace();
        }
    }

    // Counts work towards the host's pump (on the thread that may call it,
    // at least every kPumpInterval while there is work) and looks at the
    // stop flag; false when the run stops.
    bool Breathe(i64 work) {
        fWork += work;
        if (fWork < kBreatheWork) return true;
        fWork = 0;
        if (fHostThread) fRunner.PumpIfDue();
        return !fRunner.Stopping();
    }

    // The bound. After p cycles the search has taken about 2p(p + |delta|)
    // steps (both fronts, one per diagonal of the band per cycle). It is too
    // expensive once that exceeds boundStepsPerElement steps per element the
    // fronts have covered (checked every kBoundCheckCycles cycles), or once p
    // reaches boundMaxCycles.
    bool TooExpensive(i64 delta, i64 p) {
        if (p >= fOptions.boundMaxCycles) return true;
        if ((p - fOptions.boundMinCycles) % kBoundCheckCycles != 0) return false;
        return CostsTooMuchForItsReach(delta, p);
    }

    // Before boundMinCycles too, once a search has cost kEarlyCheckSteps: a
    // band millions of diagonals wide costs as much in a few cycles as a
    // narrow one in thousands.
    bool TooExpensiveEarly(i64 delta, i64 p, double steps) {
        return steps > kEarlyCheckSteps && p % kEarlyCheckCycles == 0 &&
               CostsTooMuchForItsReach(delta, p);
    }

    bool CostsTooMuchForItsReach(i64 delta, i64 p) {
        const TReach reach = Furthest(delta, p);
        const double steps = 2.0 * double(p) * double(p + (delta < 0 ? -delta : delta));
        return steps > double(fOptions.boundStepsPerElement) * double(reach.forward + reach.backward);
    }

    // A search cut short by the bound has not found where the two sequences
    // line up in the middle of the range; where they shift against each other
    // by more diagonals than the fronts have covered, the fronts cannot find
    // it at all, and splitting where they stand would force the rest of the
    // range onto the wrong diagonal, and would peel the range a little at a
    // time, each peel paid with another search of what is left. So the range
    // is split in one step at every anchor it holds: runs of at least
    // kAnchorMin equal elements, found by hashing windows of kAnchorWindow
    // elements of both sequences (windows that occur twice in sequence 1,
    // such as padding, are not used), of which the heaviest chain in order in
    // both sequences is kept. Long ranges hash only the windows whose hash
    // falls in one of kAnchorSample classes, the same on both sides, which
    // keeps the table at a fraction of the range and still finds nearly every
    // run of a few windows' length. True when the range was split (or
    // abandoned because the run stops).
    bool SplitAtAnchors() {
        const i64 len1 = fRangeLen1, len2 = fRangeLen2;
        if (len1 < kAnchorMin || len2 < kAnchorMin) return false;
        if (fAnchorless < 0 || (fAnchorless != 0 && 2 * (len1 + len2) > fAnchorless)) return false;
        VFP_TRACE(++gTrace.anchors);
        VFP_TRACE(TTraceTimer timer{gTrace.anchorNs});
        const bool dense = len1 + len2 <= kAnchorDenseLength;
        const std::uint64_t sampleMask = dense ? 0 : kAnchorSample - 1;
        // Pieces of a dense look hold no anchor it could have found.
        fAnchorless = dense ? -1 : len1 + len2;

        // Windows of sequence 1 by hash; open addressing.
        const i64 expected = dense ? len1 : len1 / static_cast<i64>(kAnchorSample) + 64;
        const std::size_t size = static_cast<std::size_t>(2 * expected + 64);
        const std::size_t full = size - size / 8;
        fAnchorSlots.assign(size, TSlot{0, kSlotEmpty});
        std::size_t used = 0;
        const std::uint64_t top = Power(kAnchorWindow - 1);
        std::uint64_t h = 0;
        for (i64 i = 0; i < len1; ++i) {
            if (i >= kAnchorWindow) h -= Element(fA[i - kAnchorWindow]) * top;
            h = h * kHashMultiplier + Element(fA[i]);
            if ((i & 0xffff) == 0 && !Breathe(0x10000)) return true;
            if (i < kAnchorWindow - 1 || (Mix(h) & sampleMask) != 0) continue;
            const auto start = static_cast<std::uint32_t>(i - kAnchorWindow + 1);
            const auto tag = static_cast<std::uint32_t>(h >> 32);
            for (std::size_t s = Slot(h, size);; s = s + 1 == size ? 0 : s + 1) {
                TSlot& slot = fAnchorSlots[s];
                if (slot.pos == kSlotEmpty) {
                    if (used < full) slot = {tag, start}, ++used;
                    break;
                }
                if (slot.tag == tag) {
                    slot.pos = kSlotTwice;  // seen twice: not an anchor
                    break;
                }
            }
        }

        // Runs through sequence 2, each walked once: after a run the look
        // goes on behind it.
        struct TMatch {
            std::int32_t a, b, length;
        };
        std::vector<TMatch> matches;
        i64 lastEnd = 0;  // end of the last run in sequence 2
        h = 0;
        i64 filled = 0;   // elements in the window
        for (i64 j = 0; j < len2; ++j) {
            if ((j & 0xffff) == 0 && !Breathe(0x10000)) return true;
            if (filled == kAnchorWindow) h -= Element(fB[j - kAnchorWindow]) * top;
            else ++filled;
            h = h * kHashMultiplier + Element(fB[j]);
            if (filled < kAnchorWindow || (Mix(h) & sampleMask) != 0) continue;
            const auto tag = static_cast<std::uint32_t>(h >> 32);
            i64 startA = -1;
            for (std::size_t s = Slot(h, size);; s = s + 1 == size ? 0 : s + 1) {
                const TSlot& slot = fAnchorSlots[s];
                if (slot.pos == kSlotEmpty) break;
                if (slot.tag == tag) {
                    if (slot.pos != kSlotTwice) startA = slot.pos;
                    break;
                }
            }
            if (startA < 0) continue;
            const i64 startB = j - kAnchorWindow + 1;
            const i64 front =
                CommonPrefix(fA + startA, fB + startB, std::min(len1 - startA, len2 - startB));
            if (front < kAnchorWindow) continue;  // a hash collision
            const i64 back = CommonSuffix(fA + startA, fB + startB,
                                          std::min(startA, startB - lastEnd));
            if (front + back >= kAnchorMin)
                matches.push_back({static_cast<std::int32_t>(startA - back),
                                   static_cast<std::int32_t>(startB - back),
                                   static_cast<std::int32_t>(front + back)});
            lastEnd = startB + front;
            // The window starts afresh behind the run.
            j = lastEnd - 1;
            filled = 0;
            h = 0;
        }
        if (size > kKeepSlots) std::vector<TSlot>().swap(fAnchorSlots);
        if (matches.empty()) return false;

        // The heaviest chain of runs in order in both sequences (they are in
        // order in sequence 2 already): for each run, the best chain ending
        // in a run that ends in sequence 1 where it starts or before, from a
        // tree of prefix maxima over the runs' ends.
        const std::size_t m = matches.size();
        std::vector<std::int32_t> ends(m);
        for (std::size_t i = 0; i < m; ++i) ends[i] = matches[i].a + matches[i].length;
        std::sort(ends.begin(), ends.end());
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
        struct TBest {
            i64 weight = 0;
            std::int32_t last = -1;  // run that ends the chain
        };
        std::vector<TBest> tree(ends.size() + 1);
        std::vector<std::int32_t> before(m);  // the run before each in its chain
        TBest best;
        for (std::size_t i = 0; i < m; ++i) {
            const TMatch& mt = matches[i];
            TBest prefix;
            // Runs that end at or before mt.a: ranks 1 .. r.
            for (auto r = std::upper_bound(ends.begin(), ends.end(), mt.a) - ends.begin(); r > 0;
                 r &= r - 1)
                if (tree[static_cast<std::size_t>(r)].weight > prefix.weight)
                    prefix = tree[static_cast<std::size_t>(r)];
            const TBest here{prefix.weight + mt.length, static_cast<std::int32_t>(i)};
            before[i] = prefix.last;
            if (here.weight > best.weight) best = here;
            for (auto r = std::lower_bound(ends.begin(), ends.end(), mt.a + mt.length) -
                          ends.begin() + 1;
                 static_cast<std::size_t>(r) < tree.size(); r += r & -r)
                if (here.weight > tree[static_cast<std::size_t>(r)].weight)
                    tree[static_cast<std::size_t>(r)] = here;
        }
        std::vector<std::int32_t> chain;
        for (std::int32_t i = best.last; i >= 0; i = before[static_cast<std::size_t>(i)])
            chain.push_back(i);  // last run first

#ifdef VFP_DIFF_TRACE
        if (len1 + len2 > 1000000) {
            i64 chained = 0, biggest = 0, prev1 = len1, prev2 = len2;
            for (const std::int32_t i : chain) {
                const TMatch& mt = matches[static_cast<std::size_t>(i)];
                chained += mt.length;
                biggest = std::max(biggest, (prev1 - mt.a - mt.length) + (prev2 - mt.b - mt.length));
                prev1 = mt.a, prev2 = mt.b;
            }
            std::fprintf(stderr, "  anchors in %lld + %lld: %zu runs, %zu chained covering %lld, widest gap %lld, used %zu of %zu slots\n",
                         (long long)len1, (long long)len2, matches.size(), chain.size(), (long long)chained, (long long)biggest, used, size);
        }
#endif
        // Each run begins a piece, whose common prefix it is; the piece
        // before the first run is solved first.
        i64 end1 = len1, end2 = len2;
        for (const std::int32_t i : chain) {
            const TMatch& mt = matches[static_cast<std::size_t>(i)];
            Push(fOffset1 + mt.a, fOffset2 + mt.b, end1 - mt.a, end2 - mt.b, true);
            end1 = mt.a;
            end2 = mt.b;
        }
        Push(fOffset1, fOffset2, end1, end2, false);
        VFP_TRACE(++gTrace.anchorSplits);
        return true;
    }

    // A piece with (next to) no content in common with the other side: no
    // search would find more than scattered elements that line up by chance,
    // so it is replaced whole. The test: how many of sequence 2's windows of
    // kGram elements occur in sequence 1, by a bit table of sequence 1's.
    bool NothingShared() {
        VFP_TRACE(TTraceTimer timer{gTrace.gramNs});
        const i64 len1 = fRangeLen1, len2 = fRangeLen2;
        if (len1 < kGram || len2 < kGram) return true;
        // Long pieces look at one window in kGramSample (those whose hash
        // falls in one class, the same on both sides, by its top bits; the
        // bits below index the table): an estimate of the share at a
        // fraction of the table and its cache misses.
        const bool sampled = len1 + len2 > kAnchorDenseLength;
        const std::uint64_t sampleMask = sampled ? kGramSample - 1 : 0;
        const i64 kept = sampled ? len1 / static_cast<i64>(kGramSample) : len1;
        std::size_t bits = 512;
        while (bits < static_cast<std::size_t>(8 * kept) && bits < kGramMaxBits) bits <<= 1;
        fGramBits.assign(bits / 64, 0);
        const int shift = 64 - std::countr_zero(bits);
        const std::uint64_t top = Power(kGram - 1);
        std::uint64_t h = 0;
        for (i64 i = 0; i < len1; ++i) {
            if (i >= kGram) h -= Element(fA[i - kGram]) * top;
            h = h * kHashMultiplier + Element(fA[i]);
            const std::uint64_t mixed = h * kGramMultiplier;
            if (i < kGram - 1 || ((mixed >> 58) & sampleMask) != 0) continue;
            const std::uint64_t bit = (mixed << 6) >> shift;
            fGramBits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        }
        i64 shared = 0;
        h = 0;
        for (i64 j = 0; j < len2; ++j) {
            if (j >= kGram) h -= Element(fB[j - kGram]) * top;
            h = h * kHashMultiplier + Element(fB[j]);
            const std::uint64_t mixed = h * kGramMultiplier;
            if (j < kGram - 1 || ((mixed >> 58) & sampleMask) != 0) continue;
            const std::uint64_t bit = (mixed << 6) >> shift;
            shared += (fGramBits[bit >> 6] >> (bit & 63)) & 1;
        }
        if (bits > 8 * kKeepSlots) std::vector<std::uint64_t>().swap(fGramBits);
        if (sampled) shared *= static_cast<i64>(kGramSample);
        return shared * kGramShare < len1 + len2;
    }

    void Replace() {
        VFP_TRACE(++gTrace.replaces);
        VFP_TRACE(gTrace.replaced += fRangeLen1 + fRangeLen2);
        fRunner.Settled(fRangeLen1 + fRangeLen2);
        AppendChange(fOffset1, fRangeLen1, ckDelete);
        AppendChange(fOffset1, fRangeLen2, ckAdd);
    }

    struct TSlot {
        std::uint32_t tag;  // high half of the window's hash
        std::uint32_t pos;  // start in sequence 1 (relative to the range), or kSlot*
    };
    static constexpr std::uint32_t kSlotEmpty = 0xffffffffu, kSlotTwice = 0xfffffffeu;
    // Tables larger than this are freed after use, smaller ones kept.
    static constexpr std::size_t kKeepSlots = std::size_t{1} << 16;

    static std::uint64_t Element(T e) {
        return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(e)) + 1;
    }
    static std::uint64_t Mix(std::uint64_t h) { return (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ull >> 20; }
    // A slot of a table of any size: the high half of a 64 x 64-bit product.
    static std::size_t Slot(std::uint64_t h, std::size_t size) {
        __extension__ using Wide = unsigned __int128;
        return static_cast<std::size_t>((Wide{Mix(h) * 0x9e3779b97f4a7c15ull} * size) >> 64);
    }
    static std::uint64_t Power(i64 n) {
        std::uint64_t r = 1;
        for (i64 i = 0; i < n; ++i) r *= kHashMultiplier;
        return r;
    }

    // How far both fronts have come: the most elements either has covered
    // (forward, backward), and the point of each that is the best place to
    // split (fx, fy: the last element pair the forward front consumed; bx,
    // by: the pair the backward front examines next). Points outside the
    // range, where a front has run over its edge, do not count.
    //
    // The best point is not simply the furthest. In a binary the diagonal
    // drifts by the sizes of the changes so far, and a front that reaches
    // furthest on a diagonal far from where the range's own drift (delta,
    // spread evenly over its length) puts that place has usually followed
    // a chance match, say a stretch of padding; splitting there would force
    // the whole rest of the range onto the wrong diagonal. So each element
    // of distance from the expected diagonal counts against a point twice,
    // as an insertion and a deletion would.
    struct TReach {
        i64 forward = 0, backward = 0;
        i64 fx = 0, fy = 0, fscore = 0;
        i64 bx = 0, by = 0, bscore = 0;
        bool fok = false, bok = false;
    };

    TReach Furthest(i64 delta, i64 p) const {
        TReach r;
        const i64 low = std::min<i64>(0, delta) - p, high = std::max<i64>(0, delta) + p;
        const i64 len1 = fRangeLen1, len2 = fRangeLen2;
        const double drift = double(delta) / double(len1 + len2);
        for (i64 k = low; k <= high; ++k) {
            const i64 xf = fDiagF[k], yf = xf - k;
            if (xf >= -1 && xf < len2 && yf >= -1 && yf < len1) {
                const i64 covered = xf + yf + 2;
                const i64 score =
                    covered - 2 * std::llabs(k - std::llround(drift * double(covered)));
                r.forward = std::max(r.forward, covered);
                if (covered > 0 && (!r.fok || score > r.fscore))
                    r.fok = true, r.fscore = score, r.fx = xf, r.fy = yf;
            }
            const i64 xb = fDiagB[k], yb = xb - k;
            if (xb >= -1 && xb < len2 && yb >= -1 && yb < len1) {
                const i64 covered = (len2 - 1 - xb) + (len1 - 1 - yb);
                const i64 score = covered - 2 * std::llabs(k - (delta - std::llround(
                                                                      drift * double(covered))));
                r.backward = std::max(r.backward, covered);
                if (covered > 0 && (!r.bok || score > r.bscore))
                    r.bok = true, r.bscore = score, r.bx = xb, r.by = yb;
            }
        }
        return r;
    }

    // Splits a search cut short by the bound where its fronts have come
    // furthest: at both points when they are in order (the part between them
    // is a range of its own), else at the better one. False when neither
    // point would make the range smaller.
    bool SplitFurthest(i64 delta, i64 p) {
        const TReach r = Furthest(delta, p);
        const i64 all = fRangeLen1 + fRangeLen2;
        const bool forward = r.fok && r.fx + r.fy + 2 < all;
        const bool backward = r.bok && r.bx + r.by + 2 > 0;
        // Both points, when the shifts of diagonal they imply add up to no
        // more than the range's own: otherwise the part between them would
        // have to undo what the fronts did on either side.
        const i64 kf = r.fx - r.fy, kb = r.bx - r.by;
        if (forward && backward && r.fx <= r.bx && r.fy <= r.by &&
            std::abs(kf) + std::abs(kb - kf) + std::abs(delta - kb) == std::abs(delta)) {
            Push(fOffset1 + r.by + 1, fOffset2 + r.bx + 1, fRangeLen1 - r.by - 1,
                 fRangeLen2 - r.bx - 1, true);
            Push(fOffset1 + r.fy + 1, fOffset2 + r.fx + 1, r.by - r.fy, r.bx - r.fx, true);
            Push(fOffset1, fOffset2, r.fy + 1, r.fx + 1, false);
            return true;
        }
        if (forward && (!backward || r.fscore >= r.bscore)) {
            Split(r.fx, r.fy);
            return true;
        }
        if (backward) {
            Split(r.bx, r.by);
            return true;
        }
        return false;
    }

    // Steps of the forward (Dir = +1) or backward (Dir = -1) search on the
    // diagonals k = from, from +- 1, ... up to but not including to. The
    // forward front holds the last element it consumed, the backward front
    // the next element it will examine. On each diagonal the front takes the
    // better of its two neighbours, slides down the snake and reports a split
    // when it has reached or passed the other front on that diagonal.
    //
    // A band of millions of diagonals takes a while to sweep, so it is swept
    // kSweepChunk diagonals at a time, the host hearing from it in between
    // (nothing is stopped there); the inner loop stays free of it.
    template <int Dir>
    bool Sweep(i64 from, i64 to) {
        const i64 inc = from < to ? 1 : -1;
        while (from != to) {
            const i64 n = std::min<i64>(kSweepChunk, (to - from) * inc);
            const i64 end = from + inc * n;
            if (inc > 0 ? SweepOn<Dir, +1>(from, end) : SweepOn<Dir, -1>(from, end)) return true;
            from = end;
            if (from != to) Breathe(n);
        }
        return false;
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
        i64 snaked = 0;  // elements walked in snakes that RunForward/RunBackward measured
        for (i64 k = from; k != to; k += Inc) {
            const i64 ahead = own[k + Inc];
            const i64 kept = Dir == Inc ? ahead : carried;     // x carried over from diagonal k + Dir
            const i64 shifted = Dir == Inc ? carried : ahead;  // x moved on by one from diagonal k - Dir
            i64 x = Dir * kept > Dir * shifted ? kept : shifted + Dir;
            const i64 y = x - k;
            // The first pair is tested here: on most steps it already differs.
            // Past it the snake is measured a word at a time (RunForward and
            // RunBackward). Measuring short snakes in place, a word read
            // once the first pair agrees, made the inner loop a tenth slower
            // on random bytes (more registers live across every step).
            if constexpr (Dir > 0) {
                const i64 room = std::min(len1 - 1 - y, len2 - 1 - x);
                if (room > 0) {
                    assert(x >= -1 && y >= -1);
                    if (a[y + 1] == b[x + 1]) {
                        const i64 run = RunForward(offset1 + y + 1, diagonal0 + k, room);
                        x += run;
                        snaked += run;
                    }
                }
            } else {
                const i64 room = std::min(y + 1, x + 1);
                if (room > 0) {
                    assert(x < len2 && y < len1);
                    if (a[y] == b[x]) {
                        const i64 run = RunBackward(offset1 + y, diagonal0 + k, room);
                        x -= run;
                        snaked += run;
                    }
                }
            }
            const std::int32_t stored = static_cast<std::int32_t>(x);
            own[k] = stored;
            carried = stored;
            if (Dir * x >= Dir * i64{other[k]}) {
                fSnaked += snaked;
                Split(x, x - k, true);
                return true;
            }
        }
        fSnaked += snaked;
        return false;
    }

    // Splits the range after element (x, y), relative to the range.
    // searched: the halves are those of a search that met.
    void Split(i64 x, i64 y, bool searched = false) {
        assert(y + 1 >= 0 && y + 1 <= fRangeLen1 && x + 1 >= 0 && x + 1 <= fRangeLen2);
        // Second half first: ranges are solved newest first, so changes are
        // appended in position order.
        Push(fOffset1 + y + 1, fOffset2 + x + 1, fRangeLen1 - y - 1, fRangeLen2 - x - 1, true,
             false, searched);
        Push(fOffset1, fOffset2, y + 1, x + 1, false, false, searched);
    }

    // The credit of a part of length n of the current range.
    double Credit(i64 n) const {
        if (!fCut) return 0;
        if (fFreshCredit) return kCutCreditPerElement * double(n);
        const i64 all = fRangeLen1 + fRangeLen2;
        return all > 0 ? fCreditLeft * double(n) / double(all) : 0;
    }

    // A range that waits behind another may go to a free thread instead.
    void Push(i64 offset1, i64 offset2, i64 len1, i64 len2, bool waits, bool replace = false,
              bool searched = false) {
        const TDiffRange r{static_cast<std::int32_t>(offset1), static_cast<std::int32_t>(offset2),
                           static_cast<std::int32_t>(len1), static_cast<std::int32_t>(len2), fCut,
                           static_cast<std::int32_t>(fAnchorless), replace, searched,
                           Credit(len1 + len2)};
        fStack.push_back({r, waits ? fRunner.HandOff(r) : nullptr});
    }

    // Length of the run of equal elements s1[i] == s2[i + d] for i = p, p + 1,
    // ..., at most room long.
    i64 RunForward(i64 p, i64 d, i64 room) {
        if (room <= 0) return 0;
        const i64 quick = CommonPrefix(fSeq1 + p, fSeq2 + (p + d), std::min(room, kShortRun));
        if (quick < kShortRun || quick == room) return quick;
        const i64 end = p + room;
        i64 pos = p + quick;  // first element not yet known to agree
        TKnownRuns::TRun known;
        if (fKnown.Find(d, pos, known)) {
            if (known.hi >= end) return room;
            pos = known.hi;
            if (known.hiStops) return pos - p;
        }
        pos += CommonPrefix(fSeq1 + pos, fSeq2 + (pos + d), end - pos);
        if (pos - p >= kRecordRun) fKnown.Record(d, {p, pos, false, pos < end});
        return pos - p;
    }

    // The same downwards: i = q, q - 1, ..., at most room long.
    i64 RunBackward(i64 q, i64 d, i64 room) {
        // An empty run may sit before the start of an empty sequence.
        if (room <= 0) return 0;
        const i64 quick =
            CommonSuffix(fSeq1 + (q + 1), fSeq2 + (q + 1 + d), std::min(room, kShortRun));
        if (quick < kShortRun || quick == room) return quick;
        const i64 end = q + 1 - room;
        i64 pos = q + 1 - quick;  // lowest element known to agree
        TKnownRuns::TRun known;
        if (fKnown.Find(d, pos, known)) {
            if (known.lo <= end) return room;
            pos = known.lo;
            if (known.loStops) return q + 1 - pos;
        }
        pos -= CommonSuffix(fSeq1 + pos, fSeq2 + (pos + d), pos - end);
        if (q + 1 - pos >= kRecordRun) fKnown.Record(d, {pos, q + 1, pos > end, false});
        return q + 1 - pos;
    }

    // Cycle p reads the diagonals lo - p - 1 .. hi + p + 1 (lo, hi: 0 and
    // delta in order). Instead of resetting the whole span of the range, each
    // cycle initialises the two diagonals it newly reaches; unreached pages
    // of the buffers cost no memory. The result is the same as resetting
    // every diagonal of the range up front. A buffer covers the diagonals of
    // every range inside the one it was made for, so a solver makes its
    // buffers once for the whole comparison or for the task it takes.
    void ResetDiagonals(i64 delta) {
        if (fRangeLen1 + 1 > fBelow || fRangeLen2 + 1 > fAbove) {
            fBelow = std::max(fBelow, fRangeLen1 + 1);
            fAbove = std::max(fAbove, fRangeLen2 + 1);
            const i64 size = fBelow + fAbove + 1;
            fBufferF.reset();
            fBufferB.reset();
            fBufferF.reset(new std::int32_t[static_cast<std::size_t>(size)]);
            fBufferB.reset(new std::int32_t[static_cast<std::size_t>(size)]);
            fDiagF = fBufferF.get() + fBelow;
            fDiagB = fBufferB.get() + fBelow;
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

    TDiffRunner<T>& fRunner;
    const T* fSeq1;
    const T* fSeq2;
    const bool fHostThread;  // the thread that may call the host
    const TDiffOptions& fOptions;

    std::vector<TItem> fStack;  // pending ranges, newest last
    std::vector<TOp>* fLog = nullptr;
    i64 fCycles = 0;
    std::vector<TSlot> fAnchorSlots;      // SplitAtAnchors' table, kept while small
    std::vector<std::uint64_t> fGramBits;  // NothingShared's table, the same
    i64 fWork = 0;                         // see Breathe

    // The range being searched.
    const T* fA = nullptr;  // sequence 1 from fOffset1
    const T* fB = nullptr;  // sequence 2 from fOffset2
    i64 fOffset1 = 0, fOffset2 = 0, fRangeLen1 = 0, fRangeLen2 = 0;
    i64 fDiagonal0 = 0;  // fOffset2 - fOffset1: diagonal 0 of the range in absolute terms
    bool fCut = false;   // the range is part of one the bound has cut short
    i64 fAnchorless = 0;  // see TDiffRange::anchorless
    bool fSearched = false;  // see TDiffRange::searched
    double fCredit = 0;       // see TDiffRange::credit
    double fCreditLeft = 0;   // what the search has not spent of it
    bool fFreshCredit = true; // parts pushed now start with credit of their own
    i64 fSnaked = 0;         // elements walked in long snakes by the current search
    TKnownRuns fKnown;

    std::unique_ptr<std::int32_t[]> fBufferF, fBufferB;
    i64 fBelow = 0, fAbove = 0;      // diagonals the buffers hold below and above 0
    std::int32_t* fDiagF = nullptr;  // furthest x of the forward search, by diagonal
    std::int32_t* fDiagB = nullptr;  // smallest x of the backward search, by diagonal
};

template <class T>
void TDiffRunner<T>::Run() {
    TDiffSolver<T> solver(*this, fSeq1, fSeq2, true);
    solver.Solve({0, 0, fLen1, fLen2, false}, nullptr);
    if (fAbort) {
        // A helper failed, perhaps on a range the replay had not reached
        // yet: the list is incomplete, and the run fails with its error.
        std::lock_guard<std::mutex> lock(fMutex);
        for (const auto& task : fTasks)
            if (task->state == TTask::kDone && task->error) std::rethrow_exception(task->error);
        throw std::runtime_error("The comparison stopped unexpectedly.");
    }
    if (Stopping()) return;
    fAppender.Finish();
    VFP_TRACE(gTrace.Print("end"));
}

template <class T>
void TDiffRunner<T>::SolveTask(TTask* task, std::unique_ptr<TDiffSolver<T>>& solver,
                               bool hostThread) {
    try {
        if (!solver) solver = std::make_unique<TDiffSolver<T>>(*this, fSeq1, fSeq2, hostThread);
        solver->Solve(task->range, &task->log);
    } catch (...) {
        task->error = std::current_exception();
        fAbort = true;
    }
    {
        std::lock_guard<std::mutex> lock(fMutex);
        task->state = TTask::kDone;
    }
    fDone.notify_all();
}

template <class T>
void TDiffRunner<T>::HelperLoop() {
    std::unique_ptr<TDiffSolver<T>> solver;
    for (;;) {
        TTask* task = nullptr;
        {
            std::unique_lock<std::mutex> lock(fMutex);
            fWork.wait(lock, [&] { return fShutdown || (task = NextQueued()) != nullptr; });
            if (!task) return;
            --fIdle;
        }
        SolveTask(task, solver, false);
        std::lock_guard<std::mutex> lock(fMutex);
        ++fIdle;
    }
}

template <class T>
void TDiffRunner<T>::WaitFor(TTask* task) {
    std::unique_lock<std::mutex> lock(fMutex);
    ++fIdle;  // while it waits, this thread takes queued tasks too
    while (task->state != TTask::kDone && !Stopping()) {
        if (TTask* other = NextQueued()) {
            --fIdle;
            lock.unlock();
            SolveTask(other, fAssist, true);
            lock.lock();
            ++fIdle;
            continue;
        }
        if (fDone.wait_for(lock, std::chrono::milliseconds(10)) == std::cv_status::timeout) {
            lock.unlock();
            Pump();
            lock.lock();
        }
    }
    --fIdle;
}

template <class T>
void TDiffRunner<T>::Replay(TTask* first) {
    struct TPlace {
        TTask* task;
        std::size_t next;
    };
    std::vector<TPlace> places{{first, 0}};
    WaitFor(first);
    while (!places.empty() && !Stopping()) {
        TPlace& place = places.back();
        TTask* task = place.task;
        if (task->error) std::rethrow_exception(task->error);
        if (place.next == task->log.size()) {
            std::vector<TOp>().swap(task->log);
            places.pop_back();
            continue;
        }
        const TOp op = task->log[place.next++];
        if (op.kind == kSplice) {
            TTask* next;
            {
                std::lock_guard<std::mutex> lock(fMutex);
                next = fTasks[static_cast<std::size_t>(op.offset1)].get();
            }
            places.push_back({next, 0});
            WaitFor(next);
        } else if (op.kind == ckModify) {
            for (i64 i = op.offset1; i < i64{op.offset1} + op.count; ++i) {
                fAppender.AppendChange(i, 1, ckDelete);
                fAppender.AppendChange(i, 1, ckAdd);
            }
        } else {
            fAppender.AppendChange(op.offset1, op.count, static_cast<TChangeKind>(op.kind));
        }
    }
    // A task's error stops the run; it is reported once the helpers are done.
    for (const TPlace& place : places)
        if (place.task->state == TTask::kDone && place.task->error)
            std::rethrow_exception(place.task->error);
}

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
        TDiffRunner<T> runner(*this, seq1, seq2, std::max(len1, 0), std::max(len2, 0));
        runner.Run();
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
    TDiffRunReader reader = ReadRuns();
    TDiffRun run;
    while (reader.Next(run)) {
        fEntryCount += run.length;
        ++fRunCount;
    }
    return true;
}

void TDiff::Cancel() { fCancelled = true; }

void TDiff::SetOptions(const TDiffOptions& options) {
    if (!fExecuting) fOptions = options;
}

void TDiff::Clear() {
    // The engine appends to the list while it runs; emptying it under the
    // engine (from the event pump) would corrupt the run.
    if (fExecuting) return;
    fList.Clear();
    fRuns.clear();
    fRuns.shrink_to_fit();
    fRunsBuilt = false;
    fEntryCount = 0;
    fRunCount = 0;
    fDiffStats = {};
    fSeq1 = fSeq2 = nullptr;
}

TCompareRec TDiff::GetCompare(std::int32_t index) const {
    if (index < 0 || index >= fEntryCount) throw std::out_of_range("TDiff::GetCompare: index");
    TDiffRunReader::TPos pos = fList.Near(index);
    TSegment found{};
    TSegment* seg = &found;
    while (fList.Read(pos, found) && found.start + found.length <= index) {
    }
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

const std::vector<TDiffRun>& TDiff::Runs() const {
    if (!fRunsBuilt) {
        fRuns.reserve(static_cast<std::size_t>(fRunCount));
        TDiffRunReader reader = ReadRuns();
        TDiffRun run;
        while (reader.Next(run)) fRuns.push_back(run);
        fRunsBuilt = true;
    }
    return fRuns;
}

bool TDiffRunReader::Next(TDiffRun& run) {
    TDiff::TSegment seg;
    if (!fHaveAhead) {
        if (!fDiff->fList.Read(fPos, seg)) return false;
        fAhead = {seg.kind, seg.i1, seg.i2, seg.length};
    }
    run = fAhead;
    fHaveAhead = false;
    while (fDiff->fList.Read(fPos, seg)) {
        if (seg.kind == run.kind) {
            run.length += seg.length;
        } else {
            fAhead = {seg.kind, seg.i1, seg.i2, seg.length};
            fHaveAhead = true;
            break;
        }
    }
    return true;
}

namespace {

// Zigzag: small differences of either sign in few bytes.
std::uint64_t ZigZag(i64 v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
i64 UnZigZag(std::uint64_t u) { return static_cast<i64>(u >> 1) ^ -static_cast<i64>(u & 1); }

std::uint8_t* PutVarint(std::uint8_t* p, std::uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(v);
    return p;
}

const std::uint8_t* GetVarint(const std::uint8_t* p, std::uint64_t& v) {
    v = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t b = *p++;
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) return p;
    }
}

// A segment's first byte: kind in bits 0-1, bit 2 and 3 when the index of
// sequence 1 / 2 is not the one the segments before imply (the difference
// follows), the length in bits 4-7 when it is 1 to 15 (else it follows).
constexpr std::uint8_t kOwnIndex1 = 4, kOwnIndex2 = 8;

// What the segments before imply for a segment's indices: the next element
// of a sequence it takes from, the last one taken of the other.
i64 Expected1(TChangeKind kind, i64 next1) { return TakesFrom1(kind) ? next1 : next1 - 1; }
i64 Expected2(TChangeKind kind, i64 next2) { return TakesFrom2(kind) ? next2 : next2 - 1; }

}  // namespace

void TDiff::TSegmentList::Clear() {
    fChunks.clear();
    fChunks.shrink_to_fit();
    fUsed.clear();
    fUsed.shrink_to_fit();
    fIndex.clear();
    fIndex.shrink_to_fit();
    fEnd = {};
    fSegments = 0;
}

void TDiff::TSegmentList::Append(const TSegment& seg) {
    if (fChunks.empty() || fUsed.back() + kMaxEncoded > kChunk) {
        fChunks.emplace_back(new std::uint8_t[kChunk]);
        fUsed.push_back(0);
        fEnd.chunk = fChunks.size() - 1;
        fEnd.offset = 0;
    }
    if (fSegments % kIndexEvery == 0) fIndex.push_back(fEnd);
    std::uint8_t* const first = fChunks.back().get() + fUsed.back();
    std::uint8_t* p = first + 1;
    std::uint8_t head = seg.kind;
    if (seg.length >= 1 && seg.length <= 15) head |= static_cast<std::uint8_t>(seg.length << 4);
    else p = PutVarint(p, static_cast<std::uint64_t>(seg.length));
    if (const i64 d = seg.i1 - Expected1(seg.kind, fEnd.next1); d != 0) {
        head |= kOwnIndex1;
        p = PutVarint(p, ZigZag(d));
    }
    if (const i64 d = seg.i2 - Expected2(seg.kind, fEnd.next2); d != 0) {
        head |= kOwnIndex2;
        p = PutVarint(p, ZigZag(d));
    }
    *first = head;
    fUsed.back() += static_cast<std::size_t>(p - first);
    fEnd.offset = fUsed.back();
    fEnd.entry += seg.length;
    if (TakesFrom1(seg.kind)) fEnd.next1 = seg.i1 + i64{seg.length};
    if (TakesFrom2(seg.kind)) fEnd.next2 = seg.i2 + i64{seg.length};
    ++fSegments;
}

bool TDiff::TSegmentList::Read(TDiffRunReader::TPos& pos, TSegment& seg) const {
    if (pos.chunk < fChunks.size() && pos.offset >= fUsed[pos.chunk]) {
        ++pos.chunk;
        pos.offset = 0;
    }
    if (pos.chunk >= fChunks.size() || pos.offset >= fUsed[pos.chunk]) return false;
    const std::uint8_t* const first = fChunks[pos.chunk].get() + pos.offset;
    const std::uint8_t* p = first + 1;
    const std::uint8_t head = *first;
    seg.kind = static_cast<TChangeKind>(head & 3);
    std::uint64_t v = head >> 4;
    if (v == 0) p = GetVarint(p, v);
    seg.length = static_cast<std::int32_t>(v);
    i64 i1 = Expected1(seg.kind, pos.next1), i2 = Expected2(seg.kind, pos.next2);
    if (head & kOwnIndex1) {
        p = GetVarint(p, v);
        i1 += UnZigZag(v);
    }
    if (head & kOwnIndex2) {
        p = GetVarint(p, v);
        i2 += UnZigZag(v);
    }
    seg.i1 = static_cast<std::int32_t>(i1);
    seg.i2 = static_cast<std::int32_t>(i2);
    seg.start = pos.entry;
    pos.offset += static_cast<std::size_t>(p - first);
    pos.entry += seg.length;
    if (TakesFrom1(seg.kind)) pos.next1 = i1 + seg.length;
    if (TakesFrom2(seg.kind)) pos.next2 = i2 + seg.length;
    return true;
}

TDiffRunReader::TPos TDiff::TSegmentList::Near(std::int64_t entry) const {
    auto it = std::upper_bound(fIndex.begin(), fIndex.end(), entry,
                               [](std::int64_t e, const TDiffRunReader::TPos& p) {
                                   return e < p.entry;
                               });
    return it == fIndex.begin() ? TDiffRunReader::TPos{} : *std::prev(it);
}

const std::uint8_t* TDiff::RunBytes(const TDiffRun& run) const {
    if (fCompareInts || !TakesFrom2(run.kind) || run.kind == ckNone || !fSeq2) return nullptr;
    return static_cast<const std::uint8_t*>(fSeq2) + run.oldIndex2;
}

}  // namespace vfp
