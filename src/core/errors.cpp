#include "core/errors.h"

#include <new>
#include <system_error>

namespace yh::core {

std::string exception_name(const std::exception& e) {
    if (const auto* ours = dynamic_cast<const Error*>(&e)) return ours->name();
    // Library errors get the name of the kind they stand for.
    if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
    return "Exception";
}

}  // namespace yh::core
