// The HTML interpreter: one forward pass over a page's text that inserts
// runs of text into a HelpView and lets each tag change the insertion
// attributes, the paragraph format, or insert a link, picture or rule.
// There is no document tree: a closing tag undoes what the state saved for
// its element name holds (one slot per name, not a stack).
//
// Whatever the input, the pass renders what it can and returns; redrawing
// is suspended for the pass and always resumed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helpview.h"

namespace vfp {

// Renders html into display. clearing empties it first (and urls with it),
// else the text is inserted at the caret. Links, anchors, contents markers
// and image placeholders are appended to urls unless it is null. Style
// sheets and pictures named by relative paths that do not exist as given are
// looked for in folderforCSS (the page's folder; "" for none).
void RenderHTML(HelpView& display, std::string_view html, bool clearing, int marginsPx,
                TURLList* urls, const std::string& folderforCSS, TColor linkColor);

// A tag's text split into its name and attributes.
struct ParsedTag {
    std::string name;                 // upper case
    bool closing = false;             // "<br/>" makes a closing tag
    std::vector<std::string> names;   // upper case
    std::vector<std::string> values;  // as written, double quotes removed

    // The value of the first attribute called name (any case); "".
    std::string AttributeValue(std::string_view name) const;
};
// text is the tag between "<" (or "</") and ">"; closing tells which.
ParsedTag ParseTag(std::string_view text, bool closing);

// True for a target that names a web address: trimmed, shorter than 600
// characters, no blank, and beginning with "HTTP" or holding "WWW.".
bool IsWebURL(std::string_view target);

// An HR width: "" counts as "60%"; "n%" is a percentage, "npx" or "n"
// pixels; -1 when the number cannot be read.
void ParseRuleWidth(std::string_view text, int& width, bool& percent);

}  // namespace vfp
