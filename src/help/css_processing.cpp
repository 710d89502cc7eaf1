/*
 * Reads style sheets into two append-only lists and applies them to a HelpView. LoadCSSFromFile
 * checks and reads a file, passes it through FileTextToUtf8 and hands it to LoadCSSFromString.
 * LoadCSSFromString strips comments, upper-cases the text and appends selectors to elements and
 * declarations to properties, with each list pointing into the other by index. FindElement turns a
 * tag, class or id into a selector key. GetValueFromCSS and DoCSS walk that selector's run of
 * declarations and split each with SplitDeclaration; GetValueFromCSS returns one value, and DoCSS
 * hands every declaration to ApplyStyleProperty, which changes the view's insertion attributes.
 */
#include "css_processing.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <filesystem>
#include <limits>

#include "helpers.h"
#include "uhttpdecode.h"

namespace vfp {

namespace {

// Style-sheet files larger than this are not style sheets.
constexpr std::uintmax_t kMaxStyleSheetBytes = 16u << 20;

// Compares byte by byte after UpperAsciiByte, so only ASCII letters fold. Strings of different
// length never match, even when they differ only in trailing blanks.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAsciiByte(static_cast<unsigned char>(a[i])) !=
            UpperAsciiByte(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Deletes "/* ... */" comments; an unterminated one runs to the end. The
// star of "/*" may also be the star of "*/".
std::string StripComments(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t open = s.find("/*", i);
        if (open == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, open - i));
        const std::size_t close = s.find("*/", open + 1);
        if (close == std::string_view::npos) break;
        i = close + 2;
    }
    return out;
}

}  // namespace

void SetFontSizeClamped(HelpView& re, std::int64_t points) {
    // Takes a 64-bit value so callers can pass a rounded or scaled result before narrowing. For
    // example, 0 becomes 1 and 5000 becomes 1638, so the cast to int cannot overflow.
    re.SetSize(static_cast<int>(std::clamp<std::int64_t>(points, 1, 1638)));
}

void TCSS::LoadCSSFromString(std::string_view s) {
    // Comments go first so that their braces and semicolons cannot end a token. Upper-casing the
    // whole text makes every later comparison case-blind, but it also upper-cases font names and
    // quoted text.
    std::string text = StripComments(s);
    for (char& c : text) c = static_cast<char>(UpperAsciiByte(static_cast<unsigned char>(c)));

    // True between a selector's "{" and its "}". Only readToken changes it.
    bool inBlock = false;
    // True from a selector until its first declaration is stored, so only that declaration records
    // where the selector's run starts.
    bool selectorPending = true;
    // Reads a token from i up to ";", "{" or "}"; empty when the stop does
    // not fit the block state (i then stays).
    auto readToken = [&](std::size_t& i) -> std::string {
        std::size_t j = i;
        while (j < text.size() && text[j] != ';' && text[j] != '{' && text[j] != '}') ++j;
        // With no stop before the end, the token is the rest of the text and the block state stays
        // as it was.
        if (j < text.size()) {
            // Returning here without moving i makes the caller's ++i drop one character and
            // rescan. For example, outside a block "AB}" yields nothing, one character at a time,
            // until the "}" itself is skipped.
            if ((text[j] == '{' && inBlock) || (text[j] == '}' && !inBlock)) return {};
            if (text[j] == '{') inBlock = true;
            if (text[j] == '}') inBlock = false;
        }
        std::string token(TrimmedView(std::string_view(text).substr(i, j - i)));
        // i is left on the stop character so that the loop's ++i steps over it.
        i = j;
        return token;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (inBlock) {
            std::string token = readToken(i);
            // Declarations seen before any selector are dropped. Selectors are only appended
            // outside blocks, so each selector's declarations sit together in properties, which
            // the lookups rely on.
            if (!token.empty() && !elements.empty()) {
                properties.emplace_back(std::move(token), static_cast<std::int32_t>(elements.size() - 1));
                // A selector with an empty block keeps 0. That cannot be taken for a run, because
                // properties[0] then belongs to another selector.
                if (selectorPending)
                    elements.back().second = static_cast<std::int32_t>(properties.size() - 1);
                selectorPending = false;
            }
        } else {
            const char c = text[i];
            // Separators and blanks between rules are skipped one at a time.
            if (c == '{' || c == '}' || c == ':' || c == ';' || c == ' ') continue;
            std::string token = readToken(i);
            // A selector followed by ";" or the end instead of "{" is still stored, with no
            // declarations. For example, "P; X {COLOR:RED}" stores "P" and then "X".
            if (!token.empty()) elements.emplace_back(std::move(token), 0);
            selectorPending = true;
        }
    }
}

void TCSS::LoadCSSFromFile(const std::string& fname) {
    std::error_code ec;
    // Only a regular file: a device or a pipe named by a page must not hang
    // the viewer.
    if (!std::filesystem::is_regular_file(fname, ec)) return;
    const auto size = std::filesystem::file_size(fname, ec);
    // Checked before reading, so an oversized file is never read into memory. A file_size error
    // also leaves the sheet unchanged.
    if (ec || size > kMaxStyleSheetBytes) return;
    std::ifstream in(fname, std::ios::binary);
    if (!in) return;
    // Binary mode hands the bytes to FileTextToUtf8 without line-ending translation.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) LoadCSSFromString(FileTextToUtf8(bytes));
}

int TCSS::FindElement(std::string_view tagtype, std::string_view name) const {
    const std::string type = UpperAscii(tagtype);
    std::string key;
    // tagtype is compared upper-cased, and any other tagtype, "" included, looks up a bare tag
    // name. For example, ("CLASS", "note") builds ".NOTE" and ("ID", "intro") builds "#INTRO".
    if (type == "CLASS")
        key = ".";
    else if (type == "ID")
        key = "#";
    key += UpperAscii(name);
    // A linear scan that returns the first match, so a selector written twice uses only its first
    // block.
    for (std::size_t k = 0; k < elements.size(); ++k)
        if (EqualsNoCase(elements[k].first, key)) return static_cast<int>(k);
    return -1;
}

std::pair<std::string, std::string> SplitDeclaration(std::string_view decl) {
    const std::size_t colon = decl.find(':');
    // Without a colon both parts are empty, and an empty name matches nothing that
    // ApplyStyleProperty handles.
    if (colon == std::string_view::npos) return {};
    std::string_view value = decl.substr(colon + 1);
    // Only the first list item is kept. For example, "FONT-FAMILY: 'ARIAL', SANS-SERIF" gives
    // "'ARIAL'" here and "ARIAL" once the quotes are removed.
    value = TrimmedView(value.substr(0, value.find(',')));
    auto isQuote = [](char c) { return c == '"' || c == '\''; };
    // The two quotes are removed independently, need not match, and no trim follows. So "' ARIAL'"
    // leaves " ARIAL".
    if (!value.empty() && isQuote(value.front())) value.remove_prefix(1);
    if (!value.empty() && isQuote(value.back())) value.remove_suffix(1);
    return {std::string(TrimmedView(decl.substr(0, colon))), std::string(value)};
}

std::string TCSS::GetValueFromCSS(std::string_view element, std::string_view prop,
                                  std::string_view tagtype) const {
    int index = FindElement(tagtype, element);
    // With a tagtype, an ID selector of the same name replaces the first result. For ("NOTE",
    // "WIDTH", "CLASS"), "#NOTE" is read instead of ".NOTE" when both exist.
    if (!tagtype.empty()) {
        const int id = FindElement("ID", element);
        if (id >= 0) index = id;
    }
    if (index < 0) return {};
    std::string result;
    for (std::size_t p = static_cast<std::size_t>(elements[static_cast<std::size_t>(index)].second);
         p < properties.size() && properties[p].second == index; ++p) {
        auto [name, value] = SplitDeclaration(properties[p].first);
        if (name == prop && !value.empty()) result = std::move(value);
    }
    return result;
}

void TCSS::DoCSS(HelpView& re, std::string_view classval, std::string_view idval,
                 std::string_view fromelement) const {
    // Each declaration overwrites what came before it. So for a colour set by tag, class and id,
    // the id's colour is the one left.
    const std::pair<std::string_view, std::string_view> lookups[] = {
        {"", fromelement}, {"CLASS", classval}, {"ID", idval}};
    for (const auto& [type, name] : lookups) {
        if (name.empty()) continue;
        const int index = FindElement(type, name);
        if (index < 0) continue;
        for (std::size_t p = static_cast<std::size_t>(elements[static_cast<std::size_t>(index)].second);
             p < properties.size() && properties[p].second == index; ++p) {
            const auto [pname, value] = SplitDeclaration(properties[p].first);
            ApplyStyleProperty(re, pname, value);
        }
    }
}

void TCSS::Debug_OutputAllCSSToRichEdit(HelpView& re) const {
    re.AppendLine("Elements ------------");
    // Each line reads "index. text integer", which shows the cross-links between the two lists.
    for (std::size_t k = 0; k < elements.size(); ++k)
        re.AppendLine(std::to_string(k) + ". " + elements[k].first + " " +
                      std::to_string(elements[k].second));
    re.AppendLine("Properties ----------");
    for (std::size_t k = 0; k < properties.size(); ++k)
        re.AppendLine(std::to_string(k) + ". " + properties[k].first + " " +
                      std::to_string(properties[k].second));
    re.AppendLine("---------------------");
}

void ApplyStyleProperty(HelpView& re, std::string_view name, std::string_view value) {
    // Names and keywords arrive upper case because the whole sheet was upper-cased. Unknown names
    // and values change nothing.
    if (name == "COLOR") {
        const TColor c = ParseHTMLColor(value);
        // An unreadable colour leaves the current colour as it is.
        if (c != clNone) re.SetColor(c);
    } else if (name == "FONT-FAMILY") {
        // The font name is used as stored, upper case included.
        re.SetFontName(std::string(value));
    } else if (name == "FONT-WEIGHT") {
        // Only these four weights are read. For example, "600" or "BOLDER" leave the bold bit
        // unchanged.
        if (value == "NORMAL" || value == "400") re.SetStyle(re.GetStyle() & ~fsBold);
        if (value == "BOLD" || value == "700") re.SetStyle(re.GetStyle() | fsBold);
    } else if (name == "FONT-STYLE") {
        // NORMAL clears every style bit, bold and underline included. Each of the other values
        // adds one bit.
        if (value == "NORMAL") re.SetStyle(0);
        if (value == "BOLD") re.SetStyle(re.GetStyle() | fsBold);
        if (value == "ITALIC" || value == "OBLIQUE") re.SetStyle(re.GetStyle() | fsItalic);
        if (value == "UNDERLINE") re.SetStyle(re.GetStyle() | fsUnderline);
        if (value == "STRIKEOUT") re.SetStyle(re.GetStyle() | fsStrikeOut);
    } else if (name == "FONT-SIZE") {
        ApplyFontSize(re, value);
    } else if (name == "TEXT-ALIGN") {
        // Other alignments, such as JUSTIFY, leave the paragraph as it is.
        if (value == "LEFT") re.SetAlignment(taLeftJustify);
        if (value == "RIGHT") re.SetAlignment(taRightJustify);
        if (value == "CENTER") re.SetAlignment(taCenter);
    }
}

void ApplyFontSize(HelpView& re, std::string_view text) {
    std::string upper = UpperAscii(text);
    std::int32_t n = 0;
    // "PX" is checked before "%". Its first occurrence is removed and the number is taken as
    // points, so "14px" gives 14.
    if (const auto px = upper.find("PX"); px != std::string::npos) {
        upper.erase(px, 2);
        if (ReadInteger(upper, n)) SetFontSizeClamped(re, n);
    } else if (const auto pc = upper.find('%'); pc != std::string::npos) {
        upper.erase(pc, 1);
        // At 10 points, "150%" gives 15.0, and "125%" gives 12.5, which nearbyint rounds to 12
        // under the default rounding mode. The ±1e9 clamp bounds the double before it is
        // converted.
        if (ReadInteger(upper, n))
            SetFontSizeClamped(re, static_cast<std::int64_t>(std::nearbyint(
                                       std::clamp(n / 100.0 * re.GetSize(), -1e9, 1e9))));
    } else if (ReadInteger(upper, n)) {
        SetFontSizeClamped(re, n);
    }
}

TColor ParseHTMLColor(std::string_view text) {
    std::string t(TrimmedView(text));
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    if (t.empty()) return clNone;
    static constexpr std::pair<std::string_view, TColor> kNamed[] = {
        {"black", RGBColor(0x00, 0x00, 0x00)},  {"maroon", RGBColor(0x80, 0x00, 0x00)},
        {"green", RGBColor(0x00, 0x80, 0x00)},  {"olive", RGBColor(0x80, 0x80, 0x00)},
        {"navy", RGBColor(0x00, 0x00, 0x80)},   {"purple", RGBColor(0x80, 0x00, 0x80)},
        {"teal", RGBColor(0x00, 0x80, 0x80)},   {"gray", RGBColor(0x80, 0x80, 0x80)},
        {"silver", RGBColor(0xC0, 0xC0, 0xC0)}, {"red", RGBColor(0xFF, 0x00, 0x00)},
        {"lime", RGBColor(0x00, 0xFF, 0x00)},   {"yellow", RGBColor(0xFF, 0xFF, 0x00)},
        {"blue", RGBColor(0x00, 0x00, 0xFF)},   {"fuchsia", RGBColor(0xFF, 0x00, 0xFF)},
        {"aqua", RGBColor(0x00, 0xFF, 0xFF)},   {"white", RGBColor(0xFF, 0xFF, 0xFF)}};
    for (const auto& [name, color] : kNamed)
        if (t == name) return color;
    // Exactly six hex digits after "#" are read and anything after them is ignored. For example,
    // "#1a2b3c" gives red 26, green 43 and blue 60, while "#f00" is too short and gives clNone.
    if (t[0] == '#' && t.size() >= 7) {
        int rgb[3];
        for (int k = 0; k < 3; ++k) {
            int v = 0;
            for (int d = 0; d < 2; ++d) {
                const char c = t[static_cast<std::size_t>(1 + 2 * k + d)];
                int digit;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else
                    return clNone;
                v = v * 16 + digit;
            }
            rgb[k] = v;
        }
        return RGBColor(static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]),
                        static_cast<std::uint8_t>(rgb[2]));
    }
    return clNone;
}

}  // namespace vfp
