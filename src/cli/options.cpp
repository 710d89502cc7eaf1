#include "options.h"

#include <charconv>

namespace vfp::cli {

const std::string* ParsedOptions::Value(std::string_view name) const {
    auto it = values.find(std::string(name));
    return it == values.end() ? nullptr : &it->second;
}

namespace {

const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, std::string_view name) {
    for (const auto& s : specs)
        if (s.name == name) return &s;
    return nullptr;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char c) {
    for (const auto& s : specs)
        if (s.shortname != 0 && s.shortname == c) return &s;
    return nullptr;
}

}  // namespace

std::string ParseOptions(const std::vector<std::string>& args,
                         const std::vector<OptionSpec>& specs, ParsedOptions& out) {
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
        const OptionSpec* spec = nullptr;
        std::optional<std::string> inlinevalue;
        if (a[1] == '-') {
            std::string_view body = std::string_view(a).substr(2);
            std::size_t eq = body.find('=');
            std::string_view name = body.substr(0, eq);
            if (eq != std::string_view::npos) inlinevalue = std::string(body.substr(eq + 1));
            spec = FindLong(specs, name);
            if (!spec) return "unknown option '--" + std::string(name) + "'";
        } else {
            if (a.size() != 2 || !(spec = FindShort(specs, a[1])))
                return "unknown option '" + a + "'";
        }
        if (!spec->takesvalue) {
            if (inlinevalue) return "option '--" + spec->name + "' takes no value";
            out.values[spec->name].clear();
            continue;
        }
        if (!inlinevalue) {
            if (i + 1 >= args.size()) return "option '--" + spec->name + "' needs a value";
            inlinevalue = args[++i];
        }
        out.values[spec->name] = *inlinevalue;
    }
    return {};
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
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
