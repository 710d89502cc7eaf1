// The help display's bookkeeping apart from any widget: the ten-place
// history, the table of contents drawn from the link list, and the
// developer's conversion of a page into string literals.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "helpview.h"

namespace vfp {

// Remembered character positions; place 1 is the newest.
class THelpHistory {
public:
    static constexpr int kPlaces = 10;

    // Nothing when location equals place 1; otherwise every place moves one
    // further back (the oldest falls out), location becomes place 1 and the
    // current place goes to 1.
    void Add(std::int32_t location);
    // One place older (stays at the oldest); the position to go to, or -1
    // when the history is empty.
    std::int32_t Back();
    // One place newer (stays at place 1); as Back.
    std::int32_t Forwards();
    void Reset();

    int Count() const { return count_; }     // places in use, 0 to 10
    int Current() const { return current_; } // 1 to Count(), 0 when empty
    std::int32_t At(int place) const { return places_[static_cast<std::size_t>(place - 1)]; }

private:
    std::array<std::int32_t, kPlaces> places_{};
    int count_ = 0;
    int current_ = 0;
};

// The contents list: every ukContents entry, in list order, its text with
// trailing blanks removed, and its start.
TContentsList BuildContents(const TURLList& urls);

// Source text that assigns s, in pieces of at most 200 characters, to a
// variable named HTML; "" for a text that is empty once line feeds are
// removed.
std::string ConvertLongHTMLStringToStringLiterals(std::string_view s);

}  // namespace vfp
