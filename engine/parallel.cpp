// The scan on worker threads. Each common pair is a job. A worker that
// finishes a job queues its common subdirectories as new jobs at once, so no
// level waits for the slowest pair of the level before; workers take the
// job that comes first in the single-threaded order. The calling thread
// takes the finished jobs strictly in that order (level by level, pair by
// pair, each pair's items in directory order): it gives their notices,
// fills the pending table and counts what could not be compared, then, at
// the end, moves all entries into the list in that same order. So the
// report, the pending table, the notices but "Checking" and the count are
// those of the single-threaded scan. Only the calling thread calls the
// reporter.
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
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

#include "engine/drivers.h"
#include "engine/pair.h"

namespace {

// Entries found by the workers wait in blocks of memory mapped for them, not
// in the heap: the heap of a worker also holds the names, which stay, and
// entries that left it for the list would leave holes between them. A
// block is given back whole once its entries are in the list.
class entry_block {
public:
    explicit entry_block(size_t capacity)
    {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        bytes_ = (capacity * sizeof(list_entry) + page - 1) / page * page;
        void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<list_entry *>(p);
        capacity_ = bytes_ / sizeof(list_entry);
    }
    ~entry_block() { release(); }
    entry_block(const entry_block &) = delete;
    entry_block &operator=(const entry_block &) = delete;

    size_t size() const { return size_; }
    bool full() const { return size_ == capacity_; }
    list_entry &operator[](size_t i) { return data_[i]; }
    void push(list_entry &&e)
    {
        new (data_ + size_) list_entry(std::move(e));
        ++size_;
    }
    // Ends the block at `size` entries.
    void cut(size_t size)
    {
        while (size_ > size)
            data_[--size_].~list_entry();
    }
    // Gives the memory back; the block is empty from then on.
    void release()
    {
        if (!data_)
            return;
        cut(0);
        munmap(data_, bytes_);
        data_ = nullptr;
        capacity_ = 0;
    }

    int jobs = 0;  // jobs whose entries are here and not yet in the list

private:
    list_entry *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t bytes_ = 0;
};

// The blocks of one thread; only that thread adds to them while the scan
// runs.
using block_store = std::vector<std::unique_ptr<entry_block>>;

const size_t BLOCK_ENTRIES = (size_t(1) << 20) / sizeof(list_entry);

// One pair compared by a worker. The worker that compares its parent creates
// it; the worker that takes it fills in the results; the merging thread
// reads them once `done` is set.
struct job {
    std::string rel;
    uint64_t dev = 0, ino = 0;          // of the Src side
    uint64_t dst_dev = 0, dst_ino = 0;  // of the Dst side
    const job *parent = nullptr;
    int level = 0;
    uint32_t child_index = 0;  // place among the parent's children

    entry_block *block = nullptr;  // the entries: block[first .. first + count)
    size_t first = 0;
    size_t count = 0;
    std::vector<job> children;  // the common subdirectories, in directory order
    int not_compared = 0;
    std::string first_not_compared;
    bool open_failed = false;
    bool too_deep = false;  // "Maximum Levels Reached!" for this pair
    int too_deep_dirs = 0;
    std::string first_too_deep;
    bool opened = false;    // the Src directory was opened for comparison
    int64_t compared = 0;   // items compared

    bool done = false;    // set under the pool's lock when the results are complete
    bool merged = false;  // merging thread only
    int32_t index = 0;    // merging thread only: place in its level of pending_dirs

    // Forgets what a run that did not finish found, so that the job can be
    // run again from the start. Its entries are the last of their block.
    void reset()
    {
        if (block && count > 0)
            block->cut(first);
        block = nullptr;
        first = count = 0;
        std::vector<job>().swap(children);
        not_compared = 0;
        first_not_compared.clear();
        open_failed = too_deep = false;
        too_deep_dirs = 0;
        first_too_deep.clear();
        opened = false;
        compared = 0;
    }
};

struct job_sink {
    job &j;
    checking_pace *pace;                // the calling thread's own job: shown at once
    std::atomic<const job *> *reading;  // otherwise: published for the merging thread
    block_store &blocks;

    void opened(const std::string &src_dir)
    {
        j.opened = true;
        if (pace)
            pace->offer(src_dir);
        else
            reading->store(&j, std::memory_order_release);
    }
    void compared() { ++j.compared; }
    void open_failed(const std::string &) { j.open_failed = true; }
    void too_deep(const std::string &, const char *name, bool)
    {
        j.too_deep = true;
        if (j.too_deep_dirs++ == 0)
            j.first_too_deep = item_rel_path(j.level, j.rel, name);
    }
    void not_compared(std::string rel)
    {
        note_not_compared(j.not_compared, j.first_not_compared, std::move(rel));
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
        j.children.emplace_back();
        job &c = j.children.back();
        c.child_index = static_cast<uint32_t>(j.children.size() - 1);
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
    // A job's entries stay together: when the block fills up, those found
    // so far move on to a new one, large enough for twice as many.
    void entry(const char *name, const struct stat &s, const struct stat *d, diff_code code)
    {
        list_entry e = make_entry(item_rel_path(j.level, j.rel, name), s, d, code);
        if (!j.block || j.block->full()) {
            blocks.push_back(
                std::unique_ptr<entry_block>(new entry_block(std::max(BLOCK_ENTRIES, 2 * (j.count + 1)))));
            entry_block &next = *blocks.back();
            if (j.block) {
                for (size_t i = 0; i < j.count; ++i)
                    next.push(std::move((*j.block)[j.first + i]));
                j.block->cut(j.first);
            }
            j.block = &next;
            j.first = 0;
        }
        j.block->push(std::move(e));
        ++j.count;
    }
};

// Runs one job; false when it was handed back untouched for want of a
// descriptor.
bool run_job(const scan_options &opt, job &j, checking_pace *pace,
             std::atomic<const job *> *reading, block_store &blocks)
{
    ancestry anc;
    if (j.level > 0)
        for (const job *p = &j; p; p = p->parent)
            anc.add(p->dev, p->ino, p->dst_dev, p->dst_ino);
    if (!blocks.empty()) {
        j.block = blocks.back().get();
        j.first = j.block->size();
    }
    job_sink sink{j, pace, reading, blocks};
    if (compare_pair(opt, j.rel, j.level, anc, sink) == PAIR_NO_DESCRIPTORS)
        return false;
    if (j.count > 0)
        ++j.block->jobs;
    return true;
}

// True when job a comes before job b in the order of the single-threaded
// scan: level by level, and within a level in the order of the parents, then
// in directory order. Workers take the earliest job first, so that the
// merging thread waits as little as possible.
bool scan_order_before(const job *a, const job *b)
{
    if (a->level != b->level)
        return a->level < b->level;
    while (a->parent != b->parent) {
        a = a->parent;
        b = b->parent;
    }
    return a->child_index < b->child_index;
}

// Orders the heap of queued jobs with the earliest on top.
struct later_in_scan {
    bool operator()(const job *a, const job *b) const { return scan_order_before(b, a); }
};

// What the workers are called in the system's lists of threads.
const char WORKER_NAME[] = "brindel-scan";

// Blocks every signal on the calling thread while it lives, so that the
// threads started meanwhile begin with every signal blocked: signals reach
// the main thread only, whose handlers may use curses.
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

class worker_pool {
public:
    // Worker i keeps its entries in stores[i]. As many workers start as the
    // system lets start, up to one per store.
    worker_pool(const scan_options &opt, std::vector<block_store> &stores, std::vector<job> &first)
        : opt_(opt)
    {
        for (job &j : first)
            push(&j);
        threads_.reserve(stores.size());
        signals_blocked blocked;
        for (block_store &blocks : stores) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++live_;
            }
            try {
                threads_.emplace_back([this, &blocks] { work(blocks); });
            } catch (const std::exception &) {
                // No thread (std::system_error) or no memory for one: fewer
                // workers; with none, the one-thread scan does the rest.
                std::lock_guard<std::mutex> lock(mutex_);
                --live_;
                break;
            }
            pthread_setname_np(threads_.back().native_handle(), WORKER_NAME);
        }
    }

    ~worker_pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        work_ready_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }

    worker_pool(const worker_pool &) = delete;
    worker_pool &operator=(const worker_pool &) = delete;

    // Waits until j is done, calling tick() whenever `next_tick` passes.
    // False when no worker is left to do it. A failure of a worker is thrown
    // here.
    template <class Tick>
    bool wait_for(job &j, std::chrono::steady_clock::time_point &next_tick, Tick tick)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!j.done && !failure_ && live_ > 0) {
            waiting_for_ = &j;
            if (job_done_.wait_until(lock, next_tick) == std::cv_status::timeout) {
                lock.unlock();
                tick();
                lock.lock();
            }
        }
        waiting_for_ = nullptr;
        if (failure_)
            std::rethrow_exception(failure_);
        return j.done;
    }

    // The job whose Src directory a worker opened last, or null.
    const job *reading() const { return reading_.load(std::memory_order_acquire); }

private:
    void push(job *j)
    {
        queue_.push_back(j);
        std::push_heap(queue_.begin(), queue_.end(), later_in_scan());
    }

    job *take()
    {
        std::pop_heap(queue_.begin(), queue_.end(), later_in_scan());
        job *j = queue_.back();
        queue_.pop_back();
        return j;
    }

    void fail(std::exception_ptr error)
    {
        if (!failure_)
            failure_ = error;
        job_done_.notify_one();
    }

    // Marks a job done and queues its common subdirectories; under the lock.
    void finish(job &j, std::exception_ptr error)
    {
        j.done = true;
        if (!error) {
            try {
                for (job &c : j.children)
                    push(&c);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (error) {
            fail(error);
            return;
        }
        // The finishing worker takes one of them itself.
        size_t wake = j.children.size() > 1 ? j.children.size() - 1 : 0;
        for (size_t i = 0; i < wake && i < static_cast<size_t>(idle_); ++i)
            work_ready_.notify_one();
        if (&j == waiting_for_)
            job_done_.notify_one();
    }

    // A worker that could not get the memory or the descriptors for a job
    // gives it back whole and stops: what the others hold may be what it
    // lacked. Under the lock.
    void hand_back(job &j)
    {
        try {
            push(&j);
            work_ready_.notify_one();
        } catch (...) {
            fail(std::current_exception());
        }
        --live_;
        job_done_.notify_one();  // the merging thread may wait for a job no one is left to do
    }

    void work(block_store &blocks)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (stopping_)
                return;
            job *j = take();
            lock.unlock();
            std::exception_ptr error;
            bool ran = false;
            try {
                ran = run_job(opt_, *j, nullptr, &reading_, blocks);
            } catch (const std::bad_alloc &) {
                ran = false;
            } catch (...) {
                error = std::current_exception();
                ran = true;
            }
            if (!ran)
                j->reset();
            lock.lock();
            if (!ran) {
                hand_back(*j);
                return;
            }
            finish(*j, error);
        }
    }

    const scan_options &opt_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable job_done_;
    std::vector<job *> queue_;  // a heap, the earliest job on top
    int idle_ = 0;
    int live_ = 0;  // workers started and not stopped for want of memory or descriptors
    bool stopping_ = false;
    const job *waiting_for_ = nullptr;
    std::exception_ptr failure_;
    std::atomic<const job *> reading_{nullptr};
    std::vector<std::thread> threads_;
};

// Takes the results of finished jobs in the order of the single-threaded
// scan: gives their notices, counts what they could not compare and fills
// the pending table at once; the entries join the list at the end, in one
// array of their exact number.
class job_merger {
public:
    job_merger(entry_list &list, const scan_options &opt, const scan_reporter &rep,
               scan_result &result)
        : list_(list), opt_(opt), rep_(rep), result_(result)
    {
    }

    void merge(job &j, std::deque<job *> &next)
    {
        if (j.open_failed && rep_.opendir_failed)
            rep_.opendir_failed(src_dir_path(opt_, j.level, j.rel));
        if (j.too_deep && rep_.max_levels)
            rep_.max_levels(src_dir_path(opt_, j.level, j.rel));
        if (j.not_compared > 0) {
            if (result_.not_compared == 0)
                result_.first_not_compared = std::move(j.first_not_compared);
            result_.not_compared += j.not_compared;
        }
        if (j.too_deep_dirs > 0) {
            if (result_.too_deep == 0)
                result_.first_too_deep = std::move(j.first_too_deep);
            result_.too_deep += j.too_deep_dirs;
        }
        if (j.level == 0) {
            pending_dir &top = list_.pending_dirs[0][0];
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
        result_.counts.differences += static_cast<int64_t>(j.count);
        if (j.count > 0) {
            with_entries_.push_back(&j);
            entries_ += j.count;
        }
        for (job &c : j.children)
            next.push_back(&c);
    }

    // Puts a job that is not merged into the pending table, as the
    // one-thread scan would have queued it.
    void queue(job &j)
    {
        std::vector<pending_dir> &level = list_.pending_dirs[j.level];
        j.index = static_cast<int32_t>(level.size());
        level.push_back(
            pending_dir{std::move(j.rel), j.dev, j.ino, j.dst_dev, j.dst_ino, j.parent->index});
    }

    // Moves the entries into the list; each block is given back as soon as
    // the last of its entries has left it. Only once no worker runs.
    void move_entries()
    {
        list_.entries.reserve(list_.entries.size() + entries_);
        for (job *j : with_entries_) {
            entry_block &b = *j->block;
            for (size_t i = 0; i < j->count; ++i)
                list_.entries.push_back(std::move(b[j->first + i]));
            if (--b.jobs == 0)
                b.release();
        }
    }

private:
    entry_list &list_;
    const scan_options &opt_;
    const scan_reporter &rep_;
    scan_result &result_;
    std::vector<job *> with_entries_;  // in the order of the scan
    size_t entries_ = 0;
};

}  // namespace

void scan_parallel(entry_list &list, const scan_options &opt, const scan_reporter &rep,
                   checking_pace &pace, scan_result &result, int workers)
{
    block_store own;
    std::vector<block_store> stores(static_cast<size_t>(workers));
    job top;
    run_job(opt, top, &pace, nullptr, own);
    job_merger merger(list, opt, rep, result);
    std::deque<job *> order;  // jobs in the order of the single-threaded scan
    merger.merge(top, order);

    if (!order.empty()) {
        worker_pool pool(opt, stores, top.children);
        auto next_tick = std::chrono::steady_clock::now() + checking_pace::interval;
        const job *shown = nullptr;
        // Shows the directory a worker is reading now, unless it is the one
        // shown last or its pair is already merged.
        auto tick = [&] {
            auto now = std::chrono::steady_clock::now();
            if (now < next_tick)
                return;
            next_tick = now + checking_pace::interval;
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
    merger.move_entries();
    if (order.empty())
        return;

    // No worker is left: what is not merged yet is compared by the
    // one-thread scan, from the first such pair on. The workers' results
    // for those pairs are let go first.
    stores.clear();
    own.clear();
    const int level = order.front()->level;
    const size_t index = list.pending_dirs[level].size();
    for (job *j : order) {
        merger.queue(*j);
        std::vector<job>().swap(j->children);
    }
    scan_serial_from(list, opt, rep, pace, result, level, index);
}

int worker_count(int requested)
{
    if (requested == 1 || requested < 0)
        return 1;
    if (requested > 1)
        return requested;
    long n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
    if (n <= 0)
        n = sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<int>(std::max(1L, std::min(n, 16L)));
}
