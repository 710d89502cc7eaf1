// The tabs of the main window. Each tab is a page of its own (its boxes,
// check boxes and Browse buttons, what its main button runs, which boxes a
// drop fills) and reaches the rest of the program through one small
// interface, TabOperations, that the window implements: the operations run
// with the window as their host, its messages and its file dialog.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "commandline.h"
#include "createpatch.h"
#include "host.h"
#include "selftest.h"

class QLineEdit;
class QPushButton;

namespace vfp {

class TFormDesign;

class TabOperations {
public:
    virtual ~TabOperations() = default;

    // The operations. Each reports through the window (log, questions,
    // progress, Stop) and returns its outcome; see the core's functions of
    // the same names.
    virtual std::string findandreplaceinfile(const std::string& search,
                                             const std::string& replacement,
                                             const std::string& filename, std::int32_t& count,
                                             bool replaceall, bool dontpatch, bool casesensitive,
                                             bool searchhex, bool replacehex, bool warning) = 0;
    // Creates and tests a patch; an empty name is the default one, which
    // the window resolves so that it can name it. Returns the patch written.
    virtual std::string CreateAndTestPatch(const std::string& origfname,
                                           const std::string& newfname,
                                           const std::string& patchfname,
                                           const CreatePatchOptions& options) = 0;
    virtual bool applypatchfile(const std::string& targetfname, const std::string& patchfname,
                                std::string& backupfname, std::string& producedfname,
                                bool testonly) = 0;
    // Folders: a folder patch between two folders (an empty name is the
    // default one beside the new folder), and a folder patch applied to a
    // folder. Both show their outcome, naming the file concerned; the
    // create returns the patch written, the apply whether the folder is
    // now the new version.
    virtual std::string CreateAndTestFolderPatch(const std::string& olddir,
                                                 const std::string& newdir,
                                                 const std::string& patchfname) = 0;
    virtual bool applyfolderpatch(const std::string& dir, const std::string& patchfname) = 0;
    virtual SelfTestResult RunSelfTest(const SelfTestInputs& in) = 0;
    // What the last apply or replace had to say beyond success.
    virtual const std::string& LastNote() const = 0;

    // The host the operations report to (the event log among others).
    virtual Host& OperationHost() = 0;
    // An outcome for the user, with the progress bar and busy pointer out of
    // the way.
    virtual void Outcome(const QString& title, const QString& detail = QString()) = 0;
    // Lets the user choose a file for box (the dialog of button); a folder
    // too where folders is set.
    virtual void Browse(QPushButton* button, QLineEdit* box, const QString& title,
                        const QString& filter, bool folders = false) = 0;
};

// What the window asks of every tab.
class TTabPage : public QWidget {
    Q_OBJECT

public:
    TTabPage(FormTab tab, const char* name, TabOperations& operations);

    FormTab Tab() const { return tab_; }
    // Runs the tab's operation with what its boxes hold (the main button).
    virtual void Run() = 0;
    // Every text box of the tab, in the order the user fills them.
    virtual std::vector<QLineEdit*> Boxes() const = 0;
    // The boxes that hold a file name (a file dropped on one goes there).
    virtual std::vector<QLineEdit*> FileBoxes() const { return {}; }
    bool IsFileBox(const QObject* box) const;
    // The boxes files dropped on the window fill, in order.
    virtual std::vector<QLineEdit*> DropBoxes() const { return FileBoxes(); }
    // Remembers the boxes the operation is about to run with.
    virtual void RememberInputs();
    // The window has put the remembered entries into the boxes.
    virtual void SettingsLoaded() {}
    // The box that has the focus when the window opens on this tab.
    virtual QLineEdit* FirstBox() const { return nullptr; }
    // The tab's part of the command line's reading: its boxes and check
    // boxes out to the fields and back.
    virtual void ToFields(FormFields& form) const = 0;
    virtual void FromFields(const FormFields& form) = 0;

protected:
    TabOperations& operations_;

private:
    FormTab tab_;
};

namespace tabtext {
QString Local(std::string_view s);
std::string Local(const QString& s);
extern const QString kAllFiles;
extern const QString kPatchFiles;
}  // namespace tabtext

}  // namespace vfp
