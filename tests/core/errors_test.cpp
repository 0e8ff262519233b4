/*
 * Checks the names that exceptions are reported under, including those given to standard library
 * exceptions, and the cancel flag whose copies share one state.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"

namespace yh::core {
namespace {

TEST(Errors, ExceptionNames) {
    EXPECT_EQ(exception_name(ValueError("x")), "ValueError");
    EXPECT_EQ(exception_name(FileNotFoundError("x")), "FileNotFoundError");
    EXPECT_EQ(exception_name(TimeoutError("x")), "TimeoutError");
    EXPECT_EQ(exception_name(JsonParseError("x")), "JSONDecodeError");
    EXPECT_EQ(exception_name(Error("x")), "Exception");
    EXPECT_EQ(exception_name(std::filesystem::filesystem_error("x", std::error_code())), "OSError");
    EXPECT_EQ(exception_name(std::bad_alloc()), "MemoryError");
    EXPECT_EQ(exception_name(std::logic_error("x")), "Exception");
    // Binding to a const reference keeps the temporary alive to the end of the test. The name must
    // come from the real type, even through the base class.
    const OsError& base = FileNotFoundError("gone");
    EXPECT_EQ(base.name(), "FileNotFoundError");
    EXPECT_STREQ(base.what(), "gone");
}

TEST(Errors, CancelFlagIsSharedAndAbsentByDefault) {
    CancelFlag absent;
    EXPECT_FALSE(absent.present());
    // An absent flag has no state behind it, so setting it does nothing.
    absent.set();
    EXPECT_FALSE(absent.is_set());
    CancelFlag flag = CancelFlag::make();
    CancelFlag copy = flag;
    copy.set();
    EXPECT_TRUE(flag.is_set());
    flag.clear();
    EXPECT_FALSE(copy.is_set());
}

}  // namespace
}  // namespace yh::core
