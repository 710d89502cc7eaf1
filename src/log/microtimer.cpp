#include "microtimer.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "helpers.h"

namespace vfp {

namespace {

// One stopwatch for the program; the GUI thread is its only user.
constexpr double kFrequency = 1e9;  // counts per second: nanoseconds
std::int64_t gStartCount = 0;
std::int64_t gEndCount = 0;
double gElapsed = 0;  // seconds

std::int64_t Count() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void MicroTimerStart() { gStartCount = Count(); }

void MicroTimerStop() {
    gEndCount = Count();
    gElapsed = static_cast<double>(gEndCount - gStartCount) / kFrequency;
}

double MicroTimerElapsed() { return gElapsed; }

std::string MicroTimerElapsedText() {
    return FormatMicrosecs(gElapsed * 1e6, LocaleSeparators().decimal) + " microsecs";
}

std::string FormatMicrosecs(double microsecs, const std::string& decimal) {
    if (!std::isfinite(microsecs)) return "0";
    const long long tenths = std::llround(microsecs * 10);
    if (tenths == 0) return "0";  // the pattern alone would write nothing at all
    const long long whole = std::llabs(tenths) / 10;
    const long long frac = std::llabs(tenths) % 10;
    std::string out = tenths < 0 ? "-" : "";
    if (whole != 0) out += std::to_string(whole);
    if (frac != 0) out += decimal + std::to_string(frac);
    return out;
}

}  // namespace vfp
