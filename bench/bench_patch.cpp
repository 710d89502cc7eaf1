// Whole-operation driver for the patch layer, made to run under
// /usr/bin/time -v so that wall time and peak memory of one operation can be
// set beside other tools' on the same files (bench/run_peers.sh does that).
//
//   bench_patch gen <folder> <KiB> <changes> <maxlen>
//       writes <folder>/orig and <folder>/new: random bytes 0..254, then the
//       changes the way bench_diff makes them (same seed, same pairs)
//   bench_patch shape <folder> <name> <MiB>
//       writes <folder>/orig (random bytes) and <folder>/new changed by one
//       shape: identical, inplace (30 bytes changed), insdel (100 insertions
//       and 100 deletions of 1..500 bytes), moved (an eighth moved from a
//       quarter to three quarters), appended (a fortieth of new bytes added),
//       cut (the last seventh cut off)
//   bench_patch create [--format1] [--exact] [--compact] <orig> <new> <patch>
//       createpatchfile, including its test application: format 2 unless
//       --format1 (--exact: the engine without its cost bound; --compact:
//       compact records; both write format 1)
//   bench_patch follow [--stop-in PHASE SECONDS] <orig> <new> <patch>
//       format 2 createpatchfile, printing per progress phase the longest
//       gap between two reports; with --stop-in, a stop is requested that
//       many seconds into that phase, and the time until the run returned
//       is printed
//   bench_patch apply <target> <patch>
//       applypatchfile in test-only mode
//   bench_patch digests <a> <b>
//       the two digests of creation one after the other, then side by side
//
// Each prints its own wall time; the exit status is 0 only on success.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "patch.h"
#include "file.h"
#include "host.h"
#include "quiet_host.h"

namespace {

using Clock = std::chrono::steady_clock;

using vfp::bench::QuietHost;

double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::uint8_t RandomByte(std::mt19937_64& rng) { return static_cast<std::uint8_t>(rng() % 255); }

bool WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // A run made earlier in the work folder is replaced: the name is
    // removed (a link, never what it leads to) and the file made afresh.
    ::unlink(name.c_str());
    vfp::File f;
    return f.Open(name, vfp::File::Mode::CreateNew) && f.WriteAll(bytes.data(), bytes.size());
}

int Generate(const std::string& folder, std::int64_t kib, int changes, int maxlen) {
    std::mt19937_64 rng(20240611);
    std::vector<std::uint8_t> content(static_cast<std::size_t>(kib * 1024));
    for (auto& b : content) b = RandomByte(rng);
    if (!WriteFile(folder + "/orig", content)) return 1;
    for (int i = 0; i < changes; ++i) {
        const std::size_t pos = content.empty() ? 0 : rng() % content.size();
        const std::size_t len = maxlen > 1 ? rng() % maxlen : 0;
        switch (rng() % 3) {
        case 0:
            content.erase(content.begin() + pos, content.begin() + std::min(content.size(), pos + len));
            break;
        case 1:
            for (std::size_t j = pos; j < pos + len && j < content.size(); ++j) content[j] = RandomByte(rng);
            break;
        default: {
            std::vector<std::uint8_t> fresh(len);
            for (auto& b : fresh) b = RandomByte(rng);
            content.insert(content.begin() + pos, fresh.begin(), fresh.end());
        }
        }
    }
    return WriteFile(folder + "/new", content) ? 0 : 1;
}

int Shape(const std::string& folder, const std::string& name, std::int64_t mib) {
    std::mt19937_64 rng(20261213);
    const std::size_t size = static_cast<std::size_t>(mib) << 20;
    auto random = [&](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (auto& b : v) b = static_cast<std::uint8_t>(rng());
        return v;
    };
    const std::vector<std::uint8_t> orig = random(size);
    std::vector<std::uint8_t> n = orig;
    if (name == "inplace") {
        for (int i = 0; i < 30; ++i) n[rng() % size] ^= 0x55;
    } else if (name == "insdel") {
        for (int i = 0; i < 200; ++i) {
            const std::size_t at = rng() % n.size(), len = 1 + rng() % 500;
            if (i % 2) {
                const auto fresh = random(len);
                n.insert(n.begin() + at, fresh.begin(), fresh.end());
            } else {
                n.erase(n.begin() + at, n.begin() + std::min(n.size(), at + len));
            }
        }
    } else if (name == "moved") {
        const std::size_t from = size / 4, len = size / 8, to = size * 3 / 4 - len;
        n.erase(n.begin() + from, n.begin() + from + len);
        n.insert(n.begin() + to, orig.begin() + from, orig.begin() + from + len);
    } else if (name == "appended") {
        const auto fresh = random(size / 40);
        n.insert(n.end(), fresh.begin(), fresh.end());
    } else if (name == "cut") {
        n.resize(size - size / 7);
    } else if (name != "identical") {
        return 2;
    }
    return WriteFile(folder + "/orig", orig) && WriteFile(folder + "/new", n) ? 0 : 1;
}

int Create(const std::string& orig, const std::string& fresh, const std::string& patch,
           const vfp::CreatePatchOptions& options) {
    QuietHost host;
    auto t0 = Clock::now();
    vfp::createpatchfile(host, orig, fresh, patch, options);
    std::printf("create %.3f s: %s\n", Since(t0), host.lastmessage.c_str());
    return host.lastmessage == "Patch file successfully generated and tested." ? 0 : 1;
}

// Progress followed phase by phase, and a stop on request.
class FollowingHost : public QuietHost {
public:
    std::string stopphase;
    double stopafter = 0;
    Clock::time_point stopat{};
    struct Phase {
        std::string name;
        Clock::time_point first, last;
        double longest = 0;
    };
    std::vector<Phase> phases;

    Clock::time_point previous{};
    double longest = 0;  // between any two reports, phases included
    std::string before;  // the phase that followed that gap

    void Progress(std::string_view phase, std::int64_t, std::int64_t) override {
        const auto now = Clock::now();
        if (previous != Clock::time_point{} &&
            std::chrono::duration<double>(now - previous).count() > longest) {
            longest = std::chrono::duration<double>(now - previous).count();
            before = phase;
        }
        previous = now;
        if (phases.empty() || phases.back().name != phase) phases.push_back({std::string(phase), now, now, 0});
        Phase& p = phases.back();
        p.longest = std::max(p.longest, std::chrono::duration<double>(now - p.last).count());
        p.last = now;
        if (stopat == Clock::time_point{} && phase == stopphase &&
            std::chrono::duration<double>(now - p.first).count() >= stopafter)
            stopat = now;
    }
    bool StopRequested() override { return stopat != Clock::time_point{}; }
};

int Follow(const std::string& orig, const std::string& fresh, const std::string& patch,
           const std::string& stopphase, double stopafter) {
    FollowingHost host;
    host.stopphase = stopphase;
    host.stopafter = stopafter;
    const auto t0 = Clock::now();
    vfp::createpatchfile(host, orig, fresh, patch);
    const auto t1 = Clock::now();
    std::printf("create %.3f s: %s\n", Since(t0), host.lastmessage.c_str());
    for (const auto& p : host.phases)
        std::printf("  %-26s %7.3f s, longest gap between reports %.3f s\n", p.name.c_str(),
                    std::chrono::duration<double>(p.last - p.first).count(), p.longest);
    std::printf("  longest gap between any two reports %.3f s (before \"%s\")\n", host.longest,
                host.before.c_str());
    if (host.stopat != Clock::time_point{})
        std::printf("stop requested in \"%s\", returned %.3f s later\n", stopphase.c_str(),
                    std::chrono::duration<double>(t1 - host.stopat).count());
    return 0;
}

int Apply(const std::string& target, const std::string& patch) {
    QuietHost host;
    std::string backup, produced;
    auto t0 = Clock::now();
    bool ok = vfp::applypatchfile(host, target, patch, backup, produced, true);
    std::printf("apply (test only) %.3f s: %s\n", Since(t0), ok ? "verified" : host.lastmessage.c_str());
    return ok ? 0 : 1;
}

int Digests(const std::string& a, const std::string& b) {
    auto t0 = Clock::now();
    std::string da = vfp::FileMD5Hash(a, false), db = vfp::FileMD5Hash(b, false);
    const double serial = Since(t0);
    t0 = Clock::now();
    auto pending = std::async(std::launch::async, [&] { return vfp::FileMD5Hash(b, false); });
    std::string pa = vfp::FileMD5Hash(a, false), pb = pending.get();
    const double parallel = Since(t0);
    std::printf("digests one after the other %.3f s, side by side %.3f s\n", serial, parallel);
    return da == pa && db == pb && !da.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 5 && a[0] == "gen")
        return Generate(a[1], std::atoll(a[2].c_str()), std::atoi(a[3].c_str()), std::atoi(a[4].c_str()));
    if (!a.empty() && a[0] == "create") {
        vfp::CreatePatchOptions options;
        std::vector<std::string> names;
        for (std::size_t i = 1; i < a.size(); ++i) {
            // --exact and --compact shape format 1's records only.
            if (a[i] == "--exact") options.exact = true, options.format = 1;
            else if (a[i] == "--compact") options.compact = true, options.format = 1;
            else if (a[i] == "--format1") options.format = 1;
            else names.push_back(a[i]);
        }
        if (names.size() == 3) return Create(names[0], names[1], names[2], options);
    }
    if (a.size() == 4 && a[0] == "shape") return Shape(a[1], a[2], std::atoll(a[3].c_str()));
    if (a.size() == 4 && a[0] == "follow") return Follow(a[1], a[2], a[3], "", 0);
    if (a.size() == 7 && a[0] == "follow" && a[1] == "--stop-in")
        return Follow(a[4], a[5], a[6], a[2], std::atof(a[3].c_str()));
    if (a.size() == 3 && a[0] == "apply") return Apply(a[1], a[2]);
    if (a.size() == 3 && a[0] == "digests") return Digests(a[1], a[2]);
    std::fprintf(stderr,
                 "usage: bench_patch gen <folder> <KiB> <changes> <maxlen>\n"
                 "       bench_patch create [--format1] [--exact] [--compact] <orig> <new> <patch>\n"
                 "       bench_patch shape <folder> <name> <MiB>\n"
                 "       bench_patch follow [--stop-in PHASE SECONDS] <orig> <new> <patch>\n"
                 "       bench_patch apply <target> <patch>\n"
                 "       bench_patch digests <a> <b>\n");
    return 2;
}
