// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace vfp::test {

class TempDir {
public:
    // Draws random numbers until create_directory makes a new folder. It returns false when that
    // name is already a folder, so no test reuses another's.
    TempDir() {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("vfp-test-" + std::to_string(rd()));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempDir() {
        // Owner rights are added back to the folder first, so remove_all can enter it even after a
        // test took them away. The error_code overloads keep the destructor from throwing.
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path() const { return path_.string(); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the path is returned.
    std::string Write(const std::string& name, const std::string& content) const {
        std::string p = File(name);
        std::ofstream(p, std::ios::binary).write(content.data(),
                                                 static_cast<std::streamsize>(content.size()));
        return p;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // A missing or unreadable file reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
    // Takes every write permission bit away (the owner keeps reading).
    static void MakeReadOnly(const std::string& path) {
        std::filesystem::permissions(path,
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    }

private:
    std::filesystem::path path_;
};

}  // namespace vfp::test
