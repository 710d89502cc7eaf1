#include "createpatch.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "applypatch.h"
#include "diff.h"
#include "digest.h"
#include "file.h"
#include "format2.h"
#include "helpers.h"
#include "host.h"
#include "patchformat.h"
#include "patchutil.h"
#include "records.h"

namespace vfp {

using patchutil::Dec;

namespace {

// The largest file the difference engine can index.
constexpr std::int64_t kMaxInputSize = 2147483647;

const char* const kSeparator = "-------------------------------";
const char* const kStopped = "Stopped. No patch file was written.";
const char* const kStoppedInTest =
    "Stopped while the patch file was being tested. The untested patch file has been removed.";

// An input's bytes. Not a std::string: resizing one zeroes every byte
// before the read overwrites it, a pass over the whole file for nothing
// (the kernel hands out fresh pages zeroed anyway).
class Content {
public:
    Content() = default;
    explicit Content(std::size_t n) : bytes_(new char[n]), size_(n) {}
    char* data() { return bytes_.get(); }
    // Keeps the bytes alive for work that may outlive this (format 2's
    // suffix sort, abandoned on a stop).
    std::shared_ptr<const void> Share() const { return bytes_; }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    // A file that shrank since its size was taken: only what was read counts.
    void Truncate(std::size_t n) { size_ = std::min(size_, n); }

private:
    std::shared_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

// One input, read whole into memory once. Its digest is taken from those
// very bytes, so the digest in the header describes exactly the bytes that
// were compared (a second read could see a file that changed in between)
// and the file is read once instead of twice.
struct Input {
    Content content;
    bool read = false;   // false when the file could not be opened or read
    std::string digest;  // empty until digested; stays empty when !read
    int error = 0;       // errno of the failed open or read
};

// host (on its own thread) reports progress and may stop the read; cancel
// (from any thread) stops it too. A stopped read leaves read false.
Input ReadWhole(const std::string& name, Host* host, std::atomic<bool>* cancel) {
    Input in;
    File f;
    if (!f.Open(name, File::Mode::Read)) {
        in.error = f.Error();
        return in;
    }
    f.AdviseSequential();
    const std::int64_t size = f.Size();
    if (size < 0) return in;
    // Never more than the engine can index, whatever the file grew to.
    in.content = Content(static_cast<std::size_t>(std::min(size, kMaxInputSize + 1)));
    patchutil::ProgressThrottle throttle;
    std::size_t done = 0;
    while (done < in.content.size()) {
        if (host && host->StopRequested()) cancel->store(true);
        if (cancel->load()) return Input();
        std::size_t want = std::min(kDigestBlock, in.content.size() - done);
        std::int64_t got = f.Read(in.content.data() + done, want);
        if (got < 0) {
            Input failed;
            failed.error = f.Error();
            return failed;
        }
        if (got == 0) break;  // the file shrank since its size was taken
        done += static_cast<std::size_t>(got);
        if (host && throttle.Due(static_cast<std::int64_t>(done)))
            host->Progress("Reading files", static_cast<std::int64_t>(done), size);
    }
    in.content.Truncate(done);
    in.read = true;
    return in;
}

// Empty when host asks for a stop or cancel is set first.
std::string DigestOf(const Content& content, Host* host,
                     const std::atomic<bool>* cancel = nullptr) {
    Md5 md5;
    patchutil::ProgressThrottle throttle;
    const std::int64_t total = static_cast<std::int64_t>(content.size());
    for (std::size_t done = 0; done < content.size();) {
        if ((host && host->StopRequested()) || (cancel && cancel->load())) return {};
        const std::size_t n = std::min(kDigestBlock, content.size() - done);
        md5.Update(content.data() + done, n);
        done += n;
        if (host && throttle.Due(static_cast<std::int64_t>(done)))
            host->Progress("Computing hash", static_cast<std::int64_t>(done), total);
    }
    return md5.Final();
}

// The inputs are independent, so the new file is read on a second thread
// while this one reads the original (and alone reports progress to the
// host, which belongs to this thread).
// A stop asked for meanwhile ends both reads within a block.
void ReadBoth(Host& host, const std::string& origfname, const std::string& newfname,
              Input& oldin, Input& newin) {
    std::atomic<bool> cancel{false};
    std::future<Input> pending;
    try {
        pending = std::async(std::launch::async,
                             [&newfname, &cancel] { return ReadWhole(newfname, nullptr, &cancel); });
    } catch (const std::system_error&) {
        // No thread to be had: one after the other.
    }
    try {
        oldin = ReadWhole(origfname, &host, &cancel);
    } catch (...) {
        cancel.store(true);
        if (pending.valid()) pending.wait();
        throw;
    }
    if (!pending.valid()) {
        newin = ReadWhole(newfname, &host, &cancel);
        return;
    }
    while (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (host.StopRequested()) cancel.store(true);
    newin = pending.get();
}

// The comparison runs on a thread of its own while this one digests the
// inputs and logs. The engine's pump points (an event pump followed by a
// progress report) are noted there and passed on to the host from this
// thread, which alone may call it; the same pump is where a comparison whose
// result is no longer wanted is cancelled, on the engine's own thread as
// TDiff::Cancel expects. Without a thread of its own the comparison runs
// here and everything goes straight to the host.
class EngineRelay : public Host {
public:
    explicit EngineRelay(Host& host) : host_(host) {}
    void Attach(TDiff& diff) { diff_ = &diff; }
    void SetThreaded(bool threaded) { threaded_ = threaded; }

    void Log(std::string_view) override {}
    void ClearLog() override {}
    void ShowMessage(std::string_view, std::string_view) override {}
    bool Verify(std::string_view, std::string_view) override { return false; }
    void ProcessEvents() override {
        if (!threaded_) return host_.ProcessEvents();
        if (stop_.load() && diff_) diff_->Cancel();
    }
    void Progress(std::string_view phase, std::int64_t done, std::int64_t total) override {
        if (!threaded_) return host_.Progress(phase, done, total);
        std::lock_guard<std::mutex> lock(mutex_);
        phase_.assign(phase);
        done_ = done;
        total_ = total;
        pumped_ = true;
    }

    // On the host's thread: when the engine reached a pump point since the
    // last call, one event pump and the latest progress. Replaying every
    // point would only pump an empty queue many times over.
    void Forward() {
        std::string phase;
        std::int64_t done, total;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!std::exchange(pumped_, false)) return;
            phase = phase_;
            done = done_;
            total = total_;
        }
        host_.ProcessEvents();
        host_.Progress(phase, done, total);
    }
    // Also straight to the engine, which looks at its flag every million
    // steps or so, well before its next pump point.
    void Stop() {
        stop_.store(true);
        if (diff_) diff_->Cancel();
    }

private:
    Host& host_;
    TDiff* diff_ = nullptr;
    bool threaded_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    bool pumped_ = false;
    std::string phase_;
    std::int64_t done_ = 0, total_ = 0;
};

// Writes the records planned from the compare list (one per run, or compact),
// with the new bytes of insert and replace runs straight from the new file's
// content, through a buffer of kIoBlock bytes. False after the failure has
// been reported.
bool WriteRuns(Host& host, File& patch, const TDiff& diff, const Content& newer, bool compact,
               std::int32_t& records, std::int32_t& differences) {
    patchutil::ProgressThrottle throttle;
    std::int64_t covered = 0;
    const std::int64_t total = diff.EntryCount();
    PatchWriter writer(patch);
    auto recordFailed = [&] {
        host.logline(WithReason("Failed to write patch file (at writing record " +
                                    Dec(records + 1) + ")", writer.error()) + " ***");
        host.ShowMessage("Failed writing patch file (writing record).",
                         SysReason(writer.error()));
        return false;
    };
    const bool planned = PlanRecords(diff, compact, [&](const TPlannedRecord& planned) {
        const TDiffRec& rec = planned.rec;
        if (!writer.WriteRecord(rec)) return recordFailed();
        ++records;
        if (rec.CarriesData() &&
            !writer.WriteData(newer.data() + planned.data, static_cast<std::size_t>(rec.runlen))) {
            host.ShowMessage("Failed writing patch file (writing data string).",
                             SysReason(writer.error()));
            return false;
        }
        if (rec.reckind != rkCopy) ++differences;
        covered = std::min(total, covered + rec.runlen);
        if (throttle.Due(covered)) {
            host.Progress("Writing differences", covered, total);
            if (host.StopRequested()) {
                host.ShowMessage(kStopped, "");
                return false;
            }
        }
        return true;
    });
    if (!planned) return false;
    // What the last block held is written now; a failure there is the
    // last record's.
    if (!writer.Flush()) {
        --records;
        return recordFailed();
    }
    return true;
}

// Validates the three names and settles the patch file's name. Empty when
// the routine must end (the reason has been shown).
std::optional<std::string> ChoosePatchName(Host& host, const std::string& origfname,
                                           const std::string& newfname,
                                           const std::string& typed) {
    const bool named = !TrimControl(typed).empty();
    std::string patchfname = PatchFileName(origfname, typed);
    // The patch takes its name only once complete, so an input is never
    // overwritten meanwhile; it must still never replace one.
    if (patchutil::SameFile(patchfname, origfname) || patchutil::SameFile(patchfname, newfname)) {
        host.ShowMessage("The patch file must not be the original or the new file.", patchfname);
        return std::nullopt;
    }
    if (!named) {
        // The default name is never taken from anything that holds it, a
        // file or a link: the next free counter name is used instead.
        const std::string folder = ExtractFilePath(patchfname);
        for (int n = 1; NameTaken(patchfname) && n < kMaxNameCounter; ++n)
            patchfname = JoinPath(folder, "generatedpatchfile" + ZeroPad(n, 4) + ".patch");
        return patchfname;
    }
    if (FileExists(patchfname) && !IsRegularFile(patchfname)) {
        host.ShowMessage(patchfname + " is not a regular file.", "");
        return std::nullopt;
    }
    if (FileExists(patchfname)) {
        if (!host.Verify("Patch file already exists.", "Are you sure you want to overwrite it?"))
            return std::nullopt;
    } else if (DirectoryExists(patchfname)) {
        host.ShowMessage("Patch file name must be the name of a file, not a folder.", "");
        return std::nullopt;
    } else {
        const std::string folder = ExtractFilePath(patchfname);
        if (!folder.empty() && !DirectoryExists(folder)) {
            host.ShowMessage("Folder for patch file does not exist.", "");
            return std::nullopt;
        }
    }
    return patchfname;
}

}  // namespace

std::string PatchFileName(const std::string& origfname, const std::string& typed) {
    std::string name = TrimControl(typed);
    if (name.empty()) name = JoinPath(ExtractFilePath(origfname), "generatedpatchfile.patch");
    return name;
}

void makefinalsettings(Host& host, File& f) {
    host.logline("Making final settings to patch file");
    const std::int64_t size = f.Size();
    host.logline("Size of patch file is " + Dec(size));
    THeaderRec header;
    std::string digest;
    if (!ComputePatchDigest(f, header, digest, kIoBlock, &host)) return;
    header = DigestHeader(header);
    header.patchhash.assign(digest);
    if (!f.Seek(0) || !writeheaderrec(f, header) || !f.Seek(size)) return;
    host.logline("MD5 hash of patch file is " + HashToHex(digest));
    host.logline("Successfully made final changes to patch file");
}

namespace {

// The steps "Hash of old/new file" and "Size of old/new file" of both
// formats: the digests of the contents as read (the new one from
// newdigest when it runs on a thread of its own) and their sizes, into
// header. False once the reason has been shown.
bool DigestsAndSizes(Host& host, Input& oldin, Input& newin,
                     std::future<std::string>& newdigest, std::atomic<bool>& cancel,
                     THeaderRec& header) {
    auto stopped = [&] {
        if (!host.StopRequested()) return false;
        cancel.store(true);
        host.ShowMessage(kStopped, "");
        return true;
    };
    if (oldin.read) oldin.digest = DigestOf(oldin.content, &host);
    if (stopped()) return false;
    if (oldin.digest.empty()) {
        host.ShowMessage("Failed to generate hash of old file.  Cannot proceed.",
                         SysReason(oldin.error));
        return false;
    }
    header.oldhash.assign(oldin.digest);
    host.logline("Hash of old file: " + HashToHex(oldin.digest));
    if (newdigest.valid()) {
        while (newdigest.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            if (stopped()) return false;
        newin.digest = newdigest.get();
    } else if (newin.read) {
        newin.digest = DigestOf(newin.content, &host);
    }
    if (stopped()) return false;
    if (newin.digest.empty()) {
        host.ShowMessage("Failed to generate hash of new file.  Cannot proceed.",
                         SysReason(newin.error));
        return false;
    }
    header.newhash.assign(newin.digest);
    host.logline("Hash of new file: " + HashToHex(newin.digest));
    // The sizes of what was read and digested, which are the sizes
    // taken before unless a file changed meanwhile.
    header.oldsize = static_cast<std::int64_t>(oldin.content.size());
    host.logline("Size of old file: " + Dec(header.oldsize));
    header.newsize = static_cast<std::int64_t>(newin.content.size());
    host.logline("Size of new file: " + Dec(header.newsize));
    if (header.oldsize > kMaxInputSize || header.newsize > kMaxInputSize)
        throw std::length_error("The files changed while the patch was being created.");
    return true;
}

// Writes the header and the records into the patch under its temporary
// name. False once the reason has been shown; the caller's tmp then takes
// the unfinished file away.
bool WritePatch(Host& host, const std::string& origfname, const std::string& newfname,
                const CreatePatchOptions& options, CreatedFile& tmp, std::int32_t& records,
                std::int32_t& differences) {
    File& patch = tmp.file();
    // From here on the work is long: both files are read and compared.
    BusyGuard busy(host);
    host.logline("Computing Hash of old and new files");
    THeaderRec header = THeaderRec::Fresh();
    // Both contents and the engine that points into them live only
    // until the patch is complete; the test below needs none of them.
    Input oldin, newin;
    ReadBoth(host, origfname, newfname, oldin, newin);
    if (host.StopRequested()) {
        host.ShowMessage(kStopped, "");
        return false;
    }

    // The comparison needs nothing the digests give, so it starts as soon
    // as both contents are in memory and runs beside the two digests;
    // the steps are still reported in their usual order, the comparison's
    // outcome (its exceptions included) only where it always was.
    EngineRelay relay(host);
    TDiff diff(&relay);
    TDiffOptions engine;
    engine.exact = options.exact;
    diff.SetOptions(engine);
    relay.Attach(diff);
    auto compare = [&diff, &oldin, &newin] {
        diff.Execute(reinterpret_cast<const std::uint8_t*>(oldin.content.data()),
                     reinterpret_cast<const std::uint8_t*>(newin.content.data()),
                     static_cast<std::int32_t>(oldin.content.size()),
                     static_cast<std::int32_t>(newin.content.size()));
    };
    const bool comparable = oldin.read && newin.read &&
                            oldin.content.size() <= static_cast<std::size_t>(kMaxInputSize) &&
                            newin.content.size() <= static_cast<std::size_t>(kMaxInputSize);
    std::future<void> compared;
    std::future<std::string> newdigest;
    std::atomic<bool> cancel{false};
    // Whatever ends this block early, the threads are done with the
    // contents before they go.
    struct Join {
        EngineRelay& relay;
        std::future<void>& compared;
        std::future<std::string>& newdigest;
        std::atomic<bool>& cancel;
        ~Join() {
            relay.Stop();
            cancel.store(true);
            if (compared.valid()) compared.wait();
            if (newdigest.valid()) newdigest.wait();
        }
    } join{relay, compared, newdigest, cancel};
    if (comparable) {
        try {
            relay.SetThreaded(true);
            compared = std::async(std::launch::async, compare);
        } catch (const std::system_error&) {
            relay.SetThreaded(false);  // compared here, after the logging
        }
        try {
            newdigest = std::async(std::launch::async, [&newin, &cancel] {
                return DigestOf(newin.content, nullptr, &cancel);
            });
        } catch (const std::system_error&) {
            // Digested here, after the original.
        }
    }

    if (!DigestsAndSizes(host, oldin, newin, newdigest, cancel, header)) return false;

    host.logline("Writing patch file header");
    if (!writeheaderrec(patch, header)) {
        host.ShowMessage("Could not write patch file.", SysReason(patch.Error()));
        return false;
    }

    // Read together with their digests above.
    host.logline("Reading original file");
    host.logline("Reading new file");

    host.logline("Examining differences between the files . . . (please wait)");
    if (compared.valid()) {
        while (compared.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            if (host.StopRequested()) {
                host.ShowMessage(kStopped, "");
                return false;  // join cancels the comparison
            }
            relay.Forward();
        }
        relay.Forward();
        compared.get();
    } else {
        compare();
    }
    if (host.StopRequested()) {
        host.ShowMessage(kStopped, "");
        return false;
    }

    host.logline("Writing differences to patch file . . .");
    return WriteRuns(host, patch, diff, newin.content, options.compact, records, differences);
}

// Format 2 (format2.h): the matcher runs on threads of its own beside the
// digests, then its steps are encoded into three streams, compressed, and
// written after the header and the preamble. False once the reason has been
// shown.
bool WritePatch2(Host& host, const std::string& origfname, const std::string& newfname,
                 CreatedFile& tmp, std::int32_t& records, std::int32_t& differences) {
    File& patch = tmp.file();
    BusyGuard busy(host);
    host.logline("Computing Hash of old and new files");
    THeaderRec header = format2::FreshHeader();
    Input oldin, newin;
    ReadBoth(host, origfname, newfname, oldin, newin);
    auto stopped = [&host] {
        if (!host.StopRequested()) return false;
        host.ShowMessage(kStopped, "");
        return true;
    };
    if (stopped()) return false;

    auto* older = reinterpret_cast<const std::uint8_t*>(oldin.content.data());
    auto* newer = reinterpret_cast<const std::uint8_t*>(newin.content.data());
    const auto oldsize = static_cast<std::int64_t>(oldin.content.size());
    const auto newsize = static_cast<std::int64_t>(newin.content.size());
    format2::MatchControl control;
    control.keepalive = oldin.content.Share();
    std::future<std::vector<format2::Step>> matched;
    // Whatever ends this early, the matcher is done with the contents first.
    struct Join {
        format2::MatchControl& control;
        std::future<std::vector<format2::Step>>& matched;
        ~Join() {
            control.cancel.store(true);
            if (matched.valid()) matched.wait();
        }
    } join{control, matched};
    auto match = [&] { return format2::MatchApproximate(older, oldsize, newer, newsize, control); };
    if (oldin.read && newin.read) {
        try {
            matched = std::async(std::launch::async, match);
        } catch (const std::system_error&) {
            matched = std::async(std::launch::deferred, match);
        }
    }

    // The new file is digested beside the original: on identical or
    // nearly identical files the digests are most of the work (the
    // matcher's runs take a tenth of a second on 64 MiB); where the matcher
    // searches, it keeps both cores busy far longer than this.
    std::future<std::string> newdigest;
    std::atomic<bool> cancel{false};
    // A stop while the digests run ends this early: the thread hears the
    // cancel and is done with the content before it goes.
    struct DigestJoin {
        std::future<std::string>& newdigest;
        std::atomic<bool>& cancel;
        ~DigestJoin() {
            cancel.store(true);
            if (newdigest.valid()) newdigest.wait();
        }
    } digestjoin{newdigest, cancel};
    if (newin.read) {
        try {
            newdigest = std::async(std::launch::async, [&newin, &cancel] {
                return DigestOf(newin.content, nullptr, &cancel);
            });
        } catch (const std::system_error&) {
            // Digested here, after the original.
        }
    }
    if (!DigestsAndSizes(host, oldin, newin, newdigest, cancel, header)) return false;

    host.logline("Examining differences between the files . . . (please wait)");
    while (matched.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {
        if (stopped()) return false;  // join cancels the matcher
        host.ProcessEvents();
        // The sort of the original first, then the scan of the new file.
        host.Progress("Examining differences", control.sorted.load() + control.scanned.load(),
                      oldsize + newsize);
    }
    const std::vector<format2::Step> steps = matched.get();
    if (stopped()) return false;

    host.logline("Writing differences to patch file . . .");
    // Encoded and compressed on a thread of its own, so that progress goes
    // on meanwhile (encoding a browser library's steps takes about a second).
    bool halted = false;
    std::uint64_t encoded = 0;  // steps
    const format2::Body body = format2::CompressWatched(
        host,
        [&] {
            format2::Streams streams = format2::EncodeSteps(steps, older, newer);
            encoded = streams.steps;
            // The contents are not needed past this point; the compressor's
            // memory takes their place.
            oldin.content = Content();
            newin.content = Content();
            return streams;
        },
        "Compressing differences", halted);
    if (halted) {
        host.ShowMessage(kStopped, "");
        return false;
    }
    if (stopped()) return false;

    const std::string preamble = body.preamble.Encode();
    if (!writeheaderrec(patch, header) || !patch.WriteAll(preamble.data(), preamble.size()) ||
        !patch.WriteAll(body.ctrl.data(), body.ctrl.size()) ||
        !patch.WriteAll(body.runs.data(), body.runs.size()) ||
        !patch.WriteAll(body.bytes.data(), body.bytes.size()) ||
        !patch.WriteAll(body.extra.data(), body.extra.size())) {
        host.ShowMessage("Could not write patch file.", SysReason(patch.Error()));
        return false;
    }
    records = static_cast<std::int32_t>(std::min<std::uint64_t>(encoded, INT32_MAX));
    differences = records;
    host.logline(FormatNumber(static_cast<double>(encoded), 0) + " step" +
                 Plural(records, "", "s") + ", " +
                 FormatNumber(static_cast<double>(body.preamble.extralen), 0) +
                 " new bytes, written to patch file (format 2)");
    return true;
}

std::string Create(Host& host, const std::string& origfname, const std::string& newfname,
                   const std::string& patchfnametyped, const CreatePatchOptions& options) {
    if (origfname.empty()) {
        host.ShowMessage("Name of original (old) file required.", "");
        return {};
    }
    if (newfname.empty()) {
        host.ShowMessage("Name of new (modified) file required.", "");
        return {};
    }
    for (const std::string* name : {&origfname, &newfname}) {
        if (!FileExists(*name)) {
            host.ShowMessage("File not found.", *name);
            return {};
        }
        // A device or a FIFO would be read until the memory or the disk runs out.
        if (!IsRegularFile(*name)) {
            host.ShowMessage(*name + " is not a regular file.", "");
            return {};
        }
    }
    const auto chosen = ChoosePatchName(host, origfname, newfname, patchfnametyped);
    if (!chosen) return {};
    const std::string& patchfname = *chosen;
    // Replaces an existing patch only when the user said so; a new name is
    // never taken from a file or link that appeared meanwhile.
    const bool replacing = FileExists(patchfname);

    const std::int64_t oldsize = FileSize64(origfname);
    const std::int64_t newsize = FileSize64(newfname);
    const std::string limit = "Max file size is " + FormatNumber(kMaxInputSize, 0) + " bytes.";
    if (oldsize > kMaxInputSize) {
        host.ShowMessage("The size of the original file is too large for this function.", limit);
        return {};
    }
    if (newsize > kMaxInputSize) {
        host.ShowMessage("The size of the new (modified) file is too large for this function.",
                         limit);
        return {};
    }

    host.ClearLog();
    std::int32_t records = 0, differences = 0;
    host.logline("Creating patch file");
    // Written under a temporary name beside it and renamed into place once
    // complete: a failed run never leaves half a patch, nor destroys an
    // earlier one. A patch file the user marked read-only is not replaced.
    // Unnamed until then where the file system allows, so that a killed
    // run leaves nothing; elsewhere under a short name of its own.
    CreatedFile tmp(host.Files());
    const bool readonly = replacing && IsReadOnlyFile(patchfname);
    const std::string patchfolder = ExtractFilePath(patchfname);
    auto tempname = [&](int n) { return GeneratedNameAt(patchfolder, n); };
    if (readonly || !tmp.CreateInFolder(patchfolder, tempname)) {
        host.ShowMessage("Cannot create patch file.", SysReason(readonly ? EACCES : tmp.Error()));
        return {};
    }
    File& patch = tmp.file();
    try {
        const bool written =
            options.format == 2
                ? WritePatch2(host, origfname, newfname, tmp, records, differences)
                : WritePatch(host, origfname, newfname, options, tmp, records, differences);
        if (!written) return {};
    } catch (const std::bad_alloc&) {
        host.ShowMessage("Not enough memory to compare the files.", "");
        return {};
    }
    if (options.format != 2)
        host.logline(FormatNumber(records, 0) + " records written to patch file (" +
                     FormatNumber(differences, 0) + " difference" + Plural(differences, "", "s") +
                     ")");
    makefinalsettings(host, patch);
    // The patch gets the bits any new file of the user's gets, and reaches
    // the disk before it takes its name.
    // It stays open until it has its name: it may have none before.
    if (::fchmod(patch.fd(), DefaultFileMode()) != 0 || !patch.Sync()) {
        const int err = errno;
        host.ShowMessage("Could not write patch file.", SysReason(err));
        return {};
    }
    if (host.StopRequested()) {
        host.ShowMessage(kStopped, "");
        return {};
    }
    errno = 0;
    const bool named = tmp.unnamed() && !replacing
                           ? tmp.NameAs(patchfname)
                           : tmp.NameFirstFree(tempname) &&
                                 (replacing ? host.Files().Replace(tmp.name(), patchfname)
                                            : host.Files().Rename(tmp.name(), patchfname));
    if (!named) {
        host.ShowMessage("Cannot create patch file.", SysReason(errno));
        return {};
    }
    // Who the patch is, so that a stopped test removes this file and no
    // other that has taken the name meanwhile.
    struct stat made {};
    const bool known = ::fstat(patch.fd(), &made) == 0;
    tmp.Keep();
    patch.Close();
    SyncFolder(ExtractFilePath(patchfname));
    host.logline("Patch file successfully created.");

    host.logline(kSeparator);
    host.logline("Testing the newly generated patch file.");
    std::string backupfname, producedfname;
    ApplyReport report;
    // The test digests the original from disk again, on its own second
    // thread beside the rebuilding. A stop in it is reported here.
    ApplyTo test;
    test.quietstop = true;
    const bool tested = applypatchfile(host, origfname, patchfname, backupfname, producedfname,
                                       true, std::function<std::string()>(), report, test);
    if (!tested && report.stopped) {
        // A patch is only handed out tested: an untested one goes again.
        struct stat now {};
        const bool ours = known && ::lstat(patchfname.c_str(), &now) == 0 &&
                          now.st_dev == made.st_dev && now.st_ino == made.st_ino;
        if (ours && host.Files().Remove(patchfname)) {
            SyncFolder(ExtractFilePath(patchfname));
            host.logline("The untested patch file has been removed.");
            host.ShowMessage(kStoppedInTest, patchfname);
        } else {
            host.ShowMessage("Stopped. The patch file was not tested.", patchfname);
        }
        return {};
    }
    if (tested) {
        host.logline("Testing of the new patch file has been successfully completed.");
        host.logline(kSeparator);
        host.ShowMessage("Patch file successfully generated and tested.", "");
    } else if (report.writeerror != 0) {
        // Not the patch's fault: there was no room (or no right) to rebuild
        // the new file beside the original.
        host.ShowMessage("The patch file was created, but it could not be tested.",
                         "The test could not write its rebuilt file: " +
                             SysReason(report.writeerror));
        host.logline(kSeparator);
    } else if (!report.stopped) {
        host.ShowMessage("Failed to successfully apply the patch and generate a new file.", "");
        host.logline(kSeparator);
    }
    return patchfname;
}

}  // namespace

std::string createpatchfile(Host& host, const std::string& origfname, const std::string& newfname,
                            const std::string& patchfnametyped, const CreatePatchOptions& options) {
    // Whatever fails inside (memory, threads, the files), the run ends as a
    // reported failure and the unfinished patch is removed.
    try {
        return Create(host, origfname, newfname, patchfnametyped, options);
    } catch (const std::bad_alloc&) {
        host.ShowMessage("Not enough memory to compare the files.", "");
    } catch (const std::exception& e) {
        host.ShowMessage(e.what(), "");
    }
    return {};
}

}  // namespace vfp
