// Creating a patch file from an original and a new file.
#pragma once

#include <string>

namespace vfp {

class File;
class Host;

// Writes a patch that turns origfname into newfname and proves it at once
// by applying it to origfname in test-only mode. patchfname may be empty or
// blank: the patch is then "generatedpatchfile.patch" in the original's
// folder. Every outcome is reported through host.
//
// Memory: both files whole (the difference engine compares them in memory)
// plus the engine's own structures; files above 2,147,483,647 bytes are
// refused.
struct CreatePatchOptions {
    // The difference engine without its cost bound: the plain algorithm's
    // list on any input, at any cost in time (see src/diff/diff.cpp).
    bool exact = false;
    // Changes close together written as one replace run (plus an insert or
    // delete), wherever that makes the patch smaller (see records.h).
    bool compact = false;
};

void createpatchfile(Host& host, const std::string& origfname, const std::string& newfname,
                     const std::string& patchfname, const CreatePatchOptions& options = {});

// The patch file createpatchfile writes for the name as typed: the name
// trimmed of blanks and control characters, or, when nothing is left,
// "generatedpatchfile.patch" in the original's folder.
std::string PatchFileName(const std::string& origfname, const std::string& typed);

// Stores the patch's own digest in the header of the complete patch file f
// (open for reading and writing) and leaves the position at the end. Any
// failure ends it silently: the patch then has no digest recorded.
void makefinalsettings(Host& host, File& f);

}  // namespace vfp
