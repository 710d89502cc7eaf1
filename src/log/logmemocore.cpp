/*
 * Builds log lines and sends each to a view, optionally to debug output, and appends it to a log
 * file. Every path ends in Log(const std::string&): the number overloads, LogErr, LogIOErr,
 * LogMemoryInfo and endtimer only build text for it. Log adds a line number, a time stamp and a
 * suffix, then hands the line to the view and to WriteToFile. SetLogFolder derives the file name
 * when none is set, and WriteToFile creates the file if needed and appends one CRLF-ended line per
 * call. Find and OnFind keep the last match in FSelPos between calls, so a find-next continues
 * after that match.
 */
#include "logmemocore.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "file.h"
#include "helpers.h"
#include "microtimer.h"

namespace vfp {

namespace {

// Pads on the left only; "7" at width 4 becomes "   7", and longer strings are returned unchanged.
std::string PadLeft(std::string s, std::size_t width) {
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

std::string FormatLocalTime(TDateTime t, const char* pattern) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return {};
    char buf[128];
    // strftime returns 0 when the text does not fit in the buffer, which gives an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

// Logging between a failing call and LogErr() must not change the error
// that LogErr() reports.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int saved_;
};

}  // namespace

// The low byte is red, the next green and the third blue; 255 gives "255 (R:255 G:0 B:0,
// FF0000)".
std::string ColorDescription(TColor c) {
    const std::int32_t value = ColorValue(c);
    const auto bits = static_cast<std::uint32_t>(value);
    const unsigned r = bits & 0xFF, g = (bits >> 8) & 0xFF, b = (bits >> 16) & 0xFF;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d (R:%u G:%u B:%u,  %02X%02X%02X)", static_cast<int>(value), r,
                  g, b, r, g, b);
    return buf;
}

std::string FloatToStrGeneral(double f, const std::string& decimal) {
    char buf[64];
    // to_chars ignores the locale; the separator is put in afterwards.
    const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::general, 15);
    std::string out(buf, res.ptr);
    if (const auto dot = out.find('.'); dot != std::string::npos) out.replace(dot, 1, decimal);
    return out;
}

std::string DateTimeText(TDateTime dt) { return FormatLocalTime(dt, "%x %X"); }

std::string IOErrorText(int code) {
    switch (code) {
    case 100: return "Disk read error";
    case 101: return "Disk write error";
    case 102: return "File not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 106: return "Invalid numeric format";
    default: return "Unknown error";
    }
}

// Time is read through now_, so TimeStamp depends only on that member; the user name is read once,
// here.
LogMemoCore::LogMemoCore(LogView& view)
    : view_(view), now_([] { return std::chrono::system_clock::now(); }),
      FUserName(CurrentUserName()) {}

void LogMemoCore::SetLogFileName(const std::string& logfilename) { FLogFileName = logfilename; }

void LogMemoCore::SetLogFolder(const std::string& logfolder) {
    FLogFolder = logfolder;
    // A name is derived only when no file name is set and the folder is not blank; otherwise the
    // folder is just stored.
    if (!TrimControl(FLogFileName).empty() || TrimControl(logfolder).empty()) return;
    if (!DirectoryExists(logfolder)) {
        // A folder that cannot be made leaves the name pointing into it;
        // Log() then finds no folder and writes nothing.
        std::error_code ec;
        std::filesystem::create_directories(logfolder, ec);
    }
    std::string name = AddBackslash(logfolder) + "Debuglog.txt";
    if (FCreateUniqueLogFileNames) name = UniqueFileName(name, "", 4, true);
    FLogFileName = name;
}

void LogMemoCore::Log(const std::string& s) {
    const ErrnoKeeper keepErrno;
    if (s == "-" || s == "*") {
        // Rule lines separate sections even while the control is disabled.
        const std::string rule =
            FLineOfCharsWidth > 0 ? std::string(static_cast<std::size_t>(FLineOfCharsWidth), s[0])
                                  : std::string();
        view_.AppendLine(rule);
        WriteToFile(rule);
        return;
    }
    // While the view is disabled, ordinary lines reach neither the view nor the file.
    if (!view_.IsEnabled()) return;

    std::string line;
    // The number is the view's line count plus one, padded to four: with 12 lines the prefix is "
    // 13: ".
    if (FLineNumbers) line = PadLeft(std::to_string(view_.LineCount() + 1), 4) + ": ";
    if (s.empty()) {
        // The control shows the number alone; the file gets an empty line.
        view_.AppendLine(line);
        WriteToFile(std::string());
        return;
    }
    if (FTimeDisplay != tdNone) line += TimeStamp() + ": ";
    line += s;
    if (const std::string suffix = Suffix(); !suffix.empty()) line += " - " + suffix;
    view_.AppendLine(line);
    if (FOutPutToIDEEventLog) DebugOutput(line);
    WriteToFile(line);
}

void LogMemoCore::Log(double f) { Log(FloatToStrGeneral(f, LocaleSeparators().decimal)); }

void LogMemoCore::Log(const std::string& s, double f) {
    Log(s + " = " + FloatToStrGeneral(f, LocaleSeparators().decimal));
}

void LogMemoCore::Log(const StringObjectList& sl, std::int32_t start, std::int32_t len) {
    // A length of 0 makes last equal start minus 1, so the header is logged with no items; an
    // empty list gives "from 0 to -1".
    if (start < 0) return;
    // 64-bit, so that a huge length cannot wrap round.
    std::int64_t last = std::int64_t{start} + len - 1;
    const auto count = static_cast<std::int64_t>(sl.size());
    if (last >= count) last = count - 1;
    // Item numbers are padded to the width of the last index, so for last = 120 "Item   7" lines
    // up with "Item 120".
    const std::size_t w = std::to_string(last).size();
    Log("Stringlist from " + std::to_string(start) + " to " + std::to_string(last));
    for (std::int64_t i = start; i <= last; ++i) {
        const auto& [text, object] = sl[static_cast<std::size_t>(i)];
        Log("Item " + PadLeft(std::to_string(i), w) + ": " + text +
            " | Object: " + std::to_string(object));
    }
}

std::string LogMemoCore::LogErr() {
    const int code = errno;  // before anything here can change it
    // With errno at 0 nothing is logged and an empty string is returned. The ErrnoKeeper inside
    // Log restores errno, so it still holds code after this call.
    if (code == 0) return {};
    const std::string text = SystemErrorText(code);
    std::string line = "API Error #" + std::to_string(static_cast<unsigned>(code)) + ":";
    if (!text.empty()) line += " " + text;
    Log(line);
    return line;
}

std::string LogMemoCore::LogIOErr(int IO_Result) {
    // The return value is the message text alone, without the "IO Error #" prefix that goes into
    // the log.
    if (IO_Result == 0) return {};
    const std::string text = IOErrorText(IO_Result);
    Log("IO Error #" + std::to_string(IO_Result) + ": " + text);
    return TrimControl(text);
}

void LogMemoCore::LogMemoryInfo() { LogMemoryInfo(ReadMemoryStatus()); }

void LogMemoCore::LogMemoryInfo(const MemoryStatus& m) {
    // Rounded to whole megabytes first: FormatNumber writes no digit for a
    // value that is not 0 but rounds to 0, and a size must read "0".
    constexpr std::uint64_t kMb = 1048576;
    const auto mb = [](std::uint64_t bytes) {
        // Adding half a megabyte before dividing rounds half up: 1572864 bytes gives 2.
        return FormatNumber(static_cast<double>((bytes + kMb / 2) / kMb), 0);
    };
    Log(FormatNumber(m.memoryLoad, 0) + "% memory in use");
    Log(mb(m.totalPhys) + " Mb Total Physical Memory in bytes");
    Log(mb(m.availPhys) + " Mb Available Physical Memory in bytes");
    Log(mb(m.totalPageFile) + " Mb Total Bytes of Paging File");
    Log(mb(m.availPageFile) + " Mb Available bytes in paging file");
    Log(mb(m.totalVirtual) + " Mb User Bytes of Address space");
    Log(mb(m.availVirtual) + " Mb Available User bytes of address space");
}

void LogMemoCore::starttimer() {
    // Queued window work must not fall inside the measurement.
    view_.ProcessEvents();
    MicroTimerStart();
}

void LogMemoCore::endtimer() {
    MicroTimerStop();
    Log(MicroTimerElapsedText());
}

void LogMemoCore::Find() {
    // Resetting FSelPos makes the first search from a newly opened dialog start at the top.
    FSelPos = 0;
    view_.ShowFindDialog();
}

void LogMemoCore::OnFind(const std::string& findText, bool matchCase, bool findNext) {
    for (;;) {
        // FSelPos of 0 means there is no earlier match, so a find-next is treated as a fresh
        // search.
        if (FSelPos == 0) findNext = false;
        // Positions count each line break as CR LF, as the view's selection does.
        const std::string whole = view_.Text();
        std::string_view searched = whole;
        std::int64_t base = 1;
        if (findNext) {
            // FSelPos is 1-based, and the next search starts one match length past the earlier
            // match, so an overlapping match is skipped. A match of "abc" at 5 gives base 8, so
            // the search starts at index 7 of the text.
            base = FSelPos + static_cast<std::int64_t>(findText.size());
            const auto from = static_cast<std::size_t>(base - 1);
            searched = from <= whole.size() ? searched.substr(from) : std::string_view();
        }
        std::size_t p = std::string_view::npos;
        // An empty search text never matches and ends in the not-found message.
        if (!findText.empty()) {
            p = matchCase ? searched.find(findText)
                          : UpperAscii(searched).find(UpperAscii(findText));
        }
        if (p != std::string_view::npos) {
            FSelPos = base + static_cast<std::int64_t>(p);
            view_.Select(FSelPos - 1, static_cast<std::int64_t>(findText.size()));
            view_.SetFocus();
            return;
        }
        if (!findNext) {
            view_.ShowMessage("Search string \"" + findText + "\" not found.", "");
            return;
        }
        if (!view_.Verify("There are no further occurrences of \"" + findText + "\".",
                          "Search again from the top?")) {
            view_.CloseFindDialog();
            return;
        }
        // Answering yes clears FSelPos, so the next loop pass runs a fresh search from the top.
        FSelPos = 0;
    }
}

std::string LogMemoCore::Suffix() const {
    std::string suffix;
    const auto add = [&suffix](const std::string& part) {
        if (part.empty()) return;
        if (!suffix.empty()) suffix += ' ';
        suffix += part;
    };
    // Parts are joined by single spaces, and an empty process name adds nothing.
    if (FShowProcessName) add(CurrentProcessName());
    if (FShowUserName) add("User: " + FUserName);
    if (FShowPID) add("PID: " + std::to_string(CurrentProcessId()));
    if (FShowTID) add("TID: " + std::to_string(CurrentThreadId()));
    return suffix;
}

std::string LogMemoCore::TimeStamp() const {
    const TDateTime now = now_();
    // Log calls this only when FTimeDisplay is not tdNone, so any other setting gives the time
    // alone.
    return FTimeDisplay == tdDateTime ? DateTimeText(now) : FormatLocalTime(now, "%X");
}

void LogMemoCore::WriteToFile(const std::string& line) {
    // A blank file name turns file output off; the view still gets every line.
    if (TrimControl(FLogFileName).empty()) return;
    // Log() never makes folders; only SetLogFolder() does.
    if (!DirectoryExists(ExtractFilePath(FLogFileName))) return;
    if (!FileExists(FLogFileName)) {
        // Made afresh, never through a link someone left at the name.
        File created;
        // When the permissions cannot be set, a message is shown and this line is not written to
        // the file.
        if (!created.Open(FLogFileName, File::Mode::CreateNew) ||
            ::fchmod(created.fd(), DefaultFileMode()) != 0) {
            view_.PlainMessage("Failed to create log file");
            return;
        }
    }
    // Opened and closed per line, so the file is complete after every line.
    // A failure here loses one line of the file, never the control's line.
    File f;
    if (!f.Open(FLogFileName, File::Mode::Append)) return;
    // Lines always end in CR LF, whatever the platform.
    const std::string data = line + "\r\n";
    f.WriteAll(data.data(), data.size());
}

}  // namespace vfp
