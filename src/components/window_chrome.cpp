/*
 * Gathers the frame attributes in one list and hands them over in a single call, letting no
 * exception out.
 */
#include "components/window_chrome.h"

#include <vector>

#include "themes/frame_colors.h"

namespace yh::components {

void apply_window_chrome(QWidget* window, const themes::ThemeTokens& tokens,
                         platform::WindowFrameCalls* calls) noexcept {
    if (calls == nullptr || window == nullptr) return;
    try {
        // winId creates the native window if there is none yet, so the test of `calls` has to come
        // first.
        const auto handle = static_cast<std::uintptr_t>(window->winId());
        if (handle == 0) return;
        std::vector<platform::WindowAttributeValue> attributes;
        const themes::FrameAttribute corners = themes::corner_attribute();
        attributes.push_back({corners.attribute, corners.value});
        // The colours are converted before the loop adds its first entry, so a throw there leaves
        // just the corners in the list.
        try {
            for (const themes::FrameAttribute& attribute : themes::frame_color_attributes(tokens))
                attributes.push_back({attribute.attribute, attribute.value});
        } catch (...) {
            // A malformed colour: the corners are still set, nothing else.
        }
        platform::set_window_frame_attributes(calls, handle, attributes);
    } catch (...) {
    }
}

}  // namespace yh::components
