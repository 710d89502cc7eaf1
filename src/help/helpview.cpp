/*
 * Computes picture and rule sizes for the HelpView interface as plain arithmetic, so they can be
 * checked without a control.
 */
#include "helpview.h"

#include <algorithm>
#include <cmath>

namespace vfp {

std::pair<int, int> PictureSize(int w0, int h0, int width, int height) {
    if (w0 > 0 && h0 > 0) {
        const double ratio = static_cast<double>(w0) / h0;
        if (width != -1 && height == -1)
            height = static_cast<int>(std::nearbyint(std::clamp(width / ratio, 0.0, 1e6)));
        else if (height != -1 && width == -1)
            width = static_cast<int>(std::nearbyint(std::clamp(height * ratio, 0.0, 1e6)));
    }
    if (width == -1) width = w0;
    if (height == -1) height = h0;
    return {width, height};
}

int RuleLength(int clientWidth, int charWidth, int indent, int width, bool percent) {
    long long available = static_cast<long long>(clientWidth) - indent;
    if (!percent) available = std::min<long long>(available, width);
    if (charWidth <= 0) charWidth = 1;
    // For example, with clientWidth 500, indent 20 and charWidth 8, available is 480 and n is 61.
    // At 50 per cent, 30.5 rounds to 30.
    long long n = std::max<long long>(available, 0) / charWidth + 1;
    if (percent)
        n = static_cast<long long>(
            std::nearbyint(std::clamp(std::min(width, 100), 0, 100) / 100.0 * static_cast<double>(n)));
    return static_cast<int>(std::max<long long>(n, 0));
}

}  // namespace vfp
