#pragma once
// How the process's memory allocator is set up for the way the analysis
// allocates.

namespace yh::core {

// Turns glibc's fast bins off, once, for the whole process. An analysis frees
// many small maps and strings and soon after asks for a larger block (the
// room a link or a row is made with); with fast bins on, each such request
// first sweeps every freed small block of its arena back together. The
// threads' own caches of small blocks stay. Call it at the start of a
// program, before its threads; it does nothing where the C library is not
// glibc.
void tune_allocator();

}  // namespace yh::core
