// The allocator's settings for a whole process, set once at its start.
#ifndef BRINDEL_BASE_ALLOCATOR_H
#define BRINDEL_BASE_ALLOCATOR_H

#include <sys/resource.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// Address space that glibc reserves for each heap it adds (an "arena"):
// twice the largest threshold for mapping an allocation on its own.
constexpr unsigned long long ARENA_RESERVE = 2ull * 4 * 1024 * 1024 * sizeof(long);

// The most heaps the allocator may keep when the process may map `limit`
// bytes: a quarter of the limit at most goes to their reserves, and one
// heap, the main one, is always there. 0 without a limit (no bound).
inline int arena_bound(rlim_t limit)
{
    if (limit == RLIM_INFINITY)
        return 0;
    const unsigned long long n = static_cast<unsigned long long>(limit) / 4 / ARENA_RESERVE;
    return n < 1 ? 1 : n > 64 ? 64 : static_cast<int>(n);
}

// A scan allocates on many threads at once (the paths of directories, the
// tables of the pairs it compares). glibc grows a thread's heap by what is
// asked plus a pad (128 KiB unless set), with an mprotect that takes the
// process's address-space lock for writing and so stalls every other thread
// that maps memory or takes a fault meanwhile. A pad of 1 MiB makes the
// steps about eight times fewer (5 % off a scan of a million entries on 15
// processors, measured while their names were still on the heap); at most
// that much more stays mapped, not necessarily resident, at the top of each
// heap.
//
// glibc also gives a thread that allocates while others do a heap of its
// own, each with ARENA_RESERVE (64 MiB) of address space reserved and kept
// until the process ends: fifteen workers reserve 960 MiB. That costs
// nothing until the address space is limited (ulimit -v): then the heaps
// take what the workers' stacks and the entries need, so that fewer workers
// start, workers stop for want of memory, and after the scan little is
// left for anything else. Under a limit the heaps are bounded to a quarter
// of it (under 512 MiB the workers share the main heap alone): under
// `ulimit -v 500000` a scan of 100,000 entries asked for 15 workers got 5
// before and gets 15, and after release_kept_workers 20 MB of the address
// space stay taken instead of 488 (docs/performance.md). Without a limit
// the heaps stay as many as glibc makes, which the scan is fastest with.
inline void tune_allocator()
{
#ifdef __GLIBC__
    mallopt(M_TOP_PAD, 1 << 20);
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) == 0) {
        const int bound = arena_bound(lim.rlim_cur);
        if (bound > 0)
            mallopt(M_ARENA_MAX, bound);
    }
#endif
}

#endif
