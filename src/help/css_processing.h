// The style-sheet store of one page rendering: selectors and declarations
// read from STYLE elements and linked files, looked up by tag name, class
// and id, and applied to a HelpView's insertion attributes.
//
// Only three selector forms are ever matched: "P", ".NOTE" and "#INTRO".
// Any other selector is stored but never found. Entries are only appended,
// and lookups take the first match, so the first block for a selector wins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "color.h"
#include "helpview.h"

namespace vfp {

class TCSS {
public:
    // Text and the integer beside it.
    using Entry = std::pair<std::string, std::int32_t>;

    // Parses style-sheet text and appends its selectors and declarations.
    void LoadCSSFromString(std::string_view s);
    // Loads a regular file if there is one (UTF-8, or Windows-1252 when it
    // is not valid UTF-8); anything else is ignored.
    void LoadCSSFromFile(const std::string& fname);

    // The value of property prop (upper case, "WIDTH") for element looked up
    // by tagtype ("" tag name, "CLASS" or "ID"); "" when there is none.
    std::string GetValueFromCSS(std::string_view element, std::string_view prop,
                                std::string_view tagtype) const;
    // Applies the rules for the tag fromelement, then class classval, then
    // id idval; an empty name is skipped.
    void DoCSS(HelpView& re, std::string_view classval, std::string_view idval,
               std::string_view fromelement) const;
    // Appends a listing of both lists to re.
    void Debug_OutputAllCSSToRichEdit(HelpView& re) const;

    // Index in elements of the selector for name looked up by tagtype; -1.
    int FindElement(std::string_view tagtype, std::string_view name) const;

    int NumElements() const { return static_cast<int>(elements.size()); }
    int NumProperties() const { return static_cast<int>(properties.size()); }

    // Selectors as written, trimmed, upper case; integer: index in
    // properties of the selector's first declaration (0 while it has none).
    std::vector<Entry> elements;
    // Declarations as written, trimmed, upper case; integer: index in
    // elements of the owning selector.
    std::vector<Entry> properties;
};

// A declaration's name (before the first ":") and value (after it, cut at
// the first ",", trimmed, one leading and one trailing quote removed).
std::pair<std::string, std::string> SplitDeclaration(std::string_view decl);

// Applies one upper-case declaration to re's insertion attributes.
void ApplyStyleProperty(HelpView& re, std::string_view name, std::string_view value);

// Changes re's insertion size from a CSS size: "14px" (pixels taken as
// points), "150%" (of the current size, halves to even) or a plain number.
// Anything unreadable changes nothing.
void ApplyFontSize(HelpView& re, std::string_view text);

// One of the sixteen basic colour names or #RRGGBB; clNone otherwise.
TColor ParseHTMLColor(std::string_view text);

// Keeps every font size the help viewer sets within what a rich-text
// control can show (1 to 1638 points).
void SetFontSizeClamped(HelpView& re, std::int64_t points);

}  // namespace vfp
