/*
 * Runs the velpatch command line. Dispatch reads the global options before the command name and
 * finds the command in the table from Commands; RunCommand parses its options, checks its
 * operands, calls its run function and prints its JSON report. RunVelpatch turns exceptions and a
 * failed standard output into failures. Stop signals are only noted by the handler; the run checks
 * them itself, RunVelpatch turns a stopped run's status into kExitSignal plus the signal, and
 * EndBySignal then ends the process by that signal.
 */
#include "velpatch.h"

#include <csignal>
#include <exception>
#include <new>
#include <string_view>

#include "commands.h"

namespace vfp::cli {

namespace {

// The first stop signal received, 0 while none has arrived; volatile sig_atomic_t makes the
// handler's write visible to the main flow.
volatile std::sig_atomic_t g_stopsignal = 0;

extern "C" void NoteStopSignal(int sig) {
    // A later signal does not overwrite the first, so the status names the one that stopped the
    // run.
    if (g_stopsignal == 0) g_stopsignal = sig;
}

const char* const kVersion = "velpatch " VFP_VERSION;

const char* const kToolHelp =
    "Usage: velpatch [-q] COMMAND [ARGUMENTS]\n"
    "       velpatch -h | --help | -V | --version\n"
    "\n"
    "Patches files without a window: the operations, checks and log lines of\n"
    "Veltor's File Patcher. A changed file is written beside the original,\n"
    "verified, and only then takes the original's name; the original is kept\n"
    "under a numbered backup name (NAME_patchbakup_0000, _0001, ...).\n"
    "\n"
    "Commands:\n"
    "  apply FILE PATCH             verify and apply a patch file (FILE may be a folder)\n"
    "  create ORIGINAL NEW [PATCH]  create a patch file and test it at once (or\n"
    "                               between two folders)\n"
    "  replace FILE SEARCH REPLACEMENT\n"
    "                               find and replace bytes in a file\n"
    "  info PATCH                   show and check what a patch file holds\n"
    "  selftest                     create and test a patch between random files\n"
    "\n"
    "Options:\n"
    "  -q, --quiet    no log lines and no progress bar on standard error\n"
    "  -h, --help     this help; 'velpatch COMMAND --help' describes a command\n"
    "  -V, --version  print the version\n"
    "\n"
    "Log lines go to standard error, results to standard output; with --json a\n"
    "command prints one JSON object instead. Questions are asked when standard\n"
    "input is a terminal and answered \"no\" otherwise, unless --yes or --force\n"
    "answers them. A PATCH of '-' is standard output for create, standard input\n"
    "for info.\n"
    "\n"
    "Exit status:\n"
    "  0        done\n"
    "  1        failed, or a check did not verify\n"
    "  2        the command line was not understood\n"
    "  3        nothing to do: the file is already patched (apply), or already\n"
    "           holds the replacement (replace --skip-if-present)\n"
    "  4        not applicable: the file is not the patch's original (apply), or\n"
    "           the search string is not in the file (replace)\n"
    "  128 + N  stopped by signal N (130 Ctrl-C): what the run had created is\n"
    "           removed, the file is unchanged; velpatch then ends by the signal\n";

// One subcommand: the options it takes beyond -q and -h, its operands in order, and the function
// that runs it.
struct Command {
    const char* name;
    const char* help;  // the whole text of 'velpatch NAME --help'
    std::vector<OptionDef> options;
    std::vector<const char*> operands;  // names, for "missing operand" errors
    // operands.size() is the most that may be given; the first `required` of them must be.
    std::size_t required;               // how many of them must be given
    int (*run)(Invocation&);
};

const std::vector<Command>& Commands() {
    // Built once, on the first call, and kept for the whole run.
    static const std::vector<Command> commands = {
        {"apply",
         "Usage: velpatch apply FILE PATCH [--test | --output NEW [--force]]\n"
         "\n"
         "Applies PATCH to FILE. The patch, FILE and the rebuilt file are each\n"
         "verified by size and MD5 digest; only a verified result replaces FILE,\n"
         "which is kept as FILE_patchbakup_NNNN. Prints the backup's name and the\n"
         "patched file's name. Exits with 3 when FILE is already patched, with 4\n"
         "when FILE is not the file the patch was made for. A PATCH of '-' is read\n"
         "from standard input (whole, before anything is written).\n"
         "\n"
         "FILE may be a folder and PATCH a folder patch (create with two folders):\n"
         "every entry the patch names is verified before anything is written, the\n"
         "new files are staged inside the folder and swapped in all or nothing, and\n"
         "the old versions are kept in FOLDER_patchbakup_NNNN beside it. A run that\n"
         "was killed is finished or rolled back by the next apply of the same patch.\n"
         "\n"
         "  --test      verify only: rebuild the file and check it; nothing is written\n"
         "  --output NEW  write the verified result to the new file NEW; FILE is\n"
         "              only read and no backup is made\n"
         "  --force     with --output: NEW may replace an existing file\n"
         "  --json      print one JSON object: status, file, patch, backup, output,\n"
         "              format, sizes and digests, message\n"
         "  -q, --quiet no log lines and no progress bar\n",
         {{"test"}, {"output", true}, {"force"}, {"json"}},
         {"FILE", "PATCH"},
         2,
         RunApply},
        {"create",
         "Usage: velpatch create ORIGINAL NEW [PATCH] [--force] [--format 1|2]\n"
         "                      [--exact] [--compact]\n"
         "\n"
         "Writes a patch that turns ORIGINAL into NEW and tests it at once by\n"
         "applying it to ORIGINAL. Without PATCH the patch is\n"
         "generatedpatchfile.patch in ORIGINAL's folder (generatedpatchfile0001.patch\n"
         "and on when that name is taken). The patch takes its name only once it\n"
         "is complete. Prints the patch file's name. A PATCH of '-' writes the\n"
         "patch to standard output, once it is complete and tested.\n"
         "\n"
         "With two folders, one folder patch records every changed, added, removed\n"
         "and renamed file, link and empty folder; without PATCH it is\n"
         "generatedpatchfile.patch beside NEW.\n"
         "\n"
         "  --force     overwrite an existing PATCH without asking\n"
         "  --format N  2 (the default): copies from anywhere in ORIGINAL plus\n"
         "              byte-wise differences, compressed; the smallest patch,\n"
         "              read by this version and later. 1: the older, larger\n"
         "              format every version reads; --exact and --compact\n"
         "              apply to it only and ask for it when --format is not given\n"
         "  --exact     compare without a bound on the effort: where the files\n"
         "              differ in many places close together (two builds of a\n"
         "              program) this can take hours, for a patch that is rarely\n"
         "              smaller; elsewhere the patch is the same\n"
         "  --compact   merge changes that lie close together into one record\n"
         "              wherever that makes the patch smaller; any reader of the\n"
         "              format applies it\n"
         "  --json      print one JSON object: status, original, new, patch, format,\n"
         "              sizes and digests, message\n"
         "  -q, --quiet no log lines and no progress bar\n",
         {{"force"}, {"format", true}, {"exact"}, {"compact"}, {"json"}},
         {"ORIGINAL", "NEW", "PATCH"},
         2,
         RunCreate},
        {"replace",
         "Usage: velpatch replace FILE SEARCH REPLACEMENT [options]\n"
         "\n"
         "Replaces SEARCH by REPLACEMENT in FILE: every occurrence, matched with\n"
         "regard to letter case, unless told otherwise. FILE is kept as\n"
         "FILE_patchbakup_NNNN. An empty REPLACEMENT deletes the occurrences.\n"
         "Use '--' before a SEARCH that begins with a dash. Exits with 4 when\n"
         "SEARCH is not in FILE, with 3 when --skip-if-present finds REPLACEMENT.\n"
         "\n"
         "  --hex-search       SEARCH is hexadecimal bytes (\"B64F\", \"b6 4f\", \"$B64F\");\n"
         "                     a hexadecimal search always regards case\n"
         "  --hex-replace      REPLACEMENT is hexadecimal bytes\n"
         "  --first            replace the first occurrence only\n"
         "  --ignore-case      letters A-Z match without regard to case\n"
         "  --skip-if-present  leave FILE alone if it already holds REPLACEMENT\n"
         "  --yes              change the file's size without asking\n"
         "  --json             print one JSON object: status, file, backup, output,\n"
         "                     replacements, message\n"
         "  -q, --quiet        no log lines and no progress bar\n",
         {{"hex-search"}, {"hex-replace"}, {"first"}, {"ignore-case"}, {"skip-if-present"},
          {"yes"}, {"json"}},
         {"FILE", "SEARCH", "REPLACEMENT"},
         3,
         RunReplace},
        {"info",
         "Usage: velpatch info PATCH [--records]\n"
         "\n"
         "Shows the header of a patch file (signature, version, sizes, digests),\n"
         "whether the patch's own digest checks out, and the number of records\n"
         "and differences. Exits with 1 when the file is not a patch file, is\n"
         "damaged, or fails a check. A PATCH of '-' is read from standard input.\n"
         "\n"
         "  --records   one line per record: kind, oldindex, runlen\n"
         "  --json      print one JSON object: status, patch, format, sizes, digests,\n"
         "              records, differences (with --records, record_list), message\n"
         "  -q, --quiet (accepted; info writes no log lines)\n",
         {{"records"}, {"json"}},
         {"PATCH"},
         1,
         RunInfo},
        {"selftest",
         "Usage: velpatch selftest [options]\n"
         "\n"
         "Writes a file of random bytes (origfile), a randomly changed copy of it\n"
         "(newfile), and creates and tests a patch between them\n"
         "(generatedpatchfile.patch), all in the working folder; in a folder others\n"
         "may write to (the default), in a private folder made there for the run.\n"
         "Prints the names of the three files.\n"
         "\n"
         "  --size KIB     size of the random file in KiB (default 3000)\n"
         "  --changes N    number of random changes, 0 to 10000 (default 50)\n"
         "  --max-len N    maximum length of a change in bytes, 0 to 1000000\n"
         "                 (default 500)\n"
         "  --dir DIR      working folder (default: the system's temporary folder)\n"
         "  --seed N       seed of the random generator: the same seed gives the\n"
         "                 same files (default: from the clock)\n"
         "  --format N     the patch format to create and test, 1 or 2 (default 2)\n"
         "  --json         print one JSON object: status, folder, the three files,\n"
         "                 the inputs, format, sizes and digests, message\n"
         "  -q, --quiet    no log lines and no progress bar\n",
         {{"size", true}, {"changes", true}, {"max-len", true}, {"dir", true}, {"seed", true},
          {"format", true}, {"json"}},
         {},
         0,
         RunSelftest},
    };
    return commands;
}

// Whether the command line asks for a JSON report: "--json" before any
// "--", so that even a line that cannot be understood is answered in JSON.
bool AsksForJson(const std::vector<std::string>& args) {
    // The scan ignores what the options mean: '--json' counts even where it is the value of
    // another option.
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--json") return true;
    }
    return false;
}

int RunCommand(const Command& cmd, const std::vector<std::string>& args, bool quiet,
               const Console& console) {
    // A copy, so adding quiet and help leaves the table untouched; every command thus accepts -q,
    // --quiet, -h and --help.
    std::vector<OptionDef> defs = cmd.options;
    defs.push_back({"quiet", false, 'q'});
    defs.push_back({"help", false, 'h'});
    Invocation inv{console, cmd.name, {}, quiet, false, {}};
    const bool json = AsksForJson(args);
    if (std::string err = ParseOptions(args, defs, inv.opts); !err.empty())
        return UsageError(console, err, cmd.name, json);
    // Help is checked before the operands, so 'velpatch apply --help' prints the help without FILE
    // and PATCH.
    if (inv.opts.Has("help")) {
        Put(console.out, cmd.help);
        return kExitOk;
    }
    // -q before the command name and -q after it both make the run quiet.
    inv.quiet = quiet || inv.opts.Has("quiet");
    inv.json = inv.opts.Has("json");
    const auto& operands = inv.opts.operands;
    if (operands.size() < cmd.required)
        return inv.Usage(std::string("missing operand ") + cmd.operands[operands.size()]);
    if (operands.size() > cmd.operands.size())
        return inv.Usage("unexpected operand '" + operands[cmd.operands.size()] + "'");
    inv.report["command"] = cmd.name;
    inv.report["status"] = nullptr;  // first after the command, whatever sets it
    int status;
    try {
        status = cmd.run(inv);
    } catch (const std::exception& e) {
        // Reported in JSON as well; RunVelpatch tells standard error.
        if (!inv.json) throw;
        // Status and message replace whatever the command had set, and the report is written
        // before the exception goes on to RunVelpatch.
        inv.report["status"] = StatusWord(Outcome::Failed);
        inv.report["message"] =
            dynamic_cast<const std::bad_alloc*>(&e) ? Text("not enough memory") : Text(e.what());
        Put(console.out, ReportLine(inv.report));
        throw;
    }
    // UsageError returns kExitUsage after writing its own report when JSON is asked for, so a
    // usage status gets no second report here.
    if (inv.json && status != kExitUsage) Put(console.out, ReportLine(inv.report));
    return status;
}

int Dispatch(const std::vector<std::string>& args, const Console& console) {
    bool quiet = false;
    std::size_t i = 0;
    // Only the arguments before the command name are global options; from the name on, every
    // argument belongs to the command.
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (a == "-h" || a == "--help") {
            // Help and version answer at once, whatever follows them, even an unknown command.
            Put(console.out, kToolHelp);
            return kExitOk;
        } else if (a == "-V" || a == "--version") {
            Put(console.out, std::string(kVersion) + "\n");
            return kExitOk;
        } else if (a.size() > 1 && a[0] == '-') {
            // '--json' before the command name is refused here too, yet it still makes the usage
            // error come as JSON.
            return UsageError(console, "unknown option '" + a + "'", {}, AsksForJson(args));
        } else {
            break;
        }
    }
    // Only global options, or nothing at all, were given.
    if (i == args.size()) return UsageError(console, "no command given", {}, AsksForJson(args));
    for (const Command& cmd : Commands())
        if (args[i] == cmd.name)
            return RunCommand(cmd, {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()},
                              quiet, console);
    return UsageError(console, "unknown command '" + args[i] + "'", {}, AsksForJson(args));
}

}  // namespace

int UsageError(const Console& console, std::string_view text, std::string_view command,
               bool json) {
    // The JSON report goes to standard output and the text below to standard error in either case,
    // so a script reading JSON and a person at the terminal both learn of the error.
    if (json) {
        Report report;
        report["command"] = command.empty() ? Report(nullptr) : Text(command);
        report["status"] = "usage";
        report["message"] = Text(text);
        Put(console.out, ReportLine(report));
    }
    std::string line = "velpatch: ";
    // For a missing PATCH of apply the two lines are "velpatch: apply: missing operand PATCH" and
    // "Try 'velpatch apply --help'.".
    if (!command.empty()) line.append(command).append(": ");
    // The text may quote an argument, which may hold anything.
    line.append(EscapeControl(text)).append("\nTry 'velpatch ");
    if (!command.empty()) line.append(command).append(" ");
    line.append("--help'.\n");
    Put(console.err, line);
    return kExitUsage;
}

void InstallSignalHandlers() {
    struct sigaction ignore {};
    // With SIGPIPE ignored, writing to a pipe whose reader has gone fails with EPIPE instead of
    // ending the process, and RunVelpatch reports the failed standard output.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction note {};
    note.sa_handler = NoteStopSignal;
    sigemptyset(&note.sa_mask);
    // No SA_RESTART: a prompt waiting for an answer returns (as No).
    note.sa_flags = 0;
    // SIGINT, SIGTERM and SIGHUP only set g_stopsignal; the run notices it through StopSignal and
    // winds down by itself.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &note, nullptr);
}

int StopSignal() { return g_stopsignal; }

void EndBySignal(int status) {
    const int sig = StopSignal();
    // Only a status that RunVelpatch made from this signal ends the process this way; a run that
    // finished despite the signal returns its own status.
    if (sig == 0 || status != kExitSignal + sig) return;
    // A signal whose default action ends the process skips stdio's flushing at exit, so buffered
    // output is written now.
    std::fflush(nullptr);
    // Ended by the signal itself, as without a handler: a shell's loop, make
    // and timeout tell an interrupt from a failure only this way.
    struct sigaction dfl {};
    // The noting handler is replaced by the default action first, or raise would only note the
    // signal again.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    // The signal is unblocked in case the mask holds it, so raise takes effect at once.
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
}

bool TermTakesControlSequences(const char* term) {
    // A TERM that is unset, empty or 'dumb' means no progress bar.
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

int RunVelpatch(const std::vector<std::string>& args, const Console& console) {
    int status;
    try {
        status = Dispatch(args, console);
    } catch (const std::bad_alloc&) {
        Put(console.err, "velpatch: not enough memory\n");
        status = kExitFailed;
    } catch (const std::exception& e) {
        Put(console.err, std::string("velpatch: ") + e.what() + "\n");
        status = kExitFailed;
    }
    // A result that never reached its reader is a failure as well.
    if (std::fflush(console.out) != 0 || std::ferror(console.out)) {
        Put(console.err, "velpatch: cannot write to standard output\n");
        // A status other than success keeps its own meaning; only a success becomes a failure.
        if (status == kExitOk) status = kExitFailed;
    }
    // A run that finished its work despite a late signal reports its work;
    // one that stopped says which signal stopped it.
    if (const int sig = StopSignal(); sig != 0 && status != kExitOk) status = kExitSignal + sig;
    return status;
}

}  // namespace vfp::cli
