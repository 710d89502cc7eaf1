#include "stream_replace.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "search.h"

namespace vfp {
namespace {

constexpr std::size_t kPage = 4096;

std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Page-aligned storage: the kernel copies to and from aligned memory
// fastest, and both passes spend most of their time in those copies.
class AlignedBytes {
public:
    explicit AlignedBytes(std::size_t n) : raw_(n + kPage) {
        auto addr = reinterpret_cast<std::uintptr_t>(raw_.data());
        data_ = raw_.data() + (RoundUp(addr, kPage) - addr);
    }
    char* data() { return data_; }

private:
    std::vector<char> raw_;
    char* data_;
};

// An input block with room in front for the bytes carried over from the
// previous block (an occurrence may begin there). Blocks are read to a page
// boundary; the carried bytes sit just before it.
class CarryBuffer {
public:
    CarryBuffer(std::size_t carrymax, std::size_t blocksize)
        : head_(RoundUp(carrymax, kPage)), mem_(head_ + blocksize) {}

    char* ReadTarget() { return mem_.data() + head_; }
    // The carried bytes followed by whatever was read last.
    char* Data() { return mem_.data() + head_ - carry_; }
    std::size_t carry() const { return carry_; }
    // Carries [from, from + n), which lies in Data(), into the next block.
    void Keep(const char* from, std::size_t n) {
        std::memmove(mem_.data() + head_ - n, from, n);
        carry_ = n;
    }

private:
    std::size_t head_;
    AlignedBytes mem_;
    std::size_t carry_ = 0;
};

// Gathers small pieces (the bytes between nearby matches, replacements) into
// whole blocks, but hands large pieces straight to the writer: copying a
// megabyte through a second buffer would cost as much as the search.
class OutBuffer {
public:
    OutBuffer(const WriteFn& write, std::size_t capacity)
        : write_(write), capacity_(std::max<std::size_t>(capacity, 1)), buf_(capacity_),
          direct_(std::max<std::size_t>(capacity / 8, 1)) {}

    bool Put(const char* p, std::size_t n) {
        if (n == 0) return true;
        if (n >= direct_) return Flush() && write_(p, n);
        if (used_ + n > capacity_ && !Flush()) return false;
        std::memcpy(buf_.data() + used_, p, n);
        used_ += n;
        return true;
    }
    bool Put(std::string_view s) { return Put(s.data(), s.size()); }

    bool Flush() {
        if (used_ == 0) return true;
        std::size_t n = used_;
        used_ = 0;
        return write_(buf_.data(), n);
    }

private:
    const WriteFn& write_;
    std::size_t capacity_;
    AlignedBytes buf_;
    std::size_t used_ = 0;
    std::size_t direct_;  // pieces at least this long bypass the buffer
};

}  // namespace

ReplaceResult ReplaceStream(const ReadFn& read, const WriteFn& write, std::string_view search,
                            std::string_view replacement, bool replaceall, bool casesensitive,
                            std::size_t blocksize, const BlockFn& onblock) {
    ReplaceResult result;
    const Finder finder(search, !casesensitive);
    const std::size_t carrymax = search.size() - 1;  // an unfinished occurrence at most
    CarryBuffer in(carrymax, blocksize);
    OutBuffer out(write, blocksize);
    std::int64_t done = 0;
    bool searching = true;  // false once first-only mode has made its replacement

    for (;;) {
        std::int64_t got = read(in.ReadTarget(), blocksize);
        if (got < 0) {
            result.status = PassStatus::ReadError;
            return result;
        }
        done += got;
        if (onblock) onblock(done);
        const char* data = in.Data();
        const std::size_t avail = in.carry() + static_cast<std::size_t>(got);
        if (got == 0) {
            // Fewer bytes than the search string: no occurrence is left.
            if (!out.Put(data, avail) || !out.Flush()) result.status = PassStatus::WriteError;
            return result;
        }
        std::size_t pos = 0;  // searching resumes here
        while (searching) {
            std::size_t hit = finder.Find(data + pos, avail - pos);
            if (hit == Finder::npos) break;
            if (!out.Put(data + pos, hit) || !out.Put(replacement)) {
                result.status = PassStatus::WriteError;
                return result;
            }
            ++result.count;
            pos += hit + search.size();
            if (!replaceall) searching = false;
        }
        // Keep the bytes that could begin an occurrence ending in the next
        // block; after the one replacement of first-only mode, nothing.
        std::size_t keepfrom = avail;
        if (searching) keepfrom = std::max(pos, avail > carrymax ? avail - carrymax : 0);
        if (!out.Put(data + pos, keepfrom - pos)) {
            result.status = PassStatus::WriteError;
            return result;
        }
        in.Keep(data + keepfrom, avail - keepfrom);
    }
}

ScanStatus ContainsExact(const ReadFn& read, std::string_view needle, std::size_t blocksize,
                         const BlockFn& onblock) {
    if (needle.empty()) return ScanStatus::NotFound;
    const Finder finder(needle, false);
    const std::size_t carrymax = needle.size() - 1;
    CarryBuffer in(carrymax, blocksize);
    std::int64_t done = 0;
    for (;;) {
        std::int64_t got = read(in.ReadTarget(), blocksize);
        if (got < 0) return ScanStatus::ReadError;
        if (got == 0) return ScanStatus::NotFound;
        done += got;
        if (onblock) onblock(done);
        const char* data = in.Data();
        const std::size_t avail = in.carry() + static_cast<std::size_t>(got);
        if (finder.Find(data, avail) != Finder::npos) return ScanStatus::Found;
        const std::size_t keep = std::min(avail, carrymax);
        in.Keep(data + avail - keep, keep);
    }
}

}  // namespace vfp
