// A small, explicit file layer over POSIX descriptors.
//
// Contract: Read() loops over short reads and returns fewer bytes than asked
// only at end of file; WriteAll() writes every byte or reports failure. No
// call buffers behind the caller's back: streaming code reads and writes in
// large blocks of its own (see kIoBlock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>

namespace vfp {

class Host;

// Block size for streaming passes: large enough to amortise system calls,
// small enough to stay in the L2/L3 caches.
inline constexpr std::size_t kIoBlock = 1 << 20;

class File {
public:
    enum class Mode {
        Read,       // existing file, read only
        ReadWrite,  // existing file, read and write (not truncated)
        Append,     // existing file, never through a link; every write goes
                    // to its end
        CreateNew,  // a new file, mode 0600; fails (EEXIST) when the name is
                    // taken by anything, a link included: nothing is ever
                    // written through a name someone else prepared
    };

    // The writing modes on an existing file refuse one that has no write
    // permission bit (errno EACCES), whoever runs the program: root may
    // write to any file, but the user marked this one read-only.
    //
    // Only regular files are opened (after following links): a device, a
    // FIFO or a socket is refused with EINVAL before a byte moves, and
    // opening never blocks on a FIFO. A folder is refused with EISDIR.

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open(const std::string& path, Mode mode);
    bool IsOpen() const { return fd_ >= 0; }
    // Bytes read; 0 at end of file; -1 on error.
    std::int64_t Read(void* buf, std::size_t n);
    // True when exactly n bytes were read.
    bool ReadExact(void* buf, std::size_t n);
    bool WriteAll(const void* buf, std::size_t n);
    bool Seek(std::int64_t pos);
    std::int64_t Tell() const;  // -1 on error
    std::int64_t Size() const;  // -1 on error
    bool Truncate(std::int64_t size);
    // Hints the kernel that the file is read front to back.
    void AdviseSequential();
    // Flushes the file's data to the disk.
    bool Sync();
    // Starts writing [offset, offset + n) back to the disk without waiting,
    // so that a later Sync finds little left to do (Linux; elsewhere a no-op).
    void StartWriteback(std::int64_t offset, std::int64_t n);
    // An advisory lock on the file (flock: held by this open file until it
    // is closed). Never waits: false with EWOULDBLOCK when another run
    // holds it.
    bool TryLock(bool exclusive);
    // Gives the file the owner and group of st where the process may
    // (others keep this process's), then st's permission bits. Special
    // bits (set-user-ID and the like) are not carried over.
    bool TakeOwnerAndMode(const struct stat& st);
    // The file's device and inode; false when closed.
    bool Identity(dev_t& dev, ino_t& ino) const;
    // A failing close is a failed write: data may not have reached the disk.
    bool Close();
    int fd() const { return fd_; }
    // errno of the last call that failed on a system call; 0 when the last
    // failure was a short read at the end of the file.
    int Error() const { return err_; }

private:
    bool Failed(int err);
    int fd_ = -1;
    int err_ = 0;
};

// The system's text for any errno value ("No space left on device"); safe
// on any thread.
std::string ErrorText(int err);
// The same, but empty when there is no error (err 0).
std::string SysReason(int err);
// text followed by the system's reason, when there is one: "text: reason".
std::string WithReason(std::string_view text, int err);

// True for a regular file (links followed).
bool IsRegularFile(const std::string& name);
// True when an entry of any kind has the name (a link to nothing included).
bool NameTaken(const std::string& name);
// True when name with suffix appended no longer fits in one name of its
// folder (the file system's limit, usually 255 bytes).
bool NameTooLongFor(const std::string& name, std::size_t suffixlen);
// Flushes a folder's entries (renames, new names) to the disk.
bool SyncFolder(const std::string& folder);
// The permission bits new files get from this process's umask.
mode_t DefaultFileMode();

// Every file-creating name below is tried with counters until one is free.
inline constexpr int kMaxNameCounter = 10000;

// File-system calls that operations route through the host, so tests can
// make them fail (root ignores permission bits, so they cannot otherwise).
class FileOps {
public:
    virtual ~FileOps() = default;
    // Renames without ever replacing an existing target.
    virtual bool Rename(const std::string& from, const std::string& to);
    virtual bool Remove(const std::string& path);
    // Renames over an existing target in one step (a link there is
    // replaced, never followed).
    virtual bool Replace(const std::string& from, const std::string& to);
};

// A file this run created with File::Mode::CreateNew. Unless Keep() is
// called it is removed again when the object goes, on every way out: the
// name only, and only while the name still leads to the file that was
// created (someone else's file that took the name is left alone).
class CreatedFile {
public:
    explicit CreatedFile(FileOps& ops) : ops_(ops) {}
    ~CreatedFile() { Discard(); }
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;

    // Creates name exclusively; false (errno set) when it is taken.
    bool Create(const std::string& name);
    // Tries nameat(0), nameat(1), ... until a free name is created. false
    // when none is (the last errno kept).
    template <class NameAt>
    bool CreateFirstFree(NameAt nameat) {
        for (int n = 0; n < kMaxNameCounter; ++n) {
            if (Create(nameat(n))) return true;
            if (errno_ != EEXIST) return false;
        }
        return false;
    }
    File& file() { return file_; }
    const std::string& name() const { return name_; }
    bool created() const { return !name_.empty(); }
    int Error() const { return errno_; }
    // The created file now has a life of its own (renamed or handed over).
    void Keep() { name_.clear(); }
    // Closes and removes it; true when it was removed (or never made).
    bool Discard();
    // True while name() still leads to the file that was created.
    bool StillOurs() const;

private:
    FileOps& ops_;
    File file_;
    std::string name_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    int errno_ = 0;
};

// The real file system.
FileOps& RealFileOps();

// Puts a verified new file in place of the original: the original moves to
// its first free numbered backup name ("_patchbakup_0000"), then the new
// file takes its name. Renames go through host.Files() and never replace an
// existing name. When the second rename fails the original is renamed back,
// so the file is never left without its name. Logs "Renamed old file to:"
// and "Renamed the backup back to:"; the folder is flushed after any rename.
struct SwapOutcome {
    enum Kind {
        Swapped,     // the new file has the name; the original is the backup
        NotMoved,    // the original could not be moved: nothing changed
        PutBack,     // the new file could not take the name; the original has it again
        BackupKept,  // neither: the original is still under the backup name
    } kind = Swapped;
    std::string backup;  // the backup name (Swapped and BackupKept)
    int err = 0;         // errno of the rename that failed
};
SwapOutcome SwapIntoPlace(Host& host, const std::string& original, const std::string& newfile);

}  // namespace vfp
