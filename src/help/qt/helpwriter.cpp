/*
 * Implements HelpView on a QTextDocument by writing through one insertion cursor and one character
 * format. Text inserts use format_, which the colour, font and style setters change; alignment,
 * indents and wrapping are merged into the block at cursor_. Margins in centimetres and indents in
 * points become pixels at the resolution from SetResolution. ClearText resets the document,
 * margins, format, cursor and picture numbering together. Suspending updates and pumping events
 * are passed to optional hooks.
 */
#include "helpwriter.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <algorithm>
#include <cmath>

namespace vfp {

namespace {

// Paragraph indents in points, kept beside the pixel margins so that
// repeated changes do not drift by rounding.
constexpr int kLeftIndentPoints = QTextFormat::UserProperty + 1;
constexpr int kRightIndentPoints = QTextFormat::UserProperty + 2;
// Pictures larger than this on either side are shown at this size.
constexpr int kMaxPictureSide = 4096;

// The length is passed explicitly, so the conversion does not stop at an embedded NUL.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string S(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// The colour value keeps red in the low byte, then green, then blue: 0x00FF8000 gives red 0, green
// 0x80 and blue 0xFF.
QColor ToQColor(TColor c) {
    const auto v = static_cast<std::uint32_t>(ColorValue(c));
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>((v >> 16) & 0xFF));
}

// The inverse of ToQColor; any alpha of the QColor is dropped.
TColor FromQColor(const QColor& c) {
    return RGBColor(static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                    static_cast<std::uint8_t>(c.blue()));
}

}  // namespace

// Scans left to right, so a hyphen already replaced counts as the "before" of the next one. For
// "--format" the first hyphen follows a blank (or the start, read as a blank) and precedes '-',
// and the second follows kSwitchHyphen, so both are replaced. The last character is never
// examined, so a trailing hyphen stays plain.
QString KeepSwitchesWhole(const QString& text) {
    QString result = text;
    for (qsizetype i = 0; i + 1 < result.size(); ++i) {
        if (result[i] != QLatin1Char('-')) continue;
        // A switch starts after a blank, a bracket or a quote (or a hyphen
        // of its own) and goes on with a letter: not "self-test", not " - ".
        const QChar before = i > 0 ? result[i - 1] : QChar(' ');
        const QChar after = result[i + 1];
        const bool starts = !before.isLetterOrNumber() && before != QLatin1Char('-');
        const bool continues = before == kSwitchHyphen;
        if ((starts || continues) && (after.isLetter() || after == QLatin1Char('-')))
            result[i] = kSwitchHyphen;
    }
    return result;
}

// Also turns back any kSwitchHyphen that was already in the source text.
QString PlainHyphens(QString text) { return text.replace(kSwitchHyphen, QLatin1Char('-')); }

THelpPageWriter::THelpPageWriter(QTextDocument* document)
    : document_(document), cursor_(document) {}

void THelpPageWriter::SetResolution(double dpix, double dpiy) {
    // A zero or negative resolution falls back to 96 dpi.
    dpix_ = dpix > 0 ? dpix : 96;
    dpiy_ = dpiy > 0 ? dpiy : 96;
}

void THelpPageWriter::SetClientSize(int width, int height) {
    clientwidth_ = width;
    clientheight_ = height;
}

void THelpPageWriter::SetMargins(double leftcm, double rightcm) {
    leftcm_ = leftcm;
    rightcm_ = rightcm;
    ApplyMargins();
}

int THelpPageWriter::MarginsPx() const {
    // Centimetres over 2.54 give inches, times dpi gives pixels: the defaults 0.3 + 0.9 cm at 96
    // dpi give 45.35, so 45.
    return static_cast<int>(std::nearbyint((leftcm_ + rightcm_) / 2.54 * dpix_));
}

void THelpPageWriter::ApplyMargins() {
    // At 96 dpi a left margin of 0.3 cm becomes 11 px and a right margin of 0.9 cm becomes 34 px.
    const double right = rightcm_ == -1 ? leftcm_ : rightcm_;
    QTextFrame* root = document_->rootFrame();
    QTextFrameFormat ff = root->frameFormat();
    ff.setLeftMargin(std::nearbyint(leftcm_ / 2.54 * dpix_));
    ff.setRightMargin(std::nearbyint(right / 2.54 * dpix_));
    ff.setTopMargin(2);
    ff.setBottomMargin(2);
    root->setFrameFormat(ff);
}

void THelpPageWriter::InsertText(const std::string& text) {
    if (text.empty()) return;
    // Lines that never wrap need no help.
    cursor_.insertText(GetWrapping() ? KeepSwitchesWhole(Q(text)) : Q(text), format_);
}

// The new block copies the current block's alignment, indents and wrapping, so a paragraph's
// layout carries over to the next one.
void THelpPageWriter::InsertLineBreak() { cursor_.insertBlock(cursor_.blockFormat(), format_); }

void THelpPageWriter::AppendLine(const std::string& text) {
    cursor_.movePosition(QTextCursor::End);
    // An empty document still counts one character (its final paragraph separator), so the first
    // line goes into the existing block instead of after a blank one.
    if (document_->characterCount() > 1) cursor_.insertBlock(cursor_.blockFormat(), format_);
    InsertText(text);
}

// After clearing, the margins are put back on the root frame. The cursor is recreated at the
// start, and picture names restart at vfp-picture:1.
void THelpPageWriter::ClearText() {
    document_->clear();
    ApplyMargins();
    format_ = QTextCharFormat();
    cursor_ = QTextCursor(document_);
    cursor_.setBlockFormat(QTextBlockFormat());
    imagecount_ = 0;
}

std::int32_t THelpPageWriter::CaretPosition() const { return cursor_.position(); }

int THelpPageWriter::CaretParagraph() const { return cursor_.blockNumber(); }

std::string THelpPageWriter::ParagraphText(int paragraph) const {
    return S(document_->findBlockByNumber(paragraph).text());
}

TColor THelpPageWriter::GetColor() const {
    // With no foreground set, the default clWindowText is reported.
    return format_.hasProperty(QTextFormat::ForegroundBrush) ? FromQColor(format_.foreground().color())
                                                             : clWindowText;
}

void THelpPageWriter::SetColor(TColor c) {
    // A negative colour value removes the brush, so the text takes the default colour again.
    if (ColorValue(c) < 0)
        format_.clearForeground();
    else
        format_.setForeground(ToQColor(c));
}

TColor THelpPageWriter::GetBackColor() const {
    return format_.hasProperty(QTextFormat::BackgroundBrush) ? FromQColor(format_.background().color())
                                                             : clWindow;
}

void THelpPageWriter::SetBackColor(TColor c) {
    if (ColorValue(c) < 0)
        format_.clearBackground();
    else
        format_.setBackground(ToQColor(c));
}

std::string THelpPageWriter::GetFontName() const {
    const QStringList families = format_.fontFamilies().toStringList();
    // With no family set on the format, the document's default font family is reported.
    return S(families.isEmpty() ? document_->defaultFont().family() : families.front());
}

void THelpPageWriter::SetFontName(const std::string& name) { format_.setFontFamilies({Q(name)}); }

int THelpPageWriter::GetSize() const {
    // A font may be sized in points or in pixels (the other size then reads
    // as -1); pixels are converted at the display's resolution.
    auto points = [this](double pt, double px) {
        if (pt > 0) return static_cast<int>(std::nearbyint(pt));
        if (px > 0) return static_cast<int>(std::nearbyint(px * 72.0 / dpiy_));
        return 0;
    };
    // The format's own size comes first, then the default font's; e.g. 16 px at 96 dpi gives 16 *
    // 72 / 96 = 12 pt.
    if (const int size = points(format_.fontPointSize(), format_.intProperty(QTextFormat::FontPixelSize)))
        return size;
    const QFont f = document_->defaultFont();
    if (const int size = points(f.pointSizeF(), f.pixelSize())) return size;
    // The last resort is the point size the font actually resolved to.
    return QFontInfo(f).pointSize();
}

// Sizes are kept within 1 to 1638 points.
void THelpPageWriter::SetSize(int points) { format_.setFontPointSize(std::clamp(points, 1, 1638)); }

TFontStyles THelpPageWriter::GetStyle() const {
    TFontStyles s = 0;
    // Any weight from Bold upward, such as Black, counts as bold.
    if (format_.fontWeight() >= QFont::Bold) s |= fsBold;
    if (format_.fontItalic()) s |= fsItalic;
    if (format_.fontUnderline()) s |= fsUnderline;
    if (format_.fontStrikeOut()) s |= fsStrikeOut;
    return s;
}

void THelpPageWriter::SetStyle(TFontStyles style) {
    // All four attributes are overwritten, so SetStyle(0) resets every one.
    format_.setFontWeight((style & fsBold) ? QFont::Bold : QFont::Normal);
    format_.setFontItalic(style & fsItalic);
    format_.setFontUnderline(style & fsUnderline);
    format_.setFontStrikeOut(style & fsStrikeOut);
}

TAlignment THelpPageWriter::GetAlignment() const {
    const Qt::Alignment a = cursor_.blockFormat().alignment();
    // Centre is tested first; any alignment that is neither centre nor right reads as left.
    if (a & Qt::AlignHCenter) return taCenter;
    if (a & Qt::AlignRight) return taRightJustify;
    return taLeftJustify;
}

void THelpPageWriter::SetAlignment(TAlignment a) {
    QTextBlockFormat f;
    f.setAlignment(a == taCenter ? Qt::AlignHCenter : a == taRightJustify ? Qt::AlignRight : Qt::AlignLeft);
    cursor_.mergeBlockFormat(f);
}

// This is the point value stored by SetLeftIndent; a block without it reads 0.
int THelpPageWriter::GetLeftIndent() const { return cursor_.blockFormat().intProperty(kLeftIndentPoints); }

void THelpPageWriter::SetLeftIndent(int points) {
    QTextBlockFormat f;
    f.setProperty(kLeftIndentPoints, points);
    // The pixel margin is points * dpiy / 72: 18 pt at 96 dpi gives 24 px.
    f.setLeftMargin(points * dpiy_ / 72.0);
    cursor_.mergeBlockFormat(f);
}

int THelpPageWriter::GetRightIndent() const { return cursor_.blockFormat().intProperty(kRightIndentPoints); }

void THelpPageWriter::SetRightIndent(int points) {
    QTextBlockFormat f;
    f.setProperty(kRightIndentPoints, points);
    f.setRightMargin(points * dpiy_ / 72.0);
    cursor_.mergeBlockFormat(f);
}

// Wrapping belongs to the cursor's block, so it applies to the whole paragraph.
bool THelpPageWriter::GetWrapping() const { return !cursor_.blockFormat().nonBreakableLines(); }

void THelpPageWriter::SetWrapping(bool wrap) {
    QTextBlockFormat f;
    f.setNonBreakableLines(!wrap);
    cursor_.mergeBlockFormat(f);
}

bool THelpPageWriter::InsertPicture(const std::string& file, int width, int height) {
    QImageReader reader(Q(file));
    // Orientation data stored in the file is applied before the size is taken.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) return false;
    auto [w, h] = PictureSize(image.width(), image.height(), width, height);
    // Fails without inserting anything if PictureSize yields a side of zero or less.
    if (w <= 0 || h <= 0) return false;
    if (w > kMaxPictureSide || h > kMaxPictureSide) {
        // Both sides shrink by the same factor: 8192 x 1000 gives a scale of 0.5 and 4096 x 500.
        const double scale = static_cast<double>(kMaxPictureSide) / std::max(w, h);
        w = std::max(1, static_cast<int>(w * scale));
        h = std::max(1, static_cast<int>(h * scale));
    }
    // An embedded resource of the document: the clipboard is never touched.
    const QUrl name(QStringLiteral("vfp-picture:%1").arg(++imagecount_));
    document_->addResource(QTextDocument::ImageResource, name,
                            image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QTextImageFormat f;
    f.setName(name.toString());
    f.setWidth(w);
    f.setHeight(h);
    cursor_.insertImage(f);
    return true;
}

void THelpPageWriter::AddRule(int indent, int width, bool percent) {
    // Black and plain style stay on format_, so they also apply to the text written after the
    // rule.
    SetColor(clBlack);
    SetStyle(0);
    QFont f = document_->defaultFont();
    f.setFamilies({Q(GetFontName())});
    f.setPointSize(GetSize());
    // The underscore's width is measured in the current family and size, the ones the rule is
    // drawn in.
    const int n = RuleLength(clientwidth_, QFontMetrics(f).horizontalAdvance(QLatin1Char('_')),
                             indent, width, percent);
    InsertText(std::string(static_cast<std::size_t>(n), '_'));
}

void THelpPageWriter::BeginUpdate() {
    // The hook fires only on the outermost pair: Begin, Begin, End, End reports true once and
    // false once.
    if (updatedepth_++ == 0 && OnUpdatesSuspended) OnUpdatesSuspended(true);
}

void THelpPageWriter::EndUpdate() {
    if (--updatedepth_ == 0 && OnUpdatesSuspended) OnUpdatesSuspended(false);
}

void THelpPageWriter::ProcessEvents() {
    if (OnProcessEvents) OnProcessEvents();
}

}  // namespace vfp
