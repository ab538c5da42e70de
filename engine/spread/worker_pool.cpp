// The workers of one scan: starting them on the lot, what each runs (a pair,
// or a slice of a large directory's names), handing a piece back when memory
// or descriptors run out, and ending them with the scan.
#include "engine/spread/worker_pool.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "engine/spread/thread_lot.h"

namespace scan_workers {

namespace {

// What the workers are called in the system's lists of threads (the lot
// calls them "brindel-idle" while they wait for the next scan).
const char WORKER_NAME[] = "brindel-scan";

// Raised by a worker's run when it must give its piece back whole: no
// descriptor to open the pair with.
struct no_descriptor {};

// Where the comparison of one part of a job puts what it finds (see
// compare_pair, engine/compare/pair.h).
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

}  // namespace

worker_pool::worker_pool(const scan_options &opt) : opt_(opt)
{
    slice_ = opt.slice_names < 1 ? 1 : static_cast<size_t>(opt.slice_names);
}

void worker_pool::let_go()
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

void worker_pool::start(std::vector<block_store> &stores)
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

void worker_pool::wake(size_t n)
{
    if (n >= static_cast<size_t>(idle_) && idle_ > 1)
        work_ready_.notify_all();
    else
        for (size_t i = 0; i < n && i < static_cast<size_t>(idle_); ++i)
            work_ready_.notify_one();
}

void worker_pool::fail(std::exception_ptr error)
{
    if (!failure_)
        failure_ = error;
    job_done_.notify_one();
}

template <class Started>
void worker_pool::run_pair(job &j, checking_pace *pace, block_store &blocks, name_list &scratch,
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

void worker_pool::run_own(job &j, checking_pace &pace, block_store &blocks,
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

void worker_pool::hand_out_slice(job &j, pair_dirs &dirs, name_list &names)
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

void worker_pool::run_slice(job &j, slice_part &s, block_store &blocks)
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

void worker_pool::finish(job &j)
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

void worker_pool::piece_ended()
{
    if (--busy_ == 0)
        quiet_.notify_all();
}

void worker_pool::hand_back(work_item w)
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

bool worker_pool::run_task(void *arg)
{
    std::unique_ptr<worker_task> t(static_cast<worker_task *>(arg));
    return t->pool->work(*t->blocks);
}

bool worker_pool::work(block_store &blocks)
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

}  // namespace scan_workers
