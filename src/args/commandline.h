// Reading the command line into the main window's boxes.
//
// The routine fills the same boxes and check boxes a user fills and picks
// the tab of the requested operation; it never starts an operation. It has
// no Qt dependency: the window copies FormFields into its controls.
#pragma once

#include <string>
#include <vector>

#include "host.h"

namespace vfp {

enum class FormTab { findandreplace, createpatch, usepatchfile, debug };

// The window's boxes, check boxes and tab, as a user would fill them. The
// initial values are the window's design-time defaults.
struct FormFields {
    std::string fnameed{}, targettexted{}, replacewithed{}, origfileed{}, newfileed{},
        patchfileed{}, filetopatched{}, pfiled{};
    bool searchhexcb = false, replacehexcb = false, dontpatchcb = false;
    bool replaceallcb = true, casesensitivecb = true, warningcb = true;
    bool format1cb = false;
    FormTab tab = FormTab::findandreplace;
    bool silentmode = false;

    friend bool operator==(const FormFields&, const FormFields&) = default;
};

// Fills form from the command line (args[0] = program). A missing required
// argument is reported with host.ShowMessage and ends the routine; what was
// filled before stays. In patch mode without "-silent" the user is asked
// whether to modify the file; the result is true only for a Yes there,
// meaning the window should run the patch once it is shown.
bool processcommandline(const std::vector<std::string>& args, FormFields& form, Host& host);

// The one argument of a command line that is a single name and no tag of
// the window ("velfilepatcher FILE", as a file manager opens a file), or
// empty for any other command line.
std::string LoneFileArgument(const std::vector<std::string>& args);

// What "--help" and "--version" (the first argument) ask for: printed and
// the program ends, before any window or display is needed.
enum class InfoRequest { none, help, version };
InfoRequest WindowInfoRequest(const std::vector<std::string>& args);
std::string WindowHelpText();
std::string WindowVersionText();

// The main button's caption and hint for a tab.
struct ButtonText {
    const char* caption;
    const char* hint;
};
ButtonText PatchButtonText(FormTab tab);

}  // namespace vfp
