// The host: how an operation talks to whoever runs it.
//
// Operations in the core never print, never open a dialog and never exit.
// They report through a Host, which the main window, the velpatch tool and
// the tests each implement. Texts are UTF-8 (file names are passed through
// as the bytes the platform gave us).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vfp {

class FileOps;

class Host {
public:
    virtual ~Host() = default;

    // One finished line for the event log, exactly as it should appear.
    virtual void Log(std::string_view line) = 0;
    // Empties the event log.
    virtual void ClearLog() = 0;
    // A message with an OK button. The detail may be empty.
    virtual void ShowMessage(std::string_view title, std::string_view detail) = 0;
    // A Yes/No question; true only for Yes. Hosts that cannot ask answer No.
    virtual bool Verify(std::string_view title, std::string_view detail) = 0;
    // The application-wide busy pointer. Calls nest: each BusyOn is matched
    // by one BusyOff.
    virtual void BusyOn() {}
    virtual void BusyOff() {}
    // Lets a window handle pending events during a long computation.
    virtual void ProcessEvents() {}
    // Progress of a long loop. total may be 0 when unknown. Called often:
    // implementations must be cheap and throttle their own drawing.
    virtual void Progress(std::string_view phase, std::int64_t done, std::int64_t total) {
        (void)phase; (void)done; (void)total;
    }
    // True once whoever runs the operation wants it stopped (velpatch on
    // SIGINT, SIGTERM or SIGHUP). Operations look at it at safe points,
    // never between renaming the original away and the new file into its
    // place, and end as a failure with what they created removed.
    virtual bool StopRequested() { return false; }
    // File-system operations that tests replace to reach failure paths that
    // permissions cannot reach when running as root.
    virtual FileOps& Files();

    // The operations' log routine: " - " in front of the text.
    void logline(std::string_view text);
};

// Keeps the busy pointer on for a scope.
class BusyGuard {
public:
    explicit BusyGuard(Host& host) : host_(host) { host_.BusyOn(); }
    ~BusyGuard() { host_.BusyOff(); }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    Host& host_;
};

}  // namespace vfp
