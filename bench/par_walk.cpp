// The parallel probe: the reference walker's work (read each Src directory,
// one status call per Src name and one per Dst counterpart, relative to
// directory descriptors) spread over threads, over directory pairs and,
// for a large directory, over slices of its names. Counts only, like the
// reference walker; what it costs is the least a parallel scan can take on
// this machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench.h"

namespace {

const int deepest_queued = 14;  // the engine's depth rule, as in ref_walk.cpp

// A Src directory read to its end: its names, one after the other with
// their terminating NULs, and both descriptors, closed with the last slice.
struct read_dir {
    std::string rel;
    int level = 0;
    int src_fd = -1;
    int dst_fd = -1;
    std::vector<char> names;
    std::vector<uint32_t> starts;  // offset of each name in `names`
    std::atomic<bool> too_deep{false};
    std::atomic<long> *max_levels = nullptr;
    ~read_dir()
    {
        if (too_deep)
            max_levels->fetch_add(1);
        if (src_fd >= 0)
            close(src_fd);
        if (dst_fd >= 0)
            close(dst_fd);
    }
};

// One piece of work: a pair still to be read (dir empty), or names
// [begin, end) of a directory already read.
struct work {
    std::string rel;
    int level = 0;
    std::shared_ptr<read_dir> dir;
    size_t begin = 0, end = 0;
};

struct pool {
    std::string src, dst;
    bool include_hidden = true;
    size_t slice = 2048;
    int src_root = -1, dst_root = -1;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<work> queue;
    long outstanding = 0;  // queued or running
    int idle = 0;
    std::atomic<long> max_levels{0};

    void push(std::vector<work> &items)
    {
        if (items.empty())
            return;
        size_t n = items.size();
        bool waiting;
        {
            std::lock_guard<std::mutex> g(lock);
            for (work &w : items)
                queue.push_back(std::move(w));
            outstanding += static_cast<long>(n);
            waiting = idle > 0;
        }
        items.clear();
        if (waiting)
            n == 1 ? wake.notify_one() : wake.notify_all();
    }
};

struct linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Reads the names of an open directory with getdents64. False on an error.
bool read_names(int fd, bool include_hidden, read_dir &d)
{
    alignas(8) static thread_local char buf[64 * 1024];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (long off = 0; off < n;) {
            const linux_dirent64 *de = reinterpret_cast<const linux_dirent64 *>(buf + off);
            off += de->d_reclen;
            const char *name = de->d_name;
            if (probe_skips(name, include_hidden))
                continue;
            d.starts.push_back(static_cast<uint32_t>(d.names.size()));
            d.names.insert(d.names.end(), name, name + strlen(name) + 1);
        }
    }
}

// Status calls and classification of names [begin, end) of d; common
// subdirectories go to `found`.
void compare_names(read_dir &d, size_t begin, size_t end, std::vector<work> &found,
                   walk_counts &out)
{
    for (size_t i = begin; i < end; ++i) {
        const char *name = d.names.data() + d.starts[i];
        struct stat s;
        if (fstatat(d.src_fd, name, &s, 0) != 0)
            continue;
        struct stat t;
        bool present = d.dst_fd >= 0 && fstatat(d.dst_fd, name, &t, 0) == 0;
        if (!probe_classify(s, present ? &t : nullptr, out))
            continue;
        if (d.level >= deepest_queued) {
            d.too_deep = true;
            continue;
        }
        work w;
        w.rel = d.rel.empty() ? std::string(name) : d.rel + '/' + name;
        w.level = d.level + 1;
        found.push_back(std::move(w));
    }
}

// Opens and reads the pair; compares the first slice here and queues the
// others.
void read_pair(pool &p, work &w, std::vector<work> &found, walk_counts &out)
{
    const char *rel = w.rel.empty() ? "." : w.rel.c_str();
    int src_fd = openat(p.src_root, rel, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (src_fd < 0) {
        ++out.dirs_failed;
        return;
    }
    auto d = std::make_shared<read_dir>();
    d->rel = std::move(w.rel);
    d->level = w.level;
    d->src_fd = src_fd;
    d->max_levels = &p.max_levels;
    if (!read_names(src_fd, p.include_hidden, *d)) {
        ++out.dirs_failed;
        return;
    }
    ++out.dirs_scanned;
    out.src_names += static_cast<long>(d->starts.size());
    const char *dst_rel = d->rel.empty() ? "." : d->rel.c_str();
    d->dst_fd =
        p.dst_root < 0 ? -1 : openat(p.dst_root, dst_rel, O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t n = d->starts.size();
    size_t first_end = n < p.slice ? n : p.slice;
    for (size_t b = first_end; b < n; b += p.slice) {
        work s;
        s.dir = d;
        s.begin = b;
        s.end = b + p.slice < n ? b + p.slice : n;
        found.push_back(std::move(s));
    }
    // The other slices go out before this thread takes its own.
    p.push(found);
    compare_names(*d, 0, first_end, found, out);
}

void worker(pool &p, walk_counts &out)
{
    clear_counts(out);
    std::vector<work> found;
    for (;;) {
        work w;
        {
            std::unique_lock<std::mutex> g(p.lock);
            ++p.idle;
            p.wake.wait(g, [&p] { return !p.queue.empty() || p.outstanding == 0; });
            --p.idle;
            if (p.queue.empty())
                break;
            w = std::move(p.queue.front());
            p.queue.pop_front();
        }
        if (w.dir)
            compare_names(*w.dir, w.begin, w.end, found, out);
        else
            read_pair(p, w, found, out);
        w.dir.reset();
        p.push(found);
        std::lock_guard<std::mutex> g(p.lock);
        if (--p.outstanding == 0)
            p.wake.notify_all();
    }
}

}  // namespace

void parallel_walk(const std::string &src, const std::string &dst, bool include_hidden,
                   int threads, size_t slice, walk_counts &out)
{
    clear_counts(out);
    pool p;
    p.include_hidden = include_hidden;
    p.slice = slice < 1 ? 1 : slice;
    p.src_root = open(src.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    p.dst_root = open(dst.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (p.src_root < 0) {
        out.dirs_failed = 1;
        if (p.dst_root >= 0)
            close(p.dst_root);
        return;
    }
    std::vector<work> first(1);
    p.push(first);
    int n = threads < 1 ? 1 : threads;
    std::vector<walk_counts> counts(static_cast<size_t>(n));
    std::vector<std::thread> pool_threads;
    for (int i = 1; i < n; ++i)
        pool_threads.emplace_back(worker, std::ref(p), std::ref(counts[static_cast<size_t>(i)]));
    worker(p, counts[0]);
    for (std::thread &t : pool_threads)
        t.join();
    for (const walk_counts &c : counts) {
        for (int i = 0; i < 7; ++i)
            out.codes[i] += c.codes[i];
        out.src_names += c.src_names;
        out.dirs_scanned += c.dirs_scanned;
        out.dirs_failed += c.dirs_failed;
    }
    out.max_levels = p.max_levels;
    close(p.src_root);
    if (p.dst_root >= 0)
        close(p.dst_root);
}
