#include "unit1.h"

#include <QApplication>
#include <QCheckBox>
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
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <limits>
#include <utility>

#include "aboutdialog.h"
#include "helppage.h"
#include "helpers.h"
#include "mydialogs.h"
#include "myforms.h"
#include "mylogmemo.h"
#include "patch.h"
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
    return button(parent, name, QStringLiteral("Browse"), QStringLiteral("Browse for file"), 769,
                  top, 72, 31);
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
    // Fixed border, system menu and minimise box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // Designed at 120 pixels per inch; the screen's logical resolution says
    // how large a designed pixel is here.
    const QScreen* screen = this->screen();
    const double dpi = screen ? screen->logicalDotsPerInch() : kDesignedDpi;
    scale_ = dpi > 0 ? dpi / kDesignedDpi : 1.0;
    // A large scale on a small screen would put part of a window that cannot
    // be resized out of reach; it is drawn smaller instead.
    if (screen)
        scale_ = FitDesignScale(scale_, QSize(kClientWidth, kClientHeight),
                                screen->availableGeometry().size());

    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"),
                      QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    font.setPixelSize(std::max(1, Scaled(kFontHeight)));
    setFont(font);

    setFixedSize(Scaled(kClientWidth), Scaled(kClientHeight));
    SetFormPosition(this, TPosition::poScreenCenter);
    ApplyFormPosition(this);
    setAcceptDrops(true);

    pagecontrol = new QTabWidget(this);
    pagecontrol->setObjectName(QStringLiteral("pagecontrol"));
    place(pagecontrol, 16, 10, 882, 251);

    Label7 = label(this, QStringLiteral("Event log:"), 16, 275);
    Label7->setObjectName(QStringLiteral("Label7"));

    logmemo = new TMyLogMemo(this);
    logmemo->setObjectName(QStringLiteral("logmemo"));
    logmemo->SetLineNumbers(false);
    logmemo->SetShowTime(tdNone);
    logmemo->SetLineOfCharsWidth(40);
    logmemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    place(logmemo, 16, 299, 882, 152);

    // Shown only while an operation runs, between the log and the buttons.
    progressbar = new QProgressBar(this);
    progressbar->setObjectName(QStringLiteral("progressbar"));
    progressbar->setTextVisible(true);
    place(progressbar, 16, 458, 882, 18);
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
    fnameed = editbox(p, "fnameed", QStringLiteral("File name:"), 30, 30, 738, 25);
    browsebtn = browsebutton(p, "browsebtn", 28);
    targettexted = editbox(p, "targettexted", QStringLiteral("String to replace:"), 30, 86, 271, 25);
    searchhexcb = checkbox(p, "searchhexcb", hexcaption, 308, 91, false, hexhint);
    replacewithed = editbox(p, "replacewithed", QStringLiteral("Replace with:"), 30, 140, 271, 25);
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

    origfileed = editbox(p, "origfileed", QStringLiteral("Original File:"), 30, 30, 738, 25);
    browseorigbtn = browsebutton(p, "browseorigbtn", 28);
    newfileed = editbox(p, "newfileed", QStringLiteral("New file:"), 30, 90, 738, 25);
    browsenewbtn = browsebutton(p, "browsenewbtn", 88);
    patchfileed = editbox(p, "patchfileed", QStringLiteral("Patch file:"), 30, 150, 738, 25);
    browsepatchbtn = browsebutton(p, "browsepatchbtn", 148);
}

void TForm1::createUsePatchFileTab() {
    QWidget* p = usepatchfile =
        tabpage("usepatchfile", QStringLiteral("Patch a file using a patch file"));

    filetopatched = editbox(p, "filetopatched", QStringLiteral("File to patch:"), 30, 30, 738, 25);
    filetopatchbrowsebtn = browsebutton(p, "filetopatchbrowsebtn", 28);
    pfiled = editbox(p, "pfiled", QStringLiteral("Patch file:"), 30, 90, 738, 25);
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

    workingfoldered = editbox(p, "workingfoldered", QStringLiteral("Working folder:"), 30, 69, 738,
                              25);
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
    // A file dropped on any text box is ours to place, not text to insert.
    for (QLineEdit* box : findChildren<QLineEdit*>()) box->installEventFilter(this);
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
    processcommandline();
    setWindowTitle(windowTitle() + QStringLiteral(" (64-bit)"));
    pagecontrolChange();
}

void TForm1::processcommandline() {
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
    silentmode = form.silentmode;
    switch (form.tab) {
        case FormTab::findandreplace: pagecontrol->setCurrentWidget(findandreplace); break;
        case FormTab::createpatch: pagecontrol->setCurrentWidget(createpatch); break;
        case FormTab::usepatchfile: pagecontrol->setCurrentWidget(usepatchfile); break;
        case FormTab::debug: break;  // never offered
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
    // is gone; it ends soon enough on its own.
    if (operationrunning_) event->ignore();
    else QWidget::closeEvent(event);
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
    if (const auto tab = VisibleTab()) {
        const ButtonText text = PatchButtonText(*tab);
        patchbtn->setText(Local(text.caption));
        patchbtn->setToolTip(Local(text.hint));
    }
    QCoreApplication::processEvents();
}

void TForm1::patchbtnClick() {
    // The event pump of a running operation can deliver a second click.
    if (operationrunning_) return;
    if (const auto tab = VisibleTab()) runOperation(*tab);
}

void TForm1::runOperation(FormTab tab) {
    // Blocks a second operation until this one returns; the patch layer's
    // shared state makes two at once unsafe.
    struct Running {
        TForm1& f;
        QPointer<QWidget> focused = QApplication::focusWidget();
        // Everything that could start something else: the tabs hold the
        // boxes and the Browse buttons.
        std::vector<QWidget*> starters() const {
            return {f.patchbtn, f.pagecontrol, f.aboutbtn, f.helpbtn};
        }
        explicit Running(TForm1& form) : f(form) {
            f.operationrunning_ = true;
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
            f.operationrunning_ = false;
            // Disabling the button took the focus from it; give it back.
            if (focused && focused->isEnabled()) focused->setFocus();
        }
    } running(*this);

    switch (tab) {
        case FormTab::findandreplace: {
            std::int32_t count = 0;
            const std::string message = findandreplaceinfile(
                Local(targettexted->text()), Local(replacewithed->text()),
                Local(fnameed->text()), count, replaceallcb->isChecked(),
                dontpatchcb->isChecked(), casesensitivecb->isChecked(),
                searchhexcb->isChecked(), replacehexcb->isChecked(), warningcb->isChecked());
            // Either text is a headline of its own, with no detail.
            this->message(Local(message.empty() ? ReplaceSuccessText(count) : message));
            break;
        }
        case FormTab::createpatch:
            ClearLog();
            createpatchfile(Local(origfileed->text()), Local(newfileed->text()),
                            Local(patchfileed->text()));
            break;
        case FormTab::usepatchfile: {
            std::string backupfname, producedfname;
            if (!applypatchfile(Local(filetopatched->text()), Local(pfiled->text()), backupfname,
                                producedfname, false))
                break;  // the operation has said why
            if (!backupfname.empty())
                message(QStringLiteral("File has been successfully patched."),
                        QStringLiteral("The original file was backup-up as:\r\r") +
                            Local(backupfname));
            else
                message(QStringLiteral("Patched file has been successfully produced:"),
                        Local(producedfname));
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
    return vfp::findandreplaceinfile(*this, search, replacement, filename, count, replaceall,
                                     dontpatch, casesensitive, searchhex, replacehex, warning);
}

void TForm1::createpatchfile(const std::string& origfname, const std::string& newfname,
                             const std::string& patchfname) {
    vfp::createpatchfile(*this, origfname, newfname, patchfname);
}

bool TForm1::applypatchfile(const std::string& targetfname, const std::string& patchfname,
                            std::string& backupfname, std::string& producedfname, bool testonly) {
    return vfp::applypatchfile(*this, targetfname, patchfname, backupfname, producedfname,
                               testonly);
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
    QFileDialog dialog(this, request.title);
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

void TForm1::browseInto(QLineEdit* box, const QString& title, const QString& filter) {
    if (operationrunning_) return;
    BrowseRequest request{title, filter, initialfolder_, QString()};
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
}

namespace {
const QString kAllFiles = QStringLiteral("All files (*.*)|*.*");
const QString kPatchFiles = QStringLiteral("Patch files (*.patch)|*.patch|All files (*.*)|*.*");
}  // namespace

void TForm1::browsebtnClick() {
    browseInto(fnameed, QStringLiteral("File in which to find and replace"), kAllFiles);
}

void TForm1::browseorigbtnClick() {
    browseInto(origfileed, QStringLiteral("Original (unmodified) file"), kAllFiles);
}

void TForm1::browsenewbtnClick() {
    browseInto(newfileed, QStringLiteral("New (modified) file"), kAllFiles);
}

void TForm1::browsepatchbtnClick() {
    browseInto(patchfileed, QStringLiteral("Patch file (to contain differences between two files)"),
               kPatchFiles);
}

void TForm1::filetopatchbrowsebtnClick() {
    browseInto(filetopatched, QStringLiteral("File to patch"), kAllFiles);
}

void TForm1::pfilebrowsebtnClick() {
    browseInto(pfiled, QStringLiteral("Patch file (containing the differences between two files)"),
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
                       "takes the original's place; the original is kept as a numbered backup."));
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
    if (vtHelpDialog1->IsEmpty()) vtHelpDialog1->SetHTML(ProgramHelpPage());
    vtHelpDialog1->Execute();
}

// ---------------------------------------------------------------------------
// Host

void TForm1::Log(std::string_view line) { logmemo->Log(std::string(line)); }

void TForm1::ClearLog() { logmemo->Clear(); }

void TForm1::ShowMessage(std::string_view title, std::string_view detail) {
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

void TForm1::message(const QString& title, const QString& detail) {
    // Messages end or interrupt a step; a bar left standing behind one
    // would claim the step is still going. The next report shows it again.
    progressbar->hide();
    BusyPause pause(busydepth_);
    ShowMessageDlg(title, detail);
}

bool TForm1::question(const QString& title, const QString& detail) {
    progressbar->hide();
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
    ++busydepth_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TForm1::BusyOff() {
    if (busydepth_ == 0) return;
    --busydepth_;
    QApplication::restoreOverrideCursor();
}

void TForm1::ProcessEvents() { QCoreApplication::processEvents(); }

void TForm1::Progress(std::string_view phase, std::int64_t done, std::int64_t total) {
    if (!operationrunning_) return;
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
    // Most loops do not pump events; draw now rather than when they end.
    progressbar->repaint();
}

}  // namespace vfp
