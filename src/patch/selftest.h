// The random self-test: a generated file, a randomly changed copy, and a
// patch between them created and tested end to end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vfp {

class Host;

struct SelfTestInputs {
    std::string workingfolder;      // must exist; "origfile" and "newfile" go here
    std::int64_t sizekb = 3000;     // size of the generated file in KiB
    std::int32_t changes = 50;      // random changes made to the copy
    std::int32_t maxlen = 500;      // changes are 0 to maxlen - 1 bytes long
    std::optional<std::uint64_t> seed;  // none: seeded from the clock
    int format = 2;                 // the patch format created (createpatch.h)
};

// Where a self-test left its files; empty names for what it did not make.
struct SelfTestResult {
    std::string folder;     // where the files are: a private folder when the
                            // working folder is shared (see below)
    std::string origname;
    std::string newname;
    std::string patchname;
};

// Writes "origfile" and "newfile" into the working folder and runs
// createpatchfile on them with no patch name (so the patch becomes
// "generatedpatchfile.patch" there). Every name is created afresh: a name
// that is taken moves the file on to the next counter ("origfile0001").
// When the working folder is one others may write to (the system's folder
// for temporary files), the test works in a private folder it makes there
// (velpatch-selftest-XXXXXX) and logs its name. A missing working folder
// ends the test quietly after the opening log lines. Files of a test that
// failed before its patch was written are removed again.
SelfTestResult randompatchtest(Host& host, const SelfTestInputs& in);

// Where the self-test works unless told otherwise: the system's folder for
// temporary files.
std::string DefaultSelfTestFolder();

}  // namespace vfp
