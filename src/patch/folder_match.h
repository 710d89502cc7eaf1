// Matching for the body of a folder patch: which new files are matched
// against which original files, and on which thread. The body is one
// format 2 rebuild whose original is the source files one after the other
// and whose result is the new files one after the other; the matcher
// (format2_match.h) would take that whole original at once, and its suffix
// sort grows with the original, not with what the files share: two builds
// of a package whose binaries were all rebuilt sorted 45 MB to match 31 MB
// that each came from one old file.
//
// So a large file whose path held an old file too is matched against that
// old file alone, several of them at a time on their own threads (sorting
// several small originals costs less than one large, and an original
// without the other binaries' copies of the same code lets the long runs
// take a rebuilt file at once); every other file (added, moved, split or
// merged, and the small ones) is matched together with the others against
// the shared sources, so that its content may come from any of them. A
// file matched alone that leaves many new bytes is matched again together
// when much of those is found elsewhere (content merged in from another
// file), the sources it was found in then offered too, from the reserve as
// well; new code in a rebuilt binary is found nowhere and costs no second
// match. A file whose bytes equal an earlier file's takes its steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "format2_match.h"

namespace vfp::folder {

// To whom an old file in the original is offered.
enum class Offer : std::uint8_t {
    Shared,   // to the files matched together
    Reserve,  // to them too when a file matched alone is matched again among them
              // and its new bytes are found here
};

struct MatchSource {
    std::int64_t pos = 0, size = 0;
    Offer offer = Offer::Shared;
};

// A new file in the result.
struct MatchFile {
    std::int64_t pos = 0, size = 0;
    std::int64_t own = -1;     // a source to match it against alone, or -1
    std::int64_t sameas = -1;  // an earlier file (not itself a copy) with the same bytes, or -1
};

struct FolderMatchControl {
    // Bytes of the new files matched so far (an estimate while a match runs).
    std::atomic<std::int64_t> scanned{0};
    // Set by another thread: the matcher returns soon, its result unusable.
    std::atomic<bool> cancel{false};
    // Holds the original's and the new bytes alive, so that a cancel can
    // abandon a suffix sort at once (see MatchControl::keepalive).
    std::shared_ptr<const void> keepalive;
    int threads = 2;
    // Out: the files matched alone that were matched again together.
    int again = 0;
};

// A file matched alone leaves at most one new byte in this many, or where
// they may come from is looked for. Rebuilt binaries leave well under 1 % (qemu,
// libcrypto, libpython, libxml2, ssh and git, one Debian update each:
// 0.02-0.67 %); a file that took in a sixteenth of its bytes from another
// is worth a second match.
inline constexpr std::int64_t kOwnNewShare = 16;

// The steps that rebuild the files (which cover [0, total) of newer
// without gaps, in order) from the sources; unusable once control.cancel
// is set. Throws std::bad_alloc when a match does not fit in memory.
std::vector<format2::Step> MatchFolder(const std::uint8_t* older,
                                       const std::vector<MatchSource>& sources,
                                       const std::uint8_t* newer,
                                       const std::vector<MatchFile>& files,
                                       FolderMatchControl& control);

}  // namespace vfp::folder
