// The program's icon, built into it: the window's icon wherever the
// desktop's icon theme does not have the installed one.
#pragma once

#include <QIcon>

namespace vfp {

// Every rendered size of the icon, 16 to 256 pixels.
QIcon ApplicationIcon();

}  // namespace vfp
