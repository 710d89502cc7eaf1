// The main window: the inputs of the three operations on tabs, the main
// button that runs the operation of the visible tab, and the event log every
// operation writes into. The window is also the operations' host: their log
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

#include "commandline.h"
#include "createpatch.h"
#include "host.h"

class QCheckBox;
class QSettings;
class QDropEvent;
class QFileDialog;
class QMimeData;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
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

// How many entries each box remembers.
inline constexpr int kRememberedEntries = 10;

class TForm1 : public QWidget, public Host {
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

    // Tab "Find and Replace in a file".
    QWidget* findandreplace = nullptr;
    QLineEdit* fnameed = nullptr;
    QPushButton* browsebtn = nullptr;
    QLineEdit* targettexted = nullptr;
    QCheckBox* searchhexcb = nullptr;
    QLineEdit* replacewithed = nullptr;
    QCheckBox* replacehexcb = nullptr;
    QCheckBox* dontpatchcb = nullptr;
    QCheckBox* replaceallcb = nullptr;
    QCheckBox* casesensitivecb = nullptr;
    QCheckBox* warningcb = nullptr;

    // Tab "Create a patch file".
    QWidget* createpatch = nullptr;
    QLineEdit* origfileed = nullptr;
    QPushButton* browseorigbtn = nullptr;
    QLineEdit* newfileed = nullptr;
    QPushButton* browsenewbtn = nullptr;
    QLineEdit* patchfileed = nullptr;
    QPushButton* browsepatchbtn = nullptr;
    QCheckBox* format1cb = nullptr;

    // Tab "Patch a file using a patch file".
    QWidget* usepatchfile = nullptr;
    QLineEdit* filetopatched = nullptr;
    QPushButton* filetopatchbrowsebtn = nullptr;
    QLineEdit* pfiled = nullptr;
    QPushButton* pfilebrowsebtn = nullptr;

    // Tab "Debug": never offered in the tab bar; its inputs feed
    // randompatchtest.
    QWidget* debug = nullptr;
    QLineEdit* workingfoldered = nullptr;
    QSpinBox* sizespined = nullptr;
    QSpinBox* changesspined = nullptr;
    QSpinBox* lenspined = nullptr;

    // Set only by the command line ("-silent").
    bool silentmode = false;

    // The tab shown, or nothing for a page the button does not know.
    std::optional<FormTab> VisibleTab() const;
    // Whether an operation started by the main button is still running.
    bool OperationRunning() const { return operationrunning_; }
    // The entries a box remembers, most recent first.
    QStringList History(const QLineEdit* box) const;
    // Writes what the window remembers (boxes, folders, check boxes, tab,
    // place and size); done after each operation and when the window closes.
    void SaveSettings();
    // The folder the next "Browse" of an empty box opens in.
    const QString& InitialFolder() const { return initialfolder_; }
    // Replaces the file dialog (tests choose or cancel without one); an
    // empty chooser brings the real dialog back.
    void SetFileChooser(FileChooser chooser);

    // Screen pixels for a length designed at 120 pixels per inch.
    int Scaled(int designed) const;
    double ScaleFactor() const { return scale_; }

    // The operations, run with this window as their host.
    std::string findandreplaceinfile(const std::string& search, const std::string& replacement,
                                     const std::string& filename, std::int32_t& count,
                                     bool replaceall, bool dontpatch, bool casesensitive,
                                     bool searchhex, bool replacehex, bool warning);
    // With the options of the Create tab; returns the patch file written.
    std::string createpatchfile(const std::string& origfname, const std::string& newfname,
                                const std::string& patchfname);
    CreatePatchOptions CreateOptions() const;
    virtual std::string createpatchfile(const std::string& origfname,
                                        const std::string& newfname,
                                        const std::string& patchfname,
                                        const CreatePatchOptions& options);
    bool applypatchfile(const std::string& targetfname, const std::string& patchfname,
                        std::string& backupfname, std::string& producedfname, bool testonly);
    // Takes its four inputs from the Debug tab.
    void randompatchtest();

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
    void browsebtnClick();
    void browseorigbtnClick();
    void browsenewbtnClick();
    void browsepatchbtnClick();
    void filetopatchbrowsebtnClick();
    void pfilebrowsebtnClick();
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
    void createFindAndReplaceTab();
    void createPatchTab();
    void createUsePatchFileTab();
    void createDebugTab();
    void createButtons();
    void connectHandlers();

    void processcommandline();
    void loadSettings();
    void restorePlace();
    void remember(QLineEdit* box);
    void rememberBoxesOf(FormTab tab);
    void setHistory(QLineEdit* box, const QStringList& entries);
    void requestStop();
    void showStop();
    void showIdleCaption();
    void placeHelpBesideWindow();
    // The default patch name resolved before a create, so that messages and
    // the box can name it; empty when the core should choose (or refuse).
    std::string resolvePatchName(const std::string& origfname, const std::string& typed) const;
    // Anchors: how a control follows the window's size.
    enum Follow { Fixed = 0, Wider = 1, Taller = 2, Right = 4, Down = 8 };
    void follow(QWidget* w, int how);
    void layoutToSize();
    void runOperation(FormTab tab);
    void browseInto(QPushButton* button, QLineEdit* box, const QString& title,
                    const QString& filter);
    std::optional<QString> runOpenDialog(const BrowseRequest& request);

    // Dropped files: the local paths of a drop, or nothing (and a message)
    // when it holds something that is not a local file.
    std::optional<QStringList> droppedFiles(const QMimeData* data);
    bool acceptsDrop(const QMimeData* data) const;
    void dropOnBox(QLineEdit* box, const QMimeData* data);
    void dropOnWindow(const QMimeData* data);
    // The file-name boxes of the visible tab, in the order a drop fills them.
    std::vector<QLineEdit*> fileBoxes() const;
    bool isFileBox(const QObject* box) const;

    // Outcome messages and questions: shown with the busy pointer and the
    // progress bar out of the way.
    void message(const QString& title, const QString& detail = QString());
    bool question(const QString& title, const QString& detail);
    // Keeps the whole window on its screen's work area.
    void keepOnScreen();

    // Placement and creation in designed (120 pixels per inch) units.
    void place(QWidget* w, int left, int top, int width, int height) const;
    void place(QWidget* w, int left, int top) const;
    QLabel* label(QWidget* parent, const QString& caption, int left, int top);
    QLineEdit* editbox(QWidget* parent, const char* name, const QString& caption, int left,
                       int top, int width, int height);
    QPushButton* button(QWidget* parent, const char* name, const QString& caption,
                        const QString& hint, int left, int top, int width, int height);
    QCheckBox* checkbox(QWidget* parent, const char* name, const QString& caption, int left,
                        int top, bool checked, const QString& hint = QString());
    // A tab page of pagecontrol, and the "Browse" button beside a file box.
    QWidget* tabpage(const char* name, const QString& caption);
    QPushButton* browsebutton(QWidget* parent, const char* name, int top);
    QSpinBox* spinedit(QWidget* parent, const char* name, int left, int top, int width,
                       int minimum, int maximum, int value);

    std::vector<std::string> args_;
    double scale_ = 1.0;
    QString initialfolder_;
    FileChooser chooser_;
    QFileDialog* OpenDialog1 = nullptr;  // the open dialog while a Browse runs
    bool operationrunning_ = false;
    bool stoprequested_ = false;
    // The patch file a running create writes, named in its success message.
    std::string creatingpatch_;
    std::map<QString, QString> browsefolders_;  // button name -> its last folder
    struct Anchored {
        QWidget* w;
        QRect designed;  // screen pixels at the design size
        int how;
    };
    std::vector<Anchored> anchored_;
    QSize designedsize_;
    bool runpatchonshow_ = false;
    bool shown_ = false;
    int busydepth_ = 0;
    QElapsedTimer progresstimer_;
    QString progressphase_;
};

}  // namespace vfp
