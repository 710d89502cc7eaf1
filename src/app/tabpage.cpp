/*
 * Shared parts of every tab page: its object name, which the saved settings use, the file-box test
 * and remembering each box before a run. Also converts between QString and std::string in the
 * local 8-bit encoding.
 */
#include "tabpage.h"

#include <QLineEdit>

#include "rememberedentries.h"

namespace vfp {

TTabPage::TTabPage(FormTab tab, const char* name, TabOperations& operations)
    : operations_(operations), tab_(tab) {
    setObjectName(QLatin1String(name));
}

bool TTabPage::IsFileBox(const QObject* box) const {
    for (const QLineEdit* e : FileBoxes())
        if (e == box) return true;
    return false;
}

void TTabPage::RememberInputs() {
    for (QLineEdit* box : Boxes()) Remember(box);
}

namespace tabtext {
QString Local(std::string_view s) {
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}
std::string Local(const QString& s) { return s.toLocal8Bit().toStdString(); }
// Browse filters as description and pattern pairs separated by '|'.
const QString kAllFiles = QStringLiteral("All files (*.*)|*.*");
const QString kPatchFiles = QStringLiteral("Patch files (*.patch)|*.patch|All files (*.*)|*.*");
}  // namespace tabtext

}  // namespace vfp
