/*
 * Reads tagged arguments from the argument vector the platform supplied, with FArgs[0] taken as
 * the program. IsArg and GetArg compare each whole argument after the program, ASCII upper-cased,
 * against every permitted prefix joined to the tag, and GetDelimtedArg splits GetArg's value. The
 * positional readers instead rebuild a raw command line with QuoteArgument and split it again with
 * SplitCommandLine on every call. Those indexes line up with FArgs only while QuoteArgument and
 * SplitCommandLine stay inverse to each other.
 */
#include "argparser.h"

#include <utility>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "helpers.h"

namespace vfp {

namespace {

// The unsigned cast keeps bytes 0x80 and above, which are negative as a signed char, from counting
// as separators.
constexpr bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool NeedsQuotes(std::string_view arg) {
    // An empty argument must be quoted, because SplitCommandLine skips unquoted emptiness and the
    // item would vanish.
    if (arg.empty()) return true;
    for (char c : arg)
        if (c == '"' || IsSeparator(c)) return true;
    return false;
}

}  // namespace

TCLArgParser::TCLArgParser(std::vector<std::string> args)
    : TCLArgParser(std::move(args), {"-", "/"}) {}

TCLArgParser::TCLArgParser(std::vector<std::string> args, std::vector<std::string> ArgTags)
    : FArgs(std::move(args)), FPermitTags(std::move(ArgTags)) {}

bool TCLArgParser::IsArg(std::string_view argtag) const {
    for (std::size_t i = 1; i < FArgs.size(); ++i) {
        // The whole argument is compared, so with the prefix "-" the tag file never matches
        // "-filex" or "-file=x".
        std::string arg = UpperAscii(FArgs[i]);
        for (const auto& prefix : FPermitTags)
            if (arg == UpperAscii(prefix + std::string(argtag))) return true;
    }
    return false;
}

std::string TCLArgParser::GetArg(std::string_view argtag) const {
    std::string result;
    for (std::size_t i = 1; i < FArgs.size(); ++i) {
        std::string arg = UpperAscii(FArgs[i]);
        for (const auto& prefix : FPermitTags) {
            if (arg != UpperAscii(prefix + std::string(argtag))) continue;
            // Later occurrences overwrite earlier ones: the last one wins.
            result = i + 1 < FArgs.size() ? FArgs[i + 1] : std::string();
        }
    }
    // Trimming is applied once, to the final value only.
    if (TrimAll) result = TrimControl(result);
    return result;
}

std::string TCLArgParser::GetCommandLine() const {
    std::string line;
    for (std::size_t i = 0; i < FArgs.size(); ++i) {
        if (i > 0) line += ' ';
        // Every item is quoted by itself, the program path at index 0 included, so splitting
        // returns the same items in order.
        line += QuoteArgument(FArgs[i]);
    }
    return line;
}

std::int32_t TCLArgParser::GetParamCount() const {
    auto items = SplitCommandLine(GetCommandLine());
    // The program path is not counted. Empty FArgs gives an empty line and no items, while {""}
    // gives one empty quoted item; both yield 0.
    return items.empty() ? 0 : static_cast<std::int32_t>(items.size() - 1);
}

std::string TCLArgParser::GetParamStr(std::int32_t Index, bool notags) const {
    std::string result;
    if (Index <= 0) {
        // Index 0 bypasses splitting and may fall back to the executable's link on Linux.
        result = ProgramPath();
    } else {
        auto items = SplitCommandLine(GetCommandLine());
        if (static_cast<std::size_t>(Index) < items.size()) result = items[Index];
    }
    // Only a leading "-" clears the item, so "/SILENT" is still returned as untagged.
    if (notags && !result.empty() && result.front() == '-') result.clear();
    return result;
}

std::string TCLArgParser::GetFirstUntaggedParam() const {
    for (std::int32_t i = 1, n = GetParamCount(); i <= n; ++i) {
        std::string p = GetParamStr(i, true);
        if (!p.empty()) return p;
    }
    return {};
}

void TCLArgParser::GetUntaggedParams(std::vector<std::string>* list) const {
    if (list == nullptr) return;
    list->clear();
    for (std::int32_t i = 1, n = GetParamCount(); i <= n; ++i) {
        std::string p = GetParamStr(i, true);
        if (!p.empty()) list->push_back(std::move(p));
    }
}

std::vector<std::string> TCLArgParser::GetDelimtedArg(std::string_view argtag,
                                                      std::string_view delimiter) const {
    std::vector<std::string> pieces;
    std::string value = GetArg(argtag);
    if (value.empty()) return pieces;
    auto add = [&](std::string piece) {
        pieces.push_back(TrimAll ? TrimControl(piece) : std::move(piece));
    };
    if (delimiter.empty()) {
        add(value);
        return pieces;
    }
    std::size_t start = 0;
    for (;;) {
        // For example, "a,,b," with "," gives "a", "" and "b": start goes 0, 2, 3, 5, and at 5
        // nothing is left to add.
        std::size_t at = value.find(delimiter, start);
        if (at == std::string::npos) {
            if (start < value.size()) add(value.substr(start));
            break;
        }
        add(value.substr(start, at - start));
        start = at + delimiter.size();
    }
    return pieces;
}

std::string TCLArgParser::ProgramPath() const {
    // The platform's own program argument wins; the link is read only when it is absent or empty.
    if (!FArgs.empty() && !FArgs[0].empty()) return FArgs[0];
#if defined(__linux__)
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink writes no terminating zero, so the length n is used; a result filling the whole
    // buffer may be cut short and is dropped.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, n);
#endif
    return {};
}

std::vector<std::string> SplitCommandLine(std::string_view raw) {
    std::vector<std::string> items;
    std::size_t i = 0;
    const std::size_t n = raw.size();
    for (;;) {
        while (i < n && IsSeparator(raw[i])) ++i;
        if (i >= n) break;
        std::string item;
        bool quoted = false;  // each item starts outside quotes
        // Inside quotes, separators belong to the item.
        while (i < n && (quoted || !IsSeparator(raw[i]))) {
            char c = raw[i];
            if (c == '\\') {
                std::size_t run = 0;
                while (i < n && raw[i] == '\\') {
                    ++run;
                    ++i;
                }
                // For example, three backslashes then a quote give one backslash and a literal
                // quote; two give one backslash, and the quote then toggles quoting.
                if (i < n && raw[i] == '"') {
                    item.append(run / 2, '\\');
                    if (run % 2 == 1) {
                        item += '"';
                        ++i;
                    }
                    // An even run leaves the quote to toggle on the next turn.
                } else {
                    item.append(run, '\\');
                }
            } else if (c == '"') {
                quoted = !quoted;
                ++i;
            } else {
                item += c;
                ++i;
            }
        }
        // Quotes alone still make an item: "" yields one empty string.
        items.push_back(std::move(item));
    }
    return items;
}

std::string QuoteArgument(std::string_view arg) {
    if (!NeedsQuotes(arg)) return std::string(arg);
    // For example, `a b\` becomes "a b\\" in quotes: the trailing backslash is doubled so that the
    // closing quote stays a quote.
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Double the run so it stays literal, and one more to escape the quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: a trailing run must be doubled as well.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

}  // namespace vfp
