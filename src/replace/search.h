// Substring search for the find-and-replace pass.
//
// A Finder answers one question fast: where does the needle first occur in
// a block of bytes? The replace pass (stream_replace.h) uses it to jump from
// match to match instead of sliding a window over every byte, and relies on
// it finding exactly the leftmost occurrence.
//
// Method: a "packed pair" prefilter. Two bytes of the needle that are likely
// to be rare in real files are chosen once (by a fixed table of typical byte
// frequencies); a vector loop compares those two offsets at 32 positions at
// a time (AVX2, chosen at run time; 16 with SSE2), and only the positions
// where both agree are checked in full. Case folding costs nothing in the
// prefilter: for a letter, (byte | 0x20) equals the lower-case letter
// exactly when the byte is either case of it. Without SSE2 a scalar loop
// does the same comparisons.
//
// Time: linear in the block for ordinary data; the full check at each
// candidate makes the worst case O(block x needle), no worse than comparing
// a window at every byte. Memory: one copy of the needle.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vfp {

// The two bytes every candidate position must show: the byte at p + off1,
// with or1 OR-ed in, must equal want1; likewise for the second.
struct Prefilter {
    std::size_t off1 = 0, off2 = 0;
    unsigned char want1 = 0, want2 = 0;  // lower-cased for folded letters
    unsigned char or1 = 0, or2 = 0;      // 0x20 for a folded letter, else 0
};

class Finder {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // fold: ASCII letters match either case. The needle must not be empty.
    Finder(std::string_view needle, bool fold);

    std::size_t size() const { return needle_.size(); }

    // Offset of the leftmost occurrence that lies wholly in [hay, hay + n),
    // or npos.
    std::size_t Find(const char* hay, std::size_t n) const;

private:
    bool MatchesAt(const char* p) const;
    std::size_t FindScalar(const unsigned char* hay, std::size_t from, std::size_t last) const;

    std::string needle_;  // upper-cased (a-z only) when folding
    bool fold_;
    Prefilter pair_;
};

}  // namespace vfp
