#include "selftest.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <cstdio>
#include <exception>
#include <new>
#include <random>
#include <string>

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>

#include "createpatch.h"
#include "file.h"
#include "helpers.h"
#include "host.h"
#include "patchutil.h"

namespace vfp {

namespace {

const char* const kOperationNames[] = {"delete", "modify", "add"};

// Size in MiB with four decimals and the locale's decimal separator, no
// grouping ("2.9297" for 3000 KiB).
std::string MegaBytes(std::int64_t bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(bytes) / 1048576.0);
    std::string s = buf;
    if (auto dot = s.find('.'); dot != std::string::npos)
        s.replace(dot, 1, LocaleSeparators().decimal);
    return s;
}

// "origfile", then "origfile0001" and on: the first name nothing holds.
std::string NameAt(const std::string& folder, const std::string& base, int n) {
    return JoinPath(folder, n == 0 ? base : base + ZeroPad(n, 4));
}

// A folder that others may write to (the system's temporary folder and the
// like), where fixed names could be prepared by someone else.
bool SharedFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    if ((st.st_mode & S_IWOTH) != 0) return true;
    const std::string temp = GetTempFolder();
    return !temp.empty() && patchutil::SameFile(folder, temp);
}

}  // namespace

std::string DefaultSelfTestFolder() { return GetTempFolder(); }

SelfTestResult randompatchtest(Host& host, const SelfTestInputs& in) {
    SelfTestResult result;
    // A negative size from an unchecked input counts as an empty file.
    constexpr std::int64_t kMaxKb = std::numeric_limits<std::int64_t>::max() / 1024;
    const std::int64_t size = in.sizekb > 0 ? std::min(in.sizekb, kMaxKb) * 1024 : 0;
    const std::int32_t changes = in.changes;
    std::int64_t maxlen = in.maxlen;

    std::mt19937_64 rng(in.seed ? *in.seed
                                : static_cast<std::uint64_t>(
                                      std::chrono::steady_clock::now().time_since_epoch().count()));
    auto draw = [&rng](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    // Bytes 0 to 254: 255 never occurs in the generated data.
    auto randombyte = [&] { return static_cast<char>(draw(0, 254)); };

    host.ClearLog();
    host.logline("Testing patch file generation:");
    host.logline("------------------------------");
    host.logline("Original File size: " + MegaBytes(size) + " mb");
    host.logline("Number of changes made: " + std::to_string(changes));
    host.logline("Max length of changes in bytes: " + std::to_string(maxlen));
    host.logline("Operations (delete, modify, add): 3");
    host.logline("");

    std::string folder = in.workingfolder;
    if (!DirectoryExists(folder)) return result;
    host.logline("Workingfolder = " + folder + ": exists");
    // Others may write to a shared folder: the test works in a folder of
    // its own made there for this run, which nobody else can prepare.
    if (SharedFolder(folder)) {
        std::string pattern = JoinPath(folder, "velpatch-selftest-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            host.ShowMessage("Cannot create a private working folder.",
                             WithReason(JoinPath(folder, ""), errno));
            return result;
        }
        folder = pattern;
        host.logline("Working in a private folder made for this test: " + folder);
    }
    result.folder = folder;
    CreatedFile orig(host.Files()), changed(host.Files());

    try {
        host.logline("Create original file with random contents.");
        std::string content(static_cast<std::size_t>(size), '\0');
        // A stop acts within a MiB of a large file.
        constexpr std::size_t kStopEvery = 1 << 20;
        for (std::size_t at = 0; at < content.size(); ++at) {
            if (at % kStopEvery == 0 && at > 0 && host.StopRequested()) return result;
            content[at] = randombyte();
        }
        if (!orig.CreateFirstFree([&](int n) { return NameAt(folder, "origfile", n); }) ||
            !orig.file().WriteAll(content.data(), content.size()) || !orig.file().Close()) {
            host.logline(WithReason("Failed to write origfile", orig.created()
                                                                    ? orig.file().Error()
                                                                    : orig.Error()));
            return result;
        }
        host.logline("Origfile successfully written");
        if (host.StopRequested()) return result;

        host.logline("Make random changes (operations 0 to 2)");
        if (maxlen > size) maxlen = size / 10;
        for (std::int32_t i = 1; i <= changes; ++i) {
            if (host.StopRequested()) return result;
            const std::int64_t len = static_cast<std::int64_t>(content.size());
            const std::int64_t pos = len > 0 ? draw(1, len) : 1;
            const int op = static_cast<int>(draw(0, 2));
            // With a maximum of 0 or 1 the only possible length is 0.
            const std::int64_t runlen = maxlen > 1 ? draw(0, maxlen - 1) : 0;
            const std::size_t at = static_cast<std::size_t>(pos - 1);
            switch (op) {
            case 0:  // delete, fewer bytes when the content ends first
                if (at < content.size()) content.erase(at, static_cast<std::size_t>(runlen));
                break;
            case 1:  // modify the bytes that lie within the content
                for (std::int64_t k = 0; k < runlen && at + k < content.size(); ++k)
                    content[at + static_cast<std::size_t>(k)] = randombyte();
                break;
            case 2: {  // add: each new byte goes in front of the previous one
                std::string added(static_cast<std::size_t>(runlen), '\0');
                for (auto it = added.rbegin(); it != added.rend(); ++it) *it = randombyte();
                content.insert(std::min(at, content.size()), added);
                break;
            }
            }
            host.logline("Change " + std::to_string(i) + ": " + kOperationNames[op] + "(" +
                         std::to_string(op) + ") at pos " + std::to_string(pos) + " for " +
                         std::to_string(runlen) + " bytes");
        }

        host.logline("Write new file");
        if (!changed.CreateFirstFree([&](int n) { return NameAt(folder, "newfile", n); })) {
            host.ShowMessage("Cannot create new file", SysReason(changed.Error()));
            return result;
        }
        if (!changed.file().WriteAll(content.data(), content.size()) || !changed.file().Close()) {
            host.logline("Unable to write modified file");
            host.ShowMessage("Unable to write modified file", SysReason(changed.file().Error()));
            return result;
        }
        host.logline("Modified file successfully written");
        std::string().swap(content);
    } catch (const std::bad_alloc&) {
        host.ShowMessage("Not enough memory for a file of this size.", "");
        return result;
    } catch (const std::length_error&) {
        host.ShowMessage("Not enough memory for a file of this size.", "");
        return result;
    }
    if (host.StopRequested()) return result;
    host.ProcessEvents();
    host.logline("---------------------------------");
    result.origname = orig.name();
    result.newname = changed.name();
    CreatePatchOptions options;
    options.format = in.format;
    result.patchname = createpatchfile(host, result.origname, result.newname, "", options);
    // Both files stay for a look at what was tested, unless the run was
    // stopped before a patch was written.
    if (!result.patchname.empty()) {
        orig.Keep();
        changed.Keep();
    } else {
        result.origname.clear();
        result.newname.clear();
    }
    return result;
}

}  // namespace vfp
