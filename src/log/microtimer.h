// A stopwatch on the steady clock, one for the whole program: every log
// shares the start, so one measurement runs at a time.
#pragma once

#include <string>

namespace vfp {

// Records the current count as the start.
void MicroTimerStart();
// Reads the count again and keeps the seconds since the start. Calling it
// again without a new start measures from the same start.
void MicroTimerStop();
// Seconds between the start and the last stop.
double MicroTimerElapsed();
// The last elapsed time in microseconds, e.g. "1234.6 microsecs".
std::string MicroTimerElapsedText();
// Microseconds with at most one decimal and no trailing zero (1234.56 gives
// "1234.6", 12.0 gives "12", 0.5 gives ".5"); a value that rounds to zero
// gives "0".
std::string FormatMicrosecs(double microsecs, const std::string& decimal);

}  // namespace vfp
