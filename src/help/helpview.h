// What the HTML interpreter and the style sheets need of the rich-text
// control they write into. THelpDisplay implements it on Qt; tests and fuzz
// targets implement it with a recording fake, so a rendering is checked as
// "HTML in, styled runs out" without a window.
//
// Texts are UTF-8. Positions count the control's characters: one per
// character of inserted text (UTF-16 units on Qt) and one per line break.
// "Insertion attributes" are the ones the next inserted text takes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "color.h"

namespace vfp {

// Colours with a meaning of their own (see color.h for the encoding).
inline constexpr TColor clNone = static_cast<TColor>(-1);
// The control's default text colour and default (window) background: the
// display reports an attribute that was never set as these.
inline constexpr TColor clWindowText = static_cast<TColor>(static_cast<std::int32_t>(0xFF000008u));
inline constexpr TColor clWindow = static_cast<TColor>(static_cast<std::int32_t>(0xFF000005u));
inline constexpr TColor clBlack = RGBColor(0, 0, 0);
inline constexpr TColor clBlue = RGBColor(0, 0, 255);

// A set of font styles: any combination of the bits below.
using TFontStyles = unsigned;
inline constexpr TFontStyles fsBold = 1;
inline constexpr TFontStyles fsItalic = 2;
inline constexpr TFontStyles fsUnderline = 4;
inline constexpr TFontStyles fsStrikeOut = 8;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// The link list: one entry per link, anchor, contents marker and image
// placeholder, with the range of display characters it covers.
enum TURLKind : std::uint8_t { ukLink = 0, ukContents = 1, ukAnchor = 2, ukFile = 3, ukImage = 4 };

struct TURLRec {
    std::int32_t start = 0;   // position of the entry's first character
    std::int32_t length = 0;  // characters belonging to it; 0 until known
    TURLKind kind = ukLink;
};

struct TURLEntry {
    std::string text;  // the URL, anchor name, contents label or image path
    TURLRec rec;
};
using TURLList = std::vector<TURLEntry>;

// The table of contents: a label and its position, in page order.
using TContentsList = std::vector<std::pair<std::string, std::int32_t>>;

class HelpView {
public:
    virtual ~HelpView() = default;

    // Text at the caret with the insertion attributes. Never holds a line
    // break: those go through InsertLineBreak.
    virtual void InsertText(const std::string& text) = 0;
    // Ends the caret's paragraph; the new one keeps its paragraph format.
    virtual void InsertLineBreak() = 0;
    // Adds a paragraph at the end of the text (the caret follows it).
    virtual void AppendLine(const std::string& text) = 0;
    // Empties the text (link list and history are the owner's business).
    virtual void ClearText() = 0;

    virtual std::int32_t CaretPosition() const = 0;
    // The paragraph the caret is in (0-based) and the text of a paragraph.
    virtual int CaretParagraph() const = 0;
    virtual std::string ParagraphText(int paragraph) const = 0;

    // Insertion attributes. A colour never set reads as clWindowText, a
    // background never set as clWindow; setting those (or clNone) returns
    // the attribute to the control's default.
    virtual TColor GetColor() const = 0;
    virtual void SetColor(TColor c) = 0;
    virtual TColor GetBackColor() const = 0;
    virtual void SetBackColor(TColor c) = 0;
    virtual std::string GetFontName() const = 0;
    virtual void SetFontName(const std::string& name) = 0;
    virtual int GetSize() const = 0;  // points
    virtual void SetSize(int points) = 0;
    virtual TFontStyles GetStyle() const = 0;
    virtual void SetStyle(TFontStyles style) = 0;

    // The caret paragraph's format. Indents are in points.
    virtual TAlignment GetAlignment() const = 0;
    virtual void SetAlignment(TAlignment a) = 0;
    virtual int GetLeftIndent() const = 0;
    virtual void SetLeftIndent(int points) = 0;
    virtual int GetRightIndent() const = 0;
    virtual void SetRightIndent(int points) = 0;
    // Whether the caret paragraph's lines may wrap at the text area's edge
    // (preformatted text keeps its lines whole and scrolls sideways).
    virtual bool GetWrapping() const = 0;
    virtual void SetWrapping(bool wrap) = 0;

    // The width and height of the text area in pixels.
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;

    // A picture from an image file at the caret, width x height pixels
    // (-1 for a side that is not given: see PictureSize). False when the
    // file cannot be decoded; nothing is inserted then.
    virtual bool InsertPicture(const std::string& file, int width, int height) = 0;
    // A horizontal rule of underscores at the caret, black and plain, over
    // the client width less indent pixels, limited to width pixels or to
    // width per cent of it (see RuleLength).
    virtual void AddRule(int indent, int width, bool percent) = 0;

    // Redrawing is suspended between these two (calls nest).
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    // Lets the window breathe during a long rendering.
    virtual void ProcessEvents() = 0;
};

// Keeps redrawing suspended for a scope, however the scope is left.
class HelpViewUpdateGuard {
public:
    explicit HelpViewUpdateGuard(HelpView& view) : view_(view) { view_.BeginUpdate(); }
    ~HelpViewUpdateGuard() { view_.EndUpdate(); }
    HelpViewUpdateGuard(const HelpViewUpdateGuard&) = delete;
    HelpViewUpdateGuard& operator=(const HelpViewUpdateGuard&) = delete;

private:
    HelpView& view_;
};

// The size a picture of w0 x h0 pixels is shown at when width and height
// (either may be -1, not given) are asked for: a missing side keeps the
// picture's proportions; both missing give the picture's own size.
std::pair<int, int> PictureSize(int w0, int h0, int width, int height);

// The number of underscores of a rule: available = clientWidth - indent,
// limited to width pixels unless percent; then available / charWidth + 1,
// and with percent that many times min(width, 100) / 100.
int RuleLength(int clientWidth, int charWidth, int indent, int width, bool percent);

}  // namespace vfp
