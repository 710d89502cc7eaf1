// Approximate matching for patch format 2: which stretches of the new file
// are best rebuilt from which stretch of the original. Kept apart from the
// encoding (format2_write.h) and from the reader (format2.h): this room
// knows nothing of streams or bytes on disk.
//
// Compiled code changes mostly by shifted addresses: a moved function is
// the same bytes with a few words different. A match here is therefore
// approximate: a stretch of the new file is taken from a stretch of the
// original of the same length *plus byte-wise differences*, which are
// mostly zero and compress to almost nothing, followed by bytes that are
// new. Long runs the files share are taken first with block hashes; where
// they leave little (the common shapes of change) they are the answer.
// Otherwise candidates are found through a suffix array of the original
// (libdivsufsort), so a copy may come from any offset.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vfp::format2 {

// One step of the rebuild: new[newpos, newpos + addlen) is
// original[oldpos, oldpos + addlen) plus the differences, then
// new[newpos + addlen, newpos + addlen + extralen) is new bytes.
// Consecutive steps cover the new file without gaps.
struct Step {
    std::int64_t newpos = 0;
    std::int64_t oldpos = 0;
    std::int64_t addlen = 0;
    std::int64_t extralen = 0;
};

struct MatchControl {
    // Bytes of the new file scanned so far (all threads together).
    std::atomic<std::int64_t> scanned{0};
    // Bytes of the original sorted so far: an estimate from the time the
    // suffix sort has taken, which reports nothing itself; the original's
    // size once it is done.
    std::atomic<std::int64_t> sorted{0};
    // Holds the original's bytes alive. When set, the suffix sort (which
    // cannot be interrupted) runs on a thread that keeps this and its own
    // array, and a cancel abandons it at once: the thread finishes on its
    // own and frees both. When empty, a cancel waits for the sort.
    std::shared_ptr<const void> keepalive;
    // Set by another thread: the matcher returns soon, its result unusable.
    std::atomic<bool> cancel{false};
    // Threads for the scan (the suffix sort itself runs on one).
    int threads = 2;
    // The matcher's boundaries, lowered by tests so that small files cross
    // them: the least size of a part of the new file matched on a thread
    // of its own; the new file's size from which searches are spaced out
    // where they fail (see format2_match.cpp); the original's size from
    // which searches start from a table of three-byte keys, not two.
    std::int64_t partsize = std::int64_t{1} << 20;
    std::int64_t coarsefrom = std::int64_t{64} << 20;
    std::int64_t widekeysfrom = std::int64_t{4} << 20;
    // The new file's size from which long aligned runs are looked for
    // first, and a file they cover is matched by them alone.
    std::int64_t quickfrom = std::int64_t{1} << 20;
};

// The steps that rebuild newer from older; empty when newer is empty, and
// unusable once control.cancel is set. Throws std::bad_alloc when the suffix array does not fit. Inputs above
// 2,147,483,647 bytes are not supported (the array holds 32-bit indexes).
std::vector<Step> MatchApproximate(const std::uint8_t* older, std::int64_t oldsize,
                                   const std::uint8_t* newer, std::int64_t newsize,
                                   MatchControl& control);

}  // namespace vfp::format2
