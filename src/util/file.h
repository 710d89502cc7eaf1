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
    // Takes over an open descriptor (false, with errno kept, for -1).
    bool Adopt(int fd);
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
    // (others keep this process's), then st's permission bits and the
    // sticky bit. Set-user-ID and set-group-ID wait for TakeSpecialBits:
    // a file is never set-ID while it is still being written.
    bool TakeOwnerAndMode(const struct stat& st);
    // What TakeOwnerAndMode could not do, for the log and the message.
    struct MetadataReport {
        bool ownerkept = true;   // owner and group are st's
        bool specialdropped = false;  // st had set-ID bits that were not kept
        bool aclcopied = false;  // st's file had a POSIX ACL, now carried over
        int xattrsfailed = 0;    // user.* attributes that could not be copied
    };
    // Once written: the set-ID bits of st where owner and group were kept
    // (as a preserving copy keeps them), dropped otherwise; and the POSIX
    // ACL and user.* extended attributes of the open file from, so that
    // the new file grants exactly what the old one did. security.*
    // attributes (file capabilities, labels) are not carried over.
    bool TakeSpecialBitsAndAttributes(const struct stat& st, int from, MetadataReport& report);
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

// Writes a file front to back. With holes on (the original was sparse),
// blocks of zeros are skipped instead of written, so a sparse file stays
// sparse; Finish then gives the file its full length.
class FileWriter {
public:
    FileWriter(File& f, bool holes) : f_(f), holes_(holes) {}
    bool Write(const void* p, std::size_t n);
    bool Finish();
    // Bytes handed to the file so far (a part block may still wait).
    std::int64_t Written() const { return pos_; }
    int Error() const { return f_.Error(); }
    // Holes are made in blocks of this size: larger than any file system's
    // block, so a skipped block is a hole on all of them.
    static constexpr std::size_t kHoleBlock = 64 << 10;

private:
    bool PutBlock(const char* p, std::size_t n);
    File& f_;
    const bool holes_;
    std::int64_t pos_ = 0;
    std::string pending_;
};
// A file whose blocks on the disk hold less than its length has holes.
bool IsSparse(const struct stat& st);

// The system's text for any errno value ("No space left on device"); safe
// on any thread.
std::string ErrorText(int err);
// The same, but empty when there is no error (err 0).
std::string SysReason(int err);
// text followed by the system's reason, when there is one: "text: reason".
std::string WithReason(std::string_view text, int err);

// True for a regular file (links followed).
bool IsRegularFile(const std::string& name);
// Run first in main: any of descriptors 0-2 that is closed is opened on
// /dev/null, so that no file the program opens later becomes a standard
// stream and receives log text; SIGXFSZ is ignored, so a write past the
// file-size limit fails with EFBIG ("File too large") and the run cleans
// up instead of dying.
void PrepareProcess();
// The file a name finally leads to, symbolic links followed (a chain
// included) and resolved once; the name itself when it is no link. Empty
// with errno set when a link leads nowhere.
std::string ResolveLinks(const std::string& name);
// The errno of a name that cannot be looked at (stat): 0 when it can,
// ENOENT when nothing has that name, ENAMETOOLONG, EACCES, ELOOP...
int StatError(const std::string& name);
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
    // Swaps two names in one step (errno EINVAL or ENOSYS where the file
    // system or kernel cannot).
    virtual bool Exchange(const std::string& a, const std::string& b);
    // A second name for a file (never replaces an existing name).
    virtual bool Link(const std::string& from, const std::string& to);
    // An unnamed file in folder, open for reading and writing (mode 0600);
    // -1 with errno set where the file system has none (the caller then
    // uses a name of its own).
    virtual int OpenUnnamed(const std::string& folder);
    // Gives the unnamed file fd the name to (never replacing one).
    virtual bool LinkUnnamed(int fd, const std::string& to);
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
    // An unnamed file in folder where the file system has them, so that a
    // run killed at any moment leaves nothing behind; elsewhere the first
    // free name of nameat, as CreateFirstFree.
    template <class NameAt>
    bool CreateInFolder(const std::string& folder, NameAt nameat) {
        if (CreateUnnamed(folder)) return true;
        return CreateFirstFree(nameat);
    }
    bool CreateUnnamed(const std::string& folder);
    // The file has no name yet (CreateUnnamed).
    bool unnamed() const { return unnamed_; }
    // Gives an unnamed file a name: the first free one of nameat; a named
    // file keeps its own. From then on it is a created file like any other
    // (removed on the way out unless kept).
    template <class NameAt>
    bool NameFirstFree(NameAt nameat) {
        if (!unnamed_) return true;
        for (int n = 0; n < kMaxNameCounter; ++n) {
            if (NameAs(nameat(n))) return true;
            if (errno_ != EEXIST) return false;
        }
        return false;
    }
    // Gives an unnamed file exactly this name (EEXIST when it is taken).
    bool NameAs(const std::string& name);
    File& file() { return file_; }
    const std::string& name() const { return name_; }
    bool created() const { return !name_.empty() || unnamed_; }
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
    bool unnamed_ = false;
};

// A short name of the program's own for a file it is making in folder:
// "generatedfile0000.tmp" and on. Short, so that it never makes a long
// but legal name unusable.
std::string GeneratedNameAt(const std::string& folder, int n);

// The real file system.
FileOps& RealFileOps();

// Puts a verified new file in place of the original and keeps the
// original under its first free numbered backup name ("_patchbakup_0000").
// verified is the fstat of the original as the run checked and locked it:
// what is moved aside must be that file, or the swap is undone.
//
// The name never goes missing, not even for a moment: the new file and the
// original exchange names in one step (renameat2 RENAME_EXCHANGE), the file
// that came out is checked to be the verified one, not written to since it
// was checked (a writer that ignores the lock may have reached it through
// the name until the exchange), and then moves to the backup name; either
// failing check undoes the exchange (Changed). Where the file system cannot exchange, the original gets
// its backup name as a second (hard) link and the new file is renamed over
// the name in one step. Only where neither works does the original move
// to its backup name before the new file takes the name; if that second
// rename fails the original is renamed back. Every call goes through
// host.Files(), nothing replaces an existing name but the final rename
// over the original, and the folder is flushed after. Logs "Renamed old
// file to:" and "Renamed the backup back to:".
struct SwapOutcome {
    enum Kind {
        Swapped,     // the new file has the name; the original is the backup
        NotMoved,    // the original could not be moved: nothing changed
        PutBack,     // the new file could not take the name; the original has it again
        BackupKept,  // neither: the original is still under the backup name
        Changed,     // the name no longer led to the verified file: nothing changed
    } kind = Swapped;
    std::string backup;  // the backup name (Swapped and BackupKept)
    int err = 0;         // errno of the call that failed
};
// lockedfd is the original's open, locked descriptor: a file written to
// since verified was taken (by a writer that ignores the lock) is Changed
// before anything moves.
SwapOutcome SwapIntoPlace(Host& host, const std::string& original, const std::string& newfile,
                          const struct stat& verified, int lockedfd);
// The message of a SwapOutcome::Changed.
inline constexpr char kChangedMeanwhile[] =
    "The file was changed by another program while it was being patched.";
// True when the open file fd still looks as it did in st (size, change
// and modification times): nobody wrote to it since.
bool Unchanged(int fd, const struct stat& st);
// The same for a file that has been renamed or linked since st (which
// changes its change time): its size and modification time are as in st.
bool NotWrittenSince(int fd, const struct stat& st);
// The last of what a finished new file takes over from the original
// (File::TakeSpecialBitsAndAttributes from the open original originalfd,
// whose fstat is st), with a log line for each thing it could not keep.
// note gets what the user should read beside the success (the owner not
// kept, other hard links keeping the old content; lines joined by "\r").
// False, with out's error set, when a system call failed.
bool CarryOverMetadata(Host& host, File& out, int originalfd, const struct stat& st,
                       std::string& note);

}  // namespace vfp
