// Any bytes as a help page: the pass must return, leave redrawing resumed,
// and record link ranges that lie inside what it inserted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fake_help_view.h"
#include "htmlrender.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vfp::test::FakeHelpView view;
    vfp::TURLList urls;
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    vfp::RenderHTML(view, html, true, 30, &urls, "", vfp::clBlue);
    if (view.updateDepth != 0) __builtin_trap();
    for (const vfp::TURLEntry& e : urls) {
        if (e.rec.start < 0 || e.rec.length < 0 ||
            static_cast<std::int64_t>(e.rec.start) + e.rec.length > view.position)
            __builtin_trap();
    }
    if (view.GetSize() < 1 || view.GetSize() > 1638 || view.GetLeftIndent() < 0) __builtin_trap();
    return 0;
}
