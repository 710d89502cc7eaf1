/*
 * Turns a command line into the main window's field values and tab, and supplies the window's
 * help, version and button texts. processcommandline writes every switch through a TCLArgParser
 * with the default prefixes, then takes one of three exclusive branches: create, patch, or
 * find-and-replace. Missing values are reported through Host::ShowMessage. The routine returns
 * true only when a non-silent patch request is confirmed through Host::Verify. LoneFileArgument
 * and WindowInfoRequest look at args directly for the two one-argument forms.
 */
#include "commandline.h"

#include <filesystem>
#include <system_error>

#include "argparser.h"

namespace vfp {

bool processcommandline(const std::vector<std::string>& args, FormFields& form, Host& host) {
    // With nothing after the program, the form is left untouched and nothing is asked.
    if (args.size() <= 1) return false;

    TCLArgParser parser(args);

    // Every switch is written into its box whether present or not, so any
    // command line replaces the window's defaults.
    form.searchhexcb = parser.IsArg("searchhex");
    form.replacehexcb = parser.IsArg("replacehex");
    form.dontpatchcb = parser.IsArg("nopatch");
    form.replaceallcb = parser.IsArg("replaceall");
    form.casesensitivecb = parser.IsArg("casesensitive");
    form.format1cb = parser.IsArg("format1");
    form.silentmode = parser.IsArg("silent");
    // The warning box is always the inverse of -silent.
    form.warningcb = !form.silentmode;

    // A bare "-replacewith" asks for an empty replacement, so its presence
    // matters apart from its value.
    const bool hasreplacewith = parser.IsArg("replacewith");
    const bool createmode = parser.IsArg("create");
    const bool patchmode = parser.IsArg("patch");

    // The switches written above stay in the form even after this refusal.
    if (createmode && patchmode) {
        host.ShowMessage("Invalid command line arguments", "Cannot use both -create and -patch");
        return false;
    }

    if (createmode) {
        // Each box is empty when its tag is absent or stands last.
        form.origfileed = parser.GetArg("file");
        form.newfileed = parser.GetArg("newfile");
        form.patchfileed = parser.GetArg("patchfile");
        form.tab = FormTab::createpatch;
        // An empty patch file name is fine: creation picks a default one.
        if (form.newfileed.empty())
            host.ShowMessage("A name is required for the new (modified) file.",
                             "Use the parameter \"-newfile\" followed by the filename "
                             "(enclosed in quote marks if it contains spaces).");
        // Create mode always returns false, with or without the message, because there is nothing
        // to confirm.
        return false;
    }

    if (patchmode) {
        form.filetopatched = parser.GetArg("file");
        form.pfiled = parser.GetArg("patchfile");
        form.tab = FormTab::usepatchfile;
        // The tab has already moved to the patch page, so the user lands on the box that is
        // missing.
        if (form.pfiled.empty()) {
            host.ShowMessage("A name is required for the patch file.",
                             "Use the parameter \"-patchfile\" followed by the filename "
                             "(enclosed in quote marks if it contains spaces).");
            return false;
        }
        // "-silent" is what keeps the question away; the patch itself is
        // left to the window, which runs it only once it is shown.
        if (form.silentmode) return false;
        // A folder patch changes a whole folder; its old entries are kept
        // in a backup folder.
        std::error_code ec;
        // The error_code overload makes a missing or unreadable path give false rather than throw,
        // so the question then says "file".
        const bool folder = std::filesystem::is_directory(form.filetopatched, ec);
        return host.Verify(folder ? "Are you sure you want to modify the folder?"
                                  : "Are you sure you want to modify the file?",
                           "(a backup copy will be kept)");
    }

    form.fnameed = parser.GetArg("file");
    form.targettexted = parser.GetArg("search");
    form.replacewithed = parser.GetArg("replacewith");
    // Search is checked before replacewith, and the tab is set only once both pass; a failure here
    // leaves form.tab as it was.
    if (form.targettexted.empty()) {
        host.ShowMessage("Search text parameter is required.",
                         "Use the parameter \"-search\" followed by the text you want to "
                         "search for (enclosed in quote marks if it contains spaces).");
        return false;
    }
    // GetArg takes the next argument even if it is a tag, so "-replacewith -silent" gives the
    // replacement "-silent" and passes this check.
    if (form.replacewithed.empty() && !hasreplacewith) {
        host.ShowMessage("Replace text parameter is required",
                         "Use the parameter \"-replacewith\" followed by the text you want to "
                         "replace with (enclosed in quote marks if it contains spaces).\r\r"
                         "To replace with nothing, use the parameter \"-replacewith\" without "
                         "any following text.");
        return false;
    }
    form.tab = FormTab::findandreplace;
    // The tab is already set and the other boxes are filled, so the user only has to add the file.
    if (form.fnameed.empty()) {
        host.ShowMessage("File name parameter is required,",
                         "Use the parameter \"-file\" followed by the filename (enclosed in "
                         "quote marks if it contains spaces).");
    }
    return false;
}

namespace {
// Every tag the window reads, with or without a value.
constexpr const char* kWindowTags[] = {
    "file",    "search",        "replacewith", "newfile", "patchfile", "searchhex",
    "replacehex", "nopatch",    "replaceall",  "casesensitive", "silent", "create",
    "patch",   "format1"};
}  // namespace

std::string LoneFileArgument(const std::vector<std::string>& args) {
    // Only a command line of exactly one non-empty argument qualifies.
    if (args.size() != 2 || args[1].empty()) return {};
    // A lone tag ("-create") is a tag; "/home/me/fix.patch" is a name even
    // though "/" also starts tags, because no tag is called that.
    const TCLArgParser parser(args);
    // Matching uses the default prefixes "-" and "/", case-insensitively: "/FILE" is refused,
    // while "/home/x" is returned.
    for (const char* tag : kWindowTags)
        if (parser.IsArg(tag)) return {};
    return args[1];
}

InfoRequest WindowInfoRequest(const std::vector<std::string>& args) {
    if (args.size() < 2) return InfoRequest::none;
    // Only the first argument is examined and matched exactly, so "--HELP" or "-x --help" give
    // none.
    if (args[1] == "--help" || args[1] == "-h") return InfoRequest::help;
    if (args[1] == "--version" || args[1] == "-V") return InfoRequest::version;
    return InfoRequest::none;
}

std::string WindowVersionText() { return "velfilepatcher 1.32\n"; }

std::string WindowHelpText() {
    return "Usage: velfilepatcher [QT-OPTIONS] [OPTIONS]\n"
           "       velfilepatcher FILE\n"
           "       velfilepatcher --help | --version\n"
           "\n"
           "Opens the window of Veltor's File Patcher with its boxes filled from the\n"
           "command line; nothing is changed until the main button is pressed.\n"
           "A FILE alone opens the Apply tab with FILE as the patch file when it is a\n"
           "patch file, and the Find-and-replace tab with FILE otherwise.\n"
           "\n"
           "Options (also written with \"/\" for \"-\", in any case):\n"
           "  -file NAME           the file to change, or the original file with -create\n"
           "  -search TEXT         the text to find\n"
           "  -replacewith TEXT    the replacement (empty when nothing follows)\n"
           "  -searchhex           the search text is hexadecimal bytes (e.g. B64F)\n"
           "  -replacehex          the replacement is hexadecimal bytes\n"
           "  -nopatch             leave a file that already holds the replacement\n"
           "  -replaceall          replace every occurrence, not only the first\n"
           "  -casesensitive       match upper and lower case exactly\n"
           "  -silent              no warnings and no questions\n"
           "  -create              create a patch: -file ORIGINAL -newfile NEW\n"
           "  -newfile NAME        with -create: the new (modified) file\n"
           "  -patchfile NAME      the patch file (with -create, a default name in the\n"
           "                       original's folder when left out)\n"
           "  -format1             with -create: a compatible patch (format 1, larger)\n"
           "  -patch               apply a patch: -file FILE -patchfile PATCH\n"
           "  -h, --help           this help\n"
           "  -V, --version        print the version\n"
           "\n"
           "Qt's own options (-style, -platform, -geometry, -reverse, ...) work as in any\n"
           "Qt program. The headless tool velpatch does the same without a window.\n";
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
