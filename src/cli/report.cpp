// Exit statuses, status words and the pieces of the --json report that
// several commands share.
#include <algorithm>
#include <cctype>

#include "commands.h"
#include "digest.h"
#include "format2.h"
#include "patchformat.h"

namespace vfp::cli {

namespace {

constexpr std::size_t kDigestSize = 16;

// The patch format a header names; 0 for none this program reads.
int PatchFormatOf(const THeaderRec& header) {
    if (format2::IsFormat2(header)) return 2;
    return header.SignatureOk() ? 1 : 0;
}

// A digest as md5sum writes it (lower-case hexadecimal), so that a script
// can compare the two; null when the field holds no digest.
Report DigestMember(std::string_view digest) {
    if (digest.size() != kDigestSize) return nullptr;
    std::string hex = HashToHex(digest);
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hex;
}

}  // namespace

int ExitStatusOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done: return kExitOk;
    case Outcome::NothingToDo: return kExitNothingToDo;
    case Outcome::NotApplicable: return kExitNotApplicable;
    case Outcome::Failed:
    case Outcome::Stopped: break;
    }
    return kExitFailed;
}

const char* StatusWord(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done: return "done";
    case Outcome::NothingToDo: return "nothing-to-do";
    case Outcome::NotApplicable: return "not-applicable";
    case Outcome::Failed: break;
    case Outcome::Stopped: return "stopped";
    }
    return "failed";
}

std::string ReportLine(const Report& report) {
    // Names are bytes; JSON wants Unicode. Replacing what is not UTF-8 keeps
    // the report valid, where refusing would lose the whole result.
    return report.dump(-1, ' ', false, Report::error_handler_t::replace) + "\n";
}

void AddPatchFacts(Report& report, const std::string& patchpath) {
    PatchReader reader;
    THeaderRec header;
    if (!reader.Open(patchpath) || !reader.ReadHeader(header)) return;
    const int format = PatchFormatOf(header);
    if (format == 0) return;
    report["format"] = format;
    report["patch_size"] = reader.Size();
    report["old_size"] = header.oldsize;
    report["new_size"] = header.newsize;
    report["old_md5"] = DigestMember(header.oldhash.str());
    report["new_md5"] = DigestMember(header.newhash.str());
    report["patch_md5"] = DigestMember(header.patchhash.str());
}

}  // namespace vfp::cli
