#include "velpatch.h"

#include <csignal>
#include <exception>
#include <new>

#include "commands.h"

namespace vfp::cli {

namespace {

volatile std::sig_atomic_t g_stopsignal = 0;

extern "C" void NoteStopSignal(int sig) {
    if (g_stopsignal == 0) g_stopsignal = sig;
}

const char* const kVersion = "velpatch " VFP_VERSION;

const char* const kToolHelp =
    "Usage: velpatch [-q] COMMAND [ARGUMENTS]\n"
    "       velpatch --help | --version\n"
    "\n"
    "Patches files without a window: the operations, checks and log lines of\n"
    "Veltor's File Patcher. A changed file is written beside the original,\n"
    "verified, and only then takes the original's name; the original is kept\n"
    "under a numbered backup name (NAME_patchbakup_0000, _0001, ...).\n"
    "\n"
    "Commands:\n"
    "  apply FILE PATCH             verify and apply a patch file\n"
    "  create ORIGINAL NEW [PATCH]  create a patch file and test it at once\n"
    "  replace FILE SEARCH REPLACEMENT\n"
    "                               find and replace bytes in a file\n"
    "  info PATCH                   show and check what a patch file holds\n"
    "  selftest                     create and test a patch between random files\n"
    "\n"
    "Options:\n"
    "  -q, --quiet    no log lines and no progress bar on standard error\n"
    "  -h, --help     this help; 'velpatch COMMAND --help' describes a command\n"
    "      --version  print the version\n"
    "\n"
    "Log lines go to standard error, results to standard output. Questions are\n"
    "asked when standard input is a terminal and answered \"no\" otherwise,\n"
    "unless --yes or --force answers them.\n"
    "\n"
    "Exit status: 0 success, 1 the operation failed or a check did not verify,\n"
    "2 the command line was not understood, 128 + N stopped by signal N\n"
    "(130 Ctrl-C): what the run had created is removed, the file is unchanged.\n";

struct Command {
    const char* name;
    const char* help;  // the whole text of 'velpatch NAME --help'
    std::vector<OptionDef> options;
    std::vector<const char*> operands;  // names, for "missing operand" errors
    std::size_t required;               // how many of them must be given
    int (*run)(Invocation&);
};

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"apply",
         "Usage: velpatch apply FILE PATCH [--test]\n"
         "\n"
         "Applies PATCH to FILE. The patch, FILE and the rebuilt file are each\n"
         "verified by size and MD5 digest; only a verified result replaces FILE,\n"
         "which is kept as FILE_patchbakup_NNNN. Prints the backup's name and the\n"
         "patched file's name.\n"
         "\n"
         "  --test      verify only: rebuild the file, check it, delete it again\n"
         "  -q, --quiet no log lines and no progress bar\n",
         {{"test"}},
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
         "is complete. Prints the patch file's name.\n"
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
         "  -q, --quiet no log lines and no progress bar\n",
         {{"force"}, {"format", true}, {"exact"}, {"compact"}},
         {"ORIGINAL", "NEW", "PATCH"},
         2,
         RunCreate},
        {"replace",
         "Usage: velpatch replace FILE SEARCH REPLACEMENT [options]\n"
         "\n"
         "Replaces SEARCH by REPLACEMENT in FILE: every occurrence, matched with\n"
         "regard to letter case, unless told otherwise. FILE is kept as\n"
         "FILE_patchbakup_NNNN. An empty REPLACEMENT deletes the occurrences.\n"
         "Use '--' before a SEARCH that begins with a dash.\n"
         "\n"
         "  --hex-search       SEARCH is hexadecimal bytes (\"B64F\", \"b6 4f\", \"$B64F\");\n"
         "                     a hexadecimal search always regards case\n"
         "  --hex-replace      REPLACEMENT is hexadecimal bytes\n"
         "  --first            replace the first occurrence only\n"
         "  --ignore-case      letters A-Z match without regard to case\n"
         "  --skip-if-present  leave FILE alone if it already holds REPLACEMENT\n"
         "  --yes              change the file's size without asking\n"
         "  -q, --quiet        no log lines and no progress bar\n",
         {{"hex-search"}, {"hex-replace"}, {"first"}, {"ignore-case"}, {"skip-if-present"},
          {"yes"}},
         {"FILE", "SEARCH", "REPLACEMENT"},
         3,
         RunReplace},
        {"info",
         "Usage: velpatch info PATCH [--records]\n"
         "\n"
         "Shows the header of a patch file (signature, version, sizes, digests),\n"
         "whether the patch's own digest checks out, and the number of records\n"
         "and differences. Exits with 1 when the file is not a patch file, is\n"
         "damaged, or fails a check.\n"
         "\n"
         "  --records   one line per record: kind, oldindex, runlen\n"
         "  -q, --quiet (accepted; info writes no log lines)\n",
         {{"records"}},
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
         "  -q, --quiet    no log lines and no progress bar\n",
         {{"size", true}, {"changes", true}, {"max-len", true}, {"dir", true}, {"seed", true},
          {"format", true}},
         {},
         0,
         RunSelftest},
    };
    return commands;
}

int RunCommand(const Command& cmd, const std::vector<std::string>& args, bool quiet,
               const Console& console) {
    std::vector<OptionDef> defs = cmd.options;
    defs.push_back({"quiet", false, 'q'});
    defs.push_back({"help", false, 'h'});
    Invocation inv{console, cmd.name, {}, quiet};
    if (std::string err = ParseOptions(args, defs, inv.opts); !err.empty())
        return UsageError(console, err, cmd.name);
    if (inv.opts.Has("help")) {
        Put(console.out, cmd.help);
        return kExitOk;
    }
    inv.quiet = quiet || inv.opts.Has("quiet");
    const auto& operands = inv.opts.operands;
    if (operands.size() < cmd.required)
        return UsageError(console, std::string("missing operand ") + cmd.operands[operands.size()],
                          cmd.name);
    if (operands.size() > cmd.operands.size())
        return UsageError(console, "unexpected operand '" + operands[cmd.operands.size()] + "'",
                          cmd.name);
    return cmd.run(inv);
}

int Dispatch(const std::vector<std::string>& args, const Console& console) {
    bool quiet = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (a == "-h" || a == "--help") {
            Put(console.out, kToolHelp);
            return kExitOk;
        } else if (a == "--version") {
            Put(console.out, std::string(kVersion) + "\n");
            return kExitOk;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(console, "unknown option '" + a + "'", {});
        } else {
            break;
        }
    }
    if (i == args.size()) return UsageError(console, "no command given", {});
    for (const Command& cmd : Commands())
        if (args[i] == cmd.name)
            return RunCommand(cmd, {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()},
                              quiet, console);
    return UsageError(console, "unknown command '" + args[i] + "'", {});
}

}  // namespace

int UsageError(const Console& console, std::string_view text, std::string_view command) {
    std::string line = "velpatch: ";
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
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction note {};
    note.sa_handler = NoteStopSignal;
    sigemptyset(&note.sa_mask);
    // No SA_RESTART: a prompt waiting for an answer returns (as No).
    note.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &note, nullptr);
}

int StopSignal() { return g_stopsignal; }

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
        if (status == kExitOk) status = kExitFailed;
    }
    // A run that finished its work despite a late signal reports its work;
    // one that stopped says which signal stopped it.
    if (const int sig = StopSignal(); sig != 0 && status != kExitOk) status = kExitSignal + sig;
    return status;
}

}  // namespace vfp::cli
