// A patch through a pipe: "-" as the patch of create (standard output) and
// info (standard input).
//
// Every check of a patch needs the whole file, and a pipe cannot be read
// twice nor taken back once written to. So a patch from standard input is
// first spooled into a file, and a patch for standard output is made and
// tested in a file first; the file lives in a private folder that is
// removed on every way out but SIGKILL.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace vfp::cli {

// The operand that names a stream rather than a file.
inline bool IsStream(std::string_view operand) { return operand == "-"; }

// A folder of this run's own (mode 0700, velpatch-XXXXXX in $TMPDIR, else
// /tmp): nobody else can put a name into it. Removed with all it holds.
class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // False, with errno set, when the folder could not be made.
    bool Make();
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// Copies everything from `from` into a new file at path (created
// exclusively, mode 0600). stop is asked between blocks; a read that a
// signal interrupts ends the copy too. On failure, error holds the reason.
bool SpoolToFile(std::FILE* from, const std::string& path, const std::function<bool()>& stop,
                 std::string& error);
// Copies the file at path to `to` and flushes it. On failure, error holds
// the reason.
bool CopyFileTo(const std::string& path, std::FILE* to, std::string& error);

}  // namespace vfp::cli
