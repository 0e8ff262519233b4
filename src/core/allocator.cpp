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

void release_free_memory() {
#if defined(__GLIBC__)
    // 0 keeps no slack at the top of the main heap.
    ::malloc_trim(0);
#endif
}

}  // namespace yh::core
