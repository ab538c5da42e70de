// Threads the scan keeps once it has started them. A thread's exit is
// dear: its stack is given back to the system, which makes every other
// processor running the program drop its address translations (on a
// virtual machine 1.5 to 6 ms for fifteen threads, as much as a tenth of a
// scan of 100,000 files). So a scan's workers wait here when the scan ends,
// and the next scan takes them again instead of starting new ones, also
// those still on their way back. release_kept_workers (engine/engine.h)
// ends them when their memory is wanted.
#ifndef BRINDEL_ENGINE_THREAD_LOT_H
#define BRINDEL_ENGINE_THREAD_LOT_H

// Runs task(arg) on a waiting thread of the lot, on one announced by
// lot_tasks_done once it is back (the task is queued for it: no new thread
// starts while one is on its way), or on a new one. The thread waits in the
// lot again when the task returns true; when it returns false the thread
// ends (a task that stopped for want of memory or descriptors). The thread
// is called `name` (at most 15 bytes, a string that lives as long as the
// process) before the task begins, and runs with every signal blocked and
// on the processors the calling thread may use. Throws std::system_error or
// std::bad_alloc when no thread can be had; nothing has run then.
void run_on_lot(bool (*task)(void *), void *arg, const char *name);

// Says that of the tasks handed to run_on_lot (running, or queued for a
// thread) `back` have done their work and return true without waiting for
// anything more (the caller saw their work end), so that their threads are
// as good as back, and that `ending` return false. Only the numbers count;
// more than there are tasks not announced yet count as those. Waits until
// the ending ones have ended, their stacks unmapped.
void lot_tasks_done(int back, int ending);

#endif
