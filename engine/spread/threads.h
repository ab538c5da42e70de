// What every thread the engine starts shares: it begins with every signal
// blocked (signals reach the main thread only, whose handlers may use
// curses), and the number of processors it may use.
#ifndef BRINDEL_ENGINE_THREADS_H
#define BRINDEL_ENGINE_THREADS_H

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

// Blocks every signal on the calling thread while it lives, so that the
// threads started meanwhile begin with every signal blocked.
class signals_blocked {
public:
    signals_blocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old_);
    }
    ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    signals_blocked(const signals_blocked &) = delete;
    signals_blocked &operator=(const signals_blocked &) = delete;

private:
    sigset_t old_;
};

// Processors the process may run on (at least 1).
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
