// The patch file: a 194-byte header and a list of 9-byte difference
// records, some followed by data. docs/FORMAT.md has the tables.
//
// Records are (de)serialised field by field in little-endian order, so the
// bytes on disk never depend on the compiler's struct layout or on the
// host's byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "file.h"

namespace vfp {

class Host;

// A length byte followed by N bytes, of which the first `length` are the
// content. Bytes after the content are kept as read: the patch digest
// covers them, so a header read and written back must stay byte-exact.
template <std::size_t N>
struct TShortString {
    static constexpr std::size_t kCapacity = N;
    static constexpr std::size_t kSize = N + 1;
    std::uint8_t length = 0;
    std::array<std::uint8_t, N> chars{};

    // The content; a length byte above the capacity is clamped to it.
    std::string_view str() const {
        return {reinterpret_cast<const char*>(chars.data()), length > N ? N : length};
    }
    // Content cut to the capacity, the rest zeroed.
    void assign(std::string_view s) {
        chars.fill(0);
        length = static_cast<std::uint8_t>(s.size() > N ? N : s.size());
        for (std::size_t i = 0; i < length; ++i) chars[i] = static_cast<std::uint8_t>(s[i]);
    }
    // Length 0 and every byte zero.
    void blank() { assign({}); }
    bool empty() const { return length == 0; }
};

enum TRecKind : std::uint8_t { rkCopy = 0, rkInsert = 1, rkDelete = 2, rkReplace = 3 };

struct THeaderRec {
    static constexpr std::size_t kSize = 194;
    TShortString<3> signature;   // 03 "VLT"
    TShortString<50> patchhash;  // digest of the patch file, empty = none recorded
    TShortString<8> version;     // "1.32", never compared
    TShortString<50> oldhash;    // digest of the original file
    TShortString<50> newhash;    // digest of the new file
    std::int64_t patchsize = 0;  // size of the patch file, 0 = not recorded
    std::int64_t oldsize = 0;
    std::int64_t newsize = 0;
    std::int32_t reserved = 0;

    using Bytes = std::array<std::uint8_t, kSize>;
    Bytes Encode() const;
    static THeaderRec Decode(const std::uint8_t* bytes);

    // A fresh header as the writer starts it: signature and version set,
    // everything else zero.
    static THeaderRec Fresh();
    bool SignatureOk() const;
};

struct TDiffRec {
    static constexpr std::size_t kSize = 9;
    std::uint8_t reckind = 0;    // TRecKind; other values are skipped by readers
    std::int32_t oldindex = 0;   // first original byte of the run (insert: the byte before, -1 at start)
    std::int32_t runlen = 0;     // bytes in the run

    using Bytes = std::array<std::uint8_t, kSize>;
    Bytes Encode() const;
    static TDiffRec Decode(const std::uint8_t* bytes);

    bool CarriesData() const { return reckind == rkInsert || reckind == rkReplace; }
    bool KnownKind() const { return reckind <= rkReplace; }
    // Sign checks for a record of a known kind: runlen is never negative,
    // oldindex is a byte of the original, or -1 for an insert at the very
    // start. No writer produces anything else, so a reader treats any other
    // value as damage and stops.
    bool FieldsValid() const {
        return runlen >= 0 && (oldindex >= 0 || (reckind == rkInsert && oldindex == -1));
    }
};

// Field offsets inside the header, for tests and the format document.
namespace headeroffset {
inline constexpr std::size_t signature = 0, patchhash = 4, version = 55, oldhash = 64,
                             newhash = 115, patchsize = 166, oldsize = 174, newsize = 182,
                             reserved = 190;
}

// True when all 194 / 9 bytes were written at the current position.
bool writeheaderrec(File& f, const THeaderRec& header);
bool writediffrec(File& f, const TDiffRec& rec);

// Writes records and their data at the file's current position through a
// buffer, so that a patch of a million small records costs a few hundred
// system calls rather than two million. Data runs longer than the buffer go
// to the file directly once what is buffered is out. A failed write is
// final: every later call returns false, and error() names the reason.
// Whatever is still buffered when the writer goes is lost; Flush first.
class PatchWriter {
public:
    explicit PatchWriter(File& f, std::size_t buffer = kIoBlock);
    bool WriteRecord(const TDiffRec& rec);
    bool WriteData(const void* data, std::size_t n);
    bool Flush();
    int error() const { return error_; }

private:
    bool Put(const void* data, std::size_t n);

    File& file_;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
    int error_ = 0;
    bool failed_ = false;
};

// The header as it takes part in the patch's own digest: patchsize replaced
// by reserved widened with its sign, patchhash blanked.
THeaderRec DigestHeader(const THeaderRec& stored);

// The patch's own digest, streamed: the header at offset 0 is read into
// `stored` (as it is in the file), then MD5 runs over DigestHeader(stored)
// and every byte after offset 194 in blocks of `block` bytes. The file's
// position is left undefined. False, with digest empty, when the file is
// shorter than a header or cannot be read.
bool ComputePatchDigest(File& f, THeaderRec& stored, std::string& digest,
                        std::size_t block = kIoBlock, Host* host = nullptr);

// Reads a patch front to back: header, then records and their data through
// a bounded buffer, so neither tiny records nor huge runs cost a system
// call or an allocation each. Every length it hands out is checked against
// the bytes that remain.
class PatchReader {
public:
    explicit PatchReader(std::size_t buffer = kIoBlock);

    // Opens the patch (ReadWrite where the caller insists on write access)
    // and takes its size.
    bool Open(const std::string& path, File::Mode mode = File::Mode::Read);
    void Close();
    bool IsOpen() const { return file_.IsOpen(); }
    std::int64_t Size() const { return size_; }
    File& file() { return file_; }

    // The header at offset 0; false unless all 194 bytes arrived.
    bool ReadHeader(THeaderRec& header);
    // Positions the reader at the first record.
    bool SeekRecords();
    std::int64_t Position() const { return pos_; }
    std::int64_t Remaining() const { return size_ - pos_; }

    // The next record; false at the end of the file or when fewer than 9
    // bytes remain (a partial trailing record is ignored) or on a read error.
    bool ReadRecord(TDiffRec& rec);
    // Hands the next n data bytes to sink in pieces of at most the buffer's
    // size. False, without reading anything, when fewer than n remain;
    // false also when sink returns false or a read fails.
    bool ReadData(std::int64_t n, const std::function<bool(const std::uint8_t*, std::size_t)>& sink);
    // Skips n data bytes; false when fewer remain.
    bool SkipData(std::int64_t n);

private:
    bool Fill();

    File file_;
    std::int64_t size_ = 0;
    std::int64_t pos_ = 0;        // logical position in the file
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t cap_;
    std::size_t bufpos_ = 0;      // next unread byte in buf_
    std::size_t buflen_ = 0;      // valid bytes in buf_
};

// What a patch holds, for a reader that describes rather than applies it.
struct PatchSummary {
    std::int64_t filesize = 0;
    bool headercomplete = false;
    bool signatureok = false;
    THeaderRec header;
    bool patchsizeok = false;           // patchsize 0 or equal to filesize
    bool digestrecorded = false;        // patchhash not empty
    bool digestok = false;              // computed equals recorded
    std::string computeddigest;         // empty when not computed
    std::int64_t records = 0;           // complete records read
    std::int64_t unknownkinds = 0;      // records skipped for their kind
    std::int64_t databytes = 0;         // data bytes skipped over
    std::int64_t oldbytes = 0;          // runlen of copy, delete and replace
    std::int64_t newbytes = 0;          // runlen of copy, insert and replace
    std::int64_t trailingbytes = 0;     // bytes of a partial last record
    bool damaged = false;               // a record with negative fields or data past the end
    bool stopped = false;               // stop said so before the end
};

// Reads the whole patch without applying it. onrecord (may be empty) sees
// every complete record in order. stop (may be empty) is looked at per
// block of the digest and per record. False when the file cannot be opened.
bool ScanPatch(const std::string& path, PatchSummary& summary,
               const std::function<void(const TDiffRec&)>& onrecord = {},
               const std::function<bool()>& stop = {});

}  // namespace vfp
