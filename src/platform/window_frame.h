#pragma once
// The window manager's frame attributes of a top-level window (rounded
// corners, dark-mode frame, border, caption and caption-text colours). Only
// Windows has them; on every other platform there is nothing to call and
// setting them does nothing.
//
// The two native calls sit behind `WindowFrameCalls`, a seam: this build
// provides no native calls (`native_window_frame_calls()` is null), and tests
// pass a recording implementation to see exactly which calls a sequence
// makes, or that none is made.

#include <cstdint>
#include <vector>

namespace yh::platform {

struct WindowAttributeValue {
    std::uint32_t attribute = 0;
    std::uint32_t value = 0;  // passed by address, 4 bytes
};

class WindowFrameCalls {
  public:
    virtual ~WindowFrameCalls() = default;
    // The parent window of `window`, or 0 when it has none.
    virtual std::uintptr_t get_parent(std::uintptr_t window) = 0;
    // Sets one attribute; the result code is the caller's to ignore (a
    // system that does not know an attribute refuses it).
    virtual long set_window_attribute(std::uintptr_t window, std::uint32_t attribute, const void* value,
                                      std::uint32_t size) = 0;
};

// The system's calls, or nullptr where the platform has no window manager
// attributes (every platform but Windows).
WindowFrameCalls* native_window_frame_calls();

// Sets the attributes in the given order on `window`, or on its parent when
// it has one. Nothing happens without calls or without a window handle (0).
// Result codes are not examined and every attribute is tried; anything the
// calls throw ends the sequence quietly. Never raises.
void set_window_frame_attributes(WindowFrameCalls* calls, std::uintptr_t window,
                                 const std::vector<WindowAttributeValue>& attributes) noexcept;

}  // namespace yh::platform
