// Any bytes as a style sheet: loading must return with every index in the
// two lists pointing into the other, and every lookup must be safe.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "css_processing.h"
#include "fake_help_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vfp::TCSS css;
    css.LoadCSSFromString(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [text, owner] : css.properties)
        if (owner < 0 || owner >= css.NumElements()) __builtin_trap();
    for (const auto& [text, first] : css.elements)
        if (first < 0 || (first > 0 && first >= css.NumProperties())) __builtin_trap();
    vfp::test::FakeHelpView view;
    for (const auto& [text, first] : css.elements) {
        const std::string_view name = std::string_view(text).substr(text[0] == '.' || text[0] == '#');
        css.GetValueFromCSS(name, "WIDTH", "CLASS");
        css.DoCSS(view, name, name, text);
    }
    vfp::ApplyFontSize(view, std::string_view(reinterpret_cast<const char*>(data), size));
    vfp::ParseHTMLColor(std::string_view(reinterpret_cast<const char*>(data), size));
    if (view.GetSize() < 1 || view.GetSize() > 1638) __builtin_trap();
    return 0;
}
