#include "createpatch.h"

#include <algorithm>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <memory>

#include "applypatch.h"
#include "diff.h"
#include "digest.h"
#include "file.h"
#include "helpers.h"
#include "host.h"
#include "patchformat.h"
#include "patchutil.h"

namespace vfp {

using patchutil::Dec;

namespace {

// The largest file the difference engine can index.
constexpr std::int64_t kMaxInputSize = 2147483647;

const char* const kSeparator = "-------------------------------";

// An input's bytes. Not a std::string: resizing one zeroes every byte
// before the read overwrites it, a pass over the whole file for nothing
// (the kernel hands out fresh pages zeroed anyway).
class Content {
public:
    Content() = default;
    explicit Content(std::size_t n) : bytes_(new char[n]), size_(n) {}
    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    // A file that shrank since its size was taken: only what was read counts.
    void Truncate(std::size_t n) { size_ = std::min(size_, n); }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

// One input, read whole into memory and digested in the same pass, so the
// digest in the header describes exactly the bytes that were compared (a
// second read could see a file that changed in between) and the file is
// read once instead of twice.
struct Input {
    Content content;
    std::string digest;  // empty when the file could not be opened or read
};

Input ReadAndDigest(const std::string& name, Host* host) {
    Input in;
    File f;
    if (!f.Open(name, File::Mode::Read)) return in;
    f.AdviseSequential();
    const std::int64_t size = f.Size();
    if (size < 0) return in;
    // Never more than the engine can index, whatever the file grew to.
    in.content = Content(static_cast<std::size_t>(std::min(size, kMaxInputSize + 1)));
    Md5 md5;
    patchutil::ProgressThrottle throttle;
    std::size_t done = 0;
    while (done < in.content.size()) {
        std::size_t want = std::min(kDigestBlock, in.content.size() - done);
        std::int64_t got = f.Read(in.content.data() + done, want);
        if (got < 0) return Input{};
        if (got == 0) break;  // the file shrank since its size was taken
        md5.Update(in.content.data() + done, static_cast<std::size_t>(got));
        done += static_cast<std::size_t>(got);
        if (host && throttle.Due(static_cast<std::int64_t>(done)))
            host->Progress("Computing hash", static_cast<std::int64_t>(done), size);
    }
    in.content.Truncate(done);
    in.digest = md5.Final();
    return in;
}

// The inputs are independent, so the new file is read on a second thread
// while this one reads the original (and alone reports progress to the
// host, which belongs to this thread).
void ReadBoth(Host& host, const std::string& origfname, const std::string& newfname,
              Input& oldin, Input& newin) {
    std::future<Input> pending;
    try {
        pending = std::async(std::launch::async, [&newfname] { return ReadAndDigest(newfname, nullptr); });
    } catch (const std::system_error&) {
        // No thread to be had: one after the other.
    }
    try {
        oldin = ReadAndDigest(origfname, &host);
    } catch (...) {
        if (pending.valid()) pending.wait();
        throw;
    }
    newin = pending.valid() ? pending.get() : ReadAndDigest(newfname, nullptr);
}

// Writes one record per run of the compare list, with the new bytes of
// insert and replace runs straight from the new file's content. Runs of one
// kind that the engine delivers side by side are written as one record, so
// the records are those of grouping the compare list entry by entry.
// False after the failure has been reported.
bool WriteRuns(Host& host, File& patch, const TDiff& diff, std::int32_t& records,
               std::int32_t& differences) {
    const auto& runs = diff.Runs();
    patchutil::ProgressThrottle throttle;
    std::int64_t covered = 0, total = 0;
    for (const auto& run : runs) total += run.length;
    for (std::size_t i = 0; i < runs.size();) {
        std::size_t end = i + 1;
        std::int64_t runlen = runs[i].length;
        while (end < runs.size() && runs[end].kind == runs[i].kind) runlen += runs[end++].length;

        TDiffRec rec;
        rec.reckind = static_cast<std::uint8_t>(runs[i].kind);
        rec.oldindex = static_cast<std::int32_t>(runs[i].oldIndex1);
        rec.runlen = static_cast<std::int32_t>(runlen);
        if (!writediffrec(patch, rec)) {
            host.logline("Failed to write patch file (at writing record " + Dec(records + 1) +
                         ") ***");
            host.ShowMessage("Failed writing patch file (writing record).", "");
            return false;
        }
        ++records;
        if (rec.CarriesData()) {
            for (std::size_t k = i; k < end; ++k) {
                const std::uint8_t* bytes = diff.RunBytes(runs[k]);
                if (!bytes ||
                    !patch.WriteAll(bytes, static_cast<std::size_t>(runs[k].length))) {
                    host.ShowMessage("Failed writing patch file (writing data string).", "");
                    return false;
                }
            }
        }
        if (rec.reckind != rkCopy) ++differences;
        covered += runlen;
        if (throttle.Due(covered)) host.Progress("Writing differences", covered, total);
        i = end;
    }
    return true;
}

// Validates the three names and settles the patch file's name. Empty when
// the routine must end (the reason has been shown).
std::optional<std::string> ChoosePatchName(Host& host, const std::string& origfname,
                                           const std::string& newfname,
                                           const std::string& typed) {
    std::string patchfname = TrimControl(typed);
    const bool named = !patchfname.empty();
    if (!named) patchfname = JoinPath(ExtractFilePath(origfname), "generatedpatchfile.patch");
    // Creating the patch truncates it: it must never be one of the inputs.
    if (patchutil::SameFile(patchfname, origfname) || patchutil::SameFile(patchfname, newfname)) {
        host.ShowMessage("The patch file must not be the original or the new file.", patchfname);
        return std::nullopt;
    }
    if (!named) return patchfname;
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

void createpatchfile(Host& host, const std::string& origfname, const std::string& newfname,
                     const std::string& patchfnametyped) {
    if (origfname.empty()) {
        host.ShowMessage("Name of original (old) file required.", "");
        return;
    }
    if (newfname.empty()) {
        host.ShowMessage("Name of new (modified) file required.", "");
        return;
    }
    for (const std::string* name : {&origfname, &newfname}) {
        if (!FileExists(*name)) {
            host.ShowMessage("File not found.", *name);
            return;
        }
    }
    const auto chosen = ChoosePatchName(host, origfname, newfname, patchfnametyped);
    if (!chosen) return;
    const std::string& patchfname = *chosen;

    const std::int64_t oldsize = FileSize64(origfname);
    const std::int64_t newsize = FileSize64(newfname);
    const std::string limit = "Max file size is " + FormatNumber(kMaxInputSize, 0) + " bytes.";
    if (oldsize > kMaxInputSize) {
        host.ShowMessage("The size of the original file is too large for this function.", limit);
        return;
    }
    if (newsize > kMaxInputSize) {
        host.ShowMessage("The size of the new (modified) file is too large for this function.",
                         limit);
        return;
    }

    host.ClearLog();
    std::int32_t records = 0, differences = 0;
    host.logline("Creating patch file");
    File patch;
    // A patch file the user marked read-only is not overwritten, whoever
    // runs the program.
    if ((FileExists(patchfname) && IsReadOnlyFile(patchfname)) ||
        !patch.Open(patchfname, File::Mode::Create)) {
        host.ShowMessage("Cannot create patch file.", "");
        return;
    }

    // From here on the work is long: both files are read and compared.
    BusyGuard busy(host);
    // The test at the end digests the original again, from disk. Nothing
    // here waits for that digest, so it runs on a second thread beside the
    // comparison and the test finds it ready.
    std::future<std::string> testdigest;
    try {
        host.logline("Computing Hash of old and new files");
        THeaderRec header = THeaderRec::Fresh();
        // Both contents and the engine that points into them live only
        // until the patch is complete; the test below needs none of them.
        Input oldin, newin;
        ReadBoth(host, origfname, newfname, oldin, newin);
        if (oldin.digest.empty()) {
            host.ShowMessage("Failed to generate hash of old file.  Cannot proceed.", "");
            return;
        }
        header.oldhash.assign(oldin.digest);
        host.logline("Hash of old file: " + HashToHex(oldin.digest));
        if (newin.digest.empty()) {
            host.ShowMessage("Failed to generate hash of new file.  Cannot proceed.", "");
            return;
        }
        header.newhash.assign(newin.digest);
        host.logline("Hash of new file: " + HashToHex(newin.digest));
        // The sizes of what was read and digested, which are the sizes
        // taken above unless a file changed meanwhile.
        header.oldsize = static_cast<std::int64_t>(oldin.content.size());
        host.logline("Size of old file: " + Dec(header.oldsize));
        header.newsize = static_cast<std::int64_t>(newin.content.size());
        host.logline("Size of new file: " + Dec(header.newsize));
        if (header.oldsize > kMaxInputSize || header.newsize > kMaxInputSize)
            throw std::length_error("The files changed while the patch was being created.");

        host.logline("Writing patch file header");
        if (!writeheaderrec(patch, header)) {
            host.ShowMessage("Could not write patch file.", "");
            return;
        }

        // Read together with their digests above.
        host.logline("Reading original file");
        host.logline("Reading new file");

        try {
            testdigest = std::async(std::launch::async,
                                    [&origfname] { return FileMD5Hash(origfname, false); });
        } catch (const std::system_error&) {
            // No thread to be had: the test digests the original itself.
        }
        TDiff diff(&host);
        host.logline("Examining differences between the files . . . (please wait)");
        diff.Execute(reinterpret_cast<const std::uint8_t*>(oldin.content.data()),
                     reinterpret_cast<const std::uint8_t*>(newin.content.data()),
                     static_cast<std::int32_t>(oldin.content.size()),
                     static_cast<std::int32_t>(newin.content.size()));

        host.logline("Writing differences to patch file . . .");
        if (!WriteRuns(host, patch, diff, records, differences)) return;
    } catch (const std::bad_alloc&) {
        host.ShowMessage("Not enough memory to compare the files.", "");
        return;
    } catch (const std::exception& e) {
        host.ShowMessage(e.what(), "");
        return;
    }
    host.logline(FormatNumber(records, 0) + " records written to patch file (" +
                 FormatNumber(differences, 0) + " difference" + Plural(differences, "", "s") +
                 ")");
    makefinalsettings(host, patch);
    host.logline("Patch file successfully created.");
    patch.Close();

    host.logline(kSeparator);
    host.logline("Testing the newly generated patch file.");
    std::string backupfname, producedfname;
    // Called on the test's own second thread: it must not touch the host.
    auto origdigest = [&testdigest, &origfname] {
        return testdigest.valid() ? testdigest.get() : FileMD5Hash(origfname, false);
    };
    if (applypatchfile(host, origfname, patchfname, backupfname, producedfname, true, origdigest)) {
        host.logline("Testing of the new patch file has been successfully completed.");
        host.logline(kSeparator);
        host.ShowMessage("Patch file successfully generated and tested.", "");
    } else {
        host.ShowMessage("Failed to successfully apply the patch and generate a new file.", "");
        host.logline(kSeparator);
    }
}

}  // namespace vfp
