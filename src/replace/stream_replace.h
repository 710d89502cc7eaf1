// The streaming passes behind findandreplaceinfile (replace.h), free of
// files and hosts so that tests can drive them from memory with any block
// size.
//
// The result is byte for byte what sliding a window of the search length
// over the input produces (see replace.h): occurrences are taken
// left to right and never overlap, because the search resumes behind each
// replacement. Instead of comparing a window at every byte, each block is
// searched with a Finder, and the last (search length - 1) unsearched bytes
// of a block are carried into the next so that an occurrence straddling two
// blocks is still found.
//
// Memory: one input block plus the carried bytes, and one output block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace vfp {

// Fills buf with up to n bytes; returns the number read, 0 at the end, -1 on
// error. A short read is allowed anywhere.
using ReadFn = std::function<std::int64_t(char* buf, std::size_t n)>;
// Writes all n bytes or returns false.
using WriteFn = std::function<bool(const char* buf, std::size_t n)>;
// Called once per block with the bytes consumed so far.
using BlockFn = std::function<void(std::int64_t done)>;

enum class PassStatus { Ok, ReadError, WriteError };

struct ReplaceResult {
    PassStatus status = PassStatus::Ok;
    std::int64_t count = 0;  // replacements made
};

// Copies the input to the output, replacing the search string (all of its
// occurrences, or only the first). Without casesensitive, ASCII letters
// match either case; the output keeps the input's own bytes wherever
// nothing was replaced, and the replacement is written as given.
// search must not be empty; blocksize must not be 0.
ReplaceResult ReplaceStream(const ReadFn& read, const WriteFn& write, std::string_view search,
                            std::string_view replacement, bool replaceall, bool casesensitive,
                            std::size_t blocksize, const BlockFn& onblock = {});

enum class ScanStatus { NotFound, Found, ReadError };

// True when the input holds the needle exactly (no case folding). An empty
// needle is never found.
ScanStatus ContainsExact(const ReadFn& read, std::string_view needle, std::size_t blocksize,
                         const BlockFn& onblock = {});

}  // namespace vfp
