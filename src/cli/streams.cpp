/*
 * Moves a patch between a standard stream and a file. PrivateFolder makes a temporary folder of
 * the run's own and empties and removes it when it goes out of scope. SpoolToFile copies a stream
 * into a new file there, and CopyFileTo copies a finished file out to a stream. Both copy in
 * blocks of kIoBlock bytes and report failure as a text in error rather than by throwing.
 */
#include "streams.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "file.h"

namespace vfp::cli {

namespace {

std::string Reason(int err) { return SysReason(err); }

}  // namespace

bool PrivateFolder::Make() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the pattern never lands at the root as
    // '/velpatch-XXXXXX'.
    std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/velpatch-XXXXXX";
    // mkdtemp rewrites the X's in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return false;  // made with mode 0700
    path_ = buf.data();
    return true;
}

PrivateFolder::~PrivateFolder() {
    // path_ stays empty when Make failed or was never called, and then there is nothing to remove.
    if (path_.empty()) return;
    // Only this run can write here, so whatever is in it is this run's.
    if (DIR* dir = ::opendir(path_.c_str())) {
        // Names are collected first and unlinked only after closedir, so the folder is not changed
        // while readdir walks it.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names) ::unlink(File(name).c_str());
    }
    ::rmdir(path_.c_str());
}

bool SpoolToFile(std::FILE* from, const std::string& path, const std::function<bool()>& stop,
                 std::string& error) {
    vfp::File out;
    if (!out.Open(path, vfp::File::Mode::CreateNew)) {
        error = "cannot create " + path + ": " + Reason(out.Error());
        return false;
    }
    std::unique_ptr<char[]> buf(new char[kIoBlock]);
    for (;;) {
        if (stop && stop()) {
            error = "stopped";
            return false;
        }
        const std::size_t n = std::fread(buf.get(), 1, kIoBlock, from);
        if (n > 0 && !out.WriteAll(buf.get(), n)) {
            error = "cannot write " + path + ": " + Reason(out.Error());
            return false;
        }
        // A short read means end of input or an error; a full block means more may follow.
        if (n == kIoBlock) continue;
        if (std::ferror(from)) {
            // A stop signal interrupts a blocking read, so an error after a stop request is
            // reported as the stop.
            error = stop && stop() ? "stopped" : "cannot read standard input: " + Reason(errno);
            return false;
        }
        if (std::feof(from)) break;
    }
    if (!out.Close()) {
        error = "cannot write " + path + ": " + Reason(out.Error());
        return false;
    }
    return true;
}

bool CopyFileTo(const std::string& path, std::FILE* to, std::string& error) {
    vfp::File in;
    if (!in.Open(path, vfp::File::Mode::Read)) {
        error = "cannot open " + path + ": " + Reason(in.Error());
        return false;
    }
    std::unique_ptr<char[]> buf(new char[kIoBlock]);
    for (;;) {
        const std::int64_t n = in.Read(buf.get(), kIoBlock);
        if (n < 0) {
            error = "cannot read " + path + ": " + Reason(in.Error());
            return false;
        }
        if (n == 0) break;
        if (std::fwrite(buf.get(), 1, static_cast<std::size_t>(n), to) !=
            static_cast<std::size_t>(n)) {
            error = "cannot write to standard output: " + Reason(errno);
            return false;
        }
    }
    // The flush makes a write error of the stream show here instead of going unreported.
    if (std::fflush(to) != 0) {
        error = "cannot write to standard output: " + Reason(errno);
        return false;
    }
    return true;
}

}  // namespace vfp::cli
