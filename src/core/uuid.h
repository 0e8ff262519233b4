#pragma once
// Random identifiers.

#include <functional>
#include <string>

namespace yh::core {

// 32 lower-case hex digits of a random (version 4) UUID.
std::string uuid4_hex();
// The first 12 hex digits of a random UUID: session, turn and helper ids.
std::string short_id();
// Random bytes from the system's secure source; throws RuntimeError on failure.
std::string random_bytes(std::size_t n);

// Test seam: replaces the byte source (nullptr restores the system source).
void set_random_source_for_testing(std::function<std::string(std::size_t)> source);

}  // namespace yh::core
