#include "core/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace yh::core {

void tune_allocator() {
#if defined(__GLIBC__)
    // 0 leaves no request small enough for a fast bin.
    ::mallopt(M_MXFAST, 0);
#endif
}

}  // namespace yh::core
