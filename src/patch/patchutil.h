// Small file routines shared by the patch operations (not part of the
// library's public face).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vfp::patchutil {

// True when both names lead to the same existing file (links included).
bool SameFile(const std::string& a, const std::string& b);

// Little-endian fields and LEB128 varints of the patch containers.
inline void PutLE(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
inline std::uint64_t GetLE(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}
inline void PutVarint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Reads exactly n bytes at offset with pread, so that the file's own
// position is never disturbed. False on a short read, with err set (0 at
// the end of the file).
bool ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset, int& err);

// Decimal without separators, as the log lines write sizes.
inline std::string Dec(std::int64_t n) { return std::to_string(n); }

// Calls host.Progress at most once per step of `every` units.
class ProgressThrottle {
public:
    explicit ProgressThrottle(std::int64_t every = 1 << 20) : every_(every) {}
    bool Due(std::int64_t done) {
        if (done < next_) return false;
        next_ = done + every_;
        return true;
    }

private:
    std::int64_t every_;
    std::int64_t next_ = 0;
};

}  // namespace vfp::patchutil
