#include "engine/thread_lot.h"

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/threads.h"

namespace {

// One thread of the lot; it lives as long as the process.
struct lot_thread {
    std::condition_variable ready;
    bool (*task)(void *) = nullptr;
    void *arg = nullptr;
    lot_thread *next_idle = nullptr;
    pthread_t handle;
};

struct lot {
    std::mutex mutex;
    lot_thread *idle = nullptr;  // waiting for a task, the last to end first
};

lot *make_lot();

// Never destroyed: its threads wait in it until the process ends.
lot &the_lot()
{
    static lot *l = make_lot();
    return *l;
}

// A child made by fork has none of the lot's threads: it starts with an
// empty lot (the mutex held across the fork, so that no other thread holds
// it then).
void lot_before_fork() { the_lot().mutex.lock(); }
void lot_after_fork_parent() { the_lot().mutex.unlock(); }
void lot_after_fork_child()
{
    lot &l = the_lot();
    l.idle = nullptr;  // those threads are not in this process
    l.mutex.unlock();
}

lot *make_lot()
{
    lot *l = new lot;
    pthread_atfork(lot_before_fork, lot_after_fork_parent, lot_after_fork_child);
    return l;
}

void lot_main(lot_thread *t)
{
    lot &l = the_lot();
    std::unique_lock<std::mutex> lock(l.mutex);
    for (;;) {
        while (!t->task)
            t->ready.wait(lock);
        bool (*task)(void *) = t->task;
        void *arg = t->arg;
        t->task = nullptr;
        lock.unlock();
        if (!task(arg)) {
            delete t;
            return;
        }
        lock.lock();
        t->next_idle = l.idle;
        l.idle = t;
    }
}

}  // namespace

void run_on_lot(bool (*task)(void *), void *arg, const char *name)
{
    lot &l = the_lot();
    lot_thread *t = nullptr;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        if ((t = l.idle) != nullptr) {
            l.idle = t->next_idle;
            t->next_idle = nullptr;
        }
    }
    if (t) {
        // A thread kept from before takes the processors of this one
        // before it is handed the task.
        cpu_set_t processors;
        if (pthread_getaffinity_np(pthread_self(), sizeof processors, &processors) == 0)
            pthread_setaffinity_np(t->handle, sizeof processors, &processors);
    } else {
        // A new thread, started with every signal blocked here, begins with
        // every signal blocked (and with the processors of this one). It
        // waits for its task like a thread of the lot.
        t = new lot_thread;
        try {
            signals_blocked blocked;
            std::thread th(lot_main, t);
            t->handle = th.native_handle();
            th.detach();
        } catch (...) {
            delete t;
            throw;
        }
    }
    // Named before the task begins: whoever lists the threads while it runs
    // finds the name.
    pthread_setname_np(t->handle, name);
    std::lock_guard<std::mutex> lock(l.mutex);
    t->task = task;
    t->arg = arg;
    t->ready.notify_one();
}
