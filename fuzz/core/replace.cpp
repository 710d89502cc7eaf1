// HexToStr and the streaming find and replace against a byte-by-byte model
// of the operation: a window of the last bytes read, at most as long as the
// search string, compared after every byte; on a match the occurrence is
// replaced and the window emptied.
//
// Input: 1 flag byte, 1 byte search length, 1 byte replacement length, 1
// byte block size, then search, replacement and content. Flag bit 0: replace
// all; bit 1: case-sensitive; bit 2: the search is hexadecimal text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "helpers.h"
#include "replace.h"
#include "stream_replace.h"

namespace {

struct Model {
    std::string out;
    std::int64_t count = 0;
};

Model Replace(const std::string& content, const std::string& search, const std::string& repl,
              bool all, bool casesensitive) {
    Model m;
    std::string window;
    for (char c : content) {
        if (window.size() == search.size()) window.erase(0, 1);
        window.push_back(casesensitive ? c : static_cast<char>(vfp::UpperAsciiByte(c)));
        if (window == search && (all || m.count == 0)) {
            m.out.resize(m.out.size() - (search.size() - 1));
            m.out += repl;
            ++m.count;
            window.clear();
        } else {
            m.out.push_back(c);
        }
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint8_t flags = data[0];
    std::size_t at = 4;
    auto take = [&](std::size_t n) {
        n = std::min(n, size - at);
        std::string s(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return s;
    };
    std::string search = take(data[1] % 16);
    const std::string replacement = take(data[2] % 16);
    const std::string content = take(size);
    const std::size_t block = 1 + data[3] % 64;
    const bool all = flags & 1;
    bool casesensitive = flags & 2;

    if (flags & 4) {
        std::string error;
        const std::string bytes = vfp::HexToStr(search, error);
        if (!error.empty()) return 0;
        std::size_t digits = 0;
        for (char c : search) digits += c != ' ' && c != '$';
        if (bytes.size() * 2 != digits) std::abort();
        search = bytes;
        casesensitive = true;
    }
    if (search.empty()) return 0;
    if (!casesensitive) search = vfp::UpperAscii(search);

    const Model want = Replace(content, search, replacement, all, casesensitive);
    std::size_t pos = 0;
    auto read = [&](char* buf, std::size_t n) -> std::int64_t {
        // Short reads of varying length, as a pipe or a slow disk gives them.
        n = std::min({n, content.size() - pos, 1 + (pos * 7 + block) % (2 * block)});
        std::copy_n(content.data() + pos, n, buf);
        pos += n;
        return static_cast<std::int64_t>(n);
    };
    std::string got;
    auto write = [&](const char* buf, std::size_t n) {
        got.append(buf, n);
        return true;
    };
    const vfp::ReplaceResult r =
        vfp::ReplaceStream(read, write, search, replacement, all, casesensitive, block);
    if (r.status != vfp::PassStatus::Ok || r.count != want.count || got != want.out) std::abort();

    pos = 0;
    const bool present = !replacement.empty() && content.find(replacement) != std::string::npos;
    const vfp::ScanStatus scan = vfp::ContainsExact(read, replacement, block);
    if ((scan == vfp::ScanStatus::Found) != present) std::abort();
    return 0;
}
