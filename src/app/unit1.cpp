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
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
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
#include "folderpatch.h"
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

// The progress bar redraws at most this often; the loops report far more.
// Short enough that reports coming every 75 ms or less move the bar at
// least every 100 ms.
constexpr qint64 kProgressIntervalMs = 25;
// Tenths of a per cent: on a large file a whole per cent can take seconds.
constexpr int kProgressSteps = 1000;
// A count that has not moved for this long gets the time beside it.
constexpr qint64 kProgressStallMs = 1000;

// Qt's bar hides its text while it is a busy bar; this one keeps the name
// of what is going on.
class TProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;
    QString text() const override {
        return minimum() == 0 && maximum() == 0 ? format() : QProgressBar::text();
    }
};

using tabtext::Local;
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
    // Format 2 and folder patches: their own signatures in the first bytes.
    return format2::IsFormat2Signature(
               std::string_view(reinterpret_cast<const char*>(bytes.data()), got)) ||
           IsFolderPatch(path);
}

TForm1::TForm1(std::vector<std::string> args, QWidget* parent)
    : QWidget(parent), args_(std::move(args)) {
    createWindow();
    createTabs();
    createButtons();
    FormCreate();
    connectHandlers();
}

TForm1::~TForm1() {
    while (busydepth_ > 0) BusyOff();
}

// ---------------------------------------------------------------------------
// Building the window

void TForm1::createWindow() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Veltor's File Patcher"));

    // Designed at 120 pixels per inch; the screen's logical resolution says
    // how large a designed pixel is here.
    const QScreen* screen = this->screen();
    const double dpi = screen ? screen->logicalDotsPerInch() : kDesignedDpi;
    design_.SetScale(dpi > 0 ? dpi / kDesignedDpi : 1.0);
    // A large scale on a small screen would put part of a window that cannot
    // be resized out of reach; it is drawn smaller instead.
    const QRect area = WorkArea(this);
    if (!area.isEmpty())
        design_.SetScale(
            FitDesignScale(design_.Scale(), QSize(kClientWidth, kClientHeight), area.size()));

    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"),
                      QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    font.setPixelSize(std::max(1, Scaled(kFontHeight)));
    setFont(font);

    // The design size is the default and the least; the tab page and the
    // log grow with the window.
    design_.SetDesignedSize(QSize(Scaled(kClientWidth), Scaled(kClientHeight)));
    resize(design_.DesignedSize());
    setMinimumSize(design_.DesignedSize());
    FitFormToWorkArea(this);
    SetFormPosition(this, TPosition::poScreenCenter);
    ApplyFormPosition(this);
    setAcceptDrops(true);

    pagecontrol = new QTabWidget(this);
    pagecontrol->setObjectName(QStringLiteral("pagecontrol"));
    design_.place(pagecontrol, 16, 10, 882, 251);
    design_.follow(pagecontrol, TFormDesign::Wider);

    Label7 = design_.label(this, QStringLiteral("&Event log:"), 16, 275);
    Label7->setObjectName(QStringLiteral("Label7"));

    logmemo = new TMyLogMemo(this);
    logmemo->setObjectName(QStringLiteral("logmemo"));
    logmemo->SetLineNumbers(false);
    logmemo->SetShowTime(tdNone);
    logmemo->SetLineOfCharsWidth(40);
    logmemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    design_.place(logmemo, 16, 299, 882, 152);
    design_.follow(logmemo, TFormDesign::Wider | TFormDesign::Taller);
    Label7->setBuddy(logmemo);

    // Shown only while an operation runs, between the log and the buttons.
    progressbar = new TProgressBar(this);
    progressbar->setObjectName(QStringLiteral("progressbar"));
    progressbar->setTextVisible(true);
    design_.place(progressbar, 16, 458, 882, 18);
    design_.follow(progressbar, TFormDesign::Wider | TFormDesign::Down);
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

void TForm1::createTabs() {
    findandreplace = new TFindReplaceTab(design_, *this);
    pagecontrol->addTab(findandreplace, QStringLiteral("Find and Replace in a file"));
    createpatch = new TCreatePatchTab(design_, *this);
    pagecontrol->addTab(createpatch, QStringLiteral("Create a patch file"));
    usepatchfile = new TApplyPatchTab(design_, *this);
    pagecontrol->addTab(usepatchfile, QStringLiteral("Patch a file using a patch file"));
    debug = new TDebugTab(design_, *this);
    pagecontrol->addTab(debug, QStringLiteral("Debug"));
}

std::vector<TTabPage*> TForm1::tabs() const { return {findandreplace, createpatch, usepatchfile}; }

TTabPage* TForm1::visiblePage() const {
    return qobject_cast<TTabPage*>(pagecontrol->currentWidget());
}

void TForm1::createButtons() {
    helpbtn = design_.button(this, "helpbtn", QStringLiteral("&Help"),
                     QStringLiteral("Help on using this software"), 95, 483, 94, 35);
    aboutbtn = design_.button(this, "aboutbtn", QStringLiteral("&About"),
                      QStringLiteral("About this software"), 224, 483, 94, 35);
    patchbtn = design_.button(this, "patchbtn", QStringLiteral("Patch"),
                      QStringLiteral("Patch/Alter the file"), 626, 483, 272, 35);
    design_.follow(helpbtn, TFormDesign::Down);
    design_.follow(aboutbtn, TFormDesign::Down);
    design_.follow(patchbtn, TFormDesign::Right | TFormDesign::Down);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    design_.LayoutTo(size());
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
    // Escape stops a running operation, as the main button does then.
    // Only then: an idle window leaves Escape to whatever has the focus (a
    // box's list of earlier entries closes with it).
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, [this] {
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
    for (const TTabPage* page : tabs())
        for (QLineEdit* e : page->Boxes()) e->clear();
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
            usepatchfile->pfiled->setText(Local(lone));
            // A file to patch remembered from another job is no guess for
            // this patch.
            usepatchfile->filetopatched->clear();
            pagecontrol->setCurrentWidget(usepatchfile);
        } else {
            findandreplace->fnameed->setText(Local(lone));
            pagecontrol->setCurrentWidget(findandreplace);
        }
        return;
    }
    FormFields form;
    for (const TTabPage* page : tabs()) page->ToFields(form);
    form.tab = VisibleTab().value_or(FormTab::findandreplace);
    form.silentmode = silentmode;

    // A message may stop the routine half-way; what it filled stays.
    runpatchonshow_ = vfp::processcommandline(args_, form, *this);

    for (TTabPage* page : tabs()) {
        page->FromFields(form);
        if (page->Tab() == form.tab) pagecontrol->setCurrentWidget(page);
    }
    silentmode = form.silentmode;
}

void TForm1::loadSettings() {
    const std::unique_ptr<QSettings> settings = AppSettings();
    for (const TTabPage* page : tabs())
        for (QLineEdit* box : page->Boxes()) {
            QStringList entries =
                settings->value(QStringLiteral("boxes/") + box->objectName()).toStringList();
            while (entries.size() > kRememberedEntries) entries.removeLast();
            SetHistory(box, entries);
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
    for (TTabPage* page : tabs())
        if (page->objectName() == tab) pagecontrol->setCurrentWidget(page);
    for (TTabPage* page : tabs()) page->SettingsLoaded();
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
    for (const TTabPage* page : tabs())
        for (const QLineEdit* box : page->Boxes())
            settings->setValue(QStringLiteral("boxes/") + box->objectName(), History(box));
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
    // The first box of the find-and-replace and create tabs; the apply tab
    // leaves the focus alone.
    const TTabPage* page = visiblePage();
    if (page == findandreplace || page == createpatch) page->FirstBox()->setFocus();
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
    // is gone: the user is asked to stop it, and the window closes once it
    // has stopped at its next safe point.
    if (operationrunning_) {
        event->ignore();
        if (closeafterstop_ || stoprequested_) {
            closeafterstop_ = true;
            return;
        }
        if (question(QStringLiteral("An operation is still running."),
                     QStringLiteral("Stop it and close the window? It stops at its next safe "
                                    "point; nothing is left half-done."))) {
            closeafterstop_ = true;
            requestStop();
        }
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
    if (const TTabPage* page = visiblePage()) return page->Tab();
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
    if (TTabPage* page = visiblePage()) runOperation(page);
}

void TForm1::requestStop() {
    if (!operationrunning_ || stoprequested_) return;
    stoprequested_ = true;
    logline("Stop requested; stopping at the next safe point . . .");
    patchbtn->setEnabled(false);
}

void TForm1::runOperation(TTabPage* page) {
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
            f.escape_->setEnabled(true);
            for (QWidget* w : starters()) w->setEnabled(false);

            // The log's search asks questions of its own.
            f.logmemo->SetFindEnabled(false);
            f.progressphase_.clear();
            f.progressdone_ = -1;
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
            f.escape_->setEnabled(false);
            f.creatingpatch_.clear();
            f.pagecontrolChange();
            f.SaveSettings();
            // Disabling the button took the focus from it; give it back.
            if (focused && focused->isEnabled()) focused->setFocus();
            // The user asked to close while it ran.
            if (f.closeafterstop_) {
                f.closeafterstop_ = false;
                QTimer::singleShot(0, &f, &QWidget::close);
            }
        }
    } running(*this);
    // The boxes an operation ran with are offered again in later runs.
    page->RememberInputs();
    page->Run();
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

std::string TForm1::CreateAndTestPatch(const std::string& origfname,
                                       const std::string& newfname,
                                       const std::string& patchfname,
                                       const CreatePatchOptions& options) {
    const std::string name = ResolvePatchName(origfname, patchfname);
    creatingpatch_ = name.empty() ? PatchFileName(origfname, patchfname) : name;
    return createpatchfile(origfname, newfname, name.empty() ? patchfname : name, options);
}

std::string TForm1::createpatchfile(const std::string& origfname, const std::string& newfname,
                                    const std::string& patchfname,
                                    const CreatePatchOptions& options) {
    return vfp::createpatchfile(*this, origfname, newfname, patchfname, options);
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

std::string TForm1::CreateAndTestFolderPatch(const std::string& olddir,
                                             const std::string& newdir,
                                             const std::string& patchfname) {
    // Named here, as for two files, so that the messages can name it: the
    // default goes beside the new folder (a trailing '/' would put it inside).
    std::string name = TrimControl(patchfname);
    bool overwrite = false;
    if (name.empty()) {
        std::string folder = newdir;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        name = ResolvePatchName(folder, std::string());
    } else if (DirectoryExists(name)) {
        ShowMessage("Patch file name must be the name of a file, not a folder.", name);
        return {};
    } else if (NameTaken(name)) {
        creatingpatch_ = name;
        if (!Verify("Patch file already exists.", "Are you sure you want to overwrite it?"))
            return {};
        overwrite = true;
    }
    creatingpatch_ = name;
    const CreateFolderResult r = vfp::CreateFolderPatch(*this, olddir, newdir, name, overwrite);
    if (!r.patch.empty()) creatingpatch_ = r.patch;
    if (!r.message.empty()) ShowMessage(r.message, r.detail);
    return r.outcome == Outcome::Done ? r.patch : std::string();
}

bool TForm1::applyfolderpatch(const std::string& dir, const std::string& patchfname) {
    ClearLog();
    if (!DirectoryExists(dir)) {
        ShowMessage("A folder patch is applied to a folder.",
                    dir.empty() ? "No folder was named." : dir + " is not a folder.");
        return false;
    }
    // A patch that is there but of another kind: said here, in words that
    // name it, rather than as an invalid header.
    if (FileExists(patchfname) && !IsFolderPatch(patchfname) && LooksLikePatchFile(patchfname)) {
        ShowMessage("The patch file is not a folder patch: it patches one file.", patchfname);
        return false;
    }
    ApplyFolderOptions options;
    // The core logs each entry as it goes; a list of them all kept here
    // would be the largest thing in memory on a tree of small files.
    options.onfile = [](const FolderFileReport&) {};
    const ApplyFolderResult r = vfp::ApplyFolderPatch(*this, dir, patchfname, options);
    lastnote_.clear();
    std::string detail = r.detail;
    if (r.outcome == Outcome::Done && !r.backup.empty())
        detail = "The replaced and removed files are kept in:\r\r" + r.backup;
    if (!r.recovered.empty() && r.outcome != Outcome::Done)
        detail = "An interrupted run was " + r.recovered + " first." +
                 (detail.empty() ? "" : "\r\r" + detail);
    if (!r.message.empty()) ShowMessage(r.message, detail);
    return r.outcome == Outcome::Done;
}

SelfTestResult TForm1::RunSelfTest(const SelfTestInputs& in) {
    return vfp::randompatchtest(*this, in);
}

void TForm1::randompatchtest() { debug->Run(); }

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

std::optional<QString> TForm1::runFolderDialog(const BrowseRequest& request) {
    QWidget* owner = DialogOwner();
    // "File to patch" asks for the folder to patch here.
    QString title = request.title;
    title.replace(QRegularExpression(QStringLiteral("\\bfile\\b")), QStringLiteral("folder"));
    title.replace(QRegularExpression(QStringLiteral("\\bFile\\b")), QStringLiteral("Folder"));
    QFileDialog dialog(owner ? owner : this, title);
    KeepAboveProgram(&dialog);
    FitOnEveryShow(&dialog);
    OpenDialog1 = &dialog;
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setDirectory(request.initialfolder);
    if (!request.filename.isEmpty()) dialog.selectFile(request.filename);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    OpenDialog1 = nullptr;
    if (!accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> TForm1::chooseFileOrFolder(QPushButton* button,
                                                  const BrowseRequest& request) {
    if (!request.folders) return runOpenDialog(request);
    // One dialog cannot offer files and folders alike: a small menu under
    // the button says which.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("browsemenu"));
    QAction* file = menu.addAction(QStringLiteral("&File..."));
    QAction* folder = menu.addAction(QStringLiteral("F&older..."));
    menu.setActiveAction(file);
    const QAction* picked = menu.exec(button->mapToGlobal(QPoint(0, button->height())));
    if (picked == file) return runOpenDialog(request);
    if (picked == folder) return runFolderDialog(request);
    return std::nullopt;
}

void TForm1::Browse(QPushButton* button, QLineEdit* box, const QString& title,
                    const QString& filter, bool folders) {
    if (operationrunning_) return;
    // The folder this button chose last (in this run or an earlier one),
    // else the last folder any Browse chose.
    const auto own = browsefolders_.find(button->objectName());
    BrowseRequest request{title, filter,
                          own != browsefolders_.end() ? own->second : initialfolder_, QString(),
                          folders};
    // The box's own file, where it names one in a folder that exists.
    const QString typed = box->text();
    if (!typed.trimmed().isEmpty()) {
        const QFileInfo info(typed);
        if (info.absoluteDir().exists()) {
            request.initialfolder = info.absolutePath();
            request.filename = info.fileName();
        }
    }
    const std::optional<QString> chosen =
        chooser_ ? chooser_(request) : chooseFileOrFolder(button, request);
    if (!chosen || chosen->isEmpty()) return;
    box->setText(*chosen);
    initialfolder_ = QFileInfo(*chosen).absolutePath();
    browsefolders_[button->objectName()] = initialfolder_;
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
    // The patch about to be overwritten is named: a name kept from an
    // earlier job may lead to a patch nobody means to replace.
    if (!creatingpatch_.empty() && title == "Patch file already exists.")
        return question(Local(title), Local(creatingpatch_) + QStringLiteral("\r\r") + Local(detail));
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

bool TForm1::isFileBox(const QObject* box) const {
    for (const TTabPage* page : tabs())
        if (page->IsFileBox(box)) return true;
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
    const TTabPage* page = visiblePage();
    const std::vector<QLineEdit*> boxes = page ? page->DropBoxes() : std::vector<QLineEdit*>();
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
    if (newphase || done != progressdone_) stalltimer_.start();
    progressphase_ = text;
    progressdone_ = done;

    // A step that cannot tell how far it is (or whose count stands still for
    // a while) shows how long it has been going, so that something moves.
    QString shown = text;
    const qint64 stalled = stalltimer_.elapsed();
    if (total > 0) {
        const double part = std::clamp(static_cast<double>(done) / static_cast<double>(total),
                                       0.0, 1.0);
        const int steps = static_cast<int>(part * kProgressSteps);
        progressbar->setRange(0, kProgressSteps);
        progressbar->setValue(steps);
        shown += QStringLiteral("  ") + QLocale().toString(steps / 10.0, 'f', 1) +
                 QStringLiteral(" %");
    } else {
        progressbar->setRange(0, 0);  // size unknown: a busy bar
    }
    if (total <= 0 || stalled >= kProgressStallMs)
        shown += QStringLiteral("  (") + QLocale().toString(stalled / 1000.0, 'f', 1) +
                 QStringLiteral(" s)");
    progressbar->setFormat(shown);
    progressbar->show();
    // Most loops do not pump events; draw now rather than when they end,
    // and let a press of Stop (or Esc) through.
    progressbar->repaint();
    QCoreApplication::processEvents();
}

}  // namespace vfp
