// The host for the terminal: log lines and messages on standard error,
// questions at a y/N prompt, progress as a one-line bar.
//
// Messages are recorded rather than printed: whether a message is the
// reason for a failure (and gets the program's name and the file in front)
// or a plain report depends on the outcome, which only the subcommand knows
// once the operation has returned. Every operation here shows its messages
// at its very end, so nothing is printed out of order.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"

namespace vfp::cli {

// Writes the bytes as they are (no formatting, no line break).
inline void Put(std::FILE* f, std::string_view s) { std::fwrite(s.data(), 1, s.size(), f); }

struct TerminalConfig {
    std::FILE* err = stderr;
    std::FILE* in = stdin;
    bool quiet = false;          // -q: no log lines, no progress bar
    bool assumeyes = false;      // --yes / --force: every question is answered yes
    bool interactive = false;    // standard input is a terminal: questions are asked
    bool progressbar = false;    // standard error is a terminal: the bar is drawn
    int width = 80;              // columns of the terminal
    // True once the run should stop (velpatch: a stop signal arrived).
    std::function<bool()> stoprequested;
    // The clock that throttles the bar; tests pass their own.
    std::function<std::chrono::steady_clock::time_point()> now =
        [] { return std::chrono::steady_clock::now(); };
};

struct HostEvent {
    enum class Kind { Message, Question };
    Kind kind;
    std::string title;
    std::string detail;
    bool answer = false;      // questions only
    bool asked = false;       // questions only: put to the user at a prompt
};

// A message as the terminal shows it: the title and, on the following
// lines, the detail (see TerminalText).
std::string MessageText(const HostEvent& e);

// Line breaks of the window's texts as a terminal wants them: the two
// carriage returns that join a headline and its detail in a dialog become
// one line break, a single carriage return (or CR LF) becomes one as well.
// Every other control byte (a line feed, an escape sequence inside a file
// name) is written as an escape, so nothing in a name reaches the terminal
// as a command.
std::string TerminalText(std::string_view text);
// Control bytes written as escapes, as ls writes them: \n, \t, \033.
std::string EscapeControl(std::string_view text);

class TerminalHost : public Host {
public:
    explicit TerminalHost(TerminalConfig config);
    ~TerminalHost() override;
    TerminalHost(const TerminalHost&) = delete;
    TerminalHost& operator=(const TerminalHost&) = delete;

    void Log(std::string_view line) override;
    void ClearLog() override {}
    void ShowMessage(std::string_view title, std::string_view detail) override;
    bool Verify(std::string_view title, std::string_view detail) override;
    void Progress(std::string_view phase, std::int64_t done, std::int64_t total) override;
    bool StopRequested() override { return cfg_.stoprequested && cfg_.stoprequested(); }

    const std::vector<HostEvent>& Events() const { return events_; }
    // The title of the last message, or empty.
    std::string LastMessage() const;
    // True when some question was answered no without being asked.
    bool DeclinedUnasked() const;

    // Writes one message to standard error: the title (behind prefix when
    // given) and the detail on the following lines.
    void PrintMessage(const HostEvent& e, std::string_view prefix);
    // A line of the subcommand's own on standard error, after the bar is
    // cleared.
    void PrintLine(std::string_view line);
    // Removes the bar from the screen, if it is drawn.
    void ClearProgress();

private:
    void DrawBar(std::string_view phase, std::int64_t done, std::int64_t total);

    TerminalConfig cfg_;
    std::vector<HostEvent> events_;
    bool barshown_ = false;
    std::string barline_;  // the bar as last drawn
    bool drawnonce_ = false;
    std::chrono::steady_clock::time_point lastdraw_{};
};

}  // namespace vfp::cli
