/*
 * Turns a call of an unset port operation into a named error.
 */
#include "services/ai_runtime_port.h"

namespace yh::services {

void raise_unbound_operation(const char* name) {
    throw core::RuntimeError(std::string("AI runtime operation is not bound: ") + name);
}

}  // namespace yh::services
