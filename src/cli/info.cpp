// velpatch info: what a patch file holds, and whether it holds together.
//
// The file may be anything, so nothing in it is trusted: the reader checks
// every length against the bytes that remain, and every field is checked
// here against the file itself before it is called a patch.
#include <cerrno>
#include <cstring>
#include <vector>

#include "commands.h"
#include "digest.h"
#include "file.h"
#include "format2.h"
#include "helpers.h"
#include "patchformat.h"
#include "streams.h"

namespace vfp::cli {

namespace {

// The size in bytes that a digest field must have. Fields of any other size are reported as "not a
// digest" and, in format 1, as a problem.
constexpr std::size_t kDigestSize = 16;

// Gives the name of a record kind. A kind byte outside the four known kinds prints with its
// number, for example "unknown(9)".
std::string KindName(std::uint8_t kind) {
    switch (kind) {
    case rkCopy: return "copy";
    case rkInsert: return "insert";
    case rkDelete: return "delete";
    case rkReplace: return "replace";
    }
    return "unknown(" + std::to_string(kind) + ")";
}

std::string RecordText(const TDiffRec& r) {
    // Shows the kind, the old index and the run length separated by blanks, for example "copy 0
    // 4096".
    return KindName(r.reckind) + " " + std::to_string(r.oldindex) + " " + std::to_string(r.runlen);
}

// A text field from a foreign file may hold anything; control bytes would
// garble the terminal.
std::string Printable(std::string_view s) {
    // Every byte below 0x20, and 0x7f, becomes '?', so the length stays the same. Bytes at 0x80
    // and above pass through unchanged.
    std::string out(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// An empty field is shown as "(none)". A field of the wrong size is still shown in hex, with a
// note added: an 8-byte field ends in "(8 bytes, not a digest)".
std::string DigestText(std::string_view digest) {
    if (digest.empty()) return "(none)";
    std::string text = HashToHex(digest);
    if (digest.size() != kDigestSize)
        text += " (" + std::to_string(digest.size()) + " bytes, not a digest)";
    return text;
}

// Bytes as hexadecimal pairs separated by blanks: 7F 45 4C 46.
std::string HexBytes(const std::uint8_t* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        // Each byte goes through HashToHex on its own, so that a blank can separate the pairs.
        out += HashToHex(std::string_view(reinterpret_cast<const char*>(p + i), 1));
    }
    return out;
}

// Format 2: the header's fields as for format 1, then the preamble and the
// body's totals, read through the same bounded reader that rebuilds.
// One "Label:        value" line of the report on standard output.
void Field(Invocation& inv, std::string_view label, const std::string& value) {
    // The label and its colon are padded to 15 columns; a longer label is cut to fit.
    std::string line(label);
    line += ':';
    line.resize(15, ' ');
    inv.Out(line + value);
}

std::string PatchDigestField(const PatchSummary& s) {
    const THeaderRec& h = s.header;
    // Covers three cases: no digest recorded, a recorded digest that checks out, and one that does
    // not. The recorded digest is shown in the last two cases.
    return !s.digestrecorded ? std::string("not recorded")
           : s.digestok      ? DigestText(h.patchhash.str()) + " (checks out)"
                             : DigestText(h.patchhash.str()) + " (does NOT check out)";
}

const char* DigestWord(const PatchSummary& s) {
    return !s.digestrecorded ? "not-recorded" : s.digestok ? "checks-out" : "does-not-check-out";
}

// What the header and the file say against each other, in either format.
std::vector<std::string> HeaderProblems(const PatchSummary& s) {
    // These are the problems shared by both formats: a patch size field that the file contradicts,
    // and a recorded digest that does not match the computed one.
    std::vector<std::string> problems;
    if (!s.patchsizeok)
        problems.push_back("the patch size field says " + std::to_string(s.header.patchsize) +
                           " bytes, the file has " + std::to_string(s.filesize));
    if (s.digestrecorded && !s.digestok)
        problems.push_back("the patch's own digest does not check out (computed " +
                           DigestText(s.computeddigest) +
                           "): the file is damaged or has been changed");
    return problems;
}

// Each problem on standard error, all of them in the report: the verdict.
int Verdict(Invocation& inv, const std::string& name, const std::vector<std::string>& problems) {
    // Each problem goes to standard error through Fail, and the problems are joined with newlines
    // into the report's message. A clean patch gets the sentence, exit status OK, and status Done.
    // Any problem at all gives Failed.
    std::string message = problems.empty() ? "The patch file holds together." : "";
    for (const std::string& p : problems) {
        inv.Fail(name, p);
        message += (message.empty() ? "" : "\n") + p;
    }
    inv.report["status"] = StatusWord(problems.empty() ? Outcome::Done : Outcome::Failed);
    inv.report["message"] = Text(message);
    return problems.empty() ? kExitOk : kExitFailed;
}

// A stop signal ends info at once: reading a patch changes nothing.
bool StopAsked() { return StopSignal() != 0; }

int StoppedInfo(Invocation& inv) {
    inv.report["status"] = StatusWord(Outcome::Stopped);
    inv.report["message"] = "Stopped.";
    return kExitFailed;  // RunVelpatch makes it the signal's status
}

// Prints the header's fields first, then checks whether the preamble could be read. The file
// handle opened here stays open, and SummarizeBody reads the body through it.
int RunInfo2(Invocation& inv, const std::string& name, const std::string& path,
             const PatchSummary& s) {
    const THeaderRec& h = s.header;
    AddPatchFacts(inv.report, path);
    auto field = [&](std::string_view label, const std::string& value) {
        Field(inv, label, value);
    };
    File f;
    format2::Preamble pre;
    // errno is read inside the same expression, right after the open fails, before any later call
    // can change it.
    const std::string why = f.Open(path, File::Mode::Read)
                                ? format2::ReadPreamble(f, s.filesize, h, pre)
                                : std::string("cannot be opened: ") + std::strerror(errno);
    field("Patch file", EscapeControl(name));
    field("Format", "2 (version " + std::to_string(pre.version) + ")");
    field("File size", std::to_string(s.filesize) + " bytes");
    field("Old size", std::to_string(h.oldsize));
    field("New size", std::to_string(h.newsize));
    field("Old digest", DigestText(h.oldhash.str()));
    field("New digest", DigestText(h.newhash.str()));
    field("Patch digest", PatchDigestField(s));
    inv.report["digest"] = DigestWord(s);
    if (!why.empty()) {
        inv.report["status"] = StatusWord(Outcome::Failed);
        inv.report["message"] = Text(why);
        return inv.Fail(name, why);
    }
    inv.report["version"] = pre.version;
    auto stream = [](std::int64_t size, std::int64_t len) {
        return std::to_string(size) + " bytes, " + std::to_string(len) + " unpacked";
    };
    field("Steps stream", stream(pre.ctrlsize, pre.ctrllen));
    field("Runs", stream(pre.runssize, pre.runslen));
    field("Differences", stream(pre.bytessize, pre.byteslen));
    field("New bytes", stream(pre.extrasize, pre.extralen));
    format2::BodySummary body;
    // A stop asked during the summary replaces every other result with the stopped report.
    const bool bodyok = format2::SummarizeBody(f, h, pre, body, StopAsked);
    if (body.stopped) return StoppedInfo(inv);
    field("Steps", std::to_string(body.steps));
    field("Changed bytes", std::to_string(body.changedbytes) + " of " +
                               std::to_string(body.addbytes) + " taken from the original");
    std::vector<std::string> problems = HeaderProblems(s);
    if (!bodyok) problems.push_back(body.failure);
    inv.report["steps"] = body.steps;
    inv.report["changed_bytes"] = body.changedbytes;
    return Verdict(inv, name, problems);
}

}  // namespace

// Folder patches are handed over first. Standard input is spooled into a file in a private folder,
// because ScanPatch reads from a path, and --records reads that path a second time.
int RunInfo(Invocation& inv) {
    if (IsFolderInfo(inv)) return RunFolderInfo(inv);
    const std::string& operand = inv.Operand(0);
    const bool fromstdin = IsStream(operand);
    // The name the reader knows the patch by.
    const std::string name = fromstdin ? "standard input" : operand;
    inv.report["patch"] = Text(operand);

    // A terminal on standard input is refused as a usage error before anything is read from it.
    if (fromstdin && inv.console.terminal_in)
        return inv.Usage("standard input is a terminal: name a patch file, or redirect it");
    PrivateFolder spool;
    std::string path = operand;
    if (fromstdin) {
        std::string error;
        if (!spool.Make())
            return inv.FailWith(name, "cannot make a temporary folder: " + SysReason(errno));
        path = spool.File("patch");
        if (!SpoolToFile(inv.console.in, path, [] { return StopSignal() != 0; }, error))
            return inv.FailWith(name, error);
    } else {
        if (DirectoryExists(path)) return inv.FailWith(name, "is a folder, not a patch file");
        if (!FileExists(path)) return inv.FailWith(name, "file not found");
    }

    // On the first pass, "last" keeps the most recent record for the damage message. "differences"
    // counts the records of a known kind other than copy whose fields are valid.
    PatchSummary s;
    TDiffRec last;
    std::int64_t differences = 0;
    const bool opened = ScanPatch(
        path, s,
        [&](const TDiffRec& r) {
            last = r;
            if (r.KnownKind() && r.reckind != rkCopy && r.FieldsValid()) ++differences;
        },
        StopAsked);
    // errno is read at once, so it still holds the reason the open failed.
    if (!opened) return inv.FailWith(name, "cannot be opened: " + SysReason(errno));
    if (s.stopped) return StoppedInfo(inv);
    inv.report["file_size"] = s.filesize;
    // A file too short to hold a header is reported with its size, before any header field is
    // looked at.
    if (!s.headercomplete)
        return inv.FailWith(name, "not a patch file: it holds " + std::to_string(s.filesize) +
                                      " bytes, fewer than the " +
                                      std::to_string(THeaderRec::kSize) + " of a patch header");
    const THeaderRec& h = s.header;
    // Format 2 is recognized from the header and handed over before the format-1 signature check.
    if (format2::IsFormat2(h)) return RunInfo2(inv, name, path, s);
    if (!s.signatureok) {
        // The first four bytes of the header as it was read are shown next to the signature that a
        // format-1 patch begins with.
        const auto bytes = h.Encode();
        return inv.FailWith(name, "not a patch file: it begins with " + HexBytes(bytes.data(), 4) +
                                      ", a patch file with 03 56 4C 54");
    }
    AddPatchFacts(inv.report, path);

    auto field = [&](std::string_view label, const std::string& value) {
        Field(inv, label, value);
    };
    const std::string filesize = std::to_string(s.filesize);
    field("Patch file", EscapeControl(name));
    field("Format", "1");
    field("File size", filesize + " bytes");
    field("Signature", Printable(h.signature.str()));
    field("Version", Printable(h.version.str()));
    // A patch size field of 0 is shown as "not recorded"; any other value is shown as matching the
    // file or not.
    field("Patch size", std::to_string(h.patchsize) +
                            (h.patchsize == 0 ? " (not recorded)"
                             : s.patchsizeok  ? " (matches)"
                                              : " (does not match the file's " + filesize + ")"));
    field("Old size", std::to_string(h.oldsize));
    field("New size", std::to_string(h.newsize));
    field("Old digest", DigestText(h.oldhash.str()));
    field("New digest", DigestText(h.newhash.str()));
    field("Patch digest", PatchDigestField(s));
    field("Records", std::to_string(s.records));
    field("Differences", std::to_string(differences));
    inv.report["version"] = Text(Printable(h.version.str()));
    inv.report["patch_size_field"] = h.patchsize;
    inv.report["digest"] = DigestWord(s);
    inv.report["records"] = s.records;
    inv.report["differences"] = differences;
    if (inv.Flag("records")) {
        // A second pass prints them, so that the header comes first without
        // holding every record of a large patch in memory (the report does
        // hold them: it is one object).
        Report list = Report::array();
        PatchSummary again;
        // The summary of this second pass is used only to see whether a stop was asked.
        ScanPatch(
            path, again,
            [&](const TDiffRec& r) {
                if (inv.json)
                    list.push_back({{"kind", KindName(r.reckind)}, {"oldindex", r.oldindex},
                                    {"runlen", r.runlen}});
                else
                    inv.Out(RecordText(r));
            },
            StopAsked);
        if (again.stopped) return StoppedInfo(inv);
        if (inv.json) inv.report["record_list"] = std::move(list);
    }

    std::vector<std::string> problems = HeaderProblems(s);
    // Each of the two file digests must hold exactly 16 bytes. For example, a 20-byte field gives
    // "holds 20 bytes, not 16".
    for (auto [which, digest] : {std::pair{"original", h.oldhash.str()},
                                 std::pair{"new", h.newhash.str()}})
        if (digest.size() != kDigestSize)
            problems.push_back("the " + std::string(which) + " file's digest field holds " +
                               std::to_string(digest.size()) + " bytes, not " +
                               std::to_string(kDigestSize));
    if (s.damaged) {
        // The damaged record is named by the record count and by the last record the callback saw.
        // The message depends on that record's fields: valid fields mean its data overran the
        // file; invalid ones mean a negative length or position.
        const std::string which =
            "record " + std::to_string(s.records) + " (" + RecordText(last) + ")";
        problems.push_back(last.FieldsValid()
                               ? which + ": its data runs past the end of the file"
                               : which + ": a negative length or position");
    }
    // Gives "1 record" in the singular and "N records" for any other count.
    if (s.unknownkinds > 0)
        problems.push_back(std::to_string(s.unknownkinds) + " record" +
                           (s.unknownkinds == 1 ? "" : "s") + " of unknown kind");
    if (s.trailingbytes > 0)
        problems.push_back("the last " + std::to_string(s.trailingbytes) +
                           " bytes are too few for a record: the file is cut short");
    // The coverage totals are compared with the header only when the scan found no damage.
    if (!s.damaged && s.oldbytes != h.oldsize)
        problems.push_back("the records cover " + std::to_string(s.oldbytes) +
                           " bytes of the original file, the header says " +
                           std::to_string(h.oldsize));
    if (!s.damaged && s.newbytes != h.newsize)
        problems.push_back("the records make " + std::to_string(s.newbytes) +
                           " bytes of the new file, the header says " + std::to_string(h.newsize));
    return Verdict(inv, name, problems);
}

}  // namespace vfp::cli
