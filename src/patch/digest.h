// File digests: MD5 (RFC 1321) of whole files, carried as 16 raw bytes.
//
// A digest is compared byte for byte and only ever written out as text in
// log lines. An empty digest means "the file could not be opened" and never
// equals a real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vfp {

class File;
class Host;

// Block size of every digest pass. Reading in blocks keeps memory flat
// whatever the file's size; 1 MiB is where MD5 stops gaining from larger
// reads on this hardware.
inline constexpr std::size_t kDigestBlock = 1 << 20;

// Incremental MD5 over libcrypto's EVP interface.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void Update(const void* data, std::size_t n);
    // The 16 raw bytes; the object is spent afterwards.
    std::string Final();

private:
    struct Ctx;
    Ctx* ctx_;
};

// Feeds the file from its current position to its end into md5, block by
// block. Counts are 64-bit, so files of any size are covered. Reports
// progress through host (may be null) as (phase, bytes done, total).
// False on a read error, or when host asks for a stop.
bool DigestStream(File& file, Md5& md5, std::size_t block, Host* host, std::string_view phase,
                  std::int64_t total);

// Digest of a whole file: 16 raw bytes, or the 32-digit text form when
// astext is set. Empty when the file cannot be opened or read.
std::string FileMD5Hash(const std::string& filename, bool astext);
// The same with a chosen block size and progress reports (host may be null).
std::string FileMD5Hash(const std::string& filename, bool astext, std::size_t block, Host* host,
                        std::string_view phase);

// Two upper-case hexadecimal digits per byte, no separators.
std::string HashToHex(std::string_view hash);

}  // namespace vfp
