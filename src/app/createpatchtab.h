// Tab "Create a patch file": the original and the new file, the patch's
// name (empty for the default one) and its format.
#pragma once

#include "tabpage.h"

class QCheckBox;

namespace vfp {

class TCreatePatchTab : public TTabPage {
    Q_OBJECT

public:
    TCreatePatchTab(TFormDesign& design, TabOperations& operations);

    QLineEdit* origfileed = nullptr;
    QPushButton* browseorigbtn = nullptr;
    QLineEdit* newfileed = nullptr;
    QPushButton* browsenewbtn = nullptr;
    QLineEdit* patchfileed = nullptr;
    QPushButton* browsepatchbtn = nullptr;
    QCheckBox* format1cb = nullptr;

    // The options of the patch to create.
    CreatePatchOptions Options() const;

    void Run() override;
    std::vector<QLineEdit*> Boxes() const override;
    std::vector<QLineEdit*> FileBoxes() const override;
    std::vector<QLineEdit*> DropBoxes() const override { return {origfileed, newfileed}; }
    QLineEdit* FirstBox() const override { return origfileed; }
    void ToFields(FormFields& form) const override;
    void FromFields(const FormFields& form) override;
    void SettingsLoaded() override;
    // Whether the patch box holds a name the program put there (the last
    // patch written, or the one remembered from it) rather than the user.
    bool PatchNameFilledIn() const { return !filledname_.isEmpty(); }

public slots:
    void browseorigbtnClick();
    void browsenewbtnClick();
    void browsepatchbtnClick();

private:
    // A new pair of files is a new job: a patch name the program filled in
    // belongs to the last one, and would overwrite its patch.
    void pairChanged();
    void fillPatchName(const QString& name);
    QString filledname_;
};

// The name a patch with no typed name gets: the default one, or the first
// counter name that nothing holds; empty when the core should choose (or
// refuse), a typed name included.
std::string ResolvePatchName(const std::string& origfname, const std::string& typed);

}  // namespace vfp
