#include "unit1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QCompleter>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QStringListModel>
#include <QStyle>
#include <QShortcut>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <array>
#include <limits>
#include <utility>

#include "aboutdialog.h"
#include "helppage.h"
#include "helpers.h"
#include "mydialogs.h"
#include "myforms.h"
#include "mylogmemo.h"
#include "file.h"
#include "format2.h"
#include "patch.h"
#include "patchformat.h"
#include "replace.h"
#include "vthelpdialog.h"

namespace vfp {

namespace {

// The window as designed at 120 pixels per inch.
constexpr double kDesignedDpi = 120.0;
constexpr int kClientWidth = 913;
constexpr int kClientHeight = 534;
constexpr int kFontHeight = 14;

// Room around the client area for the window manager's frame and title bar
// when the window is fitted to a screen before it has a frame to measure.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;

// The largest self-test file the Debug tab offers, in KiB: patch creation
// refuses files of 2,147,483,647 bytes or more, and so does velpatch's
// selftest --size.
constexpr int kMaxSelfTestKb = 2147483647 / 1024;

// The progress bar redraws at most this often; the loops report far more.
constexpr qint64 kProgressIntervalMs = 50;
constexpr int kProgressSteps = 1000;

QString Local(std::string_view s) {
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}
std::string Local(const QString& s) { return s.toLocal8Bit().toStdString(); }
QString Local(const char* s) { return QString::fromLocal8Bit(s); }

// "Desc|pattern|Desc|pattern" becomes Qt's "Desc (patterns);;...". The
// description stays as written (the dialog hides the appended patterns), and
// "*.*", which means every file where the filters come from, becomes "*" so
// names without an extension are listed too.
QString QtFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            p = p.trimmed();
            if (p == QLatin1String("*.*")) p = QStringLiteral("*");
        }
        result << parts[i] + QLatin1String(" (") + patterns.join(QLatin1Char(' ')) +
                      QLatin1Char(')');
    }
    return result.join(QLatin1String(";;"));
}

}  // namespace

double FitDesignScale(double wanted, QSize designed, QSize available) {
    if (designed.isEmpty() || available.isEmpty()) return wanted;
    const double across = static_cast<double>(available.width() - kFrameWidth) / designed.width();
    const double down = static_cast<double>(available.height() - kFrameHeight) / designed.height();
    const double fits = std::min(across, down);
    return fits > 0 ? std::min(wanted, fits) : wanted;
}

std::unique_ptr<QSettings> AppSettings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("velfilepatcher"),
                                       QStringLiteral("velfilepatcher"));
}

bool LooksLikePatchFile(const std::string& path) {
    File f;
    if (!f.Open(path, File::Mode::Read)) return false;
    // The first bytes, as many as there are up to a format 1 header.
    THeaderRec::Bytes bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const std::int64_t n = f.Read(bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Format 1: a whole header with its signature.
    if (got == bytes.size() && THeaderRec::Decode(bytes.data()).SignatureOk()) return true;
    // Format 2: its own signature in the first bytes. (A later format adds
    // its check here.)
    return format2::IsFormat2Signature(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), got));
}

TForm1::TForm1(std::vector<std::string> args, QWidget* parent)
    : QWidget(parent), args_(std::move(args)) {
    createWindow();
    createFindAndReplaceTab();
    createPatchTab();
    createUsePatchFileTab();
    createDebugTab();
    createButtons();
    FormCreate();
    connectHandlers();
}

TForm1::~TForm1() {
    while (busydepth_ > 0) BusyOff();
}

// ---------------------------------------------------------------------------
// Building the window

int TForm1::Scaled(int designed) const { return qRound(designed * scale_); }

void TForm1::place(QWidget* w, int left, int top, int width, int height) const {
    w->setGeometry(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
}

void TForm1::place(QWidget* w, int left, int top) const {
    w->adjustSize();
    w->move(Scaled(left), Scaled(top));
}

QLabel* TForm1::label(QWidget* parent, const QString& caption, int left, int top) {
    auto* l = new QLabel(caption, parent);
    place(l, left, top);
    return l;
}

QLineEdit* TForm1::editbox(QWidget* parent, const char* name, const QString& caption, int left,
                           int top, int width, int height) {
    // The caption stands above the box.
    QLabel* l = label(parent, caption, left, top - 19);
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    place(e, left, top, width, height);
    l->setBuddy(e);
    // The file boxes run across the tab and grow with it.
    if (width >= 700) follow(e, Wider);
    return e;
}

QPushButton* TForm1::button(QWidget* parent, const char* name, const QString& caption,
                            const QString& hint, int left, int top, int width, int height) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint);
    b->setAutoDefault(false);
    place(b, left, top, width, height);
    return b;
}

QWidget* TForm1::tabpage(const char* name, const QString& caption) {
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(name));
    pagecontrol->addTab(page, caption);
    return page;
}

QPushButton* TForm1::browsebutton(QWidget* parent, const char* name, int top) {
    QPushButton* b = button(parent, name, QStringLiteral("Browse"),
                            QStringLiteral("Browse for file"), 769, top, 72, 31);
    follow(b, Right);
    return b;
}

QCheckBox* TForm1::checkbox(QWidget* parent, const char* name, const QString& caption, int left,
                            int top, bool checked, const QString& hint) {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(QLatin1String(name));
    c->setToolTip(hint);
    c->setChecked(checked);
    place(c, left, top);
    return c;
}

QSpinBox* TForm1::spinedit(QWidget* parent, const char* name, int left, int top, int width,
                           int minimum, int maximum, int value) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(minimum, maximum);
    s->setValue(value);
    place(s, left, top, width, 25);
    return s;
}

void TForm1::createWindow() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Veltor's File Patcher"));

    // Designed at 120 pixels per inch; the screen's logical resolution says
    // how large a designed pixel is here.
    const QScreen* screen = this->screen();
    const double dpi = screen ? screen->logicalDotsPerInch() : kDesignedDpi;
    scale_ = dpi > 0 ? dpi / kDesignedDpi : 1.0;
    // A large scale on a small screen would put part of a window that cannot
    // be resized out of reach; it is drawn smaller instead.
    const QRect area = WorkArea(this);
    if (!area.isEmpty())
        scale_ = FitDesignScale(scale_, QSize(kClientWidth, kClientHeight), area.size());

    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"),
                      QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    font.setPixelSize(std::max(1, Scaled(kFontHeight)));
    setFont(font);

    // The design size is the default and the least; the tab page and the
    // log grow with the window.
    designedsize_ = QSize(Scaled(kClientWidth), Scaled(kClientHeight));
    resize(designedsize_);
    setMinimumSize(designedsize_);
    FitFormToWorkArea(this);
    SetFormPosition(this, TPosition::poScreenCenter);
    ApplyFormPosition(this);
    setAcceptDrops(true);

    pagecontrol = new QTabWidget(this);
    pagecontrol->setObjectName(QStringLiteral("pagecontrol"));
    place(pagecontrol, 16, 10, 882, 251);
    follow(pagecontrol, Wider);

    Label7 = label(this, QStringLiteral("&Event log:"), 16, 275);
    Label7->setObjectName(QStringLiteral("Label7"));

    logmemo = new TMyLogMemo(this);
    logmemo->setObjectName(QStringLiteral("logmemo"));
    logmemo->SetLineNumbers(false);
    logmemo->SetShowTime(tdNone);
    logmemo->SetLineOfCharsWidth(40);
    logmemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    place(logmemo, 16, 299, 882, 152);
    follow(logmemo, Wider | Taller);
    Label7->setBuddy(logmemo);

    // Shown only while an operation runs, between the log and the buttons.
    progressbar = new QProgressBar(this);
    progressbar->setObjectName(QStringLiteral("progressbar"));
    progressbar->setTextVisible(true);
    place(progressbar, 16, 458, 882, 18);
    follow(progressbar, Wider | Down);
    progressbar->hide();

    vtAboutDialog1 = new TvtAboutDialog(this);
    vtAboutDialog1->setObjectName(QStringLiteral("vtAboutDialog1"));
    vtAboutDialog1->SetTitle(QStringLiteral("About this program"));

    vtHelpDialog1 = new TvtHelpDialog(this);
    vtHelpDialog1->setObjectName(QStringLiteral("vtHelpDialog1"));
    vtHelpDialog1->SetFormLeft(610);
    vtHelpDialog1->SetFormTop(240);
    // 16 pixels at 96 dpi, in points, as the help display sizes its page by.
    QFont helpfont(QStringLiteral("Calibri"));
    helpfont.setPointSize(12);
    vtHelpDialog1->SetFont(helpfont);
    vtHelpDialog1->SetFontSize(12);
}

void TForm1::createFindAndReplaceTab() {
    QWidget* p = findandreplace =
        tabpage("findandreplace", QStringLiteral("Find and Replace in a file"));

    const QString hexcaption = QStringLiteral("Hex bytes (eg, B64F)");
    const QString hexhint = QStringLiteral("e.g. 0A5B");
    fnameed = editbox(p, "fnameed", QStringLiteral("&File name:"), 30, 30, 738, 25);
    browsebtn = browsebutton(p, "browsebtn", 28);
    targettexted =
        editbox(p, "targettexted", QStringLiteral("&String to replace:"), 30, 86, 271, 25);
    searchhexcb = checkbox(p, "searchhexcb", hexcaption, 308, 91, false, hexhint);
    replacewithed = editbox(p, "replacewithed", QStringLiteral("&Replace with:"), 30, 140, 271, 25);
    replacehexcb = checkbox(p, "replacehexcb", hexcaption, 308, 145, false, hexhint);
    dontpatchcb = checkbox(p, "dontpatchcb",
                           QStringLiteral("Don't patch if file contains replacement string"), 516,
                           79, false);
    replaceallcb = checkbox(p, "replaceallcb", QStringLiteral("Replace all"), 516, 103, true);
    casesensitivecb = checkbox(p, "casesensitivecb", QStringLiteral("Case sensitive"), 516, 126,
                               true);
    warningcb = checkbox(p, "warningcb", QStringLiteral("Warn if file size will be changed"), 516,
                         150, true);
}

void TForm1::createPatchTab() {
    QWidget* p = createpatch = tabpage("createpatch", QStringLiteral("Create a patch file"));

    origfileed = editbox(p, "origfileed", QStringLiteral("&Original File:"), 30, 30, 738, 25);
    browseorigbtn = browsebutton(p, "browseorigbtn", 28);
    newfileed = editbox(p, "newfileed", QStringLiteral("&New file:"), 30, 90, 738, 25);
    browsenewbtn = browsebutton(p, "browsenewbtn", 88);
    patchfileed = editbox(p, "patchfileed", QStringLiteral("&Patch file:"), 30, 150, 738, 25);
    browsepatchbtn = browsebutton(p, "browsepatchbtn", 148);
    // Format 2 is the default; format 1 for those who exchange patches with
    // older versions.
    format1cb = checkbox(p, "format1cb", QStringLiteral("&Compatible patch (format 1, larger)"),
                         30, 179, false,
                         QStringLiteral("A patch that older versions can apply; usually much "
                                        "larger"));
}

void TForm1::createUsePatchFileTab() {
    QWidget* p = usepatchfile =
        tabpage("usepatchfile", QStringLiteral("Patch a file using a patch file"));

    filetopatched = editbox(p, "filetopatched", QStringLiteral("&File to patch:"), 30, 30, 738, 25);
    filetopatchbrowsebtn = browsebutton(p, "filetopatchbrowsebtn", 28);
    pfiled = editbox(p, "pfiled", QStringLiteral("&Patch file:"), 30, 90, 738, 25);
    pfilebrowsebtn = browsebutton(p, "pfilebrowsebtn", 88);
}

void TForm1::createDebugTab() {
    QWidget* p = debug = tabpage("debug", QStringLiteral("Debug"));

    QLabel* intro = new QLabel(
        QStringLiteral("Randomly generate a file, randomly make modifications to a copy of it, "
                       "create a patch using the new file, and then test the patch."),
        p);
    QFont italic = intro->font();
    italic.setItalic(true);
    intro->setFont(italic);
    intro->setWordWrap(true);
    place(intro, 30, 8, 810, 36);
    follow(intro, Wider);

    workingfoldered = editbox(p, "workingfoldered", QStringLiteral("&Working folder:"), 30, 69,
                              738, 25);
    workingfoldered->setText(Local(DefaultSelfTestFolder()));

    label(p, QStringLiteral("File size (kb):"), 30, 108);
    sizespined = spinedit(p, "sizespined", 30, 127, 140, 0, kMaxSelfTestKb, 3000);
    label(p, QStringLiteral("(use 64 bit version for sizes > 30 mb)"), 178, 131);
    label(p, QStringLiteral("Number of changes to make:"), 30, 162);
    changesspined = spinedit(p, "changesspined", 30, 181, 140, 0, 10000, 50);
    label(p, QStringLiteral("Max length of changes (bytes):"), 270, 162);
    lenspined = spinedit(p, "lenspined", 270, 181, 140, 0, 1000000, 500);
}

void TForm1::createButtons() {
    helpbtn = button(this, "helpbtn", QStringLiteral("&Help"),
                     QStringLiteral("Help on using this software"), 95, 483, 94, 35);
    aboutbtn = button(this, "aboutbtn", QStringLiteral("&About"),
                      QStringLiteral("About this software"), 224, 483, 94, 35);
    patchbtn = button(this, "patchbtn", QStringLiteral("Patch"),
                      QStringLiteral("Patch/Alter the file"), 626, 483, 272, 35);
    follow(helpbtn, Down);
    follow(aboutbtn, Down);
    follow(patchbtn, Right | Down);
}

void TForm1::follow(QWidget* w, int how) { anchored_.push_back({w, w->geometry(), how}); }

void TForm1::layoutToSize() {
    const int dx = width() - designedsize_.width();
    const int dy = height() - designedsize_.height();
    for (const Anchored& a : anchored_) {
        QRect r = a.designed;
        if (a.how & Right) r.translate(dx, 0);
        if (a.how & Down) r.translate(0, dy);
        if (a.how & Wider) r.setWidth(std::max(1, r.width() + dx));
        if (a.how & Taller) r.setHeight(std::max(1, r.height() + dy));
        a.w->setGeometry(r);
    }
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutToSize();
}

// Connected once FormCreate is done: choosing the tab while the window is
// being built is not a user's tab change.
void TForm1::connectHandlers() {
    connect(pagecontrol, &QTabWidget::currentChanged, this, &TForm1::pagecontrolChange);
    connect(patchbtn, &QPushButton::clicked, this, &TForm1::patchbtnClick);
    connect(aboutbtn, &QPushButton::clicked, this, &TForm1::aboutbtnClick);
    connect(helpbtn, &QPushButton::clicked, this, &TForm1::helpbtnClick);
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            &TForm1::helpbtnClick);
    connect(browsebtn, &QPushButton::clicked, this, &TForm1::browsebtnClick);
    connect(browseorigbtn, &QPushButton::clicked, this, &TForm1::browseorigbtnClick);
    connect(browsenewbtn, &QPushButton::clicked, this, &TForm1::browsenewbtnClick);
    connect(browsepatchbtn, &QPushButton::clicked, this, &TForm1::browsepatchbtnClick);
    connect(filetopatchbrowsebtn, &QPushButton::clicked, this, &TForm1::filetopatchbrowsebtnClick);
    connect(pfilebrowsebtn, &QPushButton::clicked, this, &TForm1::pfilebrowsebtnClick);
    // Escape stops a running operation, as the main button does then.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (operationrunning_) requestStop();
    });
    for (QLineEdit* box : findChildren<QLineEdit*>()) {
        // A file dropped on any text box is ours to place, not text to insert.
        box->installEventFilter(this);
        // Enter in a box starts the main action, as the button would; not
        // the Enter that picks an earlier entry from the box's drop-down.
        // (The drop-down hands its Enter to the box before it closes.)
        connect(box, &QLineEdit::returnPressed, this, [this, box] {
            const QCompleter* c = box->completer();
            if (c && c->popup() && c->popup()->isVisible()) return;
            if (!operationrunning_) patchbtnClick();
        });
    }
}

// ---------------------------------------------------------------------------
// Start-up

void TForm1::FormCreate() {
    for (QLineEdit* e : {fnameed, targettexted, replacewithed, origfileed, newfileed, patchfileed,
                         filetopatched, pfiled})
        e->clear();
    silentmode = false;
    logmemo->Clear();
    SetApplicationTitle(QStringLiteral("Veltor's File Patcher"));
    initialfolder_ = Local(GetDocumentsFolder());
    // The self-test stays reachable from code; the tab bar never offers it.
    pagecontrol->removeTab(pagecontrol->indexOf(debug));
    debug->hide();
    pagecontrol->setCurrentWidget(findandreplace);
    // What the last run left, then the command line, which wins over it.
    loadSettings();
    processcommandline();
    setWindowTitle(windowTitle() + QStringLiteral(" (64-bit)"));
    pagecontrolChange();
}

void TForm1::processcommandline() {
    // A file handed over alone (as a file manager opens one): a patch goes
    // into the Apply tab, anything else into the Find-and-replace tab.
    const std::string lone = LoneFileArgument(args_);
    if (!lone.empty()) {
        if (LooksLikePatchFile(lone)) {
            pfiled->setText(Local(lone));
            pagecontrol->setCurrentWidget(usepatchfile);
        } else {
            fnameed->setText(Local(lone));
            pagecontrol->setCurrentWidget(findandreplace);
        }
        return;
    }
    FormFields form;
    form.fnameed = Local(fnameed->text());
    form.targettexted = Local(targettexted->text());
    form.replacewithed = Local(replacewithed->text());
    form.origfileed = Local(origfileed->text());
    form.newfileed = Local(newfileed->text());
    form.patchfileed = Local(patchfileed->text());
    form.filetopatched = Local(filetopatched->text());
    form.pfiled = Local(pfiled->text());
    form.searchhexcb = searchhexcb->isChecked();
    form.replacehexcb = replacehexcb->isChecked();
    form.dontpatchcb = dontpatchcb->isChecked();
    form.replaceallcb = replaceallcb->isChecked();
    form.casesensitivecb = casesensitivecb->isChecked();
    form.warningcb = warningcb->isChecked();
    form.format1cb = format1cb->isChecked();
    form.tab = VisibleTab().value_or(FormTab::findandreplace);
    form.silentmode = silentmode;

    // A message may stop the routine half-way; what it filled stays.
    runpatchonshow_ = vfp::processcommandline(args_, form, *this);

    fnameed->setText(Local(form.fnameed));
    targettexted->setText(Local(form.targettexted));
    replacewithed->setText(Local(form.replacewithed));
    origfileed->setText(Local(form.origfileed));
    newfileed->setText(Local(form.newfileed));
    patchfileed->setText(Local(form.patchfileed));
    filetopatched->setText(Local(form.filetopatched));
    pfiled->setText(Local(form.pfiled));
    searchhexcb->setChecked(form.searchhexcb);
    replacehexcb->setChecked(form.replacehexcb);
    dontpatchcb->setChecked(form.dontpatchcb);
    replaceallcb->setChecked(form.replaceallcb);
    casesensitivecb->setChecked(form.casesensitivecb);
    warningcb->setChecked(form.warningcb);
    format1cb->setChecked(form.format1cb);
    silentmode = form.silentmode;
    switch (form.tab) {
        case FormTab::findandreplace: pagecontrol->setCurrentWidget(findandreplace); break;
        case FormTab::createpatch: pagecontrol->setCurrentWidget(createpatch); break;
        case FormTab::usepatchfile: pagecontrol->setCurrentWidget(usepatchfile); break;
        case FormTab::debug: break;  // never offered
    }
}

namespace {
const char* const kRememberedBoxes[] = {"fnameed",    "targettexted",  "replacewithed",
                                        "origfileed", "newfileed",     "patchfileed",
                                        "filetopatched", "pfiled"};
}  // namespace

QStringList TForm1::History(const QLineEdit* box) const {
    const QCompleter* c = box ? box->completer() : nullptr;
    const auto* model = c ? qobject_cast<const QStringListModel*>(c->model()) : nullptr;
    return model ? model->stringList() : QStringList();
}

// The box's drop-down: its remembered entries, offered as the user types
// and, all of them, from the arrow at the box's end (or Alt+Down).
void TForm1::setHistory(QLineEdit* box, const QStringList& entries) {
    QCompleter* c = box->completer();
    if (!c) {
        c = new QCompleter(new QStringListModel(box), box);
        c->setCaseSensitivity(Qt::CaseSensitive);
        c->setCompletionMode(QCompleter::PopupCompletion);
        box->setCompleter(c);
        QAction* open = box->addAction(style()->standardIcon(QStyle::SP_ArrowDown),
                                       QLineEdit::TrailingPosition);
        open->setObjectName(box->objectName() + QStringLiteral("history"));
        open->setToolTip(QStringLiteral("Earlier entries (Alt+Down)"));
        open->setVisible(false);
        connect(open, &QAction::triggered, box, [box, c] {
            c->setCompletionPrefix(QString());
            c->complete();
        });
        auto* key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Down), box);
        key->setContext(Qt::WidgetShortcut);
        connect(key, &QShortcut::activated, open, &QAction::trigger);
    }
    static_cast<QStringListModel*>(c->model())->setStringList(entries);
    for (QAction* a : box->actions())
        if (a->objectName() == box->objectName() + QStringLiteral("history"))
            a->setVisible(!entries.isEmpty());
}

void TForm1::remember(QLineEdit* box) {
    const QString text = box->text();
    if (text.isEmpty()) return;
    QStringList entries = History(box);
    entries.removeAll(text);
    entries.prepend(text);
    while (entries.size() > kRememberedEntries) entries.removeLast();
    setHistory(box, entries);
}

void TForm1::rememberBoxesOf(FormTab tab) {
    switch (tab) {
        case FormTab::findandreplace:
            for (QLineEdit* e : {fnameed, targettexted, replacewithed}) remember(e);
            break;
        case FormTab::createpatch:
            for (QLineEdit* e : {origfileed, newfileed, patchfileed}) remember(e);
            break;
        case FormTab::usepatchfile:
            for (QLineEdit* e : {filetopatched, pfiled}) remember(e);
            break;
        case FormTab::debug: break;
    }
}

void TForm1::loadSettings() {
    const std::unique_ptr<QSettings> settings = AppSettings();
    for (const char* name : kRememberedBoxes) {
        auto* box = findChild<QLineEdit*>(QLatin1String(name));
        if (!box) continue;
        QStringList entries =
            settings->value(QStringLiteral("boxes/") + QLatin1String(name)).toStringList();
        while (entries.size() > kRememberedEntries) entries.removeLast();
        setHistory(box, entries);
        // The last entry stands in the box again, as the user left it.
        if (!entries.isEmpty()) box->setText(entries.first());
    }
    for (QCheckBox* c : findChildren<QCheckBox*>()) {
        const QString key = QStringLiteral("checks/") + c->objectName();
        if (settings->contains(key)) c->setChecked(settings->value(key).toBool());
    }
    settings->beginGroup(QStringLiteral("browse"));
    for (const QString& button : settings->childKeys()) {
        const QString folder = settings->value(button).toString();
        if (!folder.isEmpty()) browsefolders_[button] = folder;
    }
    settings->endGroup();
    const QString last = settings->value(QStringLiteral("window/folder")).toString();
    if (!last.isEmpty()) initialfolder_ = last;
    const QString tab = settings->value(QStringLiteral("window/tab")).toString();
    for (QWidget* page : {findandreplace, createpatch, usepatchfile})
        if (page->objectName() == tab) pagecontrol->setCurrentWidget(page);
    restorePlace();

    // The help window's place and size, and its contents list's width.
    settings->beginGroup(QStringLiteral("help"));
    if (settings->contains(QStringLiteral("width"))) {
        vtHelpDialog1->SetFormLeft(settings->value(QStringLiteral("left")).toInt());
        vtHelpDialog1->SetFormTop(settings->value(QStringLiteral("top")).toInt());
        vtHelpDialog1->SetFormWidth(settings->value(QStringLiteral("width")).toInt());
        vtHelpDialog1->SetFormHeight(settings->value(QStringLiteral("height")).toInt());
        vtHelpDialog1->SetMaximized(settings->value(QStringLiteral("maximized")).toBool());
        vtHelpDialog1->SetPosition(TPosition::poDesigned);
        vtHelpDialog1->SetPlaced();
    }
    settings->endGroup();
}

void TForm1::restorePlace() {
    const std::unique_ptr<QSettings> settings = AppSettings();
    const QByteArray geometry = settings->value(QStringLiteral("window/geometry")).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry)) return;
    // A place remembered on a larger screen (or another scale) is brought
    // back into this one's work area.
    SetFormPosition(this, TPosition::poDesigned);
    FitFormToWorkArea(this);
}

void TForm1::SaveSettings() {
    const std::unique_ptr<QSettings> settings = AppSettings();
    for (const char* name : kRememberedBoxes)
        if (auto* box = findChild<QLineEdit*>(QLatin1String(name)))
            settings->setValue(QStringLiteral("boxes/") + QLatin1String(name), History(box));
    for (QCheckBox* c : findChildren<QCheckBox*>())
        settings->setValue(QStringLiteral("checks/") + c->objectName(), c->isChecked());
    for (const auto& [button, folder] : browsefolders_)
        settings->setValue(QStringLiteral("browse/") + button, folder);
    settings->setValue(QStringLiteral("window/folder"), initialfolder_);
    if (const QWidget* page = pagecontrol->currentWidget())
        settings->setValue(QStringLiteral("window/tab"), page->objectName());
    if (shown_) settings->setValue(QStringLiteral("window/geometry"), saveGeometry());
    if (vtHelpDialog1->Placed()) {
        settings->beginGroup(QStringLiteral("help"));
        settings->setValue(QStringLiteral("left"), vtHelpDialog1->FormLeft());
        settings->setValue(QStringLiteral("top"), vtHelpDialog1->FormTop());
        settings->setValue(QStringLiteral("width"), vtHelpDialog1->FormWidth());
        settings->setValue(QStringLiteral("height"), vtHelpDialog1->FormHeight());
        settings->setValue(QStringLiteral("maximized"), vtHelpDialog1->Maximized());
        settings->endGroup();
    }
}

void TForm1::FormShow() {
    const auto tab = VisibleTab();
    if (tab == FormTab::findandreplace) fnameed->setFocus();
    else if (tab == FormTab::createpatch) origfileed->setFocus();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring from the task bar is no new showing.
    if (event->spontaneous()) return;
    FormShow();
    if (!shown_) {
        shown_ = true;
        // The frame is known only once the window manager has the window.
        QTimer::singleShot(0, this, &TForm1::keepOnScreen);
        QTimer::singleShot(250, this, &TForm1::keepOnScreen);
        // The user said Yes to patching on the command line: run it as if the
        // button had been pressed, once the window is up.
        if (runpatchonshow_) {
            runpatchonshow_ = false;
            QTimer::singleShot(0, this, &TForm1::patchbtnClick);
        }
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Closing half-way would leave the operation reporting to a window that
    // is gone; Stop ends it at its next safe point.
    if (operationrunning_) {
        event->ignore();
        return;
    }
    SaveSettings();
    // Help left open ends with the program.
    if (vtHelpDialog1->Visible()) vtHelpDialog1->HelpDialog->close();
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------------------
// Tabs and the main button

std::optional<FormTab> TForm1::VisibleTab() const {
    const QWidget* page = pagecontrol->currentWidget();
    if (page == findandreplace) return FormTab::findandreplace;
    if (page == createpatch) return FormTab::createpatch;
    if (page == usepatchfile) return FormTab::usepatchfile;
    if (page == debug) return FormTab::debug;
    return std::nullopt;
}

void TForm1::pagecontrolChange() {
    // While an operation runs the button is its Stop button.
    if (operationrunning_) return;
    if (const auto tab = VisibleTab()) {
        const ButtonText text = PatchButtonText(*tab);
        patchbtn->setText(Local(text.caption));
        patchbtn->setToolTip(Local(text.hint));
    }
    QCoreApplication::processEvents();
}

void TForm1::patchbtnClick() {
    // While an operation runs the button reads "Stop": a second click,
    // delivered by the operation's event pump, asks it to stop.
    if (operationrunning_) {
        requestStop();
        return;
    }
    if (const auto tab = VisibleTab()) runOperation(*tab);
}

void TForm1::requestStop() {
    if (!operationrunning_ || stoprequested_) return;
    stoprequested_ = true;
    logline("Stop requested; stopping at the next safe point . . .");
    patchbtn->setEnabled(false);
}

void TForm1::runOperation(FormTab tab) {
    // Blocks a second operation until this one returns; the patch layer's
    // shared state makes two at once unsafe.
    struct Running {
        TForm1& f;
        QPointer<QWidget> focused = QApplication::focusWidget();
        // Everything that could start something else: the tabs hold the
        // boxes and the Browse buttons. The main button stays: it is Stop.
        std::vector<QWidget*> starters() const {
            return {f.pagecontrol, f.aboutbtn, f.helpbtn};
        }
        explicit Running(TForm1& form) : f(form) {
            f.operationrunning_ = true;
            f.stoprequested_ = false;
            for (QWidget* w : starters()) w->setEnabled(false);

            // The log's search asks questions of its own.
            f.logmemo->SetFindEnabled(false);
            f.progressphase_.clear();
            f.progresstimer_.invalidate();
            f.progressbar->reset();
        }
        ~Running() {
            f.progressbar->hide();
            f.logmemo->SetFindEnabled(true);
            for (QWidget* w : starters()) w->setEnabled(true);
            f.patchbtn->setEnabled(true);
            f.operationrunning_ = false;
            f.stoprequested_ = false;
            f.creatingpatch_.clear();
            f.pagecontrolChange();
            f.SaveSettings();
            // Disabling the button took the focus from it; give it back.
            if (focused && focused->isEnabled()) focused->setFocus();
        }
    } running(*this);
    // The boxes an operation ran with are offered again in later runs.
    rememberBoxesOf(tab);

    switch (tab) {
        case FormTab::findandreplace: {
            std::int32_t count = 0;
            const std::string message = findandreplaceinfile(
                Local(targettexted->text()), Local(replacewithed->text()),
                Local(fnameed->text()), count, replaceallcb->isChecked(),
                dontpatchcb->isChecked(), casesensitivecb->isChecked(),
                searchhexcb->isChecked(), replacehexcb->isChecked(), warningcb->isChecked());
            // Either text is a headline of its own; what the user should
            // know beyond success (owner, other names) is its detail.
            this->message(Local(message.empty() ? ReplaceSuccessText(count) : message),
                          message.empty() ? Local(lastnote_) : QString());
            break;
        }
        case FormTab::createpatch: {
            ClearLog();
            const std::string written = createpatchfile(
                Local(origfileed->text()), Local(newfileed->text()), Local(patchfileed->text()));
            // The box names the patch written, the default one included.
            if (!written.empty()) {
                // The operation starts with a clear log: the name goes last.
                logline("Patch file: " + written);
                patchfileed->setText(Local(written));
                remember(patchfileed);
            }
            break;
        }
        case FormTab::usepatchfile: {
            std::string backupfname, producedfname;
            if (!applypatchfile(Local(filetopatched->text()), Local(pfiled->text()), backupfname,
                                producedfname, false))
                break;  // the operation has said why
            const QString note = lastnote_.empty() ? QString() : "\r\r" + Local(lastnote_);
            if (!backupfname.empty())
                message(QStringLiteral("File has been successfully patched."),
                        QStringLiteral("The original file was backed up as:\r\r") +
                            Local(backupfname) + note);
            else
                message(QStringLiteral("Patched file has been successfully produced:"),
                        Local(producedfname) + note);
            break;
        }
        case FormTab::debug:
            randompatchtest();
            break;
    }
}

// ---------------------------------------------------------------------------
// The operations

std::string TForm1::findandreplaceinfile(const std::string& search,
                                         const std::string& replacement,
                                         const std::string& filename, std::int32_t& count,
                                         bool replaceall, bool dontpatch, bool casesensitive,
                                         bool searchhex, bool replacehex, bool warning) {
    ReplaceReport report;
    const std::string message =
        vfp::findandreplaceinfile(*this, search, replacement, filename, count, replaceall,
                                  dontpatch, casesensitive, searchhex, replacehex, warning, report);
    lastnote_ = report.note;
    return message;
}

CreatePatchOptions TForm1::CreateOptions() const {
    CreatePatchOptions options;
    options.format = format1cb->isChecked() ? 1 : 2;
    return options;
}

std::string TForm1::createpatchfile(const std::string& origfname, const std::string& newfname,
                                    const std::string& patchfname) {
    const std::string name = resolvePatchName(origfname, patchfname);
    creatingpatch_ = name.empty() ? PatchFileName(origfname, patchfname) : name;
    return createpatchfile(origfname, newfname, name.empty() ? patchfname : name,
                           CreateOptions());
}

std::string TForm1::createpatchfile(const std::string& origfname, const std::string& newfname,
                                    const std::string& patchfname,
                                    const CreatePatchOptions& options) {
    return vfp::createpatchfile(*this, origfname, newfname, patchfname, options);
}

std::string TForm1::resolvePatchName(const std::string& origfname,
                                     const std::string& typed) const {
    // A typed name is the core's to check (and to ask about when it exists).
    if (!TrimControl(typed).empty() || origfname.empty()) return {};
    // The default name, or the first counter name that nothing holds: named
    // here so that the user is told where the patch went. Should one appear
    // meanwhile, the core asks before it is overwritten.
    const std::string first = PatchFileName(origfname, typed);
    const std::string folder = ExtractFilePath(first);
    std::string name = first;
    for (int n = 1; NameTaken(name); ++n) {
        if (n >= kMaxNameCounter) return {};
        name = JoinPath(folder, "generatedpatchfile" + ZeroPad(n, 4) + ".patch");
    }
    return name;
}

bool TForm1::applypatchfile(const std::string& targetfname, const std::string& patchfname,
                            std::string& backupfname, std::string& producedfname, bool testonly) {
    ApplyReport report;
    const bool ok = vfp::applypatchfile(*this, targetfname, patchfname, backupfname,
                                        producedfname, testonly, std::function<std::string()>(),
                                        report);
    lastnote_ = report.note;
    return ok;
}

void TForm1::randompatchtest() {
    SelfTestInputs in;
    in.workingfolder = Local(workingfoldered->text());
    in.sizekb = sizespined->value();
    in.changes = changesspined->value();
    in.maxlen = lenspined->value();
    const SelfTestResult result = vfp::randompatchtest(*this, in);
    // Creating the patch clears the log, so the private folder the test may
    // have made in a shared one is named again at the end, where it is seen.
    if (!result.folder.empty() && result.folder != in.workingfolder)
        logline("Self-test files are in: " + result.folder);
}

// ---------------------------------------------------------------------------
// Browsing for files

void TForm1::SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

std::optional<QString> TForm1::runOpenDialog(const BrowseRequest& request) {
    // A new dialog each time: a reused one would offer the file chosen for
    // another box, and Enter would put that file in this one.
    // Over whichever window is in front (the help window may stay on top),
    // and never larger than the work area.
    QWidget* owner = DialogOwner();
    QFileDialog dialog(owner ? owner : this, request.title);
    KeepAboveProgram(&dialog);
    FitOnEveryShow(&dialog);
    OpenDialog1 = &dialog;
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    // A file that does not exist yet may be named (a new patch file).
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(QtFilter(request.filter));
    dialog.setDirectory(request.initialfolder);
    if (!request.filename.isEmpty()) dialog.selectFile(request.filename);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    OpenDialog1 = nullptr;
    if (!accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.first();
}

void TForm1::browseInto(QPushButton* button, QLineEdit* box, const QString& title,
                        const QString& filter) {
    if (operationrunning_) return;
    // The folder this button chose last (in this run or an earlier one),
    // else the last folder any Browse chose.
    const auto own = browsefolders_.find(button->objectName());
    BrowseRequest request{title, filter,
                          own != browsefolders_.end() ? own->second : initialfolder_, QString()};
    // The box's own file, where it names one in a folder that exists.
    const QString typed = box->text();
    if (!typed.trimmed().isEmpty()) {
        const QFileInfo info(typed);
        if (info.absoluteDir().exists()) {
            request.initialfolder = info.absolutePath();
            request.filename = info.fileName();
        }
    }
    const std::optional<QString> chosen = chooser_ ? chooser_(request) : runOpenDialog(request);
    if (!chosen || chosen->isEmpty()) return;
    box->setText(*chosen);
    initialfolder_ = QFileInfo(*chosen).absolutePath();
    browsefolders_[button->objectName()] = initialfolder_;
}

namespace {
const QString kAllFiles = QStringLiteral("All files (*.*)|*.*");
const QString kPatchFiles = QStringLiteral("Patch files (*.patch)|*.patch|All files (*.*)|*.*");
}  // namespace

void TForm1::browsebtnClick() {
    browseInto(browsebtn, fnameed, QStringLiteral("File in which to find and replace"), kAllFiles);
}

void TForm1::browseorigbtnClick() {
    browseInto(browseorigbtn, origfileed, QStringLiteral("Original (unmodified) file"), kAllFiles);
}

void TForm1::browsenewbtnClick() {
    browseInto(browsenewbtn, newfileed, QStringLiteral("New (modified) file"), kAllFiles);
}

void TForm1::browsepatchbtnClick() {
    browseInto(browsepatchbtn, patchfileed, QStringLiteral("Patch file (to contain differences between two files)"),
               kPatchFiles);
}

void TForm1::filetopatchbrowsebtnClick() {
    browseInto(filetopatchbrowsebtn, filetopatched, QStringLiteral("File to patch"), kAllFiles);
}

void TForm1::pfilebrowsebtnClick() {
    browseInto(pfilebrowsebtn, pfiled, QStringLiteral("Patch file (containing the differences between two files)"),
               kPatchFiles);
}

// ---------------------------------------------------------------------------
// About

void TForm1::aboutbtnClick() {
    // Its modal box would hold a running operation until it is closed.
    if (operationrunning_) return;
    vtAboutDialog1->SetProgramName(QStringLiteral("Veltor's File Patcher"));
    vtAboutDialog1->SetVersion(QStringLiteral("v1.32") + QStringLiteral(" (64 bit)"));
    vtAboutDialog1->SetNotice(
        QStringLiteral("Every change is written beside the original and verified before it "
                       "takes the original's place; the original is kept as a numbered backup."
                       "\n\nFree software under the MIT licence."));
    vtAboutDialog1->Execute();
}

// ---------------------------------------------------------------------------
// Help

// The page goes into a new window only: while one is open, pressing again
// brings it to the front as it is.
void TForm1::helpbtnClick() {
    // F1 reaches here even while the button is disabled.
    if (operationrunning_) return;
    vtHelpDialog1->SetTitle(QStringLiteral("Veltor's File Patcher Help"));
    vtHelpDialog1->SetContentsHorzScrollbar(true);
    // A dark desktop palette gets the dark page.
    vtHelpDialog1->SetDarkMode(IsDarkPalette(palette()));
    if (!vtHelpDialog1->Visible() && !vtHelpDialog1->Placed()) placeHelpBesideWindow();
    if (vtHelpDialog1->IsEmpty()) vtHelpDialog1->SetHTML(ProgramHelpPage());
    vtHelpDialog1->Execute();
}

bool IsDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QRect HelpPlace(const QRect& mainframe, const QRect& button, QSize help, const QRect& area) {
    const int gap = 8;
    help = help.boundedTo(area.size());
    const int top = std::clamp(mainframe.top(), area.top(), area.bottom() + 1 - help.height());
    // Beside the main window, right first, where the screen has room.
    if (mainframe.right() + gap + help.width() <= area.right() + 1)
        return {QPoint(mainframe.right() + 1 + gap, top), help};
    if (mainframe.left() - gap - help.width() >= area.left())
        return {QPoint(mainframe.left() - gap - help.width(), top), help};
    // Otherwise clear of the main button: at the screen's right edge above
    // it, or on its left, whichever leaves the window larger.
    const QRect above(area.right() + 1 - help.width(), area.top(), help.width(),
                      std::clamp(button.top() - gap - area.top(), 0, help.height()));
    const int besidewidth = std::clamp(button.left() - gap - area.left(), 0, help.width());
    const QRect beside(button.left() - gap - besidewidth, top, besidewidth, help.height());
    const auto areaof = [](const QRect& r) { return r.width() * r.height(); };
    return areaof(above) >= areaof(beside) ? above : beside;
}

void TForm1::placeHelpBesideWindow() {
    const QRect area = WorkArea(this);
    const QSize frame = FrameExtra(this);
    const QSize wanted(vtHelpDialog1->FormWidth(), vtHelpDialog1->FormHeight());
    const QRect button(patchbtn->mapToGlobal(QPoint(0, 0)), patchbtn->size());
    // The help window's frame counts: place its outer rectangle.
    QRect outer = HelpPlace(frameGeometry(), button, wanted + frame, area);
    const QSize client = (outer.size() - frame).expandedTo(QSize(1, 1));
    vtHelpDialog1->SetPosition(TPosition::poDesigned);
    vtHelpDialog1->SetFormLeft(outer.left());
    vtHelpDialog1->SetFormTop(outer.top());
    vtHelpDialog1->SetFormWidth(client.width());
    vtHelpDialog1->SetFormHeight(client.height());
}

// ---------------------------------------------------------------------------
// Host

void TForm1::Log(std::string_view line) { logmemo->Log(std::string(line)); }

void TForm1::ClearLog() { logmemo->Clear(); }

void TForm1::ShowMessage(std::string_view title, std::string_view detail) {
    // A new patch's success names the file it went to.
    if (!creatingpatch_.empty() && detail.empty() &&
        title == "Patch file successfully generated and tested.") {
        message(Local(title), QStringLiteral("Patch file: ") + Local(creatingpatch_));
        return;
    }
    message(Local(title), Local(detail));
}

bool TForm1::Verify(std::string_view title, std::string_view detail) {
    return question(Local(title), Local(detail));
}

namespace {

// Takes the busy pointer off for the life of a message or question, so the
// program does not look as if it were still working while it waits for the
// user, and puts it back for whatever the operation does next.
class BusyPause {
public:
    explicit BusyPause(int depth) : depth_(depth) {
        for (int i = 0; i < depth_; ++i) QApplication::restoreOverrideCursor();
    }
    ~BusyPause() {
        for (int i = 0; i < depth_; ++i) QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    BusyPause(const BusyPause&) = delete;
    BusyPause& operator=(const BusyPause&) = delete;

private:
    int depth_;
};

}  // namespace

void TForm1::showIdleCaption() {
    if (const auto tab = VisibleTab()) {
        const ButtonText text = PatchButtonText(*tab);
        patchbtn->setText(Local(text.caption));
        patchbtn->setToolTip(Local(text.hint));
    }
}

void TForm1::message(const QString& title, const QString& detail) {
    // Messages end or interrupt a step; a bar left standing behind one
    // would claim the step is still going, and so would a Stop button. The
    // next report shows both again.
    progressbar->hide();
    showIdleCaption();
    BusyPause pause(busydepth_);
    ShowMessageDlg(title, detail);
}

bool TForm1::question(const QString& title, const QString& detail) {
    progressbar->hide();
    showIdleCaption();
    BusyPause pause(busydepth_);
    return VerifyDlg(title, detail);
}

// ---------------------------------------------------------------------------
// Placement

void TForm1::keepOnScreen() {
    // Strict: wholly on the work area; left and top win for a window larger
    // than it.
    EnsureFormOnScreen(this, false);
}

// ---------------------------------------------------------------------------
// Dropped files

std::vector<QLineEdit*> TForm1::fileBoxes() const {
    switch (VisibleTab().value_or(FormTab::debug)) {
        case FormTab::findandreplace: return {fnameed};
        case FormTab::createpatch: return {origfileed, newfileed};
        case FormTab::usepatchfile: return {filetopatched, pfiled};
        case FormTab::debug: break;
    }
    return {};
}

bool TForm1::isFileBox(const QObject* box) const {
    for (const QLineEdit* e : {fnameed, origfileed, newfileed, patchfileed, filetopatched, pfiled})
        if (box == e) return true;
    return false;
}

bool TForm1::acceptsDrop(const QMimeData* data) const {
    return !operationrunning_ && data && data->hasUrls();
}

std::optional<QStringList> TForm1::droppedFiles(const QMimeData* data) {
    QStringList files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) {
            message(QStringLiteral("Only files on this computer can be dropped here."),
                    url.toDisplayString());
            return std::nullopt;
        }
        files << QDir::toNativeSeparators(url.toLocalFile());
    }
    return files;
}

void TForm1::dropOnBox(QLineEdit* box, const QMimeData* data) {
    // The first file of a drop; a box holds one name.
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty()) return;
    QMimeData first;
    first.setUrls({urls.first()});
    const std::optional<QStringList> files = droppedFiles(&first);
    if (!files) return;
    box->setText(files->first());
    box->setFocus(Qt::OtherFocusReason);
}

void TForm1::dropOnWindow(const QMimeData* data) {
    const std::optional<QStringList> files = droppedFiles(data);
    if (!files) return;
    const std::vector<QLineEdit*> boxes = fileBoxes();
    const std::size_t n = std::min<std::size_t>(boxes.size(), files->size());
    for (std::size_t i = 0; i < n; ++i) boxes[i]->setText((*files)[static_cast<qsizetype>(i)]);
    if (n > 0) boxes[n - 1]->setFocus(Qt::OtherFocusReason);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsDrop(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDrop(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    if (!acceptsDrop(event->mimeData())) return;
    event->acceptProposedAction();
    dropOnWindow(event->mimeData());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!drag->mimeData()->hasUrls()) break;  // text: the box's own business
            if (acceptsDrop(drag->mimeData())) drag->acceptProposedAction();
            else drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!drop->mimeData()->hasUrls()) break;
            if (!acceptsDrop(drop->mimeData())) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            if (isFileBox(watched)) dropOnBox(static_cast<QLineEdit*>(watched), drop->mimeData());
            else dropOnWindow(drop->mimeData());
            return true;
        }
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::BusyOn() {
    showStop();
    ++busydepth_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TForm1::BusyOff() {
    if (busydepth_ == 0) return;
    --busydepth_;
    QApplication::restoreOverrideCursor();
}

void TForm1::ProcessEvents() {
    showStop();
    QCoreApplication::processEvents();
}

// The main button becomes Stop once the operation is under way (busy, or
// pumping events), not while it is still checking its inputs: a message
// about a missing input should not stand before a "Stop" button.
void TForm1::showStop() {
    if (!operationrunning_ || stoprequested_ || patchbtn->text() == QLatin1String("Stop")) return;
    patchbtn->setText(QStringLiteral("Stop"));
    patchbtn->setToolTip(QStringLiteral("Stop the operation (Esc)"));
}

void TForm1::Progress(std::string_view phase, std::int64_t done, std::int64_t total) {
    if (!operationrunning_) return;
    showStop();
    const QString text = Local(phase);
    const bool newphase = text != progressphase_;
    const bool finished = total > 0 && done >= total;
    if (!newphase && !finished && progresstimer_.isValid() &&
        progresstimer_.elapsed() < kProgressIntervalMs)
        return;
    progresstimer_.start();
    progressphase_ = text;

    if (total > 0) {
        const double part = std::clamp(static_cast<double>(done) / static_cast<double>(total),
                                       0.0, 1.0);
        progressbar->setRange(0, kProgressSteps);
        progressbar->setValue(static_cast<int>(part * kProgressSteps));
        progressbar->setFormat(text + QStringLiteral("  %p%"));
    } else {
        progressbar->setRange(0, 0);  // size unknown: a busy bar
        progressbar->setFormat(text);
    }
    progressbar->show();
    // Most loops do not pump events; draw now rather than when they end,
    // and let a press of Stop (or Esc) through.
    progressbar->repaint();
    QCoreApplication::processEvents();
}

}  // namespace vfp
