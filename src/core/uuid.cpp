/*
 * Produces random bytes and the hex identifiers cut from them. Requests pass through
 * random_bytes(), which uses a replacement source if one is set and the kernel's otherwise; a
 * mutex guards that replacement.
 */
#include "core/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

#include "core/digest.h"
#include "core/errors.h"

namespace yh::core {

namespace {

// Function-local statics are built at first use, so they also work during static initialisation
// elsewhere.
std::mutex& source_mutex() {
    static std::mutex m;
    return m;
}

std::function<std::string(std::size_t)>& source_override() {
    static std::function<std::string(std::size_t)> f;
    return f;
}

std::string system_random_bytes(std::size_t n) {
    std::string out(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from done.
        ssize_t got = ::getrandom(out.data() + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw RuntimeError("secure random source unavailable");
        }
        done += static_cast<std::size_t>(got);
    }
    return out;
}

}  // namespace

std::string random_bytes(std::size_t n) {
    std::function<std::string(std::size_t)> source;
    {
        std::lock_guard<std::mutex> lock(source_mutex());
        // The source is copied under the lock but called after its release, so it may itself
        // replace the source without a deadlock.
        source = source_override();
    }
    if (!source) return system_random_bytes(n);
    std::string out = source(n);
    if (out.size() != n) throw RuntimeError("random source returned the wrong number of bytes");
    return out;
}

std::string uuid4_hex() {
    std::string b = random_bytes(16);
    // Keeps the low four bits, so 0xFF becomes 0x4F; below, 0xFF becomes 0xBF.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);  // RFC 4122 variant
    return hex_encode(b);
}

std::string short_id() { return uuid4_hex().substr(0, 12); }

void set_random_source_for_testing(std::function<std::string(std::size_t)> source) {
    std::lock_guard<std::mutex> lock(source_mutex());
    source_override() = std::move(source);
}

}  // namespace yh::core
