// velpatch replace: find and replace with the window's semantics.
#include "commands.h"
#include "replace.h"

namespace vfp::cli {

int RunReplace(Invocation& inv) {
    const std::string& file = inv.Operand(0);
    const bool yes = inv.Flag("yes");
    inv.report["file"] = Text(file);
    TerminalHost host = inv.MakeHost(yes);
    std::int32_t count = 0;
    ReplaceReport replaced;
    // The window's defaults: replace all, case-sensitive, ask before a
    // change of the file's size. The strings are the bytes as given: the
    // locale's encoding, as the window's typed text becomes.
    const std::string message = findandreplaceinfile(
        host, inv.Operand(1), inv.Operand(2), file, count, !inv.Flag("first"),
        inv.Flag("skip-if-present"), !inv.Flag("ignore-case"), inv.Flag("hex-search"),
        inv.Flag("hex-replace"), !yes, replaced);
    inv.report["backup"] = replaced.backup.empty() ? Report(nullptr) : Text(replaced.backup);
    inv.report["output"] = replaced.produced.empty() ? Report(nullptr) : Text(replaced.produced);
    inv.report["replacements"] = count;
    // The operation returns its outcome instead of showing it; like the
    // window, we show it, so it is reported with the other messages.
    if (message.empty()) {
        // Standard output is read by scripts: its count is plain digits,
        // whatever the locale (log lines and messages follow the locale).
        const std::string text = TerminalText(ReplaceSuccessText(count, {"", "."}));
        inv.Out(text);
        inv.report["message"] = text;
        // Beyond success: the owner could not be kept, other names.
        if (!replaced.note.empty()) {
            host.PrintLine(TerminalText(replaced.note));
            inv.report["note"] = Text(replaced.note);
        }
    } else {
        host.ShowMessage(message, "");
        // A file of an earlier run kept under the output's name.
        if (!replaced.note.empty()) {
            host.PrintLine(TerminalText(replaced.note));
            inv.report["note"] = Text(replaced.note);
        }
    }
    return inv.Finish(host, message.empty() ? Outcome::Done : replaced.outcome,
                      "replacing in " + file, "--yes", message);
}

}  // namespace vfp::cli
