/*
 * Checks how points in time are written as UTC text, in an ISO form with an offset and in a
 * millisecond form ending in Z, and how both clocks can be replaced. The formatting tests pass
 * fixed times, while the last test installs fake clocks and then restores the real ones.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

namespace yh::core {
namespace {

using std::chrono::system_clock;

// The cast is needed because the tick of system_clock differs between platforms. Negative values
// give times before 1970.
system_clock::time_point at(long long unix_us) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::microseconds(unix_us)));
}

TEST(Clock, UtcIsoMatchesIsoformat) {
    const long long t = 1797321641LL * 1000000;  // 2026-12-15T08:00:41Z
    EXPECT_EQ(utc_iso(at(t)), "2026-12-15T08:00:41+00:00");
    EXPECT_EQ(utc_iso(at(t + 123456)), "2026-12-15T08:00:41+00:00");
    EXPECT_EQ(utc_iso(at(t + 123456), true), "2026-12-15T08:00:41.123456+00:00");
    EXPECT_EQ(utc_iso(at(t + 5), true), "2026-12-15T08:00:41.000005+00:00");
    EXPECT_EQ(utc_iso(at(t), true), "2026-12-15T08:00:41+00:00");  // a zero fraction is left out
    EXPECT_EQ(utc_iso(at(0)), "1970-01-01T00:00:00+00:00");
    // One microsecond before the epoch must round down to the previous second, with 999999 as its
    // fraction; cutting towards zero would give 1970.
    EXPECT_EQ(utc_iso(at(-1), true), "1969-12-31T23:59:59.999999+00:00");
    EXPECT_EQ(utc_iso(at(951782400LL * 1000000)), "2000-02-29T00:00:00+00:00");
}

TEST(Clock, UtcIsoMillisAlwaysWritesThreeDecimalsAndZ) {
    const long long t = 1797321641LL * 1000000;
    EXPECT_EQ(utc_iso_millis(at(t)), "2026-12-15T08:00:41.000Z");
    EXPECT_EQ(utc_iso_millis(at(t + 123999)), "2026-12-15T08:00:41.123Z");  // cut, not rounded
    EXPECT_EQ(utc_iso_millis(at(t + 999999)), "2026-12-15T08:00:41.999Z");
    EXPECT_EQ(utc_iso_millis(at(-1)), "1969-12-31T23:59:59.999Z");
}

TEST(Clock, SeamsReplaceBothClocks) {
    // Half a second is exact in a double, so unix_time can be compared with 1797321641.5.
    set_wall_clock_for_testing([] { return at(1797321641LL * 1000000 + 500000); });
    set_monotonic_clock_for_testing([] { return 1234.5; });
    EXPECT_EQ(utc_now_iso(), "2026-12-15T08:00:41+00:00");
    EXPECT_EQ(utc_now_iso(true), "2026-12-15T08:00:41.500000+00:00");
    EXPECT_EQ(utc_now_iso_millis(), "2026-12-15T08:00:41.500Z");
    EXPECT_DOUBLE_EQ(unix_time(), 1797321641.5);
    EXPECT_EQ(monotonic_ms(), 1234.5);
    // The replacements hold beyond a single call, so the real clocks must return before other
    // tests read the time.
    set_wall_clock_for_testing(nullptr);
    set_monotonic_clock_for_testing(nullptr);
    double a = monotonic_ms();
    EXPECT_LE(a, monotonic_ms());
    EXPECT_GT(unix_time(), 1.7e9);
}

}  // namespace
}  // namespace yh::core
