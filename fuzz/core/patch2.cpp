// The format 2 reader and rebuild on any bytes. The body is first rebuilt
// into memory; when that succeeds, the header is given the digest of what
// came out and a real apply must then produce exactly that file and keep
// the original as the backup. When it fails, a real apply must fail too and
// leave the original as it was and nothing else in the folder.
//
// Input: 1 flag byte, 2 bytes of original length, the original, then
//  - flag bit 0 clear: 2 bytes of bytes taken from the original beyond
//    the differences that are not zero, then (2 bytes of length, bytes)
//    for the steps, the difference runs and the differences, then the new
//    bytes; the four streams are compressed here, so the fuzzer steers
//    their content directly;
//  - flag bit 0 set: the patch itself, header and all (its signature is set
//    to format 2's, its original digest and size to the original's, its
//    patch digest cleared, and a stated new size above 16 MiB cut to that,
//    so a rebuild never writes more);
//  - flag bit 1 set (bit 0 then unused): the rest is the new file, and the
//    writer's own patch for the pair (with the matcher's boundaries
//    lowered by the other flag bits) must rebuild exactly the new file and
//    cost no more than format 1's compact patch for the same pair plus the
//    fixed overhead of format 2's streams.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

#include "applypatch.h"
#include "createpatch.h"
#include "digest.h"
#include "file.h"
#include "format2.h"
#include "quiet_host.h"

namespace {

constexpr std::int64_t kMaxOutput = 16 << 20;

const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/vfp-fuzz-patch2-XXXXXX";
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

// Takes a 2-byte length and that many bytes (fewer at the end) off the front.
std::string Take(const std::uint8_t*& p, std::size_t& left) {
    if (left < 2) {
        left = 0;
        return {};
    }
    const std::size_t n = std::min<std::size_t>(p[0] << 8 | p[1], left - 2);
    std::string s(reinterpret_cast<const char*>(p + 2), n);
    p += 2 + n;
    left -= 2 + n;
    return s;
}

std::string Encode(const vfp::THeaderRec& h) {
    const auto raw = h.Encode();
    return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
}

// The rebuild of patch (its header h) from orig into memory, through the
// reader alone; false when the reader refuses it.
bool RebuildInMemory(const std::string& orig, const std::string& patch,
                     const vfp::THeaderRec& h, std::string& output);

// Our own writer against format 1 on the pair orig -> result.
int Differential(const std::string& orig, const std::string& result, std::uint8_t flags) {
    vfp::format2::MatchControl control;
    control.threads = 1 + (flags >> 2 & 3);
    control.partsize = std::int64_t{16} << (flags >> 4 & 3);
    if (flags & 0x40) control.quickfrom = 64;
    if (flags & 0x80) control.coarsefrom = control.widekeysfrom = 64;
    auto* older = reinterpret_cast<const std::uint8_t*>(orig.data());
    auto* newer = reinterpret_cast<const std::uint8_t*>(result.data());
    const auto steps =
        vfp::format2::MatchApproximate(older, static_cast<std::int64_t>(orig.size()), newer,
                                       static_cast<std::int64_t>(result.size()), control);
    const vfp::format2::Streams raw = vfp::format2::EncodeSteps(steps, older, newer);
    const vfp::format2::Body body = vfp::format2::Compress(raw, 6, 1);
    vfp::THeaderRec h = vfp::format2::FreshHeader();
    h.oldsize = static_cast<std::int64_t>(orig.size());
    h.newsize = static_cast<std::int64_t>(result.size());
    h.oldhash.assign(Md5Of(orig));
    h.newhash.assign(Md5Of(result));
    const std::string patch = Encode(h) + body.preamble.Encode() + body.ctrl + body.runs +
                              body.bytes + body.extra;
    std::string output;
    if (!RebuildInMemory(orig, patch, h, output) || output != result) std::abort();

    const std::string& dir = Folder();
    const std::string o = dir + "/o", n = dir + "/n", one = dir + "/1.patch";
    Write(o, orig);
    Write(n, result);
    vfp::fuzz::QuietHost host;
    vfp::CreatePatchOptions options;
    options.format = 1;
    options.compact = true;
    if (vfp::createpatchfile(host, o, n, one, options) != one) std::abort();
    const std::size_t onesize = Read(one).size();
    // Format 2's preamble and four compressed streams against format 1's
    // bare records: 400 bytes at most, and a sliver on long patches.
    if (patch.size() > onesize + onesize / 64 + 400) {
        std::fprintf(stderr, "format 2: %zu bytes, format 1 --compact: %zu\n", patch.size(),
                     onesize);
        std::abort();
    }
    ::unlink(o.c_str());
    ::unlink(n.c_str());
    ::unlink(one.c_str());
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t flags = data[0];
    const std::size_t origlen = std::min<std::size_t>((data[1] << 8 | data[2]), size - 3);
    const std::string orig(reinterpret_cast<const char*>(data + 3), origlen);
    const std::uint8_t* p = data + 3 + origlen;
    std::size_t left = size - 3 - origlen;
    if (flags & 2)
        return Differential(orig, std::string(reinterpret_cast<const char*>(p), left), flags);

    vfp::THeaderRec h = vfp::format2::FreshHeader();
    std::string patch;
    if (flags & 1) {
        patch.assign(reinterpret_cast<const char*>(p), left);
        if (patch.size() < vfp::THeaderRec::kSize) return 0;
        h = vfp::THeaderRec::Decode(reinterpret_cast<const std::uint8_t*>(patch.data()));
        h.signature.assign("VL2");
        h.patchsize = 0;
        h.reserved = 0;
        if (h.newsize > kMaxOutput || h.newsize < -kMaxOutput) h.newsize = kMaxOutput;
    } else {
        if (left < 2) return 0;
        vfp::format2::Streams raw;
        const std::int64_t zeros = p[0] << 8 | p[1];
        p += 2;
        left -= 2;
        raw.ctrl = Take(p, left);
        raw.runs = Take(p, left);
        raw.bytes = Take(p, left);
        raw.extra.assign(reinterpret_cast<const char*>(p), left);
        raw.addlen = zeros + static_cast<std::int64_t>(raw.bytes.size());
        const vfp::format2::Body body = vfp::format2::Compress(raw, 0, 1);
        h.newsize = raw.addlen + static_cast<std::int64_t>(raw.extra.size());
        patch = Encode(h) + body.preamble.Encode() + body.ctrl + body.runs + body.bytes + body.extra;
    }
    h.oldhash.assign(Md5Of(orig));
    h.oldsize = static_cast<std::int64_t>(orig.size());
    h.patchhash.assign("");
    patch.replace(0, vfp::THeaderRec::kSize, Encode(h));

    const std::string& dir = Folder();
    const std::string target = dir + "/target", patchname = dir + "/p.patch";
    std::string output;  // target and patch are written by the rebuild
    const bool rebuilt = RebuildInMemory(orig, patch, h, output);
    if (rebuilt) {
        h.newhash.assign(Md5Of(output));
        patch.replace(0, vfp::THeaderRec::kSize, Encode(h));
        Write(patchname, patch);
    }

    vfp::fuzz::QuietHost host;
    std::string backup, produced;
    const bool ok = vfp::applypatchfile(host, target, patchname, backup, produced, false);
    if (ok != rebuilt) std::abort();
    if (ok) {
        if (produced != target || Read(backup) != orig || Read(target) != output) std::abort();
        ::unlink(backup.c_str());
    } else if (Read(target) != orig || Entries(dir) != 2) {
        std::abort();
    }
    ::unlink(target.c_str());
    ::unlink(patchname.c_str());
    return 0;
}

namespace {

bool RebuildInMemory(const std::string& orig, const std::string& patch,
                     const vfp::THeaderRec& h, std::string& output) {
    const std::string& dir = Folder();
    const std::string target = dir + "/target", patchname = dir + "/p.patch";
    Write(target, orig);
    Write(patchname, patch);
    vfp::File pf, of;
    if (!pf.Open(patchname, vfp::File::Mode::Read) || !of.Open(target, vfp::File::Mode::Read))
        std::abort();
    vfp::format2::Preamble pre;
    if (!vfp::format2::ReadPreamble(pf, pf.Size(), h, pre).empty()) return false;
    vfp::format2::BodySummary summary;
    vfp::format2::SummarizeBody(pf, h, pre, summary);
    vfp::fuzz::QuietHost host;
    const auto outcome = vfp::format2::Rebuild(
        host, pf, h, pre, of, static_cast<std::int64_t>(orig.size()),
        [&](const char* b, std::size_t n) {
            if (output.size() + n > static_cast<std::size_t>(kMaxOutput)) return false;
            output.append(b, n);
            return true;
        });
    const bool rebuilt = outcome.failure.empty() && !outcome.stopped &&
                         static_cast<std::int64_t>(output.size()) == h.newsize;
    if (outcome.failure.empty() && !rebuilt) std::abort();  // complete means complete
    return rebuilt;
}

}  // namespace
