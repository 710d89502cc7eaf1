// A rich-text view for the interpreter that records what is inserted with
// the attributes it was inserted with, so that a rendering reads as styled
// runs: "[B:bold] [I,#FF0000:it]". Positions count characters the way the
// real display does: one per character, one per line break.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "helpview.h"

namespace vfp::test {

// Default values are what Describe treats as plain, so a run with all defaults prints without
// brackets, and equality lets Styled merge neighbouring runs.
struct FakeAttributes {
    TColor color = clWindowText;
    TColor back = clWindow;
    std::string font = "Default";
    int size = 10;
    TFontStyles style = 0;

    bool operator==(const FakeAttributes&) const = default;
};

// Settings for one paragraph; every setter and getter acts on the last entry, which is the caret's
// paragraph.
struct FakeParagraph {
    TAlignment align = taLeftJustify;
    int left = 0;
    int right = 0;
    bool wrap = true;
};

// Text is kept twice: as attributed runs for Styled, and as plain_ with paragraph start offsets
// for Text and ParagraphText.
class FakeHelpView : public HelpView {
public:
    struct Run {
        std::string text;
        FakeAttributes attrs;
    };

    // One run per insertion, never merged here; Styled joins equal neighbours when reading.
    std::vector<Run> runs;
    std::vector<FakeParagraph> paragraphs{FakeParagraph{}};
    std::vector<std::string> events;  // pictures and rules, in order
    FakeAttributes attrs;
    // Counts characters, not bytes, so it can differ from plain_.size().
    std::int32_t position = 0;
    int clientWidth = 600;
    int clientHeight = 400;
    int charWidth = 6;                        // of "_" in a rule
    int pictureWidth = 200, pictureHeight = 100;  // every picture's own size
    // When false, InsertPicture fails without recording an event or inserting text.
    bool picturesDecode = true;
    // updateDepth tracks nesting, while updates counts every BeginUpdate ever made.
    int updateDepth = 0;
    int updates = 0;
    int pumps = 0;

    // Bytes of the form 10xxxxxx are UTF-8 continuation bytes and are not counted, so a two-byte
    // "é" advances position by 1.
    void InsertText(const std::string& text) override {
        if (text.empty()) return;
        Add(text, attrs);
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position;
    }
    // The break is stored with default attributes as its own run so Styled can spot it. The new
    // paragraph starts after it and inherits a copy of the previous paragraph's settings.
    void InsertLineBreak() override {
        Add("\n", FakeAttributes{});
        ++position;
        paragraphStarts_.push_back(plain_.size());
        paragraphs.push_back(paragraphs.back());
    }
    // No break before the first line, so the text never starts with "\n".
    void AppendLine(const std::string& text) override {
        if (!plain_.empty()) InsertLineBreak();
        InsertText(text);
    }
    // Geometry, picture settings and update counters are left as they are; only the content and
    // the current attributes reset.
    void ClearText() override {
        runs.clear();
        paragraphs.assign(1, FakeParagraph{});
        events.clear();
        attrs = FakeAttributes{};
        position = 0;
        plain_.clear();
        paragraphStarts_.assign(1, 0);
    }

    std::int32_t CaretPosition() const override { return position; }
    // Text is only ever appended, so the caret is always in the last paragraph.
    int CaretParagraph() const override { return static_cast<int>(paragraphStarts_.size()) - 1; }
    // The text runs from the paragraph's start offset up to the next "\n" or the end; an index out
    // of range gives an empty string.
    std::string ParagraphText(int paragraph) const override {
        if (paragraph < 0 || paragraph >= static_cast<int>(paragraphStarts_.size())) return {};
        const std::size_t from = paragraphStarts_[static_cast<std::size_t>(paragraph)];
        const std::size_t to = plain_.find('\n', from);
        return plain_.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }

    TColor GetColor() const override { return attrs.color; }
    // A colour with a negative value resets to the default instead of being stored.
    void SetColor(TColor c) override { attrs.color = ColorValue(c) < 0 ? clWindowText : c; }
    TColor GetBackColor() const override { return attrs.back; }
    void SetBackColor(TColor c) override { attrs.back = ColorValue(c) < 0 ? clWindow : c; }
    std::string GetFontName() const override { return attrs.font; }
    void SetFontName(const std::string& name) override { attrs.font = name; }
    int GetSize() const override { return attrs.size; }
    void SetSize(int points) override { attrs.size = points; }
    TFontStyles GetStyle() const override { return attrs.style; }
    void SetStyle(TFontStyles style) override { attrs.style = style; }

    TAlignment GetAlignment() const override { return paragraphs.back().align; }
    void SetAlignment(TAlignment a) override { paragraphs.back().align = a; }
    int GetLeftIndent() const override { return paragraphs.back().left; }
    void SetLeftIndent(int points) override { paragraphs.back().left = points; }
    int GetRightIndent() const override { return paragraphs.back().right; }
    void SetRightIndent(int points) override { paragraphs.back().right = points; }
    bool GetWrapping() const override { return paragraphs.back().wrap; }
    void SetWrapping(bool wrap) override { paragraphs.back().wrap = wrap; }

    int ClientWidth() const override { return clientWidth; }
    int ClientHeight() const override { return clientHeight; }

    // The requested size goes through PictureSize with this view's own picture size. The
    // replacement character is three bytes but counts as one position.
    bool InsertPicture(const std::string& file, int width, int height) override {
        if (!picturesDecode) return false;
        const auto [w, h] = PictureSize(pictureWidth, pictureHeight, width, height);
        events.push_back("picture " + file + " " + std::to_string(w) + "x" + std::to_string(h));
        InsertText("\xEF\xBF\xBC");  // the object replacement character, as a document shows it
        return true;
    }
    // Colour and style are changed on the current attributes and stay changed after the rule,
    // affecting text inserted later.
    void AddRule(int indent, int width, bool percent) override {
        SetColor(clBlack);
        SetStyle(0);
        const int n = RuleLength(clientWidth, charWidth, indent, width, percent);
        events.push_back("rule " + std::to_string(n));
        InsertText(std::string(static_cast<std::size_t>(n), '_'));
    }
    void BeginUpdate() override {
        ++updateDepth;
        ++updates;
    }
    void EndUpdate() override { --updateDepth; }
    void ProcessEvents() override { ++pumps; }

    // The whole text, line breaks as "\n".
    const std::string& Text() const { return plain_; }

    // Runs with attributes other than the defaults in brackets: "B", "I",
    // "U", "S", a size ("22pt"), a colour ("#FF0000"), a background
    // ("bg#FFFF00") and a font name, joined by commas.
    std::string Styled() const {
        std::string out;
        // Consecutive runs with equal attributes are joined. A "\n" run stops the inner loop at
        // once, so j equals i only for a line break, which is written bare.
        for (std::size_t i = 0; i < runs.size();) {
            const FakeAttributes& a = runs[i].attrs;
            std::string text;
            std::size_t j = i;
            for (; j < runs.size() && runs[j].attrs == a && runs[j].text != "\n"; ++j) text += runs[j].text;
            if (j == i) {  // a line break
                out += "\n";
                ++i;
                continue;
            }
            const std::string d = Describe(a);
            out += d.empty() ? text : "[" + d + ":" + text + "]";
            i = j;
        }
        return out;
    }

    static std::string Describe(const FakeAttributes& a) {
        std::string d;
        auto add = [&](const std::string& s) { d += (d.empty() ? "" : ",") + s; };
        if (a.style & fsBold) add("B");
        if (a.style & fsItalic) add("I");
        if (a.style & fsUnderline) add("U");
        if (a.style & fsStrikeOut) add("S");
        if (a.size != 10) add(std::to_string(a.size) + "pt");
        if (a.color != clWindowText) add(Hex(a.color));
        if (a.back != clWindow) add("bg" + Hex(a.back));
        if (a.font != "Default") add(a.font);
        return d;
    }

    // Writes the lowest byte of the colour value first, then the next two, each as two upper-case
    // hex digits.
    static std::string Hex(TColor c) {
        static const char digits[] = "0123456789ABCDEF";
        const auto v = static_cast<std::uint32_t>(ColorValue(c));
        std::string s = "#";
        for (int shift : {0, 8, 16}) {
            const unsigned byte = (v >> shift) & 0xFF;
            s += digits[byte >> 4];
            s += digits[byte & 0xF];
        }
        return s;
    }

private:
    // Keeps runs and plain_ in step, so Text always equals the joined run texts.
    void Add(const std::string& text, const FakeAttributes& a) {
        runs.push_back({text, a});
        plain_ += text;
    }

    std::string plain_;
    // Starts with offset 0 so paragraph 0 exists before any line break.
    std::vector<std::size_t> paragraphStarts_{0};
};

}  // namespace vfp::test
