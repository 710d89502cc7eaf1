// Creating a patch file from an original and a new file.
#pragma once

#include <string>

namespace vfp {

class File;
class Host;

// Writes a patch that turns origfname into newfname and proves it at once
// by applying it to origfname in test-only mode. patchfname may be empty or
// blank: the patch is then "generatedpatchfile.patch" in the original's
// folder, or the first free "generatedpatchfile0001.patch" and on when that
// name is taken. Every outcome is reported through host.
//
// The patch is written under a temporary name beside it and takes its name
// only once complete and on the disk; until then an existing patch of that
// name stays as it was. Returns the name the patch was written under (also
// when its test then failed), or "" when no patch was written.
//
// Memory: both files whole (the difference engine compares them in memory)
// plus the engine's own structures (format 2: a suffix array of four bytes
// per byte of the original, then the streams); files above 2,147,483,647
// bytes are refused.
struct CreatePatchOptions {
    // The difference engine without its cost bound: the plain algorithm's
    // list on any input, at any cost in time (see src/diff/diff.cpp).
    bool exact = false;
    // Changes close together written as one replace run (plus an insert or
    // delete), wherever that makes the patch smaller (see records.h).
    bool compact = false;
    // 2: copies from anywhere in the original plus byte-wise differences,
    // compressed (format2.h); the smaller patch, read by this version on.
    // 1: the records above, read by every version; exact and compact apply
    // to it only.
    int format = 2;
};

// Returns the name of the patch file written (a counter name when the
// default one is taken), or empty when none was.
std::string createpatchfile(Host& host, const std::string& origfname,
                            const std::string& newfname, const std::string& patchfname,
                            const CreatePatchOptions& options = {});

// The patch file name for the name as typed: the name trimmed of blanks
// and control characters, or, when nothing is left,
// "generatedpatchfile.patch" in the original's folder (createpatchfile
// moves on to a free counter name when that one is taken).
std::string PatchFileName(const std::string& origfname, const std::string& typed);

// Stores the patch's own digest in the header of the complete patch file f
// (open for reading and writing) and leaves the position at the end. Any
// failure ends it silently: the patch then has no digest recorded.
void makefinalsettings(Host& host, File& f);

}  // namespace vfp
