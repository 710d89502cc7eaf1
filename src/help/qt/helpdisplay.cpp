/*
 * Implements the help viewer's read-only display: rich text that RenderHTML writes into this
 * widget's document through the page writer page_, while filling FURLs with the link, anchor and
 * marker entries it places. A rendering runs through InputHTML: LoadingGuard raises the loading
 * flag and wait cursor, margins and client size are refreshed, RenderHTML runs, the contents list
 * is rebuilt from FURLs, and the caret moves to where the writer stopped without moving the view.
 * Line functions count laid-out screen lines across blocks after forcing a full layout, so
 * LineCount, LineFromChar, LineStart and LineAtY share one numbering. Pointer handling maps a
 * viewport point to a character and then to an FURLs entry, which drives the hover cursor, the
 * status bar and clicks. Clicks jump within the page and record history, or hand files, images and
 * web addresses to a replaceable opener.
 */
#include "helpdisplay.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "helpers.h"
#include "helpwriter.h"
#include "htmlrender.h"
#include "mydialogs.h"
#include "uhttpdecode.h"

namespace vfp {

namespace {

// Passes the byte count, so the string needs no terminator and embedded null bytes are kept.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The inverse of Q: the QString's UTF-8 bytes, copied by explicit length.
std::string S(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// A function-local static shared by every display: the default is built on first use, and a
// replacement installed by SetUrlOpener lasts until it is replaced again.
THelpDisplay::UrlOpener& Opener() {
    static THelpDisplay::UrlOpener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

void Message(const std::string& text) { ShowMessageDlg(Q(text)); }

// Restores the override cursor, the caret and the loading flag however a
// rendering ends.
class LoadingGuard {
public:
    LoadingGuard(bool& loading, THelpDisplay& display) : loading_(loading), display_(display) {
        loading_ = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~LoadingGuard() {
        QApplication::restoreOverrideCursor();
        display_.HideCaret();
        loading_ = false;
    }
    // Not copyable: a copy would restore the override cursor a second time and clear the loading
    // flag while the rendering still runs.
    LoadingGuard(const LoadingGuard&) = delete;
    LoadingGuard& operator=(const LoadingGuard&) = delete;

private:
    bool& loading_;
    THelpDisplay& display_;
};

}  // namespace

// An empty opener brings back the desktop default, so Opener() never holds an empty function; the
// previous one is returned so that a test can put it back.
THelpDisplay::UrlOpener THelpDisplay::SetUrlOpener(UrlOpener opener) {
    UrlOpener old = std::move(Opener());
    Opener() = opener ? std::move(opener)
                      : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return old;
}

// page_ is built on this widget's document, so everything the writer inserts lands in what the
// control shows.
THelpDisplay::THelpDisplay(QWidget* parent) : QTextEdit(parent), page_(document()) {
    // While the writer suspends updates, painting is switched off and then back on.
    page_.OnUpdatesSuspended = [this](bool suspended) { setUpdatesEnabled(!suspended); };
    // Paint and timers only: a click or key must not start another rendering
    // or close the window in the middle of this one.
    page_.OnProcessEvents = [] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    setReadOnly(true);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    viewport()->setMouseTracking(true);
    // The text moves under a pointer that stays still: what it points at
    // may have changed.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Only while the pointer is over the text, and not during a rendering, when FURLs is being
        // cleared and refilled.
        if (hoverPos_ && !loading) UpdateHover();
    });
    QFont f = font();
    // Calibri at 12 pt when installed, otherwise the widget's own family at 10 pt; the document's
    // default font is set to the same, so rendered text without a font of its own uses it.
    if (QFontDatabase::hasFamily(QStringLiteral("Calibri"))) {
        f.setFamilies({QStringLiteral("Calibri")});
        f.setPointSize(12);
    } else {
        f.setPointSize(10);
    }
    setFont(f);
    document()->setDefaultFont(f);
    // Clear runs last, so a new display starts with an empty link list and a history that holds
    // position 0.
    HideCaret();
    Clear();
}

THelpDisplay::~THelpDisplay() = default;

// --- Properties ---------------------------------------------------------------

void THelpDisplay::SetLeftMargin(double cm) {
    // ApplyMargins hands the new value to the writer at once, together with the current resolution
    // and view size.
    FLeftMargin = cm;
    ApplyMargins();
}

void THelpDisplay::SetRightMargin(double cm) {
    FRightMargin = cm;
    ApplyMargins();
}

void THelpDisplay::SetHideTheCaret(bool on) {
    FHideCaret = on;
    if (!on && hasFocus()) clearFocus();
}

// The HTML is stored even during a rendering, but it is only rendered when no rendering runs; the
// scroll value is taken first so that Refreshing can restore it afterwards.
void THelpDisplay::SetHTML(const std::string& html) {
    FHTML = html;
    if (loading) return;
    const int keep = verticalScrollBar()->value();
    InputHTML(html, true, "");
    if (FRefreshing)
        verticalScrollBar()->setValue(keep);
    else
        ScrollToTop();
}

// The text goes through PlainHyphens, as copied text does, so both give the same characters.
std::string THelpDisplay::Text() const { return S(PlainHyphens(toPlainText())); }

// The returned object is new each time; the text edit that asks for it takes it over.
QMimeData* THelpDisplay::createMimeDataFromSelection() const {
    // What is copied is the page's own text: a switch copied from it works
    // when pasted into a terminal.
    auto* data = new QMimeData;
    data->setText(PlainHyphens(textCursor().selection().toPlainText()));
    return data;
}

int THelpDisplay::MarginsPx() const { return page_.MarginsPx(); }

// Resolution and client size go to the writer before the margins, so the centimetres are applied
// with the screen's and the view's current values.
void THelpDisplay::ApplyMargins() {
    page_.SetResolution(logicalDpiX(), logicalDpiY());
    page_.SetClientSize(viewport()->width(), viewport()->height());
    page_.SetMargins(FLeftMargin, FRightMargin);
}

// The view size is refreshed first, so the rule is sized against the text area as it is now.
void THelpDisplay::AddRule(int indent, int width, bool percent) {
    page_.SetClientSize(viewport()->width(), viewport()->height());
    page_.AddRule(indent, width, percent);
}

// --- Content ------------------------------------------------------------------

void THelpDisplay::Clear() {
    // The history is reset and then seeded with 0, so going back from the first jump returns to
    // the top of the page.
    page_.ClearText();
    FURLs.clear();
    FContents.clear();
    FHistory.Reset();
    AddToHistory(0);
    page_.SetAlignment(taLeftJustify);
}

namespace {
// Relative luminance of an sRGB colour: each channel is linearised (divided by 12.92 at or below
// 0.03928, otherwise the 2.4 power curve), then weighted 0.2126, 0.7152 and 0.0722. White gives 1,
// black gives 0.
double Luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
           0.0722 * channel(c.blueF());
}
}  // namespace

// The lighter luminance over the darker, each plus 0.05; white on black gives 1.05 / 0.05 = 21,
// and two equal colours give 1.
double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// On white, pure blue has luminance 0.0722, so the ratio is 1.05 / 0.1222, about 8.6, and blue is
// kept. On black it is 0.1222 / 0.05, about 2.4, so the sky blue is tried; it already reads there
// at about 9.6 : 1.
QColor LinkColorOn(const QColor& background) {
    constexpr double kReadable = 4.5;
    const QColor blue(0, 0, 255);
    if (ContrastRatio(blue, background) >= kReadable) return blue;
    // A sky blue, mixed towards white until it reads on this background.
    QColor light(108, 180, 255);
    // Each step halves the gap of red and green to 255 (108 becomes 181, then 218) and keeps blue
    // at 255. After ten steps the colour is returned whether or not it reaches 4.5.
    for (int step = 0; step < 10 && ContrastRatio(light, background) < kReadable; ++step)
        light = QColor((light.red() + 255) / 2, (light.green() + 255) / 2, 255);
    return light;
}

// Only palette changes are handled, and nothing is done when the new background wants the same
// link colour.
void THelpDisplay::changeEvent(QEvent* e) {
    QTextEdit::changeEvent(e);
    if (e->type() != QEvent::PaletteChange) return;
    // Links keep reading on a new background (a dark palette, dark mode):
    // what was drawn in the old link colour takes the new one.
    const QColor wanted = LinkColorOn(palette().color(QPalette::Base));
    if (wanted == linkcolor_) return;
    const QColor old = linkcolor_;
    linkcolor_ = wanted;
    // One edit block for the whole walk, so all the recolouring is a single change to the
    // document.
    QTextCursor c(document());
    c.beginEditBlock();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat format = f.charFormat();
            // Matching is by colour alone: a fragment is recoloured when it has an explicit
            // foreground equal to the old link colour.
            if (!format.hasProperty(QTextFormat::ForegroundBrush) ||
                format.foreground().color() != old)
                continue;
            // The cursor spans exactly this fragment, and the merge replaces only the foreground,
            // keeping the fragment's other attributes.
            c.setPosition(f.position());
            c.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
            QTextCharFormat recolour;
            recolour.setForeground(wanted);
            c.mergeCharFormat(recolour);
        }
    c.endEditBlock();
}

void THelpDisplay::InputHTML(const std::string& html, bool clearing, const std::string& folderforCSS) {
    // The guard comes first, so the loading flag is already set while Clear runs and stays set
    // until this method returns, even when it leaves early.
    LoadingGuard guard(loading, *this);
    if (clearing) Clear();
    // The interpreter measures against the text area as it is now.
    ApplyMargins();
    // The link colour is chosen from the current background on every rendering and passed to the
    // interpreter; changeEvent compares later palettes against this value.
    linkcolor_ = LinkColorOn(palette().color(QPalette::Base));
    RenderHTML(page_, html, clearing, MarginsPx(), &FURLs, folderforCSS,
               RGBColor(static_cast<std::uint8_t>(linkcolor_.red()),
                        static_cast<std::uint8_t>(linkcolor_.green()),
                        static_cast<std::uint8_t>(linkcolor_.blue())));
    // Contents() is derived from FURLs, so it is rebuilt once the rendering has filled the list.
    UpdateContents();
    // The caret follows the insertion, without moving the view.
    const int keep = verticalScrollBar()->value();
    QTextCursor caret(document());
    // page_.CaretPosition() is where the writer stopped; setTextCursor may scroll to show the
    // caret, so the scroll value saved before it is put back.
    caret.setPosition(page_.CaretPosition());
    setTextCursor(caret);
    verticalScrollBar()->setValue(keep);
}

// The error-code overload does not throw: a missing path and a failing check both give the message
// and false. A read or conversion that throws returns false with no message.
bool THelpDisplay::LoadHTMLFromFile(const std::string& fname, bool clearing) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fname, ec)) {
        Message("File not found.\r\n\r\n" + fname);
        return false;
    }
    std::string text;
    try {
        text = FileTextToUtf8(ReadFileToString(fname));
    } catch (const std::exception&) {
        return false;
    }
    // The value is taken before any scrolling, so a refresh puts back the position the reader had.
    const int keep = verticalScrollBar()->value();
    if (!FRefreshing) ScrollToTop();
    InputHTML(text, clearing, ExtractFilePath(fname));
    if (FRefreshing)
        verticalScrollBar()->setValue(keep);
    else
        ScrollToTop();
    return true;
}

void THelpDisplay::AddContentsMarker(const std::string& alabel) {
    // A double quote would end the name attribute early, so such a label is dropped without a
    // message. Example: "Intro" is rendered as <a name="Contents:Intro">, inserted at the caret
    // without clearing.
    if (alabel.find('"') != std::string::npos) return;
    InputHTML("<a name=\"Contents:" + alabel + "\">", false, "");
}

void THelpDisplay::UpdateContents() { FContents = BuildContents(FURLs); }

void THelpDisplay::AddMainHeading(const std::string& s, TColor color, TColor backcol) {
    page_.SetAlignment(taCenter);
    if (color != clNone) page_.SetColor(color);
    if (backcol != clNone) page_.SetBackColor(backcol);
    // Size and weight before the text, so that the heading shows them.
    page_.SetSize(page_.GetSize() + 7);
    page_.SetStyle(fsBold);
    page_.InsertText(s);
    AddBlankLine();
    page_.SetSize(page_.GetSize() - 7);
    AddBlankLine();
    page_.SetAlignment(taLeftJustify);
    // Only a colour that was given is reset; a background that was given stays in force.
    if (color != clNone) page_.SetColor(clNone);
}

void THelpDisplay::AddSubHeading(const std::string& s, TColor color, TColor backcol) {
    page_.SetAlignment(taCenter);
    page_.SetSize(page_.GetSize() + 2);
    // Italic is added to bold only when ItalicHeading is on.
    page_.SetStyle(FItalicHeading ? fsBold | fsItalic : fsBold);
    if (color != clNone) page_.SetColor(color);
    if (backcol != clNone) page_.SetBackColor(backcol);
    page_.InsertText(s);
    // The size drops back before the two blank lines, which therefore have the normal height;
    // colour and background are left as set.
    page_.SetSize(page_.GetSize() - 2);
    AddBlankLine();
    AddBlankLine();
    page_.SetAlignment(taLeftJustify);
}

void THelpDisplay::AddLine(const std::string& s, TColor color, TColor backcol) {
    // Each line starts in the plain style, whatever a heading set; AddLine appends a line, while
    // AddText inserts without one.
    page_.SetStyle(0);
    if (color != clNone) page_.SetColor(color);
    if (backcol != clNone) page_.SetBackColor(backcol);
    page_.AppendLine(s);
}

void THelpDisplay::AddText(const std::string& s, TColor color, TColor backcol) {
    page_.SetStyle(0);
    if (color != clNone) page_.SetColor(color);
    if (backcol != clNone) page_.SetBackColor(backcol);
    page_.InsertText(s);
}

// Passing clWindowText means a blank line also sets the text colour to the window's text colour
// for what follows.
void THelpDisplay::AddBlankLine() { AddLine("", clWindowText, clNone); }

std::string THelpDisplay::ConvertLongHTMLStringToStringLiterals(const std::string& s) {
    return vfp::ConvertLongHTMLStringToStringLiterals(s);
}

// The clipboard is set even when the result is empty, but the message is only shown for a
// non-empty result; an exception while reading or converting gives false.
bool THelpDisplay::HTMLFileToStringLiteralsOnClipboard(const std::string& fname) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fname, ec)) {
        Message("File not found.\r\n\r\n" + fname);
        return false;
    }
    try {
        const std::string literals = ConvertLongHTMLStringToStringLiterals(
            FileTextToUtf8(ReadFileToString(fname)));
        QApplication::clipboard()->setText(Q(literals));
        if (!literals.empty()) Message("HTML in string literals has been placed on the clipboard");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// --- Navigation -------------------------------------------------------------------

void THelpDisplay::AddToHistory(std::int32_t location) { FHistory.Add(location); }

// A negative result means there is nowhere to go; jumping through the history does not add to it.
void THelpDisplay::HistoryGoBack() {
    const std::int32_t p = FHistory.Back();
    if (p >= 0) GoToPosition(p);
}

void THelpDisplay::HistoryGoForwards() {
    const std::int32_t p = FHistory.Forwards();
    if (p >= 0) GoToPosition(p);
}

void THelpDisplay::GoToPosition(std::int32_t position) {
    // characterCount includes the final paragraph separator, so the last caret position is count
    // minus 1; an empty document gives 1 - 1 = 0.
    position = std::clamp(position, 0, std::max(0, document()->characterCount() - 1));
    SetSelStart(position);
    ScrollLineTo(LineFromChar(position), 0, true);
}

// The top is the block's top plus the line's offset within its block. Example: a top at 412.3 with
// percent 90 and a 400-pixel view gives 413 - 360 = 53, which the scroll bar then keeps within its
// range.
void THelpDisplay::ScrollLineTo(int line, double percent, bool select) {
    const std::int32_t start = LineStart(line);
    if (start < 0) return;
    QScrollBar* bar = verticalScrollBar();
    // The bar is set to 0 before the new value is computed.
    bar->setValue(0);
    // The line's top edge goes to the top of the view, so that no pixel of
    // the line above shows there (the first line keeps the page's margin);
    // a top between two pixels is rounded down the page for the same reason.
    double y = 0;
    if (line > 0) {
        const QTextBlock block = document()->findBlock(start);
        y = document()->documentLayout()->blockBoundingRect(block).top();
        if (QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0)
            y += layout->lineForTextPosition(start - block.position()).y();
    }
    bar->setValue(static_cast<int>(std::ceil(y) - std::nearbyint(percent / 100.0 * viewport()->height())));
    if (select) SetSelStart(start);
}

void THelpDisplay::ScrollToTop() { verticalScrollBar()->setValue(0); }

void THelpDisplay::ScrollToBottom() { ScrollLineTo(LineCount() - 1, 0, true); }

int THelpDisplay::GetScrollLine() const { return isVisible() ? FirstVisibleLine() : 0; }

void THelpDisplay::ScrollToLine(int line) {
    if (isVisible()) ScrollLineTo(line, 0, true);
}

int THelpDisplay::FirstVisibleLine() const {
    // The line that owns the view's topmost row of pixels, however little
    // of it shows. Found by the lines' own extents: a hit test would give
    // a line's leading (its last pixel rows) to the line below.
    return LineAtY(verticalScrollBar()->value() + 0.5);
}

int THelpDisplay::LastVisibleLine() const {
    // Two pixels above the bottom of the formatting rectangle, measured as
    // the first visible line is.
    return LineAtY(verticalScrollBar()->value() + viewport()->height() - 4 + 0.5);
}

// The four step commands use the scroll bar's own steps and leave the caret; Top and Bottom go
// through ScrollLineTo with select, which also moves it. Every command hides the caret afterwards.
void ScrollHelpDisplay(THelpScroll command, THelpDisplay& display) {
    QScrollBar* bar = display.verticalScrollBar();
    switch (command) {
        case THelpScroll::LineUp: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
        case THelpScroll::LineDown: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
        case THelpScroll::PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
        case THelpScroll::PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
        case THelpScroll::Top: display.ScrollLineTo(0, 0, true); break;
        // The last line, 90 per cent down the view.
        case THelpScroll::Bottom: display.ScrollLineTo(display.LineCount() - 1, 90, true); break;
    }
    display.HideCaret();
}

// --- Lines, caret, selection, search ------------------------------------------------

namespace {

// Lays the whole document out, so that every block knows its lines.
void EnsureLayout(const QTextDocument* doc) {
    // Asking for the last block's rectangle makes the document layout lay out every block up to
    // it, so each block's QTextLayout holds its lines afterwards.
    doc->documentLayout()->blockBoundingRect(doc->lastBlock());
}

// A block with no laid-out lines counts as one, so the line count, line numbers and line starts
// all agree.
int LinesOf(const QTextBlock& block) {
    const QTextLayout* layout = block.layout();
    return layout && layout->lineCount() > 0 ? layout->lineCount() : 1;
}

}  // namespace

int THelpDisplay::LineCount() const {
    EnsureLayout(document());
    int n = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) n += LinesOf(b);
    return n;
}

// The lines of every block before the target, plus the line index inside it. Example: blocks of 3
// and 2 lines with the position in the second line of block two gives 3 + 1 = 4. A position past
// the end gives the last line.
int THelpDisplay::LineFromChar(std::int32_t position) const {
    EnsureLayout(document());
    const QTextBlock target = document()->findBlock(position);
    int n = 0;
    for (QTextBlock b = document()->begin(); b.isValid() && b != target; b = b.next()) n += LinesOf(b);
    if (!target.isValid()) return std::max(0, n - 1);
    const QTextLayout* layout = target.layout();
    if (layout && layout->lineCount() > 0) {
        const QTextLine line = layout->lineForTextPosition(position - target.position());
        if (line.isValid()) n += line.lineNumber();
    }
    return n;
}

// Walks the blocks in order in document coordinates, comparing y with each line's bottom edge; a y
// below every block gives the last line, and an empty document gives 0.
int THelpDisplay::LineAtY(double y) const {
    EnsureLayout(document());
    const QAbstractTextDocumentLayout* layout = document()->documentLayout();
    int n = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        const QRectF rect = layout->blockBoundingRect(b);
        // Above this block (in the gap before it): its first line.
        if (y < rect.top()) return n;
        const QTextLayout* lines = b.layout();
        // A y inside the block but below its last line falls through; since the next block starts
        // at or below this one's bottom, that next block's first line is returned.
        if (y < rect.bottom() && lines) {
            for (int i = 0; i < lines->lineCount(); ++i) {
                const QTextLine line = lines->lineAt(i);
                if (y < rect.top() + line.y() + line.height()) return n + i;
            }
        }
        n += LinesOf(b);
    }
    return std::max(0, n - 1);
}

std::int32_t THelpDisplay::LineStart(int line) const {
    if (line < 0) return -1;
    EnsureLayout(document());
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        const int lines = LinesOf(b);
        if (line < lines) {
            const QTextLayout* layout = b.layout();
            if (layout && layout->lineCount() > 0) return b.position() + layout->lineAt(line).textStart();
            return b.position();
        }
        line -= lines;
    }
    return -1;
}

// A wrapped line gives only its own part of the paragraph, with no line separator.
std::string THelpDisplay::LineText(int line) const {
    const std::int32_t start = LineStart(line);
    if (start < 0) return {};
    const QTextBlock block = document()->findBlock(start);
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0) return S(block.text());
    const QTextLine l = layout->lineForTextPosition(start - block.position());
    return S(PlainHyphens(block.text().mid(l.textStart(), l.textLength())));
}

int THelpDisplay::CurrentLine() const { return LineFromChar(textCursor().position()); }

// Example: a caret at position 57 on a line that starts at 50 gives column 7.
int THelpDisplay::CurrentColumn() const {
    return textCursor().position() - LineStart(CurrentLine());
}

std::int32_t THelpDisplay::SelStart() const { return textCursor().selectionStart(); }

std::int32_t THelpDisplay::SelLength() const {
    return textCursor().selectionEnd() - textCursor().selectionStart();
}

void THelpDisplay::SetSelStart(std::int32_t position) {
    // Placing the caret must not scroll: callers place the view themselves.
    const int keep = verticalScrollBar()->value();
    QTextCursor c(document());
    c.setPosition(std::clamp(position, 0, std::max(0, document()->characterCount() - 1)));
    setTextCursor(c);
    verticalScrollBar()->setValue(keep);
}

// The anchor is at start and the caret at start plus length, so a negative length selects
// backwards; both ends are clamped. The scroll position is not restored, so the view may move to
// show the selection.
void THelpDisplay::Select(std::int32_t start, std::int32_t length) {
    const int last = std::max(0, document()->characterCount() - 1);
    QTextCursor c(document());
    c.setPosition(std::clamp(start, 0, last));
    c.setPosition(std::clamp(start + length, 0, last), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

// Sets the Inactive highlight colours: with hide, the application's own inactive colours; without
// it, the active ones, so a selection looks the same while the display has no focus.
void THelpDisplay::SetHideSelection(bool hide) {
    QPalette p = palette();
    const QPalette base = QApplication::palette(this);
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        p.setColor(QPalette::Inactive, role,
                   hide ? base.color(QPalette::Inactive, role) : base.color(QPalette::Active, role));
    setPalette(p);
}

std::int32_t THelpDisplay::FindText(const std::string& text, std::int32_t from, std::int32_t length,
                                    bool wholeWord, bool matchCase) const {
    // An empty text finds nothing; a negative from is searched as 0.
    if (text.empty()) return -1;
    QTextDocument::FindFlags flags;
    if (wholeWord) flags |= QTextDocument::FindWholeWords;
    if (matchCase) flags |= QTextDocument::FindCaseSensitively;
    // A hyphen searched for also finds the non-breaking one of a switch.
    const QString wanted = Q(text);
    QTextCursor found;
    if (wanted.contains(QLatin1Char('-'))) {
        // escape turns '-' into "\-"; that is undone, then each '-' becomes a class of '-' and
        // U+2011. Example: "-v" becomes "[-\x{2011}]v". The case rule goes into the pattern's
        // options, where the regular-expression search takes it from.
        QString pattern = QRegularExpression::escape(wanted);
        pattern.replace(QLatin1String("\\-"), QLatin1String("-"));
        pattern.replace(QLatin1Char('-'), QStringLiteral("[-\\x{2011}]"));
        QRegularExpression expr(pattern, matchCase ? QRegularExpression::NoPatternOption
                                                   : QRegularExpression::CaseInsensitiveOption);
        found = document()->find(expr, std::max(0, from), flags);
    } else {
        found = document()->find(wanted, std::max(0, from), flags);
    }
    if (found.isNull()) return -1;
    // A match that ends past from + length is rejected; the sum is taken in 64 bits so that it
    // cannot overflow. Example: from 100, length 20 and a match ending at 121 give -1.
    if (length >= 0 && found.selectionEnd() > static_cast<std::int64_t>(from) + length) return -1;
    return found.selectionStart();
}

// A zero-width cursor: the caret still has a position but is not drawn.
void THelpDisplay::HideCaret() { setCursorWidth(0); }

// --- Pointer and focus -----------------------------------------------------------------

int THelpDisplay::EntryAt(const QPoint& pos, std::int32_t* charIndex) const {
    // Viewport coordinates plus the scroll offsets give document coordinates.
    const QPointF docPoint(pos.x() + horizontalScrollBar()->value(), pos.y() + verticalScrollBar()->value());
    const int hit = document()->documentLayout()->hitTest(docPoint, Qt::ExactHit);
    // ExactHit gives -1 off the text; the last position, before the final paragraph separator, is
    // rejected too.
    if (hit < 0 || hit >= document()->characterCount() - 1) return -1;
    // The hit is a caret position; the character is the one the point is on.
    int c = hit;
    const QTextBlock block = document()->findBlock(hit);
    if (const QTextLayout* layout = block.layout(); layout && hit > block.position()) {
        const QTextLine line = layout->lineForTextPosition(hit - block.position());
        const QRectF rect = document()->documentLayout()->blockBoundingRect(block);
        // A point left of the caret's x lies on the character before it. Example: hit 10 drawn at
        // x 80 with the pointer at 75 gives character 9; at a block's start there is no earlier
        // character in the block, so the hit is kept.
        if (line.isValid() && docPoint.x() < rect.left() + line.cursorToX(hit - block.position())) --c;
    }
    if (charIndex) *charIndex = c;
    // The first entry whose range [start, start + length) holds the character wins; entries of
    // length 0, such as anchors, are never hit.
    for (std::size_t k = 0; k < FURLs.size(); ++k) {
        const TURLRec& r = FURLs[k].rec;
        if (r.length > 0 && r.start <= c && c < static_cast<std::int64_t>(r.start) + r.length)
            return static_cast<int>(k);
    }
    return -1;
}

void THelpDisplay::ShowStatus(const QString& text) {
    // Without a status bar, hover text is not shown anywhere.
    if (!FStatusBar) return;
    if (text.isEmpty())
        FStatusBar->clearMessage();
    else
        FStatusBar->showMessage(text);
}

void THelpDisplay::mouseMoveEvent(QMouseEvent* e) {
    QTextEdit::mouseMoveEvent(e);
    // The position is kept so that a scroll with the pointer still can re-evaluate what lies under
    // it.
    hoverPos_ = e->position().toPoint();
    UpdateHover();
}

void THelpDisplay::UpdateHover() {
    const int entry = hoverPos_ ? EntryAt(*hoverPos_, nullptr) : -1;
    viewport()->setCursor(entry >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The entry's text, which for a link is its target, goes to the status bar; an empty text
    // clears it.
    ShowStatus(entry >= 0 ? Q(FURLs[static_cast<std::size_t>(entry)].text) : QString());
    HideCaret();
}

bool THelpDisplay::viewportEvent(QEvent* e) {
    // A link's address must not stay in the status bar once the pointer is
    // off the text.
    if (e->type() == QEvent::Leave && hoverPos_) {
        hoverPos_.reset();
        UpdateHover();
    }
    return QTextEdit::viewportEvent(e);
}

void THelpDisplay::mousePressEvent(QMouseEvent* e) {
    // The base handler runs first, so selection by mouse still works. An FURLs entry takes any
    // button; Qt's own anchors are followed only with AutoURLs and the left button.
    QTextEdit::mousePressEvent(e);
    std::int32_t c = -1;
    const int entry = EntryAt(e->position().toPoint(), &c);
    if (entry >= 0) {
        FollowEntry(entry, c);
    } else if (FAutoURLs && e->button() == Qt::LeftButton) {
        const QString anchor = anchorAt(e->position().toPoint());
        if (!anchor.isEmpty()) HandleURL(S(anchor));
    }
    HideCaret();
}

void THelpDisplay::FollowEntry(int index, std::int32_t clicked) {
    // A '#' entry names an in-page target: the name after it is compared, ASCII upper-cased, with
    // every entry's text, and the first match is the target. History gets the position after the
    // clicked character and then the target, so Back returns to the click; no match does nothing.
    const TURLEntry entry = FURLs[static_cast<std::size_t>(index)];
    if (!entry.text.empty() && entry.text[0] == '#') {
        const std::string name = UpperAscii(entry.text.substr(1));
        for (const TURLEntry& target : FURLs) {
            if (UpperAscii(target.text) != name) continue;
            GoToPosition(target.rec.start);
            AddToHistory(clicked + 1);
            AddToHistory(target.rec.start);
            return;
        }
        return;
    }
    switch (entry.rec.kind) {
        case ukImage:
            if (FileExists(entry.text))
                OpenUrl(QUrl::fromLocalFile(Q(entry.text)));
            else
                Message("File (image) not found:\r\n\r\n" + entry.text);
            break;
        case ukFile: {
            std::string path = entry.text;
            if (path.rfind("file:///", 0) == 0) path.erase(0, 8);
            if (FileExists(path))
                OpenUrl(QUrl::fromLocalFile(Q(path)));
            else
                Message("File not found:\r\n\r\n" + path);
            break;
        }
        case ukLink: OpenUrl(QUrl(Q(entry.text))); break;
        case ukContents:
        case ukAnchor: break;
    }
}

// An installed handler takes every URL, and nothing else is done with it.
void THelpDisplay::HandleURL(const std::string& url) {
    if (FOnURLClick) {
        FOnURLClick(this, url);
        return;
    }
    // A URL whose eighth character is '#': the rest after it, prefixed with "label_000_", is
    // searched as text, case-sensitively from the start, and the view goes to the first match; no
    // match does nothing.
    if (url.size() > 7 && url[7] == '#') {
        const std::int32_t at = FindText("label_000_" + url.substr(8), 0, -1, false, true);
        if (at >= 0) GoToPosition(at);
        return;
    }
    OpenUrl(QUrl(Q(url)));
}

bool THelpDisplay::OpenUrl(const QUrl& url) { return Opener()(url); }

void THelpDisplay::focusInEvent(QFocusEvent* e) {
    QTextEdit::focusInEvent(e);
    if (FHideCaret)
        QTimer::singleShot(0, this, [this] {
            if (FHideCaret && hasFocus()) clearFocus();
        });
}

void THelpDisplay::resizeEvent(QResizeEvent* e) {
    // A new view width changes the client size the writer measures margins and rules against.
    QTextEdit::resizeEvent(e);
    ApplyMargins();
    HideCaret();
}

}  // namespace vfp
