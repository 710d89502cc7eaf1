// The folder patch reader on any bytes, and an apply of what it accepts.
//
// Input, first byte even: a folder patch, header and all. Its digest field
// is set to the digest of the rest, so the fuzzer reaches the table and the
// body. First byte odd: two bytes of entry count, then a table as it is
// once decompressed (bit 2 of the first byte: version 1's layout, else
// version 2's); it is compressed here and given an empty body, so the
// fuzzer steers names, kinds and links directly. When the table reads, the
// patch is applied for real to a folder in a sandbox (empty, or holding a
// file, a folder and a link leading out of it): whatever the patch holds,
// nothing may appear in the sandbox but that folder, its backup folder and
// the patch, and the file outside must stay as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <unistd.h>

#include "digest.h"
#include "foldercontainer.h"
#include "folderpatch.h"
#include "format2.h"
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

std::string FromTable(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return {};
    const std::string raw(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::string packed = vfp::format2::CompressStream(raw, 0);
    const vfp::format2::Body body = vfp::format2::Compress(vfp::format2::Streams{}, 0, 1);
    vfp::folder::Header h;
    // Bit 2 picks the table's layout: version 1's rows or version 2's columns.
    if (data[0] & 4) h.version = 1;
    // Over no files at all, so that a table of folders and links applies.
    vfp::Md5 none;
    h.olddigest = h.newdigest = none.Final();
    h.entries = data[1] | (data[2] << 8);
    h.tablelen = static_cast<std::int64_t>(raw.size());
    h.tablesize = static_cast<std::int64_t>(packed.size());
    const std::string rest = packed + body.preamble.Encode() + body.ctrl + body.runs + body.bytes + body.extra;
    h.patchsize = h.Size() + static_cast<std::int64_t>(rest.size());
    return h.Encode() + rest;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1 << 20)) return 0;
    std::string bytes = (data[0] & 1) ? FromTable(data, size)
                                      : std::string(reinterpret_cast<const char*>(data), size);
    if (bytes.size() < static_cast<std::size_t>(vfp::folder::kHeaderSize1)) return 0;
    size = bytes.size();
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
        const std::string outside = Sandbox() + "/outside";
        if (::mkdir(target.c_str(), 0700) != 0 || ::mkdir(outside.c_str(), 0700) != 0) std::abort();
        std::ofstream(outside + "/f") << "outside";
        if (data[0] & 2) {
            // Something for a patch to find: a file, a folder, a link out.
            std::ofstream(target + "/a") << "a";
            ::mkdir((target + "/d").c_str(), 0700);
            ::symlink(outside.c_str(), (target + "/l").c_str());
        }
        vfp::fuzz::QuietHost host;
        vfp::ApplyFolderPatch(host, target, patch);
        // Only the folder, its backup folder, the patch and what was outside.
        DIR* d = ::opendir(Sandbox().c_str());
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == ".." || n == "p" || n == "t" || n == "outside") continue;
            if (n.rfind("t_patchbakup_", 0) != 0) std::abort();
            Clear(Sandbox() + "/" + n);
        }
        ::closedir(d);
        {
            DIR* o = ::opendir(outside.c_str());
            int count = 0;
            while (dirent* e = ::readdir(o)) count += e->d_name[0] != '.';
            ::closedir(o);
            std::ifstream in(outside + "/f");
            const std::string f((std::istreambuf_iterator<char>(in)), {});
            if (count != 1 || f != "outside") std::abort();
        }
        Clear(target);
        Clear(outside);
    }
    ::unlink(patch.c_str());
    return 0;
}
