// Tab "Find and Replace in a file": a file, a search string and its
// replacement (text or hexadecimal bytes) and the options of the replace.
#pragma once

#include "tabpage.h"

class QCheckBox;

namespace vfp {

class TFindReplaceTab : public TTabPage {
    Q_OBJECT

public:
    TFindReplaceTab(TFormDesign& design, TabOperations& operations);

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

    void Run() override;
    // Not a hexadecimal string the operation refused.
    void RememberInputs() override;
    std::vector<QLineEdit*> Boxes() const override;
    std::vector<QLineEdit*> FileBoxes() const override { return {fnameed}; }
    QLineEdit* FirstBox() const override { return fnameed; }
    void ToFields(FormFields& form) const override;
    void FromFields(const FormFields& form) override;

public slots:
    void browsebtnClick();
};

}  // namespace vfp
