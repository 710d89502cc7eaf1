// Applying a patch file to the file it was made for.
#pragma once

#include <functional>
#include <string>

namespace vfp {

class Host;

// Rebuilds the new file beside targetfname as "generatedfile0000.tmp",
// verifies it by size and digest and, unless testonly, keeps the original
// under a numbered "_patchbakup" name and gives the output its name.
//
// Returns true once the output's digest has been verified. On return:
//   failure                              backupfname ""      producedfname ""
//   testonly (output deleted)            ""                  ""
//   both renames done                    the backup name     targetfname
//   original could not be renamed        ""                  the output's name
//   output could not take the name       the backup name     the output's name
//
// Memory stays bounded (a few MiB) whatever the sizes of the files and
// whatever run lengths the patch claims. The digest of targetfname runs on
// a second thread while the output is built; host is called only from the
// calling thread, and the log keeps the order of the steps.
bool applypatchfile(Host& host, const std::string& targetfname, const std::string& patchfname,
                    std::string& backupfname, std::string& producedfname, bool testonly);
// The same, with the digest of the file to be patched (step "Checking hash
// signature") delivered by targetdigest: a digest read from targetfname on
// disk, which a caller may have started ahead on a second thread.
bool applypatchfile(Host& host, const std::string& targetfname, const std::string& patchfname,
                    std::string& backupfname, std::string& producedfname, bool testonly,
                    const std::function<std::string()>& targetdigest);

// The name the rebuilt file gets: "generatedfile0000.tmp" in the target's
// folder, or the next counter when that name is the target or the patch
// itself (creating the output must never truncate an input).
std::string PatchOutputName(const std::string& targetfname, const std::string& patchfname);

}  // namespace vfp
