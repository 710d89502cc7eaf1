// How an operation ended, in the words a script needs: the window shows the
// message, velpatch turns this into its exit status and JSON status word.
#pragma once

namespace vfp {

enum class Outcome {
    Done,           // the operation did what was asked
    NothingToDo,    // already patched; the file already holds the replacement
    NotApplicable,  // not the patch's original; the search string is not in the file
    Failed,         // anything else that went wrong
    Stopped,        // the host asked for a stop; nothing was changed
};

}  // namespace vfp
