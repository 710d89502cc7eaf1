// Font standardising shared by windows that show running text.
#pragma once

#include <QFont>

namespace vfp {

// Switches a font to Calibri, two points larger, when Calibri is installed
// and the font is not Calibri already; otherwise leaves it alone, so a
// second call changes nothing.
void UseCalibriFont(QFont& font);

}  // namespace vfp
