/*
 * Turns HTML character references in 8-bit text into single Windows-1252 bytes, and moves text
 * between UTF-8 and Windows-1252. Three tables are generated from the one entity list in the same
 * order, so index i of kNames, kBytes and kEntityNames (and enum value i) all describe one entity.
 * A lower-cased name-to-byte map, built on first use, serves the named lookups.
 * ConvertHTMLSpecialChars looks for "&", checks the next byte against the start set and finds a
 * ";" close enough after it, then parses a numeric reference or rebuilds a member name from a
 * named one. FileTextToUtf8 keeps its input only when every character decodes as UTF-8.
 */
#include "uhttpdecode.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "helpers.h"

namespace vfp {

namespace {

// Every key in the list is the one its name yields.
#define VFP_ENTITY_CHECK(name, key, byte) static_assert(EntityKey(#name) == key, #name);
// The checks run at compile time, so an entry whose listed key differs from EntityKey of its name
// stops the build instead of giving a member name that ConvertHTMLSpecialChars can never rebuild.
VFP_HTML_ENTITIES(VFP_ENTITY_CHECK)
#undef VFP_ENTITY_CHECK

static_assert(kHTMLSpecialCharCount == 241);

constexpr std::array<std::string_view, kHTMLSpecialCharCount> kNames = {
#define VFP_ENTITY_NAME(name, key, byte) "sc" #name #key,
    VFP_HTML_ENTITIES(VFP_ENTITY_NAME)
#undef VFP_ENTITY_NAME
};

constexpr std::array<unsigned char, kHTMLSpecialCharCount> kBytes = {
#define VFP_ENTITY_BYTE(name, key, byte) byte,
    VFP_HTML_ENTITIES(VFP_ENTITY_BYTE)
#undef VFP_ENTITY_BYTE
};

constexpr std::array<std::string_view, kHTMLSpecialCharCount> kEntityNames = {
#define VFP_ENTITY_PLAIN(name, key, byte) #name,
    VFP_HTML_ENTITIES(VFP_ENTITY_PLAIN)
#undef VFP_ENTITY_PLAIN
};

// Member names in lower case: the lookup compares without regard to case.
const std::unordered_map<std::string, unsigned char>& LowerNameTable() {
    // Built once on the first call and shared by all later calls; the keys are lower-cased to
    // match the lower-cased key ConvertHTMLSpecialChars builds.
    static const auto table = [] {
        std::unordered_map<std::string, unsigned char> t;
        for (std::size_t i = 0; i < kNames.size(); ++i) t.emplace(LowerAscii(kNames[i]), kBytes[i]);
        return t;
    }();
    return table;
}

// Code points of Windows-1252 bytes 0x80 to 0x9F; the five undefined bytes
// keep their own value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The Windows-1252 byte for a code point; -1 when the code page lacks it.
int CodePointTo1252(std::uint32_t cp) {
    // ASCII and 0xA0 to 0xFF are the same in both, so U+00E9 gives byte 0xE9. Only the 0x80 to
    // 0x9F range needs the table search: U+20AC sits at index 0 and gives 0x80, and U+0081 finds
    // its own value at index 1 and gives 0x81.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (std::size_t i = 0; i < kCp1252High.size(); ++i)
        if (kCp1252High[i] == cp) return static_cast<int>(0x80 + i);
    return -1;
}

// Writes one to three bytes; for example 0x20AC gives E2 82 AC. Win1252ToUtf8 passes only values
// from the table or bytes up to 0xFF.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 character at s[i]; returns its length, 0 when broken.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // The length is checked before the continuation bytes are read, so a sequence cut off at the
    // end of the text gives 0 rather than reading past it.
    if (s.size() - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, which is below the minimum of 0x80), values
    // above the Unicode range, and surrogate halves.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// The byte a numeric reference's text yields.
unsigned char NumericReferenceByte(std::string_view digits) {
    std::int32_t value = 0;
    // The reading stops at the first character that does not fit and keeps
    // what it read up to there.
    std::size_t n = 0;
    std::int32_t best = 0;
    // Every prefix length from 0 to the whole text is tried, and the last value ReadInteger
    // accepts is kept; for "65x", if "65" parses and "65x" does not, the value stays 65 and the
    // byte is 'A'.
    for (n = 0; n <= digits.size(); ++n)
        if (ReadInteger(digits.substr(0, n), value)) best = value;
    value = best;
    // Zero and negative values fall through to '?'.
    if (value >= 1 && value <= 255) return static_cast<unsigned char>(value);
    // Code points the code page holds above 255 (&#8364; is the euro sign);
    // anything else becomes a question mark.
    if (value > 255) {
        const int b = CodePointTo1252(static_cast<std::uint32_t>(value));
        if (b >= 0) return static_cast<unsigned char>(b);
    }
    return '?';
}

}  // namespace

std::string_view HTMLSpecialCharName(THTMLSpecialChar c) {
    return kNames[static_cast<std::size_t>(c)];
}

unsigned char HTMLSpecialCharByte(THTMLSpecialChar c) { return kBytes[static_cast<std::size_t>(c)]; }

const std::bitset<256>& HTMLSpecialCharStarts() {
    static const std::bitset<256> starts = [] {
        std::bitset<256> s;
        s.set('#');
        // Only first letters are recorded, so this is a quick filter; the full name is still
        // checked against the table.
        for (std::string_view name : kEntityNames) s.set(static_cast<unsigned char>(name[0]));
        return s;
    }();
    return starts;
}

std::string ConvertHTMLSpecialChars(std::string_view text) {
    const auto& starts = HTMLSpecialCharStarts();
    const auto& table = LowerNameTable();
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const std::size_t body = i + 1;
        // A lone "&", or one followed by a byte no reference can start with, is copied as it is,
        // and the scan resumes at the next byte.
        if (body >= text.size() || !starts.test(static_cast<unsigned char>(text[body]))) {
            out += '&';
            i = body;
            continue;
        }
        // The ";" must come within 9 bytes of the body's start.
        std::size_t j = body;
        while (j < text.size() && text[j] != ';' && j - body < 10) ++j;
        if (j >= text.size() || text[j] != ';' || j - body > 9) {
            out += '&';
            i = body;
            continue;
        }
        const std::string_view ref = text.substr(body, j - body);
        if (ref[0] == '#') {
            out += static_cast<char>(NumericReferenceByte(ref.substr(1)));
            i = j + 1;
            continue;
        }
        // The member name is rebuilt from the reference as written, so "quot" gives key 292864,
        // but "QUOT" gives 210944 and is not found, even though the table lookup ignores case.
        std::string key = "sc";
        key += ref;
        key += std::to_string(EntityKey(ref));
        const auto found = table.find(LowerAscii(key));
        // An unknown name leaves the "&" as text, and the bytes after it are copied one at a time
        // on later passes.
        if (found == table.end()) {
            out += '&';
            i = body;
            continue;
        }
        out += static_cast<char>(found->second);
        i = j + 1;
    }
    return out;
}

std::string Utf8ToWin1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = DecodeUtf8(utf8, i, cp);
        // A broken sequence gives '?' and advances a single byte, so the bytes that follow are
        // each tried again as the start of a character.
        if (len == 0) {
            out += '?';
            ++i;
            continue;
        }
        const int b = CodePointTo1252(cp);
        out += b >= 0 ? static_cast<char>(b) : '?';
        i += len;
    }
    return out;
}

std::string Win1252ToUtf8(std::string_view bytes) {
    std::string out;
    // The extra quarter is room for bytes above 0x7F, each of which takes two or three bytes in
    // UTF-8.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // For example 0x80 becomes U+20AC (three bytes), and 0xE9 becomes C3 A9.
        if (b >= 0x80 && b <= 0x9F)
            AppendUtf8(out, kCp1252High[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
    return out;
}

std::string FileTextToUtf8(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);  // a byte-order mark
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = DecodeUtf8(bytes, i, cp);
        // One broken character anywhere sends the whole text, with any byte-order mark already
        // removed, through Win1252ToUtf8; pure ASCII comes out the same either way.
        if (len == 0) return Win1252ToUtf8(bytes);
        i += len;
    }
    return std::string(bytes);
}

}  // namespace vfp
