/*
 * Carries out the Host interface on a terminal: log lines and prompts go to standard error,
 * answers come from standard input, and messages and questions are recorded in events_ for the
 * subcommand to read afterwards. Each line is written only after ClearProgress, so the one-line
 * bar, drawn with a carriage return and an erase to the end of the line, never shares a line with
 * text. TerminalText and EscapeControl make control bytes visible before text from a file or
 * argument reaches the terminal.
 */
#include "terminal_host.h"

#include <algorithm>
#include <cctype>

namespace vfp::cli {

namespace {

// Ten redraws a second look smooth and cost nothing next to the work.
constexpr std::chrono::milliseconds kRedrawEvery{100};

}  // namespace

namespace {

void AppendEscaped(std::string& out, unsigned char c) {
    static constexpr char kNamed[] = "abtnvfr";  // \a (7) to \r (13)
    // Bytes from 0x80 up pass through unchanged, so UTF-8 names stay readable; only ASCII control
    // bytes and DEL are escaped.
    if (c >= 0x20 && c != 0x7f) {
        out.push_back(static_cast<char>(c));
    } else if (c >= 7 && c <= 13) {
        out.push_back('\\');
        out.push_back(kNamed[c - 7]);
    } else {
        // Three octal digits, as in C: ESC (27) gives \033, DEL (127) gives \177, NUL gives \000.
        out.push_back('\\');
        out.push_back(static_cast<char>('0' + (c >> 6)));
        out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
        out.push_back(static_cast<char>('0' + (c & 7)));
    }
}

}  // namespace

std::string EscapeControl(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) AppendEscaped(out, c);
    return out;
}

std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            AppendEscaped(out, static_cast<unsigned char>(text[i]));
            continue;
        }
        // The byte after a carriage return is swallowed when it is a second CR or an LF: 'a\r\rb'
        // and 'a\r\nb' both become 'a', a line break, 'b'; a lone LF is escaped as \n instead.
        if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) ++i;
        out.push_back('\n');
    }
    return out;
}

TerminalHost::TerminalHost(TerminalConfig config) : cfg_(std::move(config)) {
    // Quiet wins over a terminal: the bar is never drawn, whatever progressbar was set to.
    if (cfg_.quiet) cfg_.progressbar = false;
}

TerminalHost::~TerminalHost() { ClearProgress(); }

void TerminalHost::ClearProgress() {
    if (!barshown_) return;
    Put(cfg_.err, "\r\033[K");
    std::fflush(cfg_.err);
    barshown_ = false;
}

void TerminalHost::PrintLine(std::string_view line) {
    ClearProgress();
    Put(cfg_.err, line);
    Put(cfg_.err, "\n");
    std::fflush(cfg_.err);
}

void TerminalHost::Log(std::string_view line) {
    if (cfg_.quiet) return;
    PrintLine(EscapeControl(line));
}

void TerminalHost::ShowMessage(std::string_view title, std::string_view detail) {
    events_.push_back({HostEvent::Kind::Message, std::string(title), std::string(detail)});
}

std::string MessageText(const HostEvent& e) {
    std::string text = TerminalText(e.title);
    if (!e.detail.empty()) text += "\n" + TerminalText(e.detail);
    return text;
}

void TerminalHost::PrintMessage(const HostEvent& e, std::string_view prefix) {
    PrintLine(std::string(prefix) + MessageText(e));
}

bool TerminalHost::Verify(std::string_view title, std::string_view detail) {
    HostEvent e{HostEvent::Kind::Question, std::string(title), std::string(detail)};
    // An answer from assumeyes is recorded with asked false but answer true, so DeclinedUnasked
    // does not count it.
    if (cfg_.assumeyes) {
        e.answer = true;
    } else if (cfg_.interactive) {
        e.asked = true;
        ClearProgress();
        std::string prompt = TerminalText(title);
        if (!detail.empty()) prompt += "\n" + TerminalText(detail);
        prompt += " [y/N] ";
        Put(cfg_.err, prompt);
        std::fflush(cfg_.err);
        std::string reply;
        // The reply ends at a line break or at EOF, which an interrupting stop signal also
        // produces; only its first non-blank byte counts, so ' yes' is yes and an empty line is
        // no.
        for (int c; (c = std::fgetc(cfg_.in)) != EOF && c != '\n';) reply.push_back(static_cast<char>(c));
        auto first = std::find_if(reply.begin(), reply.end(),
                                  [](unsigned char c) { return !std::isspace(c); });
        e.answer = first != reply.end() && (*first == 'y' || *first == 'Y');
        // Keeps the next line off the prompt's line when the input ended
        // without a line break.
        if (std::feof(cfg_.in)) Put(cfg_.err, "\n");
    }
    // With neither assumeyes nor a terminal on standard input, the question is recorded unasked
    // and answered no.
    events_.push_back(e);
    return e.answer;
}

bool TerminalHost::DeclinedUnasked() const {
    return std::any_of(events_.begin(), events_.end(), [](const HostEvent& e) {
        return e.kind == HostEvent::Kind::Question && !e.asked && !e.answer;
    });
}

std::string TerminalHost::LastMessage() const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
        if (it->kind == HostEvent::Kind::Message) return it->title;
    return {};
}

void TerminalHost::Progress(std::string_view phase, std::int64_t done, std::int64_t total) {
    if (!cfg_.progressbar) return;
    auto now = cfg_.now();
    // The first call always draws; after that the bar is drawn at most once per kRedrawEvery.
    if (drawnonce_ && now - lastdraw_ < kRedrawEvery) return;
    drawnonce_ = true;
    lastdraw_ = now;
    DrawBar(phase, done, total);
}

void TerminalHost::DrawBar(std::string_view phase, std::int64_t done, std::int64_t total) {
    // One column short of the width: a full line would wrap on some
    // terminals and leave the bar's remains behind.
    const int room = std::max(cfg_.width - 1, 20);
    std::string label(phase.substr(0, static_cast<std::size_t>(room / 2)));
    std::string line = label + " ";
    if (total > 0) {
        double frac = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
        int pct = static_cast<int>(frac * 100.0);
        // With width 80 and phase 'Applying': room 79, 'Applying ' is 9 long, barlen 63; at half
        // done that is 31 '#' and 32 '.', then '  50%', 79 columns in all.
        int barlen = room - static_cast<int>(line.size()) - 7;  // "[" "]" and " 100%"
        if (barlen > 0) {
            int filled = static_cast<int>(frac * barlen);
            line += "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(barlen - filled), '.') + "]";
        }
        std::string p = std::to_string(pct) + "%";
        line += std::string(5 - std::min<std::size_t>(p.size(), 4), ' ') + p;
    } else {
        // Without a known total only the count done is shown.
        line += std::to_string(done);
    }
    if (static_cast<int>(line.size()) > room) line.resize(static_cast<std::size_t>(room));
    // An unchanged line is not written again, sparing the terminal a redraw.
    if (barshown_ && line == barline_) return;
    barline_ = line;
    Put(cfg_.err, "\r\033[K");
    Put(cfg_.err, line);
    std::fflush(cfg_.err);
    barshown_ = true;
}

}  // namespace vfp::cli
