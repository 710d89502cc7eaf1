// Find and replace in any file, text or binary.
//
// The file is never changed in place. It is streamed once into a new file
// beside it (its name + "_patchnewfile"), the new file's size is checked
// against the size the replacements imply, the original is kept under a
// numbered backup name (its name + "_patchbakup_0000", or the first free
// counter) and only then does the new file take the original's name.
//
// What the output holds is defined byte by byte: a window holding the last
// bytes read, at most as many as the search string, is compared with the
// search string after every byte; on a match the occurrence is replaced and
// the window emptied, so occurrences are taken left to right and never
// overlap. The implementation reaches the same output by searching whole
// blocks (stream_replace.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "helpers.h"
#include "host.h"
#include "outcome.h"

namespace vfp {

// Largest file the operation accepts: counts and sizes stay in 32 bits.
inline constexpr std::int64_t kMaxReplaceFileSize = 2147483647;

// The bytes written as hexadecimal digits in text: letters of either case,
// blanks and "$" anywhere are ignored ("b6 4f" and "$B64F" both give B6 4F).
// On invalid input errormessage is set and the result is not to be used; a
// text without any digits gives an empty string and no error.
std::string HexToStr(std::string_view text, std::string& errormessage);

// Replaces search by replacement in the file: every occurrence, or only the
// first. Returns "" on success, otherwise the message to show; count is the
// number of replacements made. The log is cleared first and every step is
// logged through host.logline; the only question asked (host.Verify) is
// whether to go on when the file's size would change and warning is set.
//   dontpatch: leave the file alone when it already holds the replacement.
//   casesensitive: otherwise ASCII letters match either case (a hexadecimal
//     search is always matched exactly).
//   searchhex, replacehex: the string is hexadecimal text (HexToStr).
// Memory stays at a few megabytes whatever the file's size.
std::string findandreplaceinfile(Host& host, std::string search, std::string replacement,
                                 const std::string& filename, std::int32_t& count,
                                 bool replaceall, bool dontpatch, bool casesensitive,
                                 bool searchhex, bool replacehex, bool warning);

// What a caller may need beyond the message.
struct ReplaceReport {
    Outcome outcome = Outcome::Failed;
    std::string backup;    // the original's backup name, once it was moved aside
    std::string produced;  // where the result is: the file's name, or the output's
    // What the user should know beside the outcome: a file left by an
    // earlier run under the output's name (kept, whatever the outcome);
    // of a success, the owner could not be kept, other names keep the old
    // content. Lines joined by "\r".
    std::string note;
};
std::string findandreplaceinfile(Host& host, std::string search, std::string replacement,
                                 const std::string& filename, std::int32_t& count,
                                 bool replaceall, bool dontpatch, bool casesensitive,
                                 bool searchhex, bool replacehex, bool warning,
                                 ReplaceReport& report);
// The text the window shows after a successful run, e.g.
// "File successfully patched.\r\r1 replacement made."
std::string ReplaceSuccessText(std::int32_t count);
std::string ReplaceSuccessText(std::int32_t count, const NumberSeparators& seps);

}  // namespace vfp
