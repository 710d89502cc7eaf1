#include "search.h"

#include <array>
#include <cstdint>
#include <cstring>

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
    for (int c = 0; c < 256; ++c) t[c] = FoldByte(static_cast<unsigned char>(c));
    return t;
}
constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

bool IsUpperLetter(unsigned char c) { return c >= 'A' && c <= 'Z'; }

#if defined(VFP_SEARCH_X86)
// Scans positions [from, last]; the loads at p + off stay inside the block
// because off < needle length and p <= last = n - needle length.
template <class Check>
__attribute__((target("avx2"))) std::size_t PrefilterAvx2(const unsigned char* hay,
                                                          std::size_t& p, std::size_t last,
                                                          std::size_t off1, std::size_t off2,
                                                          unsigned char w1, unsigned char w2,
                                                          unsigned char o1, unsigned char o2,
                                                          const Check& check) {
    const __m256i want1 = _mm256_set1_epi8(static_cast<char>(w1));
    const __m256i want2 = _mm256_set1_epi8(static_cast<char>(w2));
    const __m256i or1 = _mm256_set1_epi8(static_cast<char>(o1));
    const __m256i or2 = _mm256_set1_epi8(static_cast<char>(o2));
    for (; last >= 31 && p <= last - 31; p += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + p + off1));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + p + off2));
        __m256i eq = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, or1), want1),
                                      _mm256_cmpeq_epi8(_mm256_or_si256(b, or2), want2));
        auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(eq));
        while (mask != 0) {
            std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(mask));
            if (check(at)) return at;
            mask &= mask - 1;
        }
    }
    return Finder::npos;
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

Finder::Finder(std::string_view needle, bool fold) : needle_(needle), fold_(fold) {
    if (fold_)
        for (char& c : needle_) c = static_cast<char>(FoldByte(static_cast<unsigned char>(c)));
    const std::size_t m = needle_.size();
    if (m == 0) return;

    // A folded letter matches both cases, so it is as common as both.
    auto rank = [&](std::size_t i) {
        auto c = static_cast<unsigned char>(needle_[i]);
        if (fold_ && IsUpperLetter(c)) return kByteRank[c | 0x20] + 1;
        return static_cast<int>(kByteRank[c]);
    };
    off1_ = 0;
    for (std::size_t i = 1; i < m; ++i)
        if (rank(i) < rank(off1_)) off1_ = i;
    // The second byte should differ from the first to filter anything; a
    // needle of one repeated byte uses its two ends.
    off2_ = npos;
    for (std::size_t i = 0; i < m; ++i) {
        if (needle_[i] == needle_[off1_]) continue;
        if (off2_ == npos || rank(i) < rank(off2_)) off2_ = i;
    }
    if (off2_ == npos) off2_ = off1_ == m - 1 ? 0 : m - 1;

    auto setup = [&](std::size_t off, unsigned char& want, unsigned char& orbits) {
        auto c = static_cast<unsigned char>(needle_[off]);
        bool letter = fold_ && IsUpperLetter(c);
        orbits = letter ? 0x20 : 0x00;
        want = static_cast<unsigned char>(c | orbits);
    };
    setup(off1_, want1_, or1_);
    setup(off2_, want2_, or2_);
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
    for (std::size_t p = from; p <= last; ++p) {
        if ((hay[p + off1_] | or1_) == want1_ && (hay[p + off2_] | or2_) == want2_ &&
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
    auto check = [&](std::size_t at) { return MatchesAt(hay + at); };
    if (HaveAvx2()) {
        std::size_t at = PrefilterAvx2(h, p, last, off1_, off2_, want1_, want2_, or1_, or2_, check);
        if (at != npos) return at;
    }
#if defined(__SSE2__)
    const __m128i want1 = _mm_set1_epi8(static_cast<char>(want1_));
    const __m128i want2 = _mm_set1_epi8(static_cast<char>(want2_));
    const __m128i or1 = _mm_set1_epi8(static_cast<char>(or1_));
    const __m128i or2 = _mm_set1_epi8(static_cast<char>(or2_));
    for (; last >= 15 && p <= last - 15; p += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + p + off1_));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + p + off2_));
        __m128i eq = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, or1), want1),
                                   _mm_cmpeq_epi8(_mm_or_si128(b, or2), want2));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(eq));
        while (mask != 0) {
            std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(mask));
            if (check(at)) return at;
            mask &= mask - 1;
        }
    }
#endif
#endif
    return FindScalar(h, p, last);
}

}  // namespace vfp
