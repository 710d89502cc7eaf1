// velpatch replace: find and replace with the window's semantics.
#include "commands.h"
#include "replace.h"

namespace vfp::cli {

int RunReplace(Invocation& inv) {
    const std::string& file = inv.Operand(0);
    const bool yes = inv.Flag("yes");
    TerminalHost host = inv.MakeHost(yes);
    std::int32_t count = 0;
    // The window's defaults: replace all, case-sensitive, ask before a
    // change of the file's size. The strings are the bytes as given: the
    // locale's encoding, as the window's typed text becomes.
    const std::string message = findandreplaceinfile(
        host, inv.Operand(1), inv.Operand(2), file, count, !inv.Flag("first"),
        inv.Flag("skip-if-present"), !inv.Flag("ignore-case"), inv.Flag("hex-search"),
        inv.Flag("hex-replace"), !yes);
    const bool ok = message.empty();
    // The operation returns its outcome instead of showing it; like the
    // window, we show it, so it is reported with the other messages.
    if (ok)
        inv.Out(TerminalText(ReplaceSuccessText(count)));
    else
        host.ShowMessage(message, "");
    return inv.Finish(host, ok, "replacing in " + file, "--yes", message);
}

}  // namespace vfp::cli
