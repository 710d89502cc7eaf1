// apply, create and selftest, and the reporting they share.
#include "commands.h"

#include <cerrno>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "applypatch.h"
#include "createpatch.h"
#include "digest.h"
#include "file.h"
#include "helpers.h"
#include "selftest.h"
#include "streams.h"

namespace vfp::cli {

namespace {

// The message with which patch creation, and so the self-test, reports
// success; the operation reports only through messages.
constexpr std::string_view kCreatedAndTested = "Patch file successfully generated and tested.";

// The self-test's inputs as the window's Debug tab bounds them. Its size box
// has no limits there; here it stops where patch creation's own limit on a
// file's size (2,147,483,647 bytes) would refuse the result anyway.
constexpr std::int64_t kMaxSelfTestKb = 2147483647 / 1024;
// Both bounds stay far below the int32 range, so the narrowing casts in RunSelftest keep the
// checked value.
constexpr std::int64_t kMaxChanges = 10000;
constexpr std::int64_t kMaxChangeLen = 1000000;

}  // namespace

// stdin answers questions only when it is a terminal, and the progress bar needs stderr to be a
// terminal. assumeyes makes questions answer yes without asking. stoprequested lets long
// operations poll the stop signal.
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
    // In JSON mode nothing goes to standard output from here; the report carries the result
    // instead.
    if (json) return;
    Put(console.out, line);
    Put(console.out, "\n");
}

int Invocation::Usage(std::string_view text) const {
    return UsageError(console, text, command, json);
}

int Invocation::Fail(std::string_view context, std::string_view reason) const {
    // The context is escaped and the reason passed through TerminalText, and the report is not
    // touched; FailWith is the variant that records both.
    Put(console.err, "velpatch: " + EscapeControl(context) + ": " + TerminalText(reason) + "\n");
    return kExitFailed;
}

int Invocation::FailWith(std::string_view context, std::string_view reason) {
    report["status"] = StatusWord(Outcome::Failed);
    report["message"] = Text(reason);
    return Fail(context, reason);
}

int Invocation::Finish(TerminalHost& host, Outcome outcome, std::string_view context,
                       std::string_view yesoption, std::string_view fallback) {
    // The progress line is cleared before any message, so the two never share a line.
    host.ClearProgress();
    // A failure while a stop signal is pending is recorded as Stopped, not Failed.
    if (outcome != Outcome::Done && StopSignal() != 0) outcome = Outcome::Stopped;
    report["status"] = StatusWord(outcome);
    std::string message;  // what the user was shown, for the report
    auto note = [&message](const std::string& text) {
        if (!message.empty()) message += '\n';
        message += text;
    };
    const std::string prefix = "velpatch: " + EscapeControl(context) + ": ";
    // On success, only messages are printed, without the prefix, and quiet suppresses them; they
    // still go into the report.
    if (outcome == Outcome::Done) {
        for (const HostEvent& e : host.Events()) {
            if (e.kind != HostEvent::Kind::Message) continue;
            if (!quiet) host.PrintMessage(e, "");
            note(MessageText(e));
        }
    } else {
        for (const HostEvent& e : host.Events()) {
            // A question answered no is explained. For example, without a terminal and with
            // yesoption "--force", it reads "(answered no: standard input is not a terminal;
            // --force answers yes)".
            if (e.kind == HostEvent::Kind::Question && !e.answer) {
                std::string why = "answered no";
                if (!e.asked) why += ": standard input is not a terminal";
                if (!e.asked && !yesoption.empty())
                    why += "; " + std::string(yesoption) + " answers yes";
                const std::string line = TerminalText(e.title) + " (" + why + ")";
                host.PrintLine(prefix + line);
                note(line);
            } else if (e.kind == HostEvent::Kind::Message) {
                host.PrintMessage(e, prefix);
                note(MessageText(e));
            }
        }
        // If the failure produced no message, the fallback line is printed so the failure never
        // goes unexplained.
        if (message.empty()) {
            host.PrintLine(prefix + TerminalText(fallback));
            note(std::string(fallback));
        }
    }
    // A message set earlier by FailWith or by a caller's success text takes precedence over what
    // was collected here.
    if (!report.contains("message")) report["message"] = Text(message);
    return ExitStatusOf(outcome);
}

int RunApply(Invocation& inv) {
    if (IsFolderApply(inv)) return RunFolderApply(inv);
    const std::string& file = inv.Operand(0);
    const std::string& patchoperand = inv.Operand(1);
    const bool testonly = inv.Flag("test");
    const std::string* output = inv.opts.Value("output");
    // Option clashes are rejected before anything is read or written.
    if (output && testonly) return inv.Usage("--output and --test cannot be combined");
    if (inv.Flag("force") && !output) return inv.Usage("--force goes with --output");
    if (output && (output->empty() || IsStream(*output)))
        return inv.Usage("--output needs the name of a new file");
    // Reading a patch from an interactive terminal is refused rather than left waiting for typed
    // input.
    if (IsStream(patchoperand) && inv.console.terminal_in)
        return inv.Usage("standard input is a terminal: name a patch file, or redirect it");
    inv.report["file"] = Text(file);
    inv.report["patch"] = Text(patchoperand);
    inv.report["test"] = testonly;
    // A patch from standard input is spooled first: every check reads the
    // whole patch before anything is written.
    PrivateFolder spool;
    std::string patch = patchoperand;
    if (IsStream(patchoperand)) {
        std::string error;
        if (!spool.Make())
            return inv.FailWith("standard input", "cannot make a temporary folder: " +
                                                      SysReason(errno));
        patch = spool.File("patch");
        if (!SpoolToFile(inv.console.in, patch, [] { return StopSignal() != 0; }, error))
            return inv.FailWith("standard input", error);
    }
    TerminalHost host = inv.MakeHost(false);
    std::string backupfname, producedfname;
    ApplyReport applied;
    ApplyTo to;
    // Without --output, ApplyTo stays default-constructed.
    if (output) to = ApplyTo{*output, inv.Flag("force")};
    // The file's digest is read from the open, locked file by the core.
    const bool verified = applypatchfile(host, file, patch, backupfname, producedfname, testonly,
                                         std::function<std::string()>(), applied, to);
    // A verified output that could not take the file's name leaves the file
    // unpatched: the caller must not take that for success, but needs to
    // know where the output is.
    std::vector<std::string> lines;
    if (!backupfname.empty()) lines.push_back("Backup: " + EscapeControl(backupfname));
    // "Patched:" is used only for a successful in-place apply; an output file, or a result after a
    // failure, is labelled "Produced:".
    if (!producedfname.empty())
        lines.push_back((applied.outcome == Outcome::Done && !output ? "Patched: "
                                                                      : "Produced: ") +
                        EscapeControl(producedfname));
    inv.report["backup"] = backupfname.empty() ? Report(nullptr) : Text(backupfname);
    inv.report["output"] = producedfname.empty() ? Report(nullptr) : Text(producedfname);
    AddPatchFacts(inv.report, patch);
    Outcome outcome = applied.outcome;
    // The core may report Done while verification failed; that counts as a failure here.
    if (outcome == Outcome::Done && !verified) outcome = Outcome::Failed;
    if (outcome == Outcome::Done && testonly) lines.push_back("Verified: " + EscapeControl(file));
    // What the user should know beyond success (owner not kept, other
    // names): on standard error with the log, and in the report.
    if (outcome == Outcome::Done && !applied.note.empty()) {
        host.PrintLine(TerminalText(applied.note));
        inv.report["note"] = Text(applied.note);
    }
    std::string said;
    for (const std::string& line : lines) {
        inv.Out(line);
        said += (said.empty() ? "" : "\n") + line;
    }
    // What standard output says is the report's message when all went well.
    if (outcome == Outcome::Done) inv.report["message"] = said;
    // For example, "testing standard input on a.bin" or "applying fix.patch to a.bin".
    const std::string context = (testonly ? "testing " : "applying ") +
                                (IsStream(patchoperand) ? "standard input" : patchoperand) +
                                (testonly ? " on " : " to ") + file;
    return inv.Finish(host, outcome, context, "", "the patch could not be applied");
}

int RunCreate(Invocation& inv) {
    if (IsFolderCreate(inv)) return RunFolderCreate(inv);
    const std::string& orig = inv.Operand(0);
    const std::string& newer = inv.Operand(1);
    // The patch name is optional; when it is absent, typed stays empty and createpatchfile gets an
    // empty target.
    const std::string typed = inv.opts.operands.size() > 2 ? inv.Operand(2) : std::string();
    const bool tostdout = IsStream(typed);
    // Standard output can carry either the patch bytes or the JSON report, not both.
    if (tostdout && inv.json)
        return inv.Usage("the patch and the JSON report cannot both go to standard output");
    if (tostdout && inv.console.terminal_out)
        return inv.Usage("standard output is a terminal: name a patch file, or redirect it");
    inv.report["original"] = Text(orig);
    inv.report["new"] = Text(newer);

    // A patch for standard output is made and tested in a folder of this
    // run's own first: nothing reaches the reader unless it tested well.
    PrivateFolder spool;
    if (tostdout && !spool.Make())
        return inv.FailWith("creating a patch for standard output",
                            "cannot make a temporary folder: " + SysReason(errno));
    const std::string target = tostdout ? spool.File("patch") : typed;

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
    // --force makes every question of creation answer yes, which is why Finish names it as the yes
    // option.
    TerminalHost host = inv.MakeHost(inv.Flag("force"));
    options.exact = inv.Flag("exact");
    options.compact = inv.Flag("compact");
    const std::string written = createpatchfile(host, orig, newer, target, options);
    const std::string patch =
        tostdout ? typed : written.empty() ? PatchFileName(orig, typed) : written;
    inv.report["patch"] = Text(patch);
    if (!written.empty()) AddPatchFacts(inv.report, written);
    // Success is judged only by the host's last message being exactly the created-and-tested text.
    const bool ok = host.LastMessage() == kCreatedAndTested;
    const std::string context = "creating " + (tostdout ? std::string("a patch for standard output")
                                                        : patch) +
                                " from " + orig + " and " + newer;
    if (ok && tostdout) {
        std::string error;
        // The patch reaches standard output only after it tested well.
        if (!CopyFileTo(written, inv.console.out, error)) {
            // FailWith returns without going through Finish, so the progress line is cleared here.
            host.ClearProgress();
            return inv.FailWith(context, error);
        }
    } else if (ok) {
        inv.Out(EscapeControl(patch));
    }
    return inv.Finish(host, ok ? Outcome::Done : Outcome::Failed, context, "--force",
                      "the patch file was not created");
}

int RunSelftest(Invocation& inv) {
    SelfTestInputs in;
    in.workingfolder = DefaultSelfTestFolder();
    struct Bound {
        const char* option;
        std::int64_t max;
        std::int64_t* into;
    };
    // The values are parsed into int64 temporaries, so the bounds are checked before narrowing to
    // int32.
    std::int64_t changes = in.changes, maxlen = in.maxlen;
    for (const Bound& b : {Bound{"size", kMaxSelfTestKb, &in.sizekb},
                           Bound{"changes", kMaxChanges, &changes},
                           Bound{"max-len", kMaxChangeLen, &maxlen}}) {
        const std::string* text = inv.opts.Value(b.option);
        if (!text) continue;
        auto v = ParseInt64(*text);
        // For example, "--changes 20000" is above kMaxChanges and ends with a usage error naming
        // the range 0 to 10000.
        if (!v || *v < 0 || *v > b.max)
            return inv.Usage("--" + std::string(b.option) + " must be a whole number from 0 to " +
                             std::to_string(b.max) + ", not '" + *text + "'");
        *b.into = *v;
    }
    in.changes = static_cast<std::int32_t>(changes);
    in.maxlen = static_cast<std::int32_t>(maxlen);
    if (const std::string* seed = inv.opts.Value("seed")) {
        // A seed that does not parse leaves in.seed empty and is refused; without --seed, the
        // report records null.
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
    auto name = [](const std::string& s) { return s.empty() ? Report(nullptr) : Text(s); };
    inv.report["folder"] = name(made.folder);
    inv.report["original"] = name(made.origname);
    inv.report["new"] = name(made.newname);
    inv.report["patch"] = name(made.patchname);
    inv.report["size_kib"] = in.sizekb;
    inv.report["changes"] = in.changes;
    inv.report["max_len"] = in.maxlen;
    inv.report["seed"] = in.seed ? Report(*in.seed) : Report(nullptr);
    if (!made.patchname.empty()) AddPatchFacts(inv.report, made.patchname);
    // The fallback tells a missing working folder apart from a self-test that stopped for another
    // reason.
    std::string fallback = DirectoryExists(in.workingfolder)
                               ? "the self-test stopped before a patch was created"
                               : "the working folder does not exist";
    return inv.Finish(host, ok ? Outcome::Done : Outcome::Failed, "self-test in " + in.workingfolder,
                      "", fallback);
}

}  // namespace vfp::cli
