/*
 * Checks the streamed MD5 of files: each RFC 1321 vector gives the same 16 raw bytes and uppercase
 * hex at every read block size, and a random file's digest matches an in-memory MD5 of its
 * content. Missing paths and folders give an empty string, and progress is reported sparingly with
 * final counts that equal the file size.
 */
#include <gtest/gtest.h>

#include "digest.h"
#include "file.h"
#include "patch_fixture.h"

namespace vfp::test {
namespace {

struct Rfc1321Vector {
    const char* input;
    const char* hex;
};

// The test suite of RFC 1321, appendix A.5.
const Rfc1321Vector kVectors[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

// Block sizes that cut the input at every kind of boundary, MD5's own
// 64-byte blocks included.
class DigestBlocks : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DigestBlocks, StreamedDigestMatchesReferenceVectors) {
    TempDir dir;
    for (const auto& v : kVectors) {
        std::string path = dir.Write("v", v.input);
        std::string raw = FileMD5Hash(path, false, GetParam(), nullptr, "");
        EXPECT_EQ(raw.size(), 16u) << v.input;
        EXPECT_EQ(HashToHex(raw), v.hex) << v.input;
        EXPECT_EQ(FileMD5Hash(path, true, GetParam(), nullptr, ""), v.hex) << v.input;
    }
}

TEST_P(DigestBlocks, StreamedDigestIndependentOfBlockSize) {
    TempDir dir;
    std::mt19937 rng(7);
    // An odd length leaves a short last block for sizes 3, 63, 64 and 65 (remainders 1, 58, 33 and
    // 26), so tail handling is exercised.
    std::string content = RandomBytes(rng, 300'001);
    std::string path = dir.Write("f", content);
    EXPECT_EQ(FileMD5Hash(path, false, GetParam(), nullptr, ""), Md5Of(content));
}

INSTANTIATE_TEST_SUITE_P(Blocks, DigestBlocks,
                         ::testing::Values(std::size_t{1}, std::size_t{3}, std::size_t{63},
                                           std::size_t{64}, std::size_t{65}, kDigestBlock));

TEST(FileMD5Hash, EmptyFileAndMissingFile) {
    TempDir dir;
    std::string empty = dir.Write("empty", "");
    EXPECT_EQ(FileMD5Hash(empty, true), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(HashToHex(FileMD5Hash(empty, false)), "D41D8CD98F00B204E9800998ECF8427E");
    // A path that does not exist gives an empty digest rather than the empty-file digest, and
    // HashToHex keeps it empty.
    std::string missing = FileMD5Hash(dir.File("missing"), false);
    EXPECT_EQ(missing, "");
    EXPECT_EQ(HashToHex(missing), "");
    EXPECT_EQ(FileMD5Hash(dir.path(), false), "") << "a folder is not a file";
}

TEST(HashToHex, TwoUpperCaseDigitsPerByte) {
    EXPECT_EQ(HashToHex(std::string("\x00\x0f\xa0\xff", 4)), "000FA0FF");
    // The 16 NUL bytes still give 32 digits, so zero bytes are not taken as the end of the input.
    EXPECT_EQ(HashToHex(std::string(16, '\0')).size(), 32u);
}

TEST(FileMD5Hash, ReportsProgressThrottled) {
    TempDir dir;
    std::string path = dir.Write("f", std::string(5 << 20, 'x'));
    struct Counting : RecordingHost {
        int calls = 0;
        std::int64_t last = -1, total = -1;
        void Progress(std::string_view, std::int64_t done, std::int64_t t) override {
            ++calls;
            last = done;
            total = t;
        }
    } host;
    // 5 MiB in 4096-byte blocks is 1280 reads, yet at most 7 callbacks may arrive. The last one
    // must report done equal to total.
    FileMD5Hash(path, false, 4096, &host, "Digest");
    EXPECT_EQ(host.last, 5 << 20);
    EXPECT_EQ(host.total, 5 << 20);
    EXPECT_LE(host.calls, 7) << "progress must be throttled, not reported per block";
}

}  // namespace
}  // namespace vfp::test
