// A colour value: red in the low byte, then green, then blue. -1 means none
// where a caller says so; other negative values name the platform's system
// colours. A type of its own, so that a colour never passes for a number.
#pragma once

#include <cstdint>

namespace vfp {

enum class TColor : std::int32_t {};

constexpr TColor RGBColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<TColor>(static_cast<std::int32_t>(r) | (static_cast<std::int32_t>(g) << 8) |
                               (static_cast<std::int32_t>(b) << 16));
}

constexpr std::int32_t ColorValue(TColor c) { return static_cast<std::int32_t>(c); }

}  // namespace vfp
