/*
 * Gathers the built-in PNG renderings, from 16 to 256 pixels, into one icon.
 */
#include "appicon.h"

#include <QString>

namespace vfp {

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/packaging/icons/velfilepatcher-%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace vfp
