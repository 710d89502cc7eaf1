// Helpers shared by the patch tests: a temp folder and a recording host per
// test, hex dumps, and patches assembled byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "createpatch.h"
#include "digest.h"
#include "patchformat.h"
#include "recording_host.h"
#include "temp_dir.h"

namespace vfp::test {

inline std::string Md5Of(std::string_view bytes) {
    Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.Final();
}

// "03 56 4C 54" style dump.
inline std::string Dump(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

inline std::string FromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// The options that write patch format 1, for tests of its bytes and records.
inline CreatePatchOptions Format1() {
    CreatePatchOptions o;
    o.format = 1;
    return o;
}

inline std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

struct CraftedRecord {
    std::uint8_t kind;
    std::int32_t oldindex;
    std::int32_t runlen;
    std::string data;  // written after the record as is
};

// A patch for orig -> result assembled by hand. withdigest false leaves
// patchhash empty, so readers skip the digest check and reach the records.
inline std::string BuildPatch(const std::string& orig, const std::string& result,
                              const std::vector<CraftedRecord>& records, bool withdigest) {
    THeaderRec h = THeaderRec::Fresh();
    h.oldhash.assign(Md5Of(orig));
    h.newhash.assign(Md5Of(result));
    h.oldsize = static_cast<std::int64_t>(orig.size());
    h.newsize = static_cast<std::int64_t>(result.size());
    std::string body;
    for (const auto& r : records) {
        auto b = TDiffRec{r.kind, r.oldindex, r.runlen}.Encode();
        body.append(reinterpret_cast<const char*>(b.data()), b.size()).append(r.data);
    }
    auto head = h.Encode();
    std::string bytes(reinterpret_cast<const char*>(head.data()), head.size());
    bytes += body;
    if (withdigest) {
        h.patchhash.assign(Md5Of(bytes));
        head = h.Encode();
        bytes.replace(0, head.size(), reinterpret_cast<const char*>(head.data()), head.size());
    }
    return bytes;
}

// Names of every entry in a folder.
inline std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

inline void MakeReadOnly(const std::string& path) { TempDir::MakeReadOnly(path); }

class PatchTest : public ::testing::Test {
protected:
    TempDir dir;
    RecordingHost host;

    std::vector<std::string> Titles() const { return host.Titles(); }
};

}  // namespace vfp::test
