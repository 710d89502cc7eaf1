#include "commandline.h"

#include "argparser.h"

namespace vfp {

bool processcommandline(const std::vector<std::string>& args, FormFields& form, Host& host) {
    if (args.size() <= 1) return false;

    TCLArgParser parser(args);

    // Every switch is written into its box whether present or not, so any
    // command line replaces the window's defaults.
    form.searchhexcb = parser.IsArg("searchhex");
    form.replacehexcb = parser.IsArg("replacehex");
    form.dontpatchcb = parser.IsArg("nopatch");
    form.replaceallcb = parser.IsArg("replaceall");
    form.casesensitivecb = parser.IsArg("casesensitive");
    form.silentmode = parser.IsArg("silent");
    form.warningcb = !form.silentmode;

    // A bare "-replacewith" asks for an empty replacement, so its presence
    // matters apart from its value.
    const bool hasreplacewith = parser.IsArg("replacewith");
    const bool createmode = parser.IsArg("create");
    const bool patchmode = parser.IsArg("patch");

    if (createmode && patchmode) {
        host.ShowMessage("Invalid command line arguments", "Cannot use both -create and -patch");
        return false;
    }

    if (createmode) {
        form.origfileed = parser.GetArg("file");
        form.newfileed = parser.GetArg("newfile");
        form.patchfileed = parser.GetArg("patchfile");
        form.tab = FormTab::createpatch;
        // An empty patch file name is fine: creation picks a default one.
        if (form.newfileed.empty())
            host.ShowMessage("A name is required for the new (modified) file.",
                             "Use the parameter \"-newfile\" followed by the filename "
                             "(enclosed in quote marks if it contains spaces).");
        return false;
    }

    if (patchmode) {
        form.filetopatched = parser.GetArg("file");
        form.pfiled = parser.GetArg("patchfile");
        form.tab = FormTab::usepatchfile;
        if (form.pfiled.empty()) {
            host.ShowMessage("A name is required for the patch file.",
                             "Use the parameter \"-patchfile\" followed by the filename "
                             "(enclosed in quote marks if it contains spaces).");
            return false;
        }
        // "-silent" is what keeps the question away; the patch itself is
        // left to the window, which runs it only once it is shown.
        if (form.silentmode) return false;
        return host.Verify("Are you sure you want to modify the file?",
                           "(a backup copy will be kept)");
    }

    form.fnameed = parser.GetArg("file");
    form.targettexted = parser.GetArg("search");
    form.replacewithed = parser.GetArg("replacewith");
    if (form.targettexted.empty()) {
        host.ShowMessage("Search text parameter is required.",
                         "Use the parameter \"-search\" followed by the text you want to "
                         "search for (enclosed in quote marks if it contains spaces).");
        return false;
    }
    if (form.replacewithed.empty() && !hasreplacewith) {
        host.ShowMessage("Replace text parameter is required",
                         "Use the parameter \"-replacewith\" followed by the text you want to "
                         "replace with (enclosed in quote marks if it contains spaces).\r\r"
                         "To replace with nothing, use the parameter \"-replacewith\" without "
                         "any following text.");
        return false;
    }
    form.tab = FormTab::findandreplace;
    if (form.fnameed.empty()) {
        host.ShowMessage("File name parameter is required,",
                         "Use the parameter \"-file\" followed by the filename (enclosed in "
                         "quote marks if it contains spaces).");
    }
    return false;
}

ButtonText PatchButtonText(FormTab tab) {
    switch (tab) {
        case FormTab::findandreplace:
            return {"Find and Replace", "Find and replace in file"};
        case FormTab::createpatch:
            return {"Create and test patch file", "Create a patch file, and test that it works"};
        case FormTab::usepatchfile:
            return {"Patch", "Patch a file"};
        case FormTab::debug:
            return {"Test patch", "Test patch"};
    }
    // Not a tab of the window: the button's design-time text.
    return {"Patch", "Patch/Alter the file"};
}

}  // namespace vfp
