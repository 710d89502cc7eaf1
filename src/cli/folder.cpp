// velpatch on folders: create, apply and info for folder patches
// (src/patch/folderpatch.h). The file commands hand over here when their
// operands are folders, or the patch is a folder patch.
#include <cerrno>

#include "commands.h"
#include "folderpatch.h"
#include "helpers.h"
#include "streams.h"

namespace vfp::cli {

namespace {

// Builds the JSON list of file entries, one object each, in the order given. A size below zero is
// written as null rather than as a number, and "from" appears only when the entry names one, so
// every object has the same four members plus that optional one.
Report FilesReport(const std::vector<FolderFileReport>& files) {
    Report list = Report::array();
    for (const FolderFileReport& f : files) {
        Report one;
        one["path"] = Text(f.path);
        one["change"] = f.change;
        one["old_size"] = f.oldsize >= 0 ? Report(f.oldsize) : Report(nullptr);
        one["new_size"] = f.newsize >= 0 ? Report(f.newsize) : Report(nullptr);
        if (!f.from.empty()) one["from"] = Text(f.from);
        list.push_back(std::move(one));
    }
    return list;
}

// Makes one prose line for an entry. The change word is padded with blanks, or cut, to exactly 15
// columns. Then come the escaped path and the escaped "from" name. The sizes follow only when at
// least one is known, with "-" standing for a negative one. For example, change "added" with old
// size -1 and new size 10 gives the word padded to 15, the path, then "  - -> 10".
std::string FileLine(const FolderFileReport& f) {
    std::string line = f.change;
    line.resize(15, ' ');
    line += EscapeControl(f.path);
    if (!f.from.empty()) line += " (from " + EscapeControl(f.from) + ")";
    if (f.oldsize >= 0 || f.newsize >= 0)
        line += "  " + (f.oldsize >= 0 ? std::to_string(f.oldsize) : std::string("-")) + " -> " +
                (f.newsize >= 0 ? std::to_string(f.newsize) : std::string("-"));
    return line;
}

}  // namespace

// Both of the first two operands must be existing folders. With fewer than two operands, or with
// either one not a folder, the file command keeps the invocation.
bool IsFolderCreate(const Invocation& inv) {
    return inv.opts.operands.size() >= 2 && DirectoryExists(inv.Operand(0)) &&
           DirectoryExists(inv.Operand(1));
}

bool IsFolderApply(const Invocation& inv) {
    // A folder, or a folder patch given for a file: the folder command says
    // what is wrong in its own words.
    return inv.opts.operands.size() >= 2 &&
           (DirectoryExists(inv.Operand(0)) ||
            (!IsStream(inv.Operand(1)) && IsFolderPatch(inv.Operand(1))));
}

bool IsFolderInfo(const Invocation& inv) {
    // Taken only when the first operand is a named file that IsFolderPatch accepts. Otherwise
    // RunInfo goes on to treat it as a file patch.
    return !inv.opts.operands.empty() && !IsStream(inv.Operand(0)) &&
           IsFolderPatch(inv.Operand(0));
}

int RunFolderCreate(Invocation& inv) {
    const std::string& orig = inv.Operand(0);
    const std::string& newer = inv.Operand(1);
    // The optional third operand is the name of the patch to write; when it is absent the name is
    // empty.
    const std::string typed = inv.opts.operands.size() > 2 ? inv.Operand(2) : std::string();
    // Usage errors are returned before any host exists or anything is written. --force is used
    // twice below: it makes the host answer its questions yes, and it is also passed to
    // CreateFolderPatch.
    if (IsStream(typed)) return inv.Usage("a folder patch is written to a file, not standard output");
    if (inv.opts.Value("format") || inv.Flag("exact") || inv.Flag("compact"))
        return inv.Usage("--format, --exact and --compact are for patches between two files");
    inv.report["original"] = Text(orig);
    inv.report["new"] = Text(newer);
    TerminalHost host = inv.MakeHost(inv.Flag("force"));
    const CreateFolderResult r =
        CreateFolderPatch(host, orig, newer, TrimControl(typed), inv.Flag("force"));
    // A run that produced no patch leaves the name empty, and the report gets null for it.
    inv.report["patch"] = r.patch.empty() ? Report(nullptr) : Text(r.patch);
    inv.report["patch_size"] = r.patchsize;
    inv.report["files"] = FilesReport(r.files);
    // Only a completed run prints the patch's name. A message carried in the result is shown
    // through the host, so that Finish turns it into prose or error lines like any other message.
    if (r.outcome == Outcome::Done) inv.Out(EscapeControl(r.patch));
    if (!r.message.empty()) host.ShowMessage(r.message, r.detail);
    return inv.Finish(host, r.outcome,
                      "creating a folder patch from " + orig + " and " + newer, "--force",
                      "the patch file was not created");
}

int RunFolderApply(Invocation& inv) {
    const std::string& dir = inv.Operand(0);
    const std::string& patch = inv.Operand(1);
    // Every usage check happens before the host is made. --test and --output exclude each other,
    // and an empty --output value is refused, not taken as "no output".
    if (IsStream(patch)) return inv.Usage("a folder patch is read from a file, not standard input");
    // Reaching here with a non-folder means IsFolderApply matched because the patch is a folder
    // patch, so the error names both operands.
    if (!DirectoryExists(dir))
        return inv.FailWith(dir, "is not a folder: " + patch + " is a folder patch");
    const std::string* output = inv.opts.Value("output");
    ApplyFolderOptions opt;
    opt.test = inv.Flag("test");
    if (output && opt.test) return inv.Usage("--output and --test cannot be combined");
    if (output && output->empty()) return inv.Usage("--output needs the name of a new folder");
    if (output) opt.output = *output;
    inv.report["folder"] = Text(dir);
    inv.report["patch"] = Text(patch);
    inv.report["test"] = opt.test;
    TerminalHost host = inv.MakeHost(false);
    // The entries are listed once the run is done (a verdict first), but
    // kept as lines or JSON only, never as a second list.
    std::vector<std::string> lines;
    Report files = Report::array();
    // Called once for each entry as the apply reports it. Under --json the entry becomes a report
    // object; otherwise it becomes a prose line, which is printed only if the run succeeds.
    opt.onfile = [&](const FolderFileReport& f) {
        if (inv.json) files.push_back(FilesReport({f})[0]);
        else lines.push_back(FileLine(f));
    };
    const ApplyFolderResult r = ApplyFolderPatch(host, dir, patch, opt);
    inv.report["backup"] = r.backup.empty() ? Report(nullptr) : Text(r.backup);
    inv.report["output"] = opt.output.empty() ? Report(nullptr) : Text(opt.output);
    inv.report["recovered"] = r.recovered.empty() ? Report(nullptr) : Report(r.recovered);
    inv.report["files"] = std::move(files);
    // On success the lines appear in this order: the recovery note, the entries, the backup, and a
    // final verdict. The verdict word depends on the mode: --test gives "Verified", no --output
    // gives "Patched" with the folder, and --output gives "Produced" with the new folder.
    if (r.outcome == Outcome::Done) {
        if (!r.recovered.empty()) inv.Out("Interrupted run " + r.recovered);
        for (const std::string& line : lines) inv.Out(line);
        if (!r.backup.empty()) inv.Out("Backup: " + EscapeControl(r.backup));
        inv.Out((opt.test ? "Verified: " : opt.output.empty() ? "Patched: " : "Produced: ") +
                EscapeControl(opt.output.empty() ? dir : opt.output));
    } else if (!r.recovered.empty()) {
        // On failure the entry lines are dropped, but a recovery that already happened is still
        // told, through the host.
        host.PrintLine("velpatch: an interrupted run was " + r.recovered + " first");
    }
    if (!r.message.empty()) host.ShowMessage(r.message, r.detail);
    // For example "applying p to d", or "testing p on d". The empty yes-option means Finish offers
    // no option that answers yes.
    const std::string context =
        (opt.test ? "testing " : "applying ") + patch + (opt.test ? " on " : " to ") + dir;
    return inv.Finish(host, r.outcome, context, "", "the patch could not be applied");
}

// The report and the prose are filled from whatever ReadFolderPatchInfo returned before its
// failure text is checked. So a patch that fails still shows what could be read, and then ends
// with Fail's status.
int RunFolderInfo(Invocation& inv) {
    const std::string& patch = inv.Operand(0);
    const FolderPatchInfo info = ReadFolderPatchInfo(patch);
    inv.report["patch"] = Text(patch);
    inv.report["format"] = "folder";
    inv.report["file_size"] = info.patchsize;
    inv.report["entries"] = info.entries;
    inv.report["digest"] = info.digestok ? "checks-out" : "does-not-check-out";
    inv.report["files"] = FilesReport(info.files);
    // Pads "label:" to 15 columns, the same layout as Field in the file-patch info.
    auto field = [&inv](std::string label, const std::string& value) {
        label += ':';
        label.resize(15, ' ');
        inv.Out(label + value);
    };
    field("Patch file", EscapeControl(patch));
    field("Format", "folder patch");
    field("File size", std::to_string(info.patchsize) + " bytes");
    field("Entries", std::to_string(info.entries));
    field("Rebuilt bytes", std::to_string(info.newlen) + " from " + std::to_string(info.oldlen) +
                               " bytes of original files");
    field("Patch digest", info.digest + (info.digestok ? " (checks out)" : " (does NOT check out)"));
    for (const FolderFileReport& f : info.files) inv.Out(FileLine(f));
    if (!info.failure.empty()) {
        inv.report["status"] = StatusWord(Outcome::Failed);
        inv.report["message"] = Text(info.failure);
        return inv.Fail(patch, info.failure);
    }
    inv.report["status"] = StatusWord(Outcome::Done);
    inv.report["message"] = "";
    return kExitOk;
}

}  // namespace vfp::cli
