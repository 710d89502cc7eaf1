// Tagged command-line arguments: "-file a.txt", "/SILENT" and the like.
//
// A tag matches an argument when the whole argument, upper-cased (ASCII
// letters only), equals one of the permitted prefixes followed by the tag
// name. Parts of arguments never match: with the prefix "-", the tag file
// matches -file and -FILE but not --file, -file=x or -files.
//
// The parser works on the arguments as the platform split them. The raw
// command line is rebuilt from them with the Windows quoting rules so that
// the raw splitting rules (SplitCommandLine) read it back unchanged; that
// keeps GetParamCount/GetParamStr meaningful on platforms that never see a
// raw command line. Nothing is cached.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vfp {

class TCLArgParser {
public:
    // args: the arguments the program was started with, the program first.
    // The permitted prefixes are "-" and "/", in that order.
    explicit TCLArgParser(std::vector<std::string> args);
    TCLArgParser(std::vector<std::string> args, std::vector<std::string> ArgTags);

    // Some argument after the program equals a prefix followed by the tag.
    // An argument meant as another tag's value counts as well.
    bool IsArg(std::string_view argtag) const;
    // The argument after the last occurrence of the tag, taken unchanged
    // even when it looks like a tag; empty when the tag is absent or last.
    // With TrimAll, bytes up to 0x20 are removed from both ends.
    std::string GetArg(std::string_view argtag) const;

    bool TrimAll = false;

    // A raw command line that SplitCommandLine reads back to the arguments.
    std::string GetCommandLine() const;
    // Number of items after the program's path in GetCommandLine().
    std::int32_t GetParamCount() const;
    // Index <= 0: the program's path. Index >= 1: that item, or empty when
    // there are fewer. With notags, an item beginning with "-" gives empty.
    std::string GetParamStr(std::int32_t Index, bool notags) const;
    // Only "-" marks a tagged argument here, whatever the prefixes are.
    std::string GetFirstUntaggedParam() const;
    // Clears the list, then adds every non-empty argument not beginning
    // with "-", in order. A null list is left alone.
    void GetUntaggedParams(std::vector<std::string>* list) const;
    // GetArg(argtag) cut at each delimiter. Empty pieces between two
    // delimiters are kept (positions stay meaningful); an empty value gives
    // no pieces and a delimiter at the very end adds no empty piece. With
    // TrimAll every piece is trimmed too. An empty delimiter gives the whole
    // value as one piece.
    std::vector<std::string> GetDelimtedArg(std::string_view argtag,
                                            std::string_view delimiter) const;

private:
    std::string ProgramPath() const;

    std::vector<std::string> FArgs;
    std::vector<std::string> FPermitTags;
};

// The raw splitting rules: items are separated by bytes up to 0x20 outside
// double quotes; a double quote toggles quoting and is dropped; n
// backslashes before a double quote give n/2 backslashes, and an odd n makes
// the quote literal; other backslashes are literal. Every item, the
// program's path included, follows the same rules.
std::vector<std::string> SplitCommandLine(std::string_view raw);

// One argument written so that SplitCommandLine reads it back unchanged:
// empty arguments and arguments holding a quote or any byte up to 0x20 are
// quoted; backslashes are doubled only before a quote or the closing quote.
std::string QuoteArgument(std::string_view arg);

}  // namespace vfp
