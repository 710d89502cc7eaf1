// Writes a help page into a QTextDocument: the HelpView the HTML interpreter
// and the style sheets render through, on Qt's text document alone, so a
// rendering can be checked (document in, styled blocks out) without a
// widget. THelpDisplay shows the document and adds the viewer around it.
//
// Texts are UTF-8; positions are the document's character positions.
#pragma once

#include <QTextCharFormat>
#include <QTextCursor>
#include <cstdint>
#include <functional>
#include <string>

#include "helpview.h"

class QTextDocument;

namespace vfp {

// A switch of a command line ("-file", "--format") in running text is
// written with non-breaking hyphens, so that a line never ends inside one;
// PlainHyphens turns them back for whatever leaves the display (copies,
// its plain text, searches).
inline constexpr QChar kSwitchHyphen{0x2011};
QString KeepSwitchesWhole(const QString& text);
QString PlainHyphens(QString text);

class THelpPageWriter : public HelpView {
public:
    explicit THelpPageWriter(QTextDocument* document);

    QTextDocument* document() const { return document_; }

    // The resolution indents, margins and font sizes given in pixels are
    // converted at (the screen's logical resolution for a display).
    void SetResolution(double dpix, double dpiy);
    // The text area a rule and the interpreter measure against, in pixels.
    void SetClientSize(int width, int height);
    // The page's margins in centimetres (a right margin of -1 takes the
    // left one's), kept on the document's root frame whenever the text is
    // replaced.
    void SetMargins(double leftcm, double rightcm);
    void ApplyMargins();
    // Both margins in pixels at the resolution.
    int MarginsPx() const;

    // Suspending the drawing and letting the window breathe belong to
    // whoever shows the document; without hooks they do nothing.
    std::function<void(bool suspended)> OnUpdatesSuspended;
    std::function<void()> OnProcessEvents;

    // HelpView
    void InsertText(const std::string& text) override;
    void InsertLineBreak() override;
    void AppendLine(const std::string& text) override;
    void ClearText() override;
    std::int32_t CaretPosition() const override;
    int CaretParagraph() const override;
    std::string ParagraphText(int paragraph) const override;
    TColor GetColor() const override;
    void SetColor(TColor c) override;
    TColor GetBackColor() const override;
    void SetBackColor(TColor c) override;
    std::string GetFontName() const override;
    void SetFontName(const std::string& name) override;
    int GetSize() const override;
    void SetSize(int points) override;
    TFontStyles GetStyle() const override;
    void SetStyle(TFontStyles style) override;
    TAlignment GetAlignment() const override;
    void SetAlignment(TAlignment a) override;
    int GetLeftIndent() const override;
    void SetLeftIndent(int points) override;
    int GetRightIndent() const override;
    void SetRightIndent(int points) override;
    bool GetWrapping() const override;
    void SetWrapping(bool wrap) override;
    int ClientWidth() const override { return clientwidth_; }
    int ClientHeight() const override { return clientheight_; }
    bool InsertPicture(const std::string& file, int width, int height) override;
    void AddRule(int indent, int width, bool percent) override;
    void BeginUpdate() override;
    void EndUpdate() override;
    void ProcessEvents() override;

private:
    QTextDocument* document_;
    QTextCursor cursor_;      // where the interpreter inserts
    QTextCharFormat format_;  // the insertion attributes
    double dpix_ = 96;
    double dpiy_ = 96;
    int clientwidth_ = 0;
    int clientheight_ = 0;
    double leftcm_ = 0.3;
    double rightcm_ = 0.9;
    int updatedepth_ = 0;
    int imagecount_ = 0;
};

}  // namespace vfp
