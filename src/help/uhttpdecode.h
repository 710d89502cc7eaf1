// HTML character entity references: the supported set, the Windows-1252
// byte each one yields, and the conversion of a run of text.
//
// The set is the character entities of HTML 4.01 less alefsym, dArr, frasl,
// hArr, image, lArr, lang, rArr, rang, real, uArr and weierp, plus apos.
// Every member of THTMLSpecialChar is "sc" + entity name + EntityKey(name),
// so two names that differ only in case ("Agrave", "agrave") stay different
// even where member names are compared without regard to case.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "entities.inc"

namespace vfp {

// 256 x the sum over the name's bytes of byte value x 1-based position.
constexpr std::int64_t EntityKey(std::string_view name) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < name.size(); ++i)
        sum += static_cast<unsigned char>(name[i]) * static_cast<std::int64_t>(i + 1);
    return sum * 256;
}

enum class THTMLSpecialChar : std::uint8_t {
#define VFP_ENTITY_MEMBER(name, key, byte) sc##name##key,
    VFP_HTML_ENTITIES(VFP_ENTITY_MEMBER)
#undef VFP_ENTITY_MEMBER
};

inline constexpr int kHTMLSpecialCharCount = 0
#define VFP_ENTITY_COUNT(name, key, byte) +1
    VFP_HTML_ENTITIES(VFP_ENTITY_COUNT)
#undef VFP_ENTITY_COUNT
    ;

// The member's name ("scquot292864").
std::string_view HTMLSpecialCharName(THTMLSpecialChar c);
// The one Windows-1252 byte the entity yields.
unsigned char HTMLSpecialCharByte(THTMLSpecialChar c);

// The bytes after "&" that may start a reference: "#" and every first
// letter of an entity name.
const std::bitset<256>& HTMLSpecialCharStarts();

// Replaces every recognised reference in 8-bit (Windows-1252) text by its
// byte; anything else is copied. The result is never longer than text.
std::string ConvertHTMLSpecialChars(std::string_view text);

// UTF-8 to Windows-1252: a character the code page lacks becomes "?", and
// so does every byte of a broken UTF-8 sequence.
std::string Utf8ToWin1252(std::string_view utf8);
// Windows-1252 to UTF-8 (the five bytes the code page leaves undefined map
// to the control characters of the same value).
std::string Win1252ToUtf8(std::string_view bytes);
// Text read from a file: kept when it is valid UTF-8 (less a byte-order
// mark), else taken as Windows-1252.
std::string FileTextToUtf8(std::string_view bytes);

}  // namespace vfp
