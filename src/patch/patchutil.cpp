/*
 * Two POSIX helpers: telling whether two paths name one file by device and inode, and reading an
 * exact byte count at an offset.
 */
#include "patchutil.h"

#include <cerrno>
#include <unistd.h>

#include <sys/stat.h>

namespace vfp::patchutil {

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (a.empty() || b.empty()) return false;
    // When either stat fails, identical names still count as the same file, so equal paths to a
    // missing file give true.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return a == b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset, int& err) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        // A read of zero bytes is the end of the file, reported with err 0.
        if (got == 0) {
            err = 0;
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

}  // namespace vfp::patchutil
