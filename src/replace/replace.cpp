#include "replace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "file.h"
#include "stream_replace.h"

namespace vfp {
namespace {

constexpr char kCannotPatch[] = "Cannot patch file.";
constexpr char kSearchRequired[] = "A search string (to be replaced) is required.";
constexpr char kReadError[] = "Error reading from file.";
constexpr char kWriteError[] = "Cannot write output file.";
constexpr char kProgressPhase[] = "Finding and replacing";
constexpr char kStopped[] = "Stopped. The file was not changed.";
constexpr std::int64_t kWritebackEvery = 8 << 20;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A message from a failed system call: the headline, two carriage returns
// (headline and detail in one text) and the system's reason.
std::string Because(std::string_view text, int err) {
    std::string s(text);
    if (err != 0) s.append("\r\r").append(SysReason(err));
    return s;
}

// The output's name: NAME_patchnewfile, or where that is taken the
// program's short names ("generatedfile0000.tmp").
std::string OutputNameAt(const std::string& outname, const std::string& folder, int n) {
    return n == 0 ? outname : GeneratedNameAt(folder, n - 1);
}

struct PassOptions {
    bool replaceall;
    bool dontpatch;
    bool casesensitive;
};

// The files of one run. The original stays open and locked until the run
// is over, so that no other run changes it meanwhile; the output is a file
// this run created, removed on every way out unless it took the name.
struct RunFiles {
    explicit RunFiles(FileOps& ops) : out(ops) {}
    File in;
    struct stat instat {};
    CreatedFile out;
    bool stopped = false;
    bool sparse = false;
    std::string leftover;  // the log line about an earlier run's output, if any
    Outcome outcome = Outcome::Failed;
};

// Opening both files, the dontpatch look-up and the replacement pass. Returns
// the run's message ("" once something was replaced).
std::string RunPasses(Host& host, const std::string& filename, const std::string& outname,
                      const std::string& search, const std::string& replacement,
                      const PassOptions& opt, std::int64_t total, std::int64_t& count,
                      RunFiles& files) {
    host.logline("Opening file");
    // Opened for writing although nothing is written: a file the user may
    // not change is refused before anything happens.
    File& in = files.in;
    if (!in.Open(filename, File::Mode::ReadWrite)) return Because(kCannotPatch, in.Error());
    // Locked for the whole run, and still the file of that name once the
    // lock is held: a second run on the same file leaves it alone.
    struct stat named {};
    if (!in.TryLock(true) || ::fstat(in.fd(), &files.instat) != 0 ||
        ::stat(filename.c_str(), &named) != 0 || named.st_dev != files.instat.st_dev ||
        named.st_ino != files.instat.st_ino)
        return "The file is being patched or changed by another run of the program.";
    in.AdviseSequential();

    host.logline("Opening output file");
    // Created afresh, never written through whatever held the name: an
    // unnamed file beside the original where the file system has them (a
    // killed run leaves nothing), named only once it is complete. Whatever
    // already has the output's name stays: a run killed inside its swap
    // leaves the only copy of the original there. It is named in the log
    // and the note, and the output takes a short name of its own.
    if (NameTaken(outname)) {
        const std::string line =
            "A file left by an earlier run is kept (it may be the only copy of the original "
            "file): " + outname;
        host.logline(line);
        files.leftover = line;
    }
    CreatedFile& outfile = files.out;
    const std::string folder = ExtractFilePath(filename);
    if (!outfile.CreateInFolder(folder, [&](int n) { return OutputNameAt(outname, folder, n); }))
        return Because("Cannot create output file.", outfile.Error());
    // Never more exposed than the original, never in other hands: its owner
    // and bits before its first byte.
    File& out = outfile.file();
    if (!out.TakeOwnerAndMode(files.instat))
        return Because("Cannot create output file.", out.Error());

    ReadFn read = [&](char* buf, std::size_t n) -> std::int64_t {
        if (host.StopRequested()) {
            files.stopped = true;
            return -1;
        }
        return in.Read(buf, n);
    };
    if (opt.dontpatch) {
        auto checking = [&](std::int64_t done) { host.Progress("Checking files", done, total); };
        switch (ContainsExact(read, replacement, kIoBlock, checking)) {
        case ScanStatus::Found:
            files.outcome = Outcome::NothingToDo;
            return "Replacement string found in file. File not changed.";
        case ScanStatus::ReadError: return Because(kReadError, in.Error());
        case ScanStatus::NotFound: break;
        }
        if (!in.Seek(0)) return Because(kCannotPatch, in.Error());
    }

    host.logline("Finding and replacing . . .");
    // Written back to the disk as it goes, so that the flush before the
    // swap finds little left to do.
    std::int64_t written = 0, handedback = 0;
    // A sparse original gives a sparse output.
    files.sparse = IsSparse(files.instat);
    FileWriter writer(out, files.sparse);
    auto write = [&](const char* buf, std::size_t n) {
        if (!writer.Write(buf, n)) return false;
        written += static_cast<std::int64_t>(n);
        if (written - handedback >= kWritebackEvery) {
            out.StartWriteback(handedback, written - handedback);
            handedback = written;
        }
        return true;
    };
    auto progress = [&](std::int64_t done) { host.Progress(kProgressPhase, done, total); };
    ReplaceResult r = ReplaceStream(read, write, search, replacement, opt.replaceall,
                                    opt.casesensitive, kIoBlock, progress);
    count = r.count;
    if (r.status == PassStatus::ReadError) return Because(kReadError, in.Error());
    if (r.status == PassStatus::WriteError) return Because(kWriteError, out.Error());
    host.logline(FormatNumber(static_cast<double>(count), 0) + " items replaced.");

    if (count == 0) {
        files.outcome = Outcome::NotApplicable;
        return "Search string not found in file.";
    }
    // On the disk before the swap; a delayed write error (full disk,
    // network file system) surfaces here. The file stays open: it may have
    // no name yet.
    if (!writer.Finish() || !out.Sync()) return Because(kWriteError, out.Error());
    return "";
}

}  // namespace

std::string HexToStr(std::string_view text, std::string& errormessage) {
    errormessage.clear();
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : UpperAscii(text))
        if (c != ' ' && c != '$') cleaned.push_back(c);
    if (cleaned.size() % 2 != 0) {
        errormessage = "Invalid hex string input: \"" + cleaned +
                       "\". Length must be an even number.";
        return {};
    }
    std::string bytes;
    bytes.reserve(cleaned.size() / 2);
    for (std::size_t i = 0; i < cleaned.size(); i += 2) {
        int hi = HexDigit(cleaned[i]);
        int lo = HexDigit(cleaned[i + 1]);
        if (hi < 0 || lo < 0) {
            errormessage = "Invalid hex string input: \"" + cleaned.substr(i, 2) + "\"";
            return {};
        }
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return bytes;
}

std::string findandreplaceinfile(Host& host, std::string search, std::string replacement,
                                 const std::string& filename, std::int32_t& count,
                                 bool replaceall, bool dontpatch, bool casesensitive,
                                 bool searchhex, bool replacehex, bool warning) {
    ReplaceReport report;
    return findandreplaceinfile(host, std::move(search), std::move(replacement), filename, count,
                                replaceall, dontpatch, casesensitive, searchhex, replacehex,
                                warning, report);
}

std::string findandreplaceinfile(Host& host, std::string search, std::string replacement,
                                 const std::string& name, std::int32_t& count,
                                 bool replaceall, bool dontpatch, bool casesensitive,
                                 bool searchhex, bool replacehex, bool warning,
                                 ReplaceReport& report) {
    report = ReplaceReport{};
    host.ClearLog();
    count = 0;
    host.logline("Checking files");
    if (search.empty()) return kSearchRequired;
    if (searchhex) {
        std::string error;
        search = HexToStr(search, error);
        if (!error.empty()) return error;
        // "$ $" holds no byte to look for; an empty search would match
        // nowhere and everywhere at once.
        if (search.empty()) return kSearchRequired;
        casesensitive = true;
    }
    if (replacehex) {
        // No digits at all is an empty replacement: the occurrences are deleted.
        std::string error;
        replacement = HexToStr(replacement, error);
        if (!error.empty()) return error;
    }
    if (search == replacement) return "Search string is the same as the replacement string.";
    // A link is followed once, to the file it finally leads to, and that
    // file is patched: the link stays a link, the backup lies beside the
    // file it keeps.
    const std::string filename = ResolveLinks(name);
    if (filename.empty() || StatError(filename) != 0) {
        const int err = filename.empty() ? errno : StatError(filename);
        if (err == ENOENT || err == ENOTDIR) return "File not found.";
        return Because(kCannotPatch, err);
    }
    struct stat st {};
    if (::stat(filename.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "File not found.";
    if (filename != name)
        host.logline("The file is a symbolic link; patching the file it leads to: " + filename);
    // A device, a FIFO or a socket is never read as a file nor swapped for one.
    if (!IsRegularFile(filename)) return name + " is not a regular file.";
    const std::int64_t size = FileSize64(filename);
    if (size > kMaxReplaceFileSize)
        return "File is too large for this function.  Max file size is " +
               FormatNumber(static_cast<double>(kMaxReplaceFileSize), 0) + " bytes.";
    if (NameTooLongFor(filename, std::strlen("_patchbakup_0000")))
        return "The file name is too long to keep a backup of the file beside it.";
    if (warning && search.size() != replacement.size() &&
        !host.Verify("Warning: the search string and replacement string are different lengths.",
                     "The new file will be of a different size to the old file.\r\r"
                     "Are you sure you want to continue?"))
        return "Did not patch the file.";

    const std::string outname = filename + "_patchnewfile";
    if (!casesensitive) search = UpperAscii(search);

    // The output is removed on every failure by RunFiles.
    RunFiles files(host.Files());
    std::int64_t replaced = 0;
    std::string message;
    try {
        message = RunPasses(host, filename, outname, search, replacement,
                            {replaceall, dontpatch, casesensitive}, size, replaced, files);
    } catch (const std::bad_alloc&) {
        message = "Not enough memory to patch the file.";
    }
    count = static_cast<std::int32_t>(std::min<std::int64_t>(replaced, INT32_MAX));
    report.outcome = files.outcome;
    // Said whatever the outcome: the user may want that file back.
    report.note = files.leftover;
    if (files.stopped) {
        report.outcome = Outcome::Stopped;
        return kStopped;
    }

    if (message.empty()) {
        host.logline("Checking that the new file is the correct size.");
        const std::int64_t expected =
            size - (static_cast<std::int64_t>(search.size()) -
                    static_cast<std::int64_t>(replacement.size())) * replaced;
        if (!files.out.StillOurs() || files.out.file().Size() != expected) {
            host.logline("New file is NOT the correct size.");
            message = "Failed to patch file.";
        } else {
            host.logline("New file is the correct size.");
        }
    }
    if (!message.empty()) return message;  // files.out goes with RunFiles

    // The last point at which a stop leaves everything as it was. From the
    // first rename on, the swap runs to its end.
    if (host.StopRequested()) {
        report.outcome = Outcome::Stopped;
        return kStopped;
    }
    // The last of what the new file takes over, now that it is written.
    std::string metanote;
    if (!CarryOverMetadata(host, files.out.file(), files.in.fd(), files.instat, metanote))
        return Because(kWriteError, files.out.file().Error());
    if (!metanote.empty()) report.note += (report.note.empty() ? "" : "\r") + metanote;
    const std::string folder = ExtractFilePath(filename);
    if (!files.out.NameFirstFree([&](int n) { return OutputNameAt(outname, folder, n); }))
        return Because("Cannot create output file.", files.out.Error());
    // The name the output actually has, in the messages below.
    const std::string madename = files.out.name();
    // Written meanwhile by someone who does not take the lock (an append):
    // the output would lose what was added, so the file is left alone.
    const SwapOutcome swap =
        SwapIntoPlace(host, filename, madename, files.instat, files.in.fd());
    if (swap.kind == SwapOutcome::Changed) return kChangedMeanwhile;
    files.out.Keep();
    report.backup = swap.backup;
    report.produced = swap.kind == SwapOutcome::Swapped ? filename : madename;
    switch (swap.kind) {
    case SwapOutcome::Swapped: report.outcome = Outcome::Done; return "";
    case SwapOutcome::NotMoved:
        return Because("Cannot replace (rename) original file. Patched file is: " + madename,
                       swap.err);
    case SwapOutcome::PutBack:
        return Because("Could not rename patched file. Patched file is: " + madename +
                           "\r\rThe original file has been put back under its name.",
                       swap.err);
    case SwapOutcome::BackupKept:
    case SwapOutcome::Changed: break;
    }
    return Because("Could not rename patched file. Patched file is: " + madename +
                       "\r\rThe original file is kept as: " + swap.backup,
                   swap.err);
}

std::string ReplaceSuccessText(std::int32_t count) {
    return ReplaceSuccessText(count, LocaleSeparators());
}

std::string ReplaceSuccessText(std::int32_t count, const NumberSeparators& seps) {
    return "File successfully patched.\r\r" + FormatNumber(count, 0, seps) + " replacement" +
           Plural(count, "", "s") + " made.";
}

}  // namespace vfp
