#include "fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace vfp {

void UseCalibriFont(QFont& font) {
    const QString calibri = QStringLiteral("Calibri");
    if (font.family().compare(calibri, Qt::CaseInsensitive) == 0) return;
    if (!QFontDatabase::families().contains(calibri, Qt::CaseInsensitive)) return;
    // Calibri looks small beside the usual interface fonts at the same size.
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() + 2);
    font.setFamily(calibri);
}

}  // namespace vfp
