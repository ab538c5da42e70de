// The number of processors this process may run on.
#ifndef BRINDEL_BASE_PROCESSORS_H
#define BRINDEL_BASE_PROCESSORS_H

#include <sched.h>
#include <unistd.h>

// Processors the process may run on (sched_getaffinity; at least 1).
inline int processors_allowed()
{
    long n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
    if (n <= 0)
        n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > (1L << 20) ? (1 << 20) : static_cast<int>(n);
}

#endif
