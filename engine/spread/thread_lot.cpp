// The lot of kept threads: handing out tasks, the threads' own stacks, and
// ending the threads when their memory is wanted back.
#include "engine/spread/thread_lot.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "base/mapped_pages.h"
#include "engine/engine.h"
#include "engine/spread/threads.h"

namespace {

// What a thread of the lot is called while it waits.
const char IDLE_NAME[] = "brindel-idle";

// The stack of a thread of the lot, mapped here rather than by the C
// library, which keeps up to 40 MiB of the stacks of ended threads mapped
// for threads to come: the lot's are unmapped once their thread is gone.
// As large as the library's own (1 MiB at the least), with a guard page
// below.
class thread_stack {
public:
    thread_stack()
    {
        size_t size = 0, guard = 0;
        pthread_attr_t attr;
        if (pthread_getattr_default_np(&attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_getguardsize(&attr, &guard);
            pthread_attr_destroy(&attr);
        }
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size = (std::max<size_t>(size, size_t(1) << 20) + page - 1) / page * page;
        guard_ = (std::max(guard, page) + page - 1) / page * page;
        bytes_ = guard_ + size;
        void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        base_ = static_cast<char *>(p);
        // A stack without its guard page is no stack to start a thread on.
        if (mprotect(base_, guard_, PROT_NONE) != 0) {
            unmap();
            throw std::bad_alloc();
        }
    }
    ~thread_stack() { unmap(); }
    thread_stack(const thread_stack &) = delete;
    thread_stack &operator=(const thread_stack &) = delete;

    void *usable() const { return base_ + guard_; }
    size_t usable_bytes() const { return bytes_ - guard_; }
    // Gives the stack back (pages the system keeps are counted in
    // unmap_failures, base/mapped_pages.h).
    void unmap()
    {
        if (base_)
            unmap_pages(base_, bytes_);
        base_ = nullptr;
    }

private:
    char *base_ = nullptr;
    size_t bytes_ = 0;
    size_t guard_ = 0;
};

// One thread of the lot. Whoever takes it from the list of ended threads
// (or ends it) joins it and then deletes it, which unmaps its stack.
struct lot_thread {
    std::condition_variable ready;
    bool (*task)(void *) = nullptr;
    void *arg = nullptr;
    bool quit = false;  // end instead of waiting on
    lot_thread *next = nullptr;  // in the list of waiting threads
    pthread_t handle;
    thread_stack stack;
};

// A task queued for the next announced thread that comes back.
struct queued_task {
    bool (*task)(void *);
    void *arg;
    const char *name;
    bool has_processors;
    cpu_set_t processors;
    queued_task *next = nullptr;
};

struct lot {
    std::mutex mutex;
    lot_thread *idle = nullptr;   // waiting for a task, the last to end first
    lot_thread *ended = nullptr;  // the last gone or going of its own accord, to be joined
    queued_task *first = nullptr, *last = nullptr;  // first in, first out
    int queued = 0;
    int running = 0;  // threads handed a task that has not returned
    // Announced tasks that have not returned, running or queued: at most
    // running + queued (below 0 for a moment when a task returns before
    // the announcement that counts it). A task is queued only while these
    // outnumber the queued tasks, and a thread back from a task takes the
    // first queued one, so a queued task always has a thread coming for it:
    // a scan announces its tasks, queued ones too, when it ends, before
    // the next scan queues any.
    int coming = 0;
    // Announced tasks that return false and have not (below 0 likewise).
    int ending = 0;
    std::condition_variable back;  // `coming` or `ending` fell to 0 or below

    queued_task *take_queued()
    {
        queued_task *q = first;
        if (q) {
            first = q->next;
            if (!first)
                last = nullptr;
            --queued;
        }
        return q;
    }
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
// it then). The stacks of the threads that waited are unmapped; the rest
// of them is left as it is (a condition variable waited on in the parent
// cannot be destroyed here).
void lot_before_fork() { the_lot().mutex.lock(); }
void lot_after_fork_parent() { the_lot().mutex.unlock(); }
void lot_after_fork_child()
{
    lot &l = the_lot();
    for (lot_thread *list : {l.idle, l.ended})
        for (lot_thread *t = list; t; t = t->next)
            t->stack.unmap();
    l.idle = l.ended = nullptr;
    while (queued_task *q = l.take_queued())
        delete q;
    l.running = l.coming = l.ending = 0;
    l.mutex.unlock();
}

lot *make_lot()
{
    lot *l = new lot;
    pthread_atfork(lot_before_fork, lot_after_fork_parent, lot_after_fork_child);
    return l;
}

// Joins the threads of `list` (linked by `next`) and gives their stacks
// back.
void join_all(lot_thread *list)
{
    while (lot_thread *t = list) {
        list = t->next;
        pthread_join(t->handle, nullptr);
        delete t;
    }
}

// The ended thread to be joined, if any, taken under the lock.
lot_thread *take_ended(lot &l)
{
    lot_thread *e = l.ended;
    l.ended = nullptr;
    return e;
}

// An announcement never counts more tasks than there are.
void bound_announced(lot &l)
{
    const int tasks = l.running + l.queued;
    l.coming = std::min(l.coming, tasks);
    l.ending = std::min(l.ending, tasks);
    if (l.coming <= 0 || l.ending <= 0)
        l.back.notify_all();
}

// A thread back from its task: fewer running, one fewer to come back or
// to end.
void task_returned(lot &l, bool whole)
{
    --l.running;
    --(whole ? l.coming : l.ending);
    bound_announced(l);
}

void lot_main(lot_thread *t)
{
    lot &l = the_lot();
    std::unique_lock<std::mutex> lock(l.mutex);
    for (;;) {
        while (!t->task && !t->quit)
            t->ready.wait(lock);
        if (t->quit)
            return;  // joined by whoever ended it
        bool (*task)(void *) = t->task;
        void *arg = t->arg;
        t->task = nullptr;
        bool whole;
        std::unique_ptr<queued_task> q;
        do {
            lock.unlock();
            if (q) {
                task = q->task;
                arg = q->arg;
                pthread_setname_np(pthread_self(), q->name);
                if (q->has_processors)
                    pthread_setaffinity_np(pthread_self(), sizeof q->processors, &q->processors);
                q.reset();
            }
            whole = task(arg);
            // Called so now, before it can be taken again and named anew.
            pthread_setname_np(pthread_self(), IDLE_NAME);
            lock.lock();
            task_returned(l, whole);
            // The first queued task is this thread's; also when its task
            // stopped, if no other thread is left to take it (only a task
            // announced that then stopped leaves it so).
            if (whole || l.running == 0)
                q.reset(l.take_queued());
            if (q)
                ++l.running;
        } while (q);
        if (!whole) {
            // It ends, and the thread that ended before it is joined here,
            // so that no more than one stack of an ended thread stays
            // mapped until the scan ends (lot_tasks_done) or the lot is
            // used again.
            lot_thread *before = take_ended(l);
            t->next = nullptr;
            l.ended = t;
            lock.unlock();
            join_all(before);
            return;
        }
        t->next = l.idle;
        l.idle = t;
    }
}

void *lot_start(void *t)
{
    lot_main(static_cast<lot_thread *>(t));
    return nullptr;
}

// A new thread, started with every signal blocked here, begins with every
// signal blocked (and with the processors of this one). It waits for its
// task like a thread of the lot.
lot_thread *start_thread()
{
    std::unique_ptr<lot_thread> fresh(new lot_thread);
    pthread_attr_t attr;
    int e = pthread_attr_init(&attr);
    if (e == 0) {
        e = pthread_attr_setstack(&attr, fresh->stack.usable(), fresh->stack.usable_bytes());
        if (e == 0) {
            signals_blocked blocked;
            e = pthread_create(&fresh->handle, &attr, lot_start, fresh.get());
        }
        pthread_attr_destroy(&attr);
    }
    if (e != 0)
        throw std::system_error(e, std::generic_category(), "pthread_create");
    return fresh.release();
}

}  // namespace

void run_on_lot(bool (*task)(void *), void *arg, const char *name)
{
    lot &l = the_lot();
    cpu_set_t processors;
    const bool has_processors =
        pthread_getaffinity_np(pthread_self(), sizeof processors, &processors) == 0;
    std::unique_ptr<queued_task> q(new queued_task{task, arg, name, has_processors, processors});
    lot_thread *t = nullptr;
    lot_thread *ended = nullptr;
    {
        // One look at the lot: a thread that comes back meanwhile is
        // either waiting in it or still counted as coming.
        std::lock_guard<std::mutex> lock(l.mutex);
        ended = take_ended(l);
        if ((t = l.idle) != nullptr) {
            l.idle = t->next;
            t->next = nullptr;
        } else if (l.coming > l.queued) {
            // A thread on its way back takes it once it is back.
            (l.last ? l.last->next : l.first) = q.get();
            l.last = q.release();
            ++l.queued;
        }
        if (q)
            ++l.running;  // the waiting thread's, or a new one's
    }
    join_all(ended);  // a moment at most: it was ending
    if (!q)
        return;
    if (t) {
        // A thread kept from before takes the processors of this one
        // before it is handed the task.
        if (has_processors)
            pthread_setaffinity_np(t->handle, sizeof processors, &processors);
    } else {
        try {
            t = start_thread();
        } catch (...) {
            std::lock_guard<std::mutex> lock(l.mutex);
            --l.running;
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

void lot_tasks_done(int back, int ending)
{
    lot &l = the_lot();
    lot_thread *ended = nullptr;
    {
        std::unique_lock<std::mutex> lock(l.mutex);
        l.coming += std::max(back, 0);
        l.ending += std::max(ending, 0);
        bound_announced(l);
        if (ending <= 0)
            return;
        // Only after a shortage of memory or descriptors: the threads that
        // end are about to.
        l.back.wait(lock, [&] { return l.ending <= 0; });
        ended = take_ended(l);
    }
    join_all(ended);
}

void release_kept_workers()
{
    lot &l = the_lot();
    lot_thread *ending;
    {
        std::unique_lock<std::mutex> lock(l.mutex);
        // Those on their way back are waited for: they are about to be.
        l.back.wait(lock, [&] { return l.coming <= 0 && l.ending <= 0; });
        ending = l.idle;
        l.idle = nullptr;
        for (lot_thread *t = ending; t; t = t->next) {
            t->quit = true;
            t->ready.notify_one();
        }
        if (lot_thread *e = take_ended(l)) {
            e->next = ending;
            ending = e;
        }
    }
    join_all(ending);
#ifdef __GLIBC__
    // What the threads freed on their heaps goes back to the system as well
    // (the heaps' reserved address space stays: glibc keeps it).
    malloc_trim(0);
#endif
}
