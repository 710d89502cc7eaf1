// The subcommands of velpatch and what they share (internal to src/cli).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "options.h"
#include "outcome.h"
#include "terminal_host.h"
#include "velpatch.h"

namespace vfp::cli {

// Reports a command line that could not be understood, with the way to
// help (the tool's, or command's when given), and gives its exit status.
// With json the report goes to standard output as well, as a JSON object.
int UsageError(const Console& console, std::string_view text, std::string_view command,
               bool json = false);

// The exit status and the JSON status word of an outcome. A stop reaches
// its status (128 + N) through RunVelpatch, which knows the signal.
int ExitStatusOf(Outcome outcome);
const char* StatusWord(Outcome outcome);

// The --json object: its members in the order they were set, so that
// "command" and "status" lead.
using Report = nlohmann::ordered_json;
// A name or text from the file system as a JSON string: bytes that are not
// UTF-8 become U+FFFD when the report is written.
inline Report Text(std::string_view s) { return std::string(s); }
// The report as one line of JSON.
std::string ReportLine(const Report& report);

// What a patch file's header says, as report members: its format, the
// sizes and digests of the original and new files, the patch's own digest
// when recorded. Nothing when the file cannot be read or holds no patch.
void AddPatchFacts(Report& report, const std::string& patchpath);

// One subcommand being run: its parsed arguments and the console.
struct Invocation {
    const Console& console;
    std::string command;  // the subcommand's name
    ParsedOptions opts;
    bool quiet = false;
    bool json = false;  // --json: one JSON object on standard output, no prose
    Report report;      // what --json prints; the command fills it in

    const std::string& Operand(std::size_t i) const { return opts.operands[i]; }
    bool Flag(std::string_view name) const { return opts.Has(name); }

    TerminalHost MakeHost(bool assumeyes) const;
    // One line of results on standard output, as given: names in it must
    // have been passed through EscapeControl. Nothing under --json.
    void Out(std::string_view line) const;
    // A usage error found after parsing (a bad number and the like).
    int Usage(std::string_view text) const;
    // An error of the subcommand's own, naming what it concerns.
    int Fail(std::string_view context, std::string_view reason) const;

    // Turns an operation's outcome into output and an exit status. When it
    // is done, the messages the operation showed go to standard error
    // (unless -q). Otherwise each becomes an error line behind context, the
    // file or files concerned; a question answered "no" without asking is
    // explained first, with the option that answers yes; fallback is the
    // reason given when the operation showed nothing at all. The report
    // gets the status word and, unless the command set one, the message:
    // what was shown, one line each.
    int Finish(TerminalHost& host, Outcome outcome, std::string_view context,
               std::string_view yesoption, std::string_view fallback);
    // A failure of the subcommand's own (Fail) that also goes into the
    // report as its message.
    int FailWith(std::string_view context, std::string_view reason);
};

int RunApply(Invocation& inv);
int RunCreate(Invocation& inv);
int RunReplace(Invocation& inv);
int RunInfo(Invocation& inv);
int RunSelftest(Invocation& inv);

// Folder patches (folder.cpp): create and apply take folders, info a folder patch.
bool IsFolderCreate(const Invocation& inv);
bool IsFolderApply(const Invocation& inv);
bool IsFolderInfo(const Invocation& inv);
int RunFolderCreate(Invocation& inv);
int RunFolderApply(Invocation& inv);
int RunFolderInfo(Invocation& inv);

}  // namespace vfp::cli
