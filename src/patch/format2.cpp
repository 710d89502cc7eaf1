#include "format2.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include <lzma.h>

#include "file.h"
#include "host.h"
#include "patchutil.h"

namespace vfp::format2 {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t kBlock = 1 << 20;       // output and original reads
constexpr std::size_t kInBlock = 128 << 10;   // compressed input per read
constexpr std::size_t kCtrlBlock = 16 << 10;  // decompressed steps buffered
constexpr std::size_t kFastAbove = 8 << 20;   // streams compressed at the fast preset
constexpr std::size_t kBlocksAbove = 16 << 20;  // streams cut into blocks on two threads

using patchutil::GetLE;
using patchutil::PutLE;
using patchutil::PutVarint;
using patchutil::ReadAt;

std::uint64_t ZigZag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t UnZigZag(std::uint64_t u) {
    return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
}


// One compressed stream of the patch, decompressed on demand: never more
// than its stated length, never with more memory than kDecoderMemory.
class StreamReader {
public:
    StreamReader(int fd, std::int64_t offset, std::int64_t size, std::int64_t len, const char* name)
        : fd_(fd), next_(offset), left_(size), len_(len), name_(name), in_(new std::uint8_t[kInBlock]) {
        if (lzma_stream_decoder(&strm_, kDecoderMemory, 0) != LZMA_OK) throw std::bad_alloc();
    }
    ~StreamReader() { lzma_end(&strm_); }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    std::int64_t Unread() const { return len_ - produced_; }
    const std::string& Failure() const { return failure_; }
    int Error() const { return err_; }

    // Exactly n bytes into dst; n must not exceed Unread().
    bool Read(void* dst, std::size_t n) {
        if (static_cast<std::int64_t>(n) > Unread()) return Fail("is longer than its stated size");
        strm_.next_out = static_cast<std::uint8_t*>(dst);
        strm_.avail_out = n;
        while (strm_.avail_out > 0) {
            if (strm_.avail_in == 0 && left_ > 0 && !Fill()) return false;
            const std::size_t outbefore = strm_.avail_out, inbefore = strm_.avail_in;
            const lzma_ret r = lzma_code(&strm_, LZMA_RUN);
            if (r == LZMA_MEMLIMIT_ERROR)
                return Fail("needs more memory than a reader grants (its dictionary is too large)");
            if (r == LZMA_STREAM_END && strm_.avail_out > 0) return Fail("ends early");
            if (r != LZMA_OK && r != LZMA_STREAM_END) return Fail("cannot be decompressed");
            if (strm_.avail_out == outbefore && strm_.avail_in == inbefore && left_ == 0)
                return Fail("ends early");
        }
        produced_ += static_cast<std::int64_t>(n);
        return true;
    }

    // A number: an unsigned LEB128 of at most 10 bytes.
    bool ReadVarint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (bufpos_ == buflen_) {
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::int64_t>(Unread(), kCtrlBlock));
                if (want == 0) return Fail("ends inside a number");
                if (!buf_) buf_.reset(new std::uint8_t[kCtrlBlock]);
                if (!Read(buf_.get(), want)) return false;
                bufpos_ = 0;
                buflen_ = want;
            }
            const std::uint8_t b = buf_[bufpos_++];
            if (shift == 63 && b > 1) return Fail("holds a number above 64 bits");
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return true;
        }
        return Fail("holds a number above 64 bits");
    }
    // Every byte delivered, none left in the number buffer.
    bool Drained() const { return Unread() == 0 && bufpos_ == buflen_; }

private:
    bool Fill() {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left_, kInBlock));
        if (!ReadAt(fd_, in_.get(), want, next_, err_)) {
            failure_ = "Failed reading from patch file.";
            return false;
        }
        next_ += static_cast<std::int64_t>(want);
        left_ -= static_cast<std::int64_t>(want);
        strm_.next_in = in_.get();
        strm_.avail_in = want;
        return true;
    }
    bool Fail(const std::string& why) {
        failure_ = std::string("Patch data is damaged: the ") + name_ + " stream " + why + ".";
        return false;
    }

    int fd_;
    std::int64_t next_, left_;  // compressed bytes: where the next read starts, how many remain
    std::int64_t len_;          // stated decompressed length
    std::int64_t produced_ = 0;
    const char* name_;
    lzma_stream strm_ = LZMA_STREAM_INIT;
    std::unique_ptr<std::uint8_t[]> in_;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t bufpos_ = 0, buflen_ = 0;
    std::string failure_;
    int err_ = 0;
};

// The walk over the steps shared by the rebuild and the summary: with an
// original and a sink it rebuilds, without them it only counts.
class Walker {
public:
    // The streams start at streams in patchfd; the original holds oldsize
    // bytes and the rebuild makes newsize.
    Walker(int patchfd, std::int64_t streams, std::int64_t oldsize, std::int64_t newsize,
           const Preamble& pre)
        : oldsize_(oldsize), newsize_(newsize), pre_(pre),
          ctrl_(patchfd, streams, pre.ctrlsize, pre.ctrllen, "steps"),
          runs_(patchfd, streams + pre.ctrlsize, pre.runssize, pre.runslen, "difference runs"),
          bytes_(patchfd, streams + pre.ctrlsize + pre.runssize, pre.bytessize, pre.byteslen,
                 "differences"),
          extra_(patchfd, streams + pre.ctrlsize + pre.runssize + pre.bytessize, pre.extrasize,
                 pre.extralen, "new bytes"),
          buf_(new std::uint8_t[kBlock]) {}

    RebuildOutcome Run(Host* host, const Source* original, const Sink* sink,
                       BodySummary* summary, const std::function<bool()>& stop = {}) {
        RebuildOutcome outcome;
        const std::int64_t newsize = newsize_, oldsize = oldsize_;
        std::unique_ptr<std::uint8_t[]> old;
        if (original) old.reset(new std::uint8_t[kBlock]);
        patchutil::ProgressThrottle throttle;
        std::int64_t written = 0, oldpos = 0;
        auto damaged = [&](const std::string& why) {
            outcome.failure = "Patch data is damaged: " + why + " ***";
            return outcome;
        };
        auto streamfailed = [&](const StreamReader& s) {
            outcome.failure = WithReason(s.Failure(), s.Error()) + " ***";
            return outcome;
        };
        // Looked at per step and per block inside a long one, so that a
        // stop acts at once however long the steps.
        auto stopnow = [&](std::int64_t at) {
            if (host && throttle.Due(at)) host->Progress("Writing new file", at, newsize);
            outcome.stopped = (host && host->StopRequested()) || (stop && stop());
            return outcome.stopped;
        };
        while (written < newsize) {
            if (stopnow(written)) return outcome;
            std::uint64_t useek, uadd, uextra;
            if (!ctrl_.ReadVarint(useek) || !ctrl_.ReadVarint(uadd) || !ctrl_.ReadVarint(uextra))
                return streamfailed(ctrl_);
            const std::int64_t seek = UnZigZag(useek);
            const std::int64_t left = newsize - written;
            if (uadd > static_cast<std::uint64_t>(left) ||
                uextra > static_cast<std::uint64_t>(left - static_cast<std::int64_t>(uadd)))
                return damaged("a step makes more than the new file's size");
            const std::int64_t add = static_cast<std::int64_t>(uadd);
            const std::int64_t extra = static_cast<std::int64_t>(uextra);
            if (add + extra == 0) return damaged("a step makes nothing");
            if (add > pre_.addlen - added_)
                return damaged("a step takes more from the original than the patch states");
            if (seek < -oldpos || seek > oldsize - oldpos)
                return damaged("a step moves outside the original file");
            oldpos += seek;
            if (add > oldsize - oldpos)
                return damaged("a step reads past the end of the original file");
            if (summary) {
                ++summary->steps;
                summary->addbytes += add;
                summary->extrabytes += extra;
            }
            // Only counting: zeros are counted, never made, so that the
            // time follows the patch and not the size of the file it states.
            if (!original && !sink && summary) {
                if (!CountDifferences(add, summary->changedbytes, outcome, stopnow, written))
                    return outcome;
            }
            for (std::int64_t done = 0; (original || sink) && done < add;) {
                if (done > 0 && stopnow(written + done)) return outcome;
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::int64_t>(add - done, kBlock));
                if (!Differences(buf_.get(), n, outcome)) return outcome;
                if (summary)
                    summary->changedbytes += n - static_cast<std::size_t>(
                                                     std::count(buf_.get(), buf_.get() + n, 0));
                if (original) {
                    int err = 0;
                    if (!(*original)(old.get(), n, oldpos + done, err)) {
                        outcome.failure =
                            WithReason("Failed reading from original file.", err) + " ***";
                        return outcome;
                    }
                    for (std::size_t i = 0; i < n; ++i)
                        buf_[i] = static_cast<std::uint8_t>(buf_[i] + old[i]);
                }
                if (!Deliver(sink, n, outcome)) return outcome;
                done += static_cast<std::int64_t>(n);
            }
            oldpos += add;
            added_ += add;
            for (std::int64_t done = 0; done < extra;) {
                if (done > 0 && stopnow(written + add + done)) return outcome;
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::int64_t>(extra - done, kBlock));
                if (!extra_.Read(buf_.get(), n)) return streamfailed(extra_);
                if (!Deliver(sink, n, outcome)) return outcome;
                done += static_cast<std::int64_t>(n);
            }
            written += add + extra;
        }
        if (!ctrl_.Drained() || !runs_.Drained() || bytes_.Unread() != 0 ||
            extra_.Unread() != 0 || zeros_ != 0 || nonzero_ != 0)
            return damaged("data is left over after the last step");
        if (host) host->Progress("Writing new file", written, newsize);
        return outcome;
    }

private:
    // The next pair of runs: zeros, then bytes that are not zero.
    bool NextPair(RebuildOutcome& outcome) {
        std::uint64_t z, b;
        if (!runs_.ReadVarint(z) || !runs_.ReadVarint(b)) {
            outcome.failure = WithReason(runs_.Failure(), runs_.Error()) + " ***";
            return false;
        }
        const auto room = static_cast<std::uint64_t>(pre_.addlen - runsdone_);
        if (z + b == 0 || z > room || b > room - z) {
            outcome.failure =
                "Patch data is damaged: a difference run is empty or runs past the "
                "bytes taken from the original ***";
            return false;
        }
        zeros_ = static_cast<std::int64_t>(z);
        nonzero_ = static_cast<std::int64_t>(b);
        runsdone_ += zeros_ + nonzero_;
        return true;
    }

    // Goes over the next n differences without making them: a run of
    // zeros costs nothing, the others are read and counted in changed.
    template <class StopNow>
    bool CountDifferences(std::int64_t n, std::int64_t& changed, RebuildOutcome& outcome,
                          StopNow& stopnow, std::int64_t at) {
        while (n > 0) {
            if (zeros_ == 0 && nonzero_ == 0 && !NextPair(outcome)) return false;
            if (zeros_ > 0) {
                const std::int64_t k = std::min(zeros_, n);
                zeros_ -= k;
                n -= k;
                continue;
            }
            const auto k = static_cast<std::size_t>(
                std::min<std::int64_t>({nonzero_, n, static_cast<std::int64_t>(kBlock)}));
            if (!bytes_.Read(buf_.get(), k)) {
                outcome.failure = WithReason(bytes_.Failure(), bytes_.Error()) + " ***";
                return false;
            }
            changed += static_cast<std::int64_t>(k) -
                       static_cast<std::int64_t>(std::count(buf_.get(), buf_.get() + k, 0));
            nonzero_ -= static_cast<std::int64_t>(k);
            n -= static_cast<std::int64_t>(k);
            if (stopnow(at)) return false;
        }
        return true;
    }

    // The next n differences, from the runs: zeros, then bytes that are
    // not zero, then the next pair.
    bool Differences(std::uint8_t* out, std::size_t n, RebuildOutcome& outcome) {
        while (n > 0) {
            if (zeros_ == 0 && nonzero_ == 0 && !NextPair(outcome)) return false;
            if (zeros_ > 0) {
                const auto k = static_cast<std::size_t>(
                    std::min<std::int64_t>(zeros_, static_cast<std::int64_t>(n)));
                std::memset(out, 0, k);
                zeros_ -= static_cast<std::int64_t>(k);
                out += k;
                n -= k;
                continue;
            }
            const auto k = static_cast<std::size_t>(
                std::min<std::int64_t>(nonzero_, static_cast<std::int64_t>(n)));
            if (!bytes_.Read(out, k)) {
                outcome.failure = WithReason(bytes_.Failure(), bytes_.Error()) + " ***";
                return false;
            }
            nonzero_ -= static_cast<std::int64_t>(k);
            out += k;
            n -= k;
        }
        return true;
    }

    bool Deliver(const Sink* sink, std::size_t n, RebuildOutcome& outcome) {
        if (!sink || (*sink)(reinterpret_cast<const char*>(buf_.get()), n)) return true;
        outcome.sinkfailed = true;
        outcome.failure = "Failed writing to new file ***";
        return false;
    }

    const std::int64_t oldsize_, newsize_;
    const Preamble& pre_;
    StreamReader ctrl_, runs_, bytes_, extra_;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::int64_t added_ = 0;     // bytes taken from the original so far
    std::int64_t runsdone_ = 0;  // differences the run pairs read so far cover
    std::int64_t zeros_ = 0, nonzero_ = 0;  // what is left of the current pair
};

}  // namespace

bool IsFormat2Signature(std::string_view b) {
    return b.size() >= 4 && b[0] == 3 && b[1] == 'V' && b[2] == 'L' && b[3] == '2';
}

bool IsFormat2(const THeaderRec& h) {
    return h.signature.length == 3 && h.signature.chars[0] == 'V' && h.signature.chars[1] == 'L' &&
           h.signature.chars[2] == '2';
}

THeaderRec FreshHeader() {
    THeaderRec h;
    h.signature.assign("VL2");
    h.version.assign("2");
    return h;
}

std::string Preamble::Encode() const {
    std::string out;
    PutLE(out, version, 4);
    PutLE(out, flags, 4);
    for (std::int64_t v : {addlen, ctrlsize, ctrllen, runssize, runslen, bytessize, byteslen,
                           extrasize, extralen})
        PutLE(out, static_cast<std::uint64_t>(v), 8);
    return out;
}

Preamble Preamble::Decode(const std::uint8_t* p) {
    Preamble pre;
    pre.version = static_cast<std::uint32_t>(GetLE(p, 4));
    pre.flags = static_cast<std::uint32_t>(GetLE(p + 4, 4));
    std::int64_t* fields[] = {&pre.addlen,   &pre.ctrlsize,  &pre.ctrllen,
                              &pre.runssize, &pre.runslen,   &pre.bytessize,
                              &pre.byteslen, &pre.extrasize, &pre.extralen};
    for (int i = 0; i < 9; ++i) *fields[i] = static_cast<std::int64_t>(GetLE(p + 8 + 8 * i, 8));
    return pre;
}

std::string CheckPreamble(const Preamble& pre, const THeaderRec& h, std::int64_t patchsize) {
    if (pre.version != kVersion)
        return "Patch format version " + std::to_string(pre.version) +
               " is not supported by this program.";
    if (pre.flags != 0) return "The patch uses features this program does not know.";
    if (h.oldsize < 0 || h.newsize < 0) return "The patch states a negative file size.";
    for (std::int64_t v : {pre.addlen, pre.ctrlsize, pre.ctrllen, pre.runssize, pre.runslen,
                           pre.bytessize, pre.byteslen, pre.extrasize, pre.extralen})
        if (v < 0) return "The patch states a negative size.";
    // Compared without overflow: each is at most the file's size.
    std::int64_t room = patchsize - kStreamsOffset;
    for (std::int64_t v : {pre.ctrlsize, pre.runssize, pre.bytessize, pre.extrasize}) {
        if (v > room) return "The patch's streams do not fit in the file.";
        room -= v;
    }
    if (room != 0) return "The patch's streams do not fill the file.";
    if (pre.addlen > h.newsize || pre.extralen != h.newsize - pre.addlen)
        return "The patch's streams do not make the new file's size.";
    if (pre.byteslen > pre.addlen) return "The patch states more differences than bytes taken.";
    auto most = [](std::int64_t per, std::int64_t count) {
        return per * std::min(count, kMax / per);
    };
    if (pre.ctrllen > most(kMaxStepBytes, h.newsize))
        return "The patch states more steps than the new file can take.";
    if (pre.runslen > most(kMaxRunBytes, pre.addlen))
        return "The patch states more difference runs than bytes taken.";
    return {};
}

std::string ReadPreamble(File& patch, std::int64_t patchsize, const THeaderRec& h, Preamble& pre) {
    if (patchsize < kStreamsOffset) return "The patch file is too short.";
    std::uint8_t raw[kPreambleSize];
    int err = 0;
    if (!ReadAt(patch.fd(), raw, kPreambleSize, kPreambleOffset, err))
        return WithReason("Could not read patch file.", err);
    pre = Preamble::Decode(raw);
    return CheckPreamble(pre, h, patchsize);
}

Streams EncodeSteps(const std::vector<Step>& steps, const std::uint8_t* older,
                    const std::uint8_t* newer) {
    Streams s;
    std::size_t extra = 0;
    for (const Step& st : steps) extra += static_cast<std::size_t>(st.extralen);
    s.extra.reserve(extra);
    // A step that takes nothing from the original only adds new bytes to
    // the one before it; a step that makes nothing is left out.
    std::vector<Step> merged;
    merged.reserve(steps.size());
    for (const Step& st : steps) {
        if (st.addlen + st.extralen == 0) continue;
        if (st.addlen == 0 && !merged.empty()) {
            merged.back().extralen += st.extralen;
            continue;
        }
        merged.push_back(st);
    }
    s.steps = merged.size();
    // The differences run on from one step to the next: a run of zeros and
    // the run of bytes that are not zero after it make one pair.
    std::int64_t zeros = 0, nonzero = 0;
    auto pair = [&] {
        PutVarint(s.runs, static_cast<std::uint64_t>(zeros));
        PutVarint(s.runs, static_cast<std::uint64_t>(nonzero));
        zeros = nonzero = 0;
    };
    std::int64_t oldpos = 0;
    for (const Step& st : merged) {
        const std::int64_t seek = st.addlen > 0 ? st.oldpos - oldpos : 0;
        PutVarint(s.ctrl, ZigZag(seek));
        PutVarint(s.ctrl, static_cast<std::uint64_t>(st.addlen));
        PutVarint(s.ctrl, static_cast<std::uint64_t>(st.extralen));
        const std::uint8_t* n = newer + st.newpos;
        const std::uint8_t* o = older + st.oldpos;
        for (std::int64_t i = 0; i < st.addlen; ++i) {
            // Equal stretches a word at a time: on nearly identical files
            // they are all there is.
            if (nonzero == 0) {
                for (std::uint64_t a, b; i + 8 <= st.addlen; i += 8, zeros += 8) {
                    std::memcpy(&a, n + i, 8);
                    std::memcpy(&b, o + i, 8);
                    if (a != b) break;
                }
                if (i == st.addlen) break;
            }
            const auto d = static_cast<std::uint8_t>(n[i] - o[i]);
            if (d == 0) {
                if (nonzero > 0) pair();
                ++zeros;
            } else {
                ++nonzero;
                s.bytes.push_back(static_cast<char>(d));
            }
        }
        s.addlen += st.addlen;
        s.extra.append(reinterpret_cast<const char*>(n + st.addlen),
                       static_cast<std::size_t>(st.extralen));
        if (st.addlen > 0) oldpos = st.oldpos + st.addlen;
    }
    if (zeros + nonzero > 0) pair();
    return s;
}

// in as one xz stream of one block of LZMA2 uncompressed chunks (what the
// buffer encoder falls back to when compression does not pay), written
// into out; its size.
static std::size_t StoredStream(const std::string& in, lzma_filter* filters, std::string& out) {
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());
    lzma_stream_flags flags{};
    flags.version = 0;
    flags.check = LZMA_CHECK_NONE;
    if (lzma_stream_header_encode(&flags, o) != LZMA_OK)
        throw std::runtime_error("Compression failed (stream header).");
    std::size_t pos = LZMA_STREAM_HEADER_SIZE;
    lzma_block block{};
    block.version = 0;
    block.check = LZMA_CHECK_NONE;
    block.filters = filters;
    lzma_ret r = lzma_block_uncomp_encode(&block, reinterpret_cast<const std::uint8_t*>(in.data()),
                                          in.size(), o, &pos, out.size());
    if (r != LZMA_OK) throw std::runtime_error("Compression failed (" + std::to_string(r) + ").");
    lzma_index* index = lzma_index_init(nullptr);
    if (!index) throw std::bad_alloc();
    r = lzma_index_append(index, nullptr, lzma_block_unpadded_size(&block), block.uncompressed_size);
    if (r == LZMA_OK) r = lzma_index_buffer_encode(index, o, &pos, out.size());
    flags.backward_size = lzma_index_size(index);
    lzma_index_end(index, nullptr);
    if (r != LZMA_OK || pos + LZMA_STREAM_HEADER_SIZE > out.size() ||
        lzma_stream_footer_encode(&flags, o + pos) != LZMA_OK)
        throw std::runtime_error("Compression failed (" + std::to_string(r) + ").");
    return pos + LZMA_STREAM_HEADER_SIZE;
}

std::string CompressStream(const std::string& in, int level, CompressControl* control) {
    // A stream this long (a browser library's 99 MB of new bytes, its
    // 15.6 MB of steps) takes minutes at the higher presets; preset 1
    // keeps most of the ratio (firefox: 0.4 % larger than preset 2 on the
    // new bytes, 2 % larger than preset 6 on the steps, in a third to half
    // the time).
    if (in.size() > kFastAbove) level = std::min(level, 1);
    constexpr std::size_t kFeed = 256 << 10;
    // New bytes that are already compressed (or random) gain nothing from
    // compression, which crawls over them at every preset (1.6 MB of random
    // bytes: 0.34 s at preset 0, 0.6 s at 6): when a sample does not
    // shrink by 2 %, the stream is stored (LZMA2's uncompressed chunks).
    bool store = false;
    if (control && in.size() > kFeed) {
        const std::string sample = CompressStream(in.substr(0, kFeed), 0, nullptr);
        store = sample.size() * 50 >= kFeed * 49;
    }
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, static_cast<std::uint32_t>(level)))
        throw std::invalid_argument("compression level");
    // The dictionary need not exceed the stream, and must not exceed what
    // readers grant.
    std::uint32_t dict = LZMA_DICT_SIZE_MIN;
    while (dict < kMaxDictionary && dict < in.size()) dict <<= 1;
    opt.dict_size = std::min(dict, kMaxDictionary);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string out(lzma_stream_buffer_bound(in.size()), '\0');
    if (store) {
        out.resize(StoredStream(in, filters, out));
        control->done.fetch_add(static_cast<std::int64_t>(in.size()));
        return out;
    }
    if (!control || in.size() <= kFeed) {
        std::size_t pos = 0;
        const lzma_ret r = lzma_stream_buffer_encode(
            filters, LZMA_CHECK_NONE, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()),
            in.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
        if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
        if (r != LZMA_OK) throw std::runtime_error("Compression failed (" + std::to_string(r) + ").");
        out.resize(pos);
        if (control) control->done.fetch_add(static_cast<std::int64_t>(in.size()));
        return out;
    }
    // A longer stream is made by the streaming encoder (the same xz stream
    // but for the block header, which then leaves the sizes out), fed a
    // block at a time so that progress is counted and a cancel acted on
    // between blocks: at preset 6 one block takes some 50 to 200 ms.

    lzma_stream strm = LZMA_STREAM_INIT;
    // A stream this long (the new bytes of a browser library: 99 MB, a
    // minute of one core) is cut into blocks compressed on both cores.
    lzma_mt mt{};
    mt.threads = 2;
    mt.block_size = 3 * std::uint64_t{opt.dict_size};
    mt.filters = filters;
    mt.check = LZMA_CHECK_NONE;
    lzma_ret r = in.size() > kBlocksAbove && control->threads > 1
                     ? lzma_stream_encoder_mt(&strm, &mt)
                     : lzma_stream_encoder(&strm, filters, LZMA_CHECK_NONE);
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (r != LZMA_OK) throw std::runtime_error("Compression failed (" + std::to_string(r) + ").");
    struct End {
        lzma_stream& s;
        ~End() { lzma_end(&s); }
    } end{strm};
    strm.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    strm.avail_out = out.size();
    std::size_t fed = 0;
    for (;;) {
        if (control->cancel.load(std::memory_order_relaxed)) return {};
        if (strm.avail_in == 0 && fed < in.size()) {
            const std::size_t n = std::min(kFeed, in.size() - fed);
            strm.next_in = reinterpret_cast<const std::uint8_t*>(in.data()) + fed;
            strm.avail_in = n;
            fed += n;
            control->done.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
        }
        r = lzma_code(&strm, fed == in.size() ? LZMA_FINISH : LZMA_RUN);
        if (r == LZMA_STREAM_END) break;
        if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
        if (r != LZMA_OK || strm.avail_out == 0)
            throw std::runtime_error("Compression failed (" + std::to_string(r) + ").");
    }
    out.resize(static_cast<std::size_t>(strm.total_out));
    return out;
}

Body CompressWatched(Host& host, const std::function<Streams()>& encode, std::string_view phase,
                     bool& stopped) {
    stopped = false;
    std::atomic<std::int64_t> total{0};
    CompressControl squeeze;
    auto compress = [&] {
        const Streams streams = encode();
        total.store(static_cast<std::int64_t>(streams.ctrl.size() + streams.runs.size() +
                                              streams.bytes.size() + streams.extra.size()));
        return Compress(streams, 6, 2, &squeeze);
    };
    std::future<Body> job;
    try {
        job = std::async(std::launch::async, compress);
    } catch (const std::system_error&) {
        job = std::async(std::launch::deferred, compress);
    }
    while (job.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {
        if (host.StopRequested()) {
            squeeze.cancel.store(true);
            job.wait();  // within one block of input
            stopped = true;
            return {};
        }
        host.ProcessEvents();
        host.Progress(phase, squeeze.done.load(), total.load());
    }
    return job.get();
}

Body Compress(const Streams& streams, int level, int threads) {
    return Compress(streams, level, threads, nullptr);
}

Body Compress(const Streams& streams, int level, int threads, CompressControl* control) {
    Body body;
    // The runs and their bytes are compressed beside the steps and the new
    // bytes.
    auto second = [&] {
        body.runs = CompressStream(streams.runs, level, control);
        body.bytes = CompressStream(streams.bytes, level, control);
    };
    std::future<void> other;
    if (threads > 1) {
        try {
            other = std::async(std::launch::async, second);
        } catch (const std::system_error&) {
            // No thread to be had: one after the other.
        }
    }
    try {
        body.ctrl = CompressStream(streams.ctrl, level, control);
        body.extra = CompressStream(streams.extra, level, control);
    } catch (...) {
        if (control) control->cancel.store(true);
        if (other.valid()) other.wait();
        throw;
    }
    if (other.valid())
        other.get();
    else
        second();
    Preamble& p = body.preamble;
    p.addlen = streams.addlen;
    p.ctrlsize = static_cast<std::int64_t>(body.ctrl.size());
    p.ctrllen = static_cast<std::int64_t>(streams.ctrl.size());
    p.runssize = static_cast<std::int64_t>(body.runs.size());
    p.runslen = static_cast<std::int64_t>(streams.runs.size());
    p.bytessize = static_cast<std::int64_t>(body.bytes.size());
    p.byteslen = static_cast<std::int64_t>(streams.bytes.size());
    p.extrasize = static_cast<std::int64_t>(body.extra.size());
    p.extralen = static_cast<std::int64_t>(streams.extra.size());
    return body;
}

RebuildOutcome Rebuild(Host& host, File& patch, const THeaderRec& header, const Preamble& pre,
                       File& original, std::int64_t originalsize, const Sink& sink) {
    if (originalsize != header.oldsize) {
        RebuildOutcome outcome;
        outcome.failure = "Failed reading from original file. ***";
        return outcome;
    }
    const int fd = original.fd();
    const Source source = [fd](void* buf, std::size_t n, std::int64_t offset, int& err) {
        return ReadAt(fd, buf, n, offset, err);
    };
    Walker walker(patch.fd(), kStreamsOffset, header.oldsize, header.newsize, pre);
    return walker.Run(&host, &source, &sink, nullptr);
}

bool SummarizeBody(File& patch, const THeaderRec& header, const Preamble& pre,
                   BodySummary& summary, const std::function<bool()>& stop) {
    return SummarizeBodyAt(patch.fd(), kStreamsOffset, header.oldsize, header.newsize, pre,
                           summary, stop);
}

RebuildOutcome RebuildBody(Host* host, int patchfd, std::int64_t streams, std::int64_t oldsize,
                           std::int64_t newsize, const Preamble& pre, const Source& original,
                           const Sink& sink) {
    Walker walker(patchfd, streams, oldsize, newsize, pre);
    return walker.Run(host, &original, &sink, nullptr);
}

bool SummarizeBodyAt(int patchfd, std::int64_t streams, std::int64_t oldsize,
                     std::int64_t newsize, const Preamble& pre, BodySummary& summary,
                     const std::function<bool()>& stop) {
    summary = BodySummary{};
    Walker walker(patchfd, streams, oldsize, newsize, pre);
    const RebuildOutcome outcome = walker.Run(nullptr, nullptr, nullptr, &summary, stop);
    summary.stopped = outcome.stopped;
    if (outcome.stopped) return false;
    summary.failure = outcome.failure;
    if (summary.failure.size() > 4 && summary.failure.ends_with(" ***"))
        summary.failure.resize(summary.failure.size() - 4);
    return summary.failure.empty();
}

}  // namespace vfp::format2
