// Applying a patch file to the file it was made for.
#pragma once

#include <functional>
#include <string>

#include "outcome.h"

namespace vfp {

class Host;

// Rebuilds the new file beside targetfname as "generatedfile0000.tmp" (or
// the first free counter: the name is created exclusively, never through a
// link), verifies it by size and digest and, unless testonly, keeps the
// original under a numbered "_patchbakup" name and gives the output its
// name. Nothing is written before the file to be patched has been opened,
// locked against other runs and its size checked; testonly only reads it.
//
// Returns true once the output's digest has been verified and, unless
// testonly, the file holds it or is untouched. On return:
//   failure                              backupfname ""      producedfname ""
//   testonly (output deleted)            ""                  ""
//   both renames done (true)             the backup name     targetfname
//   original could not be renamed (true) ""                  the output's name
//   output could not take the name:
//     false, the original put back       ""                  the output's name
//     false, the original stays backed up the backup name    the output's name
//
// Memory stays bounded (a few MiB) whatever the sizes of the files and
// whatever run lengths the patch claims. Nothing is written before
// targetfname's size and digest have been verified and the folder has room
// for the size the patch states; a test, which writes nothing, rebuilds
// while the digest of targetfname runs on a second thread. host is called
// only from the calling thread, and a stop acts within a block of any step.
bool applypatchfile(Host& host, const std::string& targetfname, const std::string& patchfname,
                    std::string& backupfname, std::string& producedfname, bool testonly);
// The same, with the digest of the file to be patched (step "Checking hash
// signature") delivered by targetdigest: a digest read from targetfname on
// disk, which a caller may have started ahead on a second thread.
bool applypatchfile(Host& host, const std::string& targetfname, const std::string& patchfname,
                    std::string& backupfname, std::string& producedfname, bool testonly,
                    const std::function<std::string()>& targetdigest);

// What a caller may need beyond the result.
struct ApplyReport {
    // errno of a failed creation or write of the rebuilt file (no space,
    // quota, read-only file system): the patch was not at fault.
    int writeerror = 0;
    // The host asked for a stop; nothing was changed.
    bool stopped = false;
    // Done once the file holds the verified result (or a test verified
    // it); a result left under the output's name is Failed, though the
    // call returns true then.
    Outcome outcome = Outcome::Failed;
    // What the user should know of a successful apply: the owner could not
    // be kept, other names of the file keep the old content. Lines joined
    // by "\r"; empty when there is nothing to say.
    std::string note;
};
bool applypatchfile(Host& host, const std::string& targetfname, const std::string& patchfname,
                    std::string& backupfname, std::string& producedfname, bool testonly,
                    const std::function<std::string()>& targetdigest, ApplyReport& report);

// Where the verified result goes instead of the file's place: a new file
// named output, created only once complete and verified, never over an
// existing name unless overwrite (then replaced in one step). The file is
// only read, no backup is made; producedfname is output. Empty output: the
// file itself is patched, as above.
struct ApplyTo {
    std::string output;
    bool overwrite = false;
    // A stop shows no message of its own: the caller (a patch's test) says
    // what it means.
    bool quietstop = false;
};
bool applypatchfile(Host& host, const std::string& targetfname, const std::string& patchfname,
                    std::string& backupfname, std::string& producedfname, bool testonly,
                    const std::function<std::string()>& targetdigestof, ApplyReport& report,
                    const ApplyTo& to);

}  // namespace vfp
