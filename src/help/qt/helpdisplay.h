// The help viewer's display: a read-only rich-text control that renders
// HTML through the interpreter, keeps the list of links, anchors, contents
// markers and image placeholders in its text, follows links when clicked,
// shows a link's target in a status bar on hover, and keeps a ten-place
// history of positions.
//
// Positions are the document's character positions; "lines" are the lines
// the text is laid out in on screen (a long paragraph wraps into several).
// Texts are UTF-8.
#pragma once

#include <QColor>
#include <QPoint>
#include <QTextEdit>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "helpcore.h"
#include "helpview.h"
#include "helpwriter.h"

class QStatusBar;

namespace vfp {

class THelpDisplay;

// The contrast of two colours as the web's accessibility guidelines measure
// it: 1 (none) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// The colour links are drawn in on a background: the page's blue where it
// reads (4.5 : 1 or more), a lighter blue on a dark background.
QColor LinkColorOn(const QColor& background);

// A link reported by the control's own URL detection (see AutoURLs).
using TURLClickEvent = std::function<void(THelpDisplay* sender, const std::string& url)>;

// Keyboard scrolling for the display's host.
enum class THelpScroll { LineUp, LineDown, PageUp, PageDown, Top, Bottom };
void ScrollHelpDisplay(THelpScroll command, THelpDisplay& display);

class THelpDisplay : public QTextEdit {
    Q_OBJECT

public:
    explicit THelpDisplay(QWidget* parent = nullptr);
    ~THelpDisplay() override;

    // Web addresses, local files and images are opened through this; tests
    // install their own so that nothing is launched. Returns the old one.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static UrlOpener SetUrlOpener(UrlOpener opener);

    // --- Properties -------------------------------------------------------
    bool ItalicHeading() const { return FItalicHeading; }
    void SetItalicHeading(bool on) { FItalicHeading = on; }
    const TURLClickEvent& OnURLClick() const { return FOnURLClick; }
    void SetOnURLClick(TURLClickEvent handler) { FOnURLClick = std::move(handler); }
    // Margins in centimetres; a right margin of -1 takes the left one's.
    double LeftMargin() const { return FLeftMargin; }
    void SetLeftMargin(double cm);
    double RightMargin() const { return FRightMargin; }
    void SetRightMargin(double cm);
    bool AutoURLs() const { return FAutoURLs; }
    void SetAutoURLs(bool on) { FAutoURLs = on; }
    // Give the keyboard focus away whenever it arrives (default true).
    bool HideTheCaret() const { return FHideCaret; }
    void SetHideTheCaret(bool on);
    // Kept for the host, which offers copying only when true.
    bool AllowCopy() const { return FAllowCopy; }
    void SetAllowCopy(bool on) { FAllowCopy = on; }
    QStatusBar* StatusBar() const { return FStatusBar; }
    void SetStatusBar(QStatusBar* bar) { FStatusBar = bar; }
    // While true, loading a page keeps the scroll position.
    bool Refreshing() const { return FRefreshing; }
    void SetRefreshing(bool on) { FRefreshing = on; }
    // True while InputHTML runs.
    bool Loading() const { return loading; }

    // The HTML last assigned; assigning renders it (clearing first) and
    // scrolls to the top unless Refreshing; ignored for rendering while a
    // rendering runs.
    const std::string& HTML() const { return FHTML; }
    void SetHTML(const std::string& html);
    // The plain text, paragraphs separated by "\n".
    std::string Text() const;

    const TURLList& URLs() const { return FURLs; }
    const TContentsList& Contents() const { return FContents; }
    const THelpHistory& History() const { return FHistory; }

    // --- Content ------------------------------------------------------------
    // Empties the text, the link list and the contents; the history holds
    // the single position 0; alignment left.
    void Clear();
    // Renders html through the interpreter; clearing empties first, else
    // inserts at the caret. folderforCSS: where LINKed style sheets and
    // relative pictures are looked for ("" for none).
    void InputHTML(const std::string& html, bool clearing, const std::string& folderforCSS);
    // Renders a file (UTF-8, or Windows-1252 when not valid UTF-8) with the
    // file's folder for style sheets. A missing file: "File not found." and
    // false.
    bool LoadHTMLFromFile(const std::string& fname, bool clearing);
    // A contents marker at the caret; a label holding a double quote is
    // ignored.
    void AddContentsMarker(const std::string& alabel);
    // Rebuilds Contents() from the link list.
    void UpdateContents();

    // Plain-text additions. clNone leaves a colour or background as it is.
    void AddMainHeading(const std::string& s, TColor color = clNone, TColor backcol = clNone);
    void AddSubHeading(const std::string& s, TColor color = clNone, TColor backcol = clNone);
    void AddLine(const std::string& s, TColor color = clNone, TColor backcol = clNone);
    void AddText(const std::string& s, TColor color = clNone, TColor backcol = clNone);
    void AddBlankLine();

    // The developer conversion (see helpcore.h); the file form puts the
    // result on the clipboard and says so.
    static std::string ConvertLongHTMLStringToStringLiterals(const std::string& s);
    bool HTMLFileToStringLiteralsOnClipboard(const std::string& fname);

    // --- Navigation ---------------------------------------------------------
    void AddToHistory(std::int32_t location);
    void HistoryGoBack();
    void HistoryGoForwards();
    // Goes to a position: caret there, its line at the top of the view.
    void GoToPosition(std::int32_t position);

    // Scrolls line so that its top lies percent per cent of the view height
    // below the top of the view; with select, the caret goes to the line's
    // start. A line that does not exist: nothing happens.
    void ScrollLineTo(int line, double percent, bool select);
    void ScrollToTop();
    void ScrollToBottom();
    // The first visible line; 0 when the control is not visible.
    int GetScrollLine() const;
    // When visible: line to the top of the view, caret at its start.
    void ScrollToLine(int line);
    int ScrollLine() const { return GetScrollLine(); }
    void SetScrollLine(int line) { ScrollToLine(line); }
    // The line at the top of the view and the line at its bottom.
    int FirstVisibleLine() const;
    int LastVisibleLine() const;

    // --- Lines, caret, selection, search -------------------------------------
    int LineCount() const;
    int LineFromChar(std::int32_t position) const;
    // The first character of a line; -1 for a line that does not exist.
    std::int32_t LineStart(int line) const;
    std::string LineText(int line) const;
    int CurrentLine() const;    // the caret's line
    int CurrentColumn() const;  // the caret's offset in its line
    std::int32_t SelStart() const;
    std::int32_t SelLength() const;
    void SetSelStart(std::int32_t position);  // collapses the selection
    void Select(std::int32_t start, std::int32_t length);
    // Whether a selection stays shown while the display has no focus.
    void SetHideSelection(bool hide);
    // The first match of text in [from, from + length) (length -1: to the
    // end); -1 when there is none.
    std::int32_t FindText(const std::string& text, std::int32_t from, std::int32_t length,
                          bool wholeWord, bool matchCase) const;
    void HideCaret();

    // --- Used by the interpreter and the host ---------------------------------
    TColor GetSelBackColor() const { return page_.GetBackColor(); }
    void SetSelBackColor(TColor c) { page_.SetBackColor(c); }
    void AddRule(int indent, int width, bool percent);
    // The margins in pixels at the screen's resolution.
    int MarginsPx() const;

    // The colour links are drawn in now (it follows the background).
    QColor LinkColor() const { return linkcolor_; }

protected:
    void changeEvent(QEvent* e) override;
    QMimeData* createMimeDataFromSelection() const override;
    void mouseMoveEvent(QMouseEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void ApplyMargins();
    // The line at a document height (the line after a gap between blocks).
    int LineAtY(double y) const;
    // The link-list entry under a viewport point; -1 for none.
    int EntryAt(const QPoint& pos, std::int32_t* charIndex) const;
    void FollowEntry(int index, std::int32_t clicked);
    void HandleURL(const std::string& url);
    bool OpenUrl(const QUrl& url);
    void ShowStatus(const QString& text);
    // Pointer and status bar for what lies under the pointer (nothing once
    // it has left the text).
    void UpdateHover();

    bool FItalicHeading = true;
    TURLClickEvent FOnURLClick;
    double FLeftMargin = 0.3;
    double FRightMargin = 0.9;
    TURLList FURLs;
    THelpHistory FHistory;
    bool FAutoURLs = false;
    TContentsList FContents;
    bool FHideCaret = true;
    bool FAllowCopy = true;
    QStatusBar* FStatusBar = nullptr;
    std::string FHTML;
    bool FRefreshing = false;
    bool loading = false;

    // Writes the pages into the document (the interpreter's HelpView).
    THelpPageWriter page_;
    // Where the pointer rests over the text; none once it has left.
    std::optional<QPoint> hoverPos_;
    // Links drawn in this colour are recoloured when the background changes.
    QColor linkcolor_{0, 0, 255};
};

}  // namespace vfp
