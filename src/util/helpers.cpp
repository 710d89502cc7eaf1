/*
 * Small helpers for file checks, path text, user folders, number text and integer parsing. The
 * stat-based checks turn an empty or unreadable name into false or -1 instead of failing, while
 * ReadFileToString throws std::system_error and reads through File. Path helpers split only on
 * kPathSep and keep the trailing separator, so their results can be joined again with JoinPath.
 * FormatNumber groups digits with the locale's separators from LocaleSeparators, and ReadInteger
 * turns decimal or hexadecimal text into a clamped 32-bit value.
 */
#include "helpers.h"

#include <algorithm>
#include <limits>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "file.h"

namespace vfp {

// stat follows links, so a link reports its target's size; an empty name or any stat failure gives
// -1.
std::int64_t FileSize64(const std::string& name) {
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// The buffer is sized from Size() and filled by one Read, which loops over short reads. A file
// that shrank after Size() returns fewer bytes and is reported as EIO. An empty file never calls
// Read.
std::string ReadFileToString(const std::string& name) {
    File f;
    if (!f.Open(name, File::Mode::Read))
        throw std::system_error(errno, std::generic_category(), "Cannot open file " + name);
    std::int64_t size = f.Size();
    if (size < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot read file " + name);
    std::string data(static_cast<std::size_t>(size), '\0');
    std::int64_t got = size == 0 ? 0 : f.Read(data.data(), data.size());
    if (got != size)
        throw std::system_error(got < 0 ? errno : EIO, std::generic_category(),
                                "Cannot read file " + name);
    return data;
}

// Links are followed: a link to a file counts, a dangling link does not, and a folder is false.
bool FileExists(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name that cannot be looked at is not read-only. Otherwise the file is read-only only when none
// of the three write bits is set.
bool IsReadOnlyFile(const std::string& name) {
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// ZeroPad(7, 4) gives "0007"; a number already that long stays whole, so ZeroPad(12345, 4) gives
// "12345".
std::string ZeroPad(std::int64_t n, int digits) {
    std::string s = std::to_string(n);
    if (static_cast<int>(s.size()) < digits) s.insert(0, digits - s.size(), '0');
    return s;
}

// With beforeext, the first dot after the last separator splits the name: "d/a.tar.gz", suffix
// "_bak" and 4 digits give "d/a_bak_0000.tar.gz". lstat is used, so a dangling link still takes
// its name. The counter has no bound and stops at the first candidate lstat cannot look at.
std::string UniqueFileName(const std::string& name, std::string_view suffix, int digits,
                           bool beforeext) {
    std::size_t namestart = name.find_last_of(kPathSep);
    namestart = namestart == std::string::npos ? 0 : namestart + 1;
    std::size_t dot = beforeext ? name.find('.', namestart) : std::string::npos;
    std::string head = dot == std::string::npos ? name : name.substr(0, dot);
    std::string tail = dot == std::string::npos ? std::string() : name.substr(dot);
    head.append(suffix).push_back('_');
    for (std::int64_t counter = 0;; ++counter) {
        std::string candidate = head + ZeroPad(counter, digits) + tail;
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) return candidate;
    }
}

// An empty path stays empty rather than becoming the root.
std::string AddBackslash(const std::string& path) {
    if (path.empty() || path.back() == kPathSep) return path;
    return path + kPathSep;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return AddBackslash(folder) + name;
}

// "a/b/c" gives "a/b/" with its separator; a bare name gives "".
std::string ExtractFilePath(const std::string& path) {
    std::size_t p = path.find_last_of(kPathSep);
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& path) {
    std::size_t p = path.find_last_of(kPathSep);
    return p == std::string::npos ? path : path.substr(p + 1);
}

namespace {

// An unset HOME and an empty HOME both give "".
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) : std::string();
}

// XDG_DOCUMENTS_DIR from the environment or from ~/.config/user-dirs.dirs,
// where it is written as "$HOME/Documents".
std::string XdgDocuments() {
    // The variable wins. Otherwise only the first line starting exactly with the key counts, its
    // quotes are stripped, and a missing file reads no lines, giving "".
    if (const char* env = std::getenv("XDG_DOCUMENTS_DIR"); env && *env) return env;
    std::string home = HomeFolder();
    const char* cfg = std::getenv("XDG_CONFIG_HOME");
    std::string file = (cfg && *cfg ? std::string(cfg) : home + "/.config") + "/user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With home "/home/u", "$HOME/Documents" becomes "/home/u/Documents"; 5 is the length of
        // "$HOME".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        return value;
    }
    return {};
}

}  // namespace

std::string GetSpecialFolder(SpecialFolder id) {
    switch (id) {
    case SpecialFolder::Home:
        return DirectoryExists(HomeFolder()) ? HomeFolder() : std::string();
    // The fallback chain is the XDG value, then home + "/Documents", then home, then "", each
    // taken only when it is an existing folder.
    case SpecialFolder::Documents: {
        std::string docs = XdgDocuments();
        if (DirectoryExists(docs)) return docs;
        std::string fallback = HomeFolder() + "/Documents";
        if (DirectoryExists(fallback)) return fallback;
        return GetSpecialFolder(SpecialFolder::Home);
    }
    }
    return {};
}

std::string GetDocumentsFolder() { return GetSpecialFolder(SpecialFolder::Documents); }

// The result has a trailing separator, ready for JoinPath, or is "" when the folder does not
// exist.
std::string GetTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    if (!DirectoryExists(folder)) return {};
    return AddBackslash(folder);
}

NumberSeparators LocaleSeparators() {
    const std::lconv* lc = std::localeconv();
    NumberSeparators s;
    s.thousands = lc && lc->thousands_sep ? lc->thousands_sep : "";
    s.decimal = lc && lc->decimal_point && *lc->decimal_point ? lc->decimal_point : ".";
    // The "C" locale defines no grouping at all; a count of bytes is far
    // easier to read grouped, so fall back to the most common separator.
    if (s.thousands.empty()) s.thousands.assign(1, s.decimal == "," ? '.' : ',');
    return s;
}

std::string FormatNumber(double value, int decimals) {
    return FormatNumber(value, decimals, LocaleSeparators());
}

// Zero gives "0" whatever decimals is. Example: 1234567.891 with 2 decimals and ","/"." gives
// to_chars "1234567.89". A separator is placed wherever the digits left are a multiple of three,
// giving "1,234,567.89". 0.5 with 1 decimal gives ".5", and -0.5 gives "-.5".
std::string FormatNumber(double value, int decimals, const NumberSeparators& seps) {
    if (value == 0) return "0";
    if (decimals < 0) decimals = 0;
    // to_chars ignores the C locale, so the '.' below is always there.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed,
                             decimals);
    std::string digits(buf, res.ptr);
    std::string whole = digits.substr(0, digits.find('.'));
    std::string frac = decimals > 0 ? digits.substr(digits.find('.') + 1) : std::string();
    whole.erase(0, whole.find_first_not_of('0'));  // a whole part of 0 writes no digit
    std::string out;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out += seps.thousands;
        out += whole[i];
    }
    if (decimals > 0) out += seps.decimal + frac;
    if (value < 0 && !out.empty()) out.insert(out.begin(), '-');
    return out;
}

// Plural(3, "file", "s") gives "files"; Plural(0, "entry", "entries") gives "entries". An empty
// singular with "s" returns just "s".
std::string Plural(std::int32_t count, std::string_view singular, std::string_view pluralform) {
    if (count == 1) return std::string(singular);
    if (!singular.empty() && pluralform == "s") return std::string(singular) + "s";
    return std::string(pluralform);
}

bool IsVistaOrLater() { return true; }

// Bytes up to 0x20 (space and control) are stripped from both ends. The unsigned cast keeps bytes
// from 0x80 up. Text made only of such bytes gives "".
std::string TrimControl(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return std::string(s.substr(b, e - b));
}

std::string UpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(UpperAsciiByte(static_cast<unsigned char>(c)));
    return out;
}

std::string LowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = LowerAsciiChar(c);
    return r;
}

// Trims the same as TrimControl without copying: the view points into the caller's text and must
// not outlive it.
std::string_view TrimmedView(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    return s;
}

// Accepts leading spaces, an optional sign, and a hex prefix ($, x, X or 0x). Any other character,
// a trailing space included, fails, and so does a digit whose value is at or above the base. A
// prefix with no digits, such as "0x", is false.
bool ReadInteger(std::string_view text, std::int32_t& out) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return false;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const int digit = HexDigitValue(c);
        if (digit < 0 || digit >= base) return false;
        // Capping at 2^32 keeps long input from overflowing. The clamp below then maps
        // "99999999999" to 2147483647, "$FFFFFFFF" to 2147483647 rather than -1, and "-$FFFFFFFF"
        // to -2147483648.
        value = std::min<std::int64_t>(value * base + digit, std::int64_t{1} << 32);
    }
    if (negative) value = -value;
    value = std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
    out = static_cast<std::int32_t>(value);
    return true;
}

}  // namespace vfp
