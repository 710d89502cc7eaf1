// The program's visual styles, chosen by name at start-up.
#pragma once

#include <QString>

class QStyle;

namespace vfp {

// The one style the program ships: a cool, light look of icy blues and
// greys over Qt's Fusion style.
inline const QString kIcebergClassico = QStringLiteral("Iceberg Classico");

// A new style for the name, or null for a name we do not know (or when its
// base style is missing from this Qt).
QStyle* CreateVisualStyle(const QString& name);

// Makes the named style the application's style and palette; false, with
// the look left as it was, when it cannot.
bool SelectVisualStyle(const QString& name);

}  // namespace vfp
