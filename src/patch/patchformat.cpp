/*
 * Turns the patch file's fixed-size header and nine-byte difference records into little-endian
 * bytes and back, and moves them through files. PatchWriter and PatchReader each put a buffer of
 * at least one record in front of a File. The reader keeps a logical position apart from the
 * file's own, so Remaining bounds every length it serves. ScanPatch ties the reader, the patch
 * digest and the record checks together to fill a PatchSummary, and stops at the first damaged
 * record.
 */
#include "patchformat.h"

#include <algorithm>
#include <cstring>

#include "digest.h"
#include "host.h"

namespace vfp {

namespace {

// Writes the least significant byte first through the unsigned form of T, so a negative value
// keeps its two's-complement bytes: PutLE<int32_t>(p, -1) gives ff ff ff ff.
template <typename T>
void PutLE(std::uint8_t* p, T value) {
    auto u = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// Assembles the value in unsigned arithmetic so no shift touches a sign bit; the final cast brings
// negatives back, so ff ff ff ff read as int32 is -1.
template <typename T>
T GetLE(const std::uint8_t* p) {
    std::make_unsigned_t<T> u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        u |= static_cast<std::make_unsigned_t<T>>(p[i]) << (8 * i);
    return static_cast<T>(u);
}

// Copies all N bytes of chars, not only the first length bytes, so bytes past the content
// round-trip unchanged.
template <std::size_t N>
void PutString(std::uint8_t* p, const TShortString<N>& s) {
    p[0] = s.length;
    std::memcpy(p + 1, s.chars.data(), N);
}

template <std::size_t N>
void GetString(const std::uint8_t* p, TShortString<N>& s) {
    s.length = p[0];
    std::memcpy(s.chars.data(), p + 1, N);
}

}  // namespace

THeaderRec::Bytes THeaderRec::Encode() const {
    namespace o = headeroffset;
    Bytes b{};
    PutString(b.data() + o::signature, signature);
    PutString(b.data() + o::patchhash, patchhash);
    PutString(b.data() + o::version, version);
    PutString(b.data() + o::oldhash, oldhash);
    PutString(b.data() + o::newhash, newhash);
    PutLE(b.data() + o::patchsize, patchsize);
    PutLE(b.data() + o::oldsize, oldsize);
    PutLE(b.data() + o::newsize, newsize);
    PutLE(b.data() + o::reserved, reserved);
    return b;
}

// Reads kSize bytes from b with no length check; callers first read a whole header into a buffer,
// as ReadHeader and ComputePatchDigest do.
THeaderRec THeaderRec::Decode(const std::uint8_t* b) {
    namespace o = headeroffset;
    THeaderRec h;
    GetString(b + o::signature, h.signature);
    GetString(b + o::patchhash, h.patchhash);
    GetString(b + o::version, h.version);
    GetString(b + o::oldhash, h.oldhash);
    GetString(b + o::newhash, h.newhash);
    h.patchsize = GetLE<std::int64_t>(b + o::patchsize);
    h.oldsize = GetLE<std::int64_t>(b + o::oldsize);
    h.newsize = GetLE<std::int64_t>(b + o::newsize);
    h.reserved = GetLE<std::int32_t>(b + o::reserved);
    return h;
}

THeaderRec THeaderRec::Fresh() {
    THeaderRec h;
    h.signature.assign("VLT");
    h.version.assign("1.32");
    return h;
}

bool THeaderRec::SignatureOk() const {
    return signature.length == 3 && signature.chars[0] == 'V' && signature.chars[1] == 'L' &&
           signature.chars[2] == 'T';
}

// Layout is kind at byte 0, oldindex at 1 to 4, runlen at 5 to 8, with no padding, so an insert at
// the start with oldindex -1 stores 02 ff ff ff ff.
TDiffRec::Bytes TDiffRec::Encode() const {
    Bytes b{};
    b[0] = reckind;
    PutLE(b.data() + 1, oldindex);
    PutLE(b.data() + 5, runlen);
    return b;
}

TDiffRec TDiffRec::Decode(const std::uint8_t* b) {
    TDiffRec r;
    r.reckind = b[0];
    r.oldindex = GetLE<std::int32_t>(b + 1);
    r.runlen = GetLE<std::int32_t>(b + 5);
    return r;
}

bool writeheaderrec(File& f, const THeaderRec& header) {
    auto bytes = header.Encode();
    return f.WriteAll(bytes.data(), bytes.size());
}

bool writediffrec(File& f, const TDiffRec& rec) {
    auto bytes = rec.Encode();
    return f.WriteAll(bytes.data(), bytes.size());
}

// Raising the capacity to at least one record keeps cap_ above zero, which Put divides by.
PatchWriter::PatchWriter(File& f, std::size_t buffer)
    : file_(f), buf_(new std::uint8_t[std::max<std::size_t>(buffer, TDiffRec::kSize)]),
      cap_(std::max<std::size_t>(buffer, TDiffRec::kSize)) {}

bool PatchWriter::WriteRecord(const TDiffRec& rec) {
    const auto bytes = rec.Encode();
    return Put(bytes.data(), bytes.size());
}

bool PatchWriter::WriteData(const void* data, std::size_t n) { return Put(data, n); }

// Example with cap_ 4096, len_ 4000 and n 10000: 96 bytes fill the buffer, which is flushed, then
// 8192 bytes go straight to the file and 1712 stay buffered.
bool PatchWriter::Put(const void* data, std::size_t n) {
    if (failed_) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (len_ + n <= cap_) {
        if (n > 0) std::memcpy(buf_.get() + len_, p, n);
        len_ += n;
        return true;
    }
    // Top the buffer up, so that every write but the last is a whole block.
    const std::size_t room = cap_ - len_;
    std::memcpy(buf_.get() + len_, p, room);
    len_ = cap_;
    p += room;
    n -= room;
    // Flush has already latched failed_ and error_ when it returns false.
    if (!Flush()) return false;
    if (n >= cap_) {
        // Only whole multiples of cap_ bypass the buffer, so the remainder fits in the now empty
        // buffer.
        const std::size_t direct = n - n % cap_;
        if (!file_.WriteAll(p, direct)) {
            error_ = file_.Error();
            failed_ = true;
            return false;
        }
        p += direct;
        n -= direct;
    }
    if (n > 0) std::memcpy(buf_.get(), p, n);
    len_ = n;
    return true;
}

// On failure len_ is left as it was and failed_ makes every later call return false.
bool PatchWriter::Flush() {
    if (failed_) return false;
    if (len_ > 0 && !file_.WriteAll(buf_.get(), len_)) {
        error_ = file_.Error();
        failed_ = true;
        return false;
    }
    len_ = 0;
    return true;
}

THeaderRec DigestHeader(const THeaderRec& stored) {
    THeaderRec h = stored;
    h.patchsize = static_cast<std::int64_t>(stored.reserved);
    h.patchhash.blank();
    return h;
}

// Clearing the digest first means every early return leaves it empty.
bool ComputePatchDigest(File& f, THeaderRec& stored, std::string& digest, std::size_t block,
                        Host* host) {
    digest.clear();
    THeaderRec::Bytes raw{};
    // Seeks itself rather than relying on the caller's position; afterwards DigestStream carries
    // on from just past the header.
    if (!f.Seek(0) || !f.ReadExact(raw.data(), raw.size())) return false;
    stored = THeaderRec::Decode(raw.data());
    Md5 md5;
    auto modified = DigestHeader(stored).Encode();
    md5.Update(modified.data(), modified.size());
    if (!DigestStream(f, md5, block, host, "Checking patch file", f.Size())) return false;
    digest = md5.Final();
    return true;
}

// With fewer than nine bytes of room, ReadRecord's loop could never gather a whole record.
PatchReader::PatchReader(std::size_t buffer)
    : buf_(new std::uint8_t[std::max<std::size_t>(buffer, TDiffRec::kSize)]),
      cap_(std::max<std::size_t>(buffer, TDiffRec::kSize)) {}

bool PatchReader::Open(const std::string& path, File::Mode mode) {
    // Close resets the buffer and positions left from a file opened earlier.
    Close();
    if (!file_.Open(path, mode)) return false;
    size_ = file_.Size();
    // A negative size cannot bound Remaining, so the open is undone.
    if (size_ < 0) {
        file_.Close();
        size_ = 0;
        return false;
    }
    file_.AdviseSequential();
    return true;
}

void PatchReader::Close() {
    file_.Close();
    size_ = pos_ = 0;
    bufpos_ = buflen_ = 0;
}

bool PatchReader::ReadHeader(THeaderRec& header) {
    THeaderRec::Bytes raw{};
    // The header is read straight from the file, so buffered bytes would no longer match the
    // file's position and are dropped.
    bufpos_ = buflen_ = 0;
    if (!file_.Seek(0) || !file_.ReadExact(raw.data(), raw.size())) return false;
    pos_ = static_cast<std::int64_t>(raw.size());
    header = THeaderRec::Decode(raw.data());
    return true;
}

bool PatchReader::SeekRecords() {
    bufpos_ = buflen_ = 0;
    // The buffer is emptied because the seek invalidates what it holds.
    pos_ = static_cast<std::int64_t>(THeaderRec::kSize);
    return file_.Seek(pos_);
}

// Moves what is left of the buffer to its front and reads behind it.
bool PatchReader::Fill() {
    // Example with cap_ 4096, bufpos_ 4090 and buflen_ 4096: six unread bytes move to the front
    // and up to 4090 more are read behind them.
    std::size_t left = buflen_ - bufpos_;
    if (left > 0 && bufpos_ > 0) std::memmove(buf_.get(), buf_.get() + bufpos_, left);
    bufpos_ = 0;
    buflen_ = left;
    std::int64_t got = file_.Read(buf_.get() + buflen_, cap_ - buflen_);
    // A read of zero, the end of the file, and a failed read both end the fill.
    if (got <= 0) return false;
    buflen_ += static_cast<std::size_t>(got);
    return true;
}

bool PatchReader::ReadRecord(TDiffRec& rec) {
    // Checking Remaining first lets a partial trailing record fail without touching the file; the
    // loop follows because one Read may return fewer bytes than asked.
    if (Remaining() < static_cast<std::int64_t>(TDiffRec::kSize)) return false;
    while (buflen_ - bufpos_ < TDiffRec::kSize)
        if (!Fill()) return false;
    rec = TDiffRec::Decode(buf_.get() + bufpos_);
    bufpos_ += TDiffRec::kSize;
    pos_ += TDiffRec::kSize;
    return true;
}

bool PatchReader::ReadData(std::int64_t n,
                           const std::function<bool(const std::uint8_t*, std::size_t)>& sink) {
    if (n < 0 || n > Remaining()) return false;
    while (n > 0) {
        if (bufpos_ == buflen_ && !Fill()) return false;
        std::size_t take = std::min<std::size_t>(buflen_ - bufpos_, static_cast<std::uint64_t>(n));
        const std::uint8_t* p = buf_.get() + bufpos_;
        // Positions advance before sink runs, so a sink that returns false still leaves the reader
        // past those bytes; p stays valid only until the next Fill.
        bufpos_ += take;
        pos_ += static_cast<std::int64_t>(take);
        n -= static_cast<std::int64_t>(take);
        if (!sink(p, take)) return false;
    }
    return true;
}

bool PatchReader::SkipData(std::int64_t n) {
    if (n < 0 || n > Remaining()) return false;
    std::int64_t inbuf = static_cast<std::int64_t>(buflen_ - bufpos_);
    if (n <= inbuf) {
        bufpos_ += static_cast<std::size_t>(n);
        pos_ += n;
        return true;
    }
    // Bytes still in the buffer are counted in n like the rest; the buffer is emptied and the file
    // seeks to the new logical position.
    pos_ += n;
    bufpos_ = buflen_ = 0;
    return file_.Seek(pos_);
}

namespace {

// Only a stop to ask about: the digest's host while a patch is described.
class StopOnlyHost : public Host {
public:
    // Keeps only a reference to stop, so the host must not outlive that function; in ScanPatch
    // both live for the whole call.
    explicit StopOnlyHost(const std::function<bool()>& stop) : stop_(stop) {}
    void Log(std::string_view) override {}
    void ClearLog() override {}
    void ShowMessage(std::string_view, std::string_view) override {}
    bool Verify(std::string_view, std::string_view) override { return false; }
    // An empty stop never asks to stop.
    bool StopRequested() override { return stop_ && stop_(); }

private:
    const std::function<bool()>& stop_;
};

}  // namespace

// Returns true for any file that opens, describing every flaw in s instead; the early true returns
// leave the later fields at their reset values.
bool ScanPatch(const std::string& path, PatchSummary& s,
               const std::function<void(const TDiffRec&)>& onrecord,
               const std::function<bool()>& stop) {
    StopOnlyHost host(stop);
    s = PatchSummary{};
    PatchReader reader;
    if (!reader.Open(path)) return false;
    s.filesize = reader.Size();
    if (!reader.ReadHeader(s.header)) return true;
    s.headercomplete = true;
    s.signatureok = s.header.SignatureOk();
    s.patchsizeok = s.header.patchsize == 0 || s.header.patchsize == s.filesize;
    s.digestrecorded = !s.header.patchhash.empty();
    if (s.digestrecorded) {
        THeaderRec stored;
        // The result is ignored: a failed digest leaves computeddigest empty, which the next line
        // counts as a mismatch. The digest moves the file position, so SeekRecords must follow.
        ComputePatchDigest(reader.file(), stored, s.computeddigest, kDigestBlock, &host);
        s.digestok = !s.computeddigest.empty() && s.computeddigest == s.header.patchhash.str();
    }
    if (!reader.SeekRecords()) return true;
    TDiffRec rec;
    // stop is asked before each record, and s.stopped keeps its last answer.
    while (!(s.stopped = host.StopRequested()) && reader.ReadRecord(rec)) {
        ++s.records;
        if (onrecord) onrecord(rec);
        // An unknown kind is taken to carry no data, so the next record is read right after its
        // nine bytes.
        if (!rec.KnownKind()) {
            ++s.unknownkinds;
            continue;
        }
        if (!rec.FieldsValid()) {
            s.damaged = true;
            return true;
        }
        // Example: a replace of runlen 5 adds 5 to both counts, an insert of 5 only to newbytes.
        if (rec.reckind != rkInsert) s.oldbytes += rec.runlen;
        if (rec.reckind != rkDelete) s.newbytes += rec.runlen;
        if (rec.CarriesData()) {
            if (!reader.SkipData(rec.runlen)) {
                s.damaged = true;
                return true;
            }
            s.databytes += rec.runlen;
        }
    }
    // After a stop this counts every unread byte, not only a partial record.
    s.trailingbytes = reader.Remaining();
    return true;
}

}  // namespace vfp
