// A host that says nothing and answers every question with No, for the
// fuzz targets.
#pragma once

#include "host.h"

namespace vfp::fuzz {

class QuietHost : public Host {
public:
    void Log(std::string_view) override {}
    void ClearLog() override {}
    void ShowMessage(std::string_view, std::string_view) override {}
    bool Verify(std::string_view, std::string_view) override { return false; }
};

}  // namespace vfp::fuzz
