// The difference engine on any two byte sequences: the compare list must
// rebuild sequence 2 from sequence 1 and itself, and account for every byte
// of sequence 1 once.
//
// Input: 2 bytes of the first sequence's length, then both sequences.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t len1 = std::min<std::size_t>(data[0] << 8 | data[1], size - 2);
    const std::uint8_t* seq1 = data + 2;
    const std::uint8_t* seq2 = seq1 + len1;
    const std::size_t len2 = size - 2 - len1;

    vfp::TDiff diff;
    if (!diff.Execute(seq1, seq2, static_cast<std::int32_t>(len1),
                      static_cast<std::int32_t>(len2)))
        std::abort();
    std::string rebuilt;
    std::int64_t next1 = 0;  // the next byte of sequence 1 not yet accounted for
    for (const vfp::TDiffRun& run : diff.Runs()) {
        if (run.length <= 0) std::abort();
        switch (run.kind) {
        case vfp::ckNone:
            if (run.oldIndex1 != next1 || run.oldIndex1 + run.length > static_cast<std::int64_t>(len1))
                std::abort();
            rebuilt.append(reinterpret_cast<const char*>(seq1 + run.oldIndex1),
                           static_cast<std::size_t>(run.length));
            next1 += run.length;
            break;
        case vfp::ckDelete:
            if (run.oldIndex1 != next1) std::abort();
            next1 += run.length;
            break;
        case vfp::ckModify:
            if (run.oldIndex1 != next1) std::abort();
            next1 += run.length;
            [[fallthrough]];
        case vfp::ckAdd: {
            const std::uint8_t* bytes = diff.RunBytes(run);
            if (!bytes) std::abort();
            rebuilt.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(run.length));
            break;
        }
        }
    }
    if (next1 != static_cast<std::int64_t>(len1)) std::abort();
    if (rebuilt != std::string(reinterpret_cast<const char*>(seq2), len2)) std::abort();
    return 0;
}
