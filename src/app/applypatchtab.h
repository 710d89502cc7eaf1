// Tab "Patch a file using a patch file": the file to patch and the patch.
#pragma once

#include "tabpage.h"

namespace vfp {

class TApplyPatchTab : public TTabPage {
    Q_OBJECT

public:
    TApplyPatchTab(TFormDesign& design, TabOperations& operations);

    QLineEdit* filetopatched = nullptr;
    QPushButton* filetopatchbrowsebtn = nullptr;
    QLineEdit* pfiled = nullptr;
    QPushButton* pfilebrowsebtn = nullptr;

    void Run() override;
    std::vector<QLineEdit*> Boxes() const override { return {filetopatched, pfiled}; }
    std::vector<QLineEdit*> FileBoxes() const override { return Boxes(); }
    QLineEdit* FirstBox() const override { return filetopatched; }
    void ToFields(FormFields& form) const override;
    void FromFields(const FormFields& form) override;

public slots:
    void filetopatchbrowsebtnClick();
    void pfilebrowsebtnClick();
};

}  // namespace vfp
