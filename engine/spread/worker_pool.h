// The pool of workers of one scan: the queue of pairs and slices, the
// workers that take them from the lot of kept threads (engine/spread/
// thread_lot.h), and waiting for a job to be done. A first-in-first-out
// queue: a finished job's common subdirectories join its end in one batch,
// the slices of a large directory go to its front.
#ifndef BRINDEL_ENGINE_WORKER_POOL_H
#define BRINDEL_ENGINE_WORKER_POOL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/compare/dir_names.h"
#include "engine/compare/pair.h"
#include "engine/engine.h"
#include "engine/spread/job.h"
#include "engine/spread/pace.h"
#include "engine/store/entry_blocks.h"

namespace scan_workers {

// One piece of work for the workers: a pair to open and read (slice
// null), or a slice of its names.
struct work_item {
    job *j;
    slice_part *slice;
};

class worker_pool : public std::enable_shared_from_this<worker_pool> {
public:
    explicit worker_pool(const scan_options &opt);
    worker_pool(const worker_pool &) = delete;
    worker_pool &operator=(const worker_pool &) = delete;

    // Tells the workers to end, and waits until none is inside a piece of
    // work (after the last job that usually holds already): from then on
    // none touches the jobs, the stores or a descriptor. They go back to
    // the lot as soon as they wake, without the scan waiting for that:
    // each holds the pool, and the last one out destroys it. The lot is
    // told they are coming, so that the next scan takes them rather than
    // start new threads: every worker that did not stop for want of memory
    // or descriptors now only returns. The threads of those that stopped
    // are waited for until they have ended (their stacks given back).
    void let_go();

    // Starts the workers, worker i keeping its entries in stores[i]: as
    // many as the system lets start, up to one per store.
    void start(std::vector<block_store> &stores);

    bool started() const { return started_ > 0; }

    // The calling thread's own pair (the top pair): its slices, if any, go
    // to the workers, which start once there is work for them.
    void run_own(job &j, checking_pace &pace, block_store &blocks,
                 std::vector<block_store> &stores);

    // Waits until j is done, calling tick() whenever `next_tick` passes.
    // False when no worker is left to do it. A failure of a worker is thrown
    // here.
    template <class Tick>
    bool wait_for(job &j, std::chrono::steady_clock::time_point &next_tick, Tick tick)
    {
        if (j.done.get())
            return true;
        // Not woken for each job: the jobs done meanwhile are merged at the
        // next tick, or when no work is left.
        std::unique_lock<std::mutex> lock(mutex_);
        while (!j.done.get() && !failure_ && live_ > 0) {
            if (job_done_.wait_until(lock, next_tick) == std::cv_status::timeout) {
                lock.unlock();
                tick();
                lock.lock();
            }
        }
        if (failure_)
            std::rethrow_exception(failure_);
        return j.done.get();
    }

    // The job whose Src directory a worker opened last, or null.
    const job *reading() const { return reading_.load(std::memory_order_acquire); }

private:
    struct worker_task {
        std::shared_ptr<worker_pool> pool;
        block_store *blocks;
    };

    // Wakes up to n idle workers; under the lock.
    void wake(size_t n);
    // Keeps the first failure for the merging thread; under the lock.
    void fail(std::exception_ptr error);

    // Opens and reads pair j, compares its names or hands out its slices.
    // `started` is called once the slices are queued (the calling thread
    // starts the workers there).
    template <class Started>
    void run_pair(job &j, checking_pace *pace, block_store &blocks, name_list &scratch,
                  Started started);
    // Queues the names read so far as the next slice of pair j (the first
    // makes the pair sliced, its directories shared).
    void hand_out_slice(job &j, pair_dirs &dirs, name_list &names);
    // Compares one slice of the sliced pair j; the last slice done ends the
    // job.
    void run_slice(job &j, slice_part &s, block_store &blocks);
    // Marks a job done and queues its common subdirectories (with subdirs
    // on) as one batch.
    void finish(job &j);
    // A worker is done with its piece of work; under the lock.
    void piece_ended();
    // A worker that could not get the memory or the descriptors for a piece
    // gives it back whole and stops: what the others hold may be what it
    // lacked. Under the lock.
    void hand_back(work_item w);

    // What a thread of the lot runs: a worker (named so meanwhile). One
    // that stopped for want of memory or descriptors ends its thread, so
    // that its stack goes back to what the rest of the scan may use (once
    // the next such thread ends, at the latest when the scan ends).
    static bool run_task(void *arg);
    // Takes work until the pool stops (true), or until a piece of work
    // finds no memory or descriptor (false: handed back).
    bool work(block_store &blocks);

    const scan_options &opt_;
    size_t slice_ = 2048;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable job_done_;
    std::deque<work_item> queue_;  // first in, first out; slices at the front
    int idle_ = 0;
    int live_ = 0;  // workers started and not stopped for want of memory or descriptors
    bool stopping_ = false;
    size_t outstanding_ = 0;  // pieces of work queued or running
    std::exception_ptr failure_;
    std::atomic<const job *> reading_{nullptr};
    int started_ = 0;  // workers started
    int busy_ = 0;     // workers inside a piece of work
    std::condition_variable quiet_;  // busy_ fell to 0
};

}  // namespace scan_workers

#endif
