/*
 * Keeps a ten-place navigation history, builds the contents list from the link list, and turns
 * page text into quoted source literals. THelpHistory keeps the newest place in places_[0];
 * current_ is a 1-based place that Back and Forwards move within 1 to count_, and Add always
 * resets it to 1.
 */
#include "helpcore.h"

#include <algorithm>

namespace vfp {

void THelpHistory::Add(std::int32_t location) {
    // Repeating the newest place is ignored, and current_ is left where it was.
    if (count_ > 0 && places_[0] == location) return;
    // Shifts places 1 to 9 into 2 to 10, overwriting the oldest.
    std::move_backward(places_.begin(), places_.end() - 1, places_.end());
    places_[0] = location;
    count_ = std::min(count_ + 1, kPlaces);
    current_ = 1;
}

std::int32_t THelpHistory::Back() {
    if (count_ == 0) return -1;
    // With 3 places and current_ at 1, Back moves to 2 and returns places_[1]. At the oldest place
    // it returns that same place again.
    if (current_ < count_) ++current_;
    return At(current_);
}

std::int32_t THelpHistory::Forwards() {
    if (count_ == 0) return -1;
    if (current_ > 1) --current_;
    return At(current_);
}

void THelpHistory::Reset() {
    places_.fill(0);
    count_ = 0;
    current_ = 0;
}

TContentsList BuildContents(const TURLList& urls) {
    TContentsList contents;
    for (const TURLEntry& e : urls) {
        if (e.rec.kind != ukContents) continue;
        std::string label = e.text;
        while (!label.empty() && label.back() == ' ') label.pop_back();
        contents.emplace_back(std::move(label), e.rec.start);
    }
    return contents;
}

namespace {

constexpr std::size_t kPiece = 200;

std::string DoubleQuotes(std::string_view s) {
    std::string r;
    r.reserve(s.size() + 8);
    for (char c : s) {
        r += c;
        // A single quote is doubled so that it stays inside the quoted literal.
        if (c == '\'') r += '\'';
    }
    return r;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string ConvertLongHTMLStringToStringLiterals(std::string_view s) {
    std::string text;
    text.reserve(s.size());
    for (char c : s) {
        if (c == '\n') continue;
        // Line feeds are dropped and carriage returns become blanks, so CR LF turns into one
        // blank.
        text += c == '\r' ? ' ' : c;
    }
    if (text.empty()) return {};
    std::string lines;
    std::string_view rest = text;
    while (rest.size() > kPiece) {
        // The piece ends at the last blank or ">" among characters 2 to 200.
        std::size_t cut = 0;
        // The length counts bytes, and the blank or ">" stays at the end of its piece.
        for (std::size_t k = kPiece; k >= 2; --k) {
            const char c = rest[k - 1];
            if (c == ' ' || c == '>') {
                cut = k;
                break;
            }
        }
        if (cut == 0) {
            cut = kPiece;
            // Never split a character of the page.
            while (cut > 1 && IsContinuationByte(rest[cut])) --cut;
        }
        lines += "'" + DoubleQuotes(rest.substr(0, cut)) + "' +\r\n";
        rest.remove_prefix(cut);
    }
    return "HTML = \r\n" + lines + "'" + DoubleQuotes(rest) + "';\r\n";
}

}  // namespace vfp
