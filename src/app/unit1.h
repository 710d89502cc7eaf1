// The main window: the tabs (each a TTabPage in a file of its own), the main
// button that runs the visible tab's operation, the event log every
// operation writes into, and what the window remembers between runs. The window is also the operations' host: their log
// lines, messages, questions, busy pointer and progress come back here.
#pragma once

#include <QElapsedTimer>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "applypatchtab.h"
#include "commandline.h"
#include "createpatch.h"
#include "createpatchtab.h"
#include "debugtab.h"
#include "findreplacetab.h"
#include "folderpatch.h"
#include "formdesign.h"
#include "host.h"
#include "rememberedentries.h"
#include "tabpage.h"

class QSettings;
class QDropEvent;
class QFileDialog;
class QMimeData;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShortcut;
class QTabWidget;

namespace vfp {

class TMyLogMemo;
class TvtAboutDialog;
class TvtHelpDialog;

// What one "Browse" button asks of the file dialog.
struct BrowseRequest {
    QString title;
    QString filter;         // "Description|pattern|..." pairs
    QString initialfolder;  // the folder of the box's file, else the shared one
    QString filename;       // the box's own file name, without its folder
    bool folders = false;   // a folder may be chosen as well as a file
};
// Returns the chosen file, or nothing when the user cancelled.
using FileChooser = std::function<std::optional<QString>(const BrowseRequest&)>;

// The factor by which a window designed at designed pixels is drawn: the
// one its screen's resolution asks for, or less where that would not fit
// into available (with room for the window's frame).
double FitDesignScale(double wanted, QSize designed, QSize available);

// Where the window keeps what it remembers between runs: the standard
// per-user place for the program's settings.
std::unique_ptr<QSettings> AppSettings();

// Whether the file begins as a patch file of a format this program reads.
bool LooksLikePatchFile(const std::string& path);

// Whether a palette is a dark one (light text on a dark window).
bool IsDarkPalette(const QPalette& palette);

// Where the help window goes (its outer rectangle, of size help or less):
// beside the main window (frame mainframe) where the work area has room,
// otherwise clear of the main button (screen rectangle button).
QRect HelpPlace(const QRect& mainframe, const QRect& button, QSize help, const QRect& area);

class TForm1 : public QWidget, public Host, public TabOperations {
    Q_OBJECT

public:
    // args[0] is the program, as main() receives them.
    explicit TForm1(std::vector<std::string> args, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls outside the tabs.
    QTabWidget* pagecontrol = nullptr;
    QLabel* Label7 = nullptr;
    TMyLogMemo* logmemo = nullptr;
    QProgressBar* progressbar = nullptr;
    QPushButton* helpbtn = nullptr;
    QPushButton* aboutbtn = nullptr;
    QPushButton* patchbtn = nullptr;
    TvtAboutDialog* vtAboutDialog1 = nullptr;
    TvtHelpDialog* vtHelpDialog1 = nullptr;

    // The tabs, each with its own controls.
    TFindReplaceTab* findandreplace = nullptr;
    TCreatePatchTab* createpatch = nullptr;
    TApplyPatchTab* usepatchfile = nullptr;
    // Never offered in the tab bar; its inputs feed randompatchtest.
    TDebugTab* debug = nullptr;

    // Set only by the command line ("-silent").
    bool silentmode = false;

    // The tab shown, or nothing for a page the button does not know.
    std::optional<FormTab> VisibleTab() const;
    // Whether an operation started by the main button is still running.
    bool OperationRunning() const { return operationrunning_; }
    // Writes what the window remembers (boxes, folders, check boxes, tab,
    // place and size); done after each operation and when the window closes.
    void SaveSettings();
    // The folder the next "Browse" of an empty box opens in.
    const QString& InitialFolder() const { return initialfolder_; }
    // Replaces the file dialog (tests choose or cancel without one); an
    // empty chooser brings the real dialog back.
    void SetFileChooser(FileChooser chooser);

    // Screen pixels for a length designed at 120 pixels per inch.
    int Scaled(int designed) const { return design_.Scaled(designed); }
    double ScaleFactor() const { return design_.Scale(); }

    // The operations, run with this window as their host (TabOperations).
    std::string findandreplaceinfile(const std::string& search, const std::string& replacement,
                                     const std::string& filename, std::int32_t& count,
                                     bool replaceall, bool dontpatch, bool casesensitive,
                                     bool searchhex, bool replacehex, bool warning) override;
    std::string CreateAndTestPatch(const std::string& origfname, const std::string& newfname,
                                   const std::string& patchfname,
                                   const CreatePatchOptions& options) override;
    // The core's createpatchfile (tests replace it).
    virtual std::string createpatchfile(const std::string& origfname,
                                        const std::string& newfname,
                                        const std::string& patchfname,
                                        const CreatePatchOptions& options);
    bool applypatchfile(const std::string& targetfname, const std::string& patchfname,
                        std::string& backupfname, std::string& producedfname,
                        bool testonly) override;
    std::string CreateAndTestFolderPatch(const std::string& olddir, const std::string& newdir,
                                         const std::string& patchfname) override;
    bool applyfolderpatch(const std::string& dir, const std::string& patchfname) override;
    SelfTestResult RunSelfTest(const SelfTestInputs& in) override;
    // Takes its four inputs from the Debug tab.
    void randompatchtest();
    const std::string& LastNote() const override { return lastnote_; }
    Host& OperationHost() override { return *this; }
    void Outcome(const QString& title, const QString& detail = QString()) override {
        message(title, detail);
    }
    void Browse(QPushButton* button, QLineEdit* box, const QString& title,
                const QString& filter, bool folders = false) override;

    // Host.
    void Log(std::string_view line) override;
    void ClearLog() override;
    void ShowMessage(std::string_view title, std::string_view detail) override;
    bool Verify(std::string_view title, std::string_view detail) override;
    void BusyOn() override;
    void BusyOff() override;
    void ProcessEvents() override;
    void Progress(std::string_view phase, std::int64_t done, std::int64_t total) override;
    // True once Stop (the main button while an operation runs, or Escape)
    // has been pressed during the running operation.
    bool StopRequested() override { return stoprequested_; }

public slots:
    void FormCreate();
    void FormShow();
    void pagecontrolChange();
    void patchbtnClick();
    void aboutbtnClick();
    void helpbtnClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the last apply or replace had to say beyond success (the owner
    // could not be kept, other names keep the old content).
    std::string lastnote_;
    void createWindow();
    void createTabs();
    void createButtons();
    void connectHandlers();

    // The tabs the tab bar offers, and the one shown.
    std::vector<TTabPage*> tabs() const;
    TTabPage* visiblePage() const;

    void processcommandline();
    void loadSettings();
    void restorePlace();
    void requestStop();
    void showStop();
    void showIdleCaption();
    void placeHelpBesideWindow();
    void runOperation(TTabPage* page);
    std::optional<QString> runOpenDialog(const BrowseRequest& request);
    std::optional<QString> runFolderDialog(const BrowseRequest& request);
    std::optional<QString> chooseFileOrFolder(QPushButton* button, const BrowseRequest& request);

    // Dropped files: the local paths of a drop, or nothing (and a message)
    // when it holds something that is not a local file.
    std::optional<QStringList> droppedFiles(const QMimeData* data);
    bool acceptsDrop(const QMimeData* data) const;
    void dropOnBox(QLineEdit* box, const QMimeData* data);
    void dropOnWindow(const QMimeData* data);
    bool isFileBox(const QObject* box) const;

    // Outcome messages and questions: shown with the busy pointer and the
    // progress bar out of the way.
    void message(const QString& title, const QString& detail = QString());
    bool question(const QString& title, const QString& detail);
    // Keeps the whole window on its screen's work area.
    void keepOnScreen();

    std::vector<std::string> args_;
    TFormDesign design_;
    QString initialfolder_;
    FileChooser chooser_;
    QFileDialog* OpenDialog1 = nullptr;  // the open dialog while a Browse runs
    bool operationrunning_ = false;
    bool stoprequested_ = false;
    bool closeafterstop_ = false;  // the window was closed while it ran
    // The patch file a running create writes, named in its success message.
    std::string creatingpatch_;
    std::map<QString, QString> browsefolders_;  // button name -> its last folder
    QShortcut* escape_ = nullptr;  // Stop, while an operation runs
    bool runpatchonshow_ = false;
    bool shown_ = false;
    int busydepth_ = 0;
    QElapsedTimer progresstimer_;
    QString progressphase_;
    std::int64_t progressdone_ = -1;
    QElapsedTimer stalltimer_;  // since the phase or its count last moved
};

}  // namespace vfp
