#include "search.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "helpers.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VFP_SEARCH_X86 1
#endif

namespace vfp {
namespace {

// How common a byte is in typical files, higher = more common. Only the order
// matters: it picks the two prefilter bytes. Zero, blank and 0xFF fill binary
// files and text; lower-case letters follow English letter frequency;
// control and high bytes are rare in text and spread out in binaries.
constexpr std::array<unsigned char, 256> MakeByteRank() {
    std::array<unsigned char, 256> rank{};
    for (int c = 0; c < 256; ++c) rank[c] = 40;                    // control and high bytes
    for (int c = 0x21; c < 0x7F; ++c) rank[c] = 90;                 // punctuation
    for (int c = '0'; c <= '9'; ++c) rank[c] = 140;
    const char* letters = "etaoinshrdlcumwfgypbvkjxqz";  // most frequent first
    for (int i = 0; letters[i] != 0; ++i) {
        rank[static_cast<unsigned char>(letters[i])] = static_cast<unsigned char>(240 - 4 * i);
        rank[static_cast<unsigned char>(letters[i] - 0x20)] = static_cast<unsigned char>(130 - 2 * i);
    }
    for (unsigned char c : {'\n', '\r', '\t', ',', '.'}) rank[c] = 160;
    for (unsigned char c : {0x00, 0x20, 0xFF}) rank[c] = 255;
    return rank;
}
constexpr std::array<unsigned char, 256> kByteRank = MakeByteRank();

constexpr std::array<unsigned char, 256> MakeFoldTable() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = UpperAsciiByte(static_cast<unsigned char>(c));
    return t;
}
constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

bool IsUpperLetter(unsigned char c) { return c >= 'A' && c <= 'Z'; }

#if defined(VFP_SEARCH_X86)
// The vector loops look for the next group of positions where both
// prefilter bytes agree and leave the full checks to the caller: a call
// inside the loop would force the constants out of their registers.
// Positions p .. p + width - 1 are looked at while p + width - 1 <= last;
// the loads at p + off stay inside the block because off < needle length
// and last = block length - needle length.

struct PairAvx2 {
    __m256i want1, want2, or1, or2;
};

// 0xFF in each of the 32 lanes where both prefilter bytes agree.
__attribute__((target("avx2"), always_inline)) inline __m256i GroupAvx2(
    const unsigned char* at1, const unsigned char* at2, const PairAvx2& k) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at1));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at2));
    return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, k.or1), k.want1),
                            _mm256_cmpeq_epi8(_mm256_or_si256(b, k.or2), k.want2));
}

// Returns the candidate mask of the group at p (advanced to it), or 0 with
// p at the first position the loop did not look at.
__attribute__((target("avx2"))) std::uint32_t NextGroupAvx2(const unsigned char* hay,
                                                           std::size_t& p, std::size_t last,
                                                           const Prefilter& f) {
    const PairAvx2 k = {_mm256_set1_epi8(static_cast<char>(f.want1)),
                        _mm256_set1_epi8(static_cast<char>(f.want2)),
                        _mm256_set1_epi8(static_cast<char>(f.or1)),
                        _mm256_set1_epi8(static_cast<char>(f.or2))};
    const unsigned char* h1 = hay + f.off1;
    const unsigned char* h2 = hay + f.off2;
    std::size_t q = p;
    // Two groups per round: one test and branch for 64 positions.
    for (; last >= 63 && q <= last - 63; q += 64) {
        __m256i lo = GroupAvx2(h1 + q, h2 + q, k), hi = GroupAvx2(h1 + q + 32, h2 + q + 32, k);
        if (_mm256_testz_si256(_mm256_or_si256(lo, hi), _mm256_or_si256(lo, hi))) continue;
        auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(lo));
        p = mask != 0 ? q : q + 32;
        return mask != 0 ? mask : static_cast<std::uint32_t>(_mm256_movemask_epi8(hi));
    }
    for (; last >= 31 && q <= last - 31; q += 32) {
        auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(GroupAvx2(h1 + q, h2 + q, k)));
        if (mask != 0) {
            p = q;
            return mask;
        }
    }
    p = q;
    return 0;
}

#if defined(__SSE2__)
std::uint32_t NextGroupSse2(const unsigned char* hay, std::size_t& p, std::size_t last,
                            const Prefilter& f) {
    const __m128i want1 = _mm_set1_epi8(static_cast<char>(f.want1));
    const __m128i want2 = _mm_set1_epi8(static_cast<char>(f.want2));
    const __m128i or1 = _mm_set1_epi8(static_cast<char>(f.or1));
    const __m128i or2 = _mm_set1_epi8(static_cast<char>(f.or2));
    const unsigned char* h1 = hay + f.off1;
    const unsigned char* h2 = hay + f.off2;
    std::size_t q = p;
    for (; last >= 15 && q <= last - 15; q += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + q));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h2 + q));
        __m128i eq = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, or1), want1),
                                   _mm_cmpeq_epi8(_mm_or_si128(b, or2), want2));
        auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(eq));
        if (mask != 0) {
            p = q;
            return mask;
        }
    }
    p = q;
    return 0;
}
#endif

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

Finder::Finder(std::string_view needle, bool fold) : needle_(needle), fold_(fold) {
    if (fold_) needle_ = UpperAscii(needle_);
    const std::size_t m = needle_.size();
    if (m == 0) return;

    // A folded letter matches both cases, so it is as common as both.
    auto rank = [&](std::size_t i) {
        auto c = static_cast<unsigned char>(needle_[i]);
        if (fold_ && IsUpperLetter(c)) return kByteRank[c | 0x20] + 1;
        return static_cast<int>(kByteRank[c]);
    };
    std::size_t off1 = 0;
    for (std::size_t i = 1; i < m; ++i)
        if (rank(i) < rank(off1)) off1 = i;
    // The second byte should differ from the first to filter anything; a
    // needle of one repeated byte uses its two ends.
    std::size_t off2 = npos;
    for (std::size_t i = 0; i < m; ++i) {
        if (needle_[i] == needle_[off1]) continue;
        if (off2 == npos || rank(i) < rank(off2)) off2 = i;
    }
    if (off2 == npos) off2 = off1 == m - 1 ? 0 : m - 1;

    auto setup = [&](std::size_t off, unsigned char& want, unsigned char& orbits) {
        auto c = static_cast<unsigned char>(needle_[off]);
        bool letter = fold_ && IsUpperLetter(c);
        orbits = letter ? 0x20 : 0x00;
        want = static_cast<unsigned char>(c | orbits);
    };
    pair_.off1 = off1;
    pair_.off2 = off2;
    setup(off1, pair_.want1, pair_.or1);
    setup(off2, pair_.want2, pair_.or2);
}

bool Finder::MatchesAt(const char* p) const {
    if (!fold_) return std::memcmp(p, needle_.data(), needle_.size()) == 0;
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const auto* n = reinterpret_cast<const unsigned char*>(needle_.data());
    for (std::size_t i = 0; i < needle_.size(); ++i)
        if (kFold[s[i]] != n[i]) return false;
    return true;
}

std::size_t Finder::FindScalar(const unsigned char* hay, std::size_t from,
                               std::size_t last) const {
    const Prefilter& f = pair_;
    for (std::size_t p = from; p <= last; ++p) {
        if ((hay[p + f.off1] | f.or1) == f.want1 && (hay[p + f.off2] | f.or2) == f.want2 &&
            MatchesAt(reinterpret_cast<const char*>(hay + p)))
            return p;
    }
    return npos;
}

std::size_t Finder::Find(const char* hay, std::size_t n) const {
    const std::size_t m = needle_.size();
    if (m == 0 || n < m) return npos;
    if (m == 1 && !fold_) {
        // glibc's memchr is already vectorised for the widest unit available.
        const void* hit = std::memchr(hay, needle_[0], n);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - hay) : npos;
    }
    const auto* h = reinterpret_cast<const unsigned char*>(hay);
    const std::size_t last = n - m;  // last position where the needle fits
    std::size_t p = 0;
#if defined(VFP_SEARCH_X86)
    using NextGroup = std::uint32_t (*)(const unsigned char*, std::size_t&, std::size_t,
                                        const Prefilter&);
    auto scan = [&](NextGroup next, std::size_t width) {
        while (std::uint32_t mask = next(h, p, last, pair_)) {
            for (; mask != 0; mask &= mask - 1) {
                std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(mask));
                if (MatchesAt(hay + at)) return at;
            }
            p += width;
        }
        return npos;
    };
    std::size_t at = npos;
    if (HaveAvx2()) at = scan(NextGroupAvx2, 32);
#if defined(__SSE2__)
    if (at == npos) at = scan(NextGroupSse2, 16);  // the tail, or the whole block
#endif
    if (at != npos) return at;
#endif
    return FindScalar(h, p, last);
}

}  // namespace vfp
