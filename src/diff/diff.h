// The difference engine: a shortest edit script between two sequences,
// delivered as a compare list of matches, additions, deletions and
// modifications.
//
// Lifetime contract: Execute neither copies nor owns the two sequences. After
// a successful Execute the caller keeps both sequences alive and unchanged for
// as long as it reads the list (GetCompare, Compares, RunBytes): the elements
// of every entry, and the new bytes of every run, are read from them on
// demand. Clear, the next Execute and the destructor end that need.
//
// Memory: the list is stored as runs, each in a few bytes, so its cost grows
// with the number of changes, not with the length of the inputs; ReadRuns
// streams them. See diff.cpp for the price of the search itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vfp {

enum TChangeKind : std::uint8_t { ckNone = 0, ckAdd = 1, ckDelete = 2, ckModify = 3 };

// One entry of the compare list. The byte variant fills chr1/chr2 (int1/int2
// are 0), the integer variant int1/int2 (chr1/chr2 are 0).
//   ckNone:   oldIndex1/oldIndex2 index the equal elements of both sequences.
//   ckAdd:    oldIndex2 indexes the inserted element; oldIndex1 is the last
//             sequence-1 index accounted for when it was appended (-1: none).
//   ckDelete: oldIndex1 indexes the removed element; oldIndex2 is the last
//             sequence-2 index accounted for when it was appended (-1: none).
//   ckModify: oldIndex1 indexes the old element, oldIndex2 the new one.
struct TCompareRec {
    TChangeKind Kind;
    std::int32_t oldIndex1;
    std::int32_t oldIndex2;
    std::uint8_t chr1, chr2;
    std::int32_t int1, int2;
};

struct TDiffStats {
    std::int32_t matches = 0, adds = 0, deletes = 0, modifies = 0;
};

// One maximal run of compare entries of one kind: neighbouring runs differ in
// kind. For ckAdd and ckModify runs the new elements are sequence 2 at
// [oldIndex2, oldIndex2 + length); for ckNone, ckDelete and ckModify runs the
// old elements are sequence 1 at [oldIndex1, oldIndex1 + length).
struct TDiffRun {
    TChangeKind kind;
    std::int64_t oldIndex1;  // oldIndex1 of the run's first entry
    std::int64_t oldIndex2;  // oldIndex2 of the run's first entry
    std::int64_t length;     // number of entries
};

class Host;
class TDiff;

// Reads a list's runs in order, one at a time, decoding them from the list's
// compact form: nothing is held per run. Valid while the list is unchanged.
class TDiffRunReader {
public:
    // The next run; false after the last.
    bool Next(TDiffRun& run);

private:
    friend class TDiff;
    struct TPos {
        std::size_t chunk = 0, offset = 0;
        std::int64_t entry = 0;  // entries before the segment at this place
        std::int64_t next1 = 0;  // sequence-1 elements taken before it
        std::int64_t next2 = 0;  // sequence-2 elements taken before it
    };
    explicit TDiffRunReader(const TDiff& diff) : fDiff(&diff) {}
    const TDiff* fDiff;
    TPos fPos;
    bool fHaveAhead = false;
    TDiffRun fAhead{};  // the segment read ahead of the run being merged
};

// How TDiff searches; the defaults are what patch creation uses. See diff.cpp
// for the bound and why it lies where it does.
struct TDiffOptions {
    // No bound: every range is split where its two fronts meet, however long
    // that takes (the plain algorithm's list on any input).
    bool exact = false;
    // A range of more than boundMinLength elements (both sequences together)
    // whose search has run boundMinCycles cycles and spent more than
    // boundStepsPerElement steps per element its fronts have covered, or has
    // run boundMaxCycles cycles, is split at the furthest point its fronts
    // have reached.
    std::int64_t boundMinLength = 16384;
    std::int64_t boundMinCycles = 1024;
    std::int64_t boundMaxCycles = 6144;
    std::int64_t boundStepsPerElement = 32;
    // Threads solving independent ranges side by side, the calling thread
    // included; 0 = one per processor, at most 8. The list never depends on
    // it.
    int threads = 0;
    // Ranges of fewer elements (both sequences together) are never handed to
    // another thread.
    std::int64_t parallelMinLength = 4096;
};

class TDiff {
public:
    // host->ProcessEvents() is the event pump and host->Progress() hears how
    // far the search has come (elements of both sequences settled, of
    // len1 + len2); nullptr = an empty pump and no progress. Only the thread
    // that calls Execute ever calls the host.
    explicit TDiff(Host* host = nullptr);
    ~TDiff();
    TDiff(const TDiff&) = delete;
    TDiff& operator=(const TDiff&) = delete;

    // Compares len1 elements at pchrs1/pints1 with len2 at pchrs2/pints2.
    // False when this object is already executing (possible only from the
    // event pump; nothing is changed then) or when the run was cancelled (the
    // list is then empty). Negative lengths count as 0. Throws std::bad_alloc
    // when memory cannot be had; the list is then empty.
    bool Execute(const std::uint8_t* pchrs1, const std::uint8_t* pchrs2, std::int32_t len1,
                 std::int32_t len2);
    bool Execute(const std::int32_t* pints1, const std::int32_t* pints2, std::int32_t len1,
                 std::int32_t len2);
    // Only sets the flag; a running search stops at its next pump point.
    // Safe from any thread.
    void Cancel();
    // Takes effect at the next Execute; ignored while executing.
    void SetOptions(const TDiffOptions& options);
    const TDiffOptions& Options() const { return fOptions; }
    // Empties the list and the counts. Ignored while executing.
    void Clear();

    // A copy of entry index (from 0). Throws std::out_of_range outside
    // [0, Count()).
    TCompareRec GetCompare(std::int32_t index) const;
    TCompareRec Compares(std::int32_t index) const { return GetCompare(index); }
    // Number of entries; saturates at 2^31 - 1 (lists that long need
    // EntryCount and Runs).
    std::int32_t Count() const;
    std::int64_t EntryCount() const { return fEntryCount; }
    bool Cancelled() const;
    TDiffStats DiffStats() const;

    // The compare list as maximal runs, in order, streamed.
    TDiffRunReader ReadRuns() const { return TDiffRunReader(*this); }
    std::int64_t RunCount() const { return fRunCount; }
    // The same as a vector, built on first use (32 bytes a run; patch
    // creation streams instead).
    const std::vector<TDiffRun>& Runs() const;
    // The new bytes of a ckAdd or ckModify run of the byte variant (length
    // bytes inside sequence 2); nullptr for other kinds and for the integer
    // variant.
    const std::uint8_t* RunBytes(const TDiffRun& run) const;

private:
    // The list as it is built: within a kind, a new segment starts wherever an
    // entry's indices do not continue the previous entry's (a ckAdd or
    // ckDelete entry may carry an older index of the other sequence than its
    // neighbour, see diff.cpp).
    struct TSegment {
        std::int64_t start;  // index of the first entry in the list
        std::int32_t i1;     // oldIndex1 of the first entry
        std::int32_t i2;     // oldIndex2 of the first entry
        std::int32_t length;
        TChangeKind kind;
    };

    // The segments, encoded one after the other in chunks of bytes: a byte
    // of kind and flags, then the length and the two indices, each only
    // where it differs from what the segment before implies (a few bytes a
    // segment instead of the 24 of a TSegment). Every kIndexEvery segments
    // the place is noted, for GetCompare.
    class TSegmentList {
    public:
        void Clear();
        void Append(const TSegment& seg);
        std::int64_t Segments() const { return fSegments; }
        // The segment at pos, advancing pos; false at the end.
        bool Read(TDiffRunReader::TPos& pos, TSegment& seg) const;
        // A place at or before the segment holding entry.
        TDiffRunReader::TPos Near(std::int64_t entry) const;

    private:
        static constexpr std::size_t kChunk = std::size_t{1} << 20;
        static constexpr std::size_t kMaxEncoded = 16;
        static constexpr std::int64_t kIndexEvery = 64;
        std::vector<std::unique_ptr<std::uint8_t[]>> fChunks;
        std::vector<std::size_t> fUsed;  // bytes used in each chunk
        std::vector<TDiffRunReader::TPos> fIndex;
        TDiffRunReader::TPos fEnd;  // where the next segment goes
        std::int64_t fSegments = 0;
    };

    friend class TDiffRunReader;
    template <class T>
    friend class TAppender;
    template <class T>
    friend class TDiffRunner;
    template <class T>
    friend class TDiffSolver;

    template <class T>
    bool ExecuteOn(const T* seq1, const T* seq2, std::int32_t len1, std::int32_t len2);

    Host* fHost;
    TDiffOptions fOptions;
    std::atomic<bool> fCancelled{false};
    bool fExecuting = false;
    bool fCompareInts = false;
    const void* fSeq1 = nullptr;  // caller's sequences, not owned
    const void* fSeq2 = nullptr;
    TSegmentList fList;                  // the compare list
    mutable std::vector<TDiffRun> fRuns;  // Runs(), once asked for
    mutable bool fRunsBuilt = false;
    std::int64_t fEntryCount = 0;
    std::int64_t fRunCount = 0;
    TDiffStats fDiffStats;
};

}  // namespace vfp
