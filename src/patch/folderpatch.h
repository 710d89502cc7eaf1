// Folder patches: one verified patch that brings a whole folder tree to its
// next version, all or nothing (container: foldercontainer.h).
//
// Apply checks every entry it will read, replace or remove (kind, size,
// then digest) before anything is written; builds every new file inside
// the folder, in a work folder ".velpatch-NNNN" of its own; then puts them
// in place one rename at a time (a changed file is exchanged with its new
// version in one step, so its name never goes missing). A failure before
// the last rename undoes every rename made. The work folder's journal lets
// the next run finish or roll back a run that was killed. What was
// replaced or removed is kept beside the folder in FOLDER_patchbakup_NNNN,
// in the same layout; entries the patch does not name are left alone.
//
// Every name is walked component by component from the folder's
// descriptor, never through a link (O_NOFOLLOW), and the table's names are
// refused when they could lead anywhere else (foldercontainer.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

#include "outcome.h"

namespace vfp {

class Host;

// One named entry as the patch sees it, for the log, info and --json.
struct FolderFileReport {
    std::string path;    // relative to the folder, '/' between components
    std::string change;  // "changed", "added", "removed", "renamed", "copied", "link" ...
    std::int64_t oldsize = -1, newsize = -1;  // -1 where the state is no file
    std::string from;    // renamed or copied: the old name it comes from
};

struct CreateFolderResult {
    Outcome outcome = Outcome::Failed;
    std::string patch;    // the name written, "" when none was
    std::string message;  // the headline: success or why not
    std::string detail;
    std::int64_t patchsize = 0;
    std::vector<FolderFileReport> files;
};

// Writes a patch that turns olddir into newdir (patchname empty: the first
// free "generatedpatchfile.patch", "generatedpatchfile0001.patch" ...
// beside newdir) and tests it at once against olddir. An existing patchname
// is replaced only when overwrite. Memory: every file the body rebuilds and
// every file it may copy from, whole, plus the matcher's index (as for one
// file); the sources and the result of one body are each below 2 GiB.
CreateFolderResult CreateFolderPatch(Host& host, const std::string& olddir,
                                     const std::string& newdir, const std::string& patchname,
                                     bool overwrite = false);

// The renames and folder calls of an apply: tests fail them at will or
// play a killed run. Each returns false with errno set.
class FolderOps {
public:
    virtual ~FolderOps() = default;
    // flags: 0, RENAME_NOREPLACE or RENAME_EXCHANGE.
    virtual bool Rename(int fromdir, const char* from, int todir, const char* to, unsigned flags);
    virtual bool MakeFolder(int dir, const char* name, mode_t mode);
    virtual bool RemoveFolder(int dir, const char* name);
};
FolderOps& RealFolderOps();

struct ApplyFolderOptions {
    bool test = false;   // verify and rebuild into digests; nothing is written
    std::string output;  // a new folder that gets the new version; dir is only read
    FolderOps* ops = nullptr;
    // Test seam: called after each step of the swap (0, 1, ...), with -1
    // once every file is staged and with -2 once every swap is recorded as
    // made; true ends the run there and then, as a kill would, leaving the
    // work folder and journal for the next run.
    std::function<bool(std::int64_t step)> killat;
    // Each entry the patch changes, once verified; when set, the result's
    // files stay empty.
    std::function<void(const FolderFileReport&)> onfile;
};

struct ApplyFolderResult {
    Outcome outcome = Outcome::Failed;
    std::string message;  // headline
    std::string detail;   // names the file concerned
    std::string backup;   // the backup folder, "" when nothing was kept
    // An interrupted run found in the folder: "finished" or "rolled back";
    // "" when there was none.
    std::string recovered;
    std::int64_t swaps = 0;    // renames made (and kept)
    std::int64_t changed = 0;  // entries the patch changes
    std::vector<FolderFileReport> files;
};

ApplyFolderResult ApplyFolderPatch(Host& host, const std::string& dir, const std::string& patch,
                                   const ApplyFolderOptions& options = {});

// True when the file starts with the folder patch's signature.
bool IsFolderPatch(const std::string& patch);

struct FolderPatchInfo {
    std::string failure;  // "" when the patch reads and checks whole
    bool digestok = false;
    std::int64_t patchsize = 0, entries = 0, oldlen = 0, newlen = 0;
    std::string digest;  // 32 hexadecimal digits
    std::vector<FolderFileReport> files;  // the entries that change (folders on the way left out)
};
// Reads and checks the whole patch (header, digest, table, body) without a
// folder.
FolderPatchInfo ReadFolderPatchInfo(const std::string& patch);

}  // namespace vfp
