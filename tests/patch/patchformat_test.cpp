/*
 * Checks the patch file format from end to end: the real writer's bytes for small edits, the
 * header and record encoders, the streamed patch digest, and the buffered reader, writer and
 * scanner at several buffer sizes. CreatePatch runs createpatchfile with format 1 and returns the
 * file's bytes, which the worked example and the parameterised cases compare against sequences
 * built by hand. The fixture's BuildPatch supplies crafted patches, some deliberately malformed,
 * for the reader and scanner tests. Every test that touches files makes its own TempDir, so no
 * file carries over between tests.
 */
#include <gtest/gtest.h>

#include "createpatch.h"
#include "file.h"
#include "patch_fixture.h"
#include "patchformat.h"

namespace vfp::test {
namespace {

// Dumps a slice as hex so that a failed comparison shows which bytes of a field differ.
std::string Field(const std::string& bytes, std::size_t offset, std::size_t size) {
    return Dump(bytes.substr(offset, size));
}

std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

// Creates a patch for orig -> result with the real writer and returns its bytes.
std::string CreatePatch(const TempDir& dir, const std::string& orig, const std::string& result) {
    // Uses a host of its own rather than the fixture's, and expects exactly one message, the
    // success title, so any extra warning or failure message from the writer fails the calling
    // test.
    RecordingHost host;
    std::string o = dir.Write("orig", orig), n = dir.Write("new", result);
    std::string p = dir.File("out.patch");
    createpatchfile(host, o, n, p, Format1());
    EXPECT_EQ(host.messages.size(), 1u);
    if (!host.messages.empty()) {
        EXPECT_EQ(host.messages.back().title, "Patch file successfully generated and tested.");
    }
    return TempDir::Read(p);
}

// "ABCDEF" to "ABXDEFG" gives four records: copy 2 bytes from index 0, replace 1 byte at index 2
// with X, copy 3 bytes from index 3, then insert G. The file is 194 header bytes plus 9 + 10 + 9 +
// 10 record bytes, which makes 232.
TEST(PatchFormat, WorkedExampleIsByteExact) {
    TempDir dir;
    const std::string patch = CreatePatch(dir, "ABCDEF", "ABXDEFG");
    ASSERT_EQ(patch.size(), 232u);

    const std::string oldmd5 = FromHex("8827A41122A5028B9808C7BF84B9FCF6");  // MD5("ABCDEF")
    const std::string newmd5 = FromHex("E13524EE8AED03A2C28B5E75F7A013D8");  // MD5("ABXDEFG")
    // The whole file as it must be, patchhash still blank.
    std::string expected = std::string("\x03VLT", 4) + Zeros(51) + "\x04" "1.32" + Zeros(4) +
                           "\x10" + oldmd5 + Zeros(34) + "\x10" + newmd5 + Zeros(34) +
                           Zeros(8) + "\x06" + Zeros(7) + "\x07" + Zeros(7) + Zeros(4) +
                           std::string("\x00\x00\x00\x00\x00\x02\x00\x00\x00", 9) +
                           std::string("\x03\x02\x00\x00\x00\x01\x00\x00\x00X", 10) +
                           std::string("\x00\x03\x00\x00\x00\x03\x00\x00\x00", 9) +
                           std::string("\x01\x05\x00\x00\x00\x01\x00\x00\x00G", 10);
    // Computed before patchsize or patchhash is filled in, so the digest is taken over the file
    // with a blank patchhash and zero size fields, which is the image DigestHeader produces for
    // this header.
    ASSERT_EQ(expected.size(), 232u);
    const std::string patchmd5 = Md5Of(expected);

    EXPECT_EQ(Field(patch, 0, 4), "03 56 4C 54");
    // The stored patchhash field is a length byte of 16, the 16 digest bytes, then zero padding
    // out to 51 bytes.
    EXPECT_EQ(Field(patch, 4, 51), Dump("\x10" + patchmd5 + Zeros(34)));
    EXPECT_EQ(Field(patch, 55, 9), "04 31 2E 33 32 00 00 00 00");
    EXPECT_EQ(Field(patch, 64, 51), Dump("\x10" + oldmd5 + Zeros(34)));
    EXPECT_EQ(Field(patch, 115, 51), Dump("\x10" + newmd5 + Zeros(34)));
    EXPECT_EQ(Field(patch, 166, 8), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(Field(patch, 174, 8), "06 00 00 00 00 00 00 00");
    EXPECT_EQ(Field(patch, 182, 8), "07 00 00 00 00 00 00 00");
    EXPECT_EQ(Field(patch, 190, 4), "00 00 00 00");
    // Each record is a kind byte followed by oldindex and runlen as little-endian 32-bit values;
    // kinds that carry data are followed by runlen bytes.
    EXPECT_EQ(Field(patch, 194, 9), "00 00 00 00 00 02 00 00 00");
    EXPECT_EQ(Field(patch, 203, 10), "03 02 00 00 00 01 00 00 00 58");
    EXPECT_EQ(Field(patch, 213, 9), "00 03 00 00 00 03 00 00 00");
    EXPECT_EQ(Field(patch, 222, 10), "01 05 00 00 00 01 00 00 00 47");
}

struct FormatCase {
    const char* name;
    std::string orig, result;
    std::vector<CraftedRecord> records;
};

// Test names carry the case's name; this keeps gtest from dumping bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class PatchFormatCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PatchFormatCases, RecordsAfterTheHeader) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string patch = CreatePatch(dir, c.orig, c.result);
    std::string body;
    for (const auto& r : c.records) {
        auto b = TDiffRec{r.kind, r.oldindex, r.runlen}.Encode();
        body.append(reinterpret_cast<const char*>(b.data()), b.size()).append(r.data);
    }
    // Guards the substr below, which would throw if the file were shorter than a header.
    ASSERT_GE(patch.size(), THeaderRec::kSize);
    EXPECT_EQ(Dump(patch.substr(THeaderRec::kSize)), Dump(body));
}

// Insert records use oldindex -1; two empty inputs produce a header with no records at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchFormatCases,
    ::testing::Values(
        FormatCase{"identical", "hello world", "hello world", {{rkCopy, 0, 11, ""}}},
        FormatCase{"bothempty", "", "", {}},
        FormatCase{"emptyoriginal", "", "xyz", {{rkInsert, -1, 3, "xyz"}}},
        FormatCase{"emptynew", "xyz", "", {{rkDelete, 0, 3, ""}}},
        FormatCase{"thirdbytedeleted", "ABCDEF", "ABDEF",
                   {{rkCopy, 0, 2, ""}, {rkDelete, 2, 1, ""}, {rkCopy, 3, 3, ""}}},
        FormatCase{"insertatstart", "DEF", "ABCDEF",
                   {{rkInsert, -1, 3, "ABC"}, {rkCopy, 0, 3, ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixed seed makes the 50 random headers the same on every run.
TEST(THeaderRec, DecodeEncodeKeepsEveryByte) {
    // Bytes after a string's content are covered by the patch digest, so a
    // header must survive a round trip unchanged whatever they hold.
    std::mt19937 rng(3);
    for (int i = 0; i < 50; ++i) {
        std::string raw = RandomBytes(rng, THeaderRec::kSize);
        auto h = THeaderRec::Decode(reinterpret_cast<const std::uint8_t*>(raw.data()));
        auto back = h.Encode();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data()), back.size()), raw);
    }
}

TEST(THeaderRec, IntegersAreLittleEndianAtTheirOffsets) {
    THeaderRec h;
    h.patchsize = 0x0102030405060708;
    // -2 must come out as FE followed by seven FF bytes, so this checks two's-complement sign
    // bytes as well as byte order.
    h.oldsize = -2;
    h.newsize = 0x7FFFFFFFFFFFFFFF;
    h.reserved = -1;
    auto b = h.Encode();
    std::string s(reinterpret_cast<const char*>(b.data()), b.size());
    EXPECT_EQ(Field(s, headeroffset::patchsize, 8), "08 07 06 05 04 03 02 01");
    EXPECT_EQ(Field(s, headeroffset::oldsize, 8), "FE FF FF FF FF FF FF FF");
    EXPECT_EQ(Field(s, headeroffset::newsize, 8), "FF FF FF FF FF FF FF 7F");
    EXPECT_EQ(Field(s, headeroffset::reserved, 4), "FF FF FF FF");

    // An oldindex of -1 encodes as FF FF FF FF, and decoding has to give back -1 rather than a
    // large positive value.
    auto r = TDiffRec{rkInsert, -1, 0x12345678}.Encode();
    EXPECT_EQ(Dump(std::string(reinterpret_cast<const char*>(r.data()), r.size())),
              "01 FF FF FF FF 78 56 34 12");
    auto d = TDiffRec::Decode(r.data());
    EXPECT_EQ(d.oldindex, -1);
    EXPECT_EQ(d.runlen, 0x12345678);
}

// The 64-bit patchsize takes the 32-bit reserved value with its sign kept, so -5 in reserved
// becomes -5 in patchsize; version and reserved pass through unchanged.
TEST(THeaderRec, DigestHeaderWidensReservedAndBlanksPatchhash) {
    THeaderRec h = THeaderRec::Fresh();
    h.patchhash.assign("0123456789abcdef");
    h.patchhash.chars[40] = 0x55;  // junk after the content is blanked too
    h.patchsize = 999;
    h.reserved = -5;
    THeaderRec d = DigestHeader(h);
    EXPECT_EQ(d.patchsize, -5);
    EXPECT_EQ(d.patchhash.length, 0);
    for (auto c : d.patchhash.chars) EXPECT_EQ(c, 0);
    EXPECT_EQ(d.reserved, -5);
    EXPECT_EQ(d.version.str(), "1.32");
}

// The digest is streamed; small blocks force every header/body boundary.
class PatchDigestBlocks : public ::testing::TestWithParam<std::size_t> {};

// A block of 1 byte splits every field, 9 is one record's length, and 194 ends exactly at the
// header's end, so the block boundaries fall in every place that matters.
TEST_P(PatchDigestBlocks, MatchesTheRuleOverTheWholeFile) {
    TempDir dir;
    std::mt19937 rng(11);
    THeaderRec h = THeaderRec::Fresh();
    // The stored patchhash and patchsize hold junk; the expected digest still comes from the
    // DigestHeader image, so the function has to replace both before hashing.
    h.patchhash.assign("stored digest...");
    h.patchsize = 12345;
    h.reserved = 7;
    const std::string body = RandomBytes(rng, 5000);
    auto head = h.Encode();
    const std::string stored = std::string(reinterpret_cast<const char*>(head.data()), head.size()) + body;
    auto modhead = DigestHeader(h).Encode();
    const std::string expected =
        Md5Of(std::string(reinterpret_cast<const char*>(modhead.data()), modhead.size()) + body);

    File f;
    ASSERT_TRUE(f.Open(dir.Write("p", stored), File::Mode::Read));
    THeaderRec read;
    std::string digest;
    ASSERT_TRUE(ComputePatchDigest(f, read, digest, GetParam()));
    EXPECT_EQ(HashToHex(digest), HashToHex(expected));
    // The header handed back is the one read from disk, not the image that was hashed.
    EXPECT_EQ(read.patchsize, 12345) << "the header comes back as stored";
    EXPECT_EQ(read.patchhash.str(), "stored digest...");
}

INSTANTIATE_TEST_SUITE_P(Blocks, PatchDigestBlocks,
                         ::testing::Values(std::size_t{1}, std::size_t{9}, std::size_t{194},
                                           std::size_t{4096}, kIoBlock));

TEST(ComputePatchDigest, ShortFileGivesNoDigest) {
    TempDir dir;
    File f;
    // 193 bytes is one byte short of a header, so there is nothing to digest and the output string
    // is emptied.
    ASSERT_TRUE(f.Open(dir.Write("p", std::string(193, 'x')), File::Mode::Read));
    THeaderRec h;
    std::string digest = "x";
    EXPECT_FALSE(ComputePatchDigest(f, h, digest));
    EXPECT_EQ(digest, "");
}

// Records straddle the reader's buffer when it is only a little larger than
// one record.
class PatchReaderBuffers : public ::testing::TestWithParam<std::size_t> {};

// With a 9-byte buffer only a bare record fits, so every data string and every record after data
// has to span a refill.
TEST_P(PatchReaderBuffers, ReadsRecordsSkipsUnknownKindsAndIgnoresPartialTail) {
    TempDir dir;
    std::string bytes = BuildPatch("", "",
                                   {{rkInsert, -1, 5, "hello"},
                                    {7, 3, 4, ""},  // unknown kind: no data follows
                                    {rkCopy, 0, 2, ""},
                                    {rkReplace, 2, 3, "abc"}},
                                   false);
    bytes += std::string("\x00\x01\x02\x03", 4);  // partial trailing record
    std::string path = dir.Write("p", bytes);

    PatchReader reader(GetParam());
    ASSERT_TRUE(reader.Open(path));
    THeaderRec h;
    ASSERT_TRUE(reader.ReadHeader(h));
    EXPECT_TRUE(h.SignatureOk());
    std::vector<std::string> seen;
    TDiffRec rec;
    while (reader.ReadRecord(rec)) {
        std::string data;
        if (rec.CarriesData()) {
            EXPECT_TRUE(reader.ReadData(rec.runlen, [&](const std::uint8_t* p, std::size_t n) {
                data.append(reinterpret_cast<const char*>(p), n);
                return true;
            }));
        }
        seen.push_back(std::to_string(rec.reckind) + "/" + std::to_string(rec.oldindex) + "/" +
                       std::to_string(rec.runlen) + "/" + data);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1/-1/5/hello", "7/3/4/", "0/0/2/", "3/2/3/abc"}));
    // The 4 trailing bytes are too few for a record, so ReadRecord stops and they are left unread.
    EXPECT_EQ(reader.Remaining(), 4);
}

INSTANTIATE_TEST_SUITE_P(Buffers, PatchReaderBuffers,
                         ::testing::Values(std::size_t{9}, std::size_t{10}, std::size_t{13},
                                           kIoBlock));

// The buffered writer puts out exactly the bytes of writing each record
// and data string in turn, whether a record straddles the buffer's end or a
// data string is longer than the whole buffer.
class PatchWriterBuffers : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PatchWriterBuffers, WritesWhatDirectWritesWould) {
    TempDir dir;
    const std::string longdata(100, 'x');
    const std::vector<std::pair<TDiffRec, std::string>> items = {
        {{rkInsert, -1, 5}, "hello"},
        {{rkCopy, 0, 2}, ""},
        {{rkReplace, 2, 100}, longdata},
        {{rkDelete, 102, 7}, ""},
        {{rkInsert, 108, 3}, "abc"}};
    std::string expected;
    File f;
    ASSERT_TRUE(f.Open(dir.File("p"), File::Mode::CreateNew));
    PatchWriter writer(f, GetParam());
    for (const auto& [rec, data] : items) {
        const auto bytes = rec.Encode();
        expected.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        expected += data;
        ASSERT_TRUE(writer.WriteRecord(rec));
        ASSERT_TRUE(writer.WriteData(data.data(), data.size()));
    }
    ASSERT_TRUE(writer.Flush());
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(TempDir::Read(dir.File("p")), expected);
}

INSTANTIATE_TEST_SUITE_P(Buffers, PatchWriterBuffers,
                         ::testing::Values(std::size_t{9}, std::size_t{13}, std::size_t{64},
                                           kIoBlock));

// The file is opened for reading, so the writer cannot write to it. The 9-byte record fits in the
// 16-byte buffer, but 20 more bytes do not, and the write that follows fails.
TEST(PatchWriter, AFailedWriteIsFinal) {
    TempDir dir;
    const std::string path = dir.Write("p", "existing");
    File f;
    ASSERT_TRUE(f.Open(path, File::Mode::Read));
    PatchWriter writer(f, 16);
    EXPECT_TRUE(writer.WriteRecord({rkCopy, 0, 1}));  // only buffered so far
    EXPECT_FALSE(writer.WriteData(std::string(20, 'y').data(), 20));
    EXPECT_NE(writer.error(), 0);
    // Once an error is recorded, every later call fails, and the file keeps its old contents.
    EXPECT_FALSE(writer.WriteRecord({rkCopy, 0, 1}));
    EXPECT_FALSE(writer.Flush());
    EXPECT_EQ(TempDir::Read(path), "existing");
}

TEST(PatchReader, RefusesDataBeyondTheEndWithoutReading) {
    TempDir dir;
    // runlen 0x7FFFFFFF is far more than the 16 data bytes left in the file.
    std::string path =
        dir.Write("p", BuildPatch("", "", {{rkInsert, -1, 0x7FFFFFFF, "only a few bytes"}}, false));
    PatchReader reader;
    ASSERT_TRUE(reader.Open(path));
    THeaderRec h;
    ASSERT_TRUE(reader.ReadHeader(h));
    TDiffRec rec;
    ASSERT_TRUE(reader.ReadRecord(rec));
    const std::int64_t before = reader.Position();
    int calls = 0;
    EXPECT_FALSE(reader.ReadData(rec.runlen, [&](const std::uint8_t*, std::size_t) {
        ++calls;
        return true;
    }));
    // The length check runs before any read: the callback is never called and the position does
    // not move.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(reader.Position(), before);
    EXPECT_FALSE(reader.SkipData(rec.runlen));
    // A negative length is refused too.
    EXPECT_FALSE(reader.ReadData(-1, [](const std::uint8_t*, std::size_t) { return true; }));
}

TEST(ScanPatch, SummarisesAWrittenPatch) {
    TempDir dir;
    CreatePatch(dir, "ABCDEF", "ABXDEFG");
    PatchSummary s;
    std::vector<int> kinds;
    ASSERT_TRUE(ScanPatch(dir.File("out.patch"), s, [&](const TDiffRec& r) { kinds.push_back(r.reckind); }));
    EXPECT_TRUE(s.headercomplete);
    EXPECT_TRUE(s.signatureok);
    EXPECT_TRUE(s.patchsizeok);
    EXPECT_TRUE(s.digestrecorded);
    EXPECT_TRUE(s.digestok);
    EXPECT_EQ(s.filesize, 232);
    EXPECT_EQ(s.records, 4);
    // Kinds 0, 3, 0, 1 are copy, replace, copy, insert. databytes is 2, for X and G. The old side
    // consumes 2 + 1 + 3 = 6 bytes, equal to oldsize, and the new side gets 2 + 1 + 3 + 1 = 7,
    // equal to newsize.
    EXPECT_EQ(kinds, (std::vector<int>{0, 3, 0, 1}));
    EXPECT_EQ(s.databytes, 2);
    EXPECT_EQ(s.oldbytes, s.header.oldsize);
    EXPECT_EQ(s.newbytes, s.header.newsize);
    EXPECT_EQ(s.trailingbytes, 0);
    EXPECT_FALSE(s.damaged);
}

TEST(ScanPatch, ShortAndDamagedFiles) {
    TempDir dir;
    PatchSummary s;
    // A file too short for a header still scans successfully, but reports the header as incomplete
    // and no records.
    ASSERT_TRUE(ScanPatch(dir.Write("short", std::string(193, '\x03')), s));
    EXPECT_FALSE(s.headercomplete);
    EXPECT_EQ(s.records, 0);

    // A runlen of -4 marks the patch as damaged. A count of 1 shows that the second record is
    // never read.
    ASSERT_TRUE(ScanPatch(dir.Write("neg", BuildPatch("", "", {{rkCopy, 0, -4, ""}, {rkCopy, 0, 1, ""}}, false)), s));
    EXPECT_TRUE(s.damaged);
    EXPECT_EQ(s.records, 1) << "scanning stops at the damaged record";

    // A file that cannot be opened is the only case here where ScanPatch itself returns false.
    EXPECT_FALSE(ScanPatch(dir.File("missing"), s));
}

}  // namespace
}  // namespace vfp::test
