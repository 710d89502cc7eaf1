#include "applypatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <future>
#include <mutex>
#include <system_error>
#include <memory>
#include <string_view>
#include <utility>

#include "digest.h"
#include "file.h"
#include "format2.h"
#include "helpers.h"
#include "host.h"
#include "patchformat.h"
#include "patchutil.h"

namespace vfp {

using patchutil::Dec;

namespace {

constexpr std::int64_t kWritebackEvery = 8 << 20;

// Up to n bytes at offset, short only at the end of the file; -1 on error.
std::int64_t PreadSome(int fd, char* buf, std::size_t n, std::int64_t offset) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, buf + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(got);
}

// The digest of an open file read from its start with pread, so the
// caller's position and lock stay as they are; err gets the errno of a
// failed read (empty digest).
// cancel, when given, ends it early (empty digest, err 0); done, when
// given, follows the bytes digested.
std::string DigestOfOpenFile(int fd, int& err, const std::atomic<bool>* cancel = nullptr,
                             std::atomic<std::int64_t>* done = nullptr) {
    err = 0;
    Md5 md5;
    std::unique_ptr<char[]> buf(new char[kDigestBlock]);
    for (std::int64_t at = 0;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return {};
        if (done) done->store(at, std::memory_order_relaxed);
        const std::int64_t got = PreadSome(fd, buf.get(), kDigestBlock, at);
        if (got < 0) {
            err = errno;
            return {};
        }
        if (got == 0) return md5.Final();
        md5.Update(buf.get(), static_cast<std::size_t>(got));
        at += got;
    }
}

// Where the rebuilt bytes go: a file being written, or (a test) only a
// digest. Blocks of zeros in a sparse original's output are left as holes.
class Output {
public:
    virtual ~Output() = default;
    virtual bool Write(const char* p, std::size_t n) = 0;
    // Writing is over: the file gets its full length (a trailing hole).
    virtual bool Finish() { return true; }
    virtual int Error() const { return 0; }
};

class DigestOutput : public Output {
public:
    bool Write(const char* p, std::size_t n) override {
        md5_.Update(p, n);
        size_ += static_cast<std::int64_t>(n);
        return true;
    }
    std::string Final() { return md5_.Final(); }
    std::int64_t Size() const { return size_; }

private:
    Md5 md5_;
    std::int64_t size_ = 0;
};

class FileOutput : public Output {
public:
    FileOutput(File& f, bool sparse) : w_(f, sparse) {}
    bool Write(const char* p, std::size_t n) override { return w_.Write(p, n); }
    bool Finish() override { return w_.Finish(); }
    int Error() const override { return w_.Error(); }

private:
    FileWriter w_;
};

// Digests the output file while it is being written, reading it back from
// disk through a handle of its own just behind the writer: the bytes below
// the writer's mark are written and never change again, and once the writer
// is done the rest is read to the end of the file. The digest is therefore
// that of the file as it stands after the writer closed it, exactly what a
// pass over the finished file gives, but it runs on a second thread beside
// the rebuilding instead of after it. It never touches the host.
class OutputDigest {
public:
    // fd: the output, read with pread (its own position, no name needed).
    explicit OutputDigest(int fd) : fd_(fd) {}

    // Writer side: bytes [0, n) of the file are written.
    void Written(std::int64_t n) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            written_ = n;
        }
        wake_.notify_one();
    }
    // Writer side: nothing more is written; digest up to the end of the file.
    void Finish() { Signal(finished_); }
    // The digest will not be needed; stop as soon as possible.
    void Abandon() { Signal(abandoned_); }
    // Bytes digested so far, for progress reports.
    std::int64_t Digested() const { return digested_.load(std::memory_order_relaxed); }

    // The digest, or empty when the file cannot be opened or read (or the
    // digest was abandoned).
    std::string Run() {
        if (fd_ < 0) return {};
        Md5 md5;
        std::unique_ptr<char[]> buf(new char[kDigestBlock]);
        std::int64_t done = 0;
        bool toend = false;  // read to the end of the file, whatever the mark
        for (;;) {
            std::int64_t limit = 0;
            if (!toend) {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return written_ > done || finished_ || abandoned_; });
                if (abandoned_) return {};
                toend = finished_;
                limit = written_;
            }
            while (toend || done < limit) {
                if (abandoned_.load(std::memory_order_relaxed)) return {};
                const std::size_t want =
                    toend ? kDigestBlock
                          : static_cast<std::size_t>(
                                std::min<std::int64_t>(limit - done, kDigestBlock));
                const std::int64_t got = PreadSome(fd_, buf.get(), want, done);
                if (got < 0) return {};
                if (got == 0) {
                    if (toend) return md5.Final();
                    // Shorter than the mark (cut by someone else): what is
                    // there once the writer is done decides.
                    break;
                }
                md5.Update(buf.get(), static_cast<std::size_t>(got));
                done += got;
                digested_.store(done, std::memory_order_relaxed);
            }
            if (!toend && done < limit) {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return finished_ || abandoned_; });
                if (abandoned_) return {};
                toend = true;
            }
        }
    }

private:
    void Signal(std::atomic<bool>& flag) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            flag = true;
        }
        wake_.notify_one();
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::int64_t written_ = 0;  // guarded by mutex_
    std::atomic<bool> finished_{false};
    std::atomic<bool> abandoned_{false};
    std::atomic<std::int64_t> digested_{0};
};

// The rebuilding pass: walks the original once, front to back, and writes
// the output as the records say. Every length from the patch is checked
// against what is left of the patch or the original before it drives a
// read or a write, so a damaged record ends the pass instead of running
// away; the caller's size and digest checks then reject the output.
class Rebuilder {
public:
    Rebuilder(Host& host, PatchReader& patch, File& target, std::int64_t targetsize, Output& out,
              std::int64_t newsize, OutputDigest* follower)
        : host_(host), patch_(patch), target_(target), targetsize_(targetsize), out_(out),
          newsize_(newsize), follower_(follower), buf_(new std::uint8_t[kIoBlock]) {}

    // The failure line of the pass, if any. The pass runs before the
    // checks that precede it in the log, so the caller logs it in its place.
    const std::string& Failure() const { return failure_; }

    // Format 2 (format2.h): the body is rebuilt by its own reader, through
    // the same buffered output.
    void SetFormat2(const THeaderRec& header, const format2::Preamble& pre) {
        header2_ = &header;
        pre2_ = &pre;
    }
    void RunFormat2() {
        const format2::RebuildOutcome r = format2::Rebuild(
            host_, patch_.file(), *header2_, *pre2_, target_, targetsize_,
            [this](const char* p, std::size_t n) { return Put(p, n); });
        stopped_ = r.stopped;
        if (r.sinkfailed) FailWrite("Failed writing to new file ***");
        else if (!r.failure.empty()) failure_ = r.failure;
        if (!Flush() && failure_.empty()) FailWrite("Failed writing to new file ***");
        if (!out_.Finish() && failure_.empty()) FailWrite("Failed writing to new file ***");
    }
    // Bytes into the output buffer, flushed whenever it is full; false when
    // a flush failed.
    bool Put(const char* p, std::size_t n) {
        while (n > 0) {
            if (fill_ == kIoBlock && !Flush()) return false;
            const std::size_t take = std::min(n, kIoBlock - fill_);
            std::memcpy(buf_.get() + fill_, p, take);
            fill_ += take;
            written_ += static_cast<std::int64_t>(take);
            p += take;
            n -= take;
        }
        return true;
    }

    void Run() {
        if (pre2_) return RunFormat2();
        TDiffRec rec;
        bool ok = true;
        while (ok && patch_.ReadRecord(rec)) {
            if (host_.StopRequested()) {
                stopped_ = true;
                break;
            }
            if (!rec.KnownKind()) continue;
            if (!rec.FieldsValid()) break;
            switch (rec.reckind) {
            case rkCopy: ok = Copy(rec); break;
            case rkDelete: ok = SkipOriginal(rec.runlen, "Failed reading from original file. (2) ***"); break;
            case rkInsert: ok = Insert(rec); break;
            case rkReplace:
                ok = Insert(rec) &&
                     SkipOriginal(rec.runlen, "Failed reading from original file. (3) ***");
                break;
            }
            if (throttle_.Due(written_)) host_.Progress("Writing new file", written_, newsize_);
        }
        // What is buffered is written whatever ended the loop: the checks
        // that follow judge the output as it is.
        if (!Flush() && ok) FailWrite(pendingfailure_);
        if (!out_.Finish() && failure_.empty()) FailWrite(pendingfailure_);
    }
    bool Stopped() const { return stopped_; }
    // Written back to the disk as it goes, so that the flush before the
    // swap finds little left to do.
    void OnWriteback(std::function<void(std::int64_t, std::int64_t)> f) { writeback_ = std::move(f); }
    // errno of a failed write of the output, 0 when none failed.
    int WriteError() const { return writeerror_; }

private:
    // The line, with the system's reason before its " ***" when a system
    // call failed (a patch or original that simply ends early has none).
    void Fail(const char* line, int err) {
        failure_ = line;
        if (err == 0) return;
        const std::size_t stars = failure_.rfind(" ***");
        failure_.insert(stars == std::string::npos ? failure_.size() : stars, ": " + SysReason(err));
    }
    void FailWrite(const char* line) {
        if (overrun_) return;  // not a write that failed
        writeerror_ = out_.Error();
        Fail(line, writeerror_);
    }

    // Output goes through buf_, so that the many short runs of a patch with
    // many changes cost one write per MiB rather than one per record. A
    // failed flush is reported as a failure of the record being written.
    bool Flush() {
        if (fill_ == 0) return true;
        // Never more on the disk than the size the patch states, for which
        // the room was checked: a damaged patch ends here instead.
        if (static_cast<std::int64_t>(fill_) > newsize_ - flushed_) {
            overrun_ = true;
            if (failure_.empty())
                failure_ =
                    "Patch data is damaged: the records make more than the new file's size ***";
            fill_ = 0;
            return false;
        }
        const bool ok = out_.Write(reinterpret_cast<const char*>(buf_.get()), fill_);
        flushed_ += static_cast<std::int64_t>(fill_);
        if (ok && flushed_ - handedback_ >= kWritebackEvery) {
            writeback_(handedback_, flushed_ - handedback_);
            handedback_ = flushed_;
        }
        fill_ = 0;
        if (ok && follower_) follower_->Written(flushed_);
        return ok;
    }

    bool Copy(const TDiffRec& rec) {
        // A copy that claims more than the original holds is ignored.
        if (rec.oldindex > targetsize_ || rec.runlen > targetsize_) return true;
        pendingfailure_ = "Failed writing to new file (1) ***";
        std::int64_t left = rec.runlen;
        while (left > 0) {
            if (fill_ == kIoBlock) {
                if (!Flush()) {
                    FailWrite(pendingfailure_);
                    return false;
                }
                if (StopNow()) return false;
            }
            // From the block of the original in memory into the output buffer.
            if (!HaveOriginalAt(targetpos_)) {
                Fail("Failed reading from original file. (1) ***", target_.Error());
                return false;
            }
            const std::int64_t inblock = tbegin_ + tlen_ - targetpos_;
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::int64_t>({left, static_cast<std::int64_t>(kIoBlock - fill_), inblock}));
            std::memcpy(buf_.get() + fill_, tbuf_.get() + (targetpos_ - tbegin_), want);
            fill_ += want;
            targetpos_ += static_cast<std::int64_t>(want);
            written_ += static_cast<std::int64_t>(want);
            left -= static_cast<std::int64_t>(want);
        }
        return true;
    }

    // Inside a long record as between records: progress, and a stop acts
    // within a block.
    bool StopNow() {
        if (inner_.Due(written_)) host_.Progress("Writing new file", written_, newsize_);
        if (host_.StopRequested()) stopped_ = true;
        return stopped_;
    }

    // A skip only moves the position: the next copy reads from there, out
    // of the block in memory when it holds it.
    bool SkipOriginal(std::int64_t n, const char* failure) {
        if (n > targetsize_ - targetpos_) {
            Fail(failure, 0);
            return false;
        }
        targetpos_ += n;
        return true;
    }

    // The original is read in blocks of kIoBlock, so that the many short
    // copies and skips of a patch cost one read per MiB, not a system call
    // each. False when nothing can be read at pos (its end, or an error).
    bool HaveOriginalAt(std::int64_t pos) {
        if (pos >= tbegin_ && pos < tbegin_ + tlen_) return true;
        if (!tbuf_) tbuf_.reset(new std::uint8_t[kIoBlock]);
        if (pos != fileoff_ && !target_.Seek(pos)) return false;
        const std::int64_t got = target_.Read(tbuf_.get(), kIoBlock);
        tbegin_ = pos;
        tlen_ = got > 0 ? got : 0;
        fileoff_ = pos + tlen_;
        return tlen_ > 0;
    }

    bool Insert(const TDiffRec& rec) {
        pendingfailure_ = "Failed writing to new file.(2) ***";
        bool writefailed = false;
        bool ok = patch_.ReadData(rec.runlen, [&](const std::uint8_t* p, std::size_t n) {
            writefailed = !Put(reinterpret_cast<const char*>(p), n);
            return !writefailed && !StopNow();
        });
        if (ok) return true;
        if (stopped_) return false;
        if (writefailed)
            FailWrite(pendingfailure_);
        else
            Fail("Failed reading from patch file. (1) ***", patch_.file().Error());
        return false;
    }

    Host& host_;
    PatchReader& patch_;
    File& target_;
    std::int64_t targetsize_;
    std::int64_t targetpos_ = 0;
    Output& out_;
    std::int64_t newsize_;
    std::int64_t written_ = 0;
    OutputDigest* follower_;  // may be null
    std::int64_t flushed_ = 0;
    std::int64_t handedback_ = 0;  // bytes whose writeback has been started
    std::function<void(std::int64_t, std::int64_t)> writeback_ = [](std::int64_t, std::int64_t) {};
    std::unique_ptr<std::uint8_t[]> buf_;  // output not yet written, kIoBlock bytes
    std::unique_ptr<std::uint8_t[]> tbuf_;  // a block of the original
    std::int64_t tbegin_ = 0;               // its offset in the original
    std::int64_t tlen_ = 0;                 // its length
    std::int64_t fileoff_ = 0;              // the original's read position
    std::size_t fill_ = 0;
    const char* pendingfailure_ = "Failed writing to new file (1) ***";
    std::string failure_;
    int writeerror_ = 0;
    bool stopped_ = false;
    bool overrun_ = false;  // the records made more than newsize_
    patchutil::ProgressThrottle throttle_;
    patchutil::ProgressThrottle inner_{4 << 20};
    const THeaderRec* header2_ = nullptr;      // format 2 only
    const format2::Preamble* pre2_ = nullptr;  // format 2 only
};

// A file name's digest equals a stored one; an empty digest matches nothing.
bool DigestMatches(const std::string& digest, std::string_view stored) {
    return !digest.empty() && digest == stored;
}



// Whatever ends the apply, the output's digest thread is told and waited for
// before the file and the state it reads go away.
struct FollowerGuard {
    OutputDigest& follower;
    std::future<std::string>& future;
    ~FollowerGuard() {
        if (!future.valid()) return;
        follower.Abandon();
        future.wait();
    }
};

const char* const kStopped = "Stopped. The file was not changed.";

// Waits for a digest running on a thread of its own, reporting progress
// and looking for a stop every 50 ms. False when a stop was asked for: the
// digest is then told to end and awaited.
bool AwaitDigest(Host& host, std::future<std::string>& f, std::string_view phase,
                 const std::atomic<std::int64_t>& done, std::int64_t total,
                 std::atomic<bool>& cancel) {
    for (;;) {
        const auto state = f.wait_for(std::chrono::milliseconds(50));
        if (state != std::future_status::timeout) break;  // ready, or runs here when asked
        host.Progress(phase, done.load(std::memory_order_relaxed), total);
        if (host.StopRequested()) {
            cancel = true;
            f.wait();
            return false;
        }
    }
    return !host.StopRequested();
}

// Bytes the process may still write in folder; -1 when unknown.
std::int64_t FreeSpace(const std::string& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0) return -1;
    // Root may use the blocks kept back for it.
    const auto blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    const unsigned long long bytes = static_cast<unsigned long long>(blocks) * vfs.f_frsize;
    return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                              : static_cast<std::int64_t>(bytes);
}

// A name that cannot be looked at: "not found" only when nothing has it,
// otherwise what the system says (name too long, no permission, a loop of
// links, too many open files).
void ReportMissing(Host& host, const std::string& name, int err, const char* notfound,
                   const char* other) {
    if (err == ENOENT || err == ENOTDIR)
        host.ShowMessage(notfound, name);
    else
        host.ShowMessage(other, name + "\r" + SysReason(err));
}

bool Apply(Host& host, const std::string& targetname, const std::string& patchfname,
           std::string& backupfname, std::string& producedfname, bool testonly,
           const std::function<std::string()>& targetdigestof, ApplyReport& report,
           const ApplyTo* to) {
    // The result goes to a new file of its own: the file is only read.
    const bool elsewhere = !testonly && to != nullptr && !to->output.empty();
    const bool inplace = !testonly && !elsewhere;
    std::string patchdigest;  // kept for the mismatch log line

    // A link is followed once, to the file it finally leads to, and that
    // file is patched: the link stays a link, the backup lies beside the
    // file it keeps.
    const std::string targetfname = ResolveLinks(targetname);
    if (targetfname.empty()) {
        ReportMissing(host, targetname, errno, "File not found (file to be patched)",
                      "Could not open file");
        return false;
    }
    if (targetfname != targetname)
        host.logline("The file is a symbolic link; patching the file it leads to: " + targetfname);
    if (const int err = StatError(targetfname)) {
        ReportMissing(host, targetfname, err, "File not found (file to be patched)",
                      "Could not open file");
        return false;
    }
    if (const int err = StatError(patchfname)) {
        ReportMissing(host, patchfname, err, "Patch file not found", "Could not open patch file.");
        return false;
    }
    // A device, a FIFO or a socket is never read as a file nor swapped for one.
    for (const std::string* name : {&targetname, &patchfname}) {
        if (!IsRegularFile(*name)) {
            host.ShowMessage(*name + " is not a regular file.", "");
            return false;
        }
    }
    if (elsewhere) {
        struct stat o {}, t {};
        if (::stat(to->output.c_str(), &o) == 0 && ::stat(targetfname.c_str(), &t) == 0 &&
            o.st_dev == t.st_dev && o.st_ino == t.st_ino) {
            host.ShowMessage("The output file is the file to be patched.", to->output);
            return false;
        }
        if (!to->overwrite && NameTaken(to->output)) {
            host.ShowMessage("The output file already exists.", to->output);
            return false;
        }
    }
    if (inplace && NameTooLongFor(targetfname, std::strlen("_patchbakup_0000"))) {
        host.ShowMessage("The file name is too long to keep a backup of the file beside it.",
                         targetfname);
        return false;
    }

    host.logline("Opening patch file.");
    // Only read, so opened for reading only: a patch on read-only media or
    // marked read-only applies as well as any other.
    PatchReader patch;
    if (!patch.Open(patchfname, File::Mode::Read)) {
        host.ShowMessage("Could not open patch file.", SysReason(patch.file().Error()));
        return false;
    }
    const std::int64_t patchsize = patch.Size();
    host.logline("Size of patch file is " + Dec(patchsize));
    host.logline("Reading patch file header.");
    THeaderRec header;
    if (!patch.ReadHeader(header)) {
        host.ShowMessage("Could not read patch file.", SysReason(patch.file().Error()));
        return false;
    }
    // Format 2 has its own signature, then a preamble checked against the
    // header and the file's size (an unknown version is refused).
    format2::Preamble pre2;
    const bool format2 = format2::IsFormat2(header);
    if (format2) {
        const std::string why = format2::ReadPreamble(patch.file(), patchsize, header, pre2);
        if (!why.empty()) {
            host.ShowMessage("Invalid header in patch file.", why);
            return false;
        }
    } else if (!header.SignatureOk()) {
        host.ShowMessage("Invalid header in patch file.", "");
        return false;
    }

    host.logline("Confirming size of patch file");
    if (header.patchsize != 0 && header.patchsize != patchsize) {
        host.logline("Size in header rec = " + Dec(header.patchsize) + "   Acual size = " +
                     Dec(patchsize));
        host.ShowMessage("The patch file is not the correct size.  It may be corrupt.", "");
        return false;
    }
    host.logline("Patch file is confirmed to have the correct size");

    host.logline("Confirming MD5 hash of patch file");
    if (!header.patchhash.empty()) {
        THeaderRec stored;
        ComputePatchDigest(patch.file(), stored, patchdigest, kIoBlock, &host);
        if (host.StopRequested()) {
            report.stopped = true;
            if (!(to && to->quietstop)) host.ShowMessage(kStopped, "");
            return false;
        }
        if (patchdigest.empty() && patch.file().Error() != 0) {
            host.ShowMessage("Could not read patch file.", SysReason(patch.file().Error()));
            return false;
        }
        if (!DigestMatches(patchdigest, header.patchhash.str())) {
            host.logline("Patch file has incorrect hash.");
            host.logline("It's hash is " + HashToHex(patchdigest) + " but it should be " +
                         HashToHex(header.patchhash.str()));
            host.ShowMessage("The patch file is not the original patch file.  It may be corrupt.",
                             "");
            return false;
        }
        host.logline("Patch file is confirmed to have the correct MD5 hash value");
    }
    patch.SeekRecords();
    if (host.StopRequested()) {
        report.stopped = true;
        if (!(to && to->quietstop)) host.ShowMessage(kStopped, "");
        return false;
    }

    // The file to be patched is opened, locked and its size checked before
    // anything is written or digested. The real apply opens it for writing
    // although nothing is written to it: a file marked read-only is
    // refused, whoever runs the program. A test only reads it.
    File target;
    if (!target.Open(targetfname, inplace ? File::Mode::ReadWrite : File::Mode::Read)) {
        host.logline("Opening file to be patched.");
        host.ShowMessage("Could not open file", targetfname + "\r" + SysReason(target.Error()));
        return false;
    }
    struct stat targetstat {};
    if (::fstat(target.fd(), &targetstat) != 0) {
        host.ShowMessage("Could not open file", targetfname + "\r" + SysReason(errno));
        return false;
    }
    // Two runs on one file would each keep a backup of the same original
    // and the second would take the first one's result away: the file is
    // locked for the whole run, and a run that finds it locked (or finds
    // the name moved on to another file by the time it holds the lock)
    // leaves it alone.
    if (inplace) {
        struct stat named {};
        if (!target.TryLock(true) || ::stat(targetfname.c_str(), &named) != 0 ||
            named.st_dev != targetstat.st_dev || named.st_ino != targetstat.st_ino) {
            host.ShowMessage("The file is being patched or changed by another run of the program.",
                             targetfname);
            return false;
        }
    }
    const std::int64_t targetsize = targetstat.st_size;
    // The file's digest runs on a thread of its own, so that this one can
    // report its progress, act on a stop, or (a test) rebuild meanwhile.
    std::atomic<bool> canceltarget{false};
    std::atomic<std::int64_t> targetdone{0};
    int targetreaderror = 0;
    auto digestjob = [&]() {
        errno = 0;
        std::string d;
        if (targetdigestof) {
            d = targetdigestof();
        } else {
            int err = 0;
            d = DigestOfOpenFile(target.fd(), err, &canceltarget, &targetdone);
            errno = err;
        }
        targetreaderror = d.empty() ? errno : 0;
        return d;
    };
    std::future<std::string> targetfuture;
    auto starttarget = [&] {
        try {
            targetfuture = std::async(std::launch::async, digestjob);
        } catch (const std::system_error&) {
            targetfuture = std::async(std::launch::deferred, digestjob);
        }
    };
    // Whatever ends the run, the digest of the file is not left reading it.
    struct TargetGuard {
        std::future<std::string>& f;
        std::atomic<bool>& cancel;
        ~TargetGuard() {
            cancel = true;
            if (f.valid()) f.wait();
        }
    } targetguard{targetfuture, canceltarget};
    auto stopped = [&] {
        report.stopped = true;
        if (!(to && to->quietstop)) host.ShowMessage(kStopped, "");
        return false;
    };
    // The file's digest, or false when a stop came first.
    std::string targetdigest;
    auto awaittarget = [&] {
        if (!AwaitDigest(host, targetfuture, "Checking file to be patched", targetdone, targetsize,
                         canceltarget))
            return false;
        targetdigest = targetfuture.get();
        return true;
    };
    auto reportunreadable = [&](int err) {
        host.ShowMessage("Could not read the file to be patched.",
                         targetfname + (err ? "\r" + SysReason(err) : ""));
    };
    auto alreadypatched = [&] {
        report.outcome = Outcome::NothingToDo;
        host.logline("The file has already been patched.");
        host.ShowMessage("The file you are trying to patch has already been patched.", "");
        return false;
    };

    // Size first: a file of another size is not the patch's original and is
    // refused without being read. One of the new file's size may be the
    // patched file, which only its digest tells.
    if (targetsize != header.oldsize) {
        host.logline("Checking hash signature of file to be patched.");
        if (targetsize == header.newsize) {
            starttarget();
            if (!awaittarget()) return stopped();
            if (targetdigest.empty()) {
                reportunreadable(targetreaderror);
                return false;
            }
            if (DigestMatches(targetdigest, header.newhash.str())) return alreadypatched();
        }
        report.outcome = Outcome::NotApplicable;
        host.logline("Checking size of the file to be patched, to make sure it matches");
        host.ShowMessage("The file to be patched is not of the correct size.",
                         "The file is the wrong file for the patch you are trying to apply.");
        return false;
    }

    // Step "Checking hash signature": true when the file is the patch's
    // original. Of the size of both files, it may be the patched file.
    auto targetisoriginal = [&] {
        host.logline("Checking hash signature of file to be patched.");
        if (targetdigest.empty()) {
            reportunreadable(targetreaderror);
            return false;
        }
        if (DigestMatches(targetdigest, header.oldhash.str())) {
            host.logline("File to be patched has the correct MD5 hash.");
            return true;
        }
        host.logline("The file to be patched does not have the correct hash signature.");
        if (DigestMatches(targetdigest, header.newhash.str())) return alreadypatched();
        report.outcome = Outcome::NotApplicable;
        host.logline(
            "The file to be patched does not have the correct hash signature. Cannot proceed.");
        host.ShowMessage("The file you are trying to patch does not have the correct signature "
                         "(it has an incorrect hash signature). ",
                         "The file is the wrong file for the patch you are trying to apply.");
        return false;
    };

    // Nothing is written before the file has proved to be the patch's
    // original: a patch of a few hundred bytes may state a new file of
    // gigabytes. A test writes nothing, so its rebuilding runs beside the
    // file's digest and waits for its verdict at the end.
    starttarget();
    const std::string folder = ExtractFilePath(elsewhere ? to->output : targetfname);
    if (!testonly) {
        if (!awaittarget()) return stopped();
        if (!targetisoriginal()) return false;
        // The room the patch says the new file takes, before its first byte
        // (a sparse original's output keeps its holes and may take less).
        const std::int64_t room = FreeSpace(folder);
        if (!IsSparse(targetstat) && room >= 0 && header.newsize > room) {
            report.writeerror = ENOSPC;
            host.logline("Not enough free space for the new file.");
            host.ShowMessage("Could not write the new file.",
                             SysReason(ENOSPC) + ": the new file takes " +
                                 FormatNumber(static_cast<double>(header.newsize), 0) +
                                 " bytes, " + FormatNumber(static_cast<double>(room), 0) +
                                 " are free.");
            return false;
        }
    }

    // A test rebuilds into a digest only: nothing is written, so it works
    // in read-only folders and on read-only media. The real output is an
    // unnamed file beside the original where the file system has them (a
    // killed run leaves nothing), created afresh under a name of its own
    // elsewhere; mode 0600 until it carries the original's owner and bits,
    // which it gets before its first byte.
    CreatedFile out(host.Files());
    DigestOutput digestout;
    std::unique_ptr<FileOutput> fileout;
    bool outcreated = testonly;
    int outerror = 0;
    if (!testonly) {
        outcreated =
            out.CreateInFolder(folder, [&](int n) { return GeneratedNameAt(folder, n); });
        outerror = out.Error();
        // Elsewhere, the result is the user's own, with the original's bits.
        struct stat owner = targetstat;
        if (elsewhere) {
            owner.st_uid = ::geteuid();
            owner.st_gid = ::getegid();
        }
        if (outcreated && !out.file().TakeOwnerAndMode(owner)) {
            outerror = out.file().Error();
            out.Discard();
            outcreated = false;
        }
        if (outcreated) fileout = std::make_unique<FileOutput>(out.file(), IsSparse(targetstat));
    }
    std::string loopfailure;
    bool outwritten = false;
    // The output's digest follows the rebuilding on a thread of its own.
    OutputDigest follower(testonly ? -1 : out.file().fd());
    std::future<std::string> outfuture;
    FollowerGuard followerguard{follower, outfuture};
    if (outcreated) {
        if (!testonly) {
            try {
                outfuture = std::async(std::launch::async, [&follower] { return follower.Run(); });
            } catch (const std::system_error&) {
                // No thread to be had: the output is digested once it is closed.
            }
        }
        target.AdviseSequential();
        Output& sink = testonly ? static_cast<Output&>(digestout) : *fileout;
        Rebuilder rebuild(host, patch, target, targetsize, sink, header.newsize,
                          outfuture.valid() ? &follower : nullptr);
        if (!testonly)
            rebuild.OnWriteback([&out](std::int64_t at, std::int64_t n) {
                out.file().StartWriteback(at, n);
            });
        if (format2) rebuild.SetFormat2(header, pre2);
        rebuild.Run();
        if (rebuild.Stopped()) return stopped();
        loopfailure = rebuild.Failure();
        report.writeerror = rebuild.WriteError();
        outwritten = loopfailure.empty();
        // On the disk before it can take the file's name; a failed sync
        // means the data may not be there.
        if (outwritten && !testonly && !out.file().Sync()) {
            report.writeerror = out.file().Error();
            loopfailure = WithReason("Failed writing to new file", report.writeerror) + " ***";
            outwritten = false;
        }
    }
    patch.Close();
    follower.Finish();
    std::int64_t outsize = -1;
    if (outcreated && outwritten) outsize = testonly ? digestout.Size() : out.file().Size();
    const bool outsizeok = outsize == header.newsize;
    std::string outdigest;
    if (!outsizeok) {
        follower.Abandon();
        if (outfuture.valid()) outfuture.wait();
    } else if (testonly) {
        outdigest = digestout.Final();
    } else if (outfuture.valid()) {
        const std::string_view phase = "Checking new file";
        while (outfuture.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            host.Progress(phase, follower.Digested(), header.newsize);
            if (host.StopRequested()) return stopped();  // the guard abandons the digest
        }
        outdigest = outfuture.get();
        host.Progress(phase, follower.Digested(), header.newsize);
    } else {
        int err = 0;
        outdigest = DigestOfOpenFile(out.file().fd(), err);
    }
    if (testonly) {
        if (!awaittarget()) return stopped();
        if (!targetisoriginal()) return false;
    }

    host.logline("Opening file to be patched.");
    host.logline("Checking size of the file to be patched, to make sure it matches");
    host.logline("File to be patched is of the correct size.");

    host.logline("Creating new (patched) file.");
    if (!outcreated) {
        report.writeerror = outerror;
        host.ShowMessage("Could not create new file.", SysReason(outerror));
        return false;
    }
    host.logline("Writing new file . . .");
    if (!loopfailure.empty()) host.logline(loopfailure);
    host.logline("Closing files");

    auto discardoutput = [&] {
        if (!testonly && out.Discard())
            host.logline("The incorrectly patched file has been deleted.");
    };
    host.logline(
        "Checking size of the newly generated file to ensure it is what it is supposed to be.");
    if (!outsizeok) {
        host.logline("The newly generated (patched) file does not have the correct size and has "
                     "NOT been successfully produced.");
        discardoutput();
        // Not the patch's fault: the system's reason goes into the message
        // itself, so that it is seen where the log is not.
        if (report.writeerror != 0)
            host.ShowMessage("Could not write the new file.", SysReason(report.writeerror));
        return false;
    }
    host.logline("The newly generated file has the correct size.");
    host.logline("Comparing the hash of the newly generated file with what it should be.");
    if (!DigestMatches(outdigest, header.newhash.str())) {
        host.logline("The newly generated (patched) file does not have the correct hash and has "
                     "NOT been successfully produced.");
        discardoutput();
        return false;
    }
    host.logline("Patched file has the correct hash and has been successfully produced.");

    if (testonly) {
        report.outcome = Outcome::Done;
        return true;
    }
    if (elsewhere) {
        // Named only now, complete and verified; never over an existing
        // name unless the caller said so, and then in one step.
        auto tempname = [&](int n) { return GeneratedNameAt(folder, n); };
        errno = 0;
        const bool named = out.unnamed() && !to->overwrite
                               ? out.NameAs(to->output)
                               : out.NameFirstFree(tempname) &&
                                     (to->overwrite
                                          ? host.Files().Replace(out.name(), to->output)
                                          : host.Files().Rename(out.name(), to->output));
        if (!named) {
            const int err = errno ? errno : out.Error();
            host.ShowMessage("Could not create the output file.",
                             to->output + (err ? "\r" + SysReason(err) : ""));
            return false;
        }
        out.Keep();
        SyncFolder(folder);
        producedfname = to->output;
        report.outcome = Outcome::Done;
        return true;
    }

    // The last of what the new file takes over from the original, now that
    // no more bytes are written to it.
    if (!CarryOverMetadata(host, out.file(), target.fd(), targetstat, report.note)) {
        report.writeerror = out.file().Error();
        out.Discard();
        host.ShowMessage("Could not write the new file.", SysReason(report.writeerror));
        return false;
    }

    // The last point at which a stop leaves everything as it was. From the
    // swap on, the run goes to its end.
    if (host.StopRequested()) {
        out.Discard();
        return stopped();
    }
    if (!out.NameFirstFree([&](int n) { return GeneratedNameAt(folder, n); })) {
        report.writeerror = out.Error();
        host.ShowMessage("Could not create new file.", SysReason(out.Error()));
        return false;
    }
    const std::string outfname = out.name();
    host.logline("Attempting to rename the original file to a backup file.");
    // Written or replaced meanwhile by someone who does not take the lock:
    // the checks no longer speak for the file, which is left alone.
    const SwapOutcome swap = SwapIntoPlace(host, targetfname, outfname, targetstat, target.fd());
    if (swap.kind == SwapOutcome::Changed) {
        out.Discard();
        host.ShowMessage(kChangedMeanwhile, targetfname);
        return false;
    }
    out.Keep();
    backupfname = swap.backup;
    const std::string reason = swap.err ? "\r\r" + SysReason(swap.err) : "";
    const std::string title = "Could not rename patched file. Patched file is: \r" + outfname;
    switch (swap.kind) {
    case SwapOutcome::Swapped:
        producedfname = targetfname;
        report.outcome = Outcome::Done;
        return true;
    case SwapOutcome::NotMoved:
        // The result is in the output file; say so rather than naming nothing.
        producedfname = outfname;
        host.ShowMessage("Cannot replace (rename) original file.",
                         "Patched file is:\r" + outfname + reason);
        return true;
    case SwapOutcome::PutBack:
        producedfname = outfname;
        host.ShowMessage(title, "The original file has been put back under its name." + reason);
        return false;
    case SwapOutcome::BackupKept:
    case SwapOutcome::Changed: break;
    }
    producedfname = outfname;
    host.ShowMessage(title, "The original file is kept as:\r" + swap.backup + reason);
    return false;
}

}  // namespace

bool applypatchfile(Host& host, const std::string& targetfname, const std::string& patchfname,
                    std::string& backupfname, std::string& producedfname, bool testonly) {
    // The file's digest is read from the open, locked file itself.
    return applypatchfile(host, targetfname, patchfname, backupfname, producedfname, testonly,
                          std::function<std::string()>());
}

bool applypatchfile(Host& host, const std::string& targetfname, const std::string& patchfname,
                    std::string& backupfname, std::string& producedfname, bool testonly,
                    const std::function<std::string()>& targetdigestof) {
    ApplyReport report;
    return applypatchfile(host, targetfname, patchfname, backupfname, producedfname, testonly,
                          targetdigestof, report);
}

bool applypatchfile(Host& host, const std::string& targetfname, const std::string& patchfname,
                    std::string& backupfname, std::string& producedfname, bool testonly,
                    const std::function<std::string()>& targetdigestof, ApplyReport& report) {
    return applypatchfile(host, targetfname, patchfname, backupfname, producedfname, testonly,
                          targetdigestof, report, ApplyTo{});
}

bool applypatchfile(Host& host, const std::string& targetfname, const std::string& patchfname,
                    std::string& backupfname, std::string& producedfname, bool testonly,
                    const std::function<std::string()>& targetdigestof, ApplyReport& report,
                    const ApplyTo& to) {
    backupfname.clear();
    producedfname.clear();
    report = ApplyReport{};
    // Whatever fails inside (memory, threads), the run ends as a reported
    // failure; what it created is removed on the way out.
    try {
        const bool ok = Apply(host, targetfname, patchfname, backupfname, producedfname,
                              testonly, targetdigestof, report, &to);
        // Done only once the file holds the result (or a test verified it);
        // a result left under the output's name is no success for a script.
        if (report.stopped) report.outcome = Outcome::Stopped;
        return ok;
    } catch (const std::bad_alloc&) {
        host.ShowMessage("Not enough memory to apply the patch.", "");
    } catch (const std::exception& e) {
        host.ShowMessage(e.what(), "");
    }
    backupfname.clear();
    producedfname.clear();
    return false;
}

}  // namespace vfp
