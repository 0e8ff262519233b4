/*
 * Checks generated identifiers from two sides. A fixed byte source makes the exact hex text
 * predictable, and the system source allows checks of form, length and distinctness. A scoped seam
 * installs the fixed source and clears it when its block ends, so the second test runs without
 * one.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <set>

#include "core/errors.h"

namespace yh::core {
namespace {

struct RandomSeam {
    explicit RandomSeam(std::function<std::string(std::size_t)> f) { set_random_source_for_testing(std::move(f)); }
    ~RandomSeam() { set_random_source_for_testing(nullptr); }
};

TEST(Uuid, VersionAndVariantBitsOverTheSource) {
    {
        RandomSeam seam([](std::size_t n) { return std::string(n, '\xff'); });
        // Byte 6 turns from ff into 4f and byte 8 from ff into bf, so hex digit 12 carries the
        // version and digit 16 the variant.
        EXPECT_EQ(uuid4_hex(), "ffffffffffff4fffbfffffffffffffff");
        EXPECT_EQ(short_id(), "ffffffffffff");
    }
    {
        RandomSeam seam([](std::size_t n) { return std::string(n, '\0'); });
        EXPECT_EQ(uuid4_hex(), "00000000000040008000000000000000");
    }
    {
        RandomSeam seam([](std::size_t) { return std::string("short"); });
        EXPECT_THROW(uuid4_hex(), RuntimeError);
    }
}

TEST(Uuid, SystemSourceGivesDistinctWellFormedIds) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string id = uuid4_hex();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(id[12], '4');
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(short_id().size(), 12u);
    EXPECT_EQ(random_bytes(0), "");
    EXPECT_EQ(random_bytes(1000).size(), 1000u);
}

}  // namespace
}  // namespace yh::core
