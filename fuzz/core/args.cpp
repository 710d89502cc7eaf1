// The command-line splitter and the argument parser on any bytes. The raw
// line is split; the arguments, quoted again, must split back to the same
// list; the parser and the command-line reading must take any arguments.
//
// Input: the raw command line; its first byte also picks a tag to ask for.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "argparser.h"
#include "commandline.h"
#include "quiet_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> args = vfp::SplitCommandLine(raw);

    // Quoting round trip of what was split.
    std::string line;
    for (const auto& a : args) {
        if (!line.empty()) line += ' ';
        line += vfp::QuoteArgument(a);
    }
    if (!args.empty() && vfp::SplitCommandLine(line) != args) std::abort();

    std::vector<std::string> argv = args;
    if (argv.empty()) argv.push_back("velfilepatcher");
    vfp::TCLArgParser parser(argv);
    if (vfp::SplitCommandLine(parser.GetCommandLine()) != argv) std::abort();
    static const char* const kTags[] = {"file", "newfile", "patchfile", "search", "replacewith",
                                        "silent", "create", "patch"};
    const char* tag = kTags[size ? data[0] % 8 : 0];
    parser.IsArg(tag);
    parser.GetArg(tag);
    parser.TrimAll = size && (data[0] & 8);
    parser.GetDelimtedArg(tag, size > 1 ? std::string_view(raw.substr(1, 1)) : ",");
    const std::int32_t count = parser.GetParamCount();
    for (std::int32_t i = -1; i <= count + 1; ++i) parser.GetParamStr(i, i % 2 == 0);
    parser.GetFirstUntaggedParam();
    std::vector<std::string> untagged;
    parser.GetUntaggedParams(&untagged);

    vfp::fuzz::QuietHost host;
    vfp::FormFields form;
    vfp::processcommandline(argv, form, host);
    return 0;
}
