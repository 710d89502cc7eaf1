/*
 * Tests how command-line arguments fill the window's form. processcommandline takes an argument
 * vector whose first element is the program name. It writes every field into a FormFields, shows
 * messages or asks questions through a recording host, and returns whether a patch run should
 * start at once. The table-driven suite checks four things for each argument list: the whole
 * resulting form, the patch button caption chosen from the form's tab, the exact ordered list of
 * messages, and the return value. The remaining tests cover inputs that must leave the form
 * untouched, picking out a lone file name, help and version requests, and the -format1 switch.
 */
#include "commandline.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "recording_host.h"

namespace vfp {

// Lives in vfp beside FormFields so googletest finds it by argument-dependent lookup when
// EXPECT_EQ on two forms fails. It then prints every field instead of raw bytes, with the tab cast
// to int so it prints as a number.
void PrintTo(const FormFields& f, std::ostream* os) {
    *os << "{fnameed=[" << f.fnameed << "] targettexted=[" << f.targettexted
        << "] replacewithed=[" << f.replacewithed << "] origfileed=[" << f.origfileed
        << "] newfileed=[" << f.newfileed << "] patchfileed=[" << f.patchfileed
        << "] filetopatched=[" << f.filetopatched << "] pfiled=[" << f.pfiled
        << "] searchhex=" << f.searchhexcb << " replacehex=" << f.replacehexcb
        << " dontpatch=" << f.dontpatchcb << " replaceall=" << f.replaceallcb
        << " casesensitive=" << f.casesensitivecb << " warning=" << f.warningcb
        << " format1=" << f.format1cb << " tab=" << static_cast<int>(f.tab)
        << " silent=" << f.silentmode << "}";
}

namespace {

using Msg = std::tuple<std::string, std::string, std::string>;  // kind, title, detail

// Each constant is the (kind, title, detail) the host is expected to record, compared verbatim, so
// any change to the wording shown to users must be made here too.
const Msg kBothModes{"message", "Invalid command line arguments",
                     "Cannot use both -create and -patch"};
const Msg kNeedNewFile{"message", "A name is required for the new (modified) file.",
                       "Use the parameter \"-newfile\" followed by the filename (enclosed in "
                       "quote marks if it contains spaces)."};
const Msg kNeedPatchFile{"message", "A name is required for the patch file.",
                         "Use the parameter \"-patchfile\" followed by the filename (enclosed "
                         "in quote marks if it contains spaces)."};
const Msg kNeedSearch{"message", "Search text parameter is required.",
                      "Use the parameter \"-search\" followed by the text you want to search "
                      "for (enclosed in quote marks if it contains spaces)."};
const Msg kNeedReplace{"message", "Replace text parameter is required",
                       "Use the parameter \"-replacewith\" followed by the text you want to "
                       "replace with (enclosed in quote marks if it contains spaces).\r\rTo "
                       "replace with nothing, use the parameter \"-replacewith\" without any "
                       "following text."};
const Msg kNeedFile{"message", "File name parameter is required,",
                    "Use the parameter \"-file\" followed by the filename (enclosed in quote "
                    "marks if it contains spaces)."};
// The only "verify" kind: a question that takes its reply from the host's answers.
// PatchAnsweredYes shows a true reply returning true, and PatchAnsweredNo shows a false reply
// returning false.
const Msg kAskPatch{"verify", "Are you sure you want to modify the file?",
                    "(a backup copy will be kept)"};

// One row of the table: the input, the host's replies and everything expected afterwards.
struct CommandLineCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // The program name is added by the test before the call.
    std::vector<std::string> args;  // after the program
    // Replies handed to the host for any question it is asked; rows that never reach the question
    // may still list one, which then goes unused.
    std::deque<bool> answers;
    // Built with designated initializers, so every field not named must equal its FormFields
    // default after the call.
    FormFields form;  // expected
    // Compared with PatchButtonText of the resulting tab: "Find and Replace" for the default tab,
    // others for createpatch and usepatchfile.
    const char* caption;
    std::vector<Msg> messages;
    bool runpatch;
};

// Prints just the row's name, so a failure names the case rather than dumping its vectors.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

// Any command line writes every switch into its box, so the boxes that
// default to checked come out unchecked unless their switch is given.
constexpr bool kOff = false;

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

// Runs one row: fresh host with the row's replies, call with the program name prefixed, then
// checks form, caption, messages, return value and that nothing was logged.
TEST_P(CommandLineTest, FillsTheWindow) {
    const CommandLineCase& c = GetParam();
    test::RecordingHost host;
    host.answers = c.answers;
    std::vector<std::string> args = c.args;
    // processcommandline treats args[0] as the program name; NoArgumentsLeaveTheWindowAlone shows
    // that a list holding only it counts as no command line.
    args.insert(args.begin(), "velfilepatcher");

    FormFields form;
    bool runpatch = processcommandline(args, form, host);

    EXPECT_EQ(form, c.form);
    // The caption depends only on the tab the call chose, so this also checks which mode the
    // arguments selected.
    EXPECT_STREQ(PatchButtonText(form.tab).caption, c.caption);
    std::vector<Msg> shown;
    // Copies the recorded messages into tuples so the whole list, its order and its count compare
    // in one step.
    for (const auto& m : host.messages) shown.emplace_back(m.kind, m.title, m.detail);
    EXPECT_EQ(shown, c.messages);
    EXPECT_EQ(runpatch, c.runpatch);
    // Reading a command line may only show messages or ask; it writes no log lines.
    EXPECT_TRUE(host.lines.empty());
}

// Rows fix these rules. Switches match with "-" or "/" in any case; "--file" and "-silent=yes"
// match nothing and are skipped. A value is taken as it stands, even " one " or "-x". A bare
// trailing -replacewith means empty text. In create mode -search is ignored, and switch order does
// not matter. Only one missing-value message is shown: for the single empty argument, search is
// reported although file and replace are also absent. With both -create and -patch, only the
// switches reach the form. Silent patching asks nothing and returns false.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, CommandLineTest,
    testing::Values(
        CommandLineCase{"FindAndReplace",
                        {"-file", "a.txt", "-search", "one", "-replacewith", "two"},
                        {},
                        {.fnameed = "a.txt", .targettexted = "one", .replacewithed = "two",
                         .replaceallcb = kOff, .casesensitivecb = kOff},
                        "Find and Replace", {}, false},
        CommandLineCase{"SwitchesOn",
                        {"-file", "a.txt", "-search", "one", "-replacewith", "two", "-replaceall",
                         "-casesensitive", "-silent", "-searchhex", "-replacehex", "-nopatch"},
                        {},
                        {.fnameed = "a.txt", .targettexted = "one", .replacewithed = "two",
                         .searchhexcb = true, .replacehexcb = true, .dontpatchcb = true,
                         .replaceallcb = true, .casesensitivecb = true, .warningcb = false,
                         .silentmode = true},
                        "Find and Replace", {}, false},
        CommandLineCase{"BareReplaceWithMeansEmpty",
                        {"-file", "a.txt", "-search", "one", "-replacewith"},
                        {},
                        {.fnameed = "a.txt", .targettexted = "one", .replaceallcb = kOff,
                         .casesensitivecb = kOff},
                        "Find and Replace", {}, false},
        CommandLineCase{"ValuesKeptUnchanged",
                        {"-file", "a b.txt", "-search", " one ", "-replacewith", "-x"},
                        {},
                        {.fnameed = "a b.txt", .targettexted = " one ", .replacewithed = "-x",
                         .replaceallcb = kOff, .casesensitivecb = kOff},
                        "Find and Replace", {}, false},
        CommandLineCase{"NoReplaceWith",
                        {"-file", "a.txt", "-search", "one"},
                        {},
                        {.fnameed = "a.txt", .targettexted = "one", .replaceallcb = kOff,
                         .casesensitivecb = kOff},
                        "Find and Replace", {kNeedReplace}, false},
        CommandLineCase{"NoFile",
                        {"-search", "one", "-replacewith", "two", "-silent"},
                        {},
                        {.targettexted = "one", .replacewithed = "two", .replaceallcb = kOff,
                         .casesensitivecb = kOff, .warningcb = false, .silentmode = true},
                        "Find and Replace", {kNeedFile}, false},
        CommandLineCase{"NoSearch",
                        {"-file", "a.txt", "-replacewith", "two", "-replaceall"},
                        {},
                        {.fnameed = "a.txt", .replacewithed = "two", .replaceallcb = true,
                         .casesensitivecb = kOff},
                        "Find and Replace", {kNeedSearch}, false},
        CommandLineCase{"OneEmptyArgument",
                        {""},
                        {},
                        {.replaceallcb = kOff, .casesensitivecb = kOff},
                        "Find and Replace", {kNeedSearch}, false},
        CommandLineCase{"CreateAndPatch",
                        {"-create", "-patch", "-file", "x", "-newfile", "y", "-patchfile", "z",
                         "-searchhex"},
                        {true},
                        {.searchhexcb = true, .replaceallcb = kOff, .casesensitivecb = kOff},
                        "Find and Replace", {kBothModes}, false},
        CommandLineCase{"Create",
                        {"-create", "-file", "old.dll", "-newfile", "new.dll"},
                        {},
                        {.origfileed = "old.dll", .newfileed = "new.dll", .replaceallcb = kOff,
                         .casesensitivecb = kOff, .tab = FormTab::createpatch},
                        "Create and test patch file", {}, false},
        CommandLineCase{"CreateWithPatchFile",
                        {"-newfile", "new.dll", "-patchfile", "p.patch", "-create", "-search",
                         "s"},
                        {},
                        {.newfileed = "new.dll", .patchfileed = "p.patch", .replaceallcb = kOff,
                         .casesensitivecb = kOff, .tab = FormTab::createpatch},
                        "Create and test patch file", {}, false},
        CommandLineCase{"CreateWithoutNewFile",
                        {"-create", "-file", "old.dll", "-patchfile", "p.patch"},
                        {},
                        {.origfileed = "old.dll", .patchfileed = "p.patch", .replaceallcb = kOff,
                         .casesensitivecb = kOff, .tab = FormTab::createpatch},
                        "Create and test patch file", {kNeedNewFile}, false},
        CommandLineCase{"PatchWithoutPatchFile",
                        {"-patch", "-file", "old.dll"},
                        {true},
                        {.filetopatched = "old.dll", .replaceallcb = kOff,
                         .casesensitivecb = kOff, .tab = FormTab::usepatchfile},
                        "Patch", {kNeedPatchFile}, false},
        CommandLineCase{"PatchAnsweredYes",
                        {"-patch", "-file", "old.dll", "-patchfile", "p.patch"},
                        {true},
                        {.filetopatched = "old.dll", .pfiled = "p.patch", .replaceallcb = kOff,
                         .casesensitivecb = kOff, .tab = FormTab::usepatchfile},
                        "Patch", {kAskPatch}, true},
        CommandLineCase{"PatchAFolderAsksAboutTheFolder",
                        {"-patch", "-file", ".", "-patchfile", "p.patch"},
                        {true},
                        {.filetopatched = ".", .pfiled = "p.patch", .replaceallcb = kOff,
                         .casesensitivecb = kOff, .tab = FormTab::usepatchfile},
                        "Patch",
                        {{"verify", "Are you sure you want to modify the folder?", "(a backup copy will be kept)"}},
                        true},
        CommandLineCase{"PatchAnsweredNo",
                        {"-patch", "-file", "old.dll", "-patchfile", "p.patch"},
                        {false},
                        {.filetopatched = "old.dll", .pfiled = "p.patch", .replaceallcb = kOff,
                         .casesensitivecb = kOff, .tab = FormTab::usepatchfile},
                        "Patch", {kAskPatch}, false},
        CommandLineCase{"PatchSilent",
                        {"-patch", "-patchfile", "p.patch", "-silent"},
                        {true},
                        {.pfiled = "p.patch", .replaceallcb = kOff, .casesensitivecb = kOff,
                         .warningcb = false, .tab = FormTab::usepatchfile, .silentmode = true},
                        "Patch", {}, false},
        CommandLineCase{"SlashUpperCase",
                        {"/FILE", "a.txt", "/SEARCH", "x", "/REPLACEWITH", "y", "/Replaceall"},
                        {},
                        {.fnameed = "a.txt", .targettexted = "x", .replacewithed = "y",
                         .replaceallcb = true, .casesensitivecb = kOff},
                        "Find and Replace", {}, false},
        CommandLineCase{"UnknownIgnored",
                        {"stray", "-bogus", "--file", "b.txt", "-file", "a.txt", "-search", "x",
                         "-replacewith", "y", "-silent=yes"},
                        {},
                        {.fnameed = "a.txt", .targettexted = "x", .replacewithed = "y",
                         .replaceallcb = kOff, .casesensitivecb = kOff},
                        "Find and Replace", {}, false}),
    [](const testing::TestParamInfo<CommandLineCase>& info) {
        // The row name becomes the test name, e.g.
        // CommandLineTest.FillsTheWindow/PatchAnsweredYes.
        return std::string(info.param.name);
    });

// Both an empty vector and one holding only the program name must return false, show nothing and
// leave every field as it was.
TEST(CommandLine, NoArgumentsLeaveTheWindowAlone) {
    // Holds values away from the defaults (typed name, hex box ticked, replace-all cleared, create
    // tab), so any write by the call would show in the comparison.
    FormFields filled{.fnameed = "typed", .searchhexcb = true, .replaceallcb = false,
                      .tab = FormTab::createpatch};
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"prog"}}) {
        test::RecordingHost host;
        // A ready "yes" reply, so a wrongly started patch run would not be held back by a missing
        // answer.
        host.answers = {true};
        FormFields form = filled;
        EXPECT_FALSE(processcommandline(args, form, host));
        EXPECT_EQ(form, filled);
        EXPECT_TRUE(host.messages.empty());
    }
}

// LoneFileArgument returns args[1] only when exactly one argument follows the program name and it
// is not a tag the window reads. So "/home/me/fix.patch" is a file while "/SILENT" and "-Format1"
// are tags. An empty argument, two arguments, or a tag with its value all give "".
TEST(WindowCommandLineTest, ALoneNameIsAFileAndALoneTagIsATag) {
    struct Row {
        std::vector<std::string> args;
        std::string file;
    };
    for (const Row& row : {Row{{"p", "fix.patch"}, "fix.patch"},
                           Row{{"p", "/home/me/fix.patch"}, "/home/me/fix.patch"},
                           Row{{"p", "-create"}, ""}, Row{{"p", "/SILENT"}, ""},
                           Row{{"p", "-Format1"}, ""}, Row{{"p"}, ""}, Row{{"p", ""}, ""},
                           Row{{"p", "a", "b"}, ""}, Row{{"p", "-file", "a"}, ""}})
        EXPECT_EQ(LoneFileArgument(row.args), row.file) << ::testing::PrintToString(row.args);
}

// Help and version are recognised only in args[1]; "--help" after "-search" gives none, so a value
// can never be mistaken for a request.
TEST(WindowCommandLineTest, HelpAndVersionOnlyAsTheFirstArgument) {
    struct Row {
        std::vector<std::string> args;
        InfoRequest request;
    };
    // Both long and short forms are accepted: --help or -h, --version or -V.
    for (const Row& row : {Row{{"p", "--help"}, InfoRequest::help}, Row{{"p", "-h"}, InfoRequest::help},
                           Row{{"p", "--version"}, InfoRequest::version},
                           Row{{"p", "-V"}, InfoRequest::version}, Row{{"p"}, InfoRequest::none},
                           Row{{"p", "-search", "--help"}, InfoRequest::none}})
        EXPECT_EQ(WindowInfoRequest(row.args), row.request) << ::testing::PrintToString(row.args);
    // Every tag the window reads is in its help.
    for (const char* tag : {"-file", "-search", "-replacewith", "-newfile", "-patchfile",
                            "-searchhex", "-replacehex", "-nopatch", "-replaceall",
                            "-casesensitive", "-silent", "-create", "-patch", "-format1"})
        EXPECT_NE(WindowHelpText().find(std::string("  ") + tag + " "), std::string::npos) << tag;
}

// -format1 must tick format1cb both with -create and in find-and-replace mode, and in "/FORMAT1"
// form too. One host is shared by every call, and its messages are not checked.
TEST(WindowCommandLineTest, Format1SwitchTicksTheCompatibleBoxInAnyMode) {
    test::RecordingHost host;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"p", "-create", "-format1", "-file", "a", "-newfile", "b"},
          std::vector<std::string>{"p", "/FORMAT1", "-file", "a", "-search", "x", "-replacewith", "y"}}) {
        FormFields form;
        processcommandline(args, form, host);
        EXPECT_TRUE(form.format1cb);
        FormFields without;
        std::vector<std::string> plain = args;
        // Removes just the format switch, at index 2 after "-create" and at index 1 otherwise. The
        // other arguments stay the same, so a cleared box proves the switch alone ticked it.
        plain.erase(plain.begin() + (args[1] == "-create" ? 2 : 1));
        processcommandline(plain, without, host);
        EXPECT_FALSE(without.format1cb);
    }
}

}  // namespace
}  // namespace vfp
