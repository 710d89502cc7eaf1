#include "format2.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include <zstd.h>

#include "file.h"
#include "host.h"
#include "patchutil.h"

namespace vfp::format2 {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t kBlock = 1 << 20;       // output and original reads
constexpr std::size_t kInBlock = 128 << 10;   // compressed input per read
constexpr std::size_t kCtrlBlock = 16 << 10;  // decompressed steps buffered

void PutLE(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::uint64_t GetLE(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

void PutVarint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

std::uint64_t ZigZag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t UnZigZag(std::uint64_t u) {
    return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
}

// Reads exactly n bytes at offset with pread, so that the patch's and the
// original's own positions are never disturbed. False on a short read.
bool ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset, int& err) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (got == 0) {
            err = 0;
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// One compressed stream of the patch, decompressed on demand: never more
// than its stated length, never with a window above the reader's limit.
class StreamReader {
public:
    StreamReader(int fd, std::int64_t offset, std::int64_t size, std::int64_t len, const char* name)
        : fd_(fd), next_(offset), left_(size), len_(len), name_(name),
          dctx_(ZSTD_createDCtx()), in_(new char[kInBlock]) {
        if (!dctx_) throw std::bad_alloc();
        ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, kWindowLogMax);
    }
    ~StreamReader() { ZSTD_freeDCtx(dctx_); }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    std::int64_t Unread() const { return len_ - produced_; }
    const std::string& Failure() const { return failure_; }
    int Error() const { return err_; }

    // Exactly n bytes into dst; n must not exceed Unread().
    bool Read(void* dst, std::size_t n) {
        if (static_cast<std::int64_t>(n) > Unread()) return Fail("is longer than its stated size");
        ZSTD_outBuffer out{dst, n, 0};
        while (out.pos < out.size) {
            if (in.pos == in.size && left_ > 0 && !Fill()) return false;
            const std::size_t outbefore = out.pos, inbefore = in.pos;
            const std::size_t r = ZSTD_decompressStream(dctx_, &out, &in);
            if (ZSTD_isError(r))
                return Fail("cannot be decompressed (" + std::string(ZSTD_getErrorName(r)) + ")");
            if (out.pos == outbefore && in.pos == inbefore) return Fail("ends early");
        }
        produced_ += static_cast<std::int64_t>(n);
        return true;
    }

    // A step's number: an unsigned LEB128 of at most 10 bytes.
    bool ReadVarint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (bufpos_ == buflen_) {
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::int64_t>(Unread(), kCtrlBlock));
                if (want == 0) return Fail("ends inside a step");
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
    // Every byte delivered, none left in the step buffer.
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
        in = ZSTD_inBuffer{in_.get(), want, 0};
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
    ZSTD_DCtx* dctx_;
    std::unique_ptr<char[]> in_;
    ZSTD_inBuffer in{nullptr, 0, 0};
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t bufpos_ = 0, buflen_ = 0;
    std::string failure_;
    int err_ = 0;
};

// The walk over the steps shared by the rebuild and the summary: with an
// original and a sink it rebuilds, without them it only counts.
class Walker {
public:
    Walker(File& patch, const THeaderRec& header, const Preamble& pre)
        : header_(header),
          ctrl_(patch.fd(), kStreamsOffset, pre.ctrlsize, pre.ctrllen, "steps"),
          diff_(patch.fd(), kStreamsOffset + pre.ctrlsize, pre.diffsize, pre.difflen,
                "differences"),
          extra_(patch.fd(), kStreamsOffset + pre.ctrlsize + pre.diffsize, pre.extrasize,
                 pre.extralen, "new bytes"),
          buf_(new std::uint8_t[kBlock]) {}

    RebuildOutcome Run(Host* host, File* original, const Sink* sink, BodySummary* summary) {
        RebuildOutcome outcome;
        const std::int64_t newsize = header_.newsize, oldsize = header_.oldsize;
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
        while (written < newsize) {
            if (host) {
                if (throttle.Due(written)) host->Progress("Writing new file", written, newsize);
                if (host->StopRequested()) {
                    outcome.stopped = true;
                    return outcome;
                }
            }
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
            for (std::int64_t done = 0; done < add;) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::int64_t>(add - done, kBlock));
                if (!diff_.Read(buf_.get(), n)) return streamfailed(diff_);
                if (original) {
                    int err = 0;
                    if (!ReadAt(original->fd(), old.get(), n, oldpos + done, err)) {
                        outcome.failure =
                            WithReason("Failed reading from original file.", err) + " ***";
                        return outcome;
                    }
                    for (std::size_t i = 0; i < n; ++i)
                        buf_[i] = static_cast<std::uint8_t>(buf_[i] + old[i]);
                }
                if (summary)
                    summary->changedbytes += n - static_cast<std::size_t>(
                                                     std::count(buf_.get(), buf_.get() + n, 0));
                if (!Deliver(sink, n, outcome)) return outcome;
                done += static_cast<std::int64_t>(n);
            }
            oldpos += add;
            for (std::int64_t done = 0; done < extra;) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::int64_t>(extra - done, kBlock));
                if (!extra_.Read(buf_.get(), n)) return streamfailed(extra_);
                if (!Deliver(sink, n, outcome)) return outcome;
                done += static_cast<std::int64_t>(n);
            }
            written += add + extra;
        }
        if (!ctrl_.Drained() || diff_.Unread() != 0 || extra_.Unread() != 0)
            return damaged("data is left over after the last step");
        if (host) host->Progress("Writing new file", written, newsize);
        return outcome;
    }

private:
    bool Deliver(const Sink* sink, std::size_t n, RebuildOutcome& outcome) {
        if (!sink || (*sink)(reinterpret_cast<const char*>(buf_.get()), n)) return true;
        outcome.sinkfailed = true;
        outcome.failure = "Failed writing to new file ***";
        return false;
    }

    const THeaderRec& header_;
    StreamReader ctrl_, diff_, extra_;
    std::unique_ptr<std::uint8_t[]> buf_;
};

std::string CompressOne(const std::string& in, int level, int workers) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    if (!cctx) throw std::bad_alloc();
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> guard(cctx, ZSTD_freeCCtx);
    // The window need not exceed the stream, and must not exceed what
    // readers accept.
    int windowlog = 10;
    while (windowlog < kWindowLogMax && (std::size_t{1} << windowlog) < in.size()) ++windowlog;
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowlog);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0);
    if (workers > 0) ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, workers);
    std::string out(ZSTD_compressBound(in.size()), '\0');
    const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), in.data(), in.size());
    if (ZSTD_isError(n))
        throw std::runtime_error(std::string("Compression failed: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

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
    for (std::int64_t v : {ctrlsize, ctrllen, diffsize, difflen, extrasize, extralen})
        PutLE(out, static_cast<std::uint64_t>(v), 8);
    return out;
}

Preamble Preamble::Decode(const std::uint8_t* p) {
    Preamble pre;
    pre.version = static_cast<std::uint32_t>(GetLE(p, 4));
    pre.flags = static_cast<std::uint32_t>(GetLE(p + 4, 4));
    std::int64_t* fields[] = {&pre.ctrlsize,  &pre.ctrllen,   &pre.diffsize,
                              &pre.difflen,   &pre.extrasize, &pre.extralen};
    for (int i = 0; i < 6; ++i) *fields[i] = static_cast<std::int64_t>(GetLE(p + 8 + 8 * i, 8));
    return pre;
}

std::string CheckPreamble(const Preamble& pre, const THeaderRec& h, std::int64_t patchsize) {
    if (pre.version != kVersion)
        return "Patch format version " + std::to_string(pre.version) +
               " is not supported by this program.";
    if (pre.flags != 0) return "The patch uses features this program does not know.";
    if (h.oldsize < 0 || h.newsize < 0) return "The patch states a negative file size.";
    for (std::int64_t v : {pre.ctrlsize, pre.ctrllen, pre.diffsize, pre.difflen, pre.extrasize,
                           pre.extralen})
        if (v < 0) return "The patch states a negative stream size.";
    // Compared without overflow: each is at most the file's size.
    std::int64_t room = patchsize - kStreamsOffset;
    for (std::int64_t v : {pre.ctrlsize, pre.diffsize, pre.extrasize}) {
        if (v > room) return "The patch's streams do not fit in the file.";
        room -= v;
    }
    if (room != 0) return "The patch's streams do not fill the file.";
    if (pre.difflen > h.newsize || pre.extralen != h.newsize - pre.difflen)
        return "The patch's streams do not make the new file's size.";
    if (pre.ctrllen > kMaxStepBytes * std::min(h.newsize, kMax / kMaxStepBytes))
        return "The patch states more steps than the new file can take.";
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
    std::size_t add = 0, extra = 0;
    for (const Step& st : steps) {
        add += static_cast<std::size_t>(st.addlen);
        extra += static_cast<std::size_t>(st.extralen);
    }
    s.diff.resize(add);
    s.extra.reserve(extra);
    std::size_t d = 0;
    std::int64_t oldpos = 0;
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
    for (const Step& st : merged) {
        const std::int64_t seek = st.addlen > 0 ? st.oldpos - oldpos : 0;
        PutVarint(s.ctrl, ZigZag(seek));
        PutVarint(s.ctrl, static_cast<std::uint64_t>(st.addlen));
        PutVarint(s.ctrl, static_cast<std::uint64_t>(st.extralen));
        const std::uint8_t* n = newer + st.newpos;
        const std::uint8_t* o = older + st.oldpos;
        for (std::int64_t i = 0; i < st.addlen; ++i)
            s.diff[d++] = static_cast<char>(static_cast<std::uint8_t>(n[i] - o[i]));
        s.extra.append(reinterpret_cast<const char*>(n + st.addlen),
                       static_cast<std::size_t>(st.extralen));
        if (st.addlen > 0) oldpos = st.oldpos + st.addlen;
    }
    return s;
}

Body Compress(const Streams& streams, int level, int workers) {
    Body body;
    // The differences are the longest stream: compressed beside the others.
    std::future<std::string> diff;
    try {
        diff = std::async(std::launch::async, [&] { return CompressOne(streams.diff, level, 0); });
    } catch (const std::system_error&) {
        diff = std::async(std::launch::deferred,
                          [&] { return CompressOne(streams.diff, level, workers); });
    }
    body.ctrl = CompressOne(streams.ctrl, level, 0);
    body.extra = CompressOne(streams.extra, level, 0);
    body.diff = diff.get();
    Preamble& p = body.preamble;
    p.ctrlsize = static_cast<std::int64_t>(body.ctrl.size());
    p.ctrllen = static_cast<std::int64_t>(streams.ctrl.size());
    p.diffsize = static_cast<std::int64_t>(body.diff.size());
    p.difflen = static_cast<std::int64_t>(streams.diff.size());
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
    Walker walker(patch, header, pre);
    return walker.Run(&host, &original, &sink, nullptr);
}

bool SummarizeBody(File& patch, const THeaderRec& header, const Preamble& pre,
                   BodySummary& summary) {
    summary = BodySummary{};
    Walker walker(patch, header, pre);
    const RebuildOutcome outcome = walker.Run(nullptr, nullptr, nullptr, &summary);
    summary.failure = outcome.failure;
    if (summary.failure.size() > 4 && summary.failure.ends_with(" ***"))
        summary.failure.resize(summary.failure.size() - 4);
    return summary.failure.empty();
}

}  // namespace vfp::format2
