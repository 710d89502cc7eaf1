// Small file routines shared by the patch operations (not part of the
// library's public face).
#pragma once

#include <cstdint>
#include <string>

namespace vfp::patchutil {

// True when both names lead to the same existing file (links included).
bool SameFile(const std::string& a, const std::string& b);

// Decimal without separators, as the log lines write sizes.
inline std::string Dec(std::int64_t n) { return std::to_string(n); }

// Calls host.Progress at most once per step of `every` units.
class ProgressThrottle {
public:
    explicit ProgressThrottle(std::int64_t every = 1 << 20) : every_(every) {}
    bool Due(std::int64_t done) {
        if (done < next_) return false;
        next_ = done + every_;
        return true;
    }

private:
    std::int64_t every_;
    std::int64_t next_ = 0;
};

}  // namespace vfp::patchutil
