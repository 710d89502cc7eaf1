// A host for the benchmark drivers: counts log lines, keeps the last
// message, answers every question Yes, and draws nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host.h"

namespace vfp::bench {

class QuietHost : public Host {
public:
    std::string lastmessage;
    std::int64_t lines = 0;
    void Log(std::string_view) override { ++lines; }
    void ClearLog() override {}
    void ShowMessage(std::string_view title, std::string_view) override { lastmessage = title; }
    bool Verify(std::string_view, std::string_view) override { return true; }
};

}  // namespace vfp::bench
