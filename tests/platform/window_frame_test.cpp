/*
 * Checks how a list of window attributes is applied through an interface to the native calls. A
 * recording implementation answers the parent query, notes each attribute call and refuses it,
 * which shows which window was addressed, in what order, and that neither a refusal nor an
 * exception reaches the caller.
 */
#include "platform/window_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace yh::platform {
namespace {

// Records every call a sequence makes.
class RecordingCalls : public WindowFrameCalls {
  public:
    struct Call {
        std::uintptr_t window;
        std::uint32_t attribute;
        std::uint32_t value;
        std::uint32_t size;
    };
    std::uintptr_t parent = 0;
    int parent_queries = 0;
    std::vector<Call> calls;
    int throw_after = -1;  // throw on this attribute call (0-based), never when negative

    std::uintptr_t get_parent(std::uintptr_t) override {
        ++parent_queries;
        return parent;
    }
    long set_window_attribute(std::uintptr_t window, std::uint32_t attribute, const void* value,
                              std::uint32_t size) override {
        // Compares with the number of calls recorded so far, so a value of 2 lets two calls
        // through and throws on the third. A throwing call is not recorded itself.
        if (throw_after == static_cast<int>(calls.size())) throw std::runtime_error("library gone");
        std::uint32_t copy = 0;
        // The value is copied while the call lasts, because the pointer need not stay valid
        // afterwards.
        std::memcpy(&copy, value, sizeof copy);
        calls.push_back({window, attribute, copy, size});
        return -1;  // refused: the sequence goes on regardless
    }
};

const std::vector<WindowAttributeValue> FIVE = {{33, 2}, {20, 0}, {34, 0xE7EBE9}, {35, 0x112233}, {36, 0x445566}};

TEST(WindowFrame, NoNativeCallsOnThisPlatform) { EXPECT_EQ(native_window_frame_calls(), nullptr); }

TEST(WindowFrame, SetsEveryAttributeInOrderOnTheWindowOrItsParent) {
    RecordingCalls own;
    set_window_frame_attributes(&own, 77, FIVE);
    ASSERT_EQ(own.calls.size(), 5u);
    for (std::size_t i = 0; i < FIVE.size(); ++i) {
        EXPECT_EQ(own.calls[i].window, 77u);
        EXPECT_EQ(own.calls[i].attribute, FIVE[i].attribute);
        EXPECT_EQ(own.calls[i].value, FIVE[i].value);
        EXPECT_EQ(own.calls[i].size, 4u);
    }

    RecordingCalls framed;
    // A parent other than zero takes the place of the given window. Above, the parent was 0, so
    // window 77 was used itself.
    framed.parent = 900;
    set_window_frame_attributes(&framed, 77, FIVE);
    EXPECT_EQ(framed.parent_queries, 1);
    ASSERT_EQ(framed.calls.size(), 5u);
    for (const auto& call : framed.calls) EXPECT_EQ(call.window, 900u);
}

TEST(WindowFrame, NothingWithoutCallsOrHandleAndQuietOnFailure) {
    set_window_frame_attributes(nullptr, 77, FIVE);
    RecordingCalls calls;
    set_window_frame_attributes(&calls, 0, FIVE);
    // A zero handle ends the sequence before the parent is even asked for.
    EXPECT_EQ(calls.parent_queries, 0);
    EXPECT_TRUE(calls.calls.empty());

    RecordingCalls failing;
    failing.throw_after = 2;
    EXPECT_NO_THROW(set_window_frame_attributes(&failing, 77, FIVE));
    EXPECT_EQ(failing.calls.size(), 2u);  // what was set before stays set
}

}  // namespace
}  // namespace yh::platform
