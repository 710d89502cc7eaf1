// The event log's line logic, apart from any window: formatting (line
// numbers, time stamps, process and user suffix, rule lines), the optional
// log file, the typed Log overloads, error and memory reports, the stopwatch
// and the text search. It writes into a LogView.
//
// Every Log overload ends in Log(const std::string&). Texts are bytes in the
// locale's encoding; numbers, dates and times follow the C library's locale,
// which the application sets up at start.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "color.h"
#include "logview.h"
#include "sysinfo.h"

namespace vfp {

enum TTimeDisplay { tdNone, tdTime, tdDateTime };

using TDateTime = std::chrono::system_clock::time_point;

// Strings with a 32-bit value attached to each (0 when nothing is attached).
using StringObjectList = std::vector<std::pair<std::string, std::int32_t>>;

// The description Log(TColor) writes: 255 (R:255 G:0 B:0,  FF0000).
std::string ColorDescription(TColor c);
// Shortest general form with at most 15 significant digits.
std::string FloatToStrGeneral(double f, const std::string& decimal);
// Local date and time as the locale writes them (short date, long time).
std::string DateTimeText(TDateTime dt);
// The text for a file I/O error number ("Unknown error" for any other).
std::string IOErrorText(int code);

class LogMemoCore {
public:
    explicit LogMemoCore(LogView& view);
    LogMemoCore(const LogMemoCore&) = delete;
    LogMemoCore& operator=(const LogMemoCore&) = delete;

    bool LineNumbers() const { return FLineNumbers; }
    void SetLineNumbers(bool on) { FLineNumbers = on; }
    TTimeDisplay ShowTime() const { return FTimeDisplay; }
    void SetShowTime(TTimeDisplay td) { FTimeDisplay = td; }
    // Kept with the other settings; nothing reads it.
    char PrependChar() const { return FPrependChar; }
    void SetPrependChar(char c) { FPrependChar = c; }
    bool ShowProcessName() const { return FShowProcessName; }
    void SetShowProcessName(bool on) { FShowProcessName = on; }
    bool ShowUserName() const { return FShowUserName; }
    void SetShowUserName(bool on) { FShowUserName = on; }
    bool ShowProcessID() const { return FShowPID; }
    void SetShowProcessID(bool on) { FShowPID = on; }
    bool ShowThreadID() const { return FShowTID; }
    void SetShowThreadID(bool on) { FShowTID = on; }
    bool OutPutToIDEEventLog() const { return FOutPutToIDEEventLog; }
    void SetOutPutToIDEEventLog(bool on) { FOutPutToIDEEventLog = on; }
    int LineOfCharsWidth() const { return FLineOfCharsWidth; }
    void SetLineOfCharsWidth(int width) { FLineOfCharsWidth = width; }
    bool CreateUniqueLogFileNames() const { return FCreateUniqueLogFileNames; }
    void SetCreateUniqueLogFileNames(bool on) { FCreateUniqueLogFileNames = on; }

    const std::string& LogFolder() const { return FLogFolder; }
    // Without a log file name yet, creates the folder and names the file in
    // it "Debuglog.txt" (or the first free Debuglog_NNNN.txt).
    void SetLogFolder(const std::string& logfolder);
    const std::string& LogFileName() const { return FLogFileName; }
    // Nothing is created until the first line is logged.
    void SetLogFileName(const std::string& logfilename);

    const std::string& UserName() const { return FUserName; }

    // The current time for time stamps; tests fix it.
    void SetClock(std::function<TDateTime()> now) { now_ = std::move(now); }

    void Log(const std::string& s);
    void Log(const char* s) { Log(std::string(s ? s : "")); }
    void Log(const std::string& s1, const std::string& s2) { Log(s1 + " = " + s2); }
    void Log(const std::string& s1, const char* s2) { Log(s1, std::string(s2 ? s2 : "")); }
    // Any integer as a signed 64-bit decimal; bool as "True" / "False".
    template <std::integral T>
    void Log(T n) { Log(IntegerText(n)); }
    template <std::integral T>
    void Log(const std::string& s, T n) { Log(s + " = " + IntegerText(n)); }
    void Log(TDateTime dt) { Log(DateTimeText(dt)); }
    void Log(const std::string& s, TDateTime dt) { Log(s + " = " + DateTimeText(dt)); }
    void Log(double f);
    void Log(const std::string& s, double f);
    void Log(TColor col) { Log("Color = " + ColorDescription(col)); }
    void Log(const std::string& s, TColor col) { Log(s, ColorDescription(col)); }
    // "Stringlist from <start> to <last>" and one "Item" line per entry.
    void Log(const StringObjectList& sl, std::int32_t start, std::int32_t len);

    // Logs and returns the text of the pending system error (errno); empty
    // and silent when there is none.
    std::string LogErr();
    // Logs "IO Error #<n>: <text>" and returns the text; 0 is silent.
    std::string LogIOErr(int IO_Result);
    void LogMemoryInfo();
    void LogMemoryInfo(const MemoryStatus& status);

    // The stopwatch shared by every log (see microtimer.h).
    void starttimer();
    void endtimer();

    // Opens the find dialog; the next search starts at the top.
    void Find();
    // The find dialog's event. findNext is the dialog's find-next flag, set
    // by its "Find Next" button; the first search after Find() clears it.
    void OnFind(const std::string& findText, bool matchCase, bool findNext = true);
    // 1-based start of the last match; 0 when the next search starts at the top.
    std::int64_t SelPos() const { return FSelPos; }

private:
    template <std::integral T>
    static std::string IntegerText(T n) {
        if constexpr (std::same_as<T, bool>)
            return n ? "True" : "False";
        else
            return std::to_string(static_cast<std::int64_t>(n));
    }
    std::string Suffix() const;
    std::string TimeStamp() const;
    void WriteToFile(const std::string& line);

    LogView& view_;
    std::function<TDateTime()> now_;

    bool FLineNumbers = false;
    TTimeDisplay FTimeDisplay = tdNone;
    char FPrependChar = '-';
    bool FShowProcessName = false;
    bool FShowUserName = false;
    bool FShowPID = false;
    bool FShowTID = false;
    bool FOutPutToIDEEventLog = false;
    int FLineOfCharsWidth = 36;
    bool FCreateUniqueLogFileNames = false;
    std::string FLogFolder;
    std::string FLogFileName;
    std::string FUserName;
    std::int64_t FSelPos = 0;
};

}  // namespace vfp
