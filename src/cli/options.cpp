/*
 * Splits a subcommand's arguments into options and operands against a table of OptionDef, and
 * turns number texts into integers. ParseOptions fills ParsedOptions::values keyed by the long
 * name, whatever form was typed, so Has and Value look up by long name only. It stops at the first
 * usage error and returns its text.
 */
#include "options.h"

#include <charconv>

namespace vfp::cli {

const std::string* ParsedOptions::Value(std::string_view name) const {
    // The pointer returned points into the map, whose elements keep their address when later
    // options are inserted.
    auto it = values.find(std::string(name));
    return it == values.end() ? nullptr : &it->second;
}

namespace {

const OptionDef* FindLong(const std::vector<OptionDef>& defs, std::string_view name) {
    for (const auto& s : defs)
        if (s.name == name) return &s;
    return nullptr;
}

const OptionDef* FindShort(const std::vector<OptionDef>& defs, char c) {
    for (const auto& s : defs)
        if (s.shortname != 0 && s.shortname == c) return &s;
    return nullptr;
}

}  // namespace

std::string ParseOptions(const std::vector<std::string>& args,
                         const std::vector<OptionDef>& defs, ParsedOptions& out) {
    bool optionsended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsended || a.size() < 2 || a[0] != '-') {
            out.operands.push_back(a);  // "-" alone is an operand too
            continue;
        }
        if (a == "--") {
            optionsended = true;
            continue;
        }
        const OptionDef* def = nullptr;
        std::optional<std::string> inlinevalue;
        if (a[1] == '-') {
            std::string_view body = std::string_view(a).substr(2);
            // '--output=x' splits at the first '=', so 'x' is the value; '--output' alone takes
            // the next argument instead.
            std::size_t eq = body.find('=');
            std::string_view name = body.substr(0, eq);
            if (eq != std::string_view::npos) inlinevalue = std::string(body.substr(eq + 1));
            def = FindLong(defs, name);
            if (!def) return "unknown option '--" + std::string(name) + "'";
        } else {
            // Short forms are single letters only: '-qh' is refused rather than read as two flags.
            if (a.size() != 2 || !(def = FindShort(defs, a[1])))
                return "unknown option '" + a + "'";
        }
        if (!def->takesvalue) {
            if (inlinevalue) return "option '--" + def->name + "' takes no value";
            out.values[def->name].clear();
            continue;
        }
        if (!inlinevalue) {
            if (i + 1 >= args.size()) return "option '--" + def->name + "' needs a value";
            // The next argument is taken even when it begins with a dash: '--output --force' gives
            // output the value '--force'.
            inlinevalue = args[++i];
        }
        out.values[def->name] = *inlinevalue;
    }
    return {};
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    // from_chars refuses a leading blank or '+'; a number too large sets result_out_of_range;
    // '12x' stops at 'x', so p != end.
    if (text.empty() || ec != std::errc() || p != end) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> ParseUInt64(std::string_view text) {
    std::uint64_t v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end) return std::nullopt;
    return v;
}

}  // namespace vfp::cli
