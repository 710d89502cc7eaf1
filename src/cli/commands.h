// The subcommands of velpatch and what they share (internal to src/cli).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "options.h"
#include "terminal_host.h"
#include "velpatch.h"

namespace vfp::cli {

// Reports a command line that could not be understood, with the way to
// help (the tool's, or command's when given), and gives its exit status.
int UsageError(const Console& console, std::string_view text, std::string_view command);

// One subcommand being run: its parsed arguments and the console.
struct Invocation {
    const Console& console;
    std::string command;  // the subcommand's name
    ParsedOptions opts;
    bool quiet = false;

    const std::string& Operand(std::size_t i) const { return opts.operands[i]; }
    bool Flag(std::string_view name) const { return opts.Has(name); }

    TerminalHost MakeHost(bool assumeyes) const;
    // One line of results on standard output, as given: names in it must
    // have been passed through EscapeControl.
    void Out(std::string_view line) const;
    // A usage error found after parsing (a bad number and the like).
    int Usage(std::string_view text) const;
    // An error of the subcommand's own, naming what it concerns.
    int Fail(std::string_view context, std::string_view reason) const;

    // Turns an operation's outcome into output and an exit status. On
    // success the messages the operation showed go to standard error
    // (unless -q). On failure each becomes an error line behind context, the
    // file or files concerned; a question answered "no" without asking is
    // explained first, with the option that answers yes; fallback is the
    // reason given when the operation showed nothing at all.
    int Finish(TerminalHost& host, bool ok, std::string_view context, std::string_view yesoption,
               std::string_view fallback) const;
};

int RunApply(Invocation& inv);
int RunCreate(Invocation& inv);
int RunReplace(Invocation& inv);
int RunInfo(Invocation& inv);
int RunSelftest(Invocation& inv);

}  // namespace vfp::cli
