// apply, create and selftest, and the reporting they share.
#include "commands.h"

#include <functional>
#include <limits>
#include <utility>

#include "applypatch.h"
#include "createpatch.h"
#include "helpers.h"
#include "selftest.h"

namespace vfp::cli {

namespace {

// The message with which patch creation, and so the self-test, reports
// success; the operation reports only through messages.
constexpr std::string_view kCreatedAndTested = "Patch file successfully generated and tested.";

// The self-test's inputs as the window's Debug tab bounds them. Its size box
// has no limits there; here it stops where patch creation's own limit on a
// file's size (2,147,483,647 bytes) would refuse the result anyway.
constexpr std::int64_t kMaxSelfTestKb = 2147483647 / 1024;
constexpr std::int64_t kMaxChanges = 10000;
constexpr std::int64_t kMaxChangeLen = 1000000;

}  // namespace

TerminalHost Invocation::MakeHost(bool assumeyes) const {
    TerminalConfig cfg;
    cfg.err = console.err;
    cfg.in = console.in;
    cfg.quiet = quiet;
    cfg.assumeyes = assumeyes;
    cfg.interactive = console.terminal_in;
    cfg.progressbar = console.terminal_err;
    cfg.width = console.width;
    cfg.stoprequested = [] { return StopSignal() != 0; };
    return TerminalHost(std::move(cfg));
}

void Invocation::Out(std::string_view line) const {
    Put(console.out, line);
    Put(console.out, "\n");
}

int Invocation::Usage(std::string_view text) const { return UsageError(console, text, command); }

int Invocation::Fail(std::string_view context, std::string_view reason) const {
    Put(console.err, "velpatch: " + EscapeControl(context) + ": " + TerminalText(reason) + "\n");
    return kExitFailed;
}

int Invocation::Finish(TerminalHost& host, bool ok, std::string_view context,
                       std::string_view yesoption, std::string_view fallback) const {
    host.ClearProgress();
    const std::string prefix = "velpatch: " + EscapeControl(context) + ": ";
    if (ok) {
        if (!quiet)
            for (const HostEvent& e : host.Events())
                if (e.kind == HostEvent::Kind::Message) host.PrintMessage(e, "");
        return kExitOk;
    }
    bool said = false;
    for (const HostEvent& e : host.Events()) {
        if (e.kind == HostEvent::Kind::Question && !e.answer) {
            std::string why = "answered no";
            if (!e.asked) why += ": standard input is not a terminal";
            if (!e.asked && !yesoption.empty()) why += "; " + std::string(yesoption) + " answers yes";
            host.PrintLine(prefix + TerminalText(e.title) + " (" + why + ")");
            said = true;
        } else if (e.kind == HostEvent::Kind::Message) {
            host.PrintMessage(e, prefix);
            said = true;
        }
    }
    if (!said) host.PrintLine(prefix + TerminalText(fallback));
    return kExitFailed;
}

int RunApply(Invocation& inv) {
    const std::string& file = inv.Operand(0);
    const std::string& patch = inv.Operand(1);
    const bool testonly = inv.Flag("test");
    TerminalHost host = inv.MakeHost(false);
    std::string backupfname, producedfname;
    ApplyReport report;
    const bool verified = applypatchfile(host, file, patch, backupfname, producedfname, testonly,
                                         std::function<std::string()>(), report);
    // A verified output that could not take the file's name leaves the file
    // unpatched: the caller must not take that for success, but needs to
    // know where the output is.
    if (!backupfname.empty()) inv.Out("Backup: " + EscapeControl(backupfname));
    if (!producedfname.empty())
        inv.Out((report.outcome == Outcome::Done ? "Patched: " : "Produced: ") +
                EscapeControl(producedfname));
    const bool ok = verified && report.outcome == Outcome::Done;
    if (ok && !report.note.empty()) host.PrintLine(TerminalText(report.note));
    if (ok && testonly) inv.Out("Verified: " + EscapeControl(file));
    const std::string context = (testonly ? "testing " : "applying ") + patch +
                                (testonly ? " on " : " to ") + file;
    return inv.Finish(host, ok, context, "", "the patch could not be applied");
}

int RunCreate(Invocation& inv) {
    const std::string& orig = inv.Operand(0);
    const std::string& newer = inv.Operand(1);
    const std::string typed = inv.opts.operands.size() > 2 ? inv.Operand(2) : std::string();

    CreatePatchOptions options;
    // --exact and --compact shape format 1's records: alone they ask for
    // format 1, as they always did.
    if (inv.Flag("exact") || inv.Flag("compact")) options.format = 1;
    if (const std::string* format = inv.opts.Value("format")) {
        if (*format != "1" && *format != "2")
            return inv.Usage("--format must be 1 or 2, not '" + *format + "'");
        options.format = *format == "1" ? 1 : 2;
        if (options.format == 2 && (inv.Flag("exact") || inv.Flag("compact")))
            return inv.Usage("--exact and --compact apply to format 1 only");
    }
    TerminalHost host = inv.MakeHost(inv.Flag("force"));
    options.exact = inv.Flag("exact");
    options.compact = inv.Flag("compact");
    const std::string written = createpatchfile(host, orig, newer, typed, options);
    const std::string patch = written.empty() ? PatchFileName(orig, typed) : written;
    const bool ok = host.LastMessage() == kCreatedAndTested;
    if (ok) inv.Out(EscapeControl(patch));
    return inv.Finish(host, ok, "creating " + patch + " from " + orig + " and " + newer,
                      "--force", "the patch file was not created");
}

int RunSelftest(Invocation& inv) {
    SelfTestInputs in;
    in.workingfolder = DefaultSelfTestFolder();
    struct Bound {
        const char* option;
        std::int64_t max;
        std::int64_t* into;
    };
    std::int64_t changes = in.changes, maxlen = in.maxlen;
    for (const Bound& b : {Bound{"size", kMaxSelfTestKb, &in.sizekb},
                           Bound{"changes", kMaxChanges, &changes},
                           Bound{"max-len", kMaxChangeLen, &maxlen}}) {
        const std::string* text = inv.opts.Value(b.option);
        if (!text) continue;
        auto v = ParseInt64(*text);
        if (!v || *v < 0 || *v > b.max)
            return inv.Usage("--" + std::string(b.option) + " must be a whole number from 0 to " +
                             std::to_string(b.max) + ", not '" + *text + "'");
        *b.into = *v;
    }
    in.changes = static_cast<std::int32_t>(changes);
    in.maxlen = static_cast<std::int32_t>(maxlen);
    if (const std::string* seed = inv.opts.Value("seed")) {
        in.seed = ParseUInt64(*seed);
        if (!in.seed)
            return inv.Usage("--seed must be a whole number from 0 to " +
                             std::to_string(std::numeric_limits<std::uint64_t>::max()) +
                             ", not '" + *seed + "'");
    }
    if (const std::string* format = inv.opts.Value("format")) {
        if (*format != "1" && *format != "2")
            return inv.Usage("--format must be 1 or 2, not '" + *format + "'");
        in.format = *format == "1" ? 1 : 2;
    }
    if (const std::string* dir = inv.opts.Value("dir")) {
        if (dir->empty()) return inv.Usage("--dir needs a folder");
        in.workingfolder = *dir;
    }

    TerminalHost host = inv.MakeHost(false);
    const SelfTestResult made = randompatchtest(host, in);
    const bool ok = host.LastMessage() == kCreatedAndTested;
    if (ok) {
        for (const std::string* name : {&made.origname, &made.newname, &made.patchname})
            inv.Out(EscapeControl(*name));
    }
    std::string fallback = DirectoryExists(in.workingfolder)
                               ? "the self-test stopped before a patch was created"
                               : "the working folder does not exist";
    return inv.Finish(host, ok, "self-test in " + in.workingfolder, "", fallback);
}

}  // namespace vfp::cli
