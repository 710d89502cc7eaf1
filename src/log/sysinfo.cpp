/*
 * Reads facts about the running process and machine from /proc, the user database, the C library's
 * error texts and the environment, and writes debug lines to standard error. Each function reads
 * afresh and shares no state with the others, and memory counts are turned from the kernel's kB
 * into bytes.
 */
#include "sysinfo.h"

#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "file.h"
#include "helpers.h"

namespace vfp {

namespace {

// The user address space of a process on x86-64 Linux (47-bit addresses).
constexpr std::uint64_t kUserAddressSpace = std::uint64_t{1} << 47;

// A file that cannot be opened or read yields empty text, so every count looked up in it is 0.
std::string ReadProcFile(const char* path) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Bytes of a "Key:   1234 kB" line of a /proc status text; 0 when absent.
std::uint64_t ProcKiloBytes(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The key must be followed directly by ':', so "Mem" never matches a "MemTotal:" line.
        if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() ||
            line[key.size()] != ':')
            continue;
        std::istringstream fields(line.substr(key.size() + 1));
        std::uint64_t kb = 0;
        // A value that does not parse leaves kb at 0.
        fields >> kb;
        return kb * 1024;
    }
    return 0;
}

}  // namespace

std::string CurrentProcessName() {
    char buf[4096];
    // readlink does not terminate the buffer, so only its returned length n is used; on failure
    // the short name in comm is the fallback.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        std::string path(buf, static_cast<std::size_t>(n));
        // The kernel marks an executable replaced since start.
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return ExtractFileName(path);
    }
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return TrimControl(name);
}

std::string CurrentUserName() {
    // The account comes from the effective user ID; USER is used only when the database has no
    // entry.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return TrimControl(pw->pw_name);
    const char* user = std::getenv("USER");
    return TrimControl(user ? user : "");
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

std::string SystemErrorText(int code) { return TrimControl(ErrorText(code)); }

void DebugOutput(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

MemoryStatus ReadMemoryStatus() {
    MemoryStatus m;
    const std::string meminfo = ReadProcFile("/proc/meminfo");
    m.totalPhys = ProcKiloBytes(meminfo, "MemTotal");
    m.availPhys = ProcKiloBytes(meminfo, "MemAvailable");
    m.totalPageFile = ProcKiloBytes(meminfo, "SwapTotal");
    m.availPageFile = ProcKiloBytes(meminfo, "SwapFree");
    // The guard avoids dividing by zero and an unsigned wrap; adding half the total rounds, e.g.
    // total 3, available 1 gives (200+1)/3 = 67.
    if (m.totalPhys > 0 && m.availPhys <= m.totalPhys)
        m.memoryLoad = static_cast<std::uint32_t>(
            ((m.totalPhys - m.availPhys) * 100 + m.totalPhys / 2) / m.totalPhys);
    m.totalVirtual = kUserAddressSpace;
    std::uint64_t used = ProcKiloBytes(ReadProcFile("/proc/self/status"), "VmSize");
    // A size at or above the address space gives 0 rather than wrapping.
    m.availVirtual = used < m.totalVirtual ? m.totalVirtual - used : 0;
    return m;
}

}  // namespace vfp
