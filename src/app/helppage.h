// The program's own help page, shown by the "&Help" button.
#pragma once

#include <QString>

namespace vfp {

// One HTML page; its "Contents:" anchors become the help window's contents
// list, and the anchor "changelog" is the target of the link at the top.
QString ProgramHelpPage();

}  // namespace vfp
