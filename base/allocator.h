// The allocator's settings for a whole process, set once at its start.
#ifndef BRINDEL_BASE_ALLOCATOR_H
#define BRINDEL_BASE_ALLOCATOR_H

#ifdef __GLIBC__
#include <malloc.h>
#endif

// A scan allocates on many threads at once (the paths of directories, the
// tables of the pairs it compares). glibc grows a thread's heap by what is
// asked plus a pad (128 KiB unless set), with an mprotect that takes the
// process's address-space lock for writing and so stalls every other thread
// that maps memory or takes a fault meanwhile. A pad of 1 MiB makes the
// steps about eight times fewer (5 % off a scan of a million entries on 15
// processors, measured while their names were still on the heap); at most
// that much more stays mapped, not necessarily resident, at the top of each
// heap.
inline void tune_allocator()
{
#ifdef __GLIBC__
    mallopt(M_TOP_PAD, 1 << 20);
#endif
}

#endif
