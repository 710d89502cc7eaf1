// The folder patch reader on any bytes, and an apply of what it accepts.
//
// Input: a folder patch, header and all. Its digest field is set to the
// digest of the rest, so the fuzzer reaches the table and the body. When
// the table reads, the patch is applied for real to an empty folder in a
// sandbox: whatever it holds, nothing may appear in the sandbox but that
// folder and its backup folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <unistd.h>

#include "foldercontainer.h"
#include "folderpatch.h"
#include "quiet_host.h"

namespace {

const std::string& Sandbox() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/vfp-fuzz-folder-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        return std::string(pattern);
    }();
    return folder;
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

void Clear(const std::string& path) { ::nftw(path.c_str(), RemoveOne, 64, FTW_DEPTH | FTW_PHYS); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < static_cast<std::size_t>(vfp::folder::kHeaderSize) || size > (1 << 20)) return 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::memcpy(bytes.data(), vfp::folder::kSignature, 4);
    const std::string patch = Sandbox() + "/p";
    // patchsize as the file's, then the digest as the writer would set it.
    for (int i = 0; i < 8; ++i) bytes[28 + i] = static_cast<char>(static_cast<std::uint64_t>(size) >> (8 * i));
    std::ofstream(patch, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));
    {
        const int fd = ::open(patch.c_str(), O_RDWR);
        if (fd < 0) std::abort();
        const std::string digest = vfp::folder::ComputeDigest(fd, static_cast<std::int64_t>(size));
        if (::pwrite(fd, digest.data(), 16, vfp::folder::kDigestOffset) != 16) std::abort();
        ::close(fd);
    }
    const vfp::FolderPatchInfo info = vfp::ReadFolderPatchInfo(patch);
    if (info.failure.empty() && info.newlen <= (1 << 20)) {
        const std::string target = Sandbox() + "/t";
        if (::mkdir(target.c_str(), 0700) != 0) std::abort();
        vfp::fuzz::QuietHost host;
        vfp::ApplyFolderPatch(host, target, patch);
        // Only the folder, its backup folder and the patch.
        DIR* d = ::opendir(Sandbox().c_str());
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == ".." || n == "p" || n == "t") continue;
            if (n.rfind("t_patchbakup_", 0) != 0) std::abort();
            Clear(Sandbox() + "/" + n);
        }
        ::closedir(d);
        Clear(target);
    }
    ::unlink(patch.c_str());
    return 0;
}
