#include "replace.h"

#include <algorithm>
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

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

ReadFn ReaderOf(File& f) {
    return [&f](char* buf, std::size_t n) { return f.Read(buf, n); };
}

struct PassOptions {
    bool replaceall;
    bool dontpatch;
    bool casesensitive;
};

// Opening both files, the dontpatch look-up and the replacement pass. Returns
// the run's message ("" once something was replaced); both files are closed
// on every way out.
std::string RunPasses(Host& host, const std::string& filename, const std::string& outname,
                      const std::string& search, const std::string& replacement,
                      const PassOptions& opt, std::int64_t total, std::int64_t& count) {
    host.logline("Opening file");
    // Opened for writing although nothing is written: a file the user may
    // not change is refused before anything happens.
    File in;
    if (!in.Open(filename, File::Mode::ReadWrite)) return kCannotPatch;
    in.AdviseSequential();

    host.logline("Opening output file");
    // A leftover from an earlier run is replaced, not written through: it
    // may be a link to some other file.
    if (FileSize64(outname) >= 0) host.Files().Remove(outname);
    File out;
    if (!out.Open(outname, File::Mode::Create)) return "Cannot create output file.";

    if (opt.dontpatch) {
        auto checking = [&](std::int64_t done) { host.Progress("Checking files", done, total); };
        switch (ContainsExact(ReaderOf(in), replacement, kIoBlock, checking)) {
        case ScanStatus::Found: return "Replacement string found in file. File not changed.";
        case ScanStatus::ReadError: return kReadError;
        case ScanStatus::NotFound: break;
        }
        if (!in.Seek(0)) return kCannotPatch;
    }

    host.logline("Finding and replacing . . .");
    auto write = [&out](const char* buf, std::size_t n) { return out.WriteAll(buf, n); };
    auto progress = [&](std::int64_t done) { host.Progress(kProgressPhase, done, total); };
    ReplaceResult r = ReplaceStream(ReaderOf(in), write, search, replacement, opt.replaceall,
                                    opt.casesensitive, kIoBlock, progress);
    count = r.count;
    if (r.status == PassStatus::ReadError) return kReadError;
    if (r.status == PassStatus::WriteError) return kWriteError;
    host.logline(FormatNumber(static_cast<double>(count), 0) + " items replaced.");

    in.Close();
    // A delayed write error (full disk, network file system) surfaces here.
    if (!out.Close()) return kWriteError;
    if (count == 0) return "Search string not found in file.";
    return "";
}

// The new file takes over the original's permission bits, so that a patched
// program stays executable. Special bits (set-user-ID and the like) are not
// carried over.
void CopyPermissions(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::stat(from.c_str(), &st) == 0) ::chmod(to.c_str(), st.st_mode & 0777);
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
    if (!FileExists(filename)) return "File not found.";
    const std::int64_t size = FileSize64(filename);
    if (size > kMaxReplaceFileSize)
        return "File is too large for this function.  Max file size is " +
               FormatNumber(static_cast<double>(kMaxReplaceFileSize), 0) + " bytes.";
    if (warning && search.size() != replacement.size() &&
        !host.Verify("Warning: the search string and replacement string are different lengths.",
                     "The new file will be of a different size to the old file.\r\r"
                     "Are you sure you want to continue?"))
        return "Did not patch the file.";

    const std::string outname = filename + "_patchnewfile";
    if (!casesensitive) search = UpperAscii(search);

    // From here on the output name is cleaned up on every failure.
    std::int64_t replaced = 0;
    std::string message = RunPasses(host, filename, outname, search, replacement,
                                    {replaceall, dontpatch, casesensitive}, size, replaced);
    count = static_cast<std::int32_t>(std::min<std::int64_t>(replaced, INT32_MAX));

    if (message.empty()) {
        host.logline("Checking that the new file is the correct size.");
        const std::int64_t expected =
            size - (static_cast<std::int64_t>(search.size()) -
                    static_cast<std::int64_t>(replacement.size())) * replaced;
        if (FileSize64(outname) != expected) {
            host.logline("New file is NOT the correct size.");
            message = "Failed to patch file.";
        } else {
            host.logline("New file is the correct size.");
        }
    }
    if (!message.empty()) {
        if (FileExists(outname)) host.Files().Remove(outname);
        return message;
    }

    CopyPermissions(filename, outname);
    const std::string backup = UniqueFileName(filename, "_patchbakup", 4, false);
    if (!host.Files().Rename(filename, backup))
        return "Cannot replace (rename) original file. Patched file is: " + outname;
    host.logline("Renamed old file to: " + backup);
    if (!host.Files().Rename(outname, filename))
        return "Could not rename patched file. Patched file is: " + outname;
    return "";
}

std::string ReplaceSuccessText(std::int32_t count) {
    return ReplaceSuccessText(count, LocaleSeparators());
}

std::string ReplaceSuccessText(std::int32_t count, const NumberSeparators& seps) {
    return "File successfully patched.\r\r" + FormatNumber(count, 0, seps) + " replacement" +
           Plural(count, "", "s") + " made.";
}

}  // namespace vfp
