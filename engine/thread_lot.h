// Threads the scan keeps once it has started them. A thread's exit is
// dear: its stack is given back to the system, which makes every other
// processor running the program drop its address translations (on a
// virtual machine 1.5 to 6 ms for fifteen threads, as much as a tenth of a
// scan of 100,000 files). So a scan's workers wait here when the scan ends,
// and the next scan takes them again instead of starting new ones.
#ifndef BRINDEL_ENGINE_THREAD_LOT_H
#define BRINDEL_ENGINE_THREAD_LOT_H

// Runs task(arg) on a waiting thread of the lot, or on a new one that
// joins the lot when the task returns true; when it returns false the
// thread ends, giving its stack back (a task that stopped for want of
// memory). The thread is called `name` (at
// most 15 bytes) before the task begins, and runs with every signal
// blocked and on the processors the calling thread may use. Throws
// std::system_error or std::bad_alloc when no thread can be had; nothing
// has run then.
void run_on_lot(bool (*task)(void *), void *arg, const char *name);

#endif
