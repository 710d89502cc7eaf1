// velpatch: the window's operations for scripts, build pipelines and
// installers. Log lines go to standard error, results to standard output.
//
// The core reports outcomes through the host and never exits; this layer is
// the only one that turns an outcome into an exit status.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vfp::cli {

enum ExitStatus : int {
    kExitOk = 0,      // the operation succeeded
    kExitFailed = 1,  // the operation failed, or a check did not verify
    kExitUsage = 2,   // the command line could not be understood
};

// Where velpatch talks to, and what kind of thing each stream is.
struct Console {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::FILE* in = stdin;
    bool terminal_in = false;  // standard input is a terminal: questions are asked
    bool terminal_err = false;   // standard error is a terminal: a progress bar is drawn
    int width = 80;              // columns of that terminal
};

// Runs one velpatch command line (without the program's name).
int RunVelpatch(const std::vector<std::string>& args, const Console& console);

}  // namespace vfp::cli
