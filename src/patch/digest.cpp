/*
 * Computes MD5 digests of files through libcrypto's EVP interface. Md5 owns one EVP context, made
 * ready in its constructor and freed in its destructor. DigestStream feeds a File into an Md5
 * block by block, checking for a stop and reporting progress. FileMD5Hash opens a file, streams it
 * whole, finalises the digest, and converts it with HashToHex when text is asked for.
 */
#include "digest.h"

#include <memory>
#include <new>
#include <openssl/evp.h>

#include "file.h"
#include "host.h"

namespace vfp {

struct Md5::Ctx {
    EVP_MD_CTX* evp = nullptr;
};

Md5::Md5() : ctx_(new Ctx) {
    ctx_->evp = EVP_MD_CTX_new();
    // A throwing constructor never reaches the destructor, so a failed allocation or
    // initialisation frees the context and Ctx here before throwing.
    if (!ctx_->evp || EVP_DigestInit_ex(ctx_->evp, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_->evp);
        delete ctx_;
        throw std::bad_alloc();
    }
}

Md5::~Md5() {
    EVP_MD_CTX_free(ctx_->evp);
    delete ctx_;
}

void Md5::Update(const void* data, std::size_t n) {
    // Zero-length input never reaches EVP, so data may be null then.
    if (n > 0) EVP_DigestUpdate(ctx_->evp, data, n);
}

std::string Md5::Final() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->evp, out, &len);
    return std::string(reinterpret_cast<const char*>(out), len);
}

bool DigestStream(File& file, Md5& md5, std::size_t block, Host* host, std::string_view phase,
                  std::int64_t total) {
    // A block of 0 means the default kDigestBlock.
    if (block == 0) block = kDigestBlock;
    std::unique_ptr<char[]> buf(new char[block]);
    std::int64_t done = 0;
    // Progress once per MiB at most, however small the block.
    constexpr std::int64_t kReportEvery = 1 << 20;
    std::int64_t nextreport = 0;
    for (;;) {
        // A stop ends it like a failed read; the caller asks the host why.
        if (host && host->StopRequested()) return false;
        std::int64_t got = file.Read(buf.get(), block);
        if (got < 0) return false;
        if (got == 0) break;
        md5.Update(buf.get(), static_cast<std::size_t>(got));
        done += got;
        // With nextreport at 0, the first block always reports; with 64 KiB blocks the next report
        // comes once done reaches 64 KiB plus 1 MiB.
        if (host && done >= nextreport) {
            host->Progress(phase, done, total);
            nextreport = done + kReportEvery;
        }
    }
    // The closing report shows the final count even when the last blocks fell between reports.
    if (host) host->Progress(phase, done, total);
    return true;
}

std::string FileMD5Hash(const std::string& filename, bool astext) {
    return FileMD5Hash(filename, astext, kDigestBlock, nullptr, {});
}

std::string FileMD5Hash(const std::string& filename, bool astext, std::size_t block, Host* host,
                        std::string_view phase) {
    File f;
    if (!f.Open(filename, File::Mode::Read)) return {};
    f.AdviseSequential();
    Md5 md5;
    // The freshly opened file is read from its start, so f.Size() is the whole total to report
    // against.
    if (!DigestStream(f, md5, block, host, phase, f.Size())) return {};
    std::string digest = md5.Final();
    return astext ? HashToHex(digest) : digest;
}

std::string HashToHex(std::string_view hash) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(hash.size() * 2);
    for (unsigned char c : hash) {
        // High nibble first: byte 0x3A gives "3A".
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0F]);
    }
    return out;
}

}  // namespace vfp
