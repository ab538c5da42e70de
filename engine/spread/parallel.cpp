// The scan on worker threads. Each common pair is a job. A worker that
// finishes a job queues its common subdirectories as new jobs at once, in
// one batch at the end of a first-in-first-out queue, so no level waits for
// the slowest pair of the level before, and jobs are taken roughly in the
// single-threaded order. A Src directory of many names is read once by the
// worker that takes its job; its names are then compared in slices, which
// go to the front of the queue so that any worker may take them. The
// calling thread takes the finished jobs strictly in the single-threaded
// order (level by level, pair by pair, each pair's items in directory
// order): it gives their notices, fills the pending table and counts what
// could not be compared, then, at the end, makes the workers' blocks the
// list's, their entries in that same order. So the report, the pending table, the notices but
// "Checking" and the count are those of the single-threaded scan. Only the
// calling thread calls the reporter.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "engine/compare/fs_kind.h"
#include "engine/compare/pair.h"
#include "engine/compare/pending.h"
#include "engine/compare/serial_scan.h"
#include "engine/spread/parallel_scan.h"
#include "engine/spread/thread_lot.h"
#include "engine/spread/threads.h"
#include "engine/store/entry_blocks.h"
#include "engine/store/store_access.h"

namespace {

struct job;

// Set once by the thread that completes a job, read by the merging thread
// without the pool's lock. Moves with the job while no thread shares it.
class done_flag {
public:
    done_flag() = default;
    done_flag(done_flag &&o) noexcept : v_(o.v_.load(std::memory_order_relaxed)) {}
    done_flag &operator=(done_flag &&o) noexcept
    {
        v_.store(o.v_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    void set() { v_.store(true, std::memory_order_release); }
    bool get() const { return v_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> v_{false};
};

// Entries of one part of a job: block[first .. first + count).
struct entry_range {
    entry_block *block = nullptr;
    size_t first = 0;
    size_t count = 0;
};

// What one slice of a pair's names found (a pair that is not sliced is one
// slice). Its entries stay together in one block.
struct part {
    entry_range entries;
    std::vector<job> children;  // the common subdirectories, in directory order
    int not_compared = 0;
    std::string first_not_compared;
    std::vector<not_compared_item> not_compared_items;  // kept only when the scan is asked to
    bool too_deep = false;  // "Maximum Levels Reached!" for this pair
    int too_deep_dirs = 0;
    std::string first_too_deep;
    int64_t compared = 0;  // items compared

    // Forgets what a run that did not finish found, so that the part can be
    // run again from the start. Its entries are the last of their block.
    void reset_part();
    // Adds what a later slice of the same pair found.
    void append(part &later);
};

// One slice of a large directory: names read one after the other, and what
// their comparison found.
struct slice_part : part {
    name_list names;
};

// The open directories of a pair whose names are compared in slices,
// shared by the slices and closed when the last is done. The slices are
// handed out while the directory is still being read.
struct sliced_pair {
    pair_dirs dirs;
    std::deque<slice_part> slices;  // in reading order; only the reading thread adds
    std::atomic<size_t> left{1};    // slices not done, and 1 while the directory is read
};

// One pair compared by the workers. The worker that compares its parent
// creates it; the workers that take it fill in the results; the merging
// thread reads them once `done` is set.
struct job : part {
    std::string rel;
    uint64_t dev = 0, ino = 0;          // of the Src side
    uint64_t dst_dev = 0, dst_ino = 0;  // of the Dst side
    const job *parent = nullptr;
    int level = 0;

    bool open_failed = false;
    bool opened = false;       // the Src directory was opened for comparison
    bool read_failed = false;  // reading it failed part of the way
    int read_error = 0;        // ... with this errno
    std::unique_ptr<sliced_pair> sliced;
    std::vector<entry_range> more_entries;  // of slices 1 .. n-1, in order

    done_flag done;       // set when the results are complete
    bool merged = false;  // merging thread only
    int32_t index = 0;    // merging thread only: place in its level of the pending table

    void reset()
    {
        reset_part();
        open_failed = opened = read_failed = false;
        read_error = 0;
        sliced.reset();
        more_entries.clear();
    }
};

// Moves the items of `later` to the end of `to`.
void append_items(std::vector<not_compared_item> &to, std::vector<not_compared_item> &later)
{
    if (to.empty())
        to.swap(later);
    else
        for (not_compared_item &i : later)
            to.push_back(std::move(i));
}

void part::reset_part()
{
    if (entries.block && entries.count > 0)
        entries.block->cut(entries.first);
    entries = entry_range();
    std::vector<job>().swap(children);
    not_compared = 0;
    first_not_compared.clear();
    std::vector<not_compared_item>().swap(not_compared_items);
    too_deep = false;
    too_deep_dirs = 0;
    first_too_deep.clear();
    compared = 0;
}

void part::append(part &later)
{
    for (job &c : later.children)
        children.push_back(std::move(c));
    if (later.not_compared > 0) {
        if (not_compared == 0)
            first_not_compared = std::move(later.first_not_compared);
        not_compared += later.not_compared;
        append_items(not_compared_items, later.not_compared_items);
    }
    too_deep = too_deep || later.too_deep;
    if (later.too_deep_dirs > 0) {
        if (too_deep_dirs == 0)
            first_too_deep = std::move(later.first_too_deep);
        too_deep_dirs += later.too_deep_dirs;
    }
    compared += later.compared;
}

struct job_sink {
    job &j;
    part &p;
    checking_pace *pace;                // the calling thread's own job: shown at once
    std::atomic<const job *> *reading;  // otherwise: published for the merging thread
    block_store &blocks;
    bool keep_not_compared;  // every item not compared is kept in the part

    void opened(const std::string &src_dir)
    {
        j.opened = true;
        if (pace)
            pace->offer(src_dir);
        else
            reading->store(&j, std::memory_order_release);
    }
    void compared() { ++p.compared; }
    void open_failed(const std::string &) { j.open_failed = true; }
    void too_deep(const std::string &, const char *name, bool)
    {
        p.too_deep = true;
        if (p.too_deep_dirs++ == 0)
            p.first_too_deep = item_rel_path(j.level, j.rel, name);
    }
    void not_compared(std::string rel, not_compared_reason why, int error)
    {
        note_not_compared(p.not_compared, p.first_not_compared,
                          keep_not_compared ? &p.not_compared_items : nullptr, std::move(rel), why,
                          error);
    }
    void top_identity(const struct stat &s, const struct stat *d)
    {
        j.dev = static_cast<uint64_t>(s.st_dev);
        j.ino = static_cast<uint64_t>(s.st_ino);
        j.dst_dev = d ? static_cast<uint64_t>(d->st_dev) : 0;
        j.dst_ino = d ? static_cast<uint64_t>(d->st_ino) : 0;
    }
    void subdir(const char *name, const struct stat &s, const struct stat &d)
    {
        if (p.children.empty())
            p.children.reserve(4);  // fewer allocations and moves of jobs as they come
        p.children.emplace_back();
        job &c = p.children.back();
        c.rel = item_rel_path(j.level, j.rel, name);
        c.dev = static_cast<uint64_t>(s.st_dev);
        c.ino = static_cast<uint64_t>(s.st_ino);
        c.dst_dev = static_cast<uint64_t>(d.st_dev);
        c.dst_ino = static_cast<uint64_t>(d.st_ino);
        c.parent = &j;
        c.level = j.level + 1;
    }
    // Workers hand back a pair they find no descriptor for; the calling
    // thread (its own top pair) counts it as any failure to open.
    bool hands_back() const { return pace == nullptr; }
    // A part's entries stay together: when the block fills up, those found
    // so far move on to a new one, large enough for twice as many.
    void entry(const char *name, const struct stat &s, const struct stat *d, diff_code code)
    {
        list_entry e = make_entry(blocks.names.put(j.level, j.rel, name), s, d, code);
        entry_range &r = p.entries;
        if (!r.block || r.block->full()) {
            blocks.blocks.push_back(
                std::unique_ptr<entry_block>(new entry_block(std::max(BLOCK_ENTRIES, 2 * (r.count + 1)))));
            entry_block &next = *blocks.blocks.back();
            if (r.block) {
                for (size_t i = 0; i < r.count; ++i)
                    next.push(std::move((*r.block)[r.first + i]));
                r.block->cut(r.first);
            }
            r.block = &next;
            r.first = 0;
        }
        r.block->push(std::move(e));
        ++r.count;
    }
};

ancestry ancestry_of(const job &j)
{
    ancestry anc;
    if (j.level > 0)
        for (const job *p = &j; p; p = p->parent)
            anc.add(p->dev, p->ino, p->dst_dev, p->dst_ino);
    return anc;
}

// Where a part's entries begin: after the last entries of this thread.
void start_entries(part &p, block_store &blocks)
{
    if (!blocks.blocks.empty()) {
        p.entries.block = blocks.blocks.back().get();
        p.entries.first = p.entries.block->size();
    }
}

// One piece of work for the workers: a pair to open and read (slice
// null), or a slice of its names.
struct work_item {
    job *j;
    slice_part *slice;
};

// What the workers are called in the system's lists of threads (the lot
// calls them "brindel-idle" while they wait for the next scan).
const char WORKER_NAME[] = "brindel-scan";

// Raised by a worker's run when it must give its piece back whole: no
// descriptor to open the pair with.
struct no_descriptor {};

class worker_pool : public std::enable_shared_from_this<worker_pool> {
public:
    worker_pool(const scan_options &opt) : opt_(opt)
    {
        slice_ = opt.slice_names < 1 ? 1 : static_cast<size_t>(opt.slice_names);
    }

    // Tells the workers to end, and waits until none is inside a piece of
    // work (after the last job that usually holds already): from then on
    // none touches the jobs, the stores or a descriptor. They go back to
    // the lot as soon as they wake, without the scan waiting for that:
    // each holds the pool, and the last one out destroys it. The lot is
    // told they are coming, so that the next scan takes them rather than
    // start new threads: every worker that did not stop for want of memory
    // or descriptors now only returns. The threads of those that stopped
    // are waited for until they have ended (their stacks given back).
    void let_go()
    {
        int back, ending;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            stopping_ = true;
            queue_.clear();
            work_ready_.notify_all();
            quiet_.wait(lock, [this] { return busy_ == 0; });
            back = live_;
            ending = started_ - live_;
        }
        lot_tasks_done(back, ending);
    }

    worker_pool(const worker_pool &) = delete;
    worker_pool &operator=(const worker_pool &) = delete;

    // Starts the workers, worker i keeping its entries in stores[i]: as
    // many as the system lets start, up to one per store.
    void start(std::vector<block_store> &stores)
    {
        for (block_store &blocks : stores) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++live_;
            }
            try {
                std::unique_ptr<worker_task> t(new worker_task{shared_from_this(), &blocks});
                run_on_lot(&worker_pool::run_task, t.get(), WORKER_NAME);
                t.release();  // the worker's now
                ++started_;
            } catch (const std::exception &) {
                // No thread (std::system_error) or no memory for one: fewer
                // workers; with none, the one-thread scan does the rest.
                std::lock_guard<std::mutex> lock(mutex_);
                --live_;
                break;
            }
        }
    }

    bool started() const { return started_ > 0; }

    // The calling thread's own pair (the top pair): its slices, if any, go
    // to the workers, which start once there is work for them.
    void run_own(job &j, checking_pace &pace, block_store &blocks,
                 std::vector<block_store> &stores)
    {
        name_list scratch;
        run_pair(j, &pace, blocks, scratch, [&] { start(stores); });
        bool work_left;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work_left = !queue_.empty();
        }
        if (!started() && work_left)
            start(stores);
    }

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
    // Wakes up to n idle workers; under the lock.
    void wake(size_t n)
    {
        if (n >= static_cast<size_t>(idle_) && idle_ > 1)
            work_ready_.notify_all();
        else
            for (size_t i = 0; i < n && i < static_cast<size_t>(idle_); ++i)
                work_ready_.notify_one();
    }

    void fail(std::exception_ptr error)
    {
        if (!failure_)
            failure_ = error;
        job_done_.notify_one();
    }

    // Opens and reads pair j, compares its names or hands out its slices.
    // `started` is called once the slices are queued (the calling thread
    // starts the workers there).
    template <class Started>
    void run_pair(job &j, checking_pace *pace, block_store &blocks, name_list &scratch,
                  Started started)
    {
        ancestry anc = ancestry_of(j);
        job_sink sink{j, j, pace, &reading_, blocks, opt_.keep_not_compared};
        pair_dirs dirs;
        pair_outcome o = open_pair(opt_, j.rel, j.level, anc, sink, dirs);
        if (o == PAIR_NO_DESCRIPTORS)
            throw no_descriptor();
        if (o != PAIR_READ) {
            finish(j);
            return;
        }
        // The names are read into space kept from pair to pair by this
        // thread (not a thread_local one: under a shortage of memory the C
        // library ends the process when it cannot note the destructor of a
        // thread's first thread_local). Once a slice's worth is read, it
        // goes out to the workers while the rest is read.
        scratch.clear();
        const int fd = dirs.src.get();
        read_step r;
        try {
            for (;;) {
                r = read_names_once(fd, opt_.include_hidden, scratch);
                if (r != READ_MORE)
                    break;
                if (scratch.size() >= slice_) {
                    bool first = !j.sliced;
                    hand_out_slice(j, dirs, scratch);
                    if (first)
                        started();
                }
            }
        } catch (const std::bad_alloc &) {
            if (!j.sliced)
                throw;  // nothing handed out yet: the pair is given back whole
            std::lock_guard<std::mutex> lock(mutex_);
            fail(std::current_exception());
            return;
        }
        j.read_failed = r == READ_FAILED;
        j.read_error = j.read_failed ? errno : 0;
        if (!j.sliced) {
            bool noted = false;
            start_entries(j, blocks);
            compare_names(dirs, j.rel, j.level, anc, scratch, 0, scratch.size(), noted, sink);
            dirs.src.reset();
            dirs.dst.reset();
            finish(j);
            return;
        }
        // The last names are the last slice, compared here; the reading is
        // over.
        slice_part *last = nullptr;
        try {
            sliced_pair &sp = *j.sliced;
            sp.slices.emplace_back();
            last = &sp.slices.back();
            last->names = std::move(scratch);
            scratch.clear();
            // The last slice takes the reading's place in `left`.
            run_slice(j, *last, blocks);
        } catch (const std::bad_alloc &) {
            std::lock_guard<std::mutex> lock(mutex_);
            fail(std::current_exception());
        }
    }

    // Queues the names read so far as the next slice of pair j (the first
    // makes the pair sliced, its directories shared).
    void hand_out_slice(job &j, pair_dirs &dirs, name_list &names)
    {
        if (!j.sliced) {
            std::unique_ptr<sliced_pair> sp(new sliced_pair);
            sp->dirs.src_path = std::move(dirs.src_path);
            sp->dirs.src.reset(dirs.src.release());
            sp->dirs.dst.reset(dirs.dst.release());
            sp->dirs.dst_state = dirs.dst_state;
            j.sliced = std::move(sp);
        }
        sliced_pair &sp = *j.sliced;
        sp.slices.emplace_back();
        slice_part &s = sp.slices.back();
        s.names = std::move(names);
        names.clear();
        sp.left.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_front(work_item{&j, &s});
        ++outstanding_;
        wake(1);
    }

    // Compares one slice of the sliced pair j; the last slice done ends the
    // job.
    void run_slice(job &j, slice_part &s, block_store &blocks)
    {
        sliced_pair &sp = *j.sliced;
        ancestry anc = ancestry_of(j);
        job_sink sink{j, s, nullptr, &reading_, blocks, opt_.keep_not_compared};
        bool noted = false;
        start_entries(s, blocks);
        compare_names(sp.dirs, j.rel, j.level, anc, s.names, 0, s.names.size(), noted, sink);
        if (sp.left.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        // The last slice: the slices' results join the job's, in order, and
        // the directories are closed. Memory that runs out here fails the
        // scan (the slices cannot be run again).
        try {
            j.more_entries.reserve(sp.slices.size());
            for (slice_part &later : sp.slices) {
                if (later.entries.count > 0)
                    j.more_entries.push_back(later.entries);
                j.append(later);
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            fail(std::current_exception());
            return;
        }
        j.sliced.reset();
        finish(j);
    }

    // Marks a job done and queues its common subdirectories (with subdirs
    // on) as one batch.
    void finish(job &j)
    {
        // The children were gathered in a growing array; they stay until
        // the scan ends, so the room grown beyond them is given back (the
        // same room again in every directory of a large tree).
        j.children.shrink_to_fit();
        std::lock_guard<std::mutex> lock(mutex_);
        if (opt_.subdirs && !j.children.empty()) {
            try {
                for (job &c : j.children)
                    queue_.push_back(work_item{&c, nullptr});
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            outstanding_ += j.children.size();
            // The finishing worker takes one of them itself.
            wake(j.children.size() - 1);
        }
        j.done.set();
    }

    // A worker is done with its piece of work; under the lock.
    void piece_ended()
    {
        if (--busy_ == 0)
            quiet_.notify_all();
    }

    // A worker that could not get the memory or the descriptors for a piece
    // gives it back whole and stops: what the others hold may be what it
    // lacked. Under the lock.
    void hand_back(work_item w)
    {
        try {
            queue_.push_front(w);
            work_ready_.notify_one();
        } catch (...) {
            fail(std::current_exception());
        }
        --live_;
        job_done_.notify_one();  // the merging thread may wait for a job no one is left to do
    }

    struct worker_task {
        std::shared_ptr<worker_pool> pool;
        block_store *blocks;
    };

    // What a thread of the lot runs: a worker (named so meanwhile). One
    // that stopped for want of memory or descriptors ends its thread, so
    // that its stack goes back to what the rest of the scan may use (once
    // the next such thread ends, at the latest when the scan ends).
    static bool run_task(void *arg)
    {
        std::unique_ptr<worker_task> t(static_cast<worker_task *>(arg));
        return t->pool->work(*t->blocks);
    }

    // Takes work until the pool stops (true), or until a piece of work
    // finds no memory or descriptor (false: handed back).
    bool work(block_store &blocks)
    {
        name_list scratch;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (stopping_)
                return true;
            work_item w = queue_.front();
            queue_.pop_front();
            ++busy_;
            lock.unlock();
            bool ran = true;
            try {
                if (!w.slice)
                    run_pair(*w.j, nullptr, blocks, scratch, [] {});
                else
                    run_slice(*w.j, *w.slice, blocks);
            } catch (const std::bad_alloc &) {
                ran = false;
            } catch (const no_descriptor &) {
                ran = false;
            } catch (...) {
                lock.lock();
                piece_ended();
                fail(std::current_exception());
                --outstanding_;
                continue;
            }
            if (!ran) {
                // A pair starts again from nothing (nothing of it was handed
                // out); a slice forgets only its own results.
                if (!w.slice)
                    w.j->reset();
                else
                    w.slice->reset_part();
            }
            lock.lock();
            piece_ended();
            if (!ran) {
                hand_back(w);
                return false;
            }
            // The last piece of work: the merging thread takes the rest.
            if (--outstanding_ == 0)
                job_done_.notify_one();
        }
    }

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

// Takes the results of finished jobs in the order of the single-threaded
// scan: gives their notices, counts what they could not compare and fills
// the pending table at once; at the end the blocks the entries lie in
// become the list's.
class job_merger {
public:
    job_merger(entry_list &list, const scan_options &opt, const scan_reporter &rep,
               scan_result &result, part_log &log)
        : list_(list), opt_(opt), rep_(rep), result_(result), log_(log)
    {
    }

    void merge(job &j, std::deque<job *> &next)
    {
        if (j.open_failed && rep_.opendir_failed)
            rep_.opendir_failed(src_dir_path(opt_, j.level, j.rel));
        if (j.too_deep && rep_.max_levels)
            rep_.max_levels(src_dir_path(opt_, j.level, j.rel));
        if (j.read_failed)
            note_not_compared(j.not_compared, j.first_not_compared,
                              opt_.keep_not_compared ? &j.not_compared_items : nullptr,
                              j.level == 0 ? std::string(".") : j.rel, NOT_READ_SRC_DIR,
                              j.read_error);
        if (j.not_compared > 0) {
            if (result_.not_compared == 0)
                result_.first_not_compared = std::move(j.first_not_compared);
            result_.not_compared += j.not_compared;
            append_items(result_.not_compared_items, j.not_compared_items);
        }
        if (j.too_deep_dirs > 0) {
            if (result_.too_deep == 0)
                result_.first_too_deep = std::move(j.first_too_deep);
            result_.too_deep += j.too_deep_dirs;
        }
        if (j.level == 0) {
            pending_dir &top = list_.pending->levels[0][0];
            top.dev = j.dev;
            top.ino = j.ino;
            top.dst_dev = j.dst_dev;
            top.dst_ino = j.dst_ino;
            j.index = 0;
        } else {
            queue(j);
        }
        j.merged = true;
        result_.counts.dirs += j.opened ? 1 : 0;
        result_.counts.items += j.compared;
        if (j.entries.count > 0)
            add_entries(j, j.entries);
        for (const entry_range &r : j.more_entries)
            add_entries(j, r);
        for (job &c : j.children) {
            if (opt_.subdirs)
                next.push_back(&c);
            else
                queue(c);
        }
    }

    // Puts a job that is not merged into the pending table, as the
    // one-thread scan would have queued it.
    void queue(job &j)
    {
        std::vector<pending_dir> &level = list_.pending->levels[j.level];
        j.index = static_cast<int32_t>(level.size());
        level.push_back(
            pending_dir{std::move(j.rel), j.dev, j.ino, j.dst_dev, j.dst_ino, j.parent->index});
    }

    // Makes the entries the list's, in the order of the scan: the blocks
    // they lie in join the list as they are. Only once no worker runs.
    // Entries of pairs not merged (no worker was left for the rest) are
    // emptied, so that their names' memory is given back at once.
    void hand_over_entries(std::vector<block_store *> stores)
    {
        if (!all_merged_)
            empty_unmerged(stores);
        // The chunks of the names first, then the blocks that hold entries
        // of the list; the others go.
        entry_store &to = list_.entries;
        for (block_store *s : stores)
            store_access::take_names(to, s->names);
        std::vector<const entry_block *> used;
        used.reserve(ranges_.size());
        for (const entry_range &r : ranges_)
            used.push_back(r.block);
        std::sort(used.begin(), used.end(), std::less<const entry_block *>());
        for (block_store *s : stores) {
            for (std::unique_ptr<entry_block> &b : s->blocks)
                if (std::binary_search(used.begin(), used.end(), b.get(),
                                       std::less<const entry_block *>()))
                    store_access::take_block(to, std::move(b));
            s->blocks.clear();
        }
        for (const entry_range &r : ranges_)
            store_access::append_run(to, r.block->data() + r.first, r.count);
    }

    void set_all_merged(bool all) { all_merged_ = all; }

private:
    void add_entries(const job &j, const entry_range &r)
    {
        log_.note(j.level, j.index, r.count);
        result_.counts.differences += static_cast<int64_t>(r.count);
        ranges_.push_back(r);
    }

    // Empties every entry of the blocks that is not in a merged range.
    void empty_unmerged(std::vector<block_store *> &stores)
    {
        std::vector<entry_range> merged = ranges_;
        std::sort(merged.begin(), merged.end(), [](const entry_range &a, const entry_range &b) {
            return a.block != b.block ? std::less<entry_block *>()(a.block, b.block)
                                      : a.first < b.first;
        });
        for (block_store *s : stores) {
            std::vector<char> used(s->names.chunks().size(), 0);
            for (std::unique_ptr<entry_block> &b : s->blocks) {
                auto r = std::lower_bound(merged.begin(), merged.end(), b.get(),
                                          [](const entry_range &x, const entry_block *blk) {
                                              return std::less<const entry_block *>()(x.block, blk);
                                          });
                size_t i = 0;
                for (; i < b->size(); ++i) {
                    while (r != merged.end() && r->block == b.get() && r->first + r->count <= i)
                        ++r;
                    if (r != merged.end() && r->block == b.get() && r->first <= i) {
                        note_name(*s, used, (*b)[i].name.data());
                        continue;
                    }
                    (*b)[i] = list_entry{};
                }
            }
            // The chunks that hold no merged entry's name go as well (a
            // thread writes its entries' names into its own chunks).
            s->names.keep_only([&](size_t k) { return used[k] != 0; });
        }
    }

    // Notes which chunk of the thread's names holds the name at `p`.
    static void note_name(const block_store &s, std::vector<char> &used, const char *p)
    {
        const name_chunk_list &chunks = s.names.chunks();
        for (size_t k = 0; k < chunks.size(); ++k)
            if (chunks[k]->holds(p)) {
                used[k] = 1;
                return;
            }
    }

    entry_list &list_;
    const scan_options &opt_;
    const scan_reporter &rep_;
    scan_result &result_;
    part_log &log_;
    std::vector<entry_range> ranges_;  // in the order of the scan
    bool all_merged_ = true;
};

// Descriptors the process may still open, or -1 when it may open as many
// as it likes.
long free_descriptors()
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY ||
        lim.rlim_cur > 1000000)
        return -1;
    long open_now = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const struct dirent *de = readdir(d))
            open_now += de->d_name[0] != '.';
        closedir(d);
        --open_now;  // the one that reads the list
    } else {
        for (long fd = 0; fd < static_cast<long>(lim.rlim_cur); ++fd)
            open_now += fcntl(static_cast<int>(fd), F_GETFD) != -1;
    }
    return std::max(0L, static_cast<long>(lim.rlim_cur) - open_now);
}

}  // namespace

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

int worker_count(int requested, const scan_options &opt)
{
    if (requested == 1 || requested < 0)
        return 1;
    if (requested > 1)
        return requested;
    return worker_bound_for_paths(opt.src_dir, opt.dst_dir, processors_allowed());
}

// Workers that fit the descriptors left: each holds at most three at once
// while it opens a pair (its Src directory, its Dst directory and one more
// while a path beyond PATH_MAX is opened piece by piece), and a directory
// compared in slices keeps its two open until its last slice is done, so
// five are counted a worker; the calling thread keeps three for the pair it
// compares itself. A worker that finds none free still hands its pair back.
int workers_within_descriptors(int workers)
{
    const long per_worker = 5, per_pair = 3;
    long left = free_descriptors();
    if (left < 0)
        return workers;
    return static_cast<int>(std::max(0L, std::min<long>(workers, (left - per_pair) / per_worker)));
}
