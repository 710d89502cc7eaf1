// Runs one find and replace on a file, as the window would with "Replace
// all" and no size question, and prints the outcome. Used by
// bench_replace.sh to time the whole operation beside dd and sed.
//
//   replace_driver FILE SEARCH REPLACEMENT [--ignore-case] [--first]
#include <cstdio>
#include <cstring>
#include <string>

#include "quiet_host.h"
#include "replace.h"

using vfp::bench::QuietHost;  // the run asks nothing with warning off

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FILE SEARCH REPLACEMENT [--ignore-case] [--first]\n",
                     argv[0]);
        return 2;
    }
    bool casesensitive = true, replaceall = true;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ignore-case") == 0) casesensitive = false;
        else if (std::strcmp(argv[i], "--first") == 0) replaceall = false;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    QuietHost host;
    std::int32_t count = 0;
    std::string message = vfp::findandreplaceinfile(host, argv[2], argv[3], argv[1], count,
                                                    replaceall, false, casesensitive, false,
                                                    false, false);
    if (!message.empty()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    std::printf("%d\n", count);
    return 0;
}
