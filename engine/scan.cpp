// The difference scan. One pair of directories is compared by
// compare_pair; scan_tree runs the pairs either one after the other on the
// calling thread, or on a pool of worker threads.
//
// With the pool, each common pair is a job. A worker that finishes a job
// queues its common subdirectories as new jobs at once, so no level waits
// for the slowest pair of the level before; workers take the job that comes
// first in the single-threaded order. The calling thread takes the finished
// jobs strictly in that order (level by level, pair by pair, each pair's
// items in directory order): it gives their notices, fills the pending
// table and counts what could not be compared, then, at the end, moves all
// entries into the list in that same order. So the report, the pending
// table, the notices but "Checking" and the count are those of the
// single-threaded scan. Only the calling thread calls the reporter.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "engine/engine.h"
#include "engine/owners.h"

namespace {

// --- Paths and statuses ------------------------------------------------------

bool is_dot_or_dotdot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A failed status call that says the item is not there: no such name, a
// component that is not a directory, or a loop of symbolic links (a link
// that leads nowhere). Every other failure means it could not be examined.
bool means_absent(int err)
{
    return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

// Difference code of a Src item against a Dst regular file: whole-second
// modification times first, then sizes; DIFF_NONE when both are equal.
diff_code compare_with_file(const struct stat &s, const struct stat &d)
{
    int64_t s_time = static_cast<int64_t>(s.st_mtime);
    int64_t d_time = static_cast<int64_t>(d.st_mtime);
    if (s_time != d_time)
        return s_time > d_time ? DIFF_OLDER_IN_DST : DIFF_NEWER_IN_DST;
    int64_t s_size = static_cast<int64_t>(s.st_size);
    int64_t d_size = static_cast<int64_t>(d.st_size);
    if (s_size == d_size)
        return DIFF_NONE;
    return d_size < s_size ? DIFF_SMALLER_IN_DST : DIFF_LARGER_IN_DST;
}

// Opens a directory by path, also when the path is longer than the system
// accepts in one call: the path is then opened piece by piece, each piece
// relative to the directory opened before it. On failure returns -1 with
// errno of the call that failed.
int open_dir(const std::string &path, int flags)
{
    if (path.size() < static_cast<size_t>(PATH_MAX))
        return open(path.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
    fd_owner dir;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.size();
        if (end - start >= static_cast<size_t>(PATH_MAX)) {
            end = path.rfind('/', start + PATH_MAX - 1);
            if (end == std::string::npos || end <= start)
                end = start + 1;  // a lone leading "/" (a longer component cannot open anyway)
        }
        bool last = end >= path.size();
        std::string piece = path.substr(start, end - start);
        int fd = openat(dir ? dir.get() : AT_FDCWD, piece.c_str(),
                        (last ? flags : O_PATH) | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        dir.reset(fd);
        start = end;
        while (start < path.size() && path[start] == '/')
            ++start;
    }
    return dir.release();
}

DIR *open_dir_stream(const std::string &path)
{
    fd_owner fd(open_dir(path, O_RDONLY));
    if (!fd)
        return nullptr;
    DIR *dir = fdopendir(fd.get());
    if (dir)
        fd.release();
    return dir;
}

// Path of a Src directory of the scan, from its path relative to Src.
std::string src_dir_path(const scan_options &opt, int level, const std::string &rel)
{
    return level == 0 ? opt.src_dir : join_path(opt.src_dir, rel);
}

void note_not_compared(int &count, std::string &first, std::string rel)
{
    if (count++ == 0)
        first = std::move(rel);
}

// --- "Checking" at most 60 times a second ------------------------------------

class checking_pace {
public:
    // `counts` are the scan's counts so far, passed on with each text.
    checking_pace(const scan_reporter &rep, const scan_counts &counts) : rep_(rep), counts_(counts) {}

    // True when a text shown now would keep to the pace.
    bool due(std::chrono::steady_clock::time_point now) const
    {
        return !shown_ || now - last_ >= interval;
    }

    // Shows the directory unless one was shown too short a time ago.
    void offer(const std::string &src_dir)
    {
        auto now = std::chrono::steady_clock::now();
        if (!due(now))
            return;
        shown_ = true;
        last_ = now;
        if (rep_.progress)
            rep_.progress(counts_);
        if (rep_.checking)
            rep_.checking(src_dir);
    }

    static constexpr std::chrono::nanoseconds interval{1000000000 / 60};

private:
    const scan_reporter &rep_;
    const scan_counts &counts_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

constexpr std::chrono::nanoseconds checking_pace::interval;

// --- One pair of directories ---------------------------------------------------

// Device and inode of the Src sides of a pair and its ancestors: a common
// subdirectory that is one of them is a symbolic-link loop.
struct ancestry {
    struct id {
        uint64_t dev, ino;
    };
    id ids[PENDING_LEVELS];
    int count = 0;

    void add(uint64_t dev, uint64_t ino)
    {
        if (count < PENDING_LEVELS)
            ids[count++] = id{dev, ino};
    }
    bool holds(const struct stat &st) const
    {
        for (int i = 0; i < count; ++i)
            if (ids[i].dev == static_cast<uint64_t>(st.st_dev) &&
                ids[i].ino == static_cast<uint64_t>(st.st_ino))
                return true;
        return false;
    }
};

enum pair_outcome {
    PAIR_READ,        // read to its end
    PAIR_NOT_OPENED,  // the Src directory could not be opened
    PAIR_NOT_READ,    // reading the Src directory failed part of the way
    PAIR_ONE_DIR      // the top pair: Src and Dst are the same directory
};

// What the state of the Dst directory of a pair makes of its items.
enum dst_side {
    DST_OPEN,        // each name is looked up in it
    DST_ABSENT,      // it does not exist: every item is absent
    DST_UNREADABLE   // it cannot be searched: no item can be compared
};

// Compares the pair `rel` at `level` and hands what it finds to the sink:
//   sink.entry(e)                        an entry
//   sink.opened(src_dir)                 the Src directory is open
//   sink.open_failed(src_dir)            ... could not be opened
//   sink.compared()                      an item compared with its Dst side
//   sink.too_deep(src_dir)               a common subdirectory is too deep, once
//   sink.not_compared(rel)               an item that could not be compared
//   sink.top_identity(dev, ino)          the top Src directory (level 0 only)
//   sink.subdir(rel, dev, ino)           a common subdirectory to compare next
// `anc` holds the pair and its ancestors; at level 0 the top is added here.
template <class Sink>
pair_outcome compare_pair(const scan_options &opt, const std::string &rel, int level,
                          ancestry &anc, Sink &sink)
{
    const std::string src_path = src_dir_path(opt, level, rel);
    auto item_rel = [&](const char *name) {
        return level == 0 ? std::string(name) : join_path(rel, name);
    };

    dir_handle dir(open_dir_stream(src_path));
    if (!dir) {
        sink.open_failed(src_path);
        sink.not_compared(level == 0 ? std::string(".") : rel);
        return PAIR_NOT_OPENED;
    }
    int src_fd = dirfd(dir.get());

    // Dst is never listed: each Src name is looked up relative to this
    // handle. Only a Dst directory that is not there makes its items absent;
    // one that is there but cannot be searched leaves them uncompared.
    const std::string dst_path = level == 0 ? opt.dst_dir : join_path(opt.dst_dir, rel);
    fd_owner dst_fd(open_dir(dst_path, O_PATH));
    dst_side dst = dst_fd ? DST_OPEN : means_absent(errno) ? DST_ABSENT : DST_UNREADABLE;

    if (level == 0) {
        struct stat top;
        if (fstat(src_fd, &top) == 0) {
            sink.top_identity(static_cast<uint64_t>(top.st_dev), static_cast<uint64_t>(top.st_ino));
            anc.add(static_cast<uint64_t>(top.st_dev), static_cast<uint64_t>(top.st_ino));
            // One directory on both sides cannot hold a difference.
            struct stat dtop;
            if (dst == DST_OPEN && fstat(dst_fd.get(), &dtop) == 0 && same_file(top, dtop))
                return PAIR_ONE_DIR;
        }
    }
    sink.opened(src_path);

    bool too_deep_noted = false;
    for (;;) {
        errno = 0;
        const struct dirent *de = readdir(dir.get());
        if (!de) {
            if (errno == 0)
                break;
            sink.not_compared(level == 0 ? std::string(".") : rel);
            return PAIR_NOT_READ;
        }
        const char *name = de->d_name;
        if (name[0] == '.' && (!opt.include_hidden || is_dot_or_dotdot(name)))
            continue;

        struct stat s;
        if (fstatat(src_fd, name, &s, 0) != 0) {
            // A dangling link, or a name removed since it was read, is
            // simply not there.
            if (!means_absent(errno))
                sink.not_compared(item_rel(name));
            continue;
        }
        struct stat d;
        bool present = false;
        if (dst == DST_OPEN) {
            if (fstatat(dst_fd.get(), name, &d, 0) == 0) {
                present = true;
            } else if (!means_absent(errno)) {
                sink.not_compared(item_rel(name));
                continue;
            }
        } else if (dst == DST_UNREADABLE) {
            sink.not_compared(item_rel(name));
            continue;
        }

        sink.compared();
        diff_code code;
        if (!present) {
            if (S_ISREG(s.st_mode))
                code = DIFF_FILE_NOT_IN_DST;
            else if (S_ISDIR(s.st_mode))
                code = DIFF_DIR_NOT_IN_DST;
            else
                continue;  // devices, pipes, sockets
        } else if (S_ISREG(d.st_mode)) {
            code = compare_with_file(s, d);
            if (code == DIFF_NONE)
                continue;
        } else if (S_ISDIR(d.st_mode)) {
            if (!S_ISDIR(s.st_mode))
                continue;
            if (level >= MAX_QUEUED_LEVEL) {
                // The depth limit stops the descent only: the other items of
                // this directory are still compared.
                if (!too_deep_noted)
                    sink.too_deep(src_path);
                too_deep_noted = true;
                continue;
            }
            if (anc.holds(s))
                continue;  // a link back to this pair or one above it
            if (same_file(s, d))
                continue;  // one directory on both sides
            sink.subdir(item_rel(name), static_cast<uint64_t>(s.st_dev),
                        static_cast<uint64_t>(s.st_ino));
            continue;
        } else {
            continue;
        }

        list_entry e{};
        e.name = item_rel(name);
        e.src_stat = status_of(s);
        if (code >= DIFF_OLDER_IN_DST && code <= DIFF_LARGER_IN_DST)
            e.dst_stat = status_of(d);
        e.diff_code = code;
        sink.entry(std::move(e));
    }
    return PAIR_READ;
}

// --- Pairs one after the other, straight into the list -------------------------

struct list_sink {
    entry_list &list;
    int level;
    int index;
    const scan_reporter &rep;
    checking_pace *pace;  // null: every "checking" is passed on
    scan_result &result;

    void entry(list_entry &&e)
    {
        list.entries.push_back(std::move(e));
        ++result.counts.differences;
    }
    void opened(const std::string &src_dir)
    {
        if (pace) {
            pace->offer(src_dir);
        } else {
            if (rep.progress)
                rep.progress(result.counts);
            if (rep.checking)
                rep.checking(src_dir);
        }
        ++result.counts.dirs;
    }
    void compared() { ++result.counts.items; }
    void open_failed(const std::string &src_dir)
    {
        if (rep.opendir_failed)
            rep.opendir_failed(src_dir);
    }
    void too_deep(const std::string &src_dir)
    {
        if (rep.max_levels)
            rep.max_levels(src_dir);
    }
    void not_compared(std::string rel)
    {
        note_not_compared(result.not_compared, result.first_not_compared, std::move(rel));
    }
    void top_identity(uint64_t dev, uint64_t ino)
    {
        list.pending_dirs[0][0].dev = dev;
        list.pending_dirs[0][0].ino = ino;
    }
    void subdir(std::string &&rel, uint64_t dev, uint64_t ino)
    {
        list.pending_dirs[level + 1].push_back(pending_dir{std::move(rel), dev, ino, index});
    }
};

// Makes the pending table ready for a scan: every level present, the top
// pair at level 0.
void prepare_pending(entry_list &list)
{
    if (list.pending_dirs.size() < static_cast<size_t>(PENDING_LEVELS))
        list.pending_dirs.resize(PENDING_LEVELS);
    if (list.pending_dirs[0].empty())
        list.pending_dirs[0].push_back(pending_dir{std::string(), 0, 0, -1});
}

int scan_listed_pair(entry_list &list, const scan_options &opt, int level, int index,
                     const scan_reporter &rep, checking_pace *pace, scan_result &result)
{
    ancestry anc;
    if (level > 0) {
        for (int l = level, i = index; l >= 0 && i >= 0; --l) {
            const pending_dir &p = list.pending_dirs[l][i];
            anc.add(p.dev, p.ino);
            i = p.parent;
        }
    }
    list_sink sink{list, level, index, rep, pace, result};
    // The path stays in place: only the next level grows while it is used.
    const std::string &rel = list.pending_dirs[level][index].path;
    return compare_pair(opt, rel, level, anc, sink) == PAIR_READ ? 1 : 0;
}

void scan_serial(entry_list &list, const scan_options &opt, const scan_reporter &rep,
                 checking_pace &pace, scan_result &result)
{
    scan_listed_pair(list, opt, 0, 0, rep, &pace, result);
    if (!opt.subdirs)
        return;
    for (int level = 1; level < PENDING_LEVELS; ++level) {
        if (list.pending_dirs[level].empty())
            break;
        for (size_t j = 0; j < list.pending_dirs[level].size(); ++j)
            scan_listed_pair(list, opt, level, static_cast<int>(j), rep, &pace, result);
    }
}

// --- Pairs on worker threads ------------------------------------------------------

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
    uint64_t dev = 0, ino = 0;  // of the Src side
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
    bool too_deep = false;
    bool opened = false;    // the Src directory was opened for comparison
    int64_t compared = 0;   // items compared

    bool done = false;    // set under the pool's lock when the results are complete
    bool merged = false;  // merging thread only
    int32_t index = 0;    // merging thread only: place in its level of pending_dirs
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
    void too_deep(const std::string &) { j.too_deep = true; }
    void not_compared(std::string rel)
    {
        note_not_compared(j.not_compared, j.first_not_compared, std::move(rel));
    }
    void top_identity(uint64_t dev, uint64_t ino)
    {
        j.dev = dev;
        j.ino = ino;
    }
    void subdir(std::string &&rel, uint64_t dev, uint64_t ino)
    {
        j.children.emplace_back();
        job &c = j.children.back();
        c.child_index = static_cast<uint32_t>(j.children.size() - 1);
        c.rel = std::move(rel);
        c.dev = dev;
        c.ino = ino;
        c.parent = &j;
        c.level = j.level + 1;
    }
    // A job's entries stay together: when the block fills up, those found
    // so far move on to a new one, large enough for twice as many.
    void entry(list_entry &&e)
    {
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

void run_job(const scan_options &opt, job &j, checking_pace *pace,
             std::atomic<const job *> *reading, block_store &blocks)
{
    ancestry anc;
    if (j.level > 0)
        for (const job *p = &j; p; p = p->parent)
            anc.add(p->dev, p->ino);
    if (!blocks.empty()) {
        j.block = blocks.back().get();
        j.first = j.block->size();
    }
    job_sink sink{j, pace, reading, blocks};
    compare_pair(opt, j.rel, j.level, anc, sink);
    if (j.count > 0)
        ++j.block->jobs;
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

class worker_pool {
public:
    // Worker i keeps its entries in stores[i]; the calling thread, when it
    // has to compare pairs itself, in `own`.
    worker_pool(const scan_options &opt, std::vector<block_store> &stores, block_store &own,
                std::vector<job> &first)
        : opt_(opt), own_(own)
    {
        for (job &j : first)
            push(&j);
        threads_.reserve(stores.size());
        try {
            for (block_store &blocks : stores) {
                threads_.emplace_back([this, &blocks] { work(blocks); });
                pthread_setname_np(threads_.back().native_handle(), WORKER_NAME);
            }
        } catch (const std::system_error &) {
            // Fewer threads than asked for; with none, the calling thread
            // compares the pairs itself (see wait_for).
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

    // Waits until j is done, calling tick() whenever `next_tick` passes. A
    // failure of a worker is thrown here.
    template <class Tick>
    void wait_for(job &j, std::chrono::steady_clock::time_point &next_tick, checking_pace &pace,
                  Tick tick)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!j.done && !failure_) {
            if (threads_.empty()) {
                // No worker could be started: the jobs run here, the
                // earliest first, which is j.
                job *next = take();
                lock.unlock();
                std::exception_ptr error;
                try {
                    run_job(opt_, *next, &pace, &reading_, own_);
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                finish(*next, error);
                continue;
            }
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

    // Marks a job done and queues its common subdirectories; under the lock.
    void finish(job &j, std::exception_ptr error)
    {
        j.done = true;
        if (error) {
            if (!failure_)
                failure_ = error;
            job_done_.notify_one();
            return;
        }
        for (job &c : j.children)
            push(&c);
        // The finishing worker takes one of them itself.
        size_t wake = j.children.size() > 1 ? j.children.size() - 1 : 0;
        for (size_t i = 0; i < wake && i < static_cast<size_t>(idle_); ++i)
            work_ready_.notify_one();
        if (&j == waiting_for_)
            job_done_.notify_one();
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
            try {
                run_job(opt_, *j, nullptr, &reading_, blocks);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            finish(*j, error);
        }
    }

    const scan_options &opt_;
    block_store &own_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable job_done_;
    std::vector<job *> queue_;  // a heap, the earliest job on top
    int idle_ = 0;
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
        if (j.level == 0) {
            pending_dir &top = list_.pending_dirs[0][0];
            top.dev = j.dev;
            top.ino = j.ino;
            j.index = 0;
        } else {
            std::vector<pending_dir> &level = list_.pending_dirs[j.level];
            j.index = static_cast<int32_t>(level.size());
            level.push_back(pending_dir{std::move(j.rel), j.dev, j.ino, j.parent->index});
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
        worker_pool pool(opt, stores, own, top.children);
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
            pool.wait_for(*j, next_tick, pace, tick);
            order.pop_front();
            merger.merge(*j, order);
            tick();
        }
    }
    merger.move_entries();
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

}  // namespace

int scan_pair(entry_list &list, const scan_options &opt, int level, int index,
              const scan_reporter &rep, scan_result &result)
{
    prepare_pending(list);
    if (level < 0 || level >= PENDING_LEVELS || index < 0 ||
        static_cast<size_t>(index) >= list.pending_dirs[level].size())
        return 0;
    return scan_listed_pair(list, opt, level, index, rep, nullptr, result);
}

scan_result scan_tree(entry_list &list, const scan_options &opt, const scan_reporter &rep)
{
    list.pending_dirs.clear();
    prepare_pending(list);
    scan_result result;
    checking_pace pace(rep, result.counts);
    int workers = opt.subdirs ? worker_count(opt.threads) : 1;
    if (workers > 1)
        scan_parallel(list, opt, rep, pace, result, workers);
    else
        scan_serial(list, opt, rep, pace, result);
    // Give back what the growth of the list reserved beyond the report.
    list.entries.shrink_to_fit();
    result.entries = entry_count(list);
    return result;
}
