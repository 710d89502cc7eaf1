// Conventions of this file: the pass reads the page once, left to right.
// Element names are upper case. Every change to the display goes through
// the HelpView; every handler reads the current tag through tag_ and
// opening_. Sizes are points. Nothing here throws on bad input: a value that
// cannot be read counts as not given.
#include "htmlrender.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "css_processing.h"
#include "helpers.h"
#include "uhttpdecode.h"

namespace vfp {

namespace {

// Only space, tab, carriage return and line feed count as blanks; ParseTag uses this to end a tag
// name and an unquoted attribute value.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool StartsWith(std::string_view s, std::string_view prefix) {
    // substr clamps to the string's end, so a prefix longer than s compares unequal instead of
    // throwing.
    return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string RemoveDoubleQuotes(std::string_view s) {
    // Every double quote goes, not only the outer pair: a value written "a"b" becomes ab.
    std::string r;
    r.reserve(s.size());
    for (char c : s)
        if (c != '"') r += c;
    return r;
}

// Text the display can take whatever the page held: the same code page as
// the runs of text, so a broken byte becomes "?".
std::string DisplayText(std::string_view s) { return Win1252ToUtf8(Utf8ToWin1252(s)); }

// Only regular files count as files a page names: a device or a pipe would
// hang the reader.
bool IsRegularFile(const std::string& name) {
    // The error_code overload keeps a missing path or an unreadable folder from throwing; it just
    // counts as no file.
    std::error_code ec;
    return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

// A file a page names: as given when it exists, else in the page's folder
// when it exists there, else unchanged.
std::string ResolvePageFile(const std::string& name, const std::string& folder) {
    // An empty name comes back empty and is never joined to the folder.
    if (name.empty() || IsRegularFile(name)) return name;
    if (!folder.empty()) {
        const std::string inFolder = JoinPath(folder, name);
        if (IsRegularFile(inFolder)) return inFolder;
    }
    return name;
}

// Level indices run from 0 to kMaxListLevel, so counter_ and item_ each hold kMaxListLevel + 1
// entries.
constexpr int kMaxListLevel = 20;
// Paragraph indents stop growing here (points): beyond it a hostile page
// would only squeeze its text into a sliver.
constexpr int kMaxIndent = 1000;
// The saved background's "none".
constexpr std::int64_t kNoSavedBackground = 10000;

// One record per element name, filled by SaveAttributes. A size of -1, clNone or an empty font
// name means that attribute is left alone on restore.
struct SaveAttributesRec {
    std::string elem;
    std::int32_t savsiz = -1;
    TColor savcol = clNone;
    std::string savfontname;
    TFontStyles savstyle = 0;
    TAlignment savalignment = taLeftJustify;
};

// A snapshot of the insertion font. Which unset values SetFont skips depends on its skipUnset
// flag.
struct SavedFont {
    TFontStyles style = 0;
    std::int32_t size = -1;
    TColor color = clNone;
    std::string fontName;
};

// Holds all state of one pass. Run cuts the page into text runs and tags. It stores each tag in
// tag_ and opening_, then calls the matching handler from kTags. Handlers change the HelpView, the
// saved slots and the list counters.
class Renderer {
public:
    // folder_ is kept by reference, so the caller's string must outlive the Renderer; RenderHTML
    // builds it as a temporary within one call.
    Renderer(HelpView& view, TURLList* urls, int marginsPx, const std::string& folder, TColor linkColor)
        : view_(view), urls_(urls), marginsPx_(marginsPx), folder_(folder), linkColor_(linkColor) {}

    void Run(std::string_view html);

private:
    using Handler = void (Renderer::*)();
    struct TagEntry {
        std::string_view name;
        Handler open;
        Handler close;
    };
    // The array size must equal the number of entries below; adding a tag means raising both.
    static const std::array<TagEntry, 32> kTags;

    void Text(std::string_view run);
    void Insert(std::string_view utf8) {
        if (!utf8.empty()) view_.InsertText(std::string(utf8));
    }
    void LineBreak() { view_.InsertLineBreak(); }
    // Looks up the current tag's attribute by name in any case; "" when the tag lacks it.
    std::string Attr(std::string_view name) const { return tag_.AttributeValue(name); }
    void AddStyle(TFontStyles s) { view_.SetStyle(view_.GetStyle() | s); }
    void RemoveStyle(TFontStyles s) { view_.SetStyle(view_.GetStyle() & ~s); }
    // The sum is formed in 64 bits, so a large FONT SIZE step cannot overflow before
    // SetFontSizeClamped sees it.
    void GrowSize(std::int64_t delta) { SetFontSizeClamped(view_, view_.GetSize() + delta); }
    // Clamped to 0..kMaxIndent: at indent 5 a close of -10 gives 0, so unmatched closings never
    // make an indent negative.
    void ChangeLeftIndent(int delta) {
        view_.SetLeftIndent(std::clamp(view_.GetLeftIndent() + delta, 0, kMaxIndent));
    }
    void ChangeRightIndent(int delta) {
        view_.SetRightIndent(std::clamp(view_.GetRightIndent() + delta, 0, kMaxIndent));
    }
    // A depth of 25 maps to slot 20, so all levels deeper than kMaxListLevel share one counter and
    // one item flag.
    int Level(int depth) const { return std::clamp(depth, 0, kMaxListLevel); }
    SavedFont CurrentFont() const {
        return {view_.GetStyle(), view_.GetSize(), view_.GetColor(), view_.GetFontName()};
    }
    // With skipUnset false every field is written. With true, a size of -1, clNone or an empty
    // name is skipped. The style is always written.
    void SetFont(const SavedFont& f, bool skipUnset) {
        view_.SetStyle(f.style);
        if (!skipUnset || f.size != -1) view_.SetSize(f.size);
        if (!skipUnset || f.color != clNone) view_.SetColor(f.color);
        if (!skipUnset || !f.fontName.empty()) view_.SetFontName(f.fontName);
    }

    void SaveAttributes();
    void RestoreAttributes();
    void ApplyElementCSS(std::string_view element) {
        css_.DoCSS(view_, Attr("CLASS"), Attr("ID"), element);
    }
    void ApplyInlineStyle(std::string_view style);
    int PictureDimension(std::string_view attr, int client, bool isHeight);

    // The same handler serves opening and closing; opening_ decides whether the style flag is
    // added or removed.
    void Bold() { opening_ ? AddStyle(fsBold) : RemoveStyle(fsBold); }
    void Italic() { opening_ ? AddStyle(fsItalic) : RemoveStyle(fsItalic); }
    void Underline() { opening_ ? AddStyle(fsUnderline) : RemoveStyle(fsUnderline); }
    void Br() { LineBreak(); }
    // A closing CENTER sets left alignment, whatever the alignment was before the opening.
    void Center() { view_.SetAlignment(opening_ ? taCenter : taLeftJustify); }
    void Paragraph();
    void ListOpen(bool numbered);
    void UlOpen() { ListOpen(false); }
    void OlOpen() { ListOpen(true); }
    void UlClose();
    void OlClose();
    void LiOpen();
    void AOpen();
    void AClose();
    void HeadingOpen();
    void HeadingClose();
    void PreOpen();
    void PreClose();
    void CodeOpen();
    void CodeClose();
    void StyleOpen() { inStyle_ = true; }
    void StyleClose();
    void FontOpen();
    void FontClose();
    void SpanOpen();
    void SpanClose();
    void Hr();
    void TableOpen();
    void TableClose();
    void TrOpen();
    void TdOpen();
    void ThOpen();
    void ThClose() { RestoreAttributes(); }
    void ScriptOpen() { inScript_ = true; }
    void ScriptClose() { inScript_ = false; }
    void Img();
    void HeadOpen() { inHead_ = true; }
    void HeadClose() { inHead_ = false; }
    void Link();
    void BlockquoteOpen();
    void BlockquoteClose();
    void CiteOpen();
    void Restore() { RestoreAttributes(); }
    void LineBreakOnly() { LineBreak(); }
    void Nothing() {}

    HelpView& view_;
    TURLList* urls_;
    int marginsPx_;
    const std::string& folder_;
    TColor linkColor_;

    ParsedTag tag_;
    // True for "<X>", false for "</X>" and for a tag ParseTag marks closing with a "/" after its
    // name.
    bool opening_ = true;
    TCSS css_;
    // The text of the STYLE element being read, loaded into css_ at its closing tag.
    std::string styleText_;
    // Grows by one entry per distinct element name that saved attributes and never shrinks.
    std::vector<SaveAttributesRec> slots_;
    // The font before the last A opened; FontClose also clears its size so a link's closing leaves
    // the size alone.
    SavedFont linkSave_;
    // Shared by PRE and CODE: a CODE inside PRE overwrites the values PRE saved.
    std::int32_t preSize_ = -1;
    std::string preFont_;
    // The back colour before the last inline background-color; every restore reapplies it once
    // set.
    std::int64_t savedBackground_ = kNoSavedBackground;

    bool inStyle_ = false, inScript_ = false, inHead_ = false, inPre_ = false, inTable_ = false;
    // listJustOpened_ is set by a list opening and cleared by the first item, so that item does
    // not add an extra break.
    bool inFont_ = false, inSpan_ = false, paragraphOpen_ = false, listJustOpened_ = false;
    int depth_ = 0;  // may exceed kMaxListLevel; deeper levels share the last slot
    // -1 means bulleted, 0 or more is the last number given at that level; Run fills it before any
    // tag is read.
    std::array<std::int32_t, kMaxListLevel + 1> counter_;
    // True while an item at that level is open and its 10-point indent is applied.
    std::array<bool, kMaxListLevel + 1> item_{};
};

// Each supported tag once, with its opening and closing handler.
const std::array<Renderer::TagEntry, 32> Renderer::kTags = {{
    {"B", &Renderer::Bold, &Renderer::Bold},
    {"I", &Renderer::Italic, &Renderer::Italic},
    {"U", &Renderer::Underline, &Renderer::Underline},
    {"BR", &Renderer::Br, &Renderer::Br},
    {"CENTER", &Renderer::Center, &Renderer::Center},
    {"P", &Renderer::Paragraph, &Renderer::Paragraph},
    {"UL", &Renderer::UlOpen, &Renderer::UlClose},
    {"OL", &Renderer::OlOpen, &Renderer::OlClose},
    {"LI", &Renderer::LiOpen, &Renderer::LineBreakOnly},
    {"A", &Renderer::AOpen, &Renderer::AClose},
    {"H1", &Renderer::HeadingOpen, &Renderer::HeadingClose},
    {"H2", &Renderer::HeadingOpen, &Renderer::HeadingClose},
    {"H3", &Renderer::HeadingOpen, &Renderer::HeadingClose},
    {"H4", &Renderer::HeadingOpen, &Renderer::HeadingClose},
    {"H5", &Renderer::HeadingOpen, &Renderer::HeadingClose},
    {"PRE", &Renderer::PreOpen, &Renderer::PreClose},
    {"CODE", &Renderer::CodeOpen, &Renderer::CodeClose},
    {"STYLE", &Renderer::StyleOpen, &Renderer::StyleClose},
    {"FONT", &Renderer::FontOpen, &Renderer::FontClose},
    {"SPAN", &Renderer::SpanOpen, &Renderer::SpanClose},
    {"HR", &Renderer::Hr, &Renderer::Hr},
    {"TABLE", &Renderer::TableOpen, &Renderer::TableClose},
    {"SCRIPT", &Renderer::ScriptOpen, &Renderer::ScriptClose},
    {"IMG", &Renderer::Img, &Renderer::Img},
    {"HEAD", &Renderer::HeadOpen, &Renderer::HeadClose},
    {"LINK", &Renderer::Link, &Renderer::Link},
    {"BLOCKQUOTE", &Renderer::BlockquoteOpen, &Renderer::BlockquoteClose},
    {"CITE", &Renderer::CiteOpen, &Renderer::Restore},
    {"Q", &Renderer::CiteOpen, &Renderer::Restore},
    {"TH", &Renderer::ThOpen, &Renderer::ThClose},
    {"TR", &Renderer::TrOpen, &Renderer::Nothing},
    {"TD", &Renderer::TdOpen, &Renderer::Nothing},
}};

void Renderer::Run(std::string_view html) {
    // Filled here and not in the constructor, so every slot is bulleted before the first LI reads
    // it.
    counter_.fill(-1);
    const std::size_t n = html.size();
    // Every search for "-->" from here on fails: keeps a page full of
    // unterminated comments linear.
    std::size_t noCommentEndFrom = std::string_view::npos;
    std::size_t i = 0;
    while (i < n) {
        if (html[i] != '<') {
            // A text run ends at the next "<" or at the page's end. Runs inside SCRIPT or HEAD are
            // dropped.
            const std::size_t lt = html.find('<', i);
            const std::size_t end = lt == std::string_view::npos ? n : lt;
            if (!inScript_ && !inHead_) Text(html.substr(i, end - i));
            i = end;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && html[j] == ' ') ++j;
        // At least five characters must follow the "!": "<!---->" is the shortest comment, and its
        // search for "-->" starts at the third dash.
        if (j < n && html[j] == '!' && n - (j + 1) >= 5 && html[j + 1] == '-' && html[j + 2] == '-') {
            // The "-->" must end at least six characters after the "<".
            const std::size_t from = j + 3;
            std::size_t close = std::string_view::npos;
            // Once a search from position p has failed, one from any later position fails too.
            // Such searches are skipped, so only the first costs a scan.
            if (from < noCommentEndFrom) {
                close = html.find("-->", from);
                if (close == std::string_view::npos) noCommentEndFrom = from;
            }
            // With no "-->" the "<!--" falls through and is read as an ordinary tag up to the next
            // ">"; its name matches no entry, so it is ignored.
            if (close != std::string_view::npos) {
                i = close + 3;
                continue;
            }
        }
        bool closing = false;
        if (j < n && html[j] == '/') {
            closing = true;
            ++j;
        }
        const std::size_t gt = html.find('>', j);
        if (gt == std::string_view::npos) break;  // an unterminated tag ends the page
        // closing comes from "</"; ParseTag may also set it for a "/" after the name.
        tag_ = ParseTag(TrimmedView(html.substr(j, gt - j)), closing);
        opening_ = !tag_.closing;
        i = gt + 1;
        // Names with no entry, such as H6 or DIV, are skipped silently; their inner text is still
        // rendered.
        for (const TagEntry& entry : kTags) {
            if (entry.name == tag_.name) {
                (this->*(opening_ ? entry.open : entry.close))();
                break;
            }
        }
    }
}

// Inside STYLE each run replaces styleText_, so only the last run before the closing tag reaches
// the style sheet.
void Renderer::Text(std::string_view run) {
    if (inStyle_) {
        styleText_ = std::string(run);
        return;
    }
    std::string text;
    text.reserve(run.size());
    for (char c : run) {
        // Tabs become spaces. Outside PRE, line ends go and runs of spaces collapse within this
        // run: "a \n  b" gives "a b".
        if (c == '\t') c = ' ';
        if (!inPre_) {
            if (c == '\r' || c == '\n') continue;
            if (c == ' ' && !text.empty() && text.back() == ' ') continue;
        }
        text += c;
    }
    // Entities are decoded on the Windows-1252 form of the run, then converted back to UTF-8 for
    // the display.
    const std::string converted = Win1252ToUtf8(ConvertHTMLSpecialChars(Utf8ToWin1252(text)));
    if (!inPre_) {
        Insert(converted);
        return;
    }
    // Inside PRE every line break of the source is one of the display.
    std::size_t start = 0;
    // CR LF counts as one break, and a lone CR or LF as one too: "a\r\nb" inserts "a", a break,
    // then "b".
    for (std::size_t k = 0; k < converted.size(); ++k) {
        if (converted[k] != '\r' && converted[k] != '\n') continue;
        Insert(std::string_view(converted).substr(start, k - start));
        LineBreak();
        if (converted[k] == '\r' && k + 1 < converted.size() && converted[k + 1] == '\n') ++k;
        start = k + 1;
    }
    Insert(std::string_view(converted).substr(start));
}

// The slot is found by element name, not by nesting. A FONT inside a FONT overwrites the outer
// slot, so both closings restore the state saved at the inner opening.
void Renderer::SaveAttributes() {
    auto slot = std::find_if(slots_.begin(), slots_.end(),
                             [&](const SaveAttributesRec& r) { return r.elem == tag_.name; });
    if (slot == slots_.end()) slot = slots_.insert(slots_.end(), SaveAttributesRec{});
    slot->elem = tag_.name;
    slot->savsiz = view_.GetSize();
    slot->savcol = view_.GetColor();
    slot->savfontname = view_.GetFontName();
    slot->savstyle = view_.GetStyle();
    slot->savalignment = view_.GetAlignment();
}

// Only attributes that differ are set. A size of -1, clNone and an empty font name are left alone.
// Without a slot for this name, only the background step runs.
void Renderer::RestoreAttributes() {
    auto slot = std::find_if(slots_.begin(), slots_.end(),
                             [&](const SaveAttributesRec& r) { return r.elem == tag_.name; });
    if (slot != slots_.end()) {
        if (view_.GetAlignment() != slot->savalignment) view_.SetAlignment(slot->savalignment);
        if (slot->savsiz != -1 && view_.GetSize() != slot->savsiz) view_.SetSize(slot->savsiz);
        if (slot->savcol != clNone && view_.GetColor() != slot->savcol) view_.SetColor(slot->savcol);
        if (!slot->savfontname.empty() && view_.GetFontName() != slot->savfontname)
            view_.SetFontName(slot->savfontname);
        if (view_.GetStyle() != slot->savstyle) view_.SetStyle(slot->savstyle);
    }
    // savedBackground_ is never reset here, so after one inline background-color every later
    // restore sets that back colour again.
    if (savedBackground_ != kNoSavedBackground)
        view_.SetBackColor(static_cast<TColor>(static_cast<std::int32_t>(savedBackground_)));
}

// Reads font-family, font-size, background-color, font-style and color from a STYLE attribute.
// Names are matched case-insensitively; values keep their case.
void Renderer::ApplyInlineStyle(std::string_view style) {
    const std::string lower = LowerAscii(style);
    // Positions found in the lower-case copy index the original, so values keep their case.
    auto value = [&](std::string_view name) -> std::string {
        for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
            if (at > 0) {
                const char before = lower[at - 1];
                // A name preceded by a letter, digit or "-" is part of a longer property. In
                // "background-color:red; color:blue", "color" therefore reads blue, not red.
                if ((before >= 'a' && before <= 'z') || (before >= '0' && before <= '9') || before == '-')
                    continue;
            }
            std::size_t v = at + name.size();
            while (v < style.size() && (style[v] == ' ' || style[v] == ':')) ++v;
            const std::size_t end = style.find_first_of(";\"", v);
            return std::string(style.substr(v, end == std::string_view::npos ? end : end - v));
        }
        return {};
    };
    if (const std::string family = value("font-family"); !family.empty()) view_.SetFontName(family);
    if (const std::string size = value("font-size"); !size.empty()) ApplyFontSize(view_, size);
    if (const std::string back = value("background-color"); !back.empty()) {
        const TColor c = ParseHTMLColor(back);
        if (c != clNone) {
            // The old back colour is saved only when the new one parses, so an unreadable colour
            // changes nothing.
            savedBackground_ = ColorValue(view_.GetBackColor());
            view_.SetBackColor(c);
        }
    }
    // Each match replaces all style flags: "bold" clears italic and underline rather than adding
    // to them.
    if (const std::string fs = UpperAscii(value("font-style")); !fs.empty()) {
        if (fs == "BOLD") view_.SetStyle(fsBold);
        if (fs == "ITALIC") view_.SetStyle(fsItalic);
        if (fs == "UNDERLINE") view_.SetStyle(fsUnderline);
        if (fs == "STRIKEOUT") view_.SetStyle(fsStrikeOut);
    }
    if (const std::string color = value("color"); !color.empty()) {
        const TColor c = ParseHTMLColor(color);
        if (c != clNone) view_.SetColor(c);
    }
}

void Renderer::Paragraph() {
    // Records whether a P is open, so a heading that follows can start on a fresh line.
    paragraphOpen_ = opening_;
    const int line = view_.CaretParagraph();
    // Both the opening and the closing end a paragraph of visible text; a blank or first paragraph
    // gets no extra break.
    if (line > 0 && !TrimmedView(view_.ParagraphText(line)).empty()) LineBreak();
    if (!opening_) {
        RestoreAttributes();
        return;
    }
    LineBreak();
    SaveAttributes();
    ApplyElementCSS("P");
    const std::string align = UpperAscii(Attr("ALIGN"));
    // Runs after the CSS, so a missing or other ALIGN always sets left alignment, over any CSS
    // alignment.
    view_.SetAlignment(align == "RIGHT" ? taRightJustify : align == "CENTER" ? taCenter : taLeftJustify);
}

void Renderer::ListOpen(bool numbered) {
    // A list opening never changes the indent; the first LI adds it.
    depth_ = std::max(depth_ + 1, 1);
    listJustOpened_ = true;
    // Numbered lists start at 0, so their first item shows "1. ".
    counter_[static_cast<std::size_t>(Level(depth_))] = numbered ? 0 : -1;
    LineBreak();
}

void Renderer::UlClose() {
    // An unmatched closing is ignored, so depth_ never goes below 0.
    if (depth_ <= 0) return;
    LineBreak();
    listJustOpened_ = false;
    item_[static_cast<std::size_t>(Level(depth_))] = false;
    ChangeLeftIndent(-10);
    --depth_;
}

void Renderer::OlClose() {
    if (depth_ <= 0) return;
    LineBreak();
    listJustOpened_ = false;
    counter_[static_cast<std::size_t>(Level(depth_))] = -1;
    item_[static_cast<std::size_t>(Level(depth_))] = false;
    --depth_;
    // The enclosing level loses 10 points only while one of its items is open, or when the
    // outermost list closes.
    if (item_[static_cast<std::size_t>(Level(depth_))]) ChangeLeftIndent(-10);
    if (depth_ == 0) ChangeLeftIndent(-10);
}

void Renderer::LiOpen() {
    const auto d = static_cast<std::size_t>(Level(depth_));
    // An open item at this level is closed before the next one. Its 10 points are removed and then
    // added back below, so sibling items share one indent.
    if (item_[d]) {
        item_[d] = false;
        if (!listJustOpened_) LineBreak();
        ChangeLeftIndent(-10);
    }
    LineBreak();
    if (!item_[d]) {
        ChangeLeftIndent(10);
        item_[d] = true;
    }
    // Bullets for items outside any list and in bulleted lists. A numbered list counts up: the
    // third item shows "3. ".
    if (d < 1 || counter_[d] < 0) {
        Insert("\u2022  ");
    } else {
        ++counter_[d];
        Insert(std::to_string(counter_[d]) + ". ");
    }
    listJustOpened_ = false;
}

void Renderer::AOpen() {
    // The font is saved before the link styling, so AClose or an anchor can undo it.
    linkSave_ = CurrentFont();
    AddStyle(fsUnderline);
    view_.SetColor(linkColor_);
    std::string target = Attr("HREF");
    if (target.empty()) {
        const std::string name = Attr("NAME");
        // An A with neither HREF nor NAME keeps the link styling until its closing.
        if (name.empty()) return;
        if (urls_) {
            // The label after "Contents:" (nine characters) becomes a contents record at the caret
            // after the break.
            if (StartsWith(name, "Contents:")) {
                // The marker starts where its label does, after the break;
                // anchors written just before it name the same place, so
                // they move across the break with it.
                const std::int32_t before = view_.CaretPosition();
                LineBreak();
                const std::int32_t at = view_.CaretPosition();
                // Walks back from the newest record and stops at the first that is not an anchor
                // at the old caret.
                for (auto it = urls_->rbegin(); it != urls_->rend(); ++it) {
                    if (it->rec.kind != ukAnchor || it->rec.start != before) break;
                    it->rec.start = at;
                }
                urls_->push_back({DisplayText(name.substr(9)), {at, 0, ukContents}});
            } else {
                urls_->push_back({DisplayText(name), {view_.CaretPosition(), 0, ukAnchor}});
            }
        }
        // An anchor shows no link styling: the full font is restored at once.
        SetFont(linkSave_, false);
        return;
    }
    view_.ProcessEvents();
    const std::int32_t start = view_.CaretPosition();
    // The record starts at length 0; AClose sets the length from the caret.
    TURLKind kind = ukLink;
    if (IsWebURL(target)) {
        if (StartsWith(UpperAscii(target), "WWW.")) target = "http://" + target;
    } else {
        const std::string resolved = ResolvePageFile(target, folder_);
        if (IsRegularFile(resolved)) target = "file:///" + resolved;
        if (StartsWith(LowerAscii(target), "file:///")) {
            // Inserted after start is taken, so the marker lies inside the link's range.
            Insert("[FILE] ");
            kind = ukFile;
        }
    }
    if (urls_) urls_->push_back({DisplayText(target), {start, 0, kind}});
}

void Renderer::AClose() {
    // Unset values are skipped: after a FONT closing has cleared the saved size, the size is left
    // alone.
    SetFont(linkSave_, true);
    if (urls_ && !urls_->empty()) {
        TURLRec& rec = urls_->back().rec;
        // Sets the length of whatever record is newest unless it is an anchor, as caret minus
        // start and never below 0.
        if (rec.kind != ukAnchor) rec.length = std::max(0, view_.CaretPosition() - rec.start);
    }
}

void Renderer::HeadingOpen() {
    // Only H1 to H5 reach here, so level is '1' to '5' and indexes kGrowth within bounds: H2 grows
    // the size by 7 points.
    const char level = tag_.name[1];
    // A heading inside an open P starts on its own line.
    if (paragraphOpen_) LineBreak();
    SaveAttributes();
    LineBreak();
    switch (level) {
        case '1':
            LineBreak();
            AddStyle(fsBold);
            break;
        // H3, H4 and H5 replace the style flags; H1 adds bold to them and H2 leaves them as they
        // are.
        case '3': view_.SetStyle(fsBold | fsItalic); break;
        case '4':
        case '5': view_.SetStyle(fsBold); break;
        default: break;
    }
    static constexpr int kGrowth[] = {12, 7, 5, 2, 1};
    GrowSize(kGrowth[level - '1']);
    const std::string align = UpperAscii(Attr("ALIGN"));
    // ALIGN is applied before the CSS, so a sheet's alignment wins here, unlike in P.
    if (align == "LEFT") view_.SetAlignment(taLeftJustify);
    if (align == "RIGHT") view_.SetAlignment(taRightJustify);
    if (align == "CENTER") view_.SetAlignment(taCenter);
    ApplyElementCSS(tag_.name);
}

void Renderer::HeadingClose() {
    // Only H1 to H3 end with an extra break.
    if (tag_.name[1] <= '3') LineBreak();
    RestoreAttributes();
}

void Renderer::PreOpen() {
    inPre_ = true;
    SaveAttributes();
    // Kept apart from the slot so the closing can restore them even after CSS or inner tags change
    // the font.
    preSize_ = view_.GetSize();
    preFont_ = view_.GetFontName();
    LineBreak();
    // A command line shown preformatted is copied as it stands: its lines
    // never wrap.
    view_.SetWrapping(false);
    view_.SetFontName("Courier New");
    GrowSize(-1);
    ApplyElementCSS("PRE");
}

void Renderer::PreClose() {
    // A PRE closing without an open PRE is ignored, so its attributes are not restored twice.
    if (!inPre_) return;
    inPre_ = false;
    LineBreak();
    view_.SetWrapping(true);
    if (!preFont_.empty()) view_.SetFontName(preFont_);
    if (preSize_ != -1) view_.SetSize(preSize_);
    RestoreAttributes();
}

void Renderer::CodeOpen() {
    SaveAttributes();
    preSize_ = view_.GetSize();
    preFont_ = view_.GetFontName();
    view_.SetFontName("Courier New");
    GrowSize(-1);
    ApplyElementCSS("CODE");
}

void Renderer::CodeClose() {
    if (!preFont_.empty()) view_.SetFontName(preFont_);
    if (preSize_ != -1) view_.SetSize(preSize_);
    RestoreAttributes();
}

void Renderer::StyleClose() {
    inStyle_ = false;
    css_.LoadCSSFromString(styleText_);
    // Cleared so the next STYLE starts empty.
    styleText_.clear();
}

void Renderer::FontOpen() {
    // CSS goes first, so SIZE, COLOR, FACE and then STYLE override it in that order.
    SaveAttributes();
    inFont_ = true;
    ApplyElementCSS("FONT");
    if (std::string size = Attr("SIZE"); !size.empty()) {
        // A leading "+" or "-" makes SIZE relative, three points a step: "+2" adds 6 points, "-1"
        // takes 3.
        const bool relative = size[0] == '+' || size[0] == '-';
        const bool minus = size[0] == '-';
        if (relative) size.erase(0, 1);
        std::int32_t n = 0;
        if (ReadInteger(TrimmedView(size), n)) {
            if (relative) {
                GrowSize((minus ? -3 : 3) * static_cast<std::int64_t>(n));
            } else {
                static constexpr int kAbsolute[] = {4, 7, 10, 13, 14, 19, 27};
                // Absolute sizes 1 to 7 map through the table; SIZE=3 gives 10 points, and others
                // are ignored.
                if (n >= 1 && n <= 7) view_.SetSize(kAbsolute[n - 1]);
            }
        }
    }
    if (const TColor c = ParseHTMLColor(Attr("COLOR")); c != clNone) view_.SetColor(c);
    if (const std::string face = Attr("FACE"); !face.empty()) view_.SetFontName(face);
    if (const std::string style = Attr("STYLE"); !style.empty()) ApplyInlineStyle(style);
}

void Renderer::FontClose() {
    // inFont_ is a flag, not a count: in nested FONTs the first closing restores and clears it,
    // and the second is ignored.
    if (!inFont_) return;
    inFont_ = false;
    RestoreAttributes();
    linkSave_.size = -1;
}

void Renderer::SpanOpen() {
    inSpan_ = true;
    SaveAttributes();
    ApplyElementCSS("SPAN");
    if (const std::string style = Attr("STYLE"); !style.empty()) ApplyInlineStyle(style);
}

void Renderer::SpanClose() {
    // As with FONT, only the first closing after an opening restores.
    if (!inSpan_) return;
    inSpan_ = false;
    RestoreAttributes();
}

// One handler for "<HR>" and "</HR>". The alignment, colour and size are kept locally and put back
// after the rule.
void Renderer::Hr() {
    const TAlignment alignment = view_.GetAlignment();
    const TColor color = view_.GetColor();
    const int size = view_.GetSize();
    if (UpperAscii(Attr("ALIGN")) == "CENTER") view_.SetAlignment(taCenter);
    int width = -1;
    bool percent = false;
    // An empty WIDTH counts as 60%, so a bare HR spans 60% of the text width.
    ParseRuleWidth(UpperAscii(Attr("WIDTH")), width, percent);
    // The lines around the rule use 10 points, whatever the text size was.
    view_.SetSize(10);
    LineBreak();
    view_.AddRule(marginsPx_, width, percent);
    LineBreak();
    view_.SetAlignment(alignment);
    view_.SetColor(color);
    view_.SetSize(size);
}

// Tables are rendered flat: each row starts under a line of dashes and each cell on its own line.
void Renderer::TableOpen() {
    LineBreak();
    inTable_ = true;
}

void Renderer::TableClose() {
    LineBreak();
    inTable_ = false;
    Insert("---------");
    LineBreak();
}

void Renderer::TrOpen() {
    // Rows and cells outside a TABLE add nothing.
    if (!inTable_) return;
    LineBreak();
    Insert("---------");
    LineBreak();
}

void Renderer::TdOpen() {
    if (!inTable_) return;
    LineBreak();
    ApplyElementCSS("TD");
}

void Renderer::ThOpen() {
    SaveAttributes();
    // Replaces all style flags with bold; TH is formatted even outside a TABLE.
    view_.SetStyle(fsBold);
    ApplyElementCSS("TH");
}

// A WIDTH or HEIGHT in pixels: "n%" of the client size, or "n"; -1 when
// not given or not a positive number.
int Renderer::PictureDimension(std::string_view attr, int client, bool isHeight) {
    const std::string_view prop = isHeight ? "HEIGHT" : "WIDTH";
    std::string text = Attr(attr);
    auto fromSheet = [](std::string v) {
        if (EndsWith(UpperAscii(v), "PX")) v.resize(v.size() - 2);
        return v;
    };
    // Precedence: a CLASS rule beats an IMG rule, which beats the attribute. Only sheet values
    // lose a "px" suffix.
    if (std::string v = css_.GetValueFromCSS("IMG", prop, ""); !v.empty()) text = fromSheet(v);
    if (const std::string cls = Attr("CLASS"); !cls.empty())
        if (std::string v = css_.GetValueFromCSS(cls, prop, "CLASS"); !v.empty()) text = fromSheet(v);
    std::int32_t n = 0;
    if (EndsWith(text, "%")) {
        text.pop_back();
        if (ReadInteger(TrimmedView(text), n) && n > 0)
            return static_cast<int>(std::nearbyint(std::min(n / 100.0 * client, 1e6)));
        return -1;
    }
    if (!text.empty() && ReadInteger(text, n) && n > 0) return n;
    return -1;
}

void Renderer::Img() {
    const std::string src = Attr("SRC");
    // An IMG without SRC inserts nothing and records nothing.
    if (src.empty()) return;
    const SavedFont saved = CurrentFont();
    // The styling matters only for the placeholder, which shows like a link; the font is restored
    // at the end either way.
    AddStyle(fsUnderline);
    view_.SetColor(linkColor_);
    const int width = PictureDimension("WIDTH", view_.ClientWidth(), false);
    const int height = PictureDimension("HEIGHT", view_.ClientHeight(), true);
    const std::string path = ResolvePageFile(src, folder_);
    const std::string ext = UpperAscii(std::filesystem::path(path).extension().string());
    const bool picture = ext == ".JPG" || ext == ".JPEG" || ext == ".PNG";
    // A placeholder replaces the picture when the extension is not JPG, JPEG or PNG, the file is
    // missing, or InsertPicture fails.
    if (!(picture && IsRegularFile(path) && view_.InsertPicture(path, width, height))) {
        std::string alt = Attr("ALT");
        if (alt.empty()) alt = ExtractFileName(src);
        const std::int32_t start = view_.CaretPosition();
        Insert(DisplayText("[IMAGE: \"" + alt + "\"]"));
        // The record keeps the resolved path and the placeholder's span, so the placeholder can be
        // opened like a link.
        if (urls_)
            urls_->push_back({DisplayText(path), {start, view_.CaretPosition() - start, ukImage}});
    }
    SetFont(saved, false);
}

void Renderer::Link() {
    // Only LINK tags with REL=STYLESHEET in any case load a sheet.
    if (UpperAscii(Attr("REL")) != "STYLESHEET") return;
    const std::string href = Attr("HREF");
    if (href.empty()) return;
    // Resolved against the page's folder: the process's current folder is
    // never changed.
    css_.LoadCSSFromFile(ResolvePageFile(href, folder_));
}

void Renderer::BlockquoteOpen() {
    SaveAttributes();
    LineBreak();
    // Both sides indent 30 points; the closing takes them back, clamped at 0.
    ChangeLeftIndent(30);
    ChangeRightIndent(30);
    RestoreAttributes();
    ApplyElementCSS("BLOCKQUOTE");
}

void Renderer::BlockquoteClose() {
    LineBreak();
    ChangeLeftIndent(-30);
    ChangeRightIndent(-30);
    RestoreAttributes();
}

void Renderer::CiteOpen() {
    // CITE and Q share this handler; their closings restore from the slot of their own name.
    SaveAttributes();
    AddStyle(fsItalic);
    ApplyElementCSS(tag_.name);
}

}  // namespace

std::string ParsedTag::AttributeValue(std::string_view name) const {
    // names is stored in upper case, so the key is upper-cased to match in any case.
    const std::string key = UpperAscii(name);
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k] == key) return values[k];
    return {};
}

// Splits a tag's text into an upper-case name and its name=value pairs. The text before each "="
// is a name, so a bare attribute joins the next name. A value is quoted or runs to a blank: A
// HREF="x y" NAME=z gives HREF "x y" and NAME "z".
ParsedTag ParseTag(std::string_view text, bool closing) {
    ParsedTag tag;
    tag.closing = closing;
    text = TrimmedView(text);
    std::size_t cut = 0;
    while (cut < text.size() && !IsBlank(text[cut]) && text[cut] != '/') ++cut;
    tag.name = UpperAscii(text.substr(0, cut));
    // A tag with a name only has no attributes.
    if (cut >= text.size()) return tag;
    if (text[cut] == '/') tag.closing = true;
    std::string_view rest = TrimmedView(text.substr(cut + 1));
    while (!rest.empty()) {
        const std::size_t eq = rest.find('=');
        // Text after the last pair with no "=" is dropped.
        if (eq == std::string_view::npos) break;
        tag.names.push_back(UpperAscii(TrimmedView(rest.substr(0, eq))));
        tag.values.emplace_back();
        rest = TrimmedView(rest.substr(eq + 1));
        if (rest.empty()) break;
        std::size_t end;
        if (rest[0] == '"') {
            end = rest.find('"', 1);
        } else {
            end = 0;
            while (end < rest.size() && !IsBlank(rest[end])) ++end;
            // An unquoted value that reaches the end is handled like an unterminated quoted one
            // below.
            if (end == rest.size()) end = std::string_view::npos;
        }
        if (end == std::string_view::npos) {
            // An unterminated quote takes the rest of the tag and ends the parse.
            tag.values.back() = RemoveDoubleQuotes(TrimmedView(rest));
            break;
        }
        tag.values.back() = RemoveDoubleQuotes(TrimmedView(rest.substr(0, end)));
        rest = TrimmedView(rest.substr(end + 1));
    }
    return tag;
}

bool IsWebURL(std::string_view target) {
    const std::string t = UpperAscii(TrimmedView(target));
    if (t.size() >= 600 || t.find(' ') != std::string::npos) return false;
    return StartsWith(t, "HTTP") || t.find("WWW.") != std::string::npos;
}

void ParseRuleWidth(std::string_view text, int& width, bool& percent) {
    // Expects upper case text, as Hr passes it.
    std::string t(text.empty() ? std::string_view("60%") : text);
    percent = false;
    if (EndsWith(t, "%")) {
        percent = true;
        t.pop_back();
    } else if (EndsWith(t, "PX")) {
        t.resize(t.size() - 2);
        // Only the pixel form is trimmed: "200 PX" reads 200.
        t = std::string(TrimmedView(t));
    }
    std::int32_t n = 0;
    width = ReadInteger(t, n) ? n : -1;
}

void RenderHTML(HelpView& display, std::string_view html, bool clearing, int marginsPx,
                TURLList* urls, const std::string& folderforCSS, TColor linkColor) {
    // Redrawing stays suspended until the guard goes out of scope, even on an early return.
    HelpViewUpdateGuard noRedraw(display);
    if (clearing) {
        display.ClearText();
        if (urls) urls->clear();
    }
    // A new Renderer each call: style sheets, saved slots and list state never carry over from one
    // page to the next.
    Renderer(display, urls, marginsPx, folderforCSS, linkColor).Run(html);
}

}  // namespace vfp
