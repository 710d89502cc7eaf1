// What the event log reads from the system about the running program.
#pragma once

#include <cstdint>
#include <string>

namespace vfp {

// File name (no folder) of the running executable; read afresh each call.
std::string CurrentProcessName();
// Name of the account the program runs as, trimmed.
std::string CurrentUserName();
std::uint32_t CurrentProcessId();
// The calling thread's system-wide ID.
std::uint64_t CurrentThreadId();
// The system's text for an error number, trimmed; empty when it has none.
std::string SystemErrorText(int code);
// Writes a line to the developer's output channel (standard error).
void DebugOutput(const std::string& line);

struct MemoryStatus {
    std::uint32_t memoryLoad = 0;  // % of physical memory in use
    std::uint64_t totalPhys = 0;   // all counts in bytes
    std::uint64_t availPhys = 0;
    std::uint64_t totalPageFile = 0;
    std::uint64_t availPageFile = 0;
    std::uint64_t totalVirtual = 0;  // the process's user address space
    std::uint64_t availVirtual = 0;
};
// Zeroes for what the system does not tell.
MemoryStatus ReadMemoryStatus();

}  // namespace vfp
