#include "file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#include <linux/fs.h>
#endif

#include "helpers.h"
#include "host.h"

namespace vfp {

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool File::Open(const std::string& path, Mode mode) {
    Close();
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::Append: flags |= O_WRONLY | O_APPEND; break;
    }
    // Checked before opening, so that Create never truncates such a file.
    if (mode != Mode::Read && IsReadOnlyFile(path)) {
        errno = EACCES;
        return false;
    }
    do {
        fd_ = ::open(path.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        Close();
        errno = EISDIR;
        return false;
    }
    return true;
}

std::int64_t File::Read(void* buf, std::size_t n) {
    if (fd_ < 0) return -1;
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd_, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(got);
}

bool File::ReadExact(void* buf, std::size_t n) {
    return Read(buf, n) == static_cast<std::int64_t>(n);
}

bool File::WriteAll(const void* buf, std::size_t n) {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool File::Seek(std::int64_t pos) {
    return fd_ >= 0 && pos >= 0 && ::lseek(fd_, pos, SEEK_SET) == pos;
}

std::int64_t File::Tell() const {
    if (fd_ < 0) return -1;
    return ::lseek(fd_, 0, SEEK_CUR);
}

std::int64_t File::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

bool File::Truncate(std::int64_t size) {
    return fd_ >= 0 && size >= 0 && ::ftruncate(fd_, size) == 0;
}

void File::AdviseSequential() {
#if defined(POSIX_FADV_SEQUENTIAL)
    if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

bool File::Close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

bool FileOps::Rename(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(SYS_renameat2) && defined(RENAME_NOREPLACE)
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing
    // target, which gives the same guarantee.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

bool FileOps::Remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

FileOps& RealFileOps() {
    static FileOps real;
    return real;
}

FileOps& Host::Files() { return RealFileOps(); }

void Host::logline(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 3);
    line.append(" - ").append(text);
    Log(line);
}

}  // namespace vfp
