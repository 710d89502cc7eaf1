// GNU-style options for velpatch's subcommands.
//
// "--name", "--name=value" and "--name value"; "-q" and "-h" as the only
// short forms; "--" ends the options, so a search string may begin with a
// dash. Options and operands may be mixed in any order, as GNU tools allow.
// The window's tagged arguments ("-file x") are a different syntax with a
// parser of its own (TCLArgParser).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vfp::cli {

struct OptionDef {
    std::string name;         // without the leading "--"
    bool takesvalue = false;
    char shortname = 0;       // 0 = no short form
};

struct ParsedOptions {
    std::map<std::string, std::string> values;  // present options; flags map to ""
    std::vector<std::string> operands;

    bool Has(std::string_view name) const { return values.count(std::string(name)) != 0; }
    const std::string* Value(std::string_view name) const;
};

// Parses args against defs. Returns an error text (for a usage error) or
// empty on success. A flag given twice is harmless; a valued option given
// twice keeps its last value.
std::string ParseOptions(const std::vector<std::string>& args,
                         const std::vector<OptionDef>& defs, ParsedOptions& out);

// Whole-string decimal numbers only: no blanks, no trailing junk, no sign
// on the unsigned form. nullopt when the text is not such a number or does
// not fit.
std::optional<std::int64_t> ParseInt64(std::string_view text);
std::optional<std::uint64_t> ParseUInt64(std::string_view text);

}  // namespace vfp::cli
