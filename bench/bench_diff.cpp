// Times TDiff::Execute on the byte variant and measures the engine's peak
// memory beyond the two inputs.
//
// Every case runs in a child process of its own, so that one case's peak
// cannot hide another's. The child builds its inputs the way the random
// self-test changes a file (bytes 0..254; deletions, modifications and
// insertions of 0 .. max - 1 bytes at random positions), then resets the
// kernel's peak-RSS mark and reads it again after the runs: the difference is
// what Execute needed on top of the inputs.
//
// Usage: bench_diff [case]   (no case: every case, one after the other)
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "diff.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
    const char* name;
    std::int64_t size;  // bytes of the original
    int changes;
    int maxLength;  // changes are 0 .. maxLength - 1 bytes long
    int repeats;
};

constexpr std::int64_t KiB = 1024, MiB = 1024 * KiB;

const Case kCases[] = {
    {"selftest-3000KiB-50x500", 3000 * KiB, 50, 500, 10},
    {"64MiB-50x500", 64 * MiB, 50, 500, 5},
    {"64MiB-5000x64", 64 * MiB, 5000, 64, 1},
    {"identical-256MiB", 256 * MiB, 0, 0, 3},
};

vfp::TDiffOptions gOptions;

std::uint8_t RandomByte(std::mt19937_64& rng) { return static_cast<std::uint8_t>(rng() % 255); }

Bytes Changed(Bytes content, const Case& c, std::mt19937_64& rng) {
    for (int i = 0; i < c.changes; ++i) {
        const std::size_t pos = content.empty() ? 0 : rng() % content.size();
        const std::size_t len = c.maxLength > 1 ? rng() % c.maxLength : 0;
        switch (rng() % 3) {
            case 0:
                content.erase(content.begin() + pos,
                              content.begin() + std::min(content.size(), pos + len));
                break;
            case 1:
                for (std::size_t j = pos; j < pos + len && j < content.size(); ++j)
                    content[j] = RandomByte(rng);
                break;
            default: {
                Bytes fresh(len);
                for (auto& b : fresh) b = RandomByte(rng);
                content.insert(content.begin() + pos, fresh.begin(), fresh.end());
            }
        }
    }
    return content;
}

// A line of /proc/self/status ("VmHWM", "VmRSS") in KiB.
std::int64_t StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0 && line[std::strlen(key)] == ':')
            return std::stoll(line.substr(std::strlen(key) + 1));
    return -1;
}

// Lowers the peak-RSS mark to the current RSS (Linux 4.0 and later).
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

Bytes ReadFile(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int RunCase(const Case& c, const char* file1 = nullptr, const char* file2 = nullptr) {
    Bytes original, changed;
    if (file1) {
        original = ReadFile(file1);
        changed = ReadFile(file2);
    } else {
        std::mt19937_64 rng(20240611);
        original.resize(static_cast<std::size_t>(c.size));
        for (auto& b : original) b = RandomByte(rng);
        changed = Changed(original, c, rng);
        changed.shrink_to_fit();
    }

    if (!ResetPeak()) std::fprintf(stderr, "cannot reset the peak-RSS mark\n");
    const std::int64_t before = StatusKiB("VmRSS");
    vfp::TDiff diff;
    diff.SetOptions(gOptions);
    double best = 1e300, total = 0, bestCpu = 1e300;
    for (int r = 0; r < c.repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = CpuSeconds();
        const bool ok = diff.Execute(original.data(), changed.data(),
                                     static_cast<std::int32_t>(original.size()),
                                     static_cast<std::int32_t>(changed.size()));
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - t0;
        const double s = wall.count();
        bestCpu = std::min(bestCpu, CpuSeconds() - cpu0);
        if (!ok) return 1;
        best = std::min(best, s);
        total += s;
    }
    const std::int64_t peak = StatusKiB("VmHWM");
    const vfp::TDiffStats st = diff.DiffStats();
    // A fingerprint of the list, to tell at a glance whether a change to the
    // engine changed it.
    std::uint64_t fingerprint = 1469598103934665603ull;
    for (const vfp::TDiffRun& run : diff.Runs())
        for (std::int64_t v : {std::int64_t{run.kind}, run.oldIndex1, run.oldIndex2, run.length})
            fingerprint = (fingerprint ^ static_cast<std::uint64_t>(v)) * 1099511628211ull;
    std::printf("%-24s  best %8.3f s  mean %8.3f s  best cpu %8.3f s  (%d runs)  "
                "beyond inputs %6.2f MiB  inputs %6.1f MiB  runs %zu  "
                "[%d matches, %d adds, %d deletes, %d modifies]  list %016llx\n",
                c.name, best, total / c.repeats, bestCpu, c.repeats, (peak - before) / 1024.0,
                (original.size() + changed.size()) / double(MiB), diff.Runs().size(), st.matches,
                st.adds, st.deletes, st.modifies, static_cast<unsigned long long>(fingerprint));
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Leading options: --exact (no cost bound), --threads N.
    while (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
        if (std::strcmp(argv[1], "--exact") == 0) {
            gOptions.exact = true;
        } else if (std::strcmp(argv[1], "--threads") == 0 && argc > 2) {
            gOptions.threads = std::atoi(argv[2]);
            --argc, ++argv;
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[1]);
            return 2;
        }
        --argc, ++argv;
    }
    if (argc == 4 && std::strcmp(argv[1], "files") == 0) {
        const Case c{"files", 0, 0, 0, 1};
        return RunCase(c, argv[2], argv[3]);
    }
    int failures = 0;
    for (const Case& c : kCases) {
        if (argc > 1 && std::strcmp(argv[1], c.name) != 0) continue;
        const pid_t child = fork();
        if (child == 0) _exit(RunCase(c));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s failed\n", c.name);
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
