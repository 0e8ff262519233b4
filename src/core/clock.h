#pragma once
// Monotonic and wall clocks, reachable through a test seam so tests never sleep.

#include <chrono>
#include <functional>
#include <string>

namespace yh::core {

// Milliseconds of a monotonic clock (arbitrary origin), as a real.
double monotonic_ms();
// Current UTC time.
std::chrono::system_clock::time_point utc_now();
// UTC time as ISO 8601 text: "2026-12-15T08:00:41+00:00" (seconds) or with
// microseconds "2026-12-15T08:00:41.123456+00:00"; as datetime.isoformat(),
// a zero fraction is left out even when microseconds are asked for.
std::string utc_iso(std::chrono::system_clock::time_point t, bool microseconds = false);
std::string utc_now_iso(bool microseconds = false);
// UTC time with exactly three decimals of seconds and "Z" for the zero
// offset: "2026-12-15T08:00:41.123Z" (the fraction is always written).
std::string utc_iso_millis(std::chrono::system_clock::time_point t);
std::string utc_now_iso_millis();
// Seconds since the Unix epoch as a real.
double unix_time();

// Test seams (nullptr restores the real clocks).
void set_monotonic_clock_for_testing(std::function<double()> ms);
void set_wall_clock_for_testing(std::function<std::chrono::system_clock::time_point()> now);

}  // namespace yh::core
