// Tab "Debug": the random self-test's inputs. The tab bar never offers it;
// the self-test stays reachable from code.
#pragma once

#include "tabpage.h"

class QSpinBox;

namespace vfp {

class TDebugTab : public TTabPage {
    Q_OBJECT

public:
    TDebugTab(TFormDesign& design, TabOperations& operations);

    QLineEdit* workingfoldered = nullptr;
    QSpinBox* sizespined = nullptr;
    QSpinBox* changesspined = nullptr;
    QSpinBox* lenspined = nullptr;

    // randompatchtest with the tab's inputs.
    void Run() override;
    std::vector<QLineEdit*> Boxes() const override { return {}; }
    void ToFields(FormFields&) const override {}
    void FromFields(const FormFields&) override {}
};

}  // namespace vfp
