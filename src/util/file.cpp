/*
 * Wraps POSIX descriptors for the replace operation and moves finished files into place. File owns
 * one descriptor and records each failure both in err_ and in errno. FileWriter writes through a
 * File, and can seek over all-zero blocks instead of writing them. CreatedFile remembers the
 * device and inode of a file it created, so that it only ever removes that file. FileOps holds the
 * renaming and linking calls that Host::Files hands out. SwapIntoPlace swaps a new file in under
 * the original's name and keeps the original as a backup, checking through the caller's open
 * descriptor (lockedfd) that the original has not been written since its stat (verified) was
 * taken.
 */
#include "file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#include <linux/fs.h>
#endif

#include "helpers.h"
#include "host.h"

namespace vfp {

// The result of Close is dropped here; call Close directly to learn of a failed close.
File::~File() { Close(); }

// The source is left at -1, so only one object ever closes the descriptor.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep the closed number.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// Returns false so that callers can write "return ok || Failed(errno)".
bool File::Failed(int err) {
    err_ = err;
    errno = err;
    return false;
}

// Closes any earlier descriptor first and clears the last error. Append and CreateNew refuse a
// symbolic link as the last part of the path. CreateNew fails with EEXIST when the name exists.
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
        // New files are created owner-only (0600); their final mode is set later through
        // TakeOwnerAndMode.
        fd_ = ::open(path.c_str(), flags, mode == Mode::CreateNew ? 0600 : 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return Failed(errno);
    struct stat st {};
    // When fstat itself fails, st stays zeroed and the error becomes EINVAL. For example, a
    // directory gives EISDIR, while a FIFO or a device gives EINVAL; either way the descriptor is
    // closed.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        Close();
        return Failed(err);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
}

// Loops until n bytes arrive or the end of the file, so a count below n means the end was reached.
// On an error it returns -1, even when some bytes already landed in buf.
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
    // A short read still counts as false, but with no error recorded, so Error() tells the end of
    // the file apart from a failure.
    if (got >= 0) err_ = 0;  // short: the end of the file, not a system failure
    return got == static_cast<std::int64_t>(n);
}

// Retries short writes and EINTR until all n bytes are out.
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
    // A position past the end is allowed; FileWriter relies on this to leave holes.
    if (fd_ < 0 || pos < 0) return Failed(EBADF);
    return ::lseek(fd_, pos, SEEK_SET) == pos || Failed(errno);
}

std::int64_t File::Tell() const {
    if (fd_ < 0) return -1;
    return ::lseek(fd_, 0, SEEK_CUR);
}

// -1 when the File is closed or fstat fails.
std::int64_t File::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

// Grows or shrinks the file to size bytes. FileWriter::Finish uses it so that a file ending in a
// hole gets its full length.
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

// Only asks the kernel to start writing the range out; it neither waits nor reports a result, and
// does nothing off Linux.
void File::StartWriteback(std::int64_t offset, std::int64_t n) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    if (fd_ >= 0 && n > 0) ::sync_file_range(fd_, offset, n, SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)n;
#endif
}

// The lock is advisory and non-blocking: a lock held elsewhere fails at once with EWOULDBLOCK, and
// a writer that never locks is not stopped.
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
    // Set-user-ID and set-group-ID are masked out here; for example, 04755 becomes 0755.
    // TakeSpecialBitsAndAttributes adds them back only once the owner is known to be kept.
    if (::fchmod(fd_, st.st_mode & (0777 | S_ISVTX)) != 0) return Failed(errno);
    return true;
}

namespace {

// The extended attributes that say who may do what with a file and that
// belong to its user: the POSIX ACL (kept as an attribute by Linux) and
// user.*. security.* (capabilities, labels) is the system's business.
bool CarriedAttribute(std::string_view name) {
    // A name shorter than five characters simply yields a shorter substring, which cannot equal
    // "user.".
    return name == "system.posix_acl_access" || name.substr(0, 5) == "user.";
}

}  // namespace

// st describes the original and from is its descriptor. The attribute copy is best effort:
// failures are only counted in report, and the call still returns true.
bool File::TakeSpecialBitsAndAttributes(const struct stat& st, int from,
                                        MetadataReport& report) {
    if (fd_ < 0) return Failed(EBADF);
    report = MetadataReport{};
    struct stat self {};
    if (::fstat(fd_, &self) != 0) return Failed(errno);
    // Compares the new file's actual owner with the original's, since TakeOwnerAndMode lets EPERM
    // pass silently.
    report.ownerkept = self.st_uid == st.st_uid && self.st_gid == st.st_gid;
    const mode_t special = st.st_mode & (S_ISUID | S_ISGID);
    if (special != 0) {
        if (report.ownerkept) {
            // Runs after the owner is settled, because a change of owner clears these bits.
            if (::fchmod(fd_, st.st_mode & 07777) != 0) return Failed(errno);
        } else {
            report.specialdropped = true;
        }
    }
#if defined(__linux__)
    // The first call only asks for the size of the name list. If the list grows before the second
    // call, that call fails and copying stops without an error.
    ssize_t len = ::flistxattr(from, nullptr, 0);
    if (len <= 0) return true;  // none, or none the file system keeps
    std::string names(static_cast<std::size_t>(len), '\0');
    len = ::flistxattr(from, names.data(), names.size());
    if (len <= 0) return true;
    names.resize(static_cast<std::size_t>(len));
    std::string value;
    for (std::size_t at = 0; at < names.size();) {
        // Names come NUL-separated; a last name without a NUL ends the list.
        const std::size_t end = names.find('\0', at);
        const std::string name = names.substr(at, end - at);
        at = end == std::string::npos ? names.size() : end + 1;
        if (!CarriedAttribute(name)) continue;
        const ssize_t vlen = ::fgetxattr(from, name.c_str(), nullptr, 0);
        bool ok = vlen >= 0;
        if (ok) {
            value.assign(static_cast<std::size_t>(vlen), '\0');
            const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
            // The value is written with the length actually read (got), in case it changed size
            // between the two calls; flag 0 creates or replaces.
            ok = got >= 0 && ::fsetxattr(fd_, name.c_str(), value.data(),
                                         static_cast<std::size_t>(got), 0) == 0;
        }
        // aclcopied is set only for a file that has an access ACL and only when that ACL was
        // copied.
        if (name == "system.posix_acl_access")
            report.aclcopied = ok;
        if (!ok) ++report.xattrsfailed;
    }
#else
    (void)from;
#endif
    return true;
}

// Takes ownership of fd. A negative fd is treated as the failure of the call that produced it, so
// errno must still hold that call's error.
bool File::Adopt(int fd) {
    Close();
    err_ = 0;
    if (fd < 0) return Failed(errno);
    fd_ = fd;
    return true;
}

// Device and inode identify the file whatever name it is reached by; CreatedFile compares them
// later.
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
    // EINTR counts as closed, so a caller never closes a number that may already belong to another
    // open file.
    if (rc == 0 || errno == EINTR) return true;
    return Failed(errno);
}

namespace {

// Compares each byte with its successor, which together with a zero first byte means all are zero.
// For example, "\0\0\0" compares bytes 0-1 with 1-2. An empty range gives false.
bool AllZero(const char* p, std::size_t n) {
    return n > 0 && p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
}
}  // namespace

// With holes off, every byte goes straight to the file. Otherwise only kHoleBlock-sized blocks are
// judged; a large write with nothing pending is taken block by block without being copied into
// pending_.
bool FileWriter::Write(const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    if (!holes_) {
        if (!f_.WriteAll(p, n)) return false;
        pos_ += static_cast<std::int64_t>(n);
        return true;
    }
    // Whole blocks are judged, whatever the sizes of the writes: a part
    // block waits in pending_ for the rest.
    while (n > 0) {
        if (pending_.empty() && n >= kHoleBlock) {
            if (!PutBlock(p, kHoleBlock)) return false;
            p += kHoleBlock;
            n -= kHoleBlock;
            continue;
        }
        const std::size_t take = std::min(n, kHoleBlock - pending_.size());
        pending_.append(p, take);
        p += take;
        n -= take;
        if (pending_.size() == kHoleBlock) {
            if (!PutBlock(pending_.data(), kHoleBlock)) return false;
            pending_.clear();
        }
    }
    return true;
}

bool FileWriter::PutBlock(const char* p, std::size_t n) {
    // Skipping only works where the skipped range reads as zero already, which is true beyond the
    // file's end; the writer is meant for a file it fills from the start.
    if (AllZero(p, n)) {
        if (!f_.Seek(pos_ + static_cast<std::int64_t>(n))) return false;
    } else if (!f_.WriteAll(p, n)) {
        return false;
    }
    pos_ += static_cast<std::int64_t>(n);
    return true;
}

// Must follow the last Write. The pending tail is shorter than a block, so it is written as is,
// even when it is all zero.
bool FileWriter::Finish() {
    if (!holes_) return true;
    if (!pending_.empty()) {
        if (!f_.WriteAll(pending_.data(), pending_.size())) return false;
        pos_ += static_cast<std::int64_t>(pending_.size());
        pending_.clear();
    }
    // Seeking past the end does not lengthen a file, so a file ending in skipped blocks only
    // reaches pos_ through this truncate.
    return f_.Truncate(pos_);
}

bool IsSparse(const struct stat& st) {
    // st_blocks counts 512-byte units. For example, a file of 1,048,576 bytes with 1024 blocks
    // (512 KiB) allocated counts as sparse.
    return static_cast<std::int64_t>(st.st_blocks) * 512 < static_cast<std::int64_t>(st.st_size);
}

std::string ErrorText(int err) {
    char buf[512];
    buf[0] = '\0';
    // strerror_r comes in two flavours: GNU's returns the text, POSIX's
    // fills the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(err, buf, sizeof buf);
#else
    // The POSIX flavour returns 0 on success; on failure the text is empty.
    const char* text = strerror_r(err, buf, sizeof buf) == 0 ? buf : "";
#endif
    return text ? std::string(text) : std::string();
}

std::string SysReason(int err) { return err != 0 ? ErrorText(err) : std::string(); }

// For example, ("Cannot open", ENOENT) gives "Cannot open: " followed by the system's text for
// ENOENT; an err of 0 adds nothing.
std::string WithReason(std::string_view text, int err) {
    std::string s(text);
    if (err != 0) s.append(": ").append(SysReason(err));
    return s;
}

bool IsRegularFile(const std::string& name) {
    struct stat st {};
    // stat follows links, so a link to a regular file also counts.
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives any of descriptors 0-2 that is closed a /dev/null descriptor, so that no file opened later
// receives one of those numbers and catches output meant for the console.
void PrepareProcess() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF proves the descriptor closed; any other result leaves it alone.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is the one that is closed.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    // Ignored, a write beyond the process's file size limit fails with EFBIG instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Only a name that is itself a symbolic link is resolved, to an absolute path; a broken link gives
// an empty string, and any other name comes back unchanged.
std::string ResolveLinks(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (!resolved) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// 0 when the name leads to something (following links); otherwise stat's errno, with ENOENT for an
// empty name.
int StatError(const std::string& name) {
    struct stat st {};
    if (name.empty()) return ENOENT;
    return ::stat(name.c_str(), &st) == 0 ? 0 : errno;
}

// Also compares the change time, so a change of mode, owner or links counts as a change here.
bool Unchanged(int fd, const struct stat& st) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_size == st.st_size &&
           now.st_mtim.tv_sec == st.st_mtim.tv_sec && now.st_mtim.tv_nsec == st.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == st.st_ctim.tv_sec && now.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
}

// Leaves out the change time, since renaming or linking the file, as the swap itself does, updates
// it.
bool NotWrittenSince(int fd, const struct stat& st) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_size == st.st_size &&
           now.st_mtim.tv_sec == st.st_mtim.tv_sec && now.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
}

bool CarryOverMetadata(Host& host, File& out, int originalfd, const struct stat& st,
                       std::string& note) {
    note.clear();
    File::MetadataReport meta;
    if (!out.TakeSpecialBitsAndAttributes(st, originalfd, meta)) return false;
    // Lines passed to tell go to both the log and the note; the others are only logged.
    auto tell = [&](const std::string& line) {
        host.logline(line);
        note += (note.empty() ? "" : "\r") + line;
    };
    if (!meta.ownerkept)
        tell("The file's owner or group could not be kept: the patched file belongs to the user "
             "who patched it.");
    if (meta.specialdropped)
        host.logline("The set-user-ID and set-group-ID bits were not kept, since the owner "
                     "changed.");
    if (meta.aclcopied) host.logline("The file's access control list was carried over.");
    if (meta.xattrsfailed > 0)
        host.logline("Some of the file's extended attributes could not be carried over.");
    // The new file is a different inode, so other hard-link names still lead to the old one.
    if (st.st_nlink > 1)
        tell("The file has " + std::to_string(st.st_nlink) +
             " names (hard links); only this name gets the patched file, its other names keep "
             "the old content.");
    return true;
}

std::string GeneratedNameAt(const std::string& folder, int n) {
    return JoinPath(folder, "generatedfile" + ZeroPad(n, 4) + ".tmp");
}

bool NameTaken(const std::string& name) {
    struct stat st {};
    // lstat counts a dangling link as taken, and any error other than ENOENT (such as EACCES)
    // counts as taken too, so no name is used that cannot be checked.
    return ::lstat(name.c_str(), &st) == 0 || errno != ENOENT;
}

// Checks only the last part of the name against the folder's file system limit, falling back to
// 255 when pathconf gives none.
bool NameTooLongFor(const std::string& name, std::size_t suffixlen) {
    const std::string folder = ExtractFilePath(name);
    long max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (max <= 0) max = 255;
    return ExtractFileName(name).size() + suffixlen > static_cast<std::size_t>(max);
}

// Makes renames in the folder durable. errno is kept across close so callers see fsync's error.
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

// For example, a umask of 027 gives 0640. The process-wide umask is briefly 022 between the two
// calls.
mode_t DefaultFileMode() {
    // umask can only be read by setting it; put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

// Discard first removes any earlier file, if it is still ours. The identity is recorded so that
// StillOurs can recognise this file later.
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

// The file has no name until NameAs links it, and disappears with its descriptor otherwise.
bool CreatedFile::CreateUnnamed(const std::string& folder) {
    Discard();
    if (!file_.Adopt(ops_.OpenUnnamed(folder.empty() ? "." : folder))) {
        errno_ = file_.Error();
        return false;
    }
    errno_ = 0;
    unnamed_ = true;
    file_.Identity(dev_, ino_);
    return true;
}

bool CreatedFile::NameAs(const std::string& name) {
    // A file that already has a name can only be "named" as that same name; anything else is
    // EINVAL.
    if (!unnamed_) return name == name_ || (errno_ = EINVAL, false);
    errno = 0;
    if (!ops_.LinkUnnamed(file_.fd(), name)) {
        // errno was cleared beforehand, so a failure that sets no error reports EIO.
        errno_ = errno ? errno : EIO;
        return false;
    }
    unnamed_ = false;
    name_ = name;
    errno_ = 0;
    return true;
}

bool CreatedFile::StillOurs() const {
    struct stat st {};
    if (unnamed_) return file_.IsOpen();
    // lstat means a link put under the name has a different inode and fails the check.
    return !name_.empty() && ::lstat(name_.c_str(), &st) == 0 && st.st_dev == dev_ &&
           st.st_ino == ino_;
}

bool CreatedFile::Discard() {
    file_.Close();
    // An unnamed file goes with its last descriptor.
    unnamed_ = false;
    if (name_.empty()) return true;
    const bool ours = StillOurs();
    // A file someone else put under the name in the meantime is left alone. The result is false
    // when a name was set but not removed.
    const bool removed = ours && ops_.Remove(name_);
    name_.clear();
    return removed;
}

bool FileOps::Rename(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(SYS_renameat2) && defined(RENAME_NOREPLACE)
    // The rename fails with EEXIST rather than overwrite the target. Only EINVAL and ENOSYS,
    // meaning the flag or the call is unsupported, lead on to the link fallback.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing
    // target, which gives the same guarantee.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    // If the old name cannot be dropped, the new link is removed, so the file keeps only its first
    // name.
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

bool FileOps::Remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool FileOps::Replace(const std::string& from, const std::string& to) {
    // Overwrites an existing target in one step.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool FileOps::Exchange(const std::string& a, const std::string& b) {
#if defined(__linux__) && defined(SYS_renameat2) && defined(RENAME_EXCHANGE)
    // Swaps the two names in one step; both must exist.
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) ==
           0;
#else
    (void)a;
    (void)b;
    errno = ENOSYS;
    return false;
#endif
}

bool FileOps::Link(const std::string& from, const std::string& to) {
    return ::link(from.c_str(), to.c_str()) == 0;
}

// O_TMPFILE is opened without O_EXCL, so LinkUnnamed can give it a name later.
int FileOps::OpenUnnamed(const std::string& folder) {
#if defined(O_TMPFILE)
    int fd;
    do {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

bool FileOps::LinkUnnamed(int fd, const std::string& to) {
#if defined(__linux__)
    // AT_EMPTY_PATH needs a privilege most users lack; the descriptor's
    // entry under /proc does the same for anyone.
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
    // An existing target would make the /proc route fail the same way.
    if (errno == EEXIST) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
#else
    (void)fd;
    (void)to;
    errno = ENOSYS;
    return false;
#endif
}

// One shared instance, created on first use.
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

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool NamedFileIs(const std::string& name, const struct stat& verified) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && SameFile(st, verified);
}

bool Unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
}

// The last way: original aside first, then the new file into its name.
SwapOutcome SwapByRenames(Host& host, const std::string& original, const std::string& newfile,
                          const std::string& backup, const struct stat& verified, int lockedfd) {
    SwapOutcome result;
    errno = 0;
    if (!host.Files().Rename(original, backup)) {
        result.kind = SwapOutcome::NotMoved;
        result.err = errno;
        return result;
    }
    // Written just before it moved aside: back under its name.
    if (!NotWrittenSince(lockedfd, verified)) {
        // The no-replace rename fails when something took the original's name in the meantime; the
        // original then stays as the backup.
        if (host.Files().Rename(backup, original)) {
            result.kind = SwapOutcome::Changed;
        } else {
            result.kind = SwapOutcome::BackupKept;
            result.backup = backup;
        }
        return result;
    }
    host.logline("Renamed old file to: " + backup);
    errno = 0;
    if (host.Files().Rename(newfile, original)) {
        // kind keeps its constructed value here.
        result.backup = backup;
        return result;
    }
    result.err = errno;
    if (host.Files().Rename(backup, original)) {
        host.logline("Renamed the backup back to: " + original);
        result.kind = SwapOutcome::PutBack;
    } else {
        result.kind = SwapOutcome::BackupKept;
        result.backup = backup;
    }
    return result;
}

SwapOutcome Swap(Host& host, const std::string& original, const std::string& newfile,
                 const struct stat& verified, int lockedfd) {
    // Tries three ways in turn: an atomic exchange of names, then a second hard link followed by
    // an overwriting rename, then plain renames. Only the last leaves a moment with no file under
    // the original's name.
    SwapOutcome result;
    if (!NotWrittenSince(lockedfd, verified)) {
        result.kind = SwapOutcome::Changed;
        return result;
    }
    FileOps& ops = host.Files();
    const std::string backup = UniqueFileName(original, "_patchbakup", 4, false);
    errno = 0;
    if (ops.Exchange(newfile, original)) {
        // newfile now names what the name held: it must be the file that
        // was checked, or someone replaced it meanwhile.
        // The check before the exchange leaves a moment in which a writer
        // that ignores the lock can still reach the file through its name;
        // from the exchange on the name leads to the new file, so a second
        // look at the locked file closes that moment. What it finds written
        // is put back under the name, where its writer expects it.
        if (!NamedFileIs(newfile, verified) || !NotWrittenSince(lockedfd, verified)) {
            // A failed swap back leaves the original under the new file's name, which is reported
            // as the backup.
            result.kind = ops.Exchange(newfile, original) ? SwapOutcome::Changed
                                                          : SwapOutcome::BackupKept;
            if (result.kind == SwapOutcome::BackupKept) result.backup = newfile;
            return result;
        }
        errno = 0;
        std::string kept = backup;
        bool moved = ops.Rename(newfile, kept);
        // Someone took the backup name in between: the next free one.
        for (int tries = 0; !moved && errno == EEXIST && tries < 100; ++tries) {
            kept = UniqueFileName(original, "_patchbakup", 4, false);
            errno = 0;
            moved = ops.Rename(newfile, kept);
        }
        // Where it cannot move, the original stays under the new file's
        // former name, which is then its backup.
        result.backup = moved ? kept : newfile;
        host.logline("Renamed old file to: " + result.backup);
        return result;
    }
    // An exchange that is supported but failed has renamed nothing.
    if (!Unsupported(errno)) {
        result.kind = SwapOutcome::NotMoved;
        result.err = errno;
        return result;
    }
    // From here no step is atomic, so the name is checked once more to make sure it still leads to
    // the checked file.
    if (!NamedFileIs(original, verified)) {
        result.kind = SwapOutcome::Changed;
        return result;
    }
    errno = 0;
    // The second name keeps the original reachable while the next step overwrites its first name.
    if (ops.Link(original, backup)) {
        errno = 0;
        if (ops.Replace(newfile, original)) {
            // Written in the moment before the name moved on: the original
            // takes its name back from its second one.
            if (!NotWrittenSince(lockedfd, verified)) {
                if (ops.Replace(backup, original)) {
                    result.kind = SwapOutcome::Changed;
                } else {
                    result.kind = SwapOutcome::BackupKept;
                    result.backup = backup;
                }
                return result;
            }
            host.logline("Renamed old file to: " + backup);
            result.backup = backup;
            return result;
        }
        // The original's name is untouched, so only the extra link is dropped.
        result.kind = SwapOutcome::NotMoved;
        result.err = errno;
        ops.Remove(backup);
        return result;
    }
    const int err = errno;
    // These errors would stop the renames as well; any other link failure falls back to renames.
    if (err == EEXIST || err == ENOSPC || err == EDQUOT || err == EACCES || err == EROFS) {
        result.kind = SwapOutcome::NotMoved;
        result.err = err;
        return result;
    }
    return SwapByRenames(host, original, newfile, backup, verified, lockedfd);
}

}  // namespace

SwapOutcome SwapIntoPlace(Host& host, const std::string& original, const std::string& newfile,
                          const struct stat& verified, int lockedfd) {
    SwapOutcome result = Swap(host, original, newfile, verified, lockedfd);
    // Runs whatever the outcome, since any of the renames above may need to be made durable; a
    // failed sync is not reported.
    SyncFolder(ExtractFilePath(original));
    return result;
}

}  // namespace vfp
