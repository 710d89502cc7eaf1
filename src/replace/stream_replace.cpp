#include "stream_replace.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "search.h"

namespace vfp {
namespace {

// Gathers small pieces (the bytes between nearby matches, replacements) into
// whole blocks, but hands large pieces straight to the writer: copying a
// megabyte through a second buffer would cost as much as the search.
class OutBuffer {
public:
    OutBuffer(const WriteFn& write, std::size_t capacity)
        : write_(write), buf_(std::max<std::size_t>(capacity, 1)),
          direct_(std::max<std::size_t>(capacity / 8, 1)) {}

    bool Put(const char* p, std::size_t n) {
        if (n == 0) return true;
        if (n >= direct_) return Flush() && write_(p, n);
        if (used_ + n > buf_.size() && !Flush()) return false;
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
    std::vector<char> buf_;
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
    std::vector<char> in(carrymax + blocksize);
    OutBuffer out(write, blocksize);
    std::size_t carry = 0;  // bytes at the front of `in` kept from the last block
    std::int64_t done = 0;
    bool searching = true;  // false once first-only mode has made its replacement

    for (;;) {
        std::int64_t got = read(in.data() + carry, blocksize);
        if (got < 0) {
            result.status = PassStatus::ReadError;
            return result;
        }
        done += got;
        if (onblock) onblock(done);
        const std::size_t avail = carry + static_cast<std::size_t>(got);
        if (got == 0) {
            // Fewer bytes than the search string: no occurrence is left.
            if (!out.Put(in.data(), carry) || !out.Flush()) result.status = PassStatus::WriteError;
            return result;
        }
        std::size_t pos = 0;  // searching resumes here
        while (searching) {
            std::size_t hit = finder.Find(in.data() + pos, avail - pos);
            if (hit == Finder::npos) break;
            if (!out.Put(in.data() + pos, hit) || !out.Put(replacement)) {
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
        if (!out.Put(in.data() + pos, keepfrom - pos)) {
            result.status = PassStatus::WriteError;
            return result;
        }
        carry = avail - keepfrom;
        std::memmove(in.data(), in.data() + keepfrom, carry);
    }
}

ScanStatus ContainsExact(const ReadFn& read, std::string_view needle, std::size_t blocksize,
                         const BlockFn& onblock) {
    if (needle.empty()) return ScanStatus::NotFound;
    const Finder finder(needle, false);
    const std::size_t carrymax = needle.size() - 1;
    std::vector<char> in(carrymax + blocksize);
    std::size_t carry = 0;
    std::int64_t done = 0;
    for (;;) {
        std::int64_t got = read(in.data() + carry, blocksize);
        if (got < 0) return ScanStatus::ReadError;
        if (got == 0) return ScanStatus::NotFound;
        done += got;
        if (onblock) onblock(done);
        const std::size_t avail = carry + static_cast<std::size_t>(got);
        if (finder.Find(in.data(), avail) != Finder::npos) return ScanStatus::Found;
        carry = std::min(avail, carrymax);
        std::memmove(in.data(), in.data() + avail - carry, carry);
    }
}

}  // namespace vfp
