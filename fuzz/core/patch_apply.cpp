// The patch reader and application on any bytes: ScanPatch on the patch,
// then a real apply to an original, in a private folder. A successful apply
// must leave a file whose digest is the header's new digest and the original
// as the backup; any failure must leave the original as it was and nothing
// else in the folder.
//
// Input: 1 flag byte, 2 bytes of original length, the original, the patch.
// Flag bit 0 writes the original's digest into the header and clears the
// patch digest, so that mutated records reach the rebuilding instead of
// stopping at the digest checks; bit 1 applies in test-only mode.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

#include "applypatch.h"
#include "digest.h"
#include "patchformat.h"
#include "quiet_host.h"

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/vfp-fuzz-apply-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        static std::string made = pattern;
        std::atexit([] { ::rmdir(made.c_str()); });
        return made;
    }();
    return folder;
}

void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Entries(const std::string& folder) {
    int n = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
        ::closedir(d);
    }
    return n;
}

std::string Md5Of(const std::string& bytes) {
    vfp::Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.Final();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t flags = data[0];
    const std::size_t origlen = std::min<std::size_t>((data[1] << 8 | data[2]), size - 3);
    const std::string orig(reinterpret_cast<const char*>(data + 3), origlen);
    std::string patch(reinterpret_cast<const char*>(data + 3 + origlen), size - 3 - origlen);
    if ((flags & 1) && patch.size() >= vfp::THeaderRec::kSize) {
        auto h = vfp::THeaderRec::Decode(reinterpret_cast<const std::uint8_t*>(patch.data()));
        h.oldhash.assign(Md5Of(orig));
        h.patchhash.assign("");
        const auto raw = h.Encode();
        patch.replace(0, raw.size(), reinterpret_cast<const char*>(raw.data()), raw.size());
    }

    const std::string& dir = Folder();
    const std::string target = dir + "/target", patchname = dir + "/p.patch";
    Write(target, orig);
    Write(patchname, patch);

    vfp::PatchSummary summary;
    vfp::ScanPatch(patchname, summary);

    vfp::fuzz::QuietHost host;
    std::string backup, produced;
    const bool testonly = flags & 2;
    const bool ok = vfp::applypatchfile(host, target, patchname, backup, produced, testonly);
    if (ok && !testonly) {
        // Verified and swapped: the header's new file, the original kept.
        if (produced != target || Read(backup) != orig) std::abort();
        const auto h = vfp::THeaderRec::Decode(reinterpret_cast<const std::uint8_t*>(patch.data()));
        if (Md5Of(Read(target)) != h.newhash.str()) std::abort();
        ::unlink(backup.c_str());
    } else {
        if (Read(target) != orig || Entries(dir) != 2) std::abort();
    }
    ::unlink(target.c_str());
    ::unlink(patchname.c_str());
    return 0;
}
