// velpatch's entry: the console as the process found it.
#include <clocale>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include "file.h"
#include "velpatch.h"

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard stream must not be
    // taken by a file the run opens.
    vfp::PrepareProcess();
    // Numbers in log lines and messages follow the user's locale, as they
    // do in the window.
    std::setlocale(LC_ALL, "");
    vfp::cli::InstallSignalHandlers();
    vfp::cli::Console console;
    console.terminal_in = ::isatty(STDIN_FILENO) == 1;
    console.terminal_out = ::isatty(STDOUT_FILENO) == 1;
    // A terminal that cannot take control sequences gets no progress bar.
    console.terminal_err = ::isatty(STDERR_FILENO) == 1 &&
                           vfp::cli::TermTakesControlSequences(std::getenv("TERM"));
    struct winsize ws {};
    if (console.terminal_err && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        console.width = ws.ws_col;
    const int status = vfp::cli::RunVelpatch({argv + 1, argv + argc}, console);
    vfp::cli::EndBySignal(status);
    return status;
}
