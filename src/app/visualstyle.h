// The program's visual styles, chosen by name at start-up.
#pragma once

#include <QString>

#include <string>
#include <vector>

class QPalette;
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

// Fusion, as the program draws it: its one-pixel frames (around the event
// log, the help page, the tab pane) are drawn whole at every scale, also
// at 1.5, where Fusion's own lines fall between device pixels and vanish.
// Takes the base style; null when Fusion is missing from this Qt.
QStyle* CreateCrispFusion();

// Whether the command line or the environment names a style for Qt
// ("-style NAME", "-style=NAME", QT_STYLE_OVERRIDE).
bool StyleAskedFor(const std::vector<std::string>& args);

// Whether the program's own style should replace the look Qt chose: only
// when nobody asked for a style, the desktop's palette is not a dark one,
// and the style is Qt's own fallback (a desktop with a style of its own
// keeps it).
bool UseOwnVisualStyle(bool styleasked, const QString& stylename, const QPalette& palette);

}  // namespace vfp
