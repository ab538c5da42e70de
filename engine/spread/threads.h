// What every thread the engine starts shares: it begins with every signal
// blocked (signals reach the main thread only, whose handlers may use
// curses), and the number of processors it may use (base/processors.h).
#ifndef BRINDEL_ENGINE_THREADS_H
#define BRINDEL_ENGINE_THREADS_H

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include "base/processors.h"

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

#endif
