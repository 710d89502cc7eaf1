// File, path, number and text helpers shared by the operations.
//
// Paths use the platform's own separator (kPathSep); "AddBackslash" keeps its
// historical name but appends that separator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vfp {

#if defined(_WIN32)
inline constexpr char kPathSep = '\\';
#else
inline constexpr char kPathSep = '/';
#endif

// Size from the directory entry (folders count); -1 when no entry exists.
// The file is not opened.
std::int64_t FileSize64(const std::string& name);

// The whole file as bytes. Throws std::system_error naming the file when it
// cannot be opened or read.
std::string ReadFileToString(const std::string& name);

// True for an existing entry that is not a folder.
bool FileExists(const std::string& name);
bool DirectoryExists(const std::string& name);
// True when the entry has no write permission bit at all. Checked on the
// bits, not by trying: root may open such a file for writing anyway, but
// the user marked it read-only and we honour that.
bool IsReadOnlyFile(const std::string& name);

// Decimal text of n with leading zeros up to digits characters.
std::string ZeroPad(std::int64_t n, int digits);

// The first name carrying a counter that names no existing entry:
//   beforeext false: name + suffix + "_" + counter
//   beforeext true:  the counter goes before the first "." of the file-name
//                    part (a.b.txt -> a_0000.b.txt).
std::string UniqueFileName(const std::string& name, std::string_view suffix, int digits,
                           bool beforeext);

// A non-empty path gets a trailing separator if it lacks one.
std::string AddBackslash(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);
// Folder part of a path including its trailing separator; empty if none.
std::string ExtractFilePath(const std::string& path);
// File-name part of a path.
std::string ExtractFileName(const std::string& path);

enum class SpecialFolder { Documents, Home };
// The folder's path, or empty on any failure.
std::string GetSpecialFolder(SpecialFolder id);
std::string GetDocumentsFolder();
// The system's folder for temporary files, with a trailing separator.
std::string GetTempFolder();

// Thousands grouping: "#,." with decimals zeros. A value of exactly 0 gives
// "0"; any other value whose whole part rounds to 0 writes no whole digit.
// Without separators the user's locale supplies them (LC_NUMERIC).
struct NumberSeparators {
    std::string thousands;
    std::string decimal;
};
NumberSeparators LocaleSeparators();
std::string FormatNumber(double value, int decimals);
std::string FormatNumber(double value, int decimals, const NumberSeparators& seps);

// Plural(1, "", "s") is "", any other count gives "s".
std::string Plural(std::int32_t count, std::string_view singular, std::string_view pluralform);

// Kept for callers that choose between old and new dialog styles; every
// system we build for has the modern ones.
bool IsVistaOrLater();

// Removes blanks and control characters (bytes up to 0x20) at both ends.
std::string TrimControl(std::string_view s);
// Upper-cases ASCII a-z only; every other byte is left alone.
constexpr unsigned char UpperAsciiByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 0x20) : c;
}
std::string UpperAscii(std::string_view s);
// Lower-cases ASCII A-Z only.
constexpr char LowerAsciiChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}
std::string LowerAscii(std::string_view s);
// s without blanks and control characters (bytes up to 0x20) at either end;
// a view into s.
std::string_view TrimmedView(std::string_view s);
// The value of a hexadecimal digit in either case, -1 for any other byte.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// An integer as style sheets and web pages write one: optional leading
// blanks and sign; hexadecimal after "$", "x", "X", "0x" or "0X", else
// decimal; fails on any other character. Values are clamped to 32 bits.
bool ReadInteger(std::string_view text, std::int32_t& out);

}  // namespace vfp
