/*
 * Reads the steady and wall clocks, or replacement functions set by tests, and turns wall time
 * into ISO 8601 text in UTC. The replacements live in one lazily built record behind a mutex. Both
 * text forms cut the time to their precision and share one formatter, which hands back the text up
 * to the seconds and the leftover fraction; each caller then adds its own fraction and zone
 * suffix.
 */
#include "core/clock.h"

#include <mutex>
#include <utility>

namespace yh::core {

namespace {

struct Seams {
    std::mutex mutex;
    std::function<double()> monotonic;
    std::function<std::chrono::system_clock::time_point()> wall;
};

// Built on first use, so a clock read during static initialisation elsewhere still finds it
// constructed.
Seams& seams() {
    static Seams s;
    return s;
}

// The width counts digits without the sign, and longer numbers are not cut: (7, 2) gives "07",
// (-5, 4) gives "-0005".
void append_padded(std::string& out, long long value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out.push_back('-');
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

// "YYYY-MM-DDTHH:MM:SS" of a time cut to its precision, and the fraction of
// its second in that precision.
template <typename Duration>
std::pair<std::string, long long> iso_seconds(std::chrono::sys_time<Duration> t) {
    using namespace std::chrono;
    // floor rather than a truncating cast: a time before 1970 then belongs to the day it falls in,
    // and the time of day stays non-negative.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss<Duration> tod{t - day};
    std::string out;
    append_padded(out, static_cast<int>(ymd.year()), 4);
    out.push_back('-');
    append_padded(out, static_cast<unsigned>(ymd.month()), 2);
    out.push_back('-');
    append_padded(out, static_cast<unsigned>(ymd.day()), 2);
    out.push_back('T');
    append_padded(out, tod.hours().count(), 2);
    out.push_back(':');
    append_padded(out, tod.minutes().count(), 2);
    out.push_back(':');
    append_padded(out, tod.seconds().count(), 2);
    return {out, tod.subseconds().count()};
}

}  // namespace

double monotonic_ms() {
    std::function<double()> f;
    {
        // Only the copy is made under the lock; the function runs after its release, so a
        // replacement may itself call the clock functions without deadlock.
        std::lock_guard<std::mutex> lock(seams().mutex);
        f = seams().monotonic;
    }
    if (f) return f();
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(now).count();
}

std::chrono::system_clock::time_point utc_now() {
    std::function<std::chrono::system_clock::time_point()> f;
    {
        std::lock_guard<std::mutex> lock(seams().mutex);
        f = seams().wall;
    }
    return f ? f() : std::chrono::system_clock::now();
}

std::string utc_iso(std::chrono::system_clock::time_point t, bool microseconds) {
    // Cuts and does not round: 41.9 seconds without microseconds is written as 41.
    auto [out, fraction] = iso_seconds(std::chrono::floor<std::chrono::microseconds>(t));
    // As datetime.isoformat(): the fraction is left out when it is zero.
    if (microseconds && fraction != 0) {
        out.push_back('.');
        append_padded(out, fraction, 6);
    }
    out += "+00:00";
    return out;
}

std::string utc_now_iso(bool microseconds) { return utc_iso(utc_now(), microseconds); }

std::string utc_iso_millis(std::chrono::system_clock::time_point t) {
    auto [out, fraction] = iso_seconds(std::chrono::floor<std::chrono::milliseconds>(t));
    out.push_back('.');
    append_padded(out, fraction, 3);
    out.push_back('Z');
    return out;
}

std::string utc_now_iso_millis() { return utc_iso_millis(utc_now()); }

double unix_time() {
    auto since = utc_now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

void set_monotonic_clock_for_testing(std::function<double()> ms) {
    std::lock_guard<std::mutex> lock(seams().mutex);
    seams().monotonic = std::move(ms);
}

void set_wall_clock_for_testing(std::function<std::chrono::system_clock::time_point()> now) {
    std::lock_guard<std::mutex> lock(seams().mutex);
    seams().wall = std::move(now);
}

}  // namespace yh::core
