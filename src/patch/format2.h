// Patch format 2: the header of format 1 with a signature of its own, a
// fixed preamble, and four compressed streams (steps, the layout of the
// differences, the differences that are not zero, new bytes).
// docs/FORMAT.md has the tables.
//
// The 194-byte header keeps format 1's layout and meaning (sizes and
// digests of both files, the patch's own digest over the whole file), so
// the checks before and after the rebuild are the same for both formats;
// only its signature differs, which a format 1 reader refuses.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format2_match.h"
#include "patchformat.h"

namespace vfp {

class File;
class Host;

namespace format2 {

// The version this program reads and writes; any other is refused.
inline constexpr std::uint32_t kVersion = 2;
// The preamble follows the header; the streams follow the preamble.
inline constexpr std::size_t kPreambleOffset = THeaderRec::kSize;
inline constexpr std::size_t kPreambleSize = 80;
inline constexpr std::int64_t kStreamsOffset = kPreambleOffset + kPreambleSize;
// The largest dictionary a writer uses (8 MiB), and the memory a reader
// grants each stream's decompressor: four streams at this size keep the
// rebuild's memory under 64 MiB whatever the files' sizes.
inline constexpr std::uint32_t kMaxDictionary = 8 << 20;
inline constexpr std::uint64_t kDecoderMemory = kMaxDictionary + (1 << 20);
// A step's three numbers take at most 10 bytes each; a run pair's two.
inline constexpr std::int64_t kMaxStepBytes = 30;
inline constexpr std::int64_t kMaxRunBytes = 20;

// True when the first four bytes are format 2's signature, 03 56 4C 32
// ("VL2"). A format 1 reader sees a wrong signature and refuses the file.
bool IsFormat2Signature(std::string_view firstbytes);
bool IsFormat2(const THeaderRec& header);
// A header as the format 2 writer starts it: signature and version text
// set, everything else zero.
THeaderRec FreshHeader();

// The fixed part after the header: the version, the number of bytes taken
// from the original, and the compressed and decompressed size of each
// stream.
struct Preamble {
    std::uint32_t version = kVersion;
    std::uint32_t flags = 0;  // none defined; a reader refuses any
    std::int64_t addlen = 0;  // bytes taken from the original (with a difference each)
    std::int64_t ctrlsize = 0, ctrllen = 0;
    std::int64_t runssize = 0, runslen = 0;
    std::int64_t bytessize = 0, byteslen = 0;
    std::int64_t extrasize = 0, extralen = 0;

    std::string Encode() const;
    static Preamble Decode(const std::uint8_t* bytes);
};

// Why the preamble cannot describe a patch of patchsize bytes with this
// header, or "" when it can: the version is ours, the streams fill the file
// exactly, the bytes taken from the original and the new bytes make exactly
// newsize bytes, no stream is longer than what it describes can take.
std::string CheckPreamble(const Preamble& pre, const THeaderRec& header, std::int64_t patchsize);
// Reads the preamble at offset 194 of patch and checks it; "" or the reason.
std::string ReadPreamble(File& patch, std::int64_t patchsize, const THeaderRec& header,
                         Preamble& pre);

// The four streams, before compression. The differences (one byte per
// byte taken from the original, mostly zero) are stored as runs: pairs of
// (zero bytes, bytes that are not zero) in runs, the bytes that are not
// zero in bytes.
struct Streams {
    std::string ctrl, runs, bytes, extra;
    std::int64_t addlen = 0;
    std::size_t steps = 0;
};
// Encodes the steps (format2_match.h) of older -> newer.
Streams EncodeSteps(const std::vector<Step>& steps, const std::uint8_t* older,
                    const std::uint8_t* newer);

// The streams compressed (xz, LZMA2 at preset level, dictionary at most
// kMaxDictionary, two streams at a time when threads allows), and the
// preamble that describes them. Throws std::runtime_error when the
// compressor fails.
struct Body {
    Preamble preamble;
    std::string ctrl, runs, bytes, extra;
};
Body Compress(const Streams& streams, int level, int threads);
// Follows and stops a compression from another thread: done counts the
// input bytes compressed so far (all streams), cancel ends it within one
// block of input (the body is then unusable).
struct CompressControl {
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> cancel{false};
    // Above 16 MiB a stream is cut into blocks compressed on this many
    // threads (one xz stream of several blocks).
    int threads = 2;
};
Body Compress(const Streams& streams, int level, int threads, CompressControl* control);
// Encodes (encode) and compresses at preset 6 on a thread of its own while
// host hears progress under phase and is asked for Stop; stopped tells a
// Stop apart from a finished body. Throws what compression throws.
Body CompressWatched(Host& host, const std::function<Streams()>& encode, std::string_view phase,
                     bool& stopped);
// One stream compressed as Compress does it.
std::string CompressStream(const std::string& in, int level, CompressControl* control = nullptr);

// Receives the rebuilt file's bytes in order; false stops the rebuild.
using Sink = std::function<bool(const char*, std::size_t)>;

struct RebuildOutcome {
    // A log line ending in " ***" when the rebuild failed, "" when the
    // output is complete (its size and digest are still the caller's to
    // check).
    std::string failure;
    bool stopped = false;     // the host asked for a stop
    bool sinkfailed = false;  // the sink returned false (a write failed)
};

// Rebuilds the new file from patch (the header and preamble already read
// and checked) and original (originalsize bytes, read with pread at the
// offsets the steps name) into sink, in blocks of at most 1 MiB. Memory is
// bounded whatever the patch claims: fixed buffers and four decompressors
// of at most kDecoderMemory bytes each. Every length is checked
// against what remains of the original, the new file and its stream before
// it drives a read; no stream is decompressed beyond its stated size.
// Reports "Writing new file" progress and looks at StopRequested per block.
RebuildOutcome Rebuild(Host& host, File& patch, const THeaderRec& header, const Preamble& pre,
                       File& original, std::int64_t originalsize, const Sink& sink);

// Reads n bytes of the original at offset into buf; false with err set
// (0 at a short read) when it cannot.
using Source = std::function<bool(void* buf, std::size_t n, std::int64_t offset, int& err)>;

// Rebuild for a body kept inside another container (folder patches): the
// streams begin at offset streams of patchfd, the original is read through
// original and holds oldsize bytes, the result is newsize bytes. host may
// be null. Bounds and checks as Rebuild.
RebuildOutcome RebuildBody(Host* host, int patchfd, std::int64_t streams, std::int64_t oldsize,
                           std::int64_t newsize, const Preamble& pre, const Source& original,
                           const Sink& sink);

// What `velpatch info` shows of the body: the steps' totals, read through
// the same bounded reader without the original. Its time follows the
// patch, not the size of the file it states: runs of zero differences are
// counted, never made. False with the reason in failure when the body is
// damaged, or with stopped set when stop (looked at per block) said so.
struct BodySummary {
    std::int64_t steps = 0;
    std::int64_t addbytes = 0;     // bytes taken from the original plus differences
    std::int64_t extrabytes = 0;   // new bytes
    std::int64_t changedbytes = 0; // differences that are not zero
    std::string failure;
    bool stopped = false;
};
bool SummarizeBody(File& patch, const THeaderRec& header, const Preamble& pre,
                   BodySummary& summary, const std::function<bool()>& stop = {});
// The same for a body inside another container, as RebuildBody.
bool SummarizeBodyAt(int patchfd, std::int64_t streams, std::int64_t oldsize,
                     std::int64_t newsize, const Preamble& pre, BodySummary& summary,
                     const std::function<bool()>& stop = {});

}  // namespace format2
}  // namespace vfp
