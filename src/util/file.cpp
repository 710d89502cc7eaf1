#include "file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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

bool File::Failed(int err) {
    err_ = err;
    errno = err;
    return false;
}

bool File::Open(const std::string& path, Mode mode) {
    Close();
    err_ = 0;
    // O_NONBLOCK until the file is known to be regular: opening a FIFO
    // would otherwise wait for a writer.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Append: flags |= O_WRONLY | O_APPEND | O_NOFOLLOW; break;
    case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    }
    // No mode creates over or truncates an existing file; a writing mode on
    // one the user marked read-only is refused even where root could write.
    if (mode != Mode::Read && mode != Mode::CreateNew && IsReadOnlyFile(path))
        return Failed(EACCES);
    do {
        fd_ = ::open(path.c_str(), flags, mode == Mode::CreateNew ? 0600 : 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return Failed(errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        Close();
        return Failed(err);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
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
            Failed(errno);
            return -1;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(got);
}

bool File::ReadExact(void* buf, std::size_t n) {
    const std::int64_t got = Read(buf, n);
    if (got >= 0) err_ = 0;  // short: the end of the file, not a system failure
    return got == static_cast<std::int64_t>(n);
}

bool File::WriteAll(const void* buf, std::size_t n) {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return Failed(errno);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool File::Seek(std::int64_t pos) {
    if (fd_ < 0 || pos < 0) return Failed(EBADF);
    return ::lseek(fd_, pos, SEEK_SET) == pos || Failed(errno);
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
    if (fd_ < 0 || size < 0) return Failed(EBADF);
    return ::ftruncate(fd_, size) == 0 || Failed(errno);
}

bool File::Sync() {
    if (fd_ < 0) return Failed(EBADF);
    int rc;
    do {
        rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 || Failed(errno);
}

void File::StartWriteback(std::int64_t offset, std::int64_t n) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    if (fd_ >= 0 && n > 0) ::sync_file_range(fd_, offset, n, SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)n;
#endif
}

bool File::TryLock(bool exclusive) {
    if (fd_ < 0) return Failed(EBADF);
    int rc;
    do {
        rc = ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 || Failed(errno);
}

bool File::TakeOwnerAndMode(const struct stat& st) {
    if (fd_ < 0) return Failed(EBADF);
    // Owner first: a change of owner clears the mode's special bits anyway.
    // Only root may give a file away; others keep their own and the group
    // where they belong to it, and the bits below still apply.
    if (::fchown(fd_, st.st_uid, st.st_gid) != 0 && errno != EPERM)
        return Failed(errno);
    if (::fchmod(fd_, st.st_mode & 0777) != 0) return Failed(errno);
    return true;
}

bool File::Identity(dev_t& dev, ino_t& ino) const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

void File::AdviseSequential() {
#if defined(POSIX_FADV_SEQUENTIAL)
    if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

bool File::Close() {
    if (fd_ < 0) return true;
    // Not retried on EINTR: the descriptor is gone either way on Linux.
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc == 0 || errno == EINTR) return true;
    return Failed(errno);
}

std::string ErrorText(int err) {
    char buf[512];
    buf[0] = '\0';
    // strerror_r comes in two flavours: GNU's returns the text, POSIX's
    // fills the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(err, buf, sizeof buf);
#else
    const char* text = strerror_r(err, buf, sizeof buf) == 0 ? buf : "";
#endif
    return text ? std::string(text) : std::string();
}

std::string SysReason(int err) { return err != 0 ? ErrorText(err) : std::string(); }

std::string WithReason(std::string_view text, int err) {
    std::string s(text);
    if (err != 0) s.append(": ").append(SysReason(err));
    return s;
}

bool IsRegularFile(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool NameTaken(const std::string& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 || errno != ENOENT;
}

bool NameTooLongFor(const std::string& name, std::size_t suffixlen) {
    const std::string folder = ExtractFilePath(name);
    long max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (max <= 0) max = 255;
    return ExtractFileName(name).size() + suffixlen > static_cast<std::size_t>(max);
}

bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Some file systems cannot sync a folder; their renames are as durable
    // as they get.
    const bool ok = rc == 0 || errno == EINVAL || errno == EROFS;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

mode_t DefaultFileMode() {
    // umask can only be read by setting it; put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

bool CreatedFile::Create(const std::string& name) {
    Discard();
    if (!file_.Open(name, File::Mode::CreateNew)) {
        errno_ = file_.Error();
        return false;
    }
    errno_ = 0;
    name_ = name;
    file_.Identity(dev_, ino_);
    return true;
}

bool CreatedFile::StillOurs() const {
    struct stat st {};
    return !name_.empty() && ::lstat(name_.c_str(), &st) == 0 && st.st_dev == dev_ &&
           st.st_ino == ino_;
}

bool CreatedFile::Discard() {
    file_.Close();
    if (name_.empty()) return true;
    const bool ours = StillOurs();
    const bool removed = ours && ops_.Remove(name_);
    name_.clear();
    return removed;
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

bool FileOps::Replace(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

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

SwapOutcome SwapIntoPlace(Host& host, const std::string& original, const std::string& newfile) {
    SwapOutcome result;
    const std::string backup = UniqueFileName(original, "_patchbakup", 4, false);
    errno = 0;
    if (!host.Files().Rename(original, backup)) {
        result.kind = SwapOutcome::NotMoved;
        result.err = errno;
        return result;
    }
    host.logline("Renamed old file to: " + backup);
    errno = 0;
    if (host.Files().Rename(newfile, original)) {
        result.backup = backup;
    } else {
        result.err = errno;
        if (host.Files().Rename(backup, original)) {
            host.logline("Renamed the backup back to: " + original);
            result.kind = SwapOutcome::PutBack;
        } else {
            result.kind = SwapOutcome::BackupKept;
            result.backup = backup;
        }
    }
    SyncFolder(ExtractFilePath(original));
    return result;
}

}  // namespace vfp
