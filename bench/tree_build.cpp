// Building scan_bench's synthetic trees from their plan with many threads,
// adding up what a comparison must find, and keeping them between runs on
// request.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "bench/files.h"
#include "bench/tree_plan.h"

namespace {

// Lays out a tree directory holding src, dst, dst-dirs and dst-empty, fills them from the plan and
// works out the counts a correct comparison must give. make_tree first checks a marker file to
// decide whether an earlier tree can be reused, then makes the directories on one thread before
// workers fill them. Workers share one job: they claim directories through an atomic index and
// merge private counts under its lock. A reused tree takes the same path without the disk writes,
// because the expected counts are not stored. The final marker must be written last, since it is
// what permits reuse.
const int64_t replaced_dir_time = 1000000000;  // older than any Src directory

// Shared by the workers of one build. dirs, tree, seed and create do not change while threads run;
// next is atomic; error and both expect counts are touched under lock until the threads are
// joined.
struct build_job {
    const std::vector<dir_plan> *dirs;
    const bench_tree *tree;
    uint64_t seed;
    bool create;
    std::atomic<size_t> next{0};
    std::mutex lock;
    walk_counts expect_dst;
    walk_counts expect_dirs;
    std::string error;
};

// Keeps the first error and drops later ones. It reads errno, so callers report before they close
// descriptors, which could change it.
void fail(build_job &job, const std::string &what)
{
    std::lock_guard<std::mutex> g(job.lock);
    if (job.error.empty())
        job.error = what + ": " + strerror(errno);
}

// Plans (and with job.create, creates) the files of directories taken in
// turn, adding up what the comparisons must find.
void build_worker(build_job &job)
{
    const std::vector<dir_plan> &dirs = *job.dirs;
    // ed is for src against dst, ek for src against dst-dirs. Private totals keep the lock out of
    // the per-file work.
    walk_counts ed, ek;
    clear_counts(ed);
    clear_counts(ek);
    std::vector<file_plan> files;
    for (;;) {
        // Each worker gets a different index, so no directory is filled or counted twice. Indexes
        // past the end just end the loop.
        size_t i = job.next.fetch_add(1);
        if (i >= dirs.size())
            break;
        const dir_plan &d = dirs[i];
        plan_files(d, job.seed, static_cast<int>(i), files);

        // dst-dirs: every directory is common, every file is missing.
        ++ek.dirs_scanned;
        // Names met in this Src directory: 30 files, a pipe and 4 subdirectories add 35. The pipe
        // counts here but adds to no code.
        ek.src_names += d.files + (d.fifo ? 1 : 0) + static_cast<long>(d.children.size());
        ek.codes[1] += d.files;

        // Directories that are missing or replaced in Dst are counted once, by their parent below,
        // and nothing beneath them is counted.
        if (d.dst == DST_SAME) {
            ++ed.dirs_scanned;
            ed.src_names += d.files + (d.fifo ? 1 : 0) + static_cast<long>(d.children.size());
            for (int c : d.children) {
                if (dirs[c].dst == DST_REMOVED)
                    ++ed.codes[6];
                else if (dirs[c].dst == DST_FILE)
                    ++ed.codes[2];
            }
            // F_SAME and F_DST_IS_DIR fall to the default, since neither is reported.
            for (const file_plan &f : files) {
                switch (f.fate) {
                case F_REMOVED: ++ed.codes[1]; break;
                case F_DST_OLDER: ++ed.codes[2]; break;
                case F_DST_NEWER: ++ed.codes[3]; break;
                case F_DST_SMALLER: ++ed.codes[4]; break;
                case F_DST_LARGER: ++ed.codes[5]; break;
                default: break;
                }
            }
        }
        // Counting comes before this test, so a reused tree still yields its expected results.
        if (!job.create)
            continue;

        std::string sp = job.tree->src + (d.rel.empty() ? "" : "/" + d.rel);
        int sfd = open(sp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sfd < 0) {
            fail(job, sp);
            break;
        }
        // Stays -1 when Dst has no such directory; the file loop then makes the Src side alone.
        int dfd = -1;
        if (d.dst == DST_SAME) {
            std::string dp = job.tree->dst + (d.rel.empty() ? "" : "/" + d.rel);
            dfd = open(dp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd < 0) {
                fail(job, dp);
                close(sfd);
                break;
            }
        }
        bool ok = true;
        for (size_t k = 0; ok && k < files.size(); ++k) {
            const file_plan &f = files[k];
            if (!make_timed_file(sfd, f.name.c_str(), f.size, f.sec, f.nsec)) {
                fail(job, sp + "/" + f.name);
                ok = false;
                break;
            }
            if (dfd < 0)
                continue;
            // F_REMOVED matches neither branch, so nothing is made in Dst for it.
            if (f.fate == F_DST_IS_DIR) {
                if (mkdirat(dfd, f.name.c_str(), 0755) != 0) {
                    fail(job, "dst " + f.name);
                    ok = false;
                }
            } else if (f.fate != F_REMOVED &&
                       !make_timed_file(dfd, f.name.c_str(), f.dst_size, f.dst_sec, f.dst_nsec)) {
                fail(job, "dst " + f.name);
                ok = false;
            }
            if (ok && f.dst_extra) {
                // The file's position k keeps these names distinct within one directory.
                std::string extra = "zz-only-in-dst-" + std::to_string(k) + ".tmp";
                if (!make_timed_file(dfd, extra.c_str(), 10, f.sec, 0)) {
                    fail(job, "dst " + extra);
                    ok = false;
                }
            }
        }
        if (ok && d.fifo && mkfifoat(sfd, "pipe", 0644) != 0) {
            fail(job, sp + "/pipe");
            ok = false;
        }
        // Reached after a failure too, so both descriptors are closed before the worker stops.
        if (dfd >= 0)
            close(dfd);
        close(sfd);
        if (!ok)
            break;
    }
    // A worker that failed also merges its partial counts; make_tree discards them once it sees
    // the error.
    std::lock_guard<std::mutex> g(job.lock);
    for (int c = 0; c < 7; ++c) {
        job.expect_dst.codes[c] += ed.codes[c];
        job.expect_dirs.codes[c] += ek.codes[c];
    }
    job.expect_dst.src_names += ed.src_names;
    job.expect_dst.dirs_scanned += ed.dirs_scanned;
    job.expect_dirs.src_names += ek.src_names;
    job.expect_dirs.dirs_scanned += ek.dirs_scanned;
}

const char marker_name[] = ".scan_bench_tree";

// Files and seed determine the plan, so equal text means an equal tree: 1000 files and seed 7 give
// "files=1000 seed=7". The leading words must stay in step with the prefix make_tree checks before
// it removes anything.
std::string marker_text(long files, uint64_t seed)
{
    return "scan_bench tree 1 files=" + std::to_string(files) + " seed=" + std::to_string(seed) +
           "\n";
}

// The marker's content, "" when there is none.
std::string read_marker(const std::string &dir)
{
    return read_small_file(dir + "/" + marker_name);
}

int write_marker(const std::string &dir, const std::string &text)
{
    return write_small_file(dir + "/" + marker_name, text);
}

// Relies on the plan listing parents before children, so each parent exists when its child is
// made. A DST_SAME directory has a DST_SAME parent, which makes the same hold in dst.
int make_dirs(const std::vector<dir_plan> &dirs, const bench_tree &t)
{
    for (const dir_plan &d : dirs) {
        if (d.rel.empty())
            continue;
        if (!make_bench_dir(t.src + "/" + d.rel) || !make_bench_dir(t.dst_dirs + "/" + d.rel))
            return 0;
        if (d.dst == DST_SAME && !make_bench_dir(t.dst + "/" + d.rel))
            return 0;
        if (d.dst == DST_FILE) {
            std::string p = t.dst + "/" + d.rel;
            int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            // Access and modification time are both set. The old modification time is what makes
            // this entry count as code 2 in build_worker.
            struct timespec ts[2] = {{replaced_dir_time, 0}, {replaced_dir_time, 0}};
            if (fd < 0 || futimens(fd, ts) != 0) {
                fprintf(stderr, "scan_bench: %s: %s\n", p.c_str(), strerror(errno));
                if (fd >= 0)
                    close(fd);
                return 0;
            }
            close(fd);
        }
    }
    return 1;
}

}  // namespace

// A monotonic clock does not jump when the system time is set; only differences between two calls
// mean anything.
double now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Returns 1 on success and 0 after printing a message or a failed step; out may be partly filled
// in that case.
int make_tree(const std::string &root, long files, uint64_t seed, int jobs, bench_tree &out)
{
    double t0 = now_seconds();
    out.files = files;
    // The file count is part of the path, so trees of different sizes sit side by side, while a
    // new seed replaces the tree of the same size.
    out.dir = root + "/files-" + std::to_string(files);
    out.src = out.dir + "/src";
    out.dst = out.dir + "/dst";
    out.dst_dirs = out.dir + "/dst-dirs";
    out.dst_empty = out.dir + "/dst-empty";

    std::vector<dir_plan> dirs;
    plan_tree(files, seed, dirs);
    out.dirs = static_cast<long>(dirs.size());
    out.depth = 0;
    for (const dir_plan &d : dirs)
        out.depth = d.depth > out.depth ? d.depth : out.depth;

    const std::string want = marker_text(files, seed);
    struct stat st;
    bool exists = stat(out.dir.c_str(), &st) == 0;
    std::string found = exists ? read_marker(out.dir) : "";
    out.reused = exists && found == want;
    if (exists && !out.reused) {
        // Compares the first 15 characters, which both the "building" and the finished marker
        // share. A directory without them is left alone and the build refused.
        if (found.compare(0, 15, "scan_bench tree") != 0) {
            fprintf(stderr, "scan_bench: %s exists and was not built by scan_bench\n",
                    out.dir.c_str());
            return 0;
        }
        if (!remove_tree(out.dir, jobs))
            return 0;
    }
    if (!out.reused) {
        // The marker says "building" until the last file is made, so that an
        // interrupted build is rebuilt, not reused.
        if (!make_bench_dir(out.dir) || !write_marker(out.dir, "scan_bench tree building\n"))
            return 0;
        if (!make_bench_dir(out.src) || !make_bench_dir(out.dst) || !make_bench_dir(out.dst_dirs) ||
            !make_bench_dir(out.dst_empty) || !make_dirs(dirs, out))
            return 0;
    }

    // Points at dirs and out, which outlive the threads because every thread is joined before this
    // function returns.
    build_job job;
    job.dirs = &dirs;
    job.tree = &out;
    job.seed = seed;
    job.create = !out.reused;
    clear_counts(job.expect_dst);
    clear_counts(job.expect_dirs);
    int n = jobs < 1 ? 1 : jobs;
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is a worker too: 4 jobs start 3 threads.
    for (int i = 1; i < n; ++i)
        threads.emplace_back(build_worker, std::ref(job));
    build_worker(job);
    for (std::thread &t : threads)
        t.join();
    if (!job.error.empty()) {
        fprintf(stderr, "scan_bench: building %s: %s\n", out.dir.c_str(), job.error.c_str());
        return 0;
    }
    out.expect_dst = job.expect_dst;
    out.expect_dirs = job.expect_dirs;

    if (!out.reused) {
        // Write the tree back now, so that writeback does not run under the
        // timed scans.
        int fd = open(out.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            syncfs(fd);
            close(fd);
        }
        // Replaces the "building" text only after the files are made and the sync has been called.
        if (!write_marker(out.dir, want)) {
            fprintf(stderr, "scan_bench: cannot write the marker in %s\n", out.dir.c_str());
            return 0;
        }
    }
    out.build_seconds = now_seconds() - t0;
    return 1;
}
