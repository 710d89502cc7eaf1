#include "uhelpdialog.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyleHints>
#include <QStyle>
#include <QStyleOptionSizeGrip>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include "helpdisplay.h"
#include "mydialogs.h"
#include "myforms.h"

namespace vfp {

namespace {

bool g_helpdialogexists = false;

// The window as laid out for a 673 x 501 client area.
constexpr int kClientWidth = 673;
constexpr int kClientHeight = 501;
constexpr int kMinWidth = 500;
constexpr int kMinHeight = 400;
constexpr int kGap = 15;  // between the contents list and the display
// Between the history buttons and the tool buttons; at narrow widths it
// gives way down to the smaller gap so that no button covers another.
constexpr int kToolsGap = 50;
constexpr int kMinToolsGap = 12;
constexpr int kButtonSpacing = 6;  // the least room between two buttons
constexpr int kContentsScrollExtent = 280;
// The contents list is as wide as its widest entry, at least as designed
// and at most a third of the window; near the minimum width it may take up
// to half, so that no entry is cut.
constexpr int kContentsMinWidth = 153;
// One notch of a wheel; finer wheels and touchpads send parts of it.
constexpr int kWheelNotch = 120;
// Marks the buttons drawn flat until they have the keyboard focus.
constexpr char kFlatProperty[] = "vfpFlat";

// Messages of a window that stays on top are owned by it; a box without an
// owner would open underneath it, out of sight.
constexpr bool kOverThisWindow = true;

const QColor kDarkBackground(34, 34, 34);
// Light enough to read on the dark background (about 9 : 1).
const QColor kDarkText(200, 200, 200);
const QColor kDarkContentsText(255, 255, 255);

std::string Utf8(const QString& s) { return s.toStdString(); }
QString FromUtf8(const std::string& s) { return QString::fromStdString(s); }

QPushButton* Button(QWidget* parent, const char* name, const QString& caption,
                    const QString& hint, const QRect& place, bool flat) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint);
    b->setFlat(flat);
    // A flat button shows no focus mark: it is raised while it has the focus.
    b->setProperty(kFlatProperty, flat);
    b->setAutoDefault(false);
    b->setGeometry(place);
    return b;
}

// Contents entries are drawn as written, so a label that starts with blanks
// or " - " stands indented under the one before it; every entry has the same
// height, the list font's size in points plus 10 pixels.
class ContentsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    int itemheight = 20;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(itemheight);
        return s;
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = option.palette;
        painter->fillRect(option.rect, selected ? pal.highlight() : pal.base());
        painter->setFont(option.font);
        painter->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = selected ? pal.color(QPalette::Highlight)
                                             : pal.color(QPalette::Base);
            QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter,
                                                 option.widget);
        }
    }
};

}  // namespace

bool HelpDialogExists() { return g_helpdialogexists; }

// ---------------------------------------------------------------------------
// Creation

Thelpdialog::Thelpdialog(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("helpdialog"));
    setWindowTitle(QStringLiteral("Help Dialog"));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(15);
    setFont(font);
    resize(kClientWidth, kClientHeight);
    setMinimumSize(kMinWidth, kMinHeight);
    setMouseTracking(true);

    contentslabel = new QLabel(QStringLiteral("Contents:"), this);
    contentslabel->setObjectName(QStringLiteral("contentslabel"));
    contentslabel->move(16, 4);
    contentslabel->adjustSize();

    contentslb = new QListWidget(this);
    contentslb->setObjectName(QStringLiteral("contentslb"));
    QFont listfont(QStringLiteral("Tahoma"));
    listfont.setPixelSize(13);
    contentslb->setFont(listfont);
    contentslb->setUniformItemSizes(true);
    contentslb->setGeometry(16, 22, 153, 417);
    contentslb->setItemDelegate(new ContentsDelegate(contentslb));

    HelpDisplay = new THelpDisplay(this);
    HelpDisplay->setObjectName(QStringLiteral("HelpDisplay"));
    HelpDisplay->setGeometry(184, 22, 481, 417);
    HelpDisplay->setReadOnly(true);
    HelpDisplay->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont displayfont(QStringLiteral("Calibri"));
    displayfont.setPixelSize(20);
    HelpDisplay->setFont(displayfont);
    HelpDisplay->SetItalicHeading(true);
    HelpDisplay->SetLeftMargin(0.3);
    HelpDisplay->SetRightMargin(0.9);
    HelpDisplay->SetAutoURLs(true);
    HelpDisplay->SetHideTheCaret(false);
    HelpDisplay->SetAllowCopy(true);

    backbtn = Button(this, "backbtn", QStringLiteral("<"), QStringLiteral("Go back"),
                     QRect(208, 446, 30, 20), true);
    Forwardsbtn = Button(this, "Forwardsbtn", QStringLiteral(">"), QStringLiteral("Go forwards"),
                         QRect(242, 446, 30, 20), true);
    copybtn = Button(this, "copybtn", QStringLiteral("Co&py"),
                     QStringLiteral("Copy displayed text to clipboard"), QRect(325, 446, 51, 23),
                     true);
    findbtn = Button(this, "findbtn", QStringLiteral("&Search"),
                     QStringLiteral("Search the document"), QRect(383, 446, 57, 23), true);
    closebtn = Button(this, "closebtn", QStringLiteral("&Close"), QString(),
                      QRect(529, 442, 75, 34), false);
    aboutbtn = Button(this, "aboutbtn", QStringLiteral("?"),
                      QStringLiteral("About this help viewer"), QRect(16, 452, 25, 25), false);

    sb = new QStatusBar(this);
    sb->setObjectName(QStringLiteral("sb"));
    sb->setGeometry(0, kClientHeight - 23, kClientWidth, 23);
    HelpDisplay->SetStatusBar(sb);

    // The search runs forwards from the selection (wrapping on request), so
    // no direction is offered.
    HelpFindDialog = new TFindDialog(this, TFindDialog::WholeWordOption);
    HelpFindDialog->setObjectName(QStringLiteral("HelpFindDialog"));
    HelpFindDialog->OnFind = [this] { HelpFindDialogFind(); };

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(10);
    Timer1->setSingleShot(true);

    connect(contentslb, &QListWidget::itemClicked, this, [this] { contentslbClick(); });
    connect(backbtn, &QPushButton::clicked, this, [this] { backbtnClick(); });
    connect(Forwardsbtn, &QPushButton::clicked, this, [this] { ForwardsbtnClick(); });
    connect(copybtn, &QPushButton::clicked, this, [this] { copybtnClick(); });
    connect(findbtn, &QPushButton::clicked, this, [this] { findbtnClick(); });
    connect(closebtn, &QPushButton::clicked, this, [this] { closebtnClick(); });
    connect(aboutbtn, &QPushButton::clicked, this, [this] { aboutbtnClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    // The contents list shows the section the page is at, however it got
    // there (scrolling, history, links).
    connect(HelpDisplay->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { FollowPageInContents(); });

    // The window sees every key and wheel turn first, whichever of its
    // controls has the focus or lies under the pointer.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->window() == this) w->installEventFilter(this);

    FormCreate();
}

Thelpdialog::~Thelpdialog() {
    if (OnDestroy) OnDestroy(this);
    g_helpdialogexists = false;
}

void Thelpdialog::FormCreate() {
    g_helpdialogexists = true;
    FSizeGrip = sgStatusBar;
    StandAloneHelpViewer = false;
    SetRefreshing(false);
    ShowingModally = false;
    SetDarkMode(false);
    FSizeGripWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    FSizeGripHeight = FSizeGripWidth;
    Clear();
    static_cast<ContentsDelegate*>(contentslb->itemDelegate())->itemheight =
        QFontInfo(contentslb->font()).pointSize() + 10;
    aboutbtn->setVisible(FShowAboutButton);
}

// ---------------------------------------------------------------------------
// Properties

QString Thelpdialog::Text() const { return FromUtf8(HelpDisplay->Text()); }

void Thelpdialog::SetText(const QString& text) {
    Clear();
    HelpDisplay->setPlainText(text);
    // A new plain text comes with a new root frame: the margins again.
    HelpDisplay->SetLeftMargin(HelpDisplay->LeftMargin());
    UpdateContents();
}

QString Thelpdialog::HTML() const { return FromUtf8(HelpDisplay->HTML()); }

void Thelpdialog::SetHTML(const QString& html) {
    if (html.isEmpty()) return;
    HelpDisplay->SetHTML(Utf8(html));
    UpdateContents();
}

void Thelpdialog::SetHTMLFileName(const QString& fname) {
    FHTMLFileName = fname;
    if (fname.isEmpty() || !HelpDisplay->HTML().empty() || !HelpDisplay->Text().empty()) return;
    Clear();
    AddHTMLFromFile(fname, true);
    UpdateContents();
}

bool Thelpdialog::AllowCopy() const { return HelpDisplay->AllowCopy(); }

void Thelpdialog::SetAllowCopy(bool on) {
    HelpDisplay->SetAllowCopy(on);
    copybtn->setVisible(on);
}

void Thelpdialog::SetSizeGrip(TSizeGrip grip) {
    FSizeGrip = grip;
    sb->setSizeGripEnabled(grip == sgStatusBar);
    if (isVisible()) {
        sb->setVisible(grip == sgStatusBar);
        FormResize();
    }
    update();
}

void Thelpdialog::SetShowAboutButton(bool on) {
    FShowAboutButton = on;
    aboutbtn->setVisible(on);
}

bool Thelpdialog::Refreshing() const { return HelpDisplay->Refreshing(); }
void Thelpdialog::SetRefreshing(bool on) { HelpDisplay->SetRefreshing(on); }

void Thelpdialog::SetColor(const QColor& color) {
    FColor = color;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color);
    setPalette(pal);
    setAutoFillBackground(true);
}

void Thelpdialog::SetDarkMode(bool on) {
    FDarkMode = on;
    const QPalette standard = QApplication::palette();
    QPalette window = standard;
    QPalette display = standard;
    QPalette contents = standard;
    if (on) {
        window.setColor(QPalette::Window, kDarkBackground);
        window.setColor(QPalette::WindowText, kDarkText);
        window.setColor(QPalette::ButtonText, kDarkText);
        window.setColor(QPalette::Button, kDarkBackground);
        display.setColor(QPalette::Base, kDarkBackground);
        display.setColor(QPalette::Text, kDarkText);
        contents.setColor(QPalette::Base, kDarkBackground);
        contents.setColor(QPalette::Text, kDarkContentsText);
    } else {
        window.setColor(QPalette::Window, standard.color(QPalette::Button));
    }
    setPalette(window);
    setAutoFillBackground(true);
    HelpDisplay->setPalette(display);
    contentslb->setPalette(contents);
    HelpFindDialog->setPalette(standard);
}

// ---------------------------------------------------------------------------
// Content

void Thelpdialog::AddMainHeading(const std::string& s, TColor color, TColor backcol) {
    HelpDisplay->AddMainHeading(s, color, backcol);
}
void Thelpdialog::AddSubHeading(const std::string& s, TColor color, TColor backcol) {
    HelpDisplay->AddSubHeading(s, color, backcol);
}
void Thelpdialog::AddLine(const std::string& s, TColor color, TColor backcol) {
    HelpDisplay->AddLine(s, color, backcol);
}
void Thelpdialog::AddText(const std::string& s, TColor color, TColor backcol) {
    HelpDisplay->AddText(s, color, backcol);
}
void Thelpdialog::AddBlankLine() { HelpDisplay->AddBlankLine(); }

void Thelpdialog::AddContentsMarker(const std::string& alabel) {
    HelpDisplay->AddContentsMarker(alabel);
    UpdateContents();
}

void Thelpdialog::AddHTML(const std::string& html, bool clearing) {
    HelpDisplay->InputHTML(html, clearing, std::string());
    UpdateContents();
}

bool Thelpdialog::AddHTMLFromFile(const QString& fname, bool clearing) {
    const bool loaded = HelpDisplay->LoadHTMLFromFile(fname.toStdString(), clearing);
    if (loaded) UpdateContents();
    HelpDisplay->HideCaret();
    return loaded;
}

std::string Thelpdialog::ConvertLongHTMLStringToStringLiterals(const std::string& s) const {
    return THelpDisplay::ConvertLongHTMLStringToStringLiterals(s);
}

bool Thelpdialog::HTMLFileToStringLiteralsOnClipboard(const QString& fname) {
    return HelpDisplay->HTMLFileToStringLiteralsOnClipboard(fname.toStdString());
}

void Thelpdialog::Clear() {
    hiddenjump_ = -1;
    contentslb->clear();
    HelpDisplay->Clear();
}

void Thelpdialog::UpdateContents() {
    HelpDisplay->UpdateContents();
    const TContentsList& contents = HelpDisplay->Contents();
    QRect display = HelpDisplay->geometry();
    if (contents.empty()) {
        contentslb->clear();
        contentslb->hide();
        contentslabel->hide();
        display.moveLeft(contentslb->x());
        display.setWidth(width() - 2 * display.x());
        HelpDisplay->setGeometry(display);
        HelpDisplay->HideCaret();
        return;
    }
    contentslb->clear();
    for (const auto& [label, position] : contents) {
        auto* item = new QListWidgetItem(FromUtf8(label), contentslb);
        item->setData(Qt::UserRole, position);
    }
    SetContentsExtent();
    contentslb->resize(ContentsListWidth(), contentslb->height());
    display.moveLeft(contentslb->x() + contentslb->width() + kGap);
    display.setWidth(width() - display.x() - kGap);
    HelpDisplay->setGeometry(display);
    contentslb->show();
    contentslabel->show();
    FollowPageInContents();
}

int Thelpdialog::ContentsListWidth() const {
    const QFontMetrics fm(contentslb->font());
    int widest = 0;
    for (int i = 0; i < contentslb->count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(contentslb->item(i)->text()));
    // Room for the frame, the item margins and the vertical scroll bar.
    const int chrome = 2 * contentslb->frameWidth() + fm.horizontalAdvance(QLatin1Char('M')) +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int half = (width() - kGap - 2 * contentslb->x()) / 2;
    const int most = std::max({width() / 3, std::min(widest + chrome, half), 1});
    return std::clamp(widest + chrome, std::min(kContentsMinWidth, width() / 3), most);
}

void Thelpdialog::FollowPageInContents() {
    const TContentsList& contents = HelpDisplay->Contents();
    if (contents.empty() || contentslb->count() == 0) return;
    const int top = HelpDisplay->FirstVisibleLine();
    int row = 0;
    for (std::size_t i = 0; i < contents.size(); ++i)
        if (HelpDisplay->LineFromChar(contents[i].second) <= top) row = static_cast<int>(i);
    // At the end of the page the last section that shows is the current one:
    // a short last section never reaches the top.
    const QScrollBar* bar = HelpDisplay->verticalScrollBar();
    if (bar->maximum() > 0 && bar->value() >= bar->maximum()) {
        const int bottom = HelpDisplay->LastVisibleLine();
        for (std::size_t i = 0; i < contents.size(); ++i)
            if (HelpDisplay->LineFromChar(contents[i].second) <= bottom && jumpedrow_ == static_cast<int>(i))
                row = static_cast<int>(i);
    }
    if (row < contentslb->count() && contentslb->currentRow() != row) {
        const QSignalBlocker quiet(contentslb);
        contentslb->setCurrentRow(row);
    }
}

void Thelpdialog::SetContentsHorzScrollbar() {
    contentsextent_ = true;
    contentslb->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    contentslb->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    SetContentsExtent();
}

// Every entry is as wide as the extent, so the list scrolls sideways over it
// whatever its labels.
void Thelpdialog::SetContentsExtent() {
    if (!contentsextent_) return;
    for (int i = 0; i < contentslb->count(); ++i) {
        QListWidgetItem* item = contentslb->item(i);
        item->setSizeHint(QSize(kContentsScrollExtent, ContentsItemHeight()));
    }
}

int Thelpdialog::ContentsItemHeight() const {
    return static_cast<const ContentsDelegate*>(contentslb->itemDelegate())->itemheight;
}

// ---------------------------------------------------------------------------
// Navigation

void Thelpdialog::AddToHistory(std::int32_t location) { HelpDisplay->AddToHistory(location); }

void Thelpdialog::HistoryGoBack() {
    HelpDisplay->HistoryGoBack();
    HelpDisplay->HideCaret();
}

void Thelpdialog::HistoryGoForwards() {
    HelpDisplay->HistoryGoForwards();
    HelpDisplay->HideCaret();
}

int Thelpdialog::GetScrollLine() const { return isVisible() ? HelpDisplay->GetScrollLine() : 0; }

void Thelpdialog::ScrollToLine(int line) {
    if (isVisible()) HelpDisplay->ScrollToLine(line);
}

bool Thelpdialog::JumpToContentItem(const QString& item) {
    const QString key = item.trimmed().toUpper();
    const TContentsList& contents = HelpDisplay->Contents();
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (FromUtf8(contents[i].first).trimmed().toUpper() != key) continue;
        JumpToEntry(static_cast<int>(i), true);
        return true;
    }
    return false;
}

void Thelpdialog::JumpToEntry(int row, bool select) {
    const TContentsList& contents = HelpDisplay->Contents();
    if (row < 0 || static_cast<std::size_t>(row) >= contents.size()) return;
    const std::int32_t position = contents[static_cast<std::size_t>(row)].second;
    jumpedrow_ = row;
    HelpDisplay->SetSelStart(position);
    HelpDisplay->AddToHistory(position);
    HelpDisplay->ScrollLineTo(HelpDisplay->LineFromChar(position), 0, select);
    // The entry chosen stays chosen, also when the page could not scroll it
    // to the top.
    if (row < contentslb->count()) {
        const QSignalBlocker quiet(contentslb);
        contentslb->setCurrentRow(row);
    }
    if (!isVisible()) hiddenjump_ = position;
}

void Thelpdialog::contentslbClick() {
    const int row = contentslb->currentRow();
    if (row >= 0) JumpToEntry(row, false);
}

void Thelpdialog::backbtnClick() { HistoryGoBack(); }
void Thelpdialog::ForwardsbtnClick() { HistoryGoForwards(); }

// ---------------------------------------------------------------------------
// Copy and search

void Thelpdialog::copybtnClick() {
    QString text;
    const int last = HelpDisplay->LastVisibleLine();
    for (int line = HelpDisplay->FirstVisibleLine(); line <= last; ++line)
        text += FromUtf8(HelpDisplay->LineText(line)) + QLatin1Char('\n');
    if (text.trimmed().isEmpty()) return;
    QApplication::clipboard()->setText(text);
}

void Thelpdialog::KeepFindDialogClearOfMatch() {
    if (!HelpFindDialog->isVisible()) return;
    const QRect caret = HelpDisplay->cursorRect(HelpDisplay->textCursor());
    const QRect match(HelpDisplay->viewport()->mapToGlobal(caret.topLeft()),
                      HelpDisplay->viewport()->mapToGlobal(caret.bottomRight()));
    const QPoint place = PlaceClearOf(HelpFindDialog->frameGeometry(),
                                      match.adjusted(-200, 0, 200, 0), WorkArea(this));
    if (place != HelpFindDialog->frameGeometry().topLeft()) HelpFindDialog->move(place);
}

void Thelpdialog::findbtnClick() {
    numfindfound = 0;
    startingpos = HelpDisplay->SelStart();
    HelpFindDialog->show();
    HelpFindDialog->raise();
    HelpFindDialog->activateWindow();
}

void Thelpdialog::HelpFindDialogFind() {
    const QString tofind = HelpFindDialog->FindText();
    if (tofind.isEmpty()) return;
    for (;;) {
        const std::int32_t from =
            HelpDisplay->SelLength() > 0 ? HelpDisplay->SelStart() + HelpDisplay->SelLength() : 0;
        const std::int32_t found = HelpDisplay->FindText(
            Utf8(tofind), from, -1, HelpFindDialog->WholeWord(), HelpFindDialog->MatchCase());
        if (found >= 0) {
            ++numfindfound;
            HelpDisplay->SetHideSelection(false);
            HelpDisplay->Select(found, static_cast<std::int32_t>(tofind.size()));
            KeepFindDialogClearOfMatch();
            return;
        }
        if (numfindfound == 0) {
            ShowMessageDlg(QStringLiteral("Could not find \"") + tofind + QStringLiteral("\""),
                           QString(), QString(), -1, -1, kOverThisWindow);
            return;
        }
        if (!VerifyDlg(QStringLiteral("Item not found. Start again at the beginning?"), QString(),
                       kOverThisWindow)) {
            HelpFindDialog->close();
            HelpDisplay->SetSelStart(startingpos);
            return;
        }
        // From the top again; a match is certain, as there were some before.
        HelpDisplay->SetSelStart(0);
        numfindfound = 0;
    }
}

// ---------------------------------------------------------------------------
// Showing and closing

void Thelpdialog::setVisible(bool visible) {
    // Stay-on-top is a window-manager hint: it must be in place before the
    // window is mapped.
    if (visible && !isVisible()) {
        const bool ontop = !ShowingModally;
        if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != ontop)
            setWindowFlag(Qt::WindowStaysOnTopHint, ontop);
    }
    QWidget::setVisible(visible);
}

void Thelpdialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void Thelpdialog::FormShow() {
    // The caret goes to the start; the view shows the top, or the entry
    // jumped to while the window was hidden (its line is placed again now
    // that the display has its final width).
    HelpDisplay->SetSelStart(0);
    if (hiddenjump_ >= 0) HelpDisplay->ScrollLineTo(HelpDisplay->LineFromChar(hiddenjump_), 0, false);
    else HelpDisplay->ScrollToTop();
    hiddenjump_ = -1;
    if (OnShow) OnShow(this);
    HelpDisplay->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Preformatted lines never wrap: one wider than the page scrolls
    // sideways.
    HelpDisplay->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    aboutbtn->setVisible(FShowAboutButton);
    Timer1->start();
    sb->setVisible(FSizeGrip == sgStatusBar);
    setWindowTitle(FTitle);
    FormResize();
}

void Thelpdialog::Timer1Timer() {
    Timer1->stop();
    HelpDisplay->HideCaret();
}

void Thelpdialog::ShowModal() {
    ShowingModally = true;
    setWindowModality(Qt::ApplicationModal);
    QPointer<Thelpdialog> self(this);
    show();
    // Ends when the window is hidden (closed) or destroyed.
    QEventLoop loop;
    while (self && self->isVisible()) loop.processEvents(QEventLoop::WaitForMoreEvents);
    if (self) setWindowModality(Qt::NonModal);
}

void Thelpdialog::closeEvent(QCloseEvent* event) {
    // The close request: clear when asked to, and always allow it.
    if (FClearOnCloseDialog) Clear();
    HelpFindDialog->close();
    QWidget::closeEvent(event);
    if (OnClose) OnClose(this);
}

void Thelpdialog::closebtnClick() { close(); }

void Thelpdialog::aboutbtnClick() {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("About"),
                    QStringLiteral("<b>Veltor's HTML Help Viewer</b><br>Version 1.2"),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("vtAboutDialog1"));
    box.exec();
}

// ---------------------------------------------------------------------------
// Layout

int Thelpdialog::StatusBarTop() const {
    // A hidden status bar takes no room: the buttons go to the bottom edge.
    return sb->isVisible() || (!isVisible() && FSizeGrip == sgStatusBar) ? height() - sb->height()
                                                                          : height();
}

void Thelpdialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void Thelpdialog::FormResize() {
    sb->setGeometry(0, height() - sb->height(), width(), sb->height());
    QRect display = HelpDisplay->geometry();
    if (contentslb->isVisibleTo(this)) {
        contentslb->resize(ContentsListWidth(), contentslb->height());
        display.moveLeft(contentslb->x() + contentslb->width() + kGap);
    }
    display.setWidth(width() - display.x() - contentslb->x());
    // Without a contents list the display starts where the about button
    // stands: the history buttons go after it.
    int backleft = display.x();
    if (aboutbtn->isVisibleTo(this))
        backleft = std::max(backleft, aboutbtn->x() + aboutbtn->width() + kButtonSpacing);
    backbtn->move(backleft, backbtn->y());
    closebtn->move(closebtn->x(), StatusBarTop() - closebtn->height() - 6);
    const int listheight = closebtn->y() - contentslb->y() - 6;
    contentslb->resize(contentslb->width(), listheight);
    display.setHeight(listheight);
    HelpDisplay->setGeometry(display);
    const int buttonstop = display.y() + display.height();
    for (QPushButton* b : {backbtn, Forwardsbtn, copybtn, findbtn, aboutbtn})
        b->move(b->x(), buttonstop);
    Forwardsbtn->move(backbtn->x() + backbtn->width() + 3, buttonstop);
    copybtn->move(Forwardsbtn->x() + Forwardsbtn->width() + kToolsGap, buttonstop);
    findbtn->move(copybtn->x() + copybtn->width() + 14, buttonstop);
    closebtn->move(display.x() + display.width() - closebtn->width() + 1, closebtn->y());
    // Near the minimum width the search button would run under the close
    // button: the tool buttons move left into their gap first, and only
    // what that cannot win moves the close button right.
    const int overlap = findbtn->x() + findbtn->width() + kButtonSpacing - closebtn->x();
    if (overlap > 0) {
        const int give = std::min(overlap, kToolsGap - kMinToolsGap);
        copybtn->move(copybtn->x() - give, buttonstop);
        findbtn->move(findbtn->x() - give, buttonstop);
        closebtn->move(closebtn->x() + overlap - give, closebtn->y());
    }
    HelpDisplay->HideCaret();
    if (FSizeGrip == sgCustom) {
        FSizeGripRect = QRect(width() - FSizeGripWidth, height() - FSizeGripHeight,
                              FSizeGripWidth, FSizeGripHeight);
        update();
    }
}

void Thelpdialog::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (FSizeGrip != sgCustom) return;
    QPainter painter(this);
    QStyleOptionSizeGrip grip;
    grip.initFrom(this);
    grip.rect = FSizeGripRect;
    grip.corner = Qt::BottomRightCorner;
    style()->drawControl(QStyle::CE_SizeGrip, &grip, &painter, this);
}

// ---------------------------------------------------------------------------
// Mouse and keyboard

void Thelpdialog::mousePressEvent(QMouseEvent* event) {
    if (FSizeGrip == sgCustom && event->button() == Qt::LeftButton &&
        FSizeGripRect.contains(event->position().toPoint())) {
        // The window manager resizes from the corner as from its own border;
        // where it cannot, the drag is followed here.
        if (windowHandle() && windowHandle()->startSystemResize(Qt::BottomEdge | Qt::RightEdge))
            return;
        gripdragging_ = true;
        gripstart_ = event->globalPosition().toPoint();
        gripstartsize_ = size();
        return;
    }
    if (MouseHistoryButton(event->button())) return;
    if (contentslb->isVisible()) contentslb->setFocus();  // FormClick
    QWidget::mousePressEvent(event);
}

// The mouse's back and forward buttons, as in a web browser.
bool Thelpdialog::MouseHistoryButton(Qt::MouseButton button) {
    if (button == Qt::BackButton) backbtnClick();
    else if (button == Qt::ForwardButton) ForwardsbtnClick();
    else return false;
    return true;
}

void Thelpdialog::mouseMoveEvent(QMouseEvent* event) {
    if (gripdragging_) {
        resize(gripstartsize_ + QSize(event->globalPosition().toPoint().x() - gripstart_.x(),
                                      event->globalPosition().toPoint().y() - gripstart_.y()));
        return;
    }
    const Qt::CursorShape wanted =
        FSizeGrip == sgCustom && FSizeGripRect.contains(event->position().toPoint())
            ? Qt::SizeFDiagCursor
            : Qt::ArrowCursor;
    if (cursor().shape() != wanted) setCursor(wanted);
    QWidget::mouseMoveEvent(event);
}

void Thelpdialog::mouseReleaseEvent(QMouseEvent* event) {
    gripdragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

bool Thelpdialog::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) &&
        watched->property(kFlatProperty).toBool()) {
        // Raised while it has the keyboard focus, so the focus can be seen.
        auto* button = static_cast<QPushButton*>(watched);
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        const bool bykeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                reason == Qt::ShortcutFocusReason;
        button->setFlat(!(event->type() == QEvent::FocusIn && bykeyboard));
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == contentslb &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            contentslbClick();
            return true;
        }
        // Up, Down, Page Up and Page Down scroll the page wherever the focus
        // is (the list then follows the page); Home and End stay the list's.
        return FormKeyDown(key->key(), key->modifiers());
    }
    if (event->type() == QEvent::MouseButtonPress &&
        MouseHistoryButton(static_cast<QMouseEvent*>(event)->button()))
        return true;
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        auto* target = qobject_cast<QWidget*>(watched);
        if (target == HelpDisplay->viewport()) target = HelpDisplay;
        if (target == contentslb->viewport()) target = contentslb;
        return FormMouseWheel(target, wheel->angleDelta().y());
    }
    return QWidget::eventFilter(watched, event);
}

void Thelpdialog::RefuseCopyKey(bool withmessage) {
    if (withmessage)
        ShowMessageDlg(QStringLiteral("Sorry, copying text not enabled."), QString(), QString(),
                       -1, -1, kOverThisWindow);
    QApplication::clipboard()->clear();
    HelpDisplay->SetSelStart(HelpDisplay->SelStart());
    HelpDisplay->HideCaret();
}

bool Thelpdialog::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers mods =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    auto scroll = [this](THelpScroll command) {
        ScrollHelpDisplay(command, *HelpDisplay);
        HelpDisplay->HideCaret();
        return true;
    };
    if (mods == Qt::NoModifier) {
        switch (key) {
            case Qt::Key_Up: return scroll(THelpScroll::LineUp);
            case Qt::Key_Down: return scroll(THelpScroll::LineDown);
            case Qt::Key_PageUp: return scroll(THelpScroll::PageUp);
            case Qt::Key_PageDown: return scroll(THelpScroll::PageDown);
            case Qt::Key_Escape: close(); return true;
            // A keyboard's own back and forward keys.
            case Qt::Key_Back: backbtnClick(); return true;
            case Qt::Key_Forward: ForwardsbtnClick(); return true;
            default: return false;
        }
    }
    if (mods == Qt::ShiftModifier && (key == Qt::Key_Up || key == Qt::Key_Down))
        return !AllowCopy();
    // Back and forward as in a web browser.
    if (mods == Qt::AltModifier && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        if (key == Qt::Key_Left) backbtnClick();
        else ForwardsbtnClick();
        return true;
    }

    if (mods != Qt::ControlModifier) return false;
    switch (key) {
        case Qt::Key_Home: return scroll(THelpScroll::Top);
        case Qt::Key_End: return scroll(THelpScroll::Bottom);
        case Qt::Key_F: findbtnClick(); return true;
        case Qt::Key_A:
        case Qt::Key_C:
        case Qt::Key_X:
            if (!AllowCopy()) {
                RefuseCopyKey(key != Qt::Key_X);
                return true;
            }
            // Whichever control has the focus, the keys act on the display;
            // it is read-only, so cutting copies.
            if (key == Qt::Key_A) HelpDisplay->selectAll();
            else HelpDisplay->copy();
            return true;
        default: return false;
    }
}

bool Thelpdialog::FormMouseWheel(QWidget* target, int delta) {
    if (target != HelpDisplay && target != contentslb) return false;
    // Parts of a notch add up to whole notches; a turn the other way or
    // over the other control starts afresh. A zero delta (a sideways swipe)
    // moves nothing.
    if (target != wheeltarget_ || (wheelsum_ > 0) != (delta > 0)) wheelsum_ = 0;
    wheeltarget_ = target;
    wheelsum_ += delta;
    const int notches = wheelsum_ / kWheelNotch;
    wheelsum_ -= notches * kWheelNotch;
    if (notches == 0) return true;
    if (target == HelpDisplay) {
        const int lines = WheelScrollLines ? WheelScrollLines()
                                           : QGuiApplication::styleHints()->wheelScrollLines();
        for (int i = 0; i < lines * std::abs(notches); ++i)
            ScrollHelpDisplay(notches > 0 ? THelpScroll::LineUp : THelpScroll::LineDown,
                              *HelpDisplay);
        HelpDisplay->HideCaret();
        return true;
    }
    contentslb->setFocus();
    const int row = std::clamp(contentslb->currentRow() - notches, 0,
                               std::max(0, contentslb->count() - 1));
    if (row != contentslb->currentRow()) contentslb->setCurrentRow(row);
    HelpDisplay->HideCaret();
    return true;
}

}  // namespace vfp
