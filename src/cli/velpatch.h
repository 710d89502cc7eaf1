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

// What a script needs to tell apart without reading a word of English.
enum ExitStatus : int {
    kExitOk = 0,             // done
    kExitFailed = 1,         // failed, or a check did not verify
    kExitUsage = 2,          // the command line could not be understood
    kExitNothingToDo = 3,    // already patched; the file already holds the replacement
    kExitNotApplicable = 4,  // not the patch's original; the search string is not there
    kExitSignal = 128,       // plus the signal's number: stopped by a signal
};

// Where velpatch talks to, and what kind of thing each stream is.
struct Console {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::FILE* in = stdin;
    bool terminal_in = false;   // standard input is a terminal: questions are asked
    bool terminal_out = false;  // standard output is a terminal: no patch is written to it
    // Standard error is a terminal that takes control sequences (TERM set,
    // and not "dumb"): a progress bar is drawn.
    bool terminal_err = false;
    int width = 80;              // columns of that terminal
};

// Whether a terminal of this TERM takes the control sequences the progress
// bar draws with: not when TERM is unset, empty or "dumb".
bool TermTakesControlSequences(const char* term);

// Runs one velpatch command line (without the program's name). When a stop
// signal arrived and the operation stopped for it, the status is 128 plus
// the signal's number (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).
int RunVelpatch(const std::vector<std::string>& args, const Console& console);

// SIGPIPE is ignored: a reader that went away must not end a run between
// its two renames (a lost log line is no failure; a lost result is reported
// through the exit status). SIGINT, SIGTERM and SIGHUP only note that a stop
// was asked for: the operation stops at its next safe point, removes what it
// created and leaves the file as it was; a swap under way is finished
// first.
void InstallSignalHandlers();
// The stop signal that arrived, 0 while none has.
int StopSignal();
// When status is the one RunVelpatch gives a run stopped by a signal (the
// run has cleaned up), ends the process by that signal with its default
// action; returns otherwise.
void EndBySignal(int status);

}  // namespace vfp::cli
