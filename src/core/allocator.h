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

// Gives the pages that freed blocks leave whole back to the system, in every
// arena. An analysis builds and drops a few hundred MiB of results on the
// threads of the pool; glibc keeps what they free resident in each thread's
// arena, so across descriptions the process grew by the freed memory of its
// largest analyses on top of what it keeps on purpose. Call it once an
// analysis is over and its result handed on (it takes the arenas' locks one
// after another); it does nothing where the C library is not glibc.
void release_free_memory();

}  // namespace yh::core
