/*
 * Drives the main window through its public members as a user would: tabs, browse buttons, the
 * command line, drag and drop, the three operations and Stop, progress text, remembered settings,
 * keys in boxes with drop-downs, placement of help, scaling and folder patches. Each test builds a
 * fresh TForm1 from an argument list. The fixture's Dialogs records every message and answers
 * questions from a script, so no real box blocks. Files are made in temporary folders and checked
 * on disk afterwards; small subclasses of TForm1 override createpatchfile or Progress to script or
 * watch an operation.
 */
#include "unit1.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QStyle>
#include <QSettings>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QPixmap>
#include <QImage>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "aboutdialog.h"
#include "appicon.h"
#include "folderpatch.h"
#include "helpers.h"
#include "mydialogs.h"
#include "myforms.h"
#include "mylogmemo.h"
#include "patch.h"
#include "recording_host.h"
#include "temp_dir.h"
#include "visualstyle.h"
#include "vthelpdialog.h"
#include "qt_app.h"

// What a key press from the keyboard asks first: whether a shortcut takes it.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods,
                                               const QString& text = QString(),
                                               bool autorep = false, ushort count = 1);

namespace vfp {
namespace {

// TempDir paths are std::string; this turns them into the QString a box holds, using the local
// 8-bit encoding.
QString Q(const std::string& s) { return QString::fromLocal8Bit(s); }

// Every message and question the window shows, answered from a script.
struct Dialogs {
    std::vector<DialogRequest> shown;
    std::vector<bool> answers;  // for questions, in order; No when used up
    std::function<void()> onShow;
    // Each request is recorded first, then onShow runs while the message would be on screen. Only
    // a Verify question takes the next scripted answer; any other kind, or a question after the
    // answers run out, gets false.
    ScopedDialogHandler scope{[this](const DialogRequest& r) {
        shown.push_back(r);
        if (onShow) onShow();
        if (r.kind != DialogRequest::Kind::Verify || answers.empty()) return false;
        bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }};
};

class TForm1Test : public ::testing::Test {
protected:
    // Runs once per suite: the application must exist before any widget, and the settings path
    // must be set before the window first reads its settings.
    static void SetUpTestSuite() {
        test::EnsureQApplication();
        // What the window remembers goes to a folder of the test's own.
        static test::TempDir settingsdir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(settingsdir.path()));
    }
    // Empty settings at the start of each test, so nothing remembered by an earlier test fills a
    // box or picks a tab.
    void SetUp() override { AppSettings()->clear(); }

    // Lets queued events run until done() or the time is up.
    template <typename Pred>
    static bool PumpUntil(Pred done, qint64 ms = 5000) {
        // Events are processed in slices of at most 20 ms, so timers and queued calls get to run.
        // done() is asked once more at the end, so a condition met in the last slice still counts.
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    // A patch from "old" to "new" contents in dir; returns the patch's name.
    static std::string MakePatch(const test::TempDir& dir, const std::string& target) {
        // The new contents differ from the caller's target only in the last word. The caller must
        // write the target first.
        dir.Write("new.bin", "The quick brown fox jumps over the lazy cat.");
        test::RecordingHost host;
        const std::string patch = dir.File("fix.patch");
        // The patch is made by the core directly with a RecordingHost, not through a window, so
        // the window under test sees none of it.
        vfp::createpatchfile(host, target, dir.File("new.bin"), patch);
        EXPECT_TRUE(test::TempDir::Exists(patch));
        return patch;
    }

    Dialogs dialogs;
};

TEST_F(TForm1Test, OpensOnFindAndReplaceWithDefaultsWhenNoCommandLine) {
    // The single argument is the program name, so there is no command line to apply.
    TForm1 form({"velfilepatcher"});

    EXPECT_EQ(form.windowTitle(), "Veltor's File Patcher (64-bit)");
    EXPECT_EQ(ApplicationTitle(), "Veltor's File Patcher");
    // Three tabs offered; the self-test page is nowhere in the tab bar.
    ASSERT_EQ(form.pagecontrol->count(), 3);
    EXPECT_EQ(form.pagecontrol->tabText(0), "Find and Replace in a file");
    EXPECT_EQ(form.pagecontrol->tabText(1), "Create a patch file");
    EXPECT_EQ(form.pagecontrol->tabText(2), "Patch a file using a patch file");
    EXPECT_EQ(form.pagecontrol->indexOf(form.debug), -1);
    EXPECT_EQ(form.pagecontrol->currentWidget(), form.findandreplace);

    for (QLineEdit* e : {form.findandreplace->fnameed, form.findandreplace->targettexted, form.findandreplace->replacewithed, form.createpatch->origfileed,
                         form.createpatch->newfileed, form.createpatch->patchfileed, form.usepatchfile->filetopatched, form.usepatchfile->pfiled})
        EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
    EXPECT_FALSE(form.findandreplace->searchhexcb->isChecked());
    EXPECT_FALSE(form.findandreplace->replacehexcb->isChecked());
    EXPECT_FALSE(form.findandreplace->dontpatchcb->isChecked());
    EXPECT_TRUE(form.findandreplace->replaceallcb->isChecked());
    EXPECT_TRUE(form.findandreplace->casesensitivecb->isChecked());
    EXPECT_TRUE(form.findandreplace->warningcb->isChecked());
    EXPECT_FALSE(form.silentmode);

    EXPECT_EQ(form.patchbtn->text(), "Find and Replace");
    EXPECT_EQ(form.patchbtn->toolTip(), "Find and replace in file");
    // With nothing remembered, browsing starts in the documents folder.
    EXPECT_EQ(form.InitialFolder(), Q(GetDocumentsFolder()));
    EXPECT_FALSE(form.createpatch->format1cb->isChecked());
    EXPECT_TRUE(form.progressbar->isHidden());
    EXPECT_TRUE(dialogs.shown.empty());

    form.show();
    // Focus goes to the first box once the window is shown.
    EXPECT_EQ(form.focusWidget(), form.findandreplace->fnameed);
}

TEST_F(TForm1Test, SwitchingTabsRenamesTheMainButton) {
    TForm1 form({"velfilepatcher"});
    struct Row {
        QWidget* page;
        const char* caption;
        const char* hint;
    };
    for (const Row& row : {Row{form.createpatch, "Create and test patch file",
                               "Create a patch file, and test that it works"},
                           Row{form.usepatchfile, "Patch", "Patch a file"},
                           Row{form.findandreplace, "Find and Replace", "Find and replace in file"}}) {
        // Each row changes the tab; the last row returns to the first tab, so every row sees a
        // real change of caption and hint.
        form.pagecontrol->setCurrentWidget(row.page);
        EXPECT_EQ(form.patchbtn->text(), row.caption);
        EXPECT_EQ(form.patchbtn->toolTip(), row.hint);
    }
}

TEST_F(TForm1Test, CancelledBrowseChangesNothing) {
    TForm1 form({"velfilepatcher"});
    form.findandreplace->fnameed->setText("typed.txt");
    const QString folder = form.InitialFolder();
    int asked = 0;
    // A chooser returning an empty optional acts like a cancelled file dialog.
    form.SetFileChooser([&](const BrowseRequest&) {
        ++asked;
        return std::optional<QString>();
    });
    form.findandreplace->browsebtn->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(form.findandreplace->fnameed->text(), "typed.txt");
    // A cancel leaves the shared start folder as it was.
    EXPECT_EQ(form.InitialFolder(), folder);
}

TEST_F(TForm1Test, EachBrowseFillsItsBoxAndTheNextOneOpensInTheChosenFolder) {
    TForm1 form({"velfilepatcher"});
    test::TempDir dir;
    const QString all = "All files (*.*)|*.*";
    const QString patches = "Patch files (*.patch)|*.patch|All files (*.*)|*.*";
    struct Row {
        QPushButton* button;
        QLineEdit* box;
        QString title;
        QString filter;
    };
    const std::vector<Row> rows = {
        {form.findandreplace->browsebtn, form.findandreplace->fnameed, "File in which to find and replace", all},
        {form.createpatch->browseorigbtn, form.createpatch->origfileed, "Original (unmodified) file", all},
        {form.createpatch->browsenewbtn, form.createpatch->newfileed, "New (modified) file", all},
        {form.createpatch->browsepatchbtn, form.createpatch->patchfileed,
         "Patch file (to contain differences between two files)", patches},
        {form.usepatchfile->filetopatchbrowsebtn, form.usepatchfile->filetopatched, "File to patch", all},
        {form.usepatchfile->pfilebrowsebtn, form.usepatchfile->pfiled,
         "Patch file (containing the differences between two files)", patches},
    };
    BrowseRequest seen;
    QString answer;
    // Records each request and answers with whatever answer holds at that moment, so every row can
    // give its own file.
    form.SetFileChooser([&](const BrowseRequest& r) {
        seen = r;
        return std::optional<QString>(answer);
    });
    QString expectedfolder = form.InitialFolder();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // Each choice lies in a folder of its own, which need not exist.
        const QString folder = Q(dir.File("f" + std::to_string(i)));
        // For i = 0 the answer is <dir>/f0/choice0, and <dir>/f0 is where the next browse must
        // start.
        answer = folder + "/choice" + QString::number(i);
        row.button->click();
        EXPECT_EQ(seen.title, row.title);
        EXPECT_EQ(seen.filter, row.filter);
        // Every browse starts in the folder the previous one chose, whichever box that was for;
        // the first starts in the window's initial folder.
        EXPECT_EQ(seen.initialfolder, expectedfolder) << row.title.toStdString();
        EXPECT_EQ(row.box->text(), answer);
        EXPECT_EQ(form.InitialFolder(), folder);
        expectedfolder = folder;
    }
}

TEST_F(TForm1Test, CommandLineFillsTheCreateTab) {
    // -create selects the create tab, and -file and -newfile fill its first two boxes; no patch
    // name is given.
    TForm1 form({"velfilepatcher", "-create", "-file", "old.dll", "-newfile", "new.dll"});
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(form.pagecontrol->currentWidget(), form.createpatch);
    EXPECT_EQ(form.createpatch->origfileed->text(), "old.dll");
    EXPECT_EQ(form.createpatch->newfileed->text(), "new.dll");
    EXPECT_TRUE(form.createpatch->patchfileed->text().isEmpty());
    // Absent switches clear their boxes; only the warning stays on.
    EXPECT_FALSE(form.findandreplace->replaceallcb->isChecked());
    EXPECT_FALSE(form.findandreplace->casesensitivecb->isChecked());
    EXPECT_TRUE(form.findandreplace->warningcb->isChecked());
    EXPECT_EQ(form.patchbtn->text(), "Create and test patch file");
    EXPECT_EQ(form.windowTitle(), "Veltor's File Patcher (64-bit)");
}

TEST_F(TForm1Test, CommandLineStoppedByAMessageKeepsWhatItFilled) {
    // -patch without -patchfile: the check raises its one message while the window is still being
    // built.
    TForm1 form({"velfilepatcher", "-patch", "-file", "old.dll"});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "A name is required for the patch file.");
    EXPECT_EQ(form.pagecontrol->currentWidget(), form.usepatchfile);
    // What the command line filled before the message is kept.
    EXPECT_EQ(form.usepatchfile->filetopatched->text(), "old.dll");
    EXPECT_EQ(form.patchbtn->text(), "Patch");
}

// Both outcomes are one headline with no detail.
TEST_F(TForm1Test, FindAndReplaceShowsItsOutcome) {
    struct Row {
        const char* search;
        const char* message;
        const char* after;
    };
    // "one" occurs twice in "one two one", so there are two replacements; "six" does not occur and
    // the file is not changed.
    for (const Row& row : {Row{"one", "File successfully patched.\r\r2 replacements made.",
                               "ONE two ONE"},
                           Row{"six", "Search string not found in file.", "one two one"}}) {
        SCOPED_TRACE(row.search);
        test::TempDir dir;
        const std::string file = dir.Write("text.txt", "one two one");
        dialogs.shown.clear();
        TForm1 form({"velfilepatcher"});
        form.findandreplace->fnameed->setText(Q(file));
        form.findandreplace->targettexted->setText(row.search);
        form.findandreplace->replacewithed->setText("ONE");

        // The click runs the whole operation before it returns, so the outcome can be checked at
        // once.
        form.patchbtn->click();

        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, DialogRequest::Kind::Message);
        EXPECT_EQ(dialogs.shown[0].title, row.message);
        EXPECT_TRUE(dialogs.shown[0].detail.isEmpty());
        EXPECT_EQ(test::TempDir::Read(file), row.after);
    }
}

TEST_F(TForm1Test, ApplyingAPatchReportsTheBackupName) {
    test::TempDir dir;
    const std::string target = dir.Write("target.bin", "The quick brown fox jumps over the lazy dog.");
    const std::string patch = MakePatch(dir, target);
    TForm1 form({"velfilepatcher"});
    form.pagecontrol->setCurrentWidget(form.usepatchfile);
    form.usepatchfile->filetopatched->setText(Q(target));
    form.usepatchfile->pfiled->setText(Q(patch));

    form.patchbtn->click();

    ASSERT_FALSE(dialogs.shown.empty());
    const DialogRequest& last = dialogs.shown.back();
    // The backup is named after the target with "_patchbakup_" and a four-digit number, starting
    // at 0000.
    const std::string backup = target + "_patchbakup_0000";
    EXPECT_EQ(last.title, "File has been successfully patched.");
    EXPECT_EQ(last.detail, "The original file was backed up as:\r\r" + Q(backup));
    // The target now holds the new contents and the backup holds the old ones.
    EXPECT_EQ(test::TempDir::Read(target), "The quick brown fox jumps over the lazy cat.");
    EXPECT_EQ(test::TempDir::Read(backup), "The quick brown fox jumps over the lazy dog.");
    EXPECT_TRUE(form.logmemo->toPlainText().contains(" - "));
}

// In patch mode the command line asks first; Yes runs the patch once the
// window is up, No only fills the window.
TEST_F(TForm1Test, PatchModeRunsTheCommandLinePatchOnlyAfterAYes) {
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        test::TempDir dir;
        const std::string old = "The quick brown fox jumps over the lazy dog.";
        const std::string target = dir.Write("target.bin", old);
        const std::string patch = MakePatch(dir, target);
        dialogs.shown.clear();
        // One scripted answer for the single question asked while the window is built.
        dialogs.answers = {yes};

        TForm1 form({"velfilepatcher", "-patch", "-file", target, "-patchfile", patch});
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, "Are you sure you want to modify the file?");
        // The question comes during construction, but the patch itself waits until the window is
        // shown.
        EXPECT_EQ(test::TempDir::Read(target), old);  // nothing before the window shows

        form.show();
        if (yes) {
            // Yes: events are pumped until a second message, the outcome, arrives after the show.
            ASSERT_TRUE(PumpUntil([&] { return dialogs.shown.size() > 1; }));
            EXPECT_EQ(dialogs.shown.back().title, "File has been successfully patched.");
            EXPECT_NE(test::TempDir::Read(target), old);
        } else {
            // No: 200 ms of events must bring no further message and no change to the file.
            PumpUntil([] { return false; }, 200);
            EXPECT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(test::TempDir::Read(target), old);
        }
    }
}

TEST_F(TForm1Test, WindowRefusesASecondOperationWhileOneRuns) {
    test::TempDir dir;
    // Two 5000-byte files that differ in two bytes at offset 2000.
    const std::string orig = dir.Write("orig.bin", std::string(5000, 'a'));
    const std::string fresh = dir.Write("new.bin", std::string(2000, 'a') + "bb" + std::string(3000, 'a'));
    TForm1 form({"velfilepatcher", "-create", "-file", orig, "-newfile", fresh});
    struct Seen {
        bool button, tabs, about, help, browse, logfind, progress, busy;
        QString caption;
    };
    std::vector<Seen> seen;
    int browsed = 0;
    form.SetFileChooser([&](const BrowseRequest&) {
        ++browsed;
        return std::optional<QString>();
    });
    bool modalopened = false;
    // onShow runs while the outcome message is up, inside the operation's call, so it sees the
    // window as it stands behind its outcome.
    dialogs.onShow = [&] {
        seen.push_back({form.patchbtn->isEnabled(), form.pagecontrol->isEnabled(),
                        form.aboutbtn->isEnabled(), form.helpbtn->isEnabled(),
                        form.createpatch->browseorigbtn->isEnabled(), form.logmemo->FindAction()->isEnabled(),
                        form.progressbar->isVisible(), QApplication::overrideCursor() != nullptr,
                        form.patchbtn->text()});
        // Clicks arriving through the event pump of the open message: none
        // may start anything, and nothing modal may open.
        QTimer::singleShot(0, [&] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                modalopened = true;
                w->close();
            }
        });
        // Handlers are called directly, past the disabled buttons, as keys might reach them; none
        // may start an operation or open anything.
        form.patchbtnClick();
        form.aboutbtnClick();
        form.helpbtnClick();  // F1 reaches it with the button disabled
        form.createpatch->browseorigbtnClick();
        // Any other visible top-level window counts as something those calls opened.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &form && w->isVisible()) modalopened = true;
    };
    form.show();

    form.patchbtn->click();

    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Patch file successfully generated and tested.");
    ASSERT_EQ(seen.size(), 1u);
    // The main button is the Stop button while the operation runs, but not
    // behind its outcome.
    EXPECT_TRUE(seen[0].button);
    EXPECT_EQ(seen[0].caption, "Create and test patch file");
    EXPECT_FALSE(seen[0].tabs);
    EXPECT_FALSE(seen[0].about);
    EXPECT_FALSE(seen[0].help);
    EXPECT_FALSE(seen[0].browse);
    EXPECT_FALSE(seen[0].logfind);
    // The outcome stands alone: no stale bar behind it, no busy pointer over it.
    EXPECT_FALSE(seen[0].progress);
    EXPECT_FALSE(seen[0].busy);
    // The browse handler ran but never asked for a file.
    EXPECT_EQ(browsed, 0);
    // Gives the queued check above its event pump.
    PumpUntil([] { return false; }, 50);
    EXPECT_FALSE(modalopened);
    EXPECT_TRUE(form.patchbtn->isEnabled());
    EXPECT_TRUE(form.pagecontrol->isEnabled());
    EXPECT_TRUE(form.aboutbtn->isEnabled());
    EXPECT_TRUE(form.helpbtn->isEnabled());
    EXPECT_TRUE(form.logmemo->FindAction()->isEnabled());
    EXPECT_FALSE(form.progressbar->isVisible());
    EXPECT_FALSE(QApplication::overrideCursor());
    // With no patch name given, the patch is written as generatedpatchfile.patch beside the
    // inputs.
    EXPECT_TRUE(test::TempDir::Exists(dir.File("generatedpatchfile.patch")));
}

TEST_F(TForm1Test, FailingOperationLeavesNoBarAndNoBusyPointerBehindItsMessage) {
    test::TempDir dir;
    // A sound patch for another file: the patch checks out (with progress),
    // then the file to patch does not.
    dir.Write("orig.bin", std::string(300000, 'a'));
    dir.Write("new.bin", std::string(150000, 'a') + "b" + std::string(150000, 'a'));
    test::RecordingHost host;
    const std::string patch = dir.File("fix.patch");
    vfp::createpatchfile(host, dir.File("orig.bin"), dir.File("new.bin"), patch);
    const std::string target = dir.Write("target.bin", std::string(300000, 'x'));
    // Counts every progress report and passes each on to the window.
    struct Watched : TForm1 {
        using TForm1::TForm1;
        int reports = 0;
        void Progress(std::string_view phase, std::int64_t done, std::int64_t total) override {
            ++reports;
            TForm1::Progress(phase, done, total);
        }
    } form({"velfilepatcher", "-patch", "-silent", "-file", target, "-patchfile", patch});
    std::vector<std::pair<bool, bool>> seen;  // bar shown, busy pointer
    dialogs.onShow = [&] {
        seen.push_back({form.progressbar->isVisible(), QApplication::overrideCursor() != nullptr});
    };
    // The failure shows its message inside this call; seen records the bar and pointer at each
    // message shown.
    form.patchbtnClick();
    EXPECT_GT(form.reports, 0);
    ASSERT_FALSE(seen.empty());
    for (const auto& [bar, busy] : seen) {
        EXPECT_FALSE(bar);
        EXPECT_FALSE(busy);
    }
    EXPECT_FALSE(form.progressbar->isVisible());
    EXPECT_FALSE(QApplication::overrideCursor());
    // The target is unchanged after the failure.
    EXPECT_EQ(test::TempDir::Read(target), std::string(300000, 'x'));
}

// A drop as a file manager sends it.
bool Drop(QWidget* target, const QList<QUrl>& urls) {
    // Both events carry the same data. A refused enter means no drop is sent, as with a real drag.
    QMimeData data;
    data.setUrls(urls);
    // Both events are at the widget's centre, in its own coordinates, and are sent straight to it.
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

TEST_F(TForm1Test, DroppedFileGivesItsPathAndOtherUrlsAreRefused) {
    TForm1 form({"velfilepatcher"});
    const QString local = "/tmp/some dir/data-1.0.bin";

    // Of two local files dropped on one box, only the first goes into it, and no message appears.
    EXPECT_TRUE(Drop(form.findandreplace->fnameed, {QUrl::fromLocalFile(local), QUrl::fromLocalFile("/tmp/b")}));
    EXPECT_EQ(form.findandreplace->fnameed->text(), local);
    EXPECT_TRUE(dialogs.shown.empty());

    form.findandreplace->fnameed->setText("kept.txt");
    // A URL that is not a local file is refused with one message whose detail is the URL, and the
    // box keeps its text.
    Drop(form.findandreplace->fnameed, {QUrl("https://example.org/file.bin")});
    EXPECT_EQ(form.findandreplace->fnameed->text(), "kept.txt");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].detail, "https://example.org/file.bin");
}

TEST_F(TForm1Test, FilesDroppedOnTheWindowFillTheVisibleTabInOrder) {
    TForm1 form({"velfilepatcher"});
    form.pagecontrol->setCurrentWidget(form.createpatch);
    // Dropped on a box that holds no file name, and on the window itself.
    for (QWidget* target : {static_cast<QWidget*>(form.findandreplace->targettexted), static_cast<QWidget*>(&form)}) {
        form.createpatch->origfileed->clear();
        form.createpatch->newfileed->clear();
        // The first two files fill the visible tab's first two boxes in order; the third is not
        // used, and the patch box stays empty.
        EXPECT_TRUE(Drop(target, {QUrl::fromLocalFile("/data/old.bin"),
                                  QUrl::fromLocalFile("/data/new.bin"),
                                  QUrl::fromLocalFile("/data/extra.bin")}));
        EXPECT_EQ(form.createpatch->origfileed->text(), "/data/old.bin");
        EXPECT_EQ(form.createpatch->newfileed->text(), "/data/new.bin");
        EXPECT_TRUE(form.createpatch->patchfileed->text().isEmpty());
        EXPECT_TRUE(form.findandreplace->targettexted->text().isEmpty());
    }
}

// The real dialog: it proposes the box's own file in the box's own folder,
// and nothing an earlier Browse chose for another box.
TEST_F(TForm1Test, BrowseProposesOnlyItsOwnBoxsFile) {
    test::TempDir dir;
    const std::string chosen = dir.Write("input.bin", "x");
    TForm1 form({"velfilepatcher"});
    struct Seen {
        QString folder, name;
    };
    std::vector<Seen> seen;
    // Queues a step that runs inside the file dialog's own loop once the dialog is modal. The step
    // records the folder and name the dialog proposes, then accepts pick or, when pick is empty,
    // cancels.
    auto answer = [&](const QString& pick) {
        QTimer::singleShot(0, [&, pick] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            // fileNameEdit is the name box of Qt's own file dialog; "?" records that it was not
            // found.
            auto* name = d->findChild<QLineEdit*>("fileNameEdit");
            seen.push_back({d->directory().absolutePath(), name ? name->text() : "?"});
            if (pick.isEmpty()) {
                d->reject();
            } else {
                d->selectFile(pick);
                // accept is invoked by name through the meta-object system.
                QMetaObject::invokeMethod(d, "accept");
            }
        });
    };
    answer(Q(chosen));
    // The first browse is accepted, which makes dir the shared start folder.
    form.findandreplace->browsebtn->click();
    ASSERT_EQ(form.findandreplace->fnameed->text(), Q(chosen));

    answer(QString());
    form.createpatch->browsepatchbtn->click();  // empty box: the shared folder, no name
    form.createpatch->patchfileed->setText(Q(dir.File("sub")) + "/fix.patch");  // a folder that does not exist
    answer(QString());
    form.createpatch->browsepatchbtn->click();
    form.createpatch->patchfileed->setText(Q(dir.File("fix.patch")));
    answer(QString());
    form.createpatch->browsepatchbtn->click();

    // seen[0] is the first, accepted browse; the three cancelled ones follow.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].folder, Q(dir.path()));
    EXPECT_EQ(seen[1].name, "");
    EXPECT_EQ(seen[2].folder, Q(dir.path()));
    EXPECT_EQ(seen[2].name, "");
    EXPECT_EQ(seen[3].folder, Q(dir.path()));
    // Only a box whose file lies in an existing folder gets that folder and name proposed;
    // otherwise the shared folder with no name is proposed.
    EXPECT_EQ(seen[3].name, "fix.patch");
    EXPECT_TRUE(form.createpatch->patchfileed->text().endsWith("fix.patch"));
}

TEST_F(TForm1Test, DesignScaleShrinksOnlyToFitTheScreen) {
    struct Row {
        double wanted;
        QSize available;
        double expected;
    };
    const QSize designed(913, 534);
    for (const Row& row : {Row{0.8, {1920, 1040}, 0.8},  // 96 dpi, room to spare
                           Row{2.0, {3840, 2120}, 2.0},
                           Row{1.6, {1600, 800}, (800.0 - 48) / 534},  // height decides
                           Row{1.6, {1280, 2000}, (1280.0 - 16) / 913}}) {
        // The wanted scale is kept unless the designed size plus a 16 by 48 frame would not fit.
        // At 1.6 on 1600x800, 534 * 1.6 = 854.4 exceeds 752, so the scale becomes (800 - 48) /
        // 534, about 1.408.
        const double got = FitDesignScale(row.wanted, designed, row.available);
        EXPECT_DOUBLE_EQ(got, row.expected);
        // Each result, rounded to whole pixels and with the same 16 and 48 allowance, must fit the
        // area.
        EXPECT_LE(qRound(designed.width() * got) + 16, row.available.width());
        EXPECT_LE(qRound(designed.height() * got) + 48, row.available.height());
    }
}

// The one-pixel frames around the event log, the help page and the tab
// pane stay whole at every scale; at 1.5 Fusion's own lines fall between
// device pixels and the left and top ones vanish.
TEST_F(TForm1Test, FramesAreDrawnWholeAtEveryScale) {
    std::unique_ptr<QStyle> style(CreateVisualStyle(kIcebergClassico));
    ASSERT_TRUE(style);
    QTextEdit log;
    QTabWidget tabs;
    tabs.addTab(new QWidget, "page");
    for (QWidget* w : {static_cast<QWidget*>(&log), static_cast<QWidget*>(&tabs)}) {
        // Both widgets get the style and its standard palette, so only the style's drawing decides
        // the frame.
        w->setStyle(style.get());
        w->setPalette(style->standardPalette());
        w->resize(200, 120);
        w->show();
    }
    QCoreApplication::processEvents();
    for (double ratio : {1.0, 1.5, 2.0}) {
        for (QWidget* w : {static_cast<QWidget*>(&log), static_cast<QWidget*>(&tabs)}) {
            // The pixmap is sized in device pixels (300x180 at 1.5), and setting the ratio makes
            // painting use logical coordinates.
            QPixmap pixmap(QSize(200, 120) * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::white);
            // One logical pixel in, as a control lies in its window: at 1.5
            // that is half-way into a device pixel.
            w->render(&pixmap, QPoint(1, 1));
            const QImage image = pixmap.toImage();
            // Three quarters of the way down: below the tab bar, inside the tab pane.
            const int y = image.height() * 3 / 4;  // inside the tab pane too
            const int inside = image.pixelColor(image.width() / 2, y).lightness();
            int left = 255;
            // Scans the first 2 * ratio device columns, where the frame line must fall; at 1.5
            // that is x 0 to 3.
            for (int x = 0; x <= 2 * ratio; ++x)
                left = std::min(left, image.pixelColor(x, y).lightness());
            // A frame line: darker than what it surrounds.
            EXPECT_LT(left, inside - 20) << w->metaObject()->className() << " at " << ratio;
        }
    }
}

TEST_F(TForm1Test, IconIsBuiltInAtEveryRenderedSize) {
    const QIcon icon = ApplicationIcon();
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Each requested size must come out at exactly that size, with an alpha channel.
        const QPixmap pixmap = icon.pixmap(QSize(size, size));
        EXPECT_EQ(pixmap.size(), QSize(size, size)) << size;
        EXPECT_TRUE(pixmap.hasAlphaChannel()) << size;
    }
}

TEST_F(TForm1Test, AboutBoxShowsNameVersionAndNoticeAndClosesWithOk) {
    TForm1 form({"velfilepatcher"});
    QString title, name, version, notice;
    // Runs inside the about box's modal loop: it reads the labels by object name, then presses OK
    // so the click below can return.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) return;
        title = box->windowTitle();
        name = box->findChild<QLabel*>("programname")->text();
        version = box->findChild<QLabel*>("version")->text();
        notice = box->findChild<QLabel*>("notice")->text();
        box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    form.aboutbtn->click();  // returns only once OK has closed the box
    EXPECT_EQ(title, "About this program");
    EXPECT_EQ(name, "Veltor's File Patcher");
    EXPECT_EQ(version, "v1.32 (64 bit)");
    EXPECT_TRUE(notice.contains("MIT licence"));
}

TEST_F(TForm1Test, SelfTestRunsFromTheDebugInputs) {
    test::TempDir dir;
    TForm1 form({"velfilepatcher"});
    EXPECT_EQ(form.debug->workingfoldered->text(), Q(DefaultSelfTestFolder()));
    EXPECT_EQ(form.debug->sizespined->value(), 3000);
    // No larger than patch creation (and velpatch selftest --size) allows.
    EXPECT_EQ(form.debug->sizespined->minimum(), 0);
    // 2147483647 / 1024 is 2097151, the largest count of 1024-byte units whose byte total fits a
    // signed 32-bit int.
    EXPECT_EQ(form.debug->sizespined->maximum(), 2147483647 / 1024);
    form.debug->workingfoldered->setText(Q(dir.path()));
    form.debug->sizespined->setValue(4);
    form.debug->changesspined->setValue(3);
    form.debug->lenspined->setValue(20);

    form.randompatchtest();

    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().title, "Patch file successfully generated and tested.");
    // A size of 4 gives a 4096-byte original, so the size box counts units of 1024 bytes.
    EXPECT_EQ(test::TempDir::Read(dir.File("origfile")).size(), 4096u);
}

TEST_F(TForm1Test, SelfTestInASharedFolderNamesItsPrivateFolderLast) {
    test::TempDir dir;
    // 01777 makes the folder writable by all with the sticky bit set, the mode of a shared
    // temporary folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    TForm1 form({"velfilepatcher"});
    form.debug->workingfoldered->setText(Q(dir.path()));
    form.debug->sizespined->setValue(4);

    form.randompatchtest();

    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().title, "Patch file successfully generated and tested.");
    const QStringList lines = form.logmemo->toPlainText().split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    const QString prefix = QStringLiteral(" - Self-test files are in: ") + Q(dir.path());
    // In such a folder, the files go into a private subfolder whose name begins
    // velpatch-selftest-, and the log's last line names it.
    EXPECT_TRUE(lines.back().startsWith(prefix + "/velpatch-selftest-")) << lines.back().toStdString();
    // Nothing is written directly into the shared folder.
    EXPECT_FALSE(std::filesystem::exists(dir.File("origfile")));
}

// The help window stays on top; a message raised meanwhile must still be
// in front of it, or its modality freezes both windows out of reach.
TEST_F(TForm1Test, MessageRaisedWhileHelpShowsStaysAboveIt) {
    // Puts the real handler back over the fixture's recorder for this test only, so an actual
    // message box opens.
    ScopedDialogHandler real{DialogHandler()};
    TForm1 form({"velfilepatcher"});
    form.show();
    form.helpbtnClick();
    QWidget* help = form.vtHelpDialog1->HelpDialog;
    ASSERT_TRUE(help && help->isVisible());
    ASSERT_TRUE(help->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QString text;
    bool owned = false, ontop = false;
    // Runs inside the message box's modal loop: it records the box's text, parent and stay-on-top
    // flag, then presses OK.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        text = box->text();
        // A box with a parent has an owner window, here the window chosen to own it.
        owned = box->parentWidget() != nullptr;
        ontop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        box->button(QMessageBox::Ok)->click();
    });
    form.patchbtnClick();  // empty boxes: the operation says what is missing
    EXPECT_EQ(text, "A search string (to be replaced) is required.");
    EXPECT_TRUE(owned);
    EXPECT_TRUE(ontop);
    help->close();
}

TEST_F(TForm1Test, EveryWindowFitsASmallWorkArea) {
    const QRect area(0, 0, 600, 380);
    // Every fit and on-screen check uses this 600x380 rectangle instead of the screen until the
    // override is cleared.
    SetWorkAreaOverride(area);
    {
        // Built in an inner block, so both windows are gone before the override is cleared.
        TForm1 form({"velfilepatcher"});
        form.show();
        // 50 ms of events lets the window's queued fit run before its frame is checked.
        PumpUntil([] { return false; }, 50);
        // The whole frame, title bar included, must lie inside the area, and the minimum size must
        // not exceed it.
        EXPECT_TRUE(area.contains(form.frameGeometry())) << form.frameGeometry().width();
        EXPECT_LE(form.minimumWidth(), area.width());
        EXPECT_LE(form.minimumHeight(), area.height());

        form.helpbtnClick();
        QWidget* help = form.vtHelpDialog1->HelpDialog;
        ASSERT_TRUE(help);
        PumpUntil([] { return false; }, 50);
        EXPECT_TRUE(area.contains(help->frameGeometry()));
        EXPECT_LE(help->minimumWidth(), area.width());
        EXPECT_LE(help->minimumHeight(), area.height());
        help->close();
    }
    // Cleared, so later tests see the real screen again.
    SetWorkAreaOverride(QRect());
}

TEST_F(TForm1Test, HelpOpensBesideTheWindowOrClearOfTheMainButton) {
    const QRect button(700, 600, 200, 30);
    struct Row {
        QRect main, area;
    };
    for (const Row& row : {Row{{400, 100, 500, 540}, {0, 0, 1920, 1040}},   // room on the right
                           Row{{1000, 100, 500, 540}, {0, 0, 1920, 1040}},  // on the left
                           Row{{183, 110, 930, 580}, {0, 0, 1280, 800}}}) {  // neither
        // The button is given relative to the main window: at (700,600) for a window at (400,100),
        // and shifted by the same amount for the other windows.
        const QRect help = HelpPlace(row.main, button.translated(row.main.topLeft() - QPoint(400, 100)),
                                     QSize(716, 648), row.area);
        EXPECT_TRUE(row.area.contains(help));
        EXPECT_FALSE(help.intersects(button.translated(row.main.topLeft() - QPoint(400, 100))));
        // However the place is chosen, the help window keeps a usable height of at least 400.
        EXPECT_GE(help.height(), 400);
    }
}

// Stop is pressed at the operation's first report (its first event pump).
TEST_F(TForm1Test, StopEndsEachOperationAtItsNextSafePoint) {
    test::TempDir dir;
    // 3 << 20 is 3145728 pseudo-random bytes, each taken from the top byte of a linear
    // congruential step.
    std::string a(3 << 20, '\0'), b;
    std::uint32_t x = 12345;
    for (char& c : a) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    b = a;
    // Every 400009th byte is inverted, giving 8 scattered changes across the file.
    for (std::size_t i = 0; i < b.size(); i += 400009) b[i] = static_cast<char>(~b[i]);
    const std::string orig = dir.Write("orig.bin", a);
    const std::string fresh = dir.Write("new.bin", b);
    test::RecordingHost host;
    const std::string patch = dir.File("given.patch");
    ASSERT_EQ(vfp::createpatchfile(host, orig, fresh, patch), patch);
    struct Row {
        std::vector<std::string> args;
        const char* stopped;
    };
    for (const Row& row :
         {Row{{"velfilepatcher", "-create", "-file", orig, "-newfile", fresh},
              "Stopped. No patch file was written."},
          Row{{"velfilepatcher", "-patch", "-silent", "-file", orig, "-patchfile", patch},
              "Stopped. The file was not changed."},
          Row{{"velfilepatcher", "-file", orig, "-search", "A", "-replacewith", "B", "-replaceall",
               "-silent"},
              "Stopped. The file was not changed."}}) {
        SCOPED_TRACE(row.args[1]);
        dialogs.shown.clear();
        TForm1 form(row.args);
        const QString idle = form.patchbtn->text();
        QString caption;
        // Queued to run at the operation's first event pump: it records the button's caption and
        // presses the button again, which asks to stop.
        QTimer::singleShot(0, [&] {
            caption = form.patchbtn->text();
            form.patchbtn->click();
        });
        // This click starts the operation and returns only once it has ended.
        form.patchbtn->click();
        EXPECT_EQ(caption, "Stop");
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_EQ(dialogs.shown.back().title, row.stopped);
        EXPECT_EQ(test::TempDir::Read(orig), a);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // No patch, backup or temporary file is left beside the inputs.
        EXPECT_EQ(names, (std::vector<std::string>{"given.patch", "new.bin", "orig.bin"}));
        EXPECT_EQ(form.patchbtn->text(), idle);
        // The stop request is reset once the operation ends, so the next run is not stopped at
        // once.
        EXPECT_FALSE(form.StopRequested());
    }
}

// A create as the core runs one, reporting until Stop is pressed or its
// work is done; a stop during the test removes the untested patch.
struct FakeCreate : TForm1 {
    using TForm1::TForm1;
    std::function<void(int)> onreport;  // the report's number
    int reports = 0;
    std::string patch;
    std::string createpatchfile(const std::string&, const std::string&, const std::string& name,
                                const CreatePatchOptions&) override {
        patch = name;
        // A file is written under the patch name before the check, so a stop must remove it.
        std::ofstream(name) << "patch";
        logline("Testing the newly generated patch file.");
        // Reports 1 to 40 of 40. A loop that runs to the end leaves reports at 41, which the
        // closing test expects for No.
        for (reports = 1; reports <= 40; ++reports) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Progress("Checking the patch", reports, 40);
            if (onreport) onreport(reports);
            if (StopRequested()) {
                std::filesystem::remove(name);
                ShowMessage("Stopped. No patch file was written.", "");
                return {};
            }
        }
        ShowMessage("Patch file successfully generated and tested.", "");
        return name;
    }
};

// Closing the window while an operation runs asks whether to stop it: Yes
// stops it and closes the window once it has stopped; No lets it finish.
TEST_F(TForm1Test, ClosingWhileAnOperationRunsAsksToStopIt) {
    test::TempDir dir;
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes);
        dialogs.shown.clear();
        dialogs.answers = {yes};
        FakeCreate form({"velfilepatcher", "-create", "-file", dir.File("a"), "-newfile",
                         dir.File("b"), "-patchfile", dir.File("p.patch")});
        form.show();
        form.onreport = [&](int n) {
            // A close request on the third report, while the operation is still running.
            if (n == 3) form.close();  // Alt+F4, the close box
        };
        form.patchbtnClick();
        ASSERT_EQ(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[0].title, "An operation is still running.");
        EXPECT_EQ(dialogs.shown[1].title, yes ? "Stopped. No patch file was written."
                                              : "Patch file successfully generated and tested.");
        // Yes stops at report 3; No lets the loop run out and leaves reports at 41.
        EXPECT_EQ(form.reports, yes ? 3 : 41);
        // What the core said is what the window shows: no patch named when
        // none is left.
        EXPECT_EQ(form.createpatch->patchfileed->text(), Q(dir.File("p.patch")));
        // The log names a patch only when one was kept.
        EXPECT_EQ(form.logmemo->toPlainText().contains("Patch file: "), !yes);
        PumpUntil([] { return false; }, 50);
        // With Yes the window closes after the stop; with No it stays open.
        EXPECT_EQ(form.isVisible(), !yes);
    }
}

TEST_F(TForm1Test, CreatedPatchIsNamedInMessageLogAndBox) {
    test::TempDir dir;
    const std::string orig = dir.Write("orig.bin", "one two three");
    const std::string fresh = dir.Write("new.bin", "one 2 three");
    // The default name is already taken by another file, so the first free numbered name is used
    // and the existing file is left alone.
    dir.Write("generatedpatchfile.patch", "someone else's");
    TForm1 form({"velfilepatcher", "-create", "-file", orig, "-newfile", fresh});
    form.patchbtnClick();
    const std::string written = dir.File("generatedpatchfile0001.patch");
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().title, "Patch file successfully generated and tested.");
    EXPECT_EQ(dialogs.shown.back().detail, "Patch file: " + Q(written));
    EXPECT_TRUE(form.logmemo->toPlainText().contains(Q(written)));
    EXPECT_EQ(form.createpatch->patchfileed->text(), Q(written));
    EXPECT_EQ(test::TempDir::Read(dir.File("generatedpatchfile.patch")), "someone else's");
}

// A patch name the program filled in (the last patch written, also when
// remembered from an earlier run) belongs to that job: a new pair of files
// clears it, so the new patch does not overwrite the old one. A name the
// user gave stays, and an overwrite question names the file.
TEST_F(TForm1Test, NewPairClearsAPatchNameTheProgramFilledIn) {
    test::TempDir first, second;
    const std::string orig1 = first.Write("orig.bin", "one two three");
    const std::string new1 = first.Write("new.bin", "one 2 three");
    const std::string orig2 = second.Write("orig.bin", "four five six");
    const std::string new2 = second.Write("new.bin", "four 5 six");
    const std::string patch1 = first.File("generatedpatchfile.patch");
    {
        TForm1 form({"velfilepatcher", "-create", "-file", orig1, "-newfile", new1});
        form.patchbtnClick();
        ASSERT_EQ(form.createpatch->patchfileed->text(), Q(patch1));
        // Saving writes the program-filled patch name, so the next window starts with it.
        form.SaveSettings();
    }
    const std::string made = test::TempDir::Read(patch1);
    TForm1 form({"velfilepatcher"});
    form.pagecontrol->setCurrentWidget(form.createpatch);
    ASSERT_EQ(form.createpatch->patchfileed->text(), Q(patch1));  // remembered
    // Two other files dropped on the tab, and the button.
    form.createpatch->origfileed->setText(Q(orig2));
    form.createpatch->newfileed->setText(Q(new2));
    // A new original and new file clear the name the program filled in.
    EXPECT_TRUE(form.createpatch->patchfileed->text().isEmpty());
    dialogs.shown.clear();
    form.patchbtnClick();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogRequest::Kind::Message);
    EXPECT_EQ(test::TempDir::Read(patch1), made);
    const std::string patch2 = second.File("generatedpatchfile.patch");
    // The new default name lies beside the second pair.
    EXPECT_EQ(form.createpatch->patchfileed->text(), Q(patch2));

    // A name the user typed survives a new pair; when it exists, the
    // question names it.
    const std::string mine = first.File("mine.patch");
    first.Write("mine.patch", "someone's patch");
    form.createpatch->patchfileed->setText(Q(mine));
    form.createpatch->origfileed->setText(Q(orig1));
    form.createpatch->newfileed->setText(Q(new1));
    EXPECT_EQ(form.createpatch->patchfileed->text(), Q(mine));
    dialogs.shown.clear();
    // No to the overwrite question: the patch is not written.
    dialogs.answers = {false};
    form.patchbtnClick();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown[0].title, "Patch file already exists.");
    EXPECT_TRUE(dialogs.shown[0].detail.contains(Q(mine))) << dialogs.shown[0].detail.toStdString();
    EXPECT_EQ(test::TempDir::Read(mine), "someone's patch");
}

TEST_F(TForm1Test, CreateTabAsksForFormat2UnlessTheCompatibleBoxIsTicked) {
    struct Recording : TForm1 {
        using TForm1::TForm1;
        std::vector<int> formats;
        std::string createpatchfile(const std::string&, const std::string&, const std::string&,
                                    const CreatePatchOptions& options) override {
            formats.push_back(options.format);
            return {};
        }
    };
    // createpatchfile returns an empty name each time; only the formats asked for are recorded.
    Recording form({"velfilepatcher", "-create", "-file", "a", "-newfile", "b"});
    form.patchbtn->click();
    form.createpatch->format1cb->setChecked(true);
    form.patchbtn->click();
    EXPECT_EQ(form.formats, (std::vector<int>{2, 1}));
    // Switches also work with a slash and in any letter case.
    Recording switched({"velfilepatcher", "/CREATE", "/Format1", "-file", "a", "-newfile", "b"});
    EXPECT_TRUE(switched.createpatch->format1cb->isChecked());
}

// On a large file a whole per cent can take seconds: the bar and its text
// move with each tenth, and a report that comes 30 ms after the last one
// is on screen at once, in every phase.
TEST_F(TForm1Test, ProgressShowsEachReportPromptlyInTenthsOfAPerCent) {
    struct Reporting : TForm1 {
        using TForm1::TForm1;
        std::vector<QString> texts;
        std::string createpatchfile(const std::string&, const std::string&, const std::string&,
                                    const CreatePatchOptions&) override {
            for (const char* phase : {"Reading files", "Examining differences"})
                for (int done = 1; done <= 3; ++done) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    // 1 of 1000 is 0.1 %, shown with one decimal after the phase name.
                    Progress(phase, done, 1000);
                    // The bar's text is read right after each report, so the report must already
                    // be on screen.
                    texts.push_back(progressbar->text());
                }
            return {};
        }
    } form({"velfilepatcher", "-create", "-file", "a", "-newfile", "b"});
    form.patchbtnClick();
    EXPECT_EQ(form.texts,
              (std::vector<QString>{"Reading files  0.1 %", "Reading files  0.2 %",
                                    "Reading files  0.3 %", "Examining differences  0.1 %",
                                    "Examining differences  0.2 %",
                                    "Examining differences  0.3 %"}));
}

// A count that stands still (or a step of unknown length) still moves:
// after a second the time it has been going shows, in tenths, and a busy
// bar keeps the step's name.
TEST_F(TForm1Test, ProgressThatStandsStillShowsItsTime) {
    struct Reporting : TForm1 {
        using TForm1::TForm1;
        std::vector<std::pair<qint64, QString>> texts;
        std::string createpatchfile(const std::string&, const std::string&, const std::string&,
                                    const CreatePatchOptions&) override {
            QElapsedTimer t;
            t.start();
            // Reports 5 of 1000 (0.5 %) every 30 ms for 1.3 s, a count that does not move.
            while (t.elapsed() < 1300) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                Progress("Examining differences", 5, 1000);
                texts.push_back({t.elapsed(), progressbar->text()});
            }
            // A total of 0 is a step of unknown length: no per cent, only the time, here 0.0 s
            // because the step has just begun.
            Progress("Compressing differences", 0, 0);
            texts.push_back({t.elapsed(), progressbar->text()});
            return {};
        }
    } form({"velfilepatcher", "-create", "-file", "a", "-newfile", "b"});
    form.patchbtnClick();
    ASSERT_GT(form.texts.size(), 10u);
    EXPECT_EQ(form.texts.front().second, "Examining differences  0.5 %");
    qint64 lastchange = 0;
    QString last;
    // Judged by the reports' own times, so that a slow machine that reports
    // seldom does not fail it: a report 150 ms or more after the text last
    // changed must show a new text.
    for (const auto& [ms, text] : form.texts) {
        if (text.startsWith("Compressing")) break;
        // From 1100 ms on, a report 150 ms or more after the last change must show a new text: the
        // shown time has to keep moving.
        if (ms >= 1100 && ms - lastchange >= 150) {
            EXPECT_NE(text, last) << ms << " ms";
        }
        if (text != last) lastchange = ms, last = text;
    }
    // The last text before the new step shows the time past one second, for example "(1.2 s)".
    EXPECT_TRUE(last.startsWith("Examining differences  0.5 %  (1.")) << last.toStdString();
    EXPECT_EQ(form.texts.back().second, "Compressing differences  (0.0 s)");
}

TEST_F(TForm1Test, SettingsAreRememberedAndTheCommandLineWins) {
    test::TempDir dir;
    {
        TForm1 form({"velfilepatcher"});
        form.SetFileChooser([&](const BrowseRequest&) {
            return std::optional<QString>(Q(dir.File("chosen.bin")));
        });
        form.createpatch->browseorigbtn->click();
        form.findandreplace->replaceallcb->setChecked(false);
        form.createpatch->format1cb->setChecked(true);
        // Eleven runs on missing files: the box keeps the last ten.
        form.findandreplace->targettexted->setText("x");
        // kRememberedEntries + 1 runs; each run on a missing file still records its name, newest
        // first, and the oldest drops out.
        for (int i = 0; i <= kRememberedEntries; ++i) {
            form.findandreplace->fnameed->setText(Q(dir.File("missing" + std::to_string(i))));
            form.patchbtnClick();
        }
        form.pagecontrol->setCurrentWidget(form.createpatch);
        form.SaveSettings();
    }
    TForm1 again({"velfilepatcher"});
    const QStringList history = History(again.findandreplace->fnameed);
    ASSERT_EQ(history.size(), kRememberedEntries);
    // The newest name heads the remembered list and fills the box in the next window.
    EXPECT_EQ(history.first(), Q(dir.File("missing10")));
    EXPECT_EQ(again.findandreplace->fnameed->text(), history.first());
    EXPECT_EQ(History(again.findandreplace->targettexted), QStringList{"x"});
    EXPECT_FALSE(again.findandreplace->replaceallcb->isChecked());
    EXPECT_TRUE(again.createpatch->format1cb->isChecked());
    EXPECT_EQ(again.pagecontrol->currentWidget(), again.createpatch);
    BrowseRequest seen;
    again.SetFileChooser([&](const BrowseRequest& r) {
        seen = r;
        return std::optional<QString>();
    });
    again.createpatch->origfileed->clear();
    again.createpatch->browseorigbtn->click();
    // Browsing an empty box starts in the folder of the last file chosen in the earlier run.
    EXPECT_EQ(seen.initialfolder, Q(dir.path()));

    // A command line wins over what was remembered: format 1 off, and the find tab shown although
    // the create tab was saved.
    TForm1 told({"velfilepatcher", "-file", "given.txt", "-search", "a", "-replacewith", "b",
                 "-replaceall"});
    EXPECT_EQ(told.findandreplace->fnameed->text(), "given.txt");
    EXPECT_TRUE(told.findandreplace->replaceallcb->isChecked());
    EXPECT_FALSE(told.createpatch->format1cb->isChecked());
    EXPECT_EQ(told.pagecontrol->currentWidget(), told.findandreplace);
}

TEST_F(TForm1Test, HelpFollowsADarkPaletteAndItsPlaceIsRemembered) {
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    QRect left;
    // The help window is opened once with the light palette and once with the dark one; the place
    // saved in the dark run is the one checked below.
    for (bool isdark : {false, true}) {
        QApplication::setPalette(isdark ? dark : light);
        TForm1 form({"velfilepatcher"});
        form.show();
        form.helpbtnClick();
        Thelpdialog* help = form.vtHelpDialog1->HelpDialog;
        ASSERT_TRUE(help);
        EXPECT_EQ(help->DarkMode(), isdark);
        help->move(40, 30);
        help->resize(520, 430);
        // The frame's top-left corner together with the client size: the pair that the next window
        // must restore.
        left = QRect(help->frameGeometry().topLeft(), help->size());
        form.SaveSettings();
        help->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QApplication::setPalette(light);
    TForm1 again({"velfilepatcher"});
    again.helpbtnClick();
    Thelpdialog* help = again.vtHelpDialog1->HelpDialog;
    ASSERT_TRUE(help);
    // The next help window opens with the place saved by the last run.
    EXPECT_EQ(QRect(help->frameGeometry().topLeft(), help->size()), left);
    help->close();
}

TEST_F(TForm1Test, LogTakesTheExtraHeightAndEnterStartsTheMainAction) {
    TForm1 form({"velfilepatcher"});
    form.show();
    const QRect log = form.logmemo->geometry();
    const QRect button = form.patchbtn->geometry();
    const int box = form.findandreplace->fnameed->width();
    form.resize(form.size() + QSize(200, 150));
    QCoreApplication::processEvents();
    // All the extra width and height goes to the log; the main button moves by the same amounts,
    // and the file box widens by the extra width.
    EXPECT_EQ(form.logmemo->geometry(), log.adjusted(0, 0, 200, 150));
    EXPECT_EQ(form.patchbtn->geometry(), button.translated(200, 150));
    EXPECT_EQ(form.findandreplace->fnameed->width(), box + 200);

    // Enter in a box runs the main action, which with empty boxes answers with one message.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(form.findandreplace->fnameed, &enter);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "A search string (to be replaced) is required.");
}

// Enter that picks an earlier entry from a box's drop-down only fills the
// box. The drop-down hands the key to the box while it is still open, and
// that Enter must not also start the operation.
TEST_F(TForm1Test, EnterWhileTheDropDownIsOpenStartsNothing) {
    // Seeds the remembered entries that the box's completer offers.
    AppSettings()->setValue("boxes/targettexted", QStringList{"older", "oldest"});
    TForm1 form({"velfilepatcher"});
    form.show();
    form.findandreplace->targettexted->clear();
    QCompleter* c = form.findandreplace->targettexted->completer();
    ASSERT_TRUE(c);
    // An empty prefix lists every remembered entry.
    c->setCompletionPrefix(QString());
    c->complete();
    ASSERT_TRUE(PumpUntil([&] { return c->popup()->isVisible(); }, 1000));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Enter while the list is open only picks an entry, so no message appears.
    QCoreApplication::sendEvent(form.findandreplace->targettexted, &enter);
    EXPECT_TRUE(dialogs.shown.empty());
    c->popup()->hide();
    QCoreApplication::sendEvent(form.findandreplace->targettexted, &enter);
    EXPECT_EQ(dialogs.shown.size(), 1u);  // closed: Enter runs the main action
}

// The list of earlier entries closes with Escape (an idle window leaves the
// key to it), and a press on the main button while it is open both closes
// it and runs the operation.
TEST_F(TForm1Test, EarlierEntriesCloseWithEscapeAndLetTheMainButtonThrough) {
    AppSettings()->setValue("boxes/targettexted", QStringList{"older", "oldest"});
    TForm1 form({"velfilepatcher"});
    form.show();
    QLineEdit* box = form.findandreplace->targettexted;
    box->setFocus();
    QCompleter* c = box->completer();
    ASSERT_TRUE(c);
    const auto open = [&] {
        c->setCompletionPrefix(QString());
        c->complete();
        return PumpUntil([&] { return c->popup()->isVisible(); }, 1000);
    };
    ASSERT_TRUE(open());
    // As a key from the keyboard arrives: shortcuts are asked first.
    if (!qt_sendShortcutOverrideEvent(c->popup(), 0, Qt::Key_Escape, Qt::NoModifier)) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(c->popup(), &escape);
    }
    EXPECT_FALSE(c->popup()->isVisible());
    EXPECT_TRUE(dialogs.shown.empty());

    ASSERT_TRUE(open());
    const QPoint at = form.patchbtn->mapToGlobal(form.patchbtn->rect().center());
    // While the list is open it receives mouse presses, including one at the main button's place
    // outside it; the position is given in the list's coordinates.
    QMouseEvent press(QEvent::MouseButtonPress, c->popup()->mapFromGlobal(at), at,
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(c->popup(), &press);
    EXPECT_FALSE(c->popup()->isVisible());
    // The press closes the list and the operation still runs.
    EXPECT_TRUE(PumpUntil([&] { return !dialogs.shown.empty(); }, 1000));  // it ran
}

// Only what the program took is offered again: a search it refused as
// hexadecimal is not remembered.
TEST_F(TForm1Test, RefusedHexStringIsNotRemembered) {
    test::TempDir dir;
    const std::string file = dir.Write("data.bin", "abc");
    TForm1 form({"velfilepatcher"});
    TFindReplaceTab& tab = *form.findandreplace;
    tab.fnameed->setText(Q(file));
    tab.searchhexcb->setChecked(true);
    tab.replacehexcb->setChecked(true);
    struct Row {
        const char* search;
        const char* replacement;
        QStringList searches, replacements;
    };
    // Per row: a search refused as hexadecimal leaves only the replacement remembered, a refused
    // replacement leaves only the search remembered, and an accepted pair adds both, newest first.
    for (const Row& row : {Row{"zz", "6263", {}, {"6263"}}, Row{"6263", "6g", {"6263"}, {"6263"}},
                           Row{"6263", "7879", {"6263"}, {"7879", "6263"}}}) {
        tab.targettexted->setText(row.search);
        tab.replacewithed->setText(row.replacement);
        form.patchbtnClick();
        EXPECT_EQ(History(tab.targettexted), row.searches) << row.search;
        EXPECT_EQ(History(tab.replacewithed), row.replacements) << row.replacement;
    }
    // Only the last row patched the file.
    EXPECT_EQ(test::TempDir::Read(file), "axy");
}

TEST_F(TForm1Test, ALoneFileOpensAsAPatchOrAsTheFileToChange) {
    test::TempDir dir;
    const std::string patch = MakePatch(dir, dir.Write("old.bin", "The quick brown fox."));
    const std::string text = dir.Write("notes.txt", "just text, long enough to be no header at all");
    struct Row {
        std::string file;
        bool patch;
    };
    // Both formats, whichever is the default.
    test::RecordingHost host;
    CreatePatchOptions format1;
    format1.format = 1;
    const std::string old1 = dir.Write("old1.bin", "The quick brown fox.");
    const std::string patch1 = dir.File("one.patch");
    ASSERT_EQ(vfp::createpatchfile(host, old1, dir.File("new.bin"), patch1, format1), patch1);
    CreatePatchOptions format2;
    format2.format = 2;
    const std::string patch2 = dir.File("two.patch");
    ASSERT_EQ(vfp::createpatchfile(host, old1, dir.File("new.bin"), patch2, format2), patch2);
    std::filesystem::create_directories(dir.File("a"));
    std::filesystem::create_directories(dir.File("b"));
    dir.Write("b/added.txt", "x");
    const std::string folderpatch = dir.File("folder.patch");
    ASSERT_EQ(CreateFolderPatch(host, dir.File("a"), dir.File("b"), folderpatch).outcome,
              Outcome::Done);
    for (const Row& row : {Row{patch, true}, Row{patch1, true}, Row{patch2, true},
                           Row{folderpatch, true}, Row{text, false}, Row{dir.File("gone"), false},
                           Row{dir.Write("short", std::string("\x03VLT", 4)), false}}) {
        EXPECT_EQ(LooksLikePatchFile(row.file), row.patch) << row.file;
        // A file to patch from another job is no guess for this patch.
        AppSettings()->setValue("boxes/filetopatched", QStringList{"other.bin"});
        TForm1 form({"velfilepatcher", row.file});
        // A patch opened alone clears the file-to-patch box; any other file leaves the remembered
        // one in place.
        EXPECT_EQ(form.usepatchfile->filetopatched->text(), row.patch ? "" : "other.bin");
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_EQ(form.pagecontrol->currentWidget(),
                  row.patch ? static_cast<QWidget*>(form.usepatchfile) : form.findandreplace);
        EXPECT_EQ((row.patch ? form.usepatchfile->pfiled : form.findandreplace->fnameed)->text(),
                  Q(row.file));
        dialogs.shown.clear();
    }
}

// Qt takes its own options out of the command line before the window reads
// it; run in a process of its own, where the application is made with them.
[[noreturn]] void OpenWithQtOptions() {
    // Static, because QApplication keeps using argc and argv while it exists; it takes out the
    // options it recognises and lowers argc.
    static char a0[] = "velfilepatcher", a1[] = "-style", a2[] = "Fusion", a3[] = "-reverse";
    static char* argv[] = {a0, a1, a2, a3, nullptr};
    int argc = 4;
    QApplication app(argc, argv);
    // The arguments left after Qt removed its own; only the program name should remain.
    const std::vector<std::string> left(argv, argv + argc);
    int shown = 0;
    ScopedDialogHandler count{[&](const DialogRequest&) {
        ++shown;
        return false;
    }};
    TForm1 form(left);
    const bool ok = shown == 0 && form.findandreplace->replaceallcb->isChecked() &&
                    form.findandreplace->casesensitivecb->isChecked() && left.size() == 1 &&
                    QApplication::style()->name().toLower() == "fusion" &&
                    form.layoutDirection() == Qt::RightToLeft;
    // The exit status carries the result to the death test that runs this.
    std::exit(ok ? 0 : 1);
}

// A tree as its entries: files with their contents, folders, links with
// their targets.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(e.path(), root).string();
        // Links are recorded by their target without being followed, checked before is_directory,
        // which follows links.
        if (e.is_symlink()) tree[name] = "-> " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_directory()) tree[name] = "<folder>";
        else tree[name] = test::TempDir::Read(e.path().string());
    }
    return tree;
}

// An old and a new tree in dir: a file changed, one added, one removed, one
// moved into another folder, a link added.
void MakeTrees(const test::TempDir& dir) {
    // 200000 pseudo-random bytes; byte 1000 is changed for the new tree.
    std::string big(200000, '\0');
    std::uint32_t x = 7;
    for (char& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    for (const char* side : {"old", "new"})
        std::filesystem::create_directories(dir.File(std::string(side) + "/sub"));
    dir.Write("old/readme.txt", "version one");
    dir.Write("old/sub/data.bin", big);
    dir.Write("old/gone.txt", "removed in the new version");
    dir.Write("old/moved.txt", "the same words in another folder");
    dir.Write("new/readme.txt", "version two");
    big[1000] = 'x';
    dir.Write("new/sub/data.bin", big);
    dir.Write("new/added.txt", "new in version two");
    dir.Write("new/sub/moved.txt", "the same words in another folder");
    // A relative link, so it names readme.txt beside it in either tree.
    std::filesystem::create_symlink("readme.txt", dir.File("new/latest"));
}

TEST_F(TForm1Test, FolderPatchCreatedAndAppliedInTheWindowListsEachFile) {
    test::TempDir dir;
    MakeTrees(dir);
    const std::string olddir = dir.File("old"), newdir = dir.File("new");
    // A trailing '/' on the new folder: the patch still goes beside it.
    TForm1 form({"velfilepatcher", "-create", "-file", olddir, "-newfile", newdir + "/"});
    form.patchbtnClick();
    const std::string patch = dir.File("generatedpatchfile.patch");
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().title, "Patch file successfully generated and tested.");
    EXPECT_EQ(dialogs.shown.back().detail, "Patch file: " + Q(patch));
    EXPECT_EQ(form.createpatch->patchfileed->text(), Q(patch));
    const QString created = form.logmemo->toPlainText();
    for (const char* line : {"changed: readme.txt", "changed: sub/data.bin", "added: added.txt",
                             "removed: gone.txt", "renamed: sub/moved.txt (from moved.txt)",
                             "added link: latest"})
        EXPECT_TRUE(created.contains(line)) << line;

    dialogs.shown.clear();
    form.pagecontrol->setCurrentWidget(form.usepatchfile);
    form.usepatchfile->filetopatched->setText(Q(olddir));
    form.usepatchfile->pfiled->setText(Q(patch));
    form.patchbtnClick();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "The folder was patched: 7 entries changed.");
    EXPECT_EQ(dialogs.shown[0].detail, "The replaced and removed files are kept in:\r\r" +
                                           Q(olddir + "_patchbakup_0000"));
    // After the apply, the old tree matches the new one entry for entry, link targets included.
    EXPECT_EQ(Tree(olddir), Tree(newdir));
    const QString applied = form.logmemo->toPlainText();
    // The apply has a log of its own, with nothing left from creating the patch.
    EXPECT_FALSE(applied.contains("Reading the new folder"));  // a log of its own
    for (const char* line : {"changed: sub/data.bin", "removed: gone.txt", "added link: latest"})
        EXPECT_TRUE(applied.contains(line)) << line;

    // Again: the folder is the new version already, and says so.
    dialogs.shown.clear();
    // The same patch applied again finds the folder already at the new version.
    form.patchbtnClick();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].title.contains("already")) << dialogs.shown[0].title.toStdString();
    EXPECT_EQ(Tree(olddir), Tree(newdir));
}

TEST_F(TForm1Test, AFolderAndAFileAreRefusedNamingWhichIsWhich) {
    test::TempDir dir;
    MakeTrees(dir);
    const std::string folder = dir.File("old"), file = dir.File("new/readme.txt");
    struct Row {
        std::string orig, fresh;
        QString detail;
    };
    for (const Row& row : {Row{folder, file, "Original: " + Q(folder) + " is a folder.\rNew: " +
                                                 Q(file) + " is not a folder."},
                           Row{file, folder, "Original: " + Q(file) + " is not a folder.\rNew: " +
                                                 Q(folder) + " is a folder."}}) {
        dialogs.shown.clear();
        TForm1 form({"velfilepatcher", "-create", "-file", row.orig, "-newfile", row.fresh});
        form.patchbtnClick();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title,
                  "The original and the new must be two files or two folders.");
        EXPECT_EQ(dialogs.shown[0].detail, row.detail);
        // Refused before any patch is written, beside the inputs or inside the folder.
        EXPECT_FALSE(test::TempDir::Exists(dir.File("generatedpatchfile.patch")));
        EXPECT_FALSE(test::TempDir::Exists(dir.File("old/generatedpatchfile.patch")));
    }
}

// The Apply tab: a folder patch wants a folder, a folder a folder patch.
TEST_F(TForm1Test, AFolderAndAFilePatchAreRefusedNamingTheOneThatIsNot) {
    test::TempDir dir;
    MakeTrees(dir);
    const std::string folder = dir.File("old"), file = dir.File("old/readme.txt");
    test::RecordingHost host;
    const std::string folderpatch = dir.File("folder.patch"), filepatch = dir.File("file.patch");
    ASSERT_EQ(CreateFolderPatch(host, folder, dir.File("new"), folderpatch).outcome, Outcome::Done);
    ASSERT_EQ(vfp::createpatchfile(host, file, dir.File("new/readme.txt"), filepatch), filepatch);
    const auto before = Tree(folder);
    struct Row {
        std::string target, patch;
        const char* title;
        QString detail;
    };
    for (const Row& row :
         {Row{file, folderpatch, "A folder patch is applied to a folder.", Q(file) + " is not a folder."},
          Row{folder, filepatch, "The patch file is not a folder patch: it patches one file.",
              Q(filepatch)}}) {
        dialogs.shown.clear();
        TForm1 form({"velfilepatcher"});
        form.pagecontrol->setCurrentWidget(form.usepatchfile);
        form.usepatchfile->filetopatched->setText(Q(row.target));
        form.usepatchfile->pfiled->setText(Q(row.patch));
        form.patchbtnClick();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, row.title);
        EXPECT_EQ(dialogs.shown[0].detail, row.detail);
        // The folder is unchanged by either refusal.
        EXPECT_EQ(Tree(folder), before);
    }
}

TEST_F(TForm1Test, DroppedFolderFillsTheBox) {
    test::TempDir dir;
    TForm1 form({"velfilepatcher"});
    for (QLineEdit* box : {form.createpatch->origfileed, form.createpatch->newfileed,
                           form.usepatchfile->filetopatched}) {
        EXPECT_TRUE(Drop(box, {QUrl::fromLocalFile(Q(dir.path()))}));
        EXPECT_EQ(box->text(), Q(dir.path()));
    }
}

// Stop pressed at the first report of each phase of a folder apply: the
// folder is left as it was, with nothing of the run beside it.
struct StopInPhase : TForm1 {
    using TForm1::TForm1;
    std::string phase;
    std::vector<std::string> phases;
    void Progress(std::string_view p, std::int64_t done, std::int64_t total) override {
        TForm1::Progress(p, done, total);
        // Each phase name is recorded once, when the phase changes.
        if (phases.empty() || phases.back() != p) phases.emplace_back(p);
        // Presses Stop once, at the first report of the chosen phase; StopRequested keeps later
        // reports from pressing it again.
        if (p == phase && !StopRequested()) patchbtn->click();
    }
};

TEST_F(TForm1Test, StopInEveryPhaseOfAFolderApplyLeavesTheFolderAsItWas) {
    for (const char* phase : {"Checking files", "Writing new file", "Putting files in place"}) {
        SCOPED_TRACE(phase);
        test::TempDir dir;
        MakeTrees(dir);
        const std::string olddir = dir.File("old"), patch = dir.File("fix.patch");
        test::RecordingHost host;
        ASSERT_EQ(CreateFolderPatch(host, olddir, dir.File("new"), patch).outcome, Outcome::Done);
        const auto before = Tree(olddir);
        dialogs.shown.clear();
        StopInPhase form({"velfilepatcher"});
        form.phase = phase;
        form.pagecontrol->setCurrentWidget(form.usepatchfile);
        form.usepatchfile->filetopatched->setText(Q(olddir));
        form.usepatchfile->pfiled->setText(Q(patch));
        form.patchbtnClick();
        EXPECT_NE(std::find(form.phases.begin(), form.phases.end(), phase), form.phases.end());
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, "Stopped. Nothing was changed.");
        EXPECT_EQ(Tree(olddir), before);
        // No backup folder is left beside the folder.
        EXPECT_FALSE(test::TempDir::Exists(olddir + "_patchbakup_0000"));
        EXPECT_FALSE(form.progressbar->isVisible());
    }
}

TEST(WindowCommandLine, QtOptionsAreLeftToQt) {
    // The thread-safe style re-runs the test binary for the death test, so OpenWithQtOptions
    // starts in a process where no QApplication exists yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(OpenWithQtOptions(), ::testing::ExitedWithCode(0), "");
}


// Started where no window can open (a server, a terminal over ssh): one
// plain line that names the headless tool, and exit status 1, also when the
// display named cannot be reached.
TEST(WindowCommandLine, WithoutADisplayNamesVelpatchInOneLine) {
    // Once with no display variables at all, and once naming a display that cannot be reached.
    for (const char* env : {"", "DISPLAY=:97"}) {
        const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") +
                                    env + " '" VELFILEPATCHER_PATH "' 2>&1 >/dev/null";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_TRUE(p);
        std::string out;
        char buffer[256];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        const int status = pclose(p);
        ASSERT_TRUE(WIFEXITED(status)) << env;
        EXPECT_EQ(WEXITSTATUS(status), 1) << env;
        // Exactly one line of output, which must mention the missing display and the velpatch
        // tool.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_NE(out.find("no display"), std::string::npos) << out;
        EXPECT_NE(out.find("velpatch"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace vfp
