// Patch format 2: round trips of both formats, the signature and version
// checks, and hostile bodies that must fail without writing anything.
#include <gtest/gtest.h>

#include <chrono>

#include <array>
#include <functional>
#include <initializer_list>
#include <random>
#include <unistd.h>

#include <lzma.h>

#include "applypatch.h"
#include "createpatch.h"
#include "format2.h"
#include "patch_fixture.h"

namespace vfp::test {
namespace {

const char* const kSuccess = "Patch file successfully generated and tested.";

// Code-like bytes: instructions with 32-bit relative addresses, which an
// insertion in front of their targets shifts.
std::string CodeLike(int records, std::int32_t shift, int shiftfrom) {
    std::string s;
    for (int i = 0; i < records; ++i) {
        std::mt19937 local(static_cast<unsigned>(i));
        for (int k = 0; k < 3; ++k) s.push_back(static_cast<char>(local() & 0xFF));
        s.push_back('\xE8');
        std::int32_t target = static_cast<std::int32_t>(local() % 100000) + (i >= shiftfrom ? shift : 0);
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(target >> (8 * k)));
    }
    return s;
}

struct Pair {
    const char* name;
    std::function<void(std::mt19937&, std::string&, std::string&)> make;
};

const Pair kPairs[] = {
    {"BothEmpty", [](std::mt19937&, std::string&, std::string&) {}},
    {"Identical",
     [](std::mt19937& r, std::string& o, std::string& n) { o = n = RandomBytes(r, 20000); }},
    {"EmptyOriginal", [](std::mt19937& r, std::string&, std::string& n) { n = RandomBytes(r, 3000); }},
    {"EmptyNew", [](std::mt19937& r, std::string& o, std::string&) { o = RandomBytes(r, 3000); }},
    {"MovedBlocks",
     [](std::mt19937& r, std::string& o, std::string& n) {
         const std::string a = RandomBytes(r, 5000), b = RandomBytes(r, 5000),
                           c = RandomBytes(r, 5000), d = RandomBytes(r, 5000);
         o = a + b + c + d;
         n = c + a + d + b;
     }},
    {"ShiftedAddresses",
     [](std::mt19937& r, std::string& o, std::string& n) {
         o = CodeLike(4000, 0, 0);
         n = CodeLike(4000, 64, 2000);
         n.insert(n.size() / 2, RandomBytes(r, 64));
     }},
    {"AllDifferent",
     [](std::mt19937& r, std::string& o, std::string& n) {
         o = RandomBytes(r, 5000);
         n = RandomBytes(r, 6000);
     }},
};

class RoundTrip2 : public PatchTest,
                   public ::testing::WithParamInterface<std::tuple<Pair, int>> {};

// Either format turns the original into the new file; each carries its own
// signature, and the default is format 2.
TEST_P(RoundTrip2, CreateThenApply) {
    const auto& [pair, format] = GetParam();
    std::mt19937 rng(7);
    std::string o, n;
    pair.make(rng, o, n);
    const std::string orig = dir.Write("orig.bin", o), result = dir.Write("new.bin", n);
    const std::string patch = dir.File("p.patch");
    CreatePatchOptions options;
    if (format == 1) options = Format1();
    EXPECT_EQ(createpatchfile(host, orig, result, patch, options), patch);
    ASSERT_EQ(Titles(), std::vector<std::string>{kSuccess});
    const std::string bytes = TempDir::Read(patch);
    EXPECT_EQ(format2::IsFormat2Signature(bytes), format == 2);

    RecordingHost applier;
    std::string backup, produced;
    ASSERT_TRUE(applypatchfile(applier, orig, patch, backup, produced, false));
    EXPECT_EQ(TempDir::Read(orig), n);
    EXPECT_EQ(TempDir::Read(backup), o);
}

INSTANTIATE_TEST_SUITE_P(Pairs, RoundTrip2,
                         ::testing::Combine(::testing::ValuesIn(kPairs), ::testing::Values(1, 2)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "Format" +
                                    std::to_string(std::get<1>(info.param));
                         });

// What format 2 is for: shifted addresses and moved code cost little.
TEST(Format2, FarSmallerThanFormat1WhereCodeMoved) {
    for (const Pair& pair : {kPairs[4], kPairs[5]}) {
        TempDir dir;
        std::mt19937 rng(7);
        std::string o, n;
        pair.make(rng, o, n);
        const std::string orig = dir.Write("o", o), result = dir.Write("n", n);
        RecordingHost h1, h2;
        createpatchfile(h1, orig, result, dir.File("1.patch"), Format1());
        createpatchfile(h2, orig, result, dir.File("2.patch"));
        const auto one = TempDir::Read(dir.File("1.patch")).size();
        const auto two = TempDir::Read(dir.File("2.patch")).size();
        EXPECT_LT(two * 2, one) << pair.name << ": " << two << " against " << one;
    }
}

// A format 1 reader checks "VLT" and refuses format 2's "VL2"; and the
// reverse: format 2's reader does not take a format 1 patch for its own.
TEST(Format2, SignaturesKeepTheFormatsApart) {
    TempDir dir;
    const std::string o = dir.Write("o", "ABCDEF"), n = dir.Write("n", "ABXDEFG");
    RecordingHost h;
    createpatchfile(h, o, n, dir.File("2.patch"));
    createpatchfile(h, o, n, dir.File("1.patch"), Format1());
    const std::string two = TempDir::Read(dir.File("2.patch"));
    const std::string one = TempDir::Read(dir.File("1.patch"));
    EXPECT_EQ(Dump(two.substr(0, 4)), "03 56 4C 32");
    EXPECT_FALSE(THeaderRec::Decode(reinterpret_cast<const std::uint8_t*>(two.data())).SignatureOk());
    PatchSummary s;
    ASSERT_TRUE(ScanPatch(dir.File("2.patch"), s));
    EXPECT_FALSE(s.signatureok);
    EXPECT_FALSE(format2::IsFormat2Signature(one));
    EXPECT_TRUE(THeaderRec::Decode(reinterpret_cast<const std::uint8_t*>(one.data())).SignatureOk());
}

// ---- Hand-made format 2 patches

std::string Varint(std::uint64_t v) {
    std::string s;
    while (v >= 0x80) {
        s.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    s.push_back(static_cast<char>(v));
    return s;
}

// Steps as (seek, add, extra).
std::string Steps(std::initializer_list<std::array<std::int64_t, 3>> steps) {
    std::string s;
    for (const auto& [seek, add, extra] : steps) {
        s += Varint((static_cast<std::uint64_t>(seek) << 1) ^ static_cast<std::uint64_t>(seek >> 63));
        s += Varint(static_cast<std::uint64_t>(add));
        s += Varint(static_cast<std::uint64_t>(extra));
    }
    return s;
}

// An xz stream of bytes at preset 1; dictionary sets its dictionary size
// (0: the smallest that holds the bytes).
std::string Xz(const std::string& bytes, std::uint32_t dictionary = 0) {
    if (dictionary == 0) return format2::CompressStream(bytes, 1);
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 1);
    opt.dict_size = dictionary;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
    std::size_t pos = 0;
    const lzma_ret r = lzma_stream_buffer_encode(filters, LZMA_CHECK_NONE, nullptr,
                              reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                              reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
    EXPECT_EQ(r, LZMA_OK);
    out.resize(pos);
    return out;
}

// Stated lengths: -1 takes the length of the bytes given.
struct Body {
    std::string ctrl, runs, bytes, extra;  // uncompressed
    std::int64_t addlen = -1, ctrllen = -1, runslen = -1, byteslen = -1, extralen = -1;
    std::string zctrl, zruns, zbytes, zextra;  // as stored; empty: compressed from above
};

// A format 2 patch for orig -> result with the given body; tweak may edit
// the header and preamble. The patch digest is recorded (computed after
// the tweak), so only the body's own checks stand between it and the
// rebuild.
std::string Assemble(const std::string& orig, const std::string& result, const Body& b,
                     const std::function<void(THeaderRec&, format2::Preamble&)>& tweak = {}) {
    THeaderRec h = format2::FreshHeader();
    h.oldhash.assign(Md5Of(orig));
    h.newhash.assign(Md5Of(result));
    h.oldsize = static_cast<std::int64_t>(orig.size());
    h.newsize = static_cast<std::int64_t>(result.size());
    format2::Preamble p;
    auto len = [](const std::string& raw, std::int64_t stated) {
        return stated >= 0 ? stated : static_cast<std::int64_t>(raw.size());
    };
    auto stored = [](const std::string& raw, const std::string& z) {
        return z.empty() ? Xz(raw) : z;
    };
    const std::string zctrl = stored(b.ctrl, b.zctrl), zruns = stored(b.runs, b.zruns),
                      zbytes = stored(b.bytes, b.zbytes), zextra = stored(b.extra, b.zextra);
    p.addlen = b.addlen >= 0 ? b.addlen : static_cast<std::int64_t>(result.size() - b.extra.size());
    p.ctrlsize = static_cast<std::int64_t>(zctrl.size());
    p.ctrllen = len(b.ctrl, b.ctrllen);
    p.runssize = static_cast<std::int64_t>(zruns.size());
    p.runslen = len(b.runs, b.runslen);
    p.bytessize = static_cast<std::int64_t>(zbytes.size());
    p.byteslen = len(b.bytes, b.byteslen);
    p.extrasize = static_cast<std::int64_t>(zextra.size());
    p.extralen = len(b.extra, b.extralen);
    if (tweak) tweak(h, p);
    auto head = h.Encode();
    std::string bytes(reinterpret_cast<const char*>(head.data()), head.size());
    bytes += p.Encode() + zctrl + zruns + zbytes + zextra;
    h.patchhash.assign(Md5Of(bytes));
    head = h.Encode();
    bytes.replace(0, head.size(), reinterpret_cast<const char*>(head.data()), head.size());
    return bytes;
}

// The original is 4096 bytes; the new file its first half, eight new bytes,
// then its second half with every byte one higher.
struct Scene {
    std::string orig, result;
    Scene() {
        std::mt19937 rng(11);
        orig = RandomBytes(rng, 4096);
        result = orig.substr(0, 2048) + "NEWBYTES";
        for (std::size_t i = 2048; i < 4096; ++i) result.push_back(static_cast<char>(orig[i] + 1));
    }
    // The honest body for the pair: 2048 zero differences, then 2048 ones.
    Body Good() const {
        Body b;
        b.ctrl = Steps({{0, 2048, 8}, {0, 2048, 0}});
        b.runs = Varint(2048) + Varint(0) + Varint(0) + Varint(2048);
        b.bytes = std::string(2048, '\1');
        b.extra = "NEWBYTES";
        return b;
    }
};

TEST(Format2, HandMadePatchApplies) {
    TempDir dir;
    Scene sc;
    const std::string target = dir.Write("t", sc.orig);
    const std::string patch = dir.Write("p", Assemble(sc.orig, sc.result, sc.Good()));
    RecordingHost host;
    std::string backup, produced;
    ASSERT_TRUE(applypatchfile(host, target, patch, backup, produced, false)) << host.lines.back();
    EXPECT_EQ(TempDir::Read(target), sc.result);
}

// A patch of a few hundred bytes that states a file of a tebibyte (one
// step of zero differences): describing it takes the time of the patch.
TEST(Format2, SummaryTakesTheTimeOfThePatchNotOfTheStatedFile) {
    TempDir dir;
    constexpr std::int64_t kTiB = std::int64_t{1} << 40;
    Body b;
    b.ctrl = Steps({{0, kTiB, 0}});
    b.runs = Varint(kTiB) + Varint(0);
    b.addlen = kTiB;
    const std::string bytes = Assemble("", "", b, [](THeaderRec& h, format2::Preamble&) {
        h.oldsize = h.newsize = kTiB;
    });
    ASSERT_LT(bytes.size(), 1000u);
    const std::string path = dir.Write("p", bytes);
    const THeaderRec h = THeaderRec::Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    File f;
    ASSERT_TRUE(f.Open(path, File::Mode::Read));
    format2::Preamble pre;
    ASSERT_EQ(format2::ReadPreamble(f, static_cast<std::int64_t>(bytes.size()), h, pre), "");
    // Far beyond what counting takes; making the zeros would take minutes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    format2::BodySummary body;
    EXPECT_TRUE(format2::SummarizeBody(f, h, pre, body, [&] {
        return std::chrono::steady_clock::now() > deadline;
    })) << body.failure;
    EXPECT_FALSE(body.stopped);
    EXPECT_EQ(body.addbytes, kTiB);
    EXPECT_EQ(body.changedbytes, 0);
    // And a stop is heard.
    EXPECT_FALSE(format2::SummarizeBody(f, h, pre, body, [] { return true; }));
    EXPECT_TRUE(body.stopped);
}

// ---- Shapes of change against format 1

// The common ways a file changes, each made at a given size from random
// bytes (which no compressor can help with, so only the matching counts).
struct Shape {
    const char* name;
    std::function<void(std::mt19937&, std::size_t, std::string&, std::string&)> make;
};

const Shape kShapes[] = {
    {"ChangedInPlace",
     [](std::mt19937& r, std::size_t size, std::string& o, std::string& n) {
         o = n = RandomBytes(r, size);
         for (int i = 0; i < 30 && size > 0; ++i) n[r() % size] ^= 0x55;
     }},
    {"InsertsAndDeletes",
     [](std::mt19937& r, std::size_t size, std::string& o, std::string& n) {
         o = n = RandomBytes(r, size);
         for (int i = 0; i < 6; ++i) {
             const std::size_t at = r() % (n.size() + 1), len = 1 + r() % 64;
             if (i % 2) n.insert(at, RandomBytes(r, len));
             else n.erase(at, len);
         }
     }},
    {"MovedBlock",
     [](std::mt19937& r, std::size_t size, std::string& o, std::string& n) {
         o = RandomBytes(r, size);
         const std::size_t from = size / 4, len = size / 8;
         n = o.substr(0, from) + o.substr(from + len);
         n.insert(size * 3 / 4 - len, o.substr(from, len));
     }},
    {"TailAppended",
     [](std::mt19937& r, std::size_t size, std::string& o, std::string& n) {
         o = RandomBytes(r, size);
         n = o + RandomBytes(r, size / 40);
     }},
    {"TailCut",
     [](std::mt19937& r, std::size_t size, std::string& o, std::string& n) {
         o = RandomBytes(r, size);
         n = o.substr(0, size - size / 7);
     }},
    {"Identical",
     [](std::mt19937& r, std::size_t size, std::string& o, std::string& n) {
         o = n = RandomBytes(r, size);
     }},
    {"EmptyOriginal",
     [](std::mt19937& r, std::size_t size, std::string&, std::string& n) {
         n = RandomBytes(r, size);
     }},
    {"EmptyNew",
     [](std::mt19937& r, std::size_t size, std::string& o, std::string&) {
         o = RandomBytes(r, size);
     }},
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

// Format 2 may cost its fixed overhead more than format 1 (four compressed
// streams and its preamble, against format 1's bare records), never more
// than that and a sliver.
std::size_t Format2Bound(std::size_t format1) { return format1 + format1 / 64 + 400; }

std::size_t CompactFormat1Size(TempDir& dir, const std::string& o, const std::string& n) {
    const std::string orig = dir.Write("o1", o), result = dir.Write("n1", n);
    RecordingHost host;
    CreatePatchOptions options = Format1();
    options.compact = true;
    const std::string patch = dir.File("1.patch");
    EXPECT_EQ(createpatchfile(host, orig, result, patch, options), patch);
    return TempDir::Read(patch).size();
}

// Applies patch to a copy of o through the real reader; the rebuilt bytes.
std::string Applied(TempDir& dir, const std::string& o, const std::string& patch) {
    const std::string target = dir.Write("t", o), name = dir.Write("p", patch);
    RecordingHost host;
    std::string backup, produced;
    EXPECT_TRUE(applypatchfile(host, target, name, backup, produced, false))
        << (host.lines.empty() ? "" : host.lines.back());
    std::string out = TempDir::Read(target);
    if (!backup.empty()) ::unlink(backup.c_str());
    return out;
}

// The writer's steps, streams and compression, as createpatchfile does
// them, with the matcher's boundaries as control sets them.
std::string Written(const std::string& o, const std::string& n, format2::MatchControl& control) {
    auto* older = reinterpret_cast<const std::uint8_t*>(o.data());
    auto* newer = reinterpret_cast<const std::uint8_t*>(n.data());
    const auto steps = format2::MatchApproximate(older, static_cast<std::int64_t>(o.size()), newer,
                                                 static_cast<std::int64_t>(n.size()), control);
    const format2::Streams raw = format2::EncodeSteps(steps, older, newer);
    const format2::Body z = format2::Compress(raw, 6, 2);
    Body b;
    b.ctrl = raw.ctrl;
    b.runs = raw.runs;
    b.bytes = raw.bytes;
    b.extra = raw.extra;
    b.addlen = raw.addlen;
    b.zctrl = z.ctrl;
    b.zruns = z.runs;
    b.zbytes = z.bytes;
    b.zextra = z.extra;
    return Assemble(o, n, b);
}

class Shapes : public ::testing::TestWithParam<std::tuple<Shape, std::size_t>> {};

// Every shape at sizes on both sides of the matcher's boundaries (lowered
// here: parts of 4 KiB, spaced-out searches from 32 KiB, three-byte keys
// from 16 KiB, aligned runs first from 4 KiB), on one, two and five
// threads: the patch rebuilds the new file exactly and costs no more than
// format 1's compact patch plus the bound's sliver.
TEST_P(Shapes, RebuildExactlyAndCostNoMoreThanFormat1) {
    const auto& [shape, size] = GetParam();
    std::mt19937 rng(static_cast<unsigned>(size));
    std::string o, n;
    shape.make(rng, size, o, n);
    TempDir dir;
    const std::size_t one = CompactFormat1Size(dir, o, n);
    // The search on 1, 2 and 5 threads; then long aligned runs first.
    for (const auto& [threads, quick] : {std::pair{1, false}, {2, false}, {5, false}, {2, true}}) {
        format2::MatchControl control;
        control.threads = threads;
        control.partsize = 4096;
        control.coarsefrom = 32768;
        control.widekeysfrom = 16384;
        control.quickfrom = quick ? 4096 : std::int64_t{1} << 40;
        const std::string patch = Written(o, n, control);
        const std::string how = std::to_string(threads) + " threads" + (quick ? ", runs first" : "");
        EXPECT_EQ(Applied(dir, o, patch), n) << how;
        EXPECT_LE(patch.size(), Format2Bound(one))
            << how << ": " << patch.size() << " against format 1's " << one;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Shapes,
    ::testing::Combine(::testing::ValuesIn(kShapes),
                       ::testing::Values(std::size_t{1}, std::size_t{3000}, std::size_t{4096},
                                         std::size_t{8193}, std::size_t{20000},
                                         std::size_t{70000})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               std::to_string(std::get<1>(info.param));
    });

// The same at the real boundaries, through createpatchfile: 3 MiB makes
// two parts of the new file on the default two threads.
// An alignment that falls back into step now and then, as a gzip stream
// does after a change near its start: 16 bytes in place, 44 new, over and
// over. Carried on as one alignment, the stretch forward stops at the
// first run of new bytes and every later 16 bytes were stored as new; each
// must be taken from the original.
TEST(Format2, SparseStretchesInPlaceAreTakenNotStored) {
    std::mt19937 rng(3);
    std::string o(256 << 10, '\0'), n;
    for (char& c : o) c = static_cast<char>(rng());
    for (std::size_t at = 0; at + 60 <= o.size() && n.size() < 240000; at += 60) {
        n.append(o, at, 16);
        for (int i = 0; i < 44; ++i) n.push_back(static_cast<char>(rng()));
    }
    format2::MatchControl control;
    const std::string patch = Written(o, n, control);
    TempDir dir;
    EXPECT_EQ(Applied(dir, o, patch), n);
    const std::size_t fresh = n.size() / 60 * 44, steps = n.size() / 60;
    EXPECT_LT(patch.size(), fresh + 8 * steps) << "new bytes alone: " << fresh;
}

TEST(Format2, ShapesAtRealSizeCostNoMoreThanFormat1) {
    for (int k : {0, 3, 4, 5}) {
        const Shape& shape = kShapes[k];
        std::mt19937 rng(3);
        std::string o, n;
        shape.make(rng, 3 << 20, o, n);
        TempDir dir;
        const std::size_t one = CompactFormat1Size(dir, o, n);
        const std::string orig = dir.Write("o", o), result = dir.Write("n", n);
        RecordingHost host;
        const std::string patch = dir.File("2.patch");
        ASSERT_EQ(createpatchfile(host, orig, result, patch), patch);
        EXPECT_EQ(host.Titles(), std::vector<std::string>{kSuccess}) << shape.name;
        const std::size_t two = TempDir::Read(patch).size();
        EXPECT_LE(two, Format2Bound(one)) << shape.name << ": " << two << " against " << one;
    }
}

// The compressor's ways of writing a stream during creation (a cancel and
// progress between blocks): stored when it does not compress, streamed a
// block at a time, cut into blocks on two threads above 16 MiB. Each is
// read back by the real reader, as a patch's new bytes.
TEST(Format2, EveryWayOfWritingAStreamReadsBack) {
    std::mt19937 rng(17);
    std::string words;
    while (words.size() < (17u << 20)) words += "step " + std::to_string(rng() % 5000) + " of the new file\n";
    const std::pair<const char*, std::string> kinds[] = {
        {"stored", RandomBytes(rng, 300 << 10)},
        {"streamed", words.substr(0, 1 << 20)},
        {"blocks on two threads", words},
    };
    for (const auto& [kind, bytes] : kinds) {
        format2::CompressControl control;
        Body b;
        b.ctrl = Steps({{0, 0, static_cast<std::int64_t>(bytes.size())}});
        b.extra = bytes;
        b.zextra = format2::CompressStream(bytes, 6, &control);
        EXPECT_EQ(control.done.load(), static_cast<std::int64_t>(bytes.size())) << kind;
        if (std::string(kind) == "stored") {
            EXPECT_LE(b.zextra.size(), bytes.size() + bytes.size() / 100) << kind;
        } else {
            EXPECT_LT(b.zextra.size() * 4, bytes.size()) << kind;
        }
        TempDir dir;
        EXPECT_TRUE(Applied(dir, "", Assemble("", bytes, b)) == bytes) << kind;
    }
}

// A cancel ends a compression at the next block, its result unusable.
TEST(Format2, CancelledCompressionStopsAtOnce) {
    std::string words;
    for (int i = 0; words.size() < (8u << 20); ++i) words += "line " + std::to_string(i) + "\n";
    format2::CompressControl control;
    control.cancel.store(true);
    format2::CompressStream(words, 6, &control);
    EXPECT_LE(control.done.load(), std::int64_t{1} << 20);
}

struct Hostile {
    const char* name;
    std::function<std::string(const Scene&)> patch;
    const char* expect;  // a message title, or a log line's start
};

const Hostile kHostile[] = {
    {"Cut",
     [](const Scene& s) {
         std::string p = Assemble(s.orig, s.result, s.Good());
         p.resize(p.size() - 5);
         return p;
     },
     "Invalid header in patch file."},
    {"UnknownVersion",
     [](const Scene& s) {
         return Assemble(s.orig, s.result, s.Good(),
                         [](THeaderRec&, format2::Preamble& p) { p.version = 3; });
     },
     "Patch format version 3 is not supported by this program."},
    {"UnknownFlags",
     [](const Scene& s) {
         return Assemble(s.orig, s.result, s.Good(),
                         [](THeaderRec&, format2::Preamble& p) { p.flags = 1; });
     },
     "Invalid header in patch file."},
    {"StreamPastTheEnd",
     [](const Scene& s) {
         return Assemble(s.orig, s.result, s.Good(),
                         [](THeaderRec&, format2::Preamble& p) { p.bytessize += 1000; });
     },
     "Invalid header in patch file."},
    {"NegativeStreamSize",
     [](const Scene& s) {
         return Assemble(s.orig, s.result, s.Good(), [](THeaderRec&, format2::Preamble& p) {
             p.ctrlsize = -1;
             p.runssize += 1;
         });
     },
     "Invalid header in patch file."},
    {"HugeClaimedSizes",
     [](const Scene& s) {
         Body b = s.Good();
         b.ctrl = Steps({{0, 2048, std::int64_t{1} << 50}});
         b.extralen = (std::int64_t{1} << 60) - 4096;
         return Assemble(s.orig, s.result, b, [](THeaderRec& h, format2::Preamble&) {
             h.newsize = std::int64_t{1} << 60;
         });
     },
     " - Patch data is damaged: the new bytes stream ends early."},
    {"ReadsPastTheOriginal",
     [](const Scene& s) {
         Body b = s.Good();
         b.ctrl = (Steps({{0, 2048, 8}, {1, 2048, 0}}));
         return Assemble(s.orig, s.result, b);
     },
     " - Patch data is damaged: a step reads past the end of the original file"},
    {"SeeksBeforeTheStart",
     [](const Scene& s) {
         Body b = s.Good();
         b.ctrl = (Steps({{-1, 2048, 8}, {0, 2048, 0}}));
         return Assemble(s.orig, s.result, b);
     },
     " - Patch data is damaged: a step moves outside the original file"},
    {"StepMakesNothing",
     [](const Scene& s) {
         Body b = s.Good();
         b.ctrl = (Steps({{0, 0, 0}, {0, 2048, 8}, {0, 2048, 0}}));
         return Assemble(s.orig, s.result, b);
     },
     " - Patch data is damaged: a step makes nothing"},
    {"StepBeyondTheNewSize",
     [](const Scene& s) {
         Body b = s.Good();
         b.ctrl = (Steps({{0, 2048, 8}, {0, 4096, 0}}));
         return Assemble(s.orig, s.result, b);
     },
     " - Patch data is damaged: a step makes more than the new file's size"},
    {"StepsLeftOver",
     [](const Scene& s) {
         Body b = s.Good();
         b.ctrl = (Steps({{0, 2048, 8}, {0, 2048, 0}, {0, 1, 0}}));
         return Assemble(s.orig, s.result, b);
     },
     " - Patch data is damaged: data is left over after the last step"},
    {"StreamLongerThanStated",
     [](const Scene& s) {
         Body b = s.Good();
         b.ctrllen = 3;  // the two steps take 8 bytes
         return Assemble(s.orig, s.result, b);
     },
     " - Patch data is damaged: the steps stream ends inside a number."},
    {"RunPastTheBytesTaken",
     [](const Scene& s) {
         Body b = s.Good();
         b.runs = Varint(2048) + Varint(0) + Varint(0) + Varint(4096);
         return Assemble(s.orig, s.result, b);
     },
     " - Patch data is damaged: a difference run is empty or runs past"},
    {"EmptyRun",
     [](const Scene& s) {
         Body b = s.Good();
         b.runs = Varint(0) + Varint(0) + b.runs;
         return Assemble(s.orig, s.result, b);
     },
     " - Patch data is damaged: a difference run is empty or runs past"},
    // 64 MiB of zeros in a stream of a few KiB: only the stated 8 bytes are
    // ever decompressed, and they are the wrong bytes.
    {"DecompressionBomb",
     [](const Scene& s) {
         Body b = s.Good();
         b.zextra = Xz(std::string(64 << 20, '\0'));
         return Assemble(s.orig, s.result, b);
     },
     " - The newly generated (patched) file does not have the correct hash"},
    {"WindowAboveTheLimit",
     [](const Scene& s) {
         Body b = s.Good();
         b.zextra = Xz("NEWBYTES", 64 << 20);
         return Assemble(s.orig, s.result, b);
     },
     " - Patch data is damaged: the new bytes stream needs more memory than a reader grants"},
    {"NotCompressedData",
     [](const Scene& s) {
         Body b = s.Good();
         b.zbytes = std::string(100, 'x');
         return Assemble(s.orig, s.result, b);
     },
     " - Patch data is damaged: the differences stream cannot be decompressed"},
};

class Hostile2 : public PatchTest, public ::testing::WithParamInterface<Hostile> {};

// Refused with nothing written: the file keeps its content, the folder
// holds what it held.
TEST_P(Hostile2, FailsWithoutWritingAnything) {
    Scene sc;
    const std::string target = dir.Write("target", sc.orig);
    const std::string patch = dir.Write("p.patch", GetParam().patch(sc));
    const auto before = Listing(dir.path());
    for (bool testonly : {false, true}) {
        std::string backup, produced;
        EXPECT_FALSE(applypatchfile(host, target, patch, backup, produced, testonly));
        EXPECT_EQ(TempDir::Read(target), sc.orig);
        EXPECT_EQ(Listing(dir.path()), before);
        EXPECT_EQ(backup, "");
        EXPECT_EQ(produced, "");
    }
    const std::string expect = GetParam().expect;
    bool seen = false;
    for (const auto& m : host.messages) seen |= m.title == expect || m.detail == expect;
    for (const auto& l : host.lines) seen |= l.rfind(expect, 0) == 0;
    EXPECT_TRUE(seen) << expect;
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile2, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vfp::test
