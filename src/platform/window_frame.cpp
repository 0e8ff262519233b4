#include "platform/window_frame.h"

namespace yh::platform {

// This build runs where no window manager takes frame attributes, so there
// are no native calls to make.
WindowFrameCalls* native_window_frame_calls() { return nullptr; }

void set_window_frame_attributes(WindowFrameCalls* calls, std::uintptr_t window,
                                 const std::vector<WindowAttributeValue>& attributes) noexcept {
    if (calls == nullptr || window == 0) return;
    try {
        // A window inside another frame takes the attributes on that frame.
        if (const std::uintptr_t parent = calls->get_parent(window); parent != 0) window = parent;
        for (const WindowAttributeValue& attribute : attributes) {
            const std::uint32_t value = attribute.value;
            calls->set_window_attribute(window, attribute.attribute, &value, sizeof value);
        }
    } catch (...) {
        // A failing native library leaves whatever was set before.
    }
}

}  // namespace yh::platform
