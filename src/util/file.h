// A small, explicit file layer over POSIX descriptors.
//
// Contract: Read() loops over short reads and returns fewer bytes than asked
// only at end of file; WriteAll() writes every byte or reports failure. No
// call buffers behind the caller's back: streaming code reads and writes in
// large blocks of its own (see kIoBlock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vfp {

// Block size for streaming passes: large enough to amortise system calls,
// small enough to stay in the L2/L3 caches.
inline constexpr std::size_t kIoBlock = 1 << 20;

class File {
public:
    enum class Mode {
        Read,       // existing file, read only
        ReadWrite,  // existing file, read and write (not truncated)
        Create,     // create or truncate, read and write
        Append,     // existing file, every write goes to its end
    };

    // The two writing modes refuse an existing file that has no write
    // permission bit (errno EACCES), whoever runs the program: root may
    // write to any file, but the user marked this one read-only.

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open(const std::string& path, Mode mode);
    bool IsOpen() const { return fd_ >= 0; }
    // Bytes read; 0 at end of file; -1 on error.
    std::int64_t Read(void* buf, std::size_t n);
    // True when exactly n bytes were read.
    bool ReadExact(void* buf, std::size_t n);
    bool WriteAll(const void* buf, std::size_t n);
    bool Seek(std::int64_t pos);
    std::int64_t Tell() const;  // -1 on error
    std::int64_t Size() const;  // -1 on error
    bool Truncate(std::int64_t size);
    // Hints the kernel that the file is read front to back.
    void AdviseSequential();
    bool Close();

private:
    int fd_ = -1;
};

// File-system calls that operations route through the host, so tests can
// make them fail (root ignores permission bits, so they cannot otherwise).
class FileOps {
public:
    virtual ~FileOps() = default;
    // Renames without ever replacing an existing target.
    virtual bool Rename(const std::string& from, const std::string& to);
    virtual bool Remove(const std::string& path);
};

// The real file system.
FileOps& RealFileOps();

}  // namespace vfp
