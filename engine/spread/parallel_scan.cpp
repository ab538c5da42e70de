// The scan on worker threads. Each common pair is a job. A worker that
// finishes a job queues its common subdirectories as new jobs at once, in
// one batch at the end of a first-in-first-out queue, so no level waits for
// the slowest pair of the level before, and jobs are taken roughly in the
// single-threaded order. A Src directory of many names is read once by the
// worker that takes its job; its names are then compared in slices, which
// go to the front of the queue so that any worker may take them
// (engine/spread/worker_pool.h). The calling thread takes the finished jobs
// strictly in the single-threaded order (level by level, pair by pair, each
// pair's items in directory order): it gives their notices, fills the
// pending table and counts what could not be compared, then, at the end,
// makes the workers' blocks the list's, their entries in that same order
// (engine/spread/job_merger.h). So the report, the pending table, the
// notices but "Checking" and the count are those of the single-threaded
// scan. Only the calling thread calls the reporter.
#include "engine/spread/parallel_scan.h"

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "engine/compare/pair.h"
#include "engine/compare/pending.h"
#include "engine/compare/serial_scan.h"
#include "engine/spread/job.h"
#include "engine/spread/job_merger.h"
#include "engine/spread/worker_pool.h"
#include "engine/store/entry_blocks.h"

using scan_workers::job;
using scan_workers::job_merger;
using scan_workers::worker_pool;

void scan_parallel(entry_list &list, const scan_options &opt, const scan_reporter &rep,
                   checking_pace &pace, scan_result &result, int workers, part_log &log)
{
    block_store own;
    std::vector<block_store> stores(static_cast<size_t>(workers));
    job top;
    job_merger merger(list, opt, rep, result, log);
    std::deque<job *> order{&top};  // jobs in the order of the single-threaded scan
    {
        std::shared_ptr<worker_pool> shared = std::make_shared<worker_pool>(opt);
        worker_pool &pool = *shared;
        // However the walk ends, the workers are told to end with it.
        struct letting_go {
            worker_pool &pool;
            ~letting_go() { pool.let_go(); }
        } ends{pool};
        pool.run_own(top, pace, own, stores);
        auto next_tick = std::chrono::steady_clock::now() + checking_pace::interval;
        const job *shown = nullptr;
        // Shows the directory a worker is reading now, unless it is the one
        // shown last or its pair is already merged.
        auto tick = [&] {
            auto now = std::chrono::steady_clock::now();
            if (now < next_tick)
                return;
            next_tick = now + checking_pace::interval;
            pace.check_stop();  // a stop leaves through letting_go
            const job *j = pool.reading();
            if (!j || j == shown || j->merged || !pace.due(now))
                return;
            shown = j;
            pace.offer(src_dir_path(opt, j->level, j->rel));
        };
        while (!order.empty()) {
            job *j = order.front();
            if (!pool.wait_for(*j, next_tick, tick))
                break;  // no worker left
            order.pop_front();
            merger.merge(*j, order);
            tick();
        }
    }
    std::vector<block_store *> all{&own};
    for (block_store &s : stores)
        all.push_back(&s);
    merger.set_all_merged(order.empty());
    merger.hand_over_entries(all);
    if (order.empty())
        return;

    // No worker is left: what is not merged yet is compared by the
    // one-thread scan, from the first such pair on.
    if (order.front() == &top) {
        top = job();
        scan_serial_from(list, opt, rep, pace, result, 0, 0, log);
        return;
    }
    const int level = order.front()->level;
    const size_t index = list.pending->levels[level].size();
    for (job *j : order) {
        merger.queue(*j);
        j->sliced.reset();
        std::vector<job>().swap(j->children);
    }
    scan_serial_from(list, opt, rep, pace, result, level, index, log);
}
